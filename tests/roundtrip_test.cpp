// SPDX-License-Identifier: MIT
// Seeded random messages: the library's writes must give exactly the bytes
// of an independent big-endian encoder, and read back to the same values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "varno.h"

namespace {


// Draws random fields until a message is nearly full, then compares two encodings of it: one by
// put and encode, one by write through the library. Field is the common form: Generator produces
// it, encode and write consume it, and read rebuilds it for comparison. Reading starts from the
// reference bytes rather than the library's output, so a mistake shared by the library's writer
// and reader cannot cancel out. One random engine feeds every choice, so the order of draws
// decides the messages.
enum class Type { card8, card16, card32, array8, array16, array32, arrayofarray8 };

// Only one of the two vectors is filled for a given type. The test compares both after reading
// back, so the other must stay empty on both sides.
struct Field {
    Type type;
    std::vector<std::uint32_t> values;  // the value of a card, the elements of an array
    std::vector<Bytes> elements;        // arrayofarray8 only
};

// ---- The reference encoder: shifts into a vector, nothing shared with the library.

void put(Bytes& out, std::uint32_t value, int bytes) {
    // Most significant byte first: 0x1234 in 2 bytes gives 0x12, then 0x34. Bits above the
    // requested width are dropped.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends to out, so calls in sequence build a message. Counts are in elements, not bytes, and
// take two bytes for array8 but one for the other arrays: array16 {1, 2} becomes 02 00 01 00 02.
void encode(Bytes& out, const Field& field) {
    switch (field.type) {
    case Type::card8: put(out, field.values[0], 1); break;
    case Type::card16: put(out, field.values[0], 2); break;
    case Type::card32: put(out, field.values[0], 4); break;
    case Type::array8:
        put(out, static_cast<std::uint32_t>(field.values.size()), 2);
        for (auto v : field.values) put(out, v, 1);
        break;
    case Type::array16:
        put(out, static_cast<std::uint32_t>(field.values.size()), 1);
        for (auto v : field.values) put(out, v, 2);
        break;
    case Type::array32:
        put(out, static_cast<std::uint32_t>(field.values.size()), 1);
        for (auto v : field.values) put(out, v, 4);
        break;
    case Type::arrayofarray8:
        put(out, static_cast<std::uint32_t>(field.elements.size()), 1);
        for (const auto& e : field.elements) {
            put(out, static_cast<std::uint32_t>(e.size()), 2);
            out.insert(out.end(), e.begin(), e.end());
        }
        break;
    }
}

// Encodes into a scratch vector and measures it, so the size cannot drift from what encode
// produces.
std::size_t encoded_size(const Field& field) {
    Bytes out;
    encode(out, field);
    return out.size();
}

// ---- Random messages that fit one buffer.

class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    // The distribution includes both ends, hence n - 1. n must be at least 1, since 0 would wrap
    // round to the full 32-bit range.
    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_); }

    // Lengths favour the edges: empty, the most that fits, and anything between.
    std::size_t length(std::size_t most) {
        switch (below(4)) {
        case 0: return 0;
        case 1: return most;
        // Half the draws land here, capped at 40 so that ordinary arrays stay short and leave room
        // for more fields. The + 1 makes the cap reachable and keeps the argument above zero when
        // most is 0.
        default: return below(static_cast<std::uint32_t>(std::min<std::size_t>(most, 40)) + 1);
        }
    }

    // The result can be larger than room: cards ignore it, and even an empty array needs its
    // count. The caller must measure the field before accepting it.
    Field field(std::size_t room) {
        // The bound must equal the number of enumerators in Type.
        const auto type = static_cast<Type>(below(7));
        Field f{type, {}, {}};
        // A shift by 32 would be undefined, so four bytes take another path: 0 to 0xfffffffe plus
        // 0 or 1 reaches 0xffffffff without wrapping.
        const auto card = [&](int bytes) { return bytes == 4 ? below(0xffffffffu) + (below(2)) : below(1u << (8 * bytes)); };
        switch (type) {
        case Type::card8: f.values = {card(1)}; break;
        case Type::card16: f.values = {card(2)}; break;
        case Type::card32: f.values = {card(4)}; break;
        case Type::array8:
            f.values.resize(length(room >= 2 ? std::min<std::size_t>(room - 2, 65535) : 0));
            for (auto& v : f.values) v = card(1);
            break;
        case Type::array16:
            // With room 10, one byte goes to the count and the other nine hold at most four
            // elements. 255 is the largest one-byte count.
            f.values.resize(length(room >= 1 ? std::min<std::size_t>((room - 1) / 2, 255) : 0));
            for (auto& v : f.values) v = card(2);
            break;
        case Type::array32:
            f.values.resize(length(room >= 1 ? std::min<std::size_t>((room - 1) / 4, 255) : 0));
            for (auto& v : f.values) v = card(4);
            break;
        case Type::arrayofarray8: {
            f.elements.resize(length(room >= 1 ? std::min<std::size_t>((room - 1) / 2, 255) : 0));
            // Content bytes left after the count and every element's length: room 20 with three
            // elements leaves 20 - 1 - 6 = 13. The test prevents unsigned wraparound when room is
            // 0.
            std::size_t left = room >= 1 + 2 * f.elements.size() ? room - 1 - 2 * f.elements.size() : 0;
            for (auto& e : f.elements) {
                e.resize(length(std::min<std::size_t>(left, 300)));
                left -= e.size();
                for (auto& b : e) b = static_cast<std::uint8_t>(card(1));
            }
            break;
        }
        }
        return f;
    }

private:
    std::mt19937 random_;
};

// ---- Writing and reading through the library.

