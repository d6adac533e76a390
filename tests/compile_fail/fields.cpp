// SPDX-License-Identifier: MIT
// A field value is never cut to fit: a constant that does not fit, or a
// variable of a wider or signed type, does not compile; checked() takes
// any integer and makes a value that does not fit an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "varno.hpp"
#include "varno_udp.hpp"

int main(int argc, char**) {
    const std::uint16_t narrow = 7;
    const std::size_t count = static_cast<std::size_t>(argc);
    auto fine = varno::message(1, 2)
                    .card8(255)
                    .card16(narrow)
                    .card32(0xffffffffu)
                    .card16(varno::checked(count))
                    .card32(std::uint8_t{1})
                    .card8(std::byte{0x80})
                    .finish();
    constexpr int opcode = 7;
    auto constant = varno::message(1, opcode).finish();
    auto loopback = varno::endpoint::ipv4_loopback(varno::checked(argc));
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
#elif VARNO_MISUSE == 9
    CARD16 id = 1;
    auto m = varno::message(1, 2).card16(id + 1).finish();
#elif VARNO_MISUSE == 10
    CARD8 flags = 1;
    auto m = varno::message(1, 2).card8(flags | 0x80).finish();
#elif VARNO_MISUSE == 11
    std::optional<varno::message> m;
    m.emplace(1, 7);
#elif VARNO_MISUSE == 12
    int port = argc;
    auto m = varno::endpoint::ipv4_loopback(port);
#elif VARNO_MISUSE == 13
    auto m = varno::endpoint::parse("127.0.0.1", 70000);
#elif VARNO_MISUSE == 14
    long version = argc;
    auto m = varno::message(version, 1).finish();
#endif
    return fine && constant && loopback.has_address() ? 0 : 1;
}
// expect 1: value_does_not_fit_its_field
// expect 2: value_does_not_fit_its_field
// expect 3: value_does_not_fit_its_field
// expect 4: value_does_not_fit_its_field
// expect 5: value_does_not_fit_its_field
// expect 6: varno::checked
// expect 7: varno::checked
// expect 8: value_does_not_fit_its_field
// expect 9: varno::checked|not usable in a constant expression
// expect 10: varno::checked|not usable in a constant expression
// expect 11: varno::checked|not a constant expression
// expect 12: varno::checked
// expect 13: value_does_not_fit_its_field
// expect 14: varno::checked
