// SPDX-License-Identifier: MIT
// The example server's handling of a request, fuzzed: varno_fuzz_target()
// builds it with the harness generated from greeting.schema.
//   server_fuzz [-runs=N] [-seed=N] CORPUS...
#include <span>

#include <varno.hpp>

#include "greeting.hpp"

// Each input as the server would receive it: read, and answered when it is
// a request that reads whole.
void varno_fuzz_handle(std::span<const CARD8> datagram) {
    auto request = varno::parse_borrowed(datagram);
    if (!request || request->header().opcode != greeting::request) return;
    const auto answer = greeting::greet(*request);
    if (answer) (void)answer->bytes();
}
