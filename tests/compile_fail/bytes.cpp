// SPDX-License-Identifier: MIT
// Byte strings come as CARD8, std::byte, char or std::string_view; a
// string literal is refused (its terminating zero would go out too), and
// wider arrays take exactly their element type.
#include <string_view>
#include <vector>

#include "varno.hpp"

int main() {
    using namespace std::literals;
    auto fine = varno::message(1, 2).array8("hi"sv).array16({1, 2}).finish();
#if VARNO_MISUSE == 1
    auto literal = varno::message(1, 2).array8("hi").finish();
#elif VARNO_MISUSE == 2
    auto ints = varno::message(1, 2).array16(std::vector<int>{1, 2}).finish();
#elif VARNO_MISUSE == 3
    auto wide = varno::array8::make(std::vector<CARD16>{1, 2});
#endif
    return fine ? 0 : 1;
}
// expect 1: no matching|no viable
// expect 2: no matching|no viable
// expect 3: no matching|no viable
