// SPDX-License-Identifier: MIT
// A handler that reads each input and finds nothing wrong: for harnesses
// built only to see them compile and run.
#include <span>

#include <varno.hpp>

void varno_fuzz_handle(std::span<const CARD8> datagram) {
    const auto reader = varno::parse_borrowed(datagram);
    if (reader) (void)reader->length_matches();
}
