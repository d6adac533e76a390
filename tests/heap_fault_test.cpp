// SPDX-License-Identifier: MIT
// Heap refusal, driven through the library's own code linked over a heap
// that refuses a chosen request and counts live blocks.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "fault_heap.hpp"
#include "heap.hpp"
#include "test_support.hpp"
#include "udp_pair.hpp"
#include "varno.h"

namespace {

class HeapFault : public ::testing::Test {
protected:
    void SetUp() override { fault_heap::reset(); }
    void TearDown() override { EXPECT_EQ(fault_heap::live(), 0) << "blocks leaked"; }
};

// ---- Reads ---------------------------------------------------------------

template <class Array>
void expect_read_refused(int32_t (*read)(VarnoBuffer*, Array*), std::vector<std::uint8_t> bytes,
                         int32_t want_cursor) {
    Received message(std::move(bytes));
    Array array{};
    fault_heap::fail_at(1);
    EXPECT_EQ(read(&message.buffer, &array), 0);
    EXPECT_TRUE(fault_heap::refused());
    EXPECT_EQ(array.length, 0);
    EXPECT_EQ(array.data, nullptr);
    EXPECT_EQ(message.buffer.cursor, want_cursor);  // just past the count
}

TEST_F(HeapFault, ArrayReadsReportRefusedElementStorage) {
    expect_read_refused(VarnoReadARRAY8, {0, 2, 0x61, 0x62}, 2);
    expect_read_refused(VarnoReadARRAY16, {1, 0x12, 0x34}, 1);
    expect_read_refused(VarnoReadARRAY32, {1, 1, 2, 3, 4}, 1);
    expect_read_refused(VarnoReadARRAYofARRAY8, {1, 0, 1, 0x61}, 1);
}

TEST_F(HeapFault, ArrayOfArray8ReadSweep) {
    // Four elements, one empty: allocations are the list, then elements 0, 2, 3.
    const std::vector<std::uint8_t> bytes{4,  0, 2, 0x61, 0x62,  0, 0,  0, 1, 0x63,  0, 3, 1, 2, 3};
    // Where cursor stands when allocation k (1-based) is refused: past the
    // list count, or past the count of the element whose bytes were refused.
    const std::vector<int32_t> cursor_at_refusal{1, 3, 9, 12};
    long attempt = 1;
    for (;; ++attempt) {
        SCOPED_TRACE("refusing allocation " + std::to_string(attempt));
        fault_heap::reset();
        Received message(bytes);
        ARRAYofARRAY8 array{};
        fault_heap::fail_at(attempt);
        const int32_t result = VarnoReadARRAYofARRAY8(&message.buffer, &array);
        if (!fault_heap::refused()) {
            // Past the last allocation: the read goes through whole.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(array.length, 4);
            EXPECT_EQ(message.buffer.cursor, 15);
            VarnoDisposeARRAYofARRAY8(&array);
            EXPECT_EQ(fault_heap::live(), 0);
            break;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(array.length, 0);
        EXPECT_EQ(array.data, nullptr);
        ASSERT_LE(static_cast<std::size_t>(attempt), cursor_at_refusal.size());
        EXPECT_EQ(message.buffer.cursor, cursor_at_refusal[static_cast<std::size_t>(attempt - 1)]);
        EXPECT_EQ(fault_heap::live(), 0) << "the failed read left blocks behind";
    }
    EXPECT_EQ(attempt, 5);  // four allocations were each refused in turn
}

// ---- Allocation and resizing ----------------------------------------------

template <class Array>
void expect_alloc_refused(int32_t (*alloc)(Array*, int32_t), int32_t n) {
    int stale = 0;
    Array array{};
    array.length = 1;
    array.data = reinterpret_cast<decltype(array.data)>(&stale);
    fault_heap::fail_at(1);
    EXPECT_EQ(alloc(&array, n), 0) << n;
    EXPECT_TRUE(fault_heap::refused());
    EXPECT_EQ(array.length, 0);
    EXPECT_EQ(array.data, nullptr);
}

TEST_F(HeapFault, EveryAllocReportsRefusal) {
    for (int32_t n : {0, 1, 255}) {
        expect_alloc_refused(VarnoAllocARRAY8, n);
        expect_alloc_refused(VarnoAllocARRAY16, n);
        expect_alloc_refused(VarnoAllocARRAY32, n);
        expect_alloc_refused(VarnoAllocARRAYofARRAY8, n);
    }
}

TEST_F(HeapFault, OutOfRangeCountsNeverReachTheHeap) {
    ARRAY8 a8{};
    ARRAY16 a16{};
    ARRAY32 a32{};
    ARRAYofARRAY8 aa8{};
    EXPECT_EQ(VarnoAllocARRAY8(&a8, 65536), 0);
    EXPECT_EQ(VarnoAllocARRAY8(&a8, -1), 0);
    EXPECT_EQ(VarnoAllocARRAY16(&a16, 256), 0);
    EXPECT_EQ(VarnoAllocARRAY32(&a32, -5), 0);
    EXPECT_EQ(VarnoAllocARRAYofARRAY8(&aa8, 256), 0);
    EXPECT_EQ(VarnoReallocARRAY16(&a16, 300), 0);
    EXPECT_EQ(VarnoReallocARRAYofARRAY8(&aa8, -1), 0);
    EXPECT_EQ(fault_heap::requests(), 0);
}

template <class Array>
void expect_realloc_refused(int32_t (*alloc)(Array*, int32_t), int32_t (*realloc)(Array*, int32_t),
                            void (*dispose)(Array*)) {
    Array array{};
    ASSERT_EQ(alloc(&array, 3), 1);
    auto* const block = array.data;
    for (int i = 0; i < 3; ++i) {
        if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
            ASSERT_EQ(VarnoAllocARRAY8(&array.data[i], 1), 1);
            array.data[i].data[0] = static_cast<CARD8>(0x40 + i);
        } else {
            array.data[i] = static_cast<std::remove_reference_t<decltype(array.data[i])>>(0x40 + i);
        }
    }
    for (int32_t n : {0, 2, 200}) {
        fault_heap::fail_at(1);
        EXPECT_EQ(realloc(&array, n), 0) << n;
        EXPECT_TRUE(fault_heap::refused());
        EXPECT_EQ(array.length, 3);
        EXPECT_EQ(array.data, block);
        for (int i = 0; i < 3; ++i) {  // the old block is still whole and the record's
            if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
                EXPECT_EQ(array.data[i].data[0], 0x40 + i);
            } else {
                EXPECT_EQ(array.data[i], 0x40 + i);
            }
        }
    }
    dispose(&array);
}

