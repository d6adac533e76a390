// SPDX-License-Identifier: MIT
// 8-byte authentication keys: generation from the system's secure random
// source, stepping as a 64-bit big-endian counter, comparison.

#include <cstdint>
#include <cstdlib>

#include "api.hpp"
#include "platform.hpp"

namespace varno {
namespace {

// A key nobody can predict, or none at all: there is no result through which
// a failure could be reported, so with no secure source the process stops
// rather than go on with a guessable key.
void random_fill(CARD8* bytes, std::int32_t count) noexcept {
    if (count <= 0) return;
    if (!platform::secure_random(bytes, static_cast<std::size_t>(count))) std::abort();
}

}  // namespace
}  // namespace varno

extern "C" {

void VarnoGenerateKey(VarnoAuthKey* key) { varno::random_fill(key->data, sizeof key->data); }

void VarnoIncrementKey(VarnoAuthKey* key) {
    // Carry from the last byte towards the first, stopping at the first byte
    // that does not wrap to 0.
    for (int i = 7; i >= 0; --i) {
        if (++key->data[i] != 0) return;
    }
}

void VarnoDecrementKey(VarnoAuthKey* key) {
    for (int i = 7; i >= 0; --i) {
        if (key->data[i]-- != 0) return;
    }
}

int32_t VarnoCompareKeys(const VarnoAuthKey* first, const VarnoAuthKey* second) {
    // Every byte is looked at and the decision made only at the end, so the
    // time taken does not tell how much of a secret key matched.
    unsigned difference = 0;
    for (int i = 0; i < 8; ++i) difference |= static_cast<unsigned>(first->data[i] ^ second->data[i]);
    return difference == 0 ? 1 : 0;
}

}  // extern "C"
