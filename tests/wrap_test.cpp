// SPDX-License-Identifier: MIT
// Key wrapping: published vectors, the bytes each count writes, in-place
// use, and the chaining that ties each block to the ones before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "varno.h"
#include "vectors.hpp"

namespace {

constexpr CARD8 untouched = 0xee;

Bytes wrapped(const Bytes& plain, const Bytes& wrapper) {
    Bytes out((plain.size() + 7) / 8 * 8);
    VarnoWrap(plain.data(), wrapper.data(), out.data(), static_cast<int32_t>(plain.size()));
    return out;
}

Bytes unwrapped(const Bytes& cipher, const Bytes& wrapper) {
    Bytes out(cipher.size());
    VarnoUnwrap(cipher.data(), wrapper.data(), out.data(), static_cast<int32_t>(cipher.size()));
    return out;
}

Bytes random_bytes(std::mt19937& random, std::size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<CARD8>(random());
    return bytes;
}

TEST(Wrap, PublishedVectors) {
    int expands = 0, wraps = 0;
    for (const auto& line : read_vector_file("wrap-kat.txt")) {
        SCOPED_TRACE("wrap-kat.txt line " + std::to_string(line.number));
        const Bytes wrapper = from_hex(line.words.at(1));
        if (line.words[0] == "expand") {
            ++expands;
            Bytes key(8);
            _VarnoWrapperToOddParity(wrapper.data(), key.data());
            EXPECT_EQ(key, from_hex(line.words.at(2)));
            Bytes same = wrapper;  // in place
            _VarnoWrapperToOddParity(same.data(), same.data());
            EXPECT_EQ(same, key);
            continue;
        }
        ASSERT_EQ(line.words[0], "wrap");
        ++wraps;
        const Bytes plain = from_hex(line.words.at(2));
        const Bytes cipher = from_hex(line.words.at(3));
        EXPECT_EQ(wrapped(plain, wrapper), cipher);
        Bytes padded = plain;
        padded.resize(cipher.size(), 0);
        EXPECT_EQ(unwrapped(cipher, wrapper), padded);

        Bytes in_place = plain;
        in_place.resize(cipher.size(), untouched);  // the room wrapping needs
        VarnoWrap(in_place.data(), wrapper.data(), in_place.data(), static_cast<int32_t>(plain.size()));
        EXPECT_EQ(in_place, cipher);
        VarnoUnwrap(in_place.data(), wrapper.data(), in_place.data(), static_cast<int32_t>(in_place.size()));
        EXPECT_EQ(in_place, padded);
    }
    EXPECT_GT(expands, 0);
    EXPECT_GT(wraps, 0);
}

TEST(Wrap, CountsDecideTheBytesReadAndWritten) {
    struct Case {
        int32_t count;
        std::size_t wrap_writes, unwrap_writes;
    };
    const std::vector<Case> cases{
        {0, 0, 0}, {-1, 0, 0}, {INT32_MIN, 0, 0}, {1, 8, 0}, {7, 8, 0},
        {8, 8, 8}, {9, 16, 8}, {15, 16, 8}, {16, 16, 16}, {17, 24, 16},
    };
    const Bytes wrapper = from_hex("0123456789abcdef");
    Bytes input(40);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<CARD8>(i * 13);
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        Bytes out(40, untouched);
        VarnoWrap(input.data(), wrapper.data(), out.data(), c.count);
        for (std::size_t i = c.wrap_writes; i < out.size(); ++i) ASSERT_EQ(out[i], untouched) << "wrap byte " << i;
        if (c.wrap_writes > 0) {
            EXPECT_NE(out[c.wrap_writes - 1], untouched);
        }

        // Wrapping reads only count bytes: what follows them must not matter.
        if (c.count > 0) {
            Bytes other = input;
            for (std::size_t i = static_cast<std::size_t>(c.count); i < other.size(); ++i) other[i] ^= 0xff;
            Bytes again(40, untouched);
            VarnoWrap(other.data(), wrapper.data(), again.data(), c.count);
            EXPECT_EQ(again, out);
        }

        Bytes plain(40, untouched);
        VarnoUnwrap(input.data(), wrapper.data(), plain.data(), c.count);
        for (std::size_t i = c.unwrap_writes; i < plain.size(); ++i) ASSERT_EQ(plain[i], untouched) << "unwrap byte " << i;
    }
}