TEST_F(HeapFault, EveryReallocKeepsTheOldBlockOnRefusal) {
    expect_realloc_refused(VarnoAllocARRAY8, VarnoReallocARRAY8, VarnoDisposeARRAY8);
    expect_realloc_refused(VarnoAllocARRAY16, VarnoReallocARRAY16, VarnoDisposeARRAY16);
    expect_realloc_refused(VarnoAllocARRAY32, VarnoReallocARRAY32, VarnoDisposeARRAY32);
    expect_realloc_refused(VarnoAllocARRAYofARRAY8, VarnoReallocARRAYofARRAY8,
                           VarnoDisposeARRAYofARRAY8);
}

TEST_F(HeapFault, CopyReportsRefusalWithAnEmptyDestination) {
    CARD8 bytes[] = {1, 2, 3};
    const ARRAY8 source{3, bytes};
    for (const ARRAY8& from : {source, ARRAY8{0, nullptr}}) {
        int stale = 0;
        ARRAY8 copy{9, reinterpret_cast<CARD8*>(&stale)};
        fault_heap::fail_at(1);
        EXPECT_EQ(VarnoCopyARRAY8(&from, &copy), 0);
        EXPECT_TRUE(fault_heap::refused());
        EXPECT_EQ(copy.length, 0);
        EXPECT_EQ(copy.data, nullptr);
    }
}

// ---- Message buffers ------------------------------------------------------

TEST_F(HeapFault, HeaderWriteRefusalLeavesTheBufferWhollyUnchanged) {
    CARD8 small[10] = {};
    VarnoBuffer buffer{small, 10, 4, 17};  // never freed: the refusal keeps it
    const VarnoHeader header{1, 2, 5};     // needs 11 bytes
    fault_heap::fail_at(1);
    EXPECT_EQ(VarnoWriteHeader(&buffer, &header), 0);
    EXPECT_TRUE(fault_heap::refused());
    EXPECT_EQ(buffer.data, small);
    EXPECT_EQ(buffer.size, 10);
    EXPECT_EQ(buffer.cursor, 4);  // not put back to 0
    EXPECT_EQ(buffer.count, 17);

    VarnoBuffer empty{};
    fault_heap::fail_at(1);
    EXPECT_EQ(VarnoWriteHeader(&empty, &header), 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0);
}

TEST_F(HeapFault, FillGoesOnWithTheOldStorageWhenRefused) {
    UdpPair udp;
    CARD8* const old = varno::process_heap::allocate_array<CARD8>(64);
    VarnoBuffer buffer{old, 64, 9, 0};
    const std::vector<std::uint8_t> message{0, 1, 0, 2, 0, 3, 7, 8, 9};
    ASSERT_EQ(send_raw_bytes(udp.sender, message.data(), message.size(), udp.to_receiver(), UdpPair::address_length), 9);
    fault_heap::fail_at(1);
    errno = 0;
    EXPECT_EQ(VarnoFill(udp.receiver, &buffer, nullptr, nullptr), 1);
    EXPECT_TRUE(fault_heap::refused());
    EXPECT_EQ(errno, 0);  // the refusal's ENOMEM is not left behind
    EXPECT_EQ(buffer.data, old);
    EXPECT_EQ(buffer.size, 64);
    EXPECT_EQ(buffer.count, 9);
    EXPECT_EQ(buffer.cursor, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.data, buffer.data + 9), message);
    varno::process_heap::release(buffer.data);
}

TEST_F(HeapFault, FillIntoNoStorageWhenRefusedFails) {
    UdpPair udp;
    const std::vector<std::uint8_t> message(6, 1);
    ASSERT_EQ(send_raw_bytes(udp.sender, message.data(), message.size(), udp.to_receiver(), UdpPair::address_length), 6);
    VarnoBuffer buffer{};
    fault_heap::fail_at(1);
    errno = 0;
    EXPECT_EQ(VarnoFill(udp.receiver, &buffer, nullptr, nullptr), 0);
    EXPECT_EQ(errno, 0);  // the platform call succeeded: nothing to report
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 0);
    EXPECT_EQ(buffer.count, 0);
    EXPECT_EQ(buffer.cursor, 0);
}

}  // namespace
