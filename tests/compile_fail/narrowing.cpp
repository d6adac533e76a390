// SPDX-License-Identifier: MIT
// A result is never cut to fit either: a value of a wider or signed type
// converts only as a constant that fits.
#include <cstdint>

#include "varno.hpp"

namespace {
varno::result<CARD16> fine() { return 7; }
varno::result<std::int64_t> widened() { return CARD32{7}; }
}  // namespace

int main(int argc, char**) {
    const bool ok = fine() && widened() && argc > 0;
#if VARNO_MISUSE == 1
    const varno::result<CARD16> r = argc;
#elif VARNO_MISUSE == 2
    const varno::result<CARD16> r = 70000;
#elif VARNO_MISUSE == 3
    const varno::result<CARD8> r = -1;
#elif VARNO_MISUSE == 4
    const varno::result<unsigned> r = static_cast<std::int64_t>(argc);
#elif VARNO_MISUSE == 5
    enum small { big = 1000 };
    small e = big;
    const varno::result<CARD8> r = e;
#endif
    return ok ? 0 : 1;
}
// expect 1: not usable in a constant expression|not a constant expression
// expect 2: value_does_not_fit_its_field
// expect 3: value_does_not_fit_its_field
// expect 4: not usable in a constant expression|not a constant expression
// expect 5: not usable in a constant expression|not a constant expression|no viable conversion|conversion from|no matching