// The rule through the exported cipher calls, one block at a time: the
// expanded wrapper's schedule, CBC from a zero block, the last block
// completed with zero bytes. Wrapping builds its schedule beside the first
// block's rounds and unwrapping decrypts blocks side by side; both must
// come to this.
Bytes chained_through_the_block_cipher(const Bytes& input, const Bytes& wrapper, bool encrypt) {
    Bytes key(8);
    _VarnoWrapperToOddParity(wrapper.data(), key.data());
    VarnoAuthSchedule schedule;
    _VarnoAuthSetup(key.data(), &schedule);
    Bytes padded = input;
    padded.resize((input.size() + 7) / 8 * 8, 0);
    Bytes out(padded.size());
    std::array<CARD8, 8> chain{};
    for (std::size_t at = 0; at < padded.size(); at += 8) {
        std::array<CARD8, 8> block;
        if (encrypt) {
            for (std::size_t i = 0; i < 8; ++i) block[i] = padded[at + i] ^ chain[i];
            _VarnoAuthDoIt(block.data(), &out[at], &schedule, 1);
            std::copy(&out[at], &out[at] + 8, chain.begin());
        } else {
            _VarnoAuthDoIt(&padded[at], block.data(), &schedule, 0);
            for (std::size_t i = 0; i < 8; ++i) out[at + i] = block[i] ^ chain[i];
            std::copy(&padded[at], &padded[at] + 8, chain.begin());
        }
    }
    return out;
}

TEST(Wrap, WrapAndUnwrapChainTheBlockCipher) {
    std::mt19937 random(11);
    for (int length = 1; length <= 80; ++length) {
        const Bytes wrapper = random_bytes(random, 8);
        const Bytes plain = random_bytes(random, static_cast<std::size_t>(length));
        const Bytes cipher = wrapped(plain, wrapper);
        ASSERT_EQ(cipher, chained_through_the_block_cipher(plain, wrapper, true)) << "length " << length;
        ASSERT_EQ(unwrapped(cipher, wrapper), chained_through_the_block_cipher(cipher, wrapper, false))
            << "length " << length;
    }
}

TEST(Wrap, SingleBlockUnwrapsToItsPlainDecryption) {
    const Bytes wrapper = from_hex("3275593c50f3a389");
    Bytes key(8);
    _VarnoWrapperToOddParity(wrapper.data(), key.data());
    VarnoAuthSchedule schedule;
    _VarnoAuthSetup(key.data(), &schedule);
    const Bytes block = from_hex("0011223344556677");
    Bytes want(8);
    _VarnoAuthDoIt(block.data(), want.data(), &schedule, 0);
    EXPECT_EQ(unwrapped(block, wrapper), want);
}

TEST(Wrap, InPlaceEqualsSeparateStorage) {
    std::mt19937 random(7);
    for (int length = 0; length <= 70; ++length) {
        const Bytes wrapper = random_bytes(random, 8);
        const Bytes plain = random_bytes(random, static_cast<std::size_t>(length));
        const Bytes separate = wrapped(plain, wrapper);
        Bytes same = plain;
        same.resize(separate.size());
        VarnoWrap(same.data(), wrapper.data(), same.data(), length);
        EXPECT_EQ(same, separate) << length;
        const Bytes back = unwrapped(separate, wrapper);
        VarnoUnwrap(same.data(), wrapper.data(), same.data(), static_cast<int32_t>(same.size()));
        EXPECT_EQ(same, back) << length;
    }
}

TEST(Wrap, ChainingCarriesChangesForwardOnly) {
    const Bytes wrapper = from_hex("fc612e6ef44dc430");
    Bytes plain(48);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<CARD8>(i);
    const Bytes base = wrapped(plain, wrapper);
    const auto block = [](const Bytes& bytes, std::size_t k) {
        return Bytes(bytes.data() + 8 * k, bytes.data() + 8 * k + 8);
    };
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE("plain block " + std::to_string(k));
        Bytes changed = plain;
        changed[8 * k + 3] ^= 0x10;
        const Bytes cipher = wrapped(changed, wrapper);
        for (std::size_t b = 0; b < 6; ++b) {
            if (b < k) {
                EXPECT_EQ(block(cipher, b), block(base, b)) << b;
            } else {
                EXPECT_NE(block(cipher, b), block(base, b)) << b;
            }
        }
        // A changed cipher block spoils its own plain block and the next only.
        Bytes damaged = base;
        damaged[8 * k] ^= 0x01;
        const Bytes back = unwrapped(damaged, wrapper);
        for (std::size_t b = 0; b < 6; ++b) {
            if (b == k || b == k + 1) {
                EXPECT_NE(block(back, b), block(plain, b)) << b;
            } else {
                EXPECT_EQ(block(back, b), block(plain, b)) << b;
            }
        }
    }
}

