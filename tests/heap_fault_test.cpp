// SPDX-License-Identifier: MIT
// Heap refusal where a sweep cannot show it: records holding stale
// pointers, counts the heap must never see, and the old block a refused
// resize keeps, contents and all. (heap_sweep_test.cpp refuses every
// request of every operation in turn.)

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "fault_heap.hpp"
#include "heap.hpp"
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
    expect_realloc_refused(VarnoAllocARRAYofARRAY8, VarnoReallocARRAYofARRAY8,
                           VarnoDisposeARRAYofARRAY8);
}

}  // namespace
