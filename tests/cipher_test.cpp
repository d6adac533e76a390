// SPDX-License-Identifier: MIT
// The two DES implementations against each other: the same schedules, the
// same blocks both ways, the same CBC bytes in place and apart, over random
// keys, blocks and lengths. The table cipher is held to the published
// vectors and to OpenSSL by the suite's public tests; these hold the
// constant-time one to it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "des.hpp"

namespace {

using Table = varno::Des<varno::TableLookups>;
using Constant = varno::Des<varno::ConstantTime>;
using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::mt19937_64& random, std::size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Runs check once on each path of the one-block rounds this CPU has: the
// portable one, and AVX2's where it is present.
template <class Check>
void on_each_round_path(const Check& check) {
    const bool saved = varno::avx2_rounds;
    for (const bool avx2 : {false, true}) {
        if (avx2 && !saved) continue;
        SCOPED_TRACE(avx2 ? "AVX2 rounds" : "portable rounds");
        varno::avx2_rounds = avx2;
        check();
    }
    varno::avx2_rounds = saved;
}

TEST(ConstantTimeCipher, BuildsTheTableCiphersScheduleAndBlocks) {
    on_each_round_path([] {
        std::mt19937_64 random(20261225);
        for (int trial = 0; trial < 2000; ++trial) {
            const Bytes key = random_bytes(random, 8);
            VarnoAuthSchedule table{}, constant{};
            Table::key_setup(key.data(), table);
            Constant::key_setup(key.data(), constant);
            ASSERT_EQ(std::memcmp(table.data, constant.data, sizeof table.data), 0) << "trial " << trial;

            const Bytes block = random_bytes(random, 8);
            CARD8 expected[8], got[8];
            Table::encrypt_block(block.data(), expected, table);
            Constant::encrypt_block(block.data(), got, constant);
            ASSERT_EQ(std::memcmp(expected, got, 8), 0) << "encrypting, trial " << trial;
            Table::decrypt_block(block.data(), expected, table);
            Constant::decrypt_block(block.data(), got, constant);
            ASSERT_EQ(std::memcmp(expected, got, 8), 0) << "decrypting, trial " << trial;
        }
    });
}

// Lengths either side of every batch the decryption may work in, at each
// batch width this CPU runs (64 blocks always; 256 with AVX2, 512 with
// AVX-512).
class SlicedWidth : public testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        if (GetParam() > varno::widest_sliced_batch())
            GTEST_SKIP() << "this CPU has no " << GetParam() << "-block path";
        saved_ = varno::sliced_batch;
        varno::sliced_batch = GetParam();
    }
    void TearDown() override { varno::sliced_batch = saved_; }

private:
    std::size_t saved_ = 0;
};

TEST_P(SlicedWidth, GivesTheTableCiphersCbcBytesInPlaceAndApart) {
    on_each_round_path([&] {
        std::mt19937_64 random(7 + GetParam());
        std::vector<std::size_t> lengths;
        for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
        for (const std::size_t n :
             {63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u, 511u, 512u, 513u, 1030u, 8192u}) {
            lengths.push_back(n);
        }
        for (const std::size_t blocks : lengths) {
            SCOPED_TRACE(testing::Message() << blocks << " blocks");
            const Bytes key = random_bytes(random, 8);
            const Bytes plain = random_bytes(random, 8 * blocks);
            const Bytes start = random_bytes(random, 8);

            Bytes table_out(8 * blocks), constant_out(8 * blocks);
            Bytes table_chain = start, constant_chain = start;
            VarnoAuthSchedule table{}, constant{};
            Table::cbc_encrypt_setting_up(key.data(), plain.data(), table_out.data(), blocks, table_chain.data(),
                                          table);
            Constant::cbc_encrypt_setting_up(key.data(), plain.data(), constant_out.data(), blocks,
                                             constant_chain.data(), constant);
            EXPECT_EQ(table_out, constant_out);
            EXPECT_EQ(table_chain, constant_chain);
            Bytes in_place = plain;
            constant_chain = start;
            Constant::cbc_encrypt_setting_up(key.data(), in_place.data(), in_place.data(), blocks,
                                             constant_chain.data(), constant);
            EXPECT_EQ(in_place, table_out);

            const Bytes cipher = random_bytes(random, 8 * blocks);
            Table::cbc_decrypt_setting_up(key.data(), cipher.data(), table_out.data(), blocks, table);
            Constant::cbc_decrypt_setting_up(key.data(), cipher.data(), constant_out.data(), blocks, constant);
            EXPECT_EQ(table_out, constant_out);
            in_place = cipher;
            Constant::cbc_decrypt_setting_up(key.data(), in_place.data(), in_place.data(), blocks, constant);
            EXPECT_EQ(in_place, table_out);
            if (blocks != 0) {
                EXPECT_EQ(std::memcmp(table.data, constant.data, sizeof table.data), 0);
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(ConstantTimeCipher, SlicedWidth, testing::Values(64, 256, 512));

}  // namespace
