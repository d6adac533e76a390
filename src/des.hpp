// SPDX-License-Identifier: MIT
// The cipher's entry points for the wrapping code, called directly rather
// than through the exported symbols.
#pragma once

#include <cstddef>

#include "api.hpp"

namespace varno::des {

void key_setup(const CARD8* key, VarnoAuthSchedule& schedule) noexcept;
void encrypt_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept;
void decrypt_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept;

// CBC encryption over whole blocks, each chained to the one before (the
// first to `chain`), which is left holding the last cipher block. `input` and
// `output` may be the same storage.
void cbc_encrypt(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                 const VarnoAuthSchedule& schedule) noexcept;

// cbc_encrypt, and CBC decryption from a zero block, building the schedule
// of `key` into `schedule` as the first blocks go through the rounds
// (decryption takes the entries last to first, each worked out on its own);
// with no blocks, nothing is built.
void cbc_encrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                            VarnoAuthSchedule& schedule) noexcept;
void cbc_decrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                            VarnoAuthSchedule& schedule) noexcept;

}  // namespace varno::des
