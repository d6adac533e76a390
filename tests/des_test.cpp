// SPDX-License-Identifier: MIT
// The DES block cipher: published known answers, the schedule's fixed bit
// arrangement against a bit-by-bit reference built from the standard's
// tables, and the properties that catch faults the vectors might miss.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "varno.h"
#include "vectors.hpp"

namespace {

using Block = std::array<CARD8, 8>;

Block block_of(const std::string& hex) {
    const Bytes bytes = from_hex(hex);
    if (bytes.size() != 8) throw std::runtime_error("not a block: " + hex);
    Block block;
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

Block run(const Block& key, const Block& in, int32_t encrypt) {
    VarnoAuthSchedule schedule;
    _VarnoAuthSetup(key.data(), &schedule);
    Block out;
    _VarnoAuthDoIt(in.data(), out.data(), &schedule, encrypt);
    return out;
}

TEST(Des, KnownAnswersBothWaysAndInPlace) {
    const auto lines = read_vector_file("des-kat.txt");
    ASSERT_GE(lines.size(), 170u);
    for (const auto& line : lines) {
        SCOPED_TRACE("des-kat.txt line " + std::to_string(line.number));
        ASSERT_EQ(line.words.size(), 3u);
        const Block key = block_of(line.words[0]);
        const Block plain = block_of(line.words[1]);
        const Block cipher = block_of(line.words[2]);
        EXPECT_EQ(run(key, plain, 1), cipher);
        EXPECT_EQ(run(key, cipher, 0), plain);
        VarnoAuthSchedule schedule;
        _VarnoAuthSetup(key.data(), &schedule);
        Block in_place = plain;
        _VarnoAuthDoIt(in_place.data(), in_place.data(), &schedule, 1);
        EXPECT_EQ(in_place, cipher);
        _VarnoAuthDoIt(in_place.data(), in_place.data(), &schedule, 0);
        EXPECT_EQ(in_place, plain);
    }
}

// ---- A reference key schedule, bit by bit from the standard's tables ------

std::map<std::string, std::vector<int>> standard_tables() {
    std::map<std::string, std::vector<int>> tables;
    for (const auto& line : read_vector_file("des-tables.txt")) {
        auto& entries = tables[line.words[0]];
        for (std::size_t i = 1; i < line.words.size(); ++i) entries.push_back(std::stoi(line.words[i]));
    }
    return tables;
}

// Bit n (from 1, leftmost) of the key's 64 bits.
int key_bit(const Block& key, int n) { return (key[static_cast<std::size_t>((n - 1) / 8)] >> (7 - (n - 1) % 8)) & 1; }

// The 16 round keys K(1)..K(16), each as 48 bits, K bit m at index m-1.
std::vector<std::array<int, 48>> reference_round_keys(const Block& key) {
    static const auto tables = standard_tables();
    const auto& pc1 = tables.at("PC1");
    const auto& pc2 = tables.at("PC2");
    const auto& shifts = tables.at("SHIFTS");
    std::array<int, 56> cd{};
    for (int i = 0; i < 56; ++i) cd[static_cast<std::size_t>(i)] = key_bit(key, pc1[static_cast<std::size_t>(i)]);
    std::vector<std::array<int, 48>> round_keys;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < shifts[static_cast<std::size_t>(round)]; ++s) {
            std::rotate(cd.begin(), cd.begin() + 1, cd.begin() + 28);
            std::rotate(cd.begin() + 28, cd.begin() + 29, cd.end());
        }
        std::array<int, 48> k{};
        for (int m = 0; m < 48; ++m) k[static_cast<std::size_t>(m)] = cd[static_cast<std::size_t>(pc2[static_cast<std::size_t>(m)] - 1)];
        round_keys.push_back(k);
    }
    return round_keys;
}

// Where each group of K(r) lives in a schedule entry: {word, lowest bit position}.
constexpr std::array<std::pair<int, int>, 8> group_places{{
    {0, 0}, {1, 4}, {0, 8}, {1, 12}, {0, 16}, {1, 20}, {0, 24}, {1, 28}}};

std::array<CARD32, 32> expected_schedule(const Block& key) {
    std::array<CARD32, 32> words{};
    const auto round_keys = reference_round_keys(key);
    for (std::size_t r = 0; r < 16; ++r) {
        for (std::size_t group = 0; group < 8; ++group) {
            const auto [word, base] = group_places[group];
            for (int bit = 0; bit < 6; ++bit) {
                if (round_keys[r][group * 6 + static_cast<std::size_t>(bit)] != 0) {
                    words[2 * r + static_cast<std::size_t>(word)] |= CARD32{1} << ((base + bit) % 32);
                }
            }
        }
    }
    return words;
}

