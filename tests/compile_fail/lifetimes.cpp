// SPDX-License-Identifier: MIT
// Nothing can be left pointing into a temporary: accessors that hand out
// a reference, pointer or view are deleted on one (or give a copy), a
// reader owns or explicitly borrows what it reads, and a list's elements
// are read-only.
#include <span>
#include <string_view>
#include <vector>

#include "varno.hpp"

varno::buffer received();

int main() {
    using namespace std::literals;
    const std::vector<std::string_view> names{"ab"};
    auto list = varno::array_of_array8::make(names);
    const varno::key k(1);
    varno::buffer in = received();
    // What stays fine: copies out of temporaries, and owning reads.
    const CARD8 first = (*varno::array8::make("ab"sv))[0];
    auto owned = varno::parse(received());
#if VARNO_MISUSE == 1
    auto& chained = varno::message(1, 2).card8(1);
    chained.card8(2);
#elif VARNO_MISUSE == 2
    auto reader = varno::parse_borrowed(std::vector<char>(8));
#elif VARNO_MISUSE == 3
    auto reader = varno::parse(in);
#elif VARNO_MISUSE == 4
    (*list)[0][0] = 1;
#elif VARNO_MISUSE == 5
    (*list->begin())[0] = 1;
#elif VARNO_MISUSE == 6
    auto reader = varno::parse_borrowed(varno::message(1, 2).finish()->bytes());
#elif VARNO_MISUSE == 7
    auto bytes = (*varno::message(1, 2).finish()).bytes();
#elif VARNO_MISUSE == 8
    auto key_bytes = varno::key::generate().bytes();
#elif VARNO_MISUSE == 9
    const char* digits = varno::reveal(k).c_str();
#elif VARNO_MISUSE == 10
    auto it = varno::array8::make("ab"sv)->begin();
#elif VARNO_MISUSE == 11
    auto element = (*varno::array_of_array8::make(names))[0];
#elif VARNO_MISUSE == 12
    const CARD8* data = (*varno::array8::make("ab"sv)).data();
#elif VARNO_MISUSE == 13
    (*list)[0] = std::span<const CARD8>{};
#endif
    return list && owned && first == 'a' ? 0 : 1;
}
// expect 1: cannot bind non-const lvalue reference|non-const lvalue reference to type .* cannot bind to a temporary
// expect 2: no matching function|constraints not satisfied
// expect 3: deleted
// expect 4: read-only|const-qualified|returns a const value
// expect 5: read-only|const-qualified|returns a const value
// expect 6: deleted
// expect 7: deleted
// expect 8: deleted
// expect 9: deleted
// expect 10: deleted
// expect 11: deleted
// expect 12: deleted
// expect 13: passing .*discards qualifiers|no viable overloaded '='|no match for 'operator='
