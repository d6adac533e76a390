// SPDX-License-Identifier: MIT
// The reads and writes check room once per field and copy in bulk; the rule
// they must match is the one-byte-at-a-time one. This test carries that rule
// as a literal model and demands the same result, cursor, stored bytes and
// records from the library over random fields cut at every byte and random
// rooms ending anywhere inside an element.

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "field_types.hpp"
#include "varno.h"
#include "test_support.hpp"

namespace {


// ---- The byte rule, as written for one byte at a time --------------------

struct Model {
    Bytes storage;
    // size limits writes and count limits reads, while both directions advance the one cursor.
    int32_t size = 0, cursor = 0, count = 0;

    // Refuses without moving the cursor, including when the cursor already stands beyond count.
    bool take(CARD8& byte) {
        if (cursor >= count) return false;
        byte = storage[static_cast<std::size_t>(cursor++)];
        return true;
    }
    template <class Card>
    bool read(Card& place) {
        // Assembles the value most significant byte first: 0x12 then 0x34 gives 0x1234. If bytes
        // run out, place keeps its old value but the bytes already taken stay consumed, so a
        // CARD32 with three bytes left moves the cursor by three and fails.
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < sizeof(Card); ++i) {
            CARD8 byte;
            if (!take(byte)) return false;
            value = value << 8 | byte;
        }
        place = static_cast<Card>(value);
        return true;
    }
    // Arrays as plain vectors of their elements.
    template <class Count, class Element>
    bool read_array(std::vector<Element>& out) {
        // Count sets the width of the length field: CARD16 allows 65535 elements in two bytes,
        // CARD8 allows 255 in one. A length of zero succeeds with an empty vector.
        Count length;
        if (!read(length)) return false;
        out.assign(length, Element{});
        for (auto& element : out) {
            if (!read(element)) {
                // A partly read array is discarded as a whole, matching the null data pointer that
                // compare_read expects from the library after a failure. The cursor is not put
                // back.
                out.clear();
                return false;
            }
        }
        return true;
    }
    // Reads a one-byte element count, then each element with its own two-byte length. Failure in a
    // late element discards the earlier ones as well.
    bool read_list(std::vector<Bytes>& out) {
        CARD8 length;
        if (!read(length)) return false;
        out.assign(length, Bytes{});
        for (auto& element : out) {
            if (!read_array<CARD16>(element)) {
                out.clear();
                return false;
            }
        }
        return true;
    }

    // Mirrors take() with size as the limit; count plays no part in writing.
    bool put(CARD8 byte) {
        if (cursor >= size) return false;
        storage[static_cast<std::size_t>(cursor++)] = byte;
        return true;
    }
    template <class Card>
    bool write(Card value) {
        // Stores the high byte first, with shifts 24, 16, 8, 0 for a CARD32 and just 0 for a
        // CARD8. When room ends midway, the bytes already put remain stored and the cursor stays
        // after them.
        for (int shift = 8 * (int{sizeof(Card)} - 1); shift >= 0; shift -= 8) {
            if (!put(static_cast<CARD8>(std::uint32_t{value} >> shift))) return false;
        }
        return true;
    }
    template <class Count, class Element>
    bool write_array(const std::vector<Element>& elements) {
        // The cast would drop high bits of a larger size, so callers keep within Count.
        // random_value stays far below: at most 600 bytes under CARD16 and 10 elements under
        // CARD8.
        if (!write(static_cast<Count>(elements.size()))) return false;
        for (const auto element : elements) {
            if (!write(element)) return false;
        }
        return true;
    }
    // A list holding one two-byte element takes 1 + 2 + 2 = 5 bytes; an empty list takes one.
    bool write_list(const std::vector<Bytes>& elements) {
        if (!write(static_cast<CARD8>(elements.size()))) return false;
        for (const auto& element : elements) {
            if (!write_array<CARD16>(element)) return false;
        }
        return true;
    }
};

// ---- The library on the same storage -------------------------------------

struct Library : HeapBuffer {
    // Takes over the model's present state, so it has to be built before the model reads or writes
    // for both to start level.
    explicit Library(const Model& m) : HeapBuffer(m.storage, m.size, m.cursor, m.count) {}
    Bytes storage() const { return bytes(); }
};

using varno_fields::FieldType;

// Carries content for every field type at once; the FieldType passed alongside decides which
// member is used.
struct Value {
    std::uint32_t card = 0;
    Bytes bytes;
    std::vector<CARD16> shorts;
    std::vector<CARD32> words;
    std::vector<Bytes> list;
};

