// SPDX-License-Identifier: MIT
// The wrapping exports, over the build's cipher (the work is in wrap.hpp).

#include "wrap.hpp"
#include "api.hpp"
#include "des.hpp"

extern "C" {

void _VarnoWrapperToOddParity(const CARD8 wrapper[8], CARD8 key[8]) {
    varno::wrapping::wrapper_to_odd_parity(wrapper, key);
}

void VarnoWrap(const CARD8* input, const CARD8 wrapper[8], CARD8* output, int32_t byte_count) {
    varno::wrapping::wrap<varno::des>(input, wrapper, output, byte_count);
}

void VarnoUnwrap(const CARD8* input, const CARD8 wrapper[8], CARD8* output, int32_t byte_count) {
    varno::wrapping::unwrap<varno::des>(input, wrapper, output, byte_count);
}

}  // extern "C"
