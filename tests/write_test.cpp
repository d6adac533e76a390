// SPDX-License-Identifier: MIT
// Field writing: bytes stored, cursor movement, what a short buffer keeps,
// and how the header write sizes the storage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "test_support.hpp"
#include "varno.h"

namespace {

// The tests write into heap buffers, then check the result, the stored bytes, the cursor and the
// count. Scalar and array writes run as table rows through run_write_cases, which gives each row
// fresh storage and compares the whole of it, so a stray byte shows up. The header tests call
// VarnoWriteHeader directly, because it may swap the storage block, and follow which block, size
// and count come out. Where a test starts from a buffer with no storage, the block it ends with is
// the test's own to free.
constexpr std::uint8_t untouched = 0xee;
// This lies below the 8192-byte capacity, so a header write that replaces the storage has no
// reason to lower it, and a changed value means a write touched count.
constexpr int32_t count_sentinel = 4321;

// A buffer over heap storage of a chosen size, prefilled so that every
// byte a write did not store is recognisable.
struct Storage : HeapBuffer {
    explicit Storage(int32_t size, int32_t cursor = 0)
        : HeapBuffer(Bytes(static_cast<std::size_t>(size), untouched), size, cursor, count_sentinel) {}
};

// One row: put the cursor at start in size bytes, run write, and expect 1 for a field written
// whole or 0 for one that did not fit.
struct WriteCase {
    std::string name;
    std::function<int32_t(VarnoBuffer*)> write;
    int32_t size;
    int32_t start;
    int32_t want_result;
    int32_t want_cursor;
    Bytes want_storage;  // the whole storage afterwards
};

// size and count are compared with what went in because a field write neither grows the storage
// nor marks bytes as received.
void run_write_cases(const std::vector<WriteCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Storage storage(c.size, c.start);
        EXPECT_EQ(c.write(&storage.buffer), c.want_result);
        EXPECT_EQ(storage.buffer.cursor, c.want_cursor);
        EXPECT_EQ(storage.buffer.size, c.size);
        EXPECT_EQ(storage.buffer.count, count_sentinel);
        EXPECT_EQ(storage.bytes(), c.want_storage);
    }
}

constexpr std::uint8_t E = untouched;

// A value too long for the room is not rolled back: 0xabcd at byte 1 of 2 stores 0xab, returns 0
// and leaves the cursor at 2, the end of the storage.
TEST(WriteScalar, BytesCursorAndShortRoom) {
    auto card8 = [](CARD32 v) { return [v](VarnoBuffer* b) { return VarnoWriteCARD8(b, v); }; };
    auto card16 = [](CARD32 v) { return [v](VarnoBuffer* b) { return VarnoWriteCARD16(b, v); }; };
    auto card32 = [](CARD32 v) { return [v](VarnoBuffer* b) { return VarnoWriteCARD32(b, v); }; };
    run_write_cases({
        {"card8 low bits of 0x1ff", card8(0x1ff), 2, 0, 1, 1, {0xff, E}},
        {"card8 at the end changes nothing", card8(0x12), 2, 2, 0, 2, {E, E}},
        {"card8 into no storage", card8(0x12), 0, 0, 0, 0, {}},
        {"card16 low 16 bits of 0x12345678", card16(0x12345678), 3, 1, 1, 3, {E, 0x56, 0x78}},
        {"card16 with one byte of room keeps the high byte", card16(0xabcd), 2, 1, 0, 2, {E, 0xab}},
        {"card32 most significant first", card32(0x01020304), 4, 0, 1, 4, {1, 2, 3, 4}},
        {"card32 with three bytes of room", card32(0x01020304), 3, 0, 0, 3, {1, 2, 3}},
        {"card32 with no room", card32(0x01020304), 3, 3, 0, 3, {E, E, E}},
    });
}