Value random_value(FieldType field, std::mt19937& random) {
    Value v;
    // Yields 0 to max inclusive, so empty arrays occur regularly.
    const auto small = [&](int max) { return static_cast<std::size_t>(random() % static_cast<unsigned>(max + 1)); };
    v.card = static_cast<std::uint32_t>(random());
    // About one array in eight may reach 600 bytes, which takes lengths past 255 and brings the
    // high byte of the length into use.
    v.bytes.resize(random() % 8 == 0 ? small(600) : small(12));
    for (auto& b : v.bytes) b = static_cast<CARD8>(random());
    v.shorts.resize(small(10));
    for (auto& s : v.shorts) s = static_cast<CARD16>(random());
    v.words.resize(small(10));
    for (auto& w : v.words) w = static_cast<CARD32>(random());
    v.list.resize(field == FieldType::arrayofarray8 ? small(5) : 0);
    for (auto& element : v.list) {
        element.resize(small(6));
        for (auto& b : element) b = static_cast<CARD8>(random());
    }
    return v;
}

// The records handed to the library point into list, elements and copy, which are locals that stay
// alive until the call returns.
int32_t library_write(VarnoBuffer& b, FieldType field, const Value& v) {
    std::vector<Bytes> list = v.list;
    std::vector<ARRAY8> elements;
    // An empty element is passed as length 0 with a null pointer, and the model expects it to be
    // written as a bare zero length.
    for (auto& e : list) elements.push_back({static_cast<CARD16>(e.size()), e.empty() ? nullptr : e.data()});
    Value copy = v;
    switch (field) {
    // The full 32-bit value is passed even for narrow fields, while model_write narrows it first.
    // The library must therefore store the low bits: 0x12345678 as a CARD8 is 0x78.
    case FieldType::card8: return VarnoWriteCARD8(&b, v.card);
    case FieldType::card16: return VarnoWriteCARD16(&b, v.card);
    case FieldType::card32: return VarnoWriteCARD32(&b, v.card);
    case FieldType::array8: {
        const ARRAY8 a{static_cast<CARD16>(copy.bytes.size()), copy.bytes.empty() ? nullptr : copy.bytes.data()};
        return VarnoWriteARRAY8(&b, &a);
    }
    case FieldType::array16: {
        const ARRAY16 a{static_cast<CARD8>(copy.shorts.size()), copy.shorts.empty() ? nullptr : copy.shorts.data()};
        return VarnoWriteARRAY16(&b, &a);
    }
    case FieldType::array32: {
        const ARRAY32 a{static_cast<CARD8>(copy.words.size()), copy.words.empty() ? nullptr : copy.words.data()};
        return VarnoWriteARRAY32(&b, &a);
    }
    case FieldType::arrayofarray8: {
        const ARRAYofARRAY8 a{static_cast<CARD8>(elements.size()), elements.empty() ? nullptr : elements.data()};
        return VarnoWriteARRAYofARRAY8(&b, &a);
    }
    }
    // Equals neither 0 nor 1, so a field type without a case fails the caller's comparison.
    return -1;
}

bool model_write(Model& m, FieldType field, const Value& v) {
    switch (field) {
    case FieldType::card8: return m.write(static_cast<CARD8>(v.card));
    case FieldType::card16: return m.write(static_cast<CARD16>(v.card));
    case FieldType::card32: return m.write(v.card);
    case FieldType::array8: return m.write_array<CARD16>(v.bytes);
    case FieldType::array16: return m.write_array<CARD8>(v.shorts);
    case FieldType::array32: return m.write_array<CARD8>(v.words);
    case FieldType::arrayofarray8: return m.write_list(v.list);
    }
    return false;
}

