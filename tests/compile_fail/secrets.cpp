// SPDX-License-Identifier: MIT
// Keys are not hashed and not printed by accident: only reveal() shows one.
#include <functional>
#include <ostream>

#include "varno.hpp"

void show(std::ostream& out);
void show(std::ostream& out) {
    const varno::key k(1);
    out << varno::reveal(k);
#if VARNO_MISUSE == 1
    out << k;
#elif VARNO_MISUSE == 2
    (void)std::hash<varno::key>{}(k);
#endif
}
// expect 1: no match for .*operator<<|invalid operands
// expect 2: deleted|implicitly-deleted|no matching|use of undefined|incomplete
