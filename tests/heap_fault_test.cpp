// SPDX-License-Identifier: MIT
// The heap where a sweep cannot show it: records holding stale pointers,
// counts the heap must never see, the old block a refused resize keeps,
// contents and all, a heap that answers 0-byte requests with null, blocks
// that come dirty, and reads that fail half way leaving no block behind.
// (heap_sweep_test.cpp refuses every request of every operation in turn.)

#include <gtest/gtest.h>

#include <algorithm>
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
    expect_realloc_refused(VarnoAllocARRAYofARRAY8, VarnoReallocARRAYofARRAY8, VarnoDisposeARRAYofARRAY8);
}

// C lets a heap answer a request for 0 bytes with null; the library never
// asks for 0 bytes, so empty arrays are still real blocks.
template <class Array>
void expect_empty_alloc(int32_t (*alloc)(Array*, int32_t), int32_t (*realloc)(Array*, int32_t),
                        void (*dispose)(Array*)) {
    Array array{};
    EXPECT_EQ(alloc(&array, 0), 1);
    EXPECT_NE(array.data, nullptr);
    EXPECT_EQ(realloc(&array, 3), 1);
    EXPECT_EQ(realloc(&array, 0), 1);
    EXPECT_NE(array.data, nullptr);
    EXPECT_FALSE(fault_heap::refused());
    dispose(&array);
}

TEST_F(HeapFault, EmptyArraysAreRealBlocksWhereTheHeapGivesNullForZeroBytes) {
    fault_heap::null_for_empty_requests();
    expect_empty_alloc(VarnoAllocARRAY8, VarnoReallocARRAY8, VarnoDisposeARRAY8);
    expect_empty_alloc(VarnoAllocARRAY16, VarnoReallocARRAY16, VarnoDisposeARRAY16);
    expect_empty_alloc(VarnoAllocARRAY32, VarnoReallocARRAY32, VarnoDisposeARRAY32);
    expect_empty_alloc(VarnoAllocARRAYofARRAY8, VarnoReallocARRAYofARRAY8, VarnoDisposeARRAYofARRAY8);
}

// ---- Reads that fail half way ---------------------------------------------

// A message cut anywhere fails the read, and whatever the read had taken
// from the heap is back before it returns (checked before any dispose).
template <class Array>
void expect_cut_reads_hold_nothing(const std::string& name, int32_t (*read)(VarnoBuffer*, Array*),
                                   void (*dispose)(Array*), const Bytes& message) {
    for (std::size_t cut = 0; cut < message.size(); ++cut) {
        SCOPED_TRACE(name + " cut at " + std::to_string(cut));
        fault_heap::reset();
        Received received(Bytes(message.begin(), message.begin() + static_cast<long>(cut)));
        Array array{};
        EXPECT_EQ(read(&received.buffer, &array), 0);
        EXPECT_EQ(array.data, nullptr);
        EXPECT_EQ(fault_heap::live(), 0) << "the failed read kept a block";
        dispose(&array);
    }
}

TEST_F(HeapFault, CutArrayReadsHoldNoBlock) {
    expect_cut_reads_hold_nothing("ARRAY8", VarnoReadARRAY8, VarnoDisposeARRAY8, {0, 3, 1, 2, 3});
    expect_cut_reads_hold_nothing("ARRAY16", VarnoReadARRAY16, VarnoDisposeARRAY16, {2, 0, 1, 0, 2});
    expect_cut_reads_hold_nothing("ARRAY32", VarnoReadARRAY32, VarnoDisposeARRAY32, {1, 1, 2, 3, 4});
    expect_cut_reads_hold_nothing("ARRAYofARRAY8", VarnoReadARRAYofARRAY8, VarnoDisposeARRAYofARRAY8,
                                  {3, 0, 2, 0x61, 0x62, 0, 0, 0, 1, 0x63});
}

// Cut and refused at once: the heap's refusal is what the read reports, its
// cursor left just past the count of the array (or list element) it could
// not store, as when the bytes are all there.
template <class Array>
void expect_refusal_before_the_cut(int32_t (*read)(VarnoBuffer*, Array*), const Bytes& message, long refused_request,
                                   int32_t cursor_after) {
    fault_heap::reset();
    Received received(message);
    Array array{};
    fault_heap::fail_at(refused_request);
    EXPECT_EQ(read(&received.buffer, &array), 0);
    EXPECT_TRUE(fault_heap::refused());
    EXPECT_EQ(received.buffer.cursor, cursor_after);
    EXPECT_EQ(array.length, 0);
    EXPECT_EQ(array.data, nullptr);
    EXPECT_EQ(fault_heap::live(), 0);
}

TEST_F(HeapFault, ARefusedCutArrayReportsTheRefusal) {
    expect_refusal_before_the_cut(VarnoReadARRAY8, {0, 3, 1, 2}, 1, 2);
    expect_refusal_before_the_cut(VarnoReadARRAY16, {2, 0, 1}, 1, 1);
    expect_refusal_before_the_cut(VarnoReadARRAY32, {2, 0, 0, 0, 1}, 1, 1);
    // The list's storage, its first element's, then its second's, which
    // says 3 bytes where 1 follows.
    expect_refusal_before_the_cut(VarnoReadARRAYofARRAY8, {2, 0, 1, 0x61, 0, 3, 0x62}, 3, 6);
}

// ---- Message storage --------------------------------------------------------

// Storage the header write puts in place is cleared, even from a heap whose
// blocks come dirty: nothing of an earlier block's contents can be sent.
TEST_F(HeapFault, TheHeaderWritesNewStorageCleared) {
    VarnoBuffer buffer{};
    const VarnoHeader header{1, 2, 3};
    ASSERT_EQ(VarnoWriteHeader(&buffer, &header), 1);
    ASSERT_EQ(buffer.size, VarnoBufferCapacity);
    EXPECT_TRUE(std::all_of(buffer.data + 6, buffer.data + buffer.size, [](CARD8 b) { return b == 0; }));
    varno::process_heap::release(buffer.data);
}

// Storage of the full capacity is kept by the fill: the same block, and no
// request to the heap, however many datagrams it takes.
TEST_F(HeapFault, FillKeepsStorageOfTheFullCapacity) {
    UdpPair udp;
    const Bytes message{0, 1, 0, 2, 0, 0};
    CARD8* const block = varno::process_heap::allocate_array<CARD8>(VarnoBufferCapacity);
    VarnoBuffer buffer{block, VarnoBufferCapacity, 0, 0};
    const long requests_before = fault_heap::requests();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(
            send_raw_bytes(udp.sender, message.data(), message.size(), udp.to_receiver(), UdpPair::address_length), 6);
        ASSERT_EQ(VarnoFill(udp.receiver, &buffer, nullptr, nullptr), 1);
        EXPECT_EQ(buffer.data, block);
        EXPECT_EQ(buffer.size, VarnoBufferCapacity);
    }
    EXPECT_EQ(fault_heap::requests(), requests_before);
    varno::process_heap::release(buffer.data);
}

}  // namespace
