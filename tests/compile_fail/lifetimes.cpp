// SPDX-License-Identifier: MIT
// Nothing can be left pointing into a temporary, and a list's elements are
// read-only.
#include <string_view>
#include <vector>

#include "varno.hpp"

varno::buffer received();

int main() {
    using namespace std::literals;
    const std::vector<std::string_view> names{"ab"};
    auto list = varno::array_of_array8::make(names);
#if VARNO_MISUSE == 1
    auto& chained = varno::message(1, 2).card8(1);
    chained.card8(2);
#elif VARNO_MISUSE == 2
    auto reader = varno::parse(std::vector<char>(8));
#elif VARNO_MISUSE == 3
    auto reader = varno::parse(received());
#elif VARNO_MISUSE == 4
    (*list)[0][0] = 1;
#elif VARNO_MISUSE == 5
    (*list->begin())[0] = 1;
#endif
    return list ? 0 : 1;
}
// expect 1: cannot bind non-const lvalue reference|non-const lvalue reference to type .* cannot bind to a temporary
// expect 2: no matching function|constraints not satisfied
// expect 3: deleted
// expect 4: read-only|const-qualified|returns a const value
// expect 5: read-only|const-qualified|returns a const value
