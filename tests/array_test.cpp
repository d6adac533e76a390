// SPDX-License-Identifier: MIT
// Array storage: accepted ranges, zero-element blocks, resizing, release,
// copy and comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "varno.h"

namespace {

// What the storage tests need to know of each array type.
template <class Array>
struct Ops;

// The calls are held as constants under common names, so one test body can run them as O::alloc,
// O::realloc and O::dispose for whichever type it is given. max is the greatest length alloc must
// accept, here the top of a two-byte count.
template <>
struct Ops<ARRAY8> {
    static constexpr auto alloc = VarnoAllocARRAY8;
    static constexpr auto realloc = VarnoReallocARRAY8;
    static constexpr auto dispose = VarnoDisposeARRAY8;
    static constexpr int32_t max = 65535;
};
// The limit counts elements, not bytes: 255 elements of this type take 510 bytes of values.
template <>
struct Ops<ARRAY16> {
    static constexpr auto alloc = VarnoAllocARRAY16;
    static constexpr auto realloc = VarnoReallocARRAY16;
    static constexpr auto dispose = VarnoDisposeARRAY16;
    static constexpr int32_t max = 255;
};
template <>
struct Ops<ARRAY32> {
    static constexpr auto alloc = VarnoAllocARRAY32;
    static constexpr auto realloc = VarnoReallocARRAY32;
    static constexpr auto dispose = VarnoDisposeARRAY32;
    static constexpr int32_t max = 255;
};
// The elements are themselves ARRAY8 records with blocks of their own, so this type needs the
// extra tests below for what happens to its elements on growth, shrinking and disposal.
template <>
struct Ops<ARRAYofARRAY8> {
    static constexpr auto alloc = VarnoAllocARRAYofARRAY8;
    static constexpr auto realloc = VarnoReallocARRAYofARRAY8;
    static constexpr auto dispose = VarnoDisposeARRAYofARRAY8;
    static constexpr int32_t max = 255;
};

template <class Array>
class ArrayStorage : public ::testing::Test {};

using ArrayTypes = ::testing::Types<ARRAY8, ARRAY16, ARRAY32, ARRAYofARRAY8>;
// Each TYPED_TEST below is built and run once for each of the four types, with TypeParam naming
// the current one.
TYPED_TEST_SUITE(ArrayStorage, ArrayTypes);

TYPED_TEST(ArrayStorage, AllocAcceptsExactlyTheLengthRange) {
    using O = Ops<TypeParam>;
    struct Case {
        int32_t n;
        int32_t want_result;
    };
    // Both ends of the range and the first value outside each. max + 1 matters most: cut to the
    // width of the length field it would become 0 (256 in one byte, 65536 in two) and pass for an
    // empty array, so the range has to be checked on the full int32.
    const std::vector<Case> cases{
        {0, 1}, {1, 1}, {O::max, 1}, {O::max + 1, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n));
        int stale = 0;
        TypeParam array{};
        array.length = 3;
        // A stack address stands as the old pointer: alloc must overwrite the record without
        // freeing what it held, since freeing this would break the heap.
        array.data = reinterpret_cast<decltype(array.data)>(&stale);
        EXPECT_EQ(O::alloc(&array, c.n), c.want_result);
        if (c.want_result == 1) {
            EXPECT_EQ(array.length, c.n);
            EXPECT_NE(array.data, nullptr);  // also for n = 0
        } else {
            EXPECT_EQ(array.length, 0);
            EXPECT_EQ(array.data, nullptr);
        }
        // Run after the refused cases too, where it meets length 0 and null data and must leave
        // them so.
        O::dispose(&array);
        EXPECT_EQ(array.length, 0);
        EXPECT_EQ(array.data, nullptr);
    }
}

TYPED_TEST(ArrayStorage, ReallocOutOfRangeChangesNothing) {
    using O = Ops<TypeParam>;
    TypeParam array{};
    ASSERT_EQ(O::alloc(&array, 2), 1);
    const auto* block = array.data;
    // 300 + max looks valid once narrowed: 555 becomes 43 in one byte, and 65835 becomes 299 in
    // two. A resize that checked the narrowed value would accept it.
    for (int32_t n : {-1, O::max + 1, 300 + O::max}) {
        EXPECT_EQ(O::realloc(&array, n), 0) << n;
        EXPECT_EQ(array.length, 2);
        // The same pointer shows that the refused resize did not replace the block, which the
        // record still owns and must dispose of.
        EXPECT_EQ(array.data, block);
    }
    O::dispose(&array);
}

TYPED_TEST(ArrayStorage, ReallocFromNullAllocatesAndToZeroKeepsABlock) {
    using O = Ops<TypeParam>;
    TypeParam array{};
    // With null data there is nothing to keep, so the resize acts as a first allocation.
    ASSERT_EQ(O::realloc(&array, 5), 1);
    EXPECT_EQ(array.length, 5);
    EXPECT_NE(array.data, nullptr);
    if constexpr (std::is_same_v<TypeParam, ARRAYofARRAY8>) {
        // Added elements are empty arrays, safe to dispose of.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(array.data[i].length, 0);
            EXPECT_EQ(array.data[i].data, nullptr);
        }
    }
    ASSERT_EQ(O::realloc(&array, 0), 1);
    EXPECT_EQ(array.length, 0);
    // Unlike a read of a zero count, which leaves data null, a resize to 0 leaves a block that
    // still has to be disposed of.
    EXPECT_NE(array.data, nullptr);
    O::dispose(&array);
}

