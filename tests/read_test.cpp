// SPDX-License-Identifier: MIT
// Field reading: values, cursor movement and what each failure leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "varno.h"

namespace {


// ---- Scalars -------------------------------------------------------------

struct ScalarCase {
    std::string name;
    Bytes bytes;
    // Where cursor stands before the read, as an index into bytes.
    int32_t start;
    int32_t want_result;
    // A failed read does not put cursor back: the bytes it took before running out stay taken.
    int32_t want_cursor;
    std::uint32_t want_value;  // only checked on success
};

// Runs one table against a scalar reader of any width. Each case gets a fresh message and a preset
// value, so a failed read that stored a partial result would show.
template <class Card>
void run_scalar_cases(int32_t (*read)(VarnoBuffer*, Card*), const std::vector<ScalarCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received message(c.bytes, c.start);
        // The cast trims the pattern to the width of Card: 0xa5, 0xa5a5 or the full 0xa5a5a5a5.
        constexpr Card sentinel = static_cast<Card>(0xa5a5a5a5u);
        Card value = sentinel;
        EXPECT_EQ(read(&message.buffer, &value), c.want_result);
        EXPECT_EQ(message.buffer.cursor, c.want_cursor);
        // Reading moves cursor only; count must still be the message's length.
        EXPECT_EQ(message.buffer.count, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(value, c.want_result ? static_cast<Card>(c.want_value) : sentinel);
    }
}

TEST(ReadScalar, Card8) {
    run_scalar_cases<CARD8>(VarnoReadCARD8, {
        {"one byte", {0xab}, 0, 1, 1, 0xab},
        {"second byte", {0x01, 0xff}, 1, 1, 2, 0xff},
        {"at end", {0x01}, 1, 0, 1, 0},
        {"empty message", {}, 0, 0, 0, 0},
    });
}

TEST(ReadScalar, Card16) {
    // With only 0x12 left, the read takes it, moves cursor from 0 to 1 and then fails without
    // storing the half value.
    run_scalar_cases<CARD16>(VarnoReadCARD16, {
        {"high then low", {0x12, 0x34}, 0, 1, 2, 0x1234},
        {"wire example AB CD", {0xab, 0xcd, 0x00}, 0, 1, 2, 0xabcd},
        {"one byte left keeps the byte taken", {0x12}, 0, 0, 1, 0},
        {"none left", {0x12, 0x34}, 2, 0, 2, 0},
    });
}

TEST(ReadScalar, Card32) {
    // In "one left" the read starts at 1 of 2 bytes, takes the last one and fails with cursor at
    // 2, the end of the message.
    run_scalar_cases<CARD32>(VarnoReadCARD32, {
        {"most significant first", {0x01, 0x02, 0x03, 0x04}, 0, 1, 4, 0x01020304},
        {"all ones", {0xff, 0xff, 0xff, 0xff}, 0, 1, 4, 0xffffffff},
        {"three left", {0x01, 0x02, 0x03}, 0, 0, 3, 0},
        {"one left", {0x00, 0x01}, 1, 0, 2, 0},
        {"none left", {}, 0, 0, 0, 0},
    });
}

TEST(ReadScalar, CursorBeyondCountReadsNothing) {
    // After writing into a received buffer, cursor may stand past count.
    Received message({1, 2, 3, 4});
    // The storage still holds four bytes, so index 3 has a readable 4. The read must fail because
    // cursor is past count, which a test for cursor being equal to count would miss.
    message.buffer.count = 2;
    message.buffer.cursor = 3;
    CARD8 value = 7;
    EXPECT_EQ(VarnoReadCARD8(&message.buffer, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(message.buffer.cursor, 3);
}

// ---- Header --------------------------------------------------------------

TEST(ReadHeader, StoresEachFieldAsItIsRead) {
    struct Case {
        std::string name;
        Bytes bytes;
        int32_t want_result, want_cursor;
        // The whole header after the call, with the sentinel in each field the read did not reach.
        VarnoHeader want;
        int32_t start = 0;  // where cursor stands before the read
    };
    // None of the messages below contains 0xeeee, so a field that still holds it was not stored.
    const VarnoHeader sentinel{0xeeee, 0xeeee, 0xeeee};
    // Fields are stored one by one, not all at the end. With three bytes, 0 1 becomes version 1,
    // then the third byte is taken as half an opcode and the read fails at cursor 3 with opcode
    // untouched.
    const std::vector<Case> cases{
        {"wire example", {0, 1, 0, 2, 0, 7}, 1, 6, {1, 2, 7}},
        {"length not checked against the bytes", {0xab, 0xcd, 0x12, 0x34, 0xff, 0xff}, 1, 6,
         {0xabcd, 0x1234, 0xffff}},
        {"five bytes: length unchanged", {0, 1, 0, 2, 0}, 0, 5, {1, 2, 0xeeee}},
        {"four bytes: length unchanged", {0, 1, 0, 2}, 0, 4, {1, 2, 0xeeee}},
        {"three bytes: opcode and length unchanged", {0, 1, 0}, 0, 3, {1, 0xeeee, 0xeeee}},
        {"one byte: nothing stored", {0}, 0, 1, sentinel},
        {"nothing", {}, 0, 0, sentinel},
        // The header is read where cursor stands, and cursor moves on by 6.
        {"after three other bytes", {9, 9, 9, 0, 1, 0, 2, 0, 7, 5}, 1, 9, {1, 2, 7}, 3},
        {"cut after three other bytes", {9, 9, 9, 0, 1, 0, 2}, 0, 7, {1, 2, 0xeeee}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received message(c.bytes, c.start);
        VarnoHeader header = sentinel;
        EXPECT_EQ(VarnoReadHeader(&message.buffer, &header), c.want_result);
        EXPECT_EQ(message.buffer.cursor, c.want_cursor);
        EXPECT_EQ(header.version, c.want.version);
        EXPECT_EQ(header.opcode, c.want.opcode);
        EXPECT_EQ(header.length, c.want.length);
    }
}

// ---- Counted arrays ------------------------------------------------------

struct ArrayCase {
    std::string name;
    Bytes bytes;
    int32_t want_result;
    int32_t want_cursor;
    int want_length;                     // -1: the sentinel length is kept
    // True for a failed read and also for a successful read of an empty array.
    bool want_data_null;
    // Compared only when the read succeeds.
    std::vector<std::uint32_t> want_elements;
};

// Expected when the count itself could not be read. Once the count has been read, a later failure
// sets length to 0 instead.
constexpr int keeps_length = -1;
// Differs from every length the tables expect, so a kept length cannot be mistaken for a stored
// one.
constexpr int sentinel_length = 9;

// Runs one table against a counted-array reader. The array starts with a wrong length and a
// non-null pointer, so the checks tell what the read overwrote from what it left alone.
template <class Array>
void run_array_cases(int32_t (*read)(VarnoBuffer*, Array*), void (*dispose)(Array*),
                     const std::vector<ArrayCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received message(c.bytes);
        int stale = 0;
        Array array{};
        array.length = sentinel_length;
        // Stale contents must be overwritten, never freed or read.
        array.data = reinterpret_cast<decltype(array.data)>(&stale);
        EXPECT_EQ(read(&message.buffer, &array), c.want_result);
        EXPECT_EQ(message.buffer.cursor, c.want_cursor);
        EXPECT_EQ(array.length, c.want_length == keeps_length ? sentinel_length : c.want_length);
        EXPECT_EQ(array.data == nullptr, c.want_data_null);
        if (c.want_result == 1) {
            // A mismatch leaves the function here, which keeps the indexing below within the
            // array.
            ASSERT_EQ(array.length, c.want_elements.size());
            for (std::size_t i = 0; i < c.want_elements.size(); ++i) {
                EXPECT_EQ(array.data[i], c.want_elements[i]) << "element " << i;
            }
        }
        // When the count was cut short, length is still the sentinel while data is null. Setting
        // it to 0 gives dispose a consistent empty array.
        if (array.data == nullptr) array.length = 0;
        dispose(&array);
    }
}

TEST(ReadArray, Array8) {
    // This count takes two bytes. With three announced and two present, both are consumed, so
    // cursor ends at 4, yet the result is length 0 and null data rather than a partial array.
    run_array_cases<ARRAY8>(VarnoReadARRAY8, VarnoDisposeARRAY8, {
        {"wire example 61 62", {0, 2, 0x61, 0x62}, 1, 4, 2, false, {0x61, 0x62}},
        {"empty consumes two bytes", {0, 0, 0x99}, 1, 2, 0, true, {}},
        {"three announced, two follow", {0, 3, 0x61, 0x62}, 0, 4, 0, true, {}},
        {"count cut short", {0}, 0, 1, keeps_length, true, {}},
        {"no count", {}, 0, 0, keeps_length, true, {}},
    });
}

// The largest length a two-byte count can announce. It must come back as 65535, not turn negative
// or be cut down.
TEST(ReadArray, Array8Maximal) {
    Bytes bytes{0xff, 0xff};
    // The cast keeps the low byte, so the contents repeat every 256 elements; element 65534 is
    // 0xfe.
    for (int i = 0; i < 65535; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    Received message(bytes);
    ARRAY8 array{};
    ASSERT_EQ(VarnoReadARRAY8(&message.buffer, &array), 1);
    EXPECT_EQ(array.length, 65535);
    EXPECT_EQ(array.data[65534], static_cast<std::uint8_t>(65534));
    EXPECT_EQ(message.buffer.cursor, message.buffer.count);
    VarnoDisposeARRAY8(&array);
}

TEST(ReadArray, Array16) {
    // The count is a single byte here. In "value cut in half" the first value is read, then the
    // lone 00 is taken before the failure: 1 + 2 + 1 puts cursor at 4.
    run_array_cases<ARRAY16>(VarnoReadARRAY16, VarnoDisposeARRAY16, {
        {"wire example 12 34", {1, 0x12, 0x34}, 1, 3, 1, false, {0x1234}},
        {"two values", {2, 0xab, 0xcd, 0x00, 0x01}, 1, 5, 2, false, {0xabcd, 0x0001}},
        {"empty consumes one byte", {0, 0x99}, 1, 1, 0, true, {}},
        {"value cut in half", {2, 0xab, 0xcd, 0x00}, 0, 4, 0, true, {}},
        {"no count", {}, 0, 0, keeps_length, true, {}},
    });
}

TEST(ReadArray, Array32) {
    // In "second value short" the count and first value take five bytes and the two left over are
    // consumed too, so cursor ends at 7 and the complete first value is discarded.
    run_array_cases<ARRAY32>(VarnoReadARRAY32, VarnoDisposeARRAY32, {
        {"wire example 01 02 03 04", {1, 1, 2, 3, 4}, 1, 5, 1, false, {0x01020304}},
        {"empty consumes one byte", {0}, 1, 1, 0, true, {}},
        {"second value short", {2, 1, 2, 3, 4, 5, 6}, 0, 7, 0, true, {}},
        {"no count", {}, 0, 0, keeps_length, true, {}},
    });
}

TEST(ReadArray, ArrayOfArray8) {
    struct Case {
        std::string name;
        Bytes bytes;
        int32_t want_result, want_cursor;
        int want_length;
        std::vector<Bytes> want_elements;
    };
    // A failure in a later element drops the earlier ones as well. In "second element cut short"
    // the count and the first element bring cursor to 4, the second count to 6 and its only byte
    // to 7; the list still comes back empty.
    const std::vector<Case> cases{
        {"wire example: 61 62 and empty", {2, 0, 2, 0x61, 0x62, 0, 0}, 1, 7, 2, {{0x61, 0x62}, {}}},
        {"empty consumes one byte", {0, 0}, 1, 1, 0, {}},
        {"second element cut short", {2, 0, 1, 0x61, 0, 2, 0x62}, 0, 7, 0, {}},
        {"second element's count cut short", {2, 0, 1, 0x61, 0}, 0, 5, 0, {}},
        {"first element missing", {1}, 0, 1, 0, {}},
        {"no count", {}, 0, 0, keeps_length, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received message(c.bytes);
        ARRAYofARRAY8 array{sentinel_length, nullptr};
        EXPECT_EQ(VarnoReadARRAYofARRAY8(&message.buffer, &array), c.want_result);
        EXPECT_EQ(message.buffer.cursor, c.want_cursor);
        EXPECT_EQ(array.length, c.want_length == keeps_length ? sentinel_length : c.want_length);
        // A successful read of an empty list takes the other branch, because it too must leave
        // data null.
        if (c.want_result == 1 && array.length > 0) {
            ASSERT_NE(array.data, nullptr);
            for (std::size_t i = 0; i < c.want_elements.size(); ++i) {
                const ARRAY8& element = array.data[i];
                EXPECT_EQ(Bytes(element.data, element.data + element.length), c.want_elements[i]);
                // An empty element has no storage of its own, even inside a list that was read
                // successfully.
                EXPECT_EQ(element.data == nullptr, c.want_elements[i].empty());
            }
        } else {
            EXPECT_EQ(array.data, nullptr);
            // The count may have been cut short, leaving the sentinel length beside null data;
            // dispose needs the two to agree.
            array.length = 0;
        }
        VarnoDisposeARRAYofARRAY8(&array);
    }
}

// ---- A whole message -----------------------------------------------------

TEST(ReadMessage, EveryFieldTypeInTurn) {
    // The header's length of 26 is the size of what follows it: 1 + 2 + 4 + 4 + 3 + 5 + 7. With
    // the six header bytes the message is 32 long.
    Received message({0, 1, 0, 2, 0, 26,           // header 1, 2, 26
                      0xab,                        // CARD8
                      0xab, 0xcd,                  // CARD16
                      1, 2, 3, 4,                  // CARD32
                      0, 2, 0x61, 0x62,            // ARRAY8
                      1, 0x12, 0x34,               // ARRAY16
                      1, 1, 2, 3, 4,               // ARRAY32
                      2, 0, 2, 0x61, 0x62, 0, 0}); // ARRAYofARRAY8
    VarnoBuffer& buffer = message.buffer;
    EXPECT_EQ(VarnoReadRemaining(&buffer), 32);
    VarnoHeader header{};
    // The reads are asserted because each starts where the one before it stopped; after a failure
    // the later results would mean nothing.
    ASSERT_EQ(VarnoReadHeader(&buffer, &header), 1);
    EXPECT_EQ(VarnoReadRemaining(&buffer), 26);
    CARD8 c8 = 0;
    CARD16 c16 = 0;
    CARD32 c32 = 0;
    ARRAY8 a8{};
    ARRAY16 a16{};
    ARRAY32 a32{};
    ARRAYofARRAY8 aa8{};
    ASSERT_EQ(VarnoReadCARD8(&buffer, &c8), 1);
    ASSERT_EQ(VarnoReadCARD16(&buffer, &c16), 1);
    ASSERT_EQ(VarnoReadCARD32(&buffer, &c32), 1);
    ASSERT_EQ(VarnoReadARRAY8(&buffer, &a8), 1);
    ASSERT_EQ(VarnoReadARRAY16(&buffer, &a16), 1);
    ASSERT_EQ(VarnoReadARRAY32(&buffer, &a32), 1);
    ASSERT_EQ(VarnoReadARRAYofARRAY8(&buffer, &aa8), 1);
    // Zero here shows that the readers together consumed exactly the bytes of their fields.
    EXPECT_EQ(VarnoReadRemaining(&buffer), 0);
    EXPECT_EQ(c8, 0xab);
    EXPECT_EQ(c16, 0xabcd);
    EXPECT_EQ(c32, 0x01020304u);
    EXPECT_EQ(a8.length, 2);
    EXPECT_EQ(a16.data[0], 0x1234);
    EXPECT_EQ(a32.data[0], 0x01020304u);
    EXPECT_EQ(aa8.length, 2);
    // The message has run out: every further read fails and changes nothing.
    EXPECT_EQ(VarnoReadCARD8(&buffer, &c8), 0);
    EXPECT_EQ(VarnoReadRemaining(&buffer), 0);
    VarnoDisposeARRAY8(&a8);
    VarnoDisposeARRAY16(&a16);
    VarnoDisposeARRAY32(&a32);
    VarnoDisposeARRAYofARRAY8(&aa8);
}

TEST(ReadRemaining, IsCountMinusCursor) {
    struct Case {
        int32_t count, cursor, want;
    };
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    // The result is signed and not clamped at zero: count 2 with cursor 3 gives -1. The last row
    // gives -2147483647, which still fits in int32_t.
    const std::vector<Case> cases{
        {10, 0, 10}, {10, 6, 4}, {10, 10, 0}, {0, 0, 0},
        {2, 3, -1},          // cursor past count after writing
        {0, max, -max},      // the most a written buffer can show
    };
    for (const auto& c : cases) {
        // The buffer takes cursor before count, the reverse of the table's order. It has no
        // storage, since only the two positions matter.
        VarnoBuffer buffer{nullptr, 0, c.cursor, c.count};
        EXPECT_EQ(VarnoReadRemaining(&buffer), c.want) << c.count << " - " << c.cursor;
        EXPECT_EQ(buffer.cursor, c.cursor);
    }
}

// The header takes six of the nine bytes, leaving three. The array announces five elements but
// only 0x61 follows its count, so the failed read consumes all three. Header length 9 plays no
// part in this.
TEST(ReadRemaining, FailedReadLeavesZero) {
    Received message({0, 1, 0, 2, 0, 9, 0, 5, 0x61});
    VarnoHeader header{};
    ASSERT_EQ(VarnoReadHeader(&message.buffer, &header), 1);
    EXPECT_EQ(VarnoReadRemaining(&message.buffer), 3);
    ARRAY8 array{};
    EXPECT_EQ(VarnoReadARRAY8(&message.buffer, &array), 0);
    EXPECT_EQ(VarnoReadRemaining(&message.buffer), 0);
}

}  // namespace
