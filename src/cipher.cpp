// SPDX-License-Identifier: MIT
// The block cipher's exports, from the implementation the build chose.

#include "api.hpp"
#include "des.hpp"

extern "C" {

void _VarnoAuthSetup(const CARD8 key[8], VarnoAuthSchedule* schedule) { varno::des::key_setup(key, *schedule); }

void _VarnoAuthDoIt(const CARD8 input[8], CARD8 output[8], const VarnoAuthSchedule* schedule, int32_t encrypt) {
    if (encrypt != 0) {
        varno::des::encrypt_block(input, output, *schedule);
    } else {
        varno::des::decrypt_block(input, output, *schedule);
    }
}

}  // extern "C"