// Reads one field with the library and the model and compares everything a
// caller can see.
void compare_read(Model& m, Library& lib, FieldType field) {
    int32_t got = -1;
    bool want = false;
    switch (field) {
    case FieldType::card8: {
        // Both places start with the same filler, so after a failed read equality shows that the
        // library left its place untouched too.
        CARD8 a = 0x11, b = 0x11;
        got = VarnoReadCARD8(&lib.buffer, &a);
        want = m.read(b);
        EXPECT_EQ(a, b);
        break;
    }
    case FieldType::card16: {
        CARD16 a = 0x1111, b = 0x1111;
        got = VarnoReadCARD16(&lib.buffer, &a);
        want = m.read(b);
        EXPECT_EQ(a, b);
        break;
    }
    case FieldType::card32: {
        CARD32 a = 0x11111111, b = 0x11111111;
        got = VarnoReadCARD32(&lib.buffer, &a);
        want = m.read(b);
        EXPECT_EQ(a, b);
        break;
    }
    case FieldType::array8: {
        // The length starts nonzero, so a result that merely kept the old record would not pass
        // for an empty array.
        ARRAY8 a{0x5555, nullptr};
        Bytes b;
        got = VarnoReadARRAY8(&lib.buffer, &a);
        want = m.read_array<CARD16>(b);
        // Contents are compared just after success, when data and length describe a finished
        // array.
        if (got == 1) {
            EXPECT_EQ(Bytes(a.data, a.data + a.length), b);
        }
        if (got == 0) {
            EXPECT_EQ(a.data, nullptr);
        }
        VarnoDisposeARRAY8(&a);
        break;
    }
    case FieldType::array16: {
        ARRAY16 a{0x55, nullptr};
        std::vector<CARD16> b;
        got = VarnoReadARRAY16(&lib.buffer, &a);
        want = m.read_array<CARD8>(b);
        if (got == 1) {
            EXPECT_EQ(std::vector<CARD16>(a.data, a.data + a.length), b);
        }
        if (got == 0) {
            EXPECT_EQ(a.data, nullptr);
        }
        VarnoDisposeARRAY16(&a);
        break;
    }
    case FieldType::array32: {
        ARRAY32 a{0x55, nullptr};
        std::vector<CARD32> b;
        got = VarnoReadARRAY32(&lib.buffer, &a);
        want = m.read_array<CARD8>(b);
        if (got == 1) {
            EXPECT_EQ(std::vector<CARD32>(a.data, a.data + a.length), b);
        }
        if (got == 0) {
            EXPECT_EQ(a.data, nullptr);
        }
        VarnoDisposeARRAY32(&a);
        break;
    }
    case FieldType::arrayofarray8: {
        ARRAYofARRAY8 a{0x55, nullptr};
        std::vector<Bytes> b;
        got = VarnoReadARRAYofARRAY8(&lib.buffer, &a);
        want = m.read_list(b);
        if (got == 1) {
            // The lengths must agree before the loop indexes a.data by b's size, hence the fatal
            // assertion.
            ASSERT_EQ(a.length, b.size());
            for (std::size_t i = 0; i < b.size(); ++i) {
                EXPECT_EQ(Bytes(a.data[i].data, a.data[i].data + a.data[i].length), b[i]);
            }
        }
        if (got == 0) {
            EXPECT_EQ(a.data, nullptr);
        }
        VarnoDisposeARRAYofARRAY8(&a);
        break;
    }
    }
    EXPECT_EQ(got, want ? 1 : 0);
    // Checked after failures as well: a read that runs out of bytes must stop exactly where the
    // byte-wise model stops.
    EXPECT_EQ(lib.buffer.cursor, m.cursor);
}

// Any of the field types, by number.
FieldType field_type(std::uint32_t number) {
    // The remainder lets any number select a type, so consecutive rounds in the write test cycle
    // through the whole table.
    return varno_fields::field_types[number % varno_fields::field_types.size()].type;
}

TEST(FastPath, WritesMatchTheByteRuleWhereverRoomEnds) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        const FieldType field = field_type(static_cast<std::uint32_t>(round));
        const Value value = random_value(field, random);
        // The field's encoded size, from the model with ample room.
        Model sizing;
        // Ample for whatever random_value makes: its largest field is an ARRAY8 of 600 bytes,
        // encoded in 602.
        sizing.storage.assign(70000, 0);
        sizing.size = 70000;
        model_write(sizing, field, value);
        const int32_t encoded = sizing.cursor;
        // Every room from none to the field's size plus one, from a cursor
        // that may stand anywhere, even beyond size.
        for (int32_t room = -1; room <= encoded + 1; ++room) {
            SCOPED_TRACE("round " + std::to_string(round) + " room " + std::to_string(room));
            Model m;
            const int32_t start = static_cast<int32_t>(random() % 5);
            // From start 3, room -1 gives size 2 with the cursor beyond it. From start 0 the
            // maximum raises -1 to 0, leaving simply no room.
            m.size = std::max(start + room, 0);
            m.storage.assign(static_cast<std::size_t>(m.size) + 2, 0xee);
            m.cursor = start;
            // An arbitrary count shows that writing neither depends on it nor changes it.
            m.count = static_cast<int32_t>(random() % 100);
            Library lib(m);
            const int32_t got = library_write(lib.buffer, field, value);
            const bool want = model_write(m, field, value);
            ASSERT_EQ(got, want ? 1 : 0);
            ASSERT_EQ(lib.buffer.cursor, m.cursor);
            ASSERT_EQ(lib.buffer.count, m.count);
            // Covers the prefix left by a write that failed partway, and the 0xee filler shows
            // bytes that should have been left alone.
            ASSERT_EQ(lib.storage(), Bytes(m.storage.begin(), m.storage.begin() + m.size));
        }
    }
}

