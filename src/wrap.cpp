// Wrapping byte strings under an 8-byte key: DES in cipher block chaining
// mode from a zero block, the last block completed with zero bytes.
//
// The expanded key, its schedule and the working blocks live in the call's
// own storage and are wiped before it returns, so no key material outlives
// the call. A count of 0 or less (below 8 for unwrapping) writes nothing;
// the key is then not expanded at all, which no caller can tell.

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstdint>

#include "api.hpp"
#include "des.hpp"

namespace varno {
namespace {

constexpr std::size_t block_bytes = 8;

// 1 when v holds an even number of one bits: (v << 1) | parity(v) is odd.
constexpr CARD8 parity(CARD8 v) noexcept {
    v = static_cast<CARD8>(v ^ (v >> 4));
    v = static_cast<CARD8>(v ^ (v >> 2));
    v = static_cast<CARD8>(v ^ (v >> 1));
    return static_cast<CARD8>(~v & 1u);
}
static_assert(parity(0) == 1 && parity(1) == 0 && parity(0x7f) == 0 && parity(0x03) == 1);

// The 56 bits of wrapper bytes 1-7, seven to a byte, each byte given odd
// parity in bit 0. Key byte i is written after wrapper bytes i and i+1 are
// read, so the two may be the same storage.
void wrapper_to_odd_parity(const CARD8* wrapper, CARD8* key) noexcept {
    for (int i = 0; i < 7; ++i) {
        const auto c = static_cast<CARD8>(((wrapper[i] << (7 - i)) | (wrapper[i + 1] >> (i + 1))) & 0x7f);
        key[i] = static_cast<CARD8>((c << 1) | parity(c));
    }
    // Parity over all eight bits of wrapper byte 7, its top bit included.
    key[7] = static_cast<CARD8>((wrapper[7] << 1) | parity(wrapper[7]));
}

// Wipes the working values however the call leaves.
class KeyMaterial {
public:
    explicit KeyMaterial(const CARD8* wrapper) noexcept {
        wrapper_to_odd_parity(wrapper, expand_wrapper);
        des::key_setup(expand_wrapper, schedule);
    }
    ~KeyMaterial() {
        explicit_bzero(expand_wrapper, sizeof expand_wrapper);
        explicit_bzero(&schedule, sizeof schedule);
        explicit_bzero(tmp, sizeof tmp);
        explicit_bzero(chain, sizeof chain);
    }
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;

    CARD8 expand_wrapper[8];
    VarnoAuthSchedule schedule;
    CARD8 tmp[8] = {};
    CARD8 chain[8] = {};  // the last cipher block; zero before the first
};

// Sizes are 64-bit so that every non-negative count, up to INT32_MAX,
// reaches the end of its wrapped form.
void wrap(const CARD8* input, const CARD8* wrapper, CARD8* output, std::int32_t byte_count) noexcept {
    if (byte_count <= 0) return;
    KeyMaterial m(wrapper);
    const auto count = static_cast<std::size_t>(byte_count);
    const std::size_t whole = count / block_bytes;
    des::cbc_encrypt(input, output, whole, m.chain, m.schedule);
    if (const std::size_t tail = count % block_bytes; tail != 0) {
        // A short last block is completed with zero bytes, chained like the rest.
        std::copy(input + whole * block_bytes, input + count, m.tmp);
        des::cbc_encrypt(m.tmp, output + whole * block_bytes, 1, m.chain, m.schedule);
    }
}

// A trailing partial block is neither read nor written.
void unwrap(const CARD8* input, const CARD8* wrapper, CARD8* output, std::int32_t byte_count) noexcept {
    if (byte_count < static_cast<std::int32_t>(block_bytes)) return;
    KeyMaterial m(wrapper);
    des::cbc_decrypt(input, output, static_cast<std::size_t>(byte_count) / block_bytes, m.schedule);
}

}  // namespace
}  // namespace varno

extern "C" {

void _VarnoWrapperToOddParity(const CARD8 wrapper[8], CARD8 key[8]) { varno::wrapper_to_odd_parity(wrapper, key); }

void VarnoWrap(const CARD8* input, const CARD8 wrapper[8], CARD8* output, int32_t byte_count) {
    varno::wrap(input, wrapper, output, byte_count);
}

void VarnoUnwrap(const CARD8* input, const CARD8 wrapper[8], CARD8* output, int32_t byte_count) {
    varno::unwrap(input, wrapper, output, byte_count);
}

}  // extern "C"