TEST(WriteArray, CountThenElementsAndWhatFitsOnFailure) {
    static CARD8 abc[] = {0x61, 0x62, 0x63};
    static CARD16 values16[] = {0x1234, 0xabcd};
    static CARD32 values32[] = {0x01020304};
    static ARRAY8 elements[] = {{2, abc}, {0, nullptr}, {3, abc}};
    auto a8 = [](ARRAY8 a) { return [a](VarnoBuffer* b) { return VarnoWriteARRAY8(b, &a); }; };
    auto a16 = [](ARRAY16 a) { return [a](VarnoBuffer* b) { return VarnoWriteARRAY16(b, &a); }; };
    auto a32 = [](ARRAY32 a) { return [a](VarnoBuffer* b) { return VarnoWriteARRAY32(b, &a); }; };
    auto aa8 = [](ARRAYofARRAY8 a) { return [a](VarnoBuffer* b) { return VarnoWriteARRAYofARRAY8(b, &a); }; };
    run_write_cases({
        {"array8 wire example", a8({2, abc}), 5, 0, 1, 4, {0, 2, 0x61, 0x62, E}},
        {"array8 empty with null data", a8({0, nullptr}), 2, 0, 1, 2, {0, 0}},
        {"array8 with three bytes of room", a8({3, abc}), 3, 0, 0, 3, {0, 3, 0x61}},
        {"array8 count cut in half", a8({3, abc}), 1, 0, 0, 1, {0}},
        {"array16 wire example", a16({1, values16}), 3, 0, 1, 3, {1, 0x12, 0x34}},
        {"array16 second value cut", a16({2, values16}), 4, 0, 0, 4, {2, 0x12, 0x34, 0xab}},
        {"array16 empty", a16({0, nullptr}), 1, 0, 1, 1, {0}},
        {"array32 wire example", a32({1, values32}), 5, 0, 1, 5, {1, 1, 2, 3, 4}},
        {"array32 empty", a32({0, nullptr}), 2, 0, 1, 1, {0, E}},
        {"arrayofarray8 wire example", aa8({2, elements}), 7, 0, 1, 7, {2, 0, 2, 0x61, 0x62, 0, 0}},
        {"arrayofarray8 empty", aa8({0, nullptr}), 1, 0, 1, 1, {0}},
        {"arrayofarray8 last element cut", aa8({3, elements}), 9, 0, 0, 9, {3, 0, 2, 0x61, 0x62, 0, 0, 0, 3}},
    });
}

TEST(WriteHeader, EmptyBufferGetsZeroFilledCapacity) {
    VarnoBuffer buffer{};
    const VarnoHeader header{1, 2, 7};
    ASSERT_EQ(VarnoWriteHeader(&buffer, &header), 1);
    // A null pointer has to stop the test here, since the lines below read through it.
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, VarnoBufferCapacity);
    EXPECT_EQ(buffer.cursor, 6);
    EXPECT_EQ(buffer.count, 0);
    EXPECT_EQ(Bytes(buffer.data, buffer.data + 6), (Bytes{0, 1, 0, 2, 0, 7}));
    EXPECT_TRUE(std::all_of(buffer.data + 6, buffer.data + buffer.size, [](CARD8 b) { return b == 0; }));
    std::free(buffer.data);
}

TEST(WriteHeader, StorageKeptWhenItFitsReplacedWhenOneShort) {
    for (const int32_t size : {20, 19}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // The cursor starts at 11, so ending at 6 shows that the header goes to the front of the
        // storage wherever the cursor stood.
        Storage storage(size, 11);
        CARD8* const old = storage.buffer.data;
        const VarnoHeader header{0xabcd, 0x1234, 14};  // needs 20 bytes
        ASSERT_EQ(VarnoWriteHeader(&storage.buffer, &header), 1);
        EXPECT_EQ(storage.buffer.cursor, 6);
        EXPECT_EQ(storage.buffer.count, count_sentinel);
        EXPECT_EQ(Bytes(storage.buffer.data, storage.buffer.data + 6), (Bytes{0xab, 0xcd, 0x12, 0x34, 0, 14}));
        if (size == 20) {
            EXPECT_EQ(storage.buffer.data, old);
            EXPECT_EQ(storage.buffer.size, 20);
            EXPECT_EQ(storage.buffer.data[6], untouched);  // kept storage is not cleared
        } else {
            EXPECT_NE(storage.buffer.data, old);  // old block freed (LeakSanitizer checks)
            EXPECT_EQ(storage.buffer.size, VarnoBufferCapacity);
            EXPECT_EQ(storage.buffer.data[6], 0);
        }
    }
}