TEST(DesSchedule, HasTheFixedBitArrangement) {
    std::mt19937 random(46);
    std::vector<Block> keys{block_of("0123456789abcdef"), block_of("fefefefefefefefe"), block_of("8000000000000000")};
    for (int i = 0; i < 200; ++i) {
        Block key;
        for (auto& byte : key) byte = static_cast<CARD8>(random());
        keys.push_back(key);
    }
    for (const auto& key : keys) {
        VarnoAuthSchedule schedule;
        _VarnoAuthSetup(key.data(), &schedule);
        const auto expected = expected_schedule(key);
        for (std::size_t w = 0; w < 32; ++w) {
            EXPECT_EQ(schedule.data[w], expected[w]) << "word " << w;
            // The bits no group uses are always zero.
            EXPECT_EQ(schedule.data[w] & (w % 2 == 0 ? 0xc0c0c0c0u : 0x0c0c0c0cu), 0u) << "word " << w;
        }
    }
}

TEST(DesSchedule, ParityBitsTakeNoPart) {
    // A key of parity bits alone gives an all-zero schedule, under which
    // encrypting and decrypting agree.
    const Block parity_only = block_of("0101010101010101");
    VarnoAuthSchedule schedule;
    std::memset(&schedule, 0xff, sizeof schedule);
    _VarnoAuthSetup(parity_only.data(), &schedule);
    for (CARD32 word : schedule.data) EXPECT_EQ(word, 0u);
    const Block in = block_of("0123456789abcdef");
    EXPECT_EQ(run(parity_only, in, 1), run(parity_only, in, 0));

    std::mt19937 random(3);
    for (int i = 0; i < 100; ++i) {
        Block key, flipped;
        for (std::size_t b = 0; b < 8; ++b) {
            key[b] = static_cast<CARD8>(random());
            flipped[b] = static_cast<CARD8>(key[b] ^ (random() & 1u));
        }
        VarnoAuthSchedule a, b;
        _VarnoAuthSetup(key.data(), &a);
        _VarnoAuthSetup(flipped.data(), &b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
}

TEST(Des, AnyNonZeroEncryptEncrypts) {
    const Block key = block_of("0123456789abcdef");
    const Block plain = block_of("4e6f772069732074");
    const Block cipher = block_of("3fa40e8a984d4815");
    for (int32_t encrypt : {1, 5, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(run(key, plain, encrypt), cipher) << encrypt;
    EXPECT_EQ(run(key, cipher, 0), plain);
}

#ifdef VARNO_NO_OPENSSL_ORACLE
// Where no OpenSSL is built for the target, the known answers above stand
// alone; the test output says so.
TEST(DesOracle, NotBuiltForThisTarget) { GTEST_SKIP() << "no OpenSSL for this target: oracle tests left out"; }
#endif

// The weak and semi-weak keys as varno_cipher(3) lists them: each weak key
// undoes itself, each semi-weak key its partner.
TEST(Des, WeakAndSemiWeakKeysAreAsTheManualLists) {
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"0101010101010101", "0101010101010101"}, {"fefefefefefefefe", "fefefefefefefefe"},
        {"e0e0e0e0f1f1f1f1", "e0e0e0e0f1f1f1f1"}, {"1f1f1f1f0e0e0e0e", "1f1f1f1f0e0e0e0e"},
        {"011f011f010e010e", "1f011f010e010e01"}, {"01e001e001f101f1", "e001e001f101f101"},
        {"01fe01fe01fe01fe", "fe01fe01fe01fe01"}, {"1fe01fe00ef10ef1", "e01fe01ff10ef10e"},
        {"1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e"}, {"e0fee0fef1fef1fe", "fee0fee0fef1fef1"},
    };
    std::mt19937 random(7);
    for (const auto& [first, second] : pairs) {
        Block plain;
        for (auto& byte : plain) byte = static_cast<CARD8>(random());
        EXPECT_EQ(run(block_of(second), run(block_of(first), plain, 1), 1), plain) << first;
        EXPECT_EQ(run(block_of(first), run(block_of(second), plain, 1), 1), plain) << second;
    }
    // An ordinary key does not.
    Block plain{};
    EXPECT_NE(run(block_of("133457799bbcdff1"), run(block_of("133457799bbcdff1"), plain, 1), 1), plain);
}

TEST(Des, DecryptUndoesEncrypt) {
    std::mt19937 random(81);
    for (int i = 0; i < 500; ++i) {
        Block key, plain;
        for (auto& byte : key) byte = static_cast<CARD8>(random());
        for (auto& byte : plain) byte = static_cast<CARD8>(random());
        EXPECT_EQ(run(key, run(key, plain, 1), 0), plain);
    }
}

}  // namespace
