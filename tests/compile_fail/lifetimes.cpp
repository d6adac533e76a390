// SPDX-License-Identifier: MIT
// Nothing the library hands out can be left pointing into a temporary:
// accessors that hand out a reference, pointer or view are deleted on one
// (or give a copy), -> of a temporary result does not compile, nor a span
// of a temporary array, nor as_card8() of a temporary that owns its bytes;
// a reader owns or explicitly borrows what it reads, and a list's elements
// are read-only.
#include <array>
#include <chrono>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varno.hpp"
#include "varno_udp.hpp"

varno::buffer received();
void take(std::span<const CARD8> bytes);
namespace varno {
result<header> header_of(buffer&& in);
}

int main() {
    using namespace std::literals;
    const std::vector<std::string_view> names{"ab"};
    auto list = varno::array_of_array8::make(names);
    const varno::key k(1);
    varno::buffer in = received();
    // What stays fine: copies out of temporaries, and owning reads.
    const CARD8 first = (*varno::array8::make("ab"sv))[0];
    auto owned = varno::parse(received());
    varno::udp_socket socket;
    // Copies of plain values, and views of named arrays.
    const auto port = socket.local_endpoint().value().port();
    const auto named = varno::array8::make("ab"sv);
    const std::span<const CARD8> of_named = *named;
    take(*named);
    const std::string text = "ab";
    const auto of_text = varno::as_card8(text);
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
#elif VARNO_MISUSE == 14
    std::span<const CARD8> s = *owned->array8();
#elif VARNO_MISUSE == 15
    std::span<const CARD8> s = owned->array8().value();
#elif VARNO_MISUSE == 16
    take(*varno::array8::make("ab"sv));
#elif VARNO_MISUSE == 17
    auto s = varno::as_card8(std::string("ab"));
#elif VARNO_MISUSE == 18
    auto reader = varno::parse_borrowed(varno::as_card8(std::vector<char>(8)));
#elif VARNO_MISUSE == 19
    auto s = varno::as_card8(std::views::all(std::string("ab")));
#elif VARNO_MISUSE == 20
    const sockaddr* a = socket.local_endpoint()->address();
#elif VARNO_MISUSE == 21
    std::array<CARD8, 8192> storage{};
    const auto& b = socket.receive_from(storage, 0s)->bytes;
#elif VARNO_MISUSE == 22
    auto n = varno::header_of(received())->opcode;
#endif
    return list && owned && first == 'a' && port == 0 && of_named.size() == of_text.size() ? 0 : 1;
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
// expect 14: deleted
// expect 15: deleted
// expect 16: deleted
// expect 17: deleted
// expect 18: deleted
// expect 19: deleted
// expect 20: deleted
// expect 21: deleted
// expect 22: deleted