TYPED_TEST(ArrayStorage, DisposeTwiceIsHarmless) {
    using O = Ops<TypeParam>;
    TypeParam array{};
    ASSERT_EQ(O::alloc(&array, 4), 1);
    O::dispose(&array);
    // The first call left data null and length 0, so the second finds nothing to free.
    O::dispose(&array);
    EXPECT_EQ(array.length, 0);
    EXPECT_EQ(array.data, nullptr);
}

// A plain TEST may share the name: the typed tests are registered as ArrayStorage/0 and so on,
// which makes this a separate suite.
TEST(ArrayStorage, ReallocKeepsElementsUpToTheSmallerLength) {
    ARRAY32 array{};
    ASSERT_EQ(VarnoAllocARRAY32(&array, 3), 1);
    // Each element gets its own value, so one that moved to another index would show as well as
    // one that was lost.
    for (CARD32 i = 0; i < 3; ++i) array.data[i] = 0xdead0000u + i;
    ASSERT_EQ(VarnoReallocARRAY32(&array, 200), 1);
    EXPECT_EQ(array.length, 200);
    for (CARD32 i = 0; i < 3; ++i) EXPECT_EQ(array.data[i], 0xdead0000u + i);
    ASSERT_EQ(VarnoReallocARRAY32(&array, 2), 1);
    EXPECT_EQ(array.length, 2);
    // Index 1 is the last element that survives the cut to 2.
    EXPECT_EQ(array.data[1], 0xdead0001u);
    VarnoDisposeARRAY32(&array);

    ARRAY8 bytes{};
    ASSERT_EQ(VarnoAllocARRAY8(&bytes, 2), 1);
    bytes.data[0] = 0x61;
    bytes.data[1] = 0x62;
    // Growth to the very top of the range, from 2 bytes to 65535, most likely moves the block, so
    // the bytes must be carried over.
    ASSERT_EQ(VarnoReallocARRAY8(&bytes, 65535), 1);
    EXPECT_EQ(bytes.data[0], 0x61);
    EXPECT_EQ(bytes.data[1], 0x62);
    VarnoDisposeARRAY8(&bytes);
}

TEST(ArrayStorage, ArrayOfArray8GrowsWithEmptyElementsAndKeepsTheOld) {
    ARRAYofARRAY8 list{};
    ASSERT_EQ(VarnoAllocARRAYofARRAY8(&list, 3), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.data[i].length, 0);
        EXPECT_EQ(list.data[i].data, nullptr);
    }
    // Dirty an element, then cut it off: growing again must clear it, since
    // the resize may hand back the same block.
    int not_heap = 0;
    list.data[2] = ARRAY8{5, reinterpret_cast<CARD8*>(&not_heap)};
    // Cutting an element off does not free its bytes: element 2 points at the stack here. A caller
    // whose dropped elements own heap blocks must dispose of them before shrinking.
    ASSERT_EQ(VarnoReallocARRAYofARRAY8(&list, 2), 1);
    ASSERT_EQ(VarnoAllocARRAY8(&list.data[0], 2), 1);
    list.data[0].data[0] = 0x61;
    list.data[0].data[1] = 0x62;
    // Element 0's record is carried over with its pointer, so the list still owns that block after
    // the resize.
    ASSERT_EQ(VarnoReallocARRAYofARRAY8(&list, 5), 1);
    EXPECT_EQ(list.data[0].length, 2);
    EXPECT_EQ(list.data[0].data[1], 0x62);
    // Element 1 was never filled, element 2 is the one dirtied above, and 3 and 4 are new; all
    // four must read as empty.
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(list.data[i].length, 0) << i;
        EXPECT_EQ(list.data[i].data, nullptr) << i;
    }
    VarnoDisposeARRAYofARRAY8(&list);  // frees element 0's bytes too (LeakSanitizer checks)
    EXPECT_EQ(list.length, 0);
    EXPECT_EQ(list.data, nullptr);
}

TEST(ArrayStorage, DisposeOfNullListWithLengthVisitsNothing) {
    // The walk over the elements must depend on data as well as length: going by the length of 3
    // alone would read through null.
    ARRAYofARRAY8 list{3, nullptr};
    VarnoDisposeARRAYofARRAY8(&list);
    EXPECT_EQ(list.length, 0);
    EXPECT_EQ(list.data, nullptr);
}