bool write(VarnoBuffer& buffer, const Field& f) {
    switch (f.type) {
    case Type::card8: return VarnoWriteCARD8(&buffer, f.values[0]);
    case Type::card16: return VarnoWriteCARD16(&buffer, f.values[0]);
    case Type::card32: return VarnoWriteCARD32(&buffer, f.values[0]);
    case Type::array8: {
        Bytes bytes(f.values.begin(), f.values.end());
        const ARRAY8 a{static_cast<CARD16>(bytes.size()), bytes.data()};
        return VarnoWriteARRAY8(&buffer, &a);
    }
    case Type::array16: {
        std::vector<CARD16> v(f.values.begin(), f.values.end());
        const ARRAY16 a{static_cast<CARD8>(v.size()), v.data()};
        return VarnoWriteARRAY16(&buffer, &a);
    }
    case Type::array32: {
        std::vector<CARD32> v(f.values.begin(), f.values.end());
        const ARRAY32 a{static_cast<CARD8>(v.size()), v.data()};
        return VarnoWriteARRAY32(&buffer, &a);
    }
    case Type::arrayofarray8: {
        // ARRAY8 is filled from a non-const pointer, which the const field cannot give. The copies
        // must outlive the write call and must not be resized once their pointers are taken.
        std::vector<Bytes> copies = f.elements;
        std::vector<ARRAY8> elements;
        for (auto& e : copies) elements.push_back({static_cast<CARD16>(e.size()), e.data()});
        const ARRAYofARRAY8 a{static_cast<CARD8>(elements.size()), elements.data()};
        return VarnoWriteARRAYofARRAY8(&buffer, &a);
    }
    }
    return false;
}

// The encoding carries no type tags, so the caller must ask for the types in the order they were
// written.
Field read(VarnoBuffer& buffer, Type type) {
    Field f{type, {}, {}};
    bool ok = false;
    switch (type) {
    case Type::card8: { CARD8 v; ok = VarnoReadCARD8(&buffer, &v); f.values = {v}; break; }
    case Type::card16: { CARD16 v; ok = VarnoReadCARD16(&buffer, &v); f.values = {v}; break; }
    case Type::card32: { CARD32 v; ok = VarnoReadCARD32(&buffer, &v); f.values = {v}; break; }
    case Type::array8: {
        ARRAY8 a{};
        ok = VarnoReadARRAY8(&buffer, &a);
        if (ok) f.values.assign(a.data, a.data + a.length);
        // The values are copied out first because f must not depend on storage that is being
        // disposed of.
        VarnoDisposeARRAY8(&a);
        break;
    }
    case Type::array16: {
        ARRAY16 a{};
        ok = VarnoReadARRAY16(&buffer, &a);
        if (ok) f.values.assign(a.data, a.data + a.length);
        VarnoDisposeARRAY16(&a);
        break;
    }
    case Type::array32: {
        ARRAY32 a{};
        ok = VarnoReadARRAY32(&buffer, &a);
        if (ok) f.values.assign(a.data, a.data + a.length);
        VarnoDisposeARRAY32(&a);
        break;
    }
    case Type::arrayofarray8: {
        ARRAYofARRAY8 a{};
        ok = VarnoReadARRAYofARRAY8(&buffer, &a);
        for (int i = 0; ok && i < a.length; ++i) f.elements.emplace_back(a.data[i].data, a.data[i].data + a.data[i].length);
        VarnoDisposeARRAYofARRAY8(&a);
        break;
    }
    }
    // A fatal assertion needs a function returning void, so a failed read is recorded and the
    // comparison continues.
    EXPECT_TRUE(ok);
    return f;
}

TEST(RoundTrip, RandomMessagesMatchTheReferenceEncoderAndReadBack) {
    constexpr std::uint32_t seed = 0x5eed6;
    Generator generate(seed);
    // Reused for all messages with no reset here, so the byte comparison also requires each header
    // write to start again at the beginning.
    VarnoBuffer buffer{};
    for (int message = 0; message < 400; ++message) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", message " + std::to_string(message));
        std::vector<Field> fields;
        // Six bytes are set aside for the header's three 16-bit numbers.
        std::size_t room = VarnoBufferCapacity - 6;
        for (std::uint32_t n = generate.below(14); n > 0; --n) {
            Field f = generate.field(room);
            const std::size_t size = encoded_size(f);
            // A field that does not fit still uses up one of the at most 13 tries, so the loop
            // ends even when room is exhausted.
            if (size > room) continue;
            room -= size;
            fields.push_back(std::move(f));
        }
        const VarnoHeader header{static_cast<CARD16>(generate.below(65536)), static_cast<CARD16>(generate.below(65536)),
                                 static_cast<CARD16>(VarnoBufferCapacity - 6 - room)};
        Bytes expected;
        put(expected, header.version, 2);
        put(expected, header.opcode, 2);
        put(expected, header.length, 2);
        for (const auto& f : fields) encode(expected, f);

        ASSERT_EQ(VarnoWriteHeader(&buffer, &header), 1);
        for (const auto& f : fields) ASSERT_TRUE(write(buffer, f));
        ASSERT_EQ(Bytes(buffer.data, buffer.data + buffer.cursor), expected);

        Received received(expected);
        VarnoHeader got{};
        ASSERT_EQ(VarnoReadHeader(&received.buffer, &got), 1);
        EXPECT_EQ(got.version, header.version);
        EXPECT_EQ(got.opcode, header.opcode);
        EXPECT_EQ(got.length, header.length);
        for (const auto& f : fields) {
            const Field back = read(received.buffer, f.type);
            EXPECT_EQ(back.values, f.values);
            EXPECT_EQ(back.elements, f.elements);
        }
        // Nothing may be left over: the reads must consume exactly the length the header declared.
        EXPECT_EQ(VarnoReadRemaining(&received.buffer), 0);
    }
    std::free(buffer.data);
}

}  // namespace
