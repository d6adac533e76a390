// SPDX-License-Identifier: MIT
// A handler for the fuzzing benchmark, with one planted fault chosen by
// BUG (none when 0). Like the guide's, it drops every message whose header
// length, opcode or fields do not read whole, so each fault is reachable
// only through a well-formed message:
//   1  an array's count trusted into a buffer of 200 once it passes 200
//   2  a list's third element trusted to fit 16 bytes
//   3  a card used as an index after a range check off by one
//   4  a flag set by Login and left set by Hello, which frees the session,
//      trusted by a Use with arguments
#include <cstring>
#include <span>

#include <varno.hpp>

#ifndef BUG
#define BUG 0
#endif

namespace {
int table[32];
CARD8* session = nullptr;
bool logged_in = false;
volatile int sink;
}  // namespace

void varno_fuzz_handle(std::span<const CARD8> datagram) {
    auto reader = varno::parse_borrowed(datagram);
    if (!reader || !reader->length_matches() || reader->header().version != 1) return;
    switch (reader->header().opcode) {
    case 1: {
        const auto id = reader->card32();
        if (!id || reader->remaining() != 0) return;
        delete[] session;
        session = nullptr;
        if (BUG != 4) logged_in = false;
        return;
    }
    case 2: {
        const auto id = reader->card32();
        const auto values = reader->array16();
        const auto names = reader->array_of_array8();
        if (!id || !values || !names || reader->remaining() != 0) return;
        CARD16 kept[200];
        const std::size_t count = BUG == 1 ? values->size() : std::min<std::size_t>(values->size(), 200);
        for (std::size_t i = 0; i < count; ++i) kept[i] = (*values)[i];
        sink = count > 0 ? kept[count - 1] : 0;
        if (names->size() >= 3) {
            char name[16];
            const auto third = (*names)[2];
            std::memcpy(name, third.data(), BUG == 2 ? third.size() : std::min<std::size_t>(third.size(), 16));
            sink = name[0];
        }
        return;
    }
    case 3: {
        const auto index = reader->card8();
        const auto key = reader->array8();
        if (!index || !key || reader->remaining() != 0) return;
        if (*index < (BUG == 3 ? 33 : 32)) table[*index] += static_cast<int>(key->size());
        return;
    }
    case 4: {
        const auto user = reader->array8();
        if (!user || reader->remaining() != 0) return;
        delete[] session;
        session = new CARD8[user->size() + 1]();
        logged_in = true;
        return;
    }
    case 5: {
        const auto what = reader->card16();
        const auto args = reader->array16();
        if (!what || !args || reader->remaining() != 0) return;
        if (logged_in && !args->empty()) sink = session[*what % 1];
        return;
    }
    default:
        return;
    }
}