// What wrapping does not give, as the documentation says: no integrity, no
// randomness, no length, and a 56-bit key.
TEST(WrapLimits, WhatWrappingDoesNotGive) {
    const Bytes wrapper = from_hex("3275593c50f3a389");
    Bytes plain(24);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<CARD8>(0x40 + i);
    const Bytes cipher = wrapped(plain, wrapper);

    // No integrity: one bit flipped in wrapped block 1 flips the same bit of
    // plain block 2, and nothing can report it (VarnoUnwrap returns nothing).
    Bytes tampered = cipher;
    tampered[3] ^= 0x20;
    const Bytes back = unwrapped(tampered, wrapper);
    Bytes want = plain;
    want[8 + 3] ^= 0x20;
    EXPECT_EQ(Bytes(back.begin() + 8, back.end()), Bytes(want.begin() + 8, want.end()));

    // No randomness: the same bytes wrap to the same bytes, and plain
    // strings that share their first 8 bytes share their first wrapped block.
    EXPECT_EQ(wrapped(plain, wrapper), cipher);
    Bytes other = plain;
    other[20] ^= 0xff;
    const Bytes other_cipher = wrapped(other, wrapper);
    EXPECT_EQ(Bytes(other_cipher.begin(), other_cipher.begin() + 8), Bytes(cipher.begin(), cipher.begin() + 8));

    // No length: a short last block is completed with zeros, so "ab" and
    // "ab\0" wrap to the same 8 bytes.
    EXPECT_EQ(wrapped(from_hex("6162"), wrapper), wrapped(from_hex("616200"), wrapper));

    // A 56-bit key: byte 0 of the wrapper takes no part.
    for (const CARD8 first : {CARD8{0x00}, CARD8{0x01}, CARD8{0xff}}) {
        Bytes same = wrapper;
        same[0] = first;
        EXPECT_EQ(wrapped(plain, same), cipher) << int{first};
    }
}

TEST(WrapLimits, WhatAChangedOrRearrangedWrapDoesUnnoticed) {
    const Bytes wrapper = from_hex("3275593c50f3a389");
    Bytes plain(24);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<CARD8>(0x40 + i);
    const Bytes cipher = wrapped(plain, wrapper);
    const auto block = [](const Bytes& bytes, std::ptrdiff_t i) {
        return Bytes(bytes.begin() + 8 * i, bytes.begin() + 8 * i + 8);
    };

    // A changed wrapped block garbles its own plain block entirely, besides
    // flipping the same bit of the next.
    Bytes tampered = cipher;
    tampered[3] ^= 0x20;
    const Bytes back = unwrapped(tampered, wrapper);
    int changed_bits = 0;
    for (std::size_t i = 0; i < 8; ++i) changed_bits += std::popcount(unsigned{CARD8(back[i] ^ plain[i])});
    EXPECT_GE(changed_bits, 16);
    EXPECT_EQ(block(back, 2), block(plain, 2));

    // Trailing blocks dropped, and blocks spliced in from another wrap under
    // the same wrapper, unwrap without complaint: what comes before them is
    // intact, and only the block after a seam is garbled.
    EXPECT_EQ(unwrapped(Bytes(cipher.begin(), cipher.begin() + 16), wrapper), Bytes(plain.begin(), plain.begin() + 16));
    Bytes other_plain(24, 0x5a);
    const Bytes other = wrapped(other_plain, wrapper);
    Bytes spliced = cipher;
    std::copy(other.begin() + 16, other.end(), spliced.begin() + 16);  // its last block, after ours
    const Bytes mixed = unwrapped(spliced, wrapper);
    EXPECT_EQ(Bytes(mixed.begin(), mixed.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));

    // One block wrapped is DES-ECB: the block cipher alone, so the same key
    // wrapped twice gives the same 8 bytes.
    Bytes key(8), direct(8);
    _VarnoWrapperToOddParity(wrapper.data(), key.data());
    VarnoAuthSchedule schedule;
    _VarnoAuthSetup(key.data(), &schedule);
    _VarnoAuthDoIt(plain.data(), direct.data(), &schedule, 1);
    EXPECT_EQ(wrapped(block(plain, 0), wrapper), direct);

    // The complementation property: the complement of the plain block under
    // the complement of the wrapper wraps to the complement, halving a search.
    Bytes not_plain = block(plain, 0), not_wrapper = wrapper, not_direct = direct;
    for (auto* bytes : {&not_plain, &not_wrapper, &not_direct}) {
        for (auto& b : *bytes) b = static_cast<CARD8>(~b);
    }
    EXPECT_EQ(wrapped(not_plain, not_wrapper), not_direct);

    // A weak key (a wrapper of zero bytes gives one) makes wrapping its own
    // inverse: wrapping a wrapped block again gives the plain one back.
    const Bytes weak = from_hex("0000000000000000");
    EXPECT_EQ(wrapped(wrapped(block(plain, 0), weak), weak), block(plain, 0));
}

