// SPDX-License-Identifier: MIT
// Owning types are neither copied nor handed a record or a view to own.
#include <span>

#include "varno.hpp"

int main() {
    auto made = varno::message(1, 2).card8(1).finish();
    auto reader = varno::parse_borrowed(made->bytes());
    ARRAY8 record{};
    const CARD8 local[2] = {1, 2};
    auto array = varno::array8::make(local);
    const varno::des_schedule schedule(varno::key(1));
#if VARNO_MISUSE == 1
    varno::message first(1, 2);
    varno::message copy = first;
#elif VARNO_MISUSE == 2
    varno::message_reader copy = *reader;
#elif VARNO_MISUSE == 3
    varno::array8 owner(record);
#elif VARNO_MISUSE == 4
    varno::array8 owner{std::span<const CARD8>(local)};
#elif VARNO_MISUSE == 5
    varno::array8 copy = *array;
#elif VARNO_MISUSE == 6
    varno::des_schedule copy = schedule;
#elif VARNO_MISUSE == 7
    varno::buffer copy = *made;
#endif
    return made && reader && array && record.length == 0 ? 0 : 1;
}
// expect 1: deleted
// expect 2: deleted
// expect 3: no matching|no viable
// expect 4: no matching|no viable
// expect 5: deleted
// expect 6: deleted
// expect 7: deleted
