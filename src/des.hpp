// SPDX-License-Identifier: MIT
// The cipher's entry points for the wrapping code and the exports, called
// directly rather than through the exported symbols. Two implementations
// give the same bytes: table lookups (des.cpp), and constant time
// (des_ct.cpp), with no lookup, branch or loop bound that depends on a key
// or on data. The build chooses one (VARNO_CIPHER); `des` names it.
#pragma once

#include <cstddef>

#include "api.hpp"

namespace varno {

struct TableLookups {};
struct ConstantTime {};

template <class Method>
struct Des {
    static void key_setup(const CARD8* key, VarnoAuthSchedule& schedule) noexcept;
    static void encrypt_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept;
    static void decrypt_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept;

    // CBC encryption over whole blocks, each chained to the one before (the
    // first to `chain`), which is left holding the last cipher block.
    // `input` and `output` may be the same storage.
    static void cbc_encrypt(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                            const VarnoAuthSchedule& schedule) noexcept;

    // cbc_encrypt, and CBC decryption from a zero block, building the
    // schedule of `key` into `schedule` on the way (the table cipher does so
    // beside the first blocks' rounds); with no blocks, nothing is built.
    static void cbc_encrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                       CARD8* chain, VarnoAuthSchedule& schedule) noexcept;
    static void cbc_decrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                       VarnoAuthSchedule& schedule) noexcept;
};

// The constant-time cipher decrypts long CBC runs in batches of 64, 256
// (AVX2) or 512 (AVX-512) blocks: the widest this CPU runs, chosen when the
// library is loaded into sliced_batch, which tests may narrow.
std::size_t widest_sliced_batch() noexcept;
extern std::size_t sliced_batch;
// Its rounds on one to three blocks: with AVX2 where the CPU has it (chosen
// at load; tests may turn it off).
extern bool avx2_rounds;

#if VARNO_CONSTANT_TIME_CIPHER
using des = Des<ConstantTime>;
#else
using des = Des<TableLookups>;
#endif

}  // namespace varno
