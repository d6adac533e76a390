// SPDX-License-Identifier: MIT
// Keys and unwrapped bytes are not hashed and not printed by accident
// (only reveal() shows a key), and secret bytes do not lose their wipe by
// a copy into a plain array or list.
#include <functional>
#include <ostream>
#include <ranges>
#include <string_view>
#include <vector>

#include "varno.hpp"

void show(std::ostream& out);
void show(std::ostream& out) {
    using namespace std::literals;
    const varno::key k(1);
    out << varno::reveal(k);
#if VARNO_MISUSE == 1
    out << k;
#elif VARNO_MISUSE == 2
    (void)std::hash<varno::key>{}(k);
#elif VARNO_MISUSE == 3
    const auto plain = varno::unwrap(varno::wrap("ab"sv, k).value(), 2, k).value();
    out << plain;
#elif VARNO_MISUSE == 4
    const auto plain = varno::unwrap(varno::wrap("ab"sv, k).value(), 2, k).value();
    auto copy = varno::array8::make(plain);
#elif VARNO_MISUSE == 5
    std::vector<varno::secret_bytes> plain;
    auto list = varno::array_of_array8::make(plain);
#elif VARNO_MISUSE == 6
    const auto plain = varno::unwrap(varno::wrap("ab"sv, k).value(), 2, k).value();
    out << plain[0];
#elif VARNO_MISUSE == 7
    // (clang 14 cannot read libstdc++ 12's views: it refuses them before.)
    const auto plain = varno::unwrap(varno::wrap("ab"sv, k).value(), 2, k).value();
    auto copy = varno::array8::make(std::views::all(plain));
#endif
}
// expect 1: deleted
// expect 2: deleted|implicitly-deleted|no matching|use of undefined|incomplete
// expect 3: deleted
// expect 4: lose their wipe
// expect 5: lose their wipe
// expect 6: no match for .*operator<<|invalid operands
// expect 7: lose their wipe|constraints not satisfied for alias template 'sentinel_t'
