// SPDX-License-Identifier: MIT
// decoders.cpp under libFuzzer's own mutations alone.
#include <cstddef>
#include <cstdint>
#include <span>

#include "varno.h"

void varno_fuzz_handle(std::span<const CARD8> datagram);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varno_fuzz_handle(std::span<const CARD8>(data, size));
    return 0;
}
