// SPDX-License-Identifier: MIT
// A field value is never cut to fit: a constant that does not fit, or a
// variable of a wider or signed type, does not compile; checked() takes
// any integer and makes a value that does not fit an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "varno.hpp"

int main(int argc, char**) {
    const std::uint16_t narrow = 7;
    const std::size_t count = static_cast<std::size_t>(argc);
    auto fine = varno::message(1, 2)
                    .card8(255)
                    .card16(narrow)
                    .card32(0xffffffffu)
                    .card16(varno::checked(count))
                    .card32(std::uint8_t{1})
                    .finish();
#if VARNO_MISUSE == 1
    auto m = varno::message(1, 2).card8(300).finish();
#elif VARNO_MISUSE == 2
    auto m = varno::message(1, 2).card16(70000).finish();
#elif VARNO_MISUSE == 3
    auto m = varno::message(1, 2).card32((1ull << 32) + 5).finish();
#elif VARNO_MISUSE == 4
    auto m = varno::message(70000, 1).finish();
#elif VARNO_MISUSE == 5
    auto m = varno::message(1, -1).finish();
#elif VARNO_MISUSE == 6
    auto m = varno::message(1, 2).card8(argc).finish();
#elif VARNO_MISUSE == 7
    auto m = varno::message(1, 2).card16(count).finish();
#elif VARNO_MISUSE == 8
    auto m = varno::message(1, 2).card8(-1).finish();
#endif
    return fine ? 0 : 1;
}
// expect 1: value_does_not_fit_its_field
// expect 2: value_does_not_fit_its_field
// expect 3: value_does_not_fit_its_field
// expect 4: value_does_not_fit_its_field
// expect 5: value_does_not_fit_its_field
// expect 6: not a constant expression|not usable in a constant expression
// expect 7: not a constant expression|not usable in a constant expression
// expect 8: value_does_not_fit_its_field
