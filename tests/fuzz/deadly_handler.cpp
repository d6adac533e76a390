// SPDX-License-Identifier: MIT
// A handler that dies as an input tells it, for the driver's tests: its
// first four bytes name the death. With VARNO_TEST_LENGTHS set, it aborts
// instead on any input whose header's length is not the bytes after it.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <span>

#include <varno.hpp>

void varno_fuzz_handle(std::span<const CARD8> datagram) {
    static const bool lengths = std::getenv("VARNO_TEST_LENGTHS") != nullptr;
    if (lengths) {
        if (datagram.size() < 6 || ((datagram[4] << 8) | datagram[5]) != static_cast<int>(datagram.size()) - 6)
            std::abort();
        return;
    }
    if (datagram.size() < 4) return;
    const auto is = [&](const char* word) { return std::memcmp(datagram.data(), word, 4) == 0; };
    if (is("SEGV")) std::raise(SIGSEGV);
    if (is("EXIT")) std::exit(3);
    // The input's own storage given back to the heap: the harm shows only
    // when the driver frees it again, after the handler has returned.
    if (is("FREE")) std::free(const_cast<CARD8*>(datagram.data()));
    if (is("HANG")) {
        for (int i = 0; i < 120; ++i) sleep(1);
    }
}