TEST(ArrayStorage, ListLeftByAFailedCountReadResizesToEmptyElements) {
    // A failed count read keeps the record's old length with data null;
    // resizing that record must not take the stale length for live elements.
    constexpr int stale = 60;
    ARRAYofARRAY8 list{stale, nullptr};
    // Count and cursor are both 0, so not even the one-byte count can be read. The read then sets
    // data to null and returns before touching length, which stays 60.
    VarnoBuffer nothing_left{};
    ASSERT_EQ(VarnoReadARRAYofARRAY8(&nothing_left, &list), 0);
    ASSERT_EQ(list.data, nullptr);
    ASSERT_EQ(list.length, stale);
    // Leave a dirty block of that size for the heap to hand out again.
    void* dirty = std::malloc(stale * sizeof(ARRAY8));
    ASSERT_NE(dirty, nullptr);
    // With this fill, an element the resize failed to clear shows a nonzero length and a wild
    // pointer instead of passing by luck on fresh zero pages.
    std::memset(dirty, 0xa5, stale * sizeof(ARRAY8));
    std::free(dirty);
    ASSERT_EQ(VarnoReallocARRAYofARRAY8(&list, stale), 1);
    for (int i = 0; i < stale; ++i) {
        ASSERT_EQ(list.data[i].length, 0) << i;
        ASSERT_EQ(list.data[i].data, nullptr) << i;
    }
    VarnoDisposeARRAYofARRAY8(&list);  // frees no wild pointer
    EXPECT_EQ(list.data, nullptr);
}

TEST(ArrayStorage, DisposeOfListVisitsOnlyLiveElements) {
    // Elements cut off by a shrink are not looked at: give them a pointer
    // that would crash if it were freed.
    ARRAYofARRAY8 list{};
    ASSERT_EQ(VarnoAllocARRAYofARRAY8(&list, 2), 1);
    int not_heap = 0;
    list.data[1].length = 1;
    list.data[1].data = reinterpret_cast<CARD8*>(&not_heap);
    // Length is lowered by hand, without a resize, so the block still holds two records while only
    // the first counts as live.
    list.length = 1;
    VarnoDisposeARRAYofARRAY8(&list);
    EXPECT_EQ(list.data, nullptr);
}

// Borrows the vector's storage: the result must not be disposed of, and it holds only while the
// vector lives and is not resized. The size is narrowed to 16 bits, so it must not exceed 65535.
ARRAY8 view(std::vector<CARD8>& bytes) {
    return ARRAY8{static_cast<CARD16>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

TEST(ArrayEqual, ComparesLengthThenBytes) {
    std::vector<CARD8> ab{0x61, 0x62}, ab2{0x61, 0x62}, ac{0x61, 0x63}, abc{0x61, 0x62, 0x63};
    std::vector<CARD8> one{0x61};
    // Only its address is used: with length 0 on both sides, a null and a non-null pointer must
    // still compare equal.
    CARD8 spare = 0x55;
    struct Case {
        std::string name;
        ARRAY8 first, second;
        int32_t want;
    };
    const std::vector<Case> cases{
        {"same bytes, different blocks", view(ab), view(ab2), 1},
        {"last byte differs", view(ab), view(ac), 0},
        {"prefix of different length", view(ab), view(abc), 0},
        {"both empty, null data", {0, nullptr}, {0, nullptr}, 1},
        {"both empty, one with a block", {0, nullptr}, {0, &spare}, 1},
        {"single byte", view(one), view(one), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VarnoARRAY8Equal(&c.first, &c.second), c.want) << c.name;
        // Swapping the operands catches a comparison that takes its length from one side only, as
        // with the two-byte prefix of a three-byte array.
        EXPECT_EQ(VarnoARRAY8Equal(&c.second, &c.first), c.want) << c.name << " (swapped)";
    }
}

TEST(ArrayEqual, DifferentLengthsReadNoByte) {
    ARRAY8 two{2, nullptr}, three{3, nullptr};  // a byte read would crash
    EXPECT_EQ(VarnoARRAY8Equal(&two, &three), 0);
}

TEST(ArrayCopy, GivesAnEqualArrayInItsOwnBlock) {
    // The zero inside the data shows that the copy goes by length and does not stop at a
    // terminator.
    std::vector<CARD8> bytes{1, 2, 3, 0, 0xff};
    const ARRAY8 source = view(bytes);
    int stale = 0;
    // The target's old length and pointer are overwritten, not freed, so a caller must dispose of
    // a live target before copying into it.
    ARRAY8 copy{7, reinterpret_cast<CARD8*>(&stale)};
    ASSERT_EQ(VarnoCopyARRAY8(&source, &copy), 1);
    EXPECT_EQ(VarnoARRAY8Equal(&source, &copy), 1);
    // Separate blocks let the copy be disposed of below while the vector goes on owning the source
    // bytes.
    EXPECT_NE(copy.data, source.data);
    EXPECT_EQ(source.data, bytes.data());  // source untouched
    VarnoDisposeARRAY8(&copy);
}

TEST(ArrayCopy, OfEmptySourceGivesABlock) {
    const ARRAY8 empty{0, nullptr};
    ARRAY8 copy{};
    ASSERT_EQ(VarnoCopyARRAY8(&empty, &copy), 1);
    EXPECT_EQ(copy.length, 0);
    // An empty copy follows alloc with 0, not its source: data is a block even though the source's
    // is null, so it too must be disposed of.
    EXPECT_NE(copy.data, nullptr);
    VarnoDisposeARRAY8(&copy);
}

}  // namespace
