// SPDX-License-Identifier: MIT
// Authentication keys: stepping as a 64-bit counter, comparison, generation.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "varno.h"
#include "vectors.hpp"

namespace {

// The copy has no bound of its own, so hex must give at most eight bytes; a shorter string fills
// the front and leaves the tail zero.
VarnoAuthKey key_of(const std::string& hex) {
    const Bytes bytes = from_hex(hex);
    VarnoAuthKey key{};
    std::copy(bytes.begin(), bytes.end(), key.data);
    return key;
}

// The first byte ends up most significant, because each step shifts the earlier bytes up by eight:
// bytes ending 01 00 give 256.
std::uint64_t number_of(const VarnoAuthKey& key) {
    std::uint64_t n = 0;
    for (CARD8 b : key.data) n = n << 8 | b;
    return n;
}

bool same(const VarnoAuthKey& a, const VarnoAuthKey& b) { return std::equal(a.data, a.data + 8, b.data); }

TEST(Keys, IncrementCarriesAndDecrementBorrows) {
    struct Case {
        std::string before, after_increment;
    };
    // Each row is used both ways. In 12345678ffffffff the four low bytes wrap to 00 and the carry
    // turns 78 into 79; stepping back must borrow through the same four bytes. The all-ff row
    // wraps to zero and back.
    const std::vector<Case> cases{
        {"0000000000000000", "0000000000000001"},
        {"00000000000000fe", "00000000000000ff"},
        {"00000000000000ff", "0000000000000100"},
        {"12345678ffffffff", "1234567900000000"},
        {"00ffffffffffffff", "0100000000000000"},
        {"ffffffffffffffff", "0000000000000000"},
        {"ff00ff00ff00ffff", "ff00ff00ff010000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        VarnoAuthKey key = key_of(c.before);
        VarnoIncrementKey(&key);
        EXPECT_TRUE(same(key, key_of(c.after_increment)));
        VarnoDecrementKey(&key);
        EXPECT_TRUE(same(key, key_of(c.before)));
    }
}

TEST(Keys, SteppingIsAddingOneModulo2To64) {
    // The fixed seed gives the same thousand keys on each run, so a failure can be repeated.
    std::mt19937_64 random(64);
    for (int i = 0; i < 1000; ++i) {
        // Favour runs of 0xff and 0x00 so carries and borrows travel far.
        std::uint64_t n = random();
        // The shift is at most 63, so it stays defined. A shift of 12 sets the low twelve bits,
        // while 0 gives an empty mask and leaves n as it was.
        if (i % 3 == 0) n |= (std::uint64_t{1} << (random() % 64)) - 1;
        if (i % 3 == 1) n &= ~((std::uint64_t{1} << (random() % 64)) - 1);
        VarnoAuthKey key;
        // Byte 0 takes the top eight bits (shift 56) and byte 7 the lowest (shift 0), the inverse
        // of number_of.
        for (int b = 0; b < 8; ++b) key.data[b] = static_cast<CARD8>(n >> (56 - 8 * b));
        VarnoAuthKey up = key, down = key;
        VarnoIncrementKey(&up);
        VarnoDecrementKey(&down);
        // Unsigned arithmetic wraps, so the expected values hold at both ends of the range too.
        EXPECT_EQ(number_of(up), n + 1);
        EXPECT_EQ(number_of(down), n - 1);
    }
}

TEST(Keys, CompareSeesEveryBitOfEveryByte) {
    const VarnoAuthKey key = key_of("0123456789abcdef");
    VarnoAuthKey copy = key;
    EXPECT_EQ(VarnoCompareKeys(&key, &key), 1);
    EXPECT_EQ(VarnoCompareKeys(&key, &copy), 1);
    for (int byte = 0; byte < 8; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            VarnoAuthKey other = key;
            // Exactly one of the 64 bits differs, and both argument orders are tried.
            other.data[byte] ^= static_cast<CARD8>(1u << bit);
            EXPECT_EQ(VarnoCompareKeys(&key, &other), 0) << byte << "." << bit;
            EXPECT_EQ(VarnoCompareKeys(&other, &key), 0) << byte << "." << bit;
        }
    }
}

TEST(Keys, GenerateWritesAllBytesAndKeysDiffer) {
    // A byte left unwritten would keep its sentinel in every key; the chance
    // that a written byte matches it 64 times running is 2^-512.
    std::vector<bool> changed(8, false);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 64; ++i) {
        VarnoAuthKey key = key_of("a5a5a5a5a5a5a5a5");
        VarnoGenerateKey(&key);
        // The flag accumulates over all keys, since a properly written byte may by chance be 0xa5
        // in one of them.
        for (int b = 0; b < 8; ++b) changed[static_cast<std::size_t>(b)] = changed[static_cast<std::size_t>(b)] || key.data[b] != 0xa5;
        seen.insert(number_of(key));
    }
    for (int b = 0; b < 8; ++b) EXPECT_TRUE(changed[static_cast<std::size_t>(b)]) << "byte " << b;
    // The set drops duplicates, so a size of 64 means no two keys were equal.
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