TEST(WriteHeader, LengthBeyondCapacityReplacesEveryTime) {
    VarnoBuffer buffer{};
    // 8187 + 6 is 8193, one byte over the capacity, so the block made by the first write is again
    // too small for the second.
    const VarnoHeader header{1, 1, 8187};
    ASSERT_EQ(VarnoWriteHeader(&buffer, &header), 1);
    buffer.data[100] = 0x77;
    ASSERT_EQ(VarnoWriteHeader(&buffer, &header), 1);
    EXPECT_EQ(buffer.size, VarnoBufferCapacity);
    EXPECT_EQ(buffer.data[100], 0);  // a fresh block again
    // Fields fit up to byte 8192 of the message and fail after it.
    int32_t written = 6;
    while (VarnoWriteCARD16(&buffer, 0xbeef)) written += 2;
    // From byte 6, 4093 two-byte writes end exactly at 8192, so the write that fails finds no room
    // at all.
    EXPECT_EQ(written, VarnoBufferCapacity);
    EXPECT_EQ(buffer.cursor, VarnoBufferCapacity);
    EXPECT_EQ(VarnoWriteCARD8(&buffer, 1), 0);
    std::free(buffer.data);
}

TEST(WriteHeader, ReplacementCapsCountAtTheNewStorage) {
    // A receive into caller-installed storage of 10000 bytes left count at
    // 10000; once the header write swaps in 8192 bytes, reads must stop there.
    Storage storage(10000, 0);
    storage.buffer.count = 10000;
    const VarnoHeader header{1, 1, 12000};  // needs more than the 10000
    ASSERT_EQ(VarnoWriteHeader(&storage.buffer, &header), 1);
    EXPECT_EQ(storage.buffer.size, VarnoBufferCapacity);
    EXPECT_EQ(storage.buffer.count, VarnoBufferCapacity);
    // Back to the start, so the loop counts the bytes up to count and not just those after the
    // header.
    storage.buffer.cursor = 0;
    int32_t read = 0;
    CARD8 byte;
    while (VarnoReadCARD8(&storage.buffer, &byte)) ++read;
    EXPECT_EQ(read, VarnoBufferCapacity);
}

TEST(Write, NeverTouchesCount) {
    VarnoBuffer buffer{nullptr, 0, 0, 30};  // as after a 30-byte receive
    const VarnoHeader header{1, 2, 3};
    ASSERT_EQ(VarnoWriteHeader(&buffer, &header), 1);
    ASSERT_EQ(VarnoWriteCARD32(&buffer, 7), 1);
    CARD8 bytes[] = {1, 2, 3};
    const ARRAY8 array{3, bytes};
    ASSERT_EQ(VarnoWriteARRAY8(&buffer, &array), 1);
    EXPECT_EQ(buffer.count, 30);
    EXPECT_EQ(buffer.cursor, 6 + 4 + 5);  // whatever the header's length says
    EXPECT_EQ(VarnoReadRemaining(&buffer), 30 - 15);
    std::free(buffer.data);
}