TEST(FastPath, ReadsMatchTheByteRuleWhereverTheMessageIsCut) {
    std::mt19937 random(122026);
    for (int round = 0; round < 2000; ++round) {
        // A run of random fields, encoded, then read back from every cut.
        std::vector<FieldType> fields(1 + random() % 4);
        Model full;
        full.storage.assign(70000, 0);
        full.size = 70000;
        for (auto& field : fields) {
            field = field_type(static_cast<std::uint32_t>(random()));
            model_write(full, field, random_value(field, random));
        }
        // The combined length of the encoded fields, which sets the range of cuts below.
        const int32_t encoded = full.cursor;
        // Counts at their limits sometimes: an ARRAY8 that claims 65535.
        if (random() % 10 == 0 && encoded >= 2) full.storage[0] = full.storage[1] = 0xff;
        for (int32_t cut = 0; cut <= encoded; ++cut) {
            SCOPED_TRACE("round " + std::to_string(round) + " cut " + std::to_string(cut));
            Model m;
            // Bytes after the cut are present in storage but lie beyond count, so a read that
            // ignored count would return data where the model fails.
            m.storage.assign(full.storage.begin(), full.storage.begin() + encoded);
            m.size = encoded;
            m.count = cut;
            Library lib(m);
            // Reading goes on after a field fails, so later fields start from whatever cursor the
            // failure left, and both sides must agree there too.
            for (const FieldType field : fields) compare_read(m, lib, field);
            // Fatal assertions inside compare_read return from that helper alone; this ends the
            // test at the first bad cut instead of repeating the failure for thousands more.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// With cursor 9 and count 4 each read must fail and leave the cursor at 9, which is why one buffer
// can serve all the field types in turn. The 0xff bytes would show up in a card read by mistake.
TEST(FastPath, ReadsFromACursorBeyondCountChangeNothing) {
    Model m;
    m.storage.assign(16, 0xff);
    m.size = 16;
    m.count = 4;
    m.cursor = 9;
    Library lib(m);
    for (const auto& field : varno_fields::field_types) compare_read(m, lib, field.type);
}

// Short ARRAY8 copies are done as fixed-width moves chosen by length; every
// length across their boundaries, from every alignment, must store and read
// back exactly its bytes and nothing beside them.
TEST(FastPath, ShortArrayCopiesOfEveryLengthAreExact) {
    Bytes pattern(140);
    // Since 37 is odd, the 140 values are all different, so a copy shifted by even one byte is
    // noticed.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<CARD8>(i * 37 + 11);
    for (CARD16 length = 0; length <= 130; ++length) {
        for (int32_t start = 0; start < 4; ++start) {
            SCOPED_TRACE(std::to_string(length) + " from " + std::to_string(start));
            // Two copies of the array: alone, and as both elements of a list.
            Bytes storage(static_cast<std::size_t>(start + 3 * (2 + length) + 1 + 8), 0xee);
            // The storage holds start, the array, the list and 8 spare bytes. size includes the
            // spare bytes, so the library is allowed to reach them, and only the comparison below
            // reveals a move wider than the data.
            VarnoBuffer buffer{storage.data(), static_cast<int32_t>(storage.size()), start, 0};
            const ARRAY8 array{length, pattern.data()};
            // The second element begins one byte later in pattern, which gives it different
            // contents and a different source alignment.
            ARRAY8 pair[2] = {array, {length, pattern.data() + 1}};
            const ARRAYofARRAY8 list{2, pair};
            ASSERT_EQ(VarnoWriteARRAY8(&buffer, &array), 1);
            ASSERT_EQ(VarnoWriteARRAYofARRAY8(&buffer, &list), 1);
            const auto at = storage.begin() + start;
            // Offsets count from start. For length 10 the array's bytes are at 2, the first
            // element's at 15, after the list count and a length, and the second's at 27; the
            // cursor ends at 37.
            const auto array_bytes = [&](std::ptrdiff_t offset) { return Bytes(at + offset, at + offset + length); };
            ASSERT_EQ(buffer.cursor, start + 2 + length + 1 + 2 * (2 + length));
            EXPECT_EQ(Bytes(storage.begin(), at), Bytes(static_cast<std::size_t>(start), 0xee));
            EXPECT_EQ(array_bytes(2), Bytes(pattern.begin(), pattern.begin() + length));
            EXPECT_EQ(array_bytes(2 + length + 3), Bytes(pattern.begin(), pattern.begin() + length));
            EXPECT_EQ(array_bytes(2 + length + 5 + length), Bytes(pattern.begin() + 1, pattern.begin() + 1 + length));
            EXPECT_EQ(Bytes(storage.begin() + buffer.cursor, storage.end()), Bytes(8, 0xee));

            // Turns the finished output into input: the message ends where writing stopped and
            // begins again at start.
            buffer.count = buffer.cursor;
            buffer.cursor = start;
            ARRAY8 back{};
            ARRAYofARRAY8 list_back{};
            ASSERT_EQ(VarnoReadARRAY8(&buffer, &back), 1);
            ASSERT_EQ(VarnoReadARRAYofARRAY8(&buffer, &list_back), 1);
            EXPECT_EQ(buffer.cursor, buffer.count);
            ASSERT_EQ(back.length, length);
            ASSERT_EQ(list_back.length, 2);
            EXPECT_EQ(Bytes(back.data, back.data + length), array_bytes(2));
            EXPECT_EQ(Bytes(list_back.data[1].data, list_back.data[1].data + list_back.data[1].length),
                      array_bytes(2 + length + 5 + length));
            VarnoDisposeARRAY8(&back);
            VarnoDisposeARRAYofARRAY8(&list_back);
        }
    }
}

// Long ARRAY8 copies go in pieces; at every distance between the storage
// and the array's bytes modulo 4 KiB, and at lengths about the piece's,
// written and read back, the bytes must be exact and nothing past them
// touched.
TEST(FastPath, LongArrayCopiesAtAnyDistanceAreExact) {
    constexpr std::size_t page = 4096;
    constexpr std::size_t longest = 65535;
    std::vector<CARD8> arena(3 * page + 2 * longest + 64);
    const auto base = reinterpret_cast<std::uintptr_t>(arena.data());
    CARD8* source = arena.data() + (page - base % page);  // page-aligned
    for (std::size_t i = 0; i < longest; ++i) source[i] = static_cast<CARD8>(i * 7 + i / 251 + 1);
    const std::size_t piece = 2048 - 64;
    for (const std::size_t distance : {0u, 1u, 8u, 16u, 48u, 63u, 64u, 100u, 2048u, 4095u}) {
        for (const std::size_t length : {std::size_t{65}, piece - 1, piece, piece + 1, 2 * piece, 2 * piece + 7, std::size_t{8000}, longest}) {
            SCOPED_TRACE(std::to_string(distance) + " " + std::to_string(length));
            // The bytes land 2 past cursor, after the count, on a page past
            // the source's last byte and its count.
            CARD8* storage = source + longest + 2 + page - (longest + 2 + page) % page + distance - 2;
            std::fill(storage, storage + length + 4, CARD8{0xee});
            VarnoBuffer buffer{storage, static_cast<int32_t>(length + 4), 0, 0};
            const ARRAY8 array{static_cast<CARD16>(length), source};
            ASSERT_EQ(VarnoWriteARRAY8(&buffer, &array), 1);
            EXPECT_EQ(buffer.cursor, length + 2);
            EXPECT_TRUE(std::equal(source, source + length, storage + 2));
            EXPECT_EQ(storage[length + 2], 0xee);
            buffer.count = buffer.cursor;
            buffer.cursor = 0;
            ARRAY8 back{};
            ASSERT_EQ(VarnoReadARRAY8(&buffer, &back), 1);
            ASSERT_EQ(back.length, length);
            EXPECT_TRUE(std::equal(source, source + length, back.data));
            VarnoDisposeARRAY8(&back);
        }
    }
}

}  // namespace
