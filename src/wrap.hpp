// SPDX-License-Identifier: MIT
// Wrapping byte strings under an 8-byte key: DES in cipher block chaining
// mode from a zero block, the last block completed with zero bytes, over
// either cipher (wrap.cpp exports the build's; tests and benchmarks take
// the other as well).
//
// The expanded key, its schedule and the working blocks live in the call's
// own storage and are wiped before it returns, so no key material outlives
// the call. A count of 0 or less (below 8 for unwrapping) writes nothing;
// the key is then not expanded at all, which no caller can tell.
#pragma once

#include <algorithm>
#include <cstdint>

#include "api.hpp"
#include "bytes.hpp"
#include "des.hpp"
#include "platform.hpp"

namespace varno::wrapping {

inline constexpr std::size_t block_bytes = 8;

// The 56 bits of wrapper bytes 1-7, seven to a byte, each byte given odd
// parity in bit 0; byte 7's parity is taken over all eight bits of wrapper
// byte 7, its top bit included. All eight bytes are worked in one 64-bit
// word: the wrapper is read whole before the key is written, so the two may
// be the same storage.
// Straight-line code at any optimization level: it lies on the path of
// every 8-byte wrap and unwrap.
inline void wrapper_to_odd_parity(const CARD8* wrapper, CARD8* key) noexcept {
    const std::uint64_t w = std::uint64_t{load_be<std::uint32_t>(wrapper)} << 32 | load_be<std::uint32_t>(wrapper + 4);
    // Group i of seven bits, from the top of the 56, into bits 7-1 of byte i.
    std::uint64_t k = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) k |= ((w >> (49 - 7 * i)) & 0x7f) << (57 - 8 * i);
    // Bit 0 of each byte of t becomes the XOR of that byte's bits; nothing
    // from a neighbouring byte reaches it.
    std::uint64_t t = k ^ (k >> 4);
    t ^= t >> 2;
    t ^= t >> 1;
    k |= ~t & 0x0101010101010101;
    k ^= (w >> 7) & 1;  // wrapper byte 7's top bit counts in byte 7's parity
    store_be(static_cast<std::uint32_t>(k >> 32), key);
    store_be(static_cast<std::uint32_t>(k), key + 4);
}

// Wipes the working values however the call leaves, in one store the
// compiler cannot drop.
class KeyMaterial {
public:
    // The schedule is built by the call that uses it, beside the first
    // blocks' rounds.
    explicit KeyMaterial(const CARD8* wrapper) noexcept { wrapper_to_odd_parity(wrapper, values.expand_wrapper); }
    ~KeyMaterial() { platform::wipe(&values, sizeof values); }
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;

    struct {
        CARD8 expand_wrapper[8];
        VarnoAuthSchedule schedule;
        CARD8 tmp[8] = {};
        CARD8 chain[8] = {};  // the last cipher block; zero before the first
    } values;
};

// Sizes are std::size_t, which holds every non-negative count and its
// wrapped length (INT32_MAX rounds up to 2^31) on 32-bit targets too.
template <class Cipher>
void wrap(const CARD8* input, const CARD8* wrapper, CARD8* output, std::int32_t byte_count) noexcept {
    if (byte_count <= 0) return;
    KeyMaterial m(wrapper);
    auto& v = m.values;
    const auto count = static_cast<std::size_t>(byte_count);
    const std::size_t whole = count / block_bytes;
    const std::size_t tail = count % block_bytes;
    // A short last block is completed with zero bytes, chained like the rest.
    if (tail != 0) std::copy(input + whole * block_bytes, input + count, v.tmp);
    if (whole != 0) {
        Cipher::cbc_encrypt_setting_up(v.expand_wrapper, input, output, whole, v.chain, v.schedule);
        if (tail != 0) Cipher::cbc_encrypt(v.tmp, output + whole * block_bytes, 1, v.chain, v.schedule);
    } else {
        Cipher::cbc_encrypt_setting_up(v.expand_wrapper, v.tmp, output, 1, v.chain, v.schedule);
    }
}

// A trailing partial block is neither read nor written.
template <class Cipher>
void unwrap(const CARD8* input, const CARD8* wrapper, CARD8* output, std::int32_t byte_count) noexcept {
    if (byte_count < static_cast<std::int32_t>(block_bytes)) return;
    KeyMaterial m(wrapper);
    Cipher::cbc_decrypt_setting_up(m.values.expand_wrapper, input, output,
                                   static_cast<std::size_t>(byte_count) / block_bytes, m.values.schedule);
}

}  // namespace varno::wrapping