TEST(WrapperExpansion, ByteZeroTakesNoPartAndParityHolds) {
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        Bytes wrapper(8);
        for (auto& b : wrapper) b = static_cast<CARD8>(random());
        Bytes key(8), other_key(8);
        _VarnoWrapperToOddParity(wrapper.data(), key.data());
        Bytes other = wrapper;
        other[0] = static_cast<CARD8>(~other[0]);
        _VarnoWrapperToOddParity(other.data(), other_key.data());
        EXPECT_EQ(key, other_key);
        for (std::size_t b = 0; b < 7; ++b) EXPECT_EQ(std::popcount(unsigned{key[b]}) % 2, 1) << b;
        EXPECT_EQ(std::popcount(unsigned{key[7]}) % 2, (wrapper[7] & 0x80) ? 0 : 1);
        // Any one bit of bytes 1-7 changes the key.
        Bytes flipped = wrapper;
        const std::size_t bit = 8 + random() % 56;
        flipped[bit / 8] ^= static_cast<CARD8>(1u << (bit % 8));
        Bytes flipped_key(8);
        _VarnoWrapperToOddParity(flipped.data(), flipped_key.data());
        EXPECT_NE(flipped_key, key) << "bit " << bit;
    }
    // Bytes 1-7 zero: only the parity bits are set.
    const Bytes zero_body = from_hex("ab00000000000000");
    Bytes key(8);
    _VarnoWrapperToOddParity(zero_body.data(), key.data());
    EXPECT_EQ(key, from_hex("0101010101010101"));
}

// The expansion works all eight bytes in one word; this is the rule it
// must match, a byte at a time, and the same storage for both.
TEST(WrapperExpansion, MatchesTheRuleByteByByteAndInPlace) {
    const auto parity = [](unsigned v) { return std::popcount(v) % 2 == 0 ? 1u : 0u; };
    std::mt19937 random(6);
    for (int i = 0; i < 20000; ++i) {
        Bytes wrapper(8);
        for (auto& b : wrapper) b = static_cast<CARD8>(random());
        if (i < 256) std::fill(wrapper.begin() + 1, wrapper.end(), static_cast<CARD8>(i));  // every repeated byte
        Bytes want(8);
        for (std::size_t k = 0; k < 7; ++k) {
            const unsigned c = ((unsigned{wrapper[k]} << (7 - k)) | (unsigned{wrapper[k + 1]} >> (k + 1))) & 0x7f;
            want[k] = static_cast<CARD8>((c << 1) | parity(c));
        }
        want[7] = static_cast<CARD8>((unsigned{wrapper[7]} << 1) | parity(wrapper[7]));
        Bytes key(8);
        _VarnoWrapperToOddParity(wrapper.data(), key.data());
        ASSERT_EQ(key, want) << i;
        _VarnoWrapperToOddParity(wrapper.data(), wrapper.data());
        ASSERT_EQ(wrapper, want) << i;
    }
}

// Wrapping a count near INT32_MAX needs 2 GiB and about a minute: run with
// --gtest_also_run_disabled_tests to check the wide offsets.
TEST(Wrap, DISABLED_LargestCountsReachTheEnd) {
    if constexpr (sizeof(void*) < 8) GTEST_SKIP() << "2 GiB of storage does not fit a 32-bit address space";
    constexpr int32_t count = INT32_MAX;  // 2^31 - 1: the wrapped form is 2^31 bytes
    const std::size_t wrapped_length = (std::size_t{count} + 7) / 8 * 8;
    auto* storage = static_cast<CARD8*>(std::calloc(wrapped_length + 8, 1));
    ASSERT_NE(storage, nullptr);
    const std::size_t last_block = wrapped_length - 8;
    storage[last_block - 1] = 0x5a;  // end of the last block unwrapping reaches
    storage[last_block + 6] = 0xa5;  // last plain byte
    storage[wrapped_length] = untouched;
    const Bytes wrapper = from_hex("0123456789abcdef");
    VarnoWrap(storage, wrapper.data(), storage, count);
    EXPECT_EQ(storage[wrapped_length], untouched);
    // The last block, unchained from the one before it, holds the last
    // plain byte and the completing zero.
    Bytes tail(storage + last_block - 8, storage + wrapped_length);
    VarnoUnwrap(tail.data(), wrapper.data(), tail.data(), 16);
    EXPECT_EQ(tail[14], 0xa5);
    EXPECT_EQ(tail[15], 0);
    // Unwrapping INT32_MAX bytes takes every whole block but the last.
    VarnoUnwrap(storage, wrapper.data(), storage, count);
    EXPECT_EQ(storage[0], 0);
    EXPECT_EQ(storage[last_block - 1], 0x5a);
    std::free(storage);
}

}  // namespace