// An array whose elements lie in the buffer it is written into (a reply
// built in its request's storage) is written as if from a copy of them:
// at every distance before and after its new place, for every length class
// of the copy, for each element width, with room and one element short.
template <class Array>
void check_writes_from_the_buffer_itself(int32_t (*write)(VarnoBuffer*, const Array*)) {
    using Element = std::remove_pointer_t<decltype(Array::data)>;
    constexpr int32_t count_bytes = sizeof(Array::length);
    constexpr int32_t element_bytes = sizeof(Element);
    const std::vector<int32_t> lengths =
        sizeof(Element) == 1 ? std::vector<int32_t>{1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 3000}
                             : std::vector<int32_t>{1, 2, 3, 7, 8, 9, 33, 100, 255};
    for (const int32_t length : lengths) {
        for (const int32_t distance : {-67, -64, -33, -17, -8, -4, -3, -2, -1, 0, 1, 2, 3, 4, 8, 17, 33, 64, 67}) {
            const int32_t at = 80;  // where the array is written: its count, then its elements
            const int32_t from = at + count_bytes + distance;
            if (from % static_cast<int32_t>(alignof(Element)) != 0) continue;  // no C caller's array is misaligned
            for (const int32_t short_by : {0, 1}) {
                SCOPED_TRACE(std::to_string(length) + " elements " + std::to_string(distance) +
                             " bytes from their place, " + std::to_string(short_by) + " short");
                const int32_t size = at + count_bytes + length * element_bytes - short_by;
                Storage storage(std::max(size, from + length * element_bytes) + 8, at);
                storage.buffer.size = size;
                CARD8* const bytes = storage.buffer.data;
                for (int32_t i = 0; i < size + 8; ++i) bytes[i] = static_cast<CARD8>(i * 13 + 7);
                std::vector<Element> elements(static_cast<std::size_t>(length));
                std::memcpy(elements.data(), bytes + from, elements.size() * sizeof(Element));
                // The same write from a copy elsewhere, the rule to match.
                Storage expected(std::max(size, from + length * element_bytes) + 8, at);
                expected.buffer.size = size;
                std::memcpy(expected.buffer.data, bytes, static_cast<std::size_t>(size + 8));
                const Array copy{static_cast<decltype(Array::length)>(length), elements.data()};
                const int32_t want = write(&expected.buffer, &copy);

                const Array in_place{static_cast<decltype(Array::length)>(length),
                                     reinterpret_cast<Element*>(bytes + from)};
                EXPECT_EQ(write(&storage.buffer, &in_place), want);
                EXPECT_EQ(storage.buffer.cursor, expected.buffer.cursor);
                EXPECT_EQ(0, std::memcmp(bytes, expected.buffer.data, static_cast<std::size_t>(size)));
            }
        }
    }
}

TEST(WriteArray, ElementsLyingInTheBufferAreWrittenAsFromACopy) {
    check_writes_from_the_buffer_itself<ARRAY8>(VarnoWriteARRAY8);
    check_writes_from_the_buffer_itself<ARRAY16>(VarnoWriteARRAY16);
    check_writes_from_the_buffer_itself<ARRAY32>(VarnoWriteARRAY32);
}

// A list echoed earlier in the buffer than it came, element by element:
// each element is read before the writes reach it.
TEST(WriteArray, AListEchoedEarlierInItsOwnBufferComesOutWhole) {
    for (const int32_t earlier : {1, 2, 3, 8, 40}) {
        SCOPED_TRACE(earlier);
        Storage storage(200, 0);
        CARD8* const bytes = storage.buffer.data;
        for (int32_t i = 0; i < 200; ++i) bytes[i] = static_cast<CARD8>(i * 11 + 5);
        // Elements of 3, 0, 20 and 7 bytes from offset 60 on, each after a count of 2.
        const std::vector<int32_t> lengths{3, 0, 20, 7};
        std::vector<ARRAY8> elements;
        std::vector<Bytes> copies;
        int32_t at = 60 + 1;
        for (const int32_t n : lengths) {
            elements.push_back({static_cast<CARD16>(n), bytes + at + 2});
            copies.emplace_back(bytes + at + 2, bytes + at + 2 + n);
            at += 2 + n;
        }
        const ARRAYofARRAY8 list{static_cast<CARD8>(elements.size()), elements.data()};
        storage.buffer.cursor = 60 - earlier;
        ASSERT_EQ(VarnoWriteARRAYofARRAY8(&storage.buffer, &list), 1);
        int32_t read_at = 60 - earlier;
        EXPECT_EQ(bytes[read_at++], lengths.size());
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            EXPECT_EQ((bytes[read_at] << 8) | bytes[read_at + 1], lengths[k]);
            EXPECT_EQ(Bytes(bytes + read_at + 2, bytes + read_at + 2 + lengths[k]), copies[k]);
            read_at += 2 + lengths[k];
        }
        EXPECT_EQ(storage.buffer.cursor, read_at);
    }
}

}  // namespace
