// SPDX-License-Identifier: MIT
// OpenSSL's DES as an independent oracle: single blocks under random keys,
// and wrapping as zero-IV CBC over the zero-completed input.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "varno.h"

namespace {

// Runs the same random inputs through the library and through OpenSSL and demands identical bytes,
// first for single blocks and then for the wrapping built on them. The second test expands the
// wrapper with _VarnoWrapperToOddParity and hands that key to OpenSSL, while VarnoWrap and
// VarnoUnwrap get the raw wrapper and must arrive at the same key themselves. Fixed generator
// seeds make each run repeat the same cases.
TEST(DesOracle, BlocksMatchOpenSsl) {
    std::mt19937 random(1977);
    for (int i = 0; i < 2000; ++i) {
        DES_cblock key, in, want;
        for (auto& b : key) b = static_cast<unsigned char>(random());
        for (auto& b : in) b = static_cast<unsigned char>(random());
        DES_key_schedule theirs;
        // The unchecked variant accepts random bytes as a key without testing parity or weak keys.
        DES_set_key_unchecked(&key, &theirs);
        DES_ecb_encrypt(&in, &want, &theirs, DES_ENCRYPT);

        VarnoAuthSchedule ours;
        _VarnoAuthSetup(key, &ours);
        std::array<CARD8, 8> got;
        _VarnoAuthDoIt(in, got.data(), &ours, 1);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want)) << "case " << i;
        // Decrypting OpenSSL's output rather than got keeps a fault shared by both directions from
        // cancelling out.
        _VarnoAuthDoIt(want, got.data(), &ours, 0);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), in)) << "case " << i;
    }
}

TEST(DesOracle, WrapAndUnwrapAreZeroIvCbcOfTheExpandedKey) {
    std::mt19937 random(81);
    for (int length = 1; length <= 200; ++length) {
        CARD8 wrapper[8];
        for (auto& b : wrapper) b = static_cast<CARD8>(random());
        std::vector<CARD8> plain(static_cast<std::size_t>(length));
        for (auto& b : plain) b = static_cast<CARD8>(random());
        // Rounds up to whole blocks: length 9 gives 16, length 16 stays 16.
        const std::size_t wrapped_length = (plain.size() + 7) / 8 * 8;

        DES_cblock key;
        _VarnoWrapperToOddParity(wrapper, key);
        DES_key_schedule theirs;
        DES_set_key_unchecked(&key, &theirs);
        std::vector<CARD8> padded = plain;
        padded.resize(wrapped_length, 0);
        std::vector<CARD8> want(wrapped_length);
        DES_cblock iv{};
        DES_ncbc_encrypt(padded.data(), want.data(), static_cast<long>(wrapped_length), &theirs, &iv, DES_ENCRYPT);

        std::vector<CARD8> got(wrapped_length);
        VarnoWrap(plain.data(), wrapper, got.data(), length);
        ASSERT_EQ(got, want) << "length " << length;

        // Unwrapping any bytes, blocks decrypted several at a time, is
        // zero-IV CBC decryption of the whole blocks among them.
        const std::size_t whole = plain.size() / 8 * 8;
        // Length 13 leaves 8 bytes to compare; below 8 both results are empty.
        std::vector<CARD8> want_plain(whole);
        // DES_ncbc_encrypt updates the vector it is given, so decryption starts from a fresh zero
        // one.
        DES_cblock zero{};
        DES_ncbc_encrypt(plain.data(), want_plain.data(), static_cast<long>(whole), &theirs, &zero, DES_DECRYPT);
        std::vector<CARD8> got_plain(whole);
        VarnoUnwrap(plain.data(), wrapper, got_plain.data(), length);
        ASSERT_EQ(got_plain, want_plain) << "length " << length;
    }
}

}  // namespace
