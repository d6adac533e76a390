// SPDX-License-Identifier: MIT
// A result cannot be ignored: every fallible call, and every query whose
// only effect is its answer, is [[nodiscard]] (compiled with -Werror).
#include <chrono>
#include <string_view>

#include "varno.hpp"
#include "varno_udp.hpp"

int main() {
    using namespace std::literals;
    auto built = varno::message(1, 2).card8(1).finish();
    auto reader = varno::parse_borrowed(built->bytes());
    auto socket = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    const varno::key wrapper(1);
    varno::buffer in;
    auto array = varno::array8::make("ab"sv);
#if VARNO_MISUSE == 1
    varno::array8::make("ab"sv);
#elif VARNO_MISUSE == 2
    varno::message(1, 2).card8(1).finish();
#elif VARNO_MISUSE == 3
    varno::parse_borrowed(built->bytes());
#elif VARNO_MISUSE == 4
    reader->card8();
#elif VARNO_MISUSE == 5
    socket->send_to(*built, varno::endpoint::ipv4_loopback(1));
#elif VARNO_MISUSE == 6
    socket->receive_from(in, 1ms);
#elif VARNO_MISUSE == 7
    varno::wrap("ab"sv, wrapper);
#elif VARNO_MISUSE == 8
    varno::unwrap(*array, 2, wrapper);
#elif VARNO_MISUSE == 9
    array->release();
#elif VARNO_MISUSE == 10
    varno::key::generate();
#elif VARNO_MISUSE == 11
    varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
#elif VARNO_MISUSE == 12
    array->empty();
#elif VARNO_MISUSE == 13
    varno::message(1, 2).ok();
#elif VARNO_MISUSE == 14
    reader->length_matches();
#elif VARNO_MISUSE == 15
    varno::des_schedule(wrapper).encrypt(varno::block{});
#elif VARNO_MISUSE == 16
    varno::reveal(wrapper);
#elif VARNO_MISUSE == 17
    socket->local_endpoint();
#elif VARNO_MISUSE == 18
    array->at(0);
#elif VARNO_MISUSE == 19
    array.and_then([](const varno::array8&) { return varno::result<int>(1); });
#elif VARNO_MISUSE == 20
    array.transform([](const varno::array8& a) { return a.size(); });
#elif VARNO_MISUSE == 21
    array.or_else([](varno::error) { return varno::array8::make("a"sv); });
#elif VARNO_MISUSE == 22
    array.transform_error([](varno::error e) { return e.code(); });
#elif VARNO_MISUSE == 23
    varno::key stepped(1);
    stepped++;
#elif VARNO_MISUSE == 24
    wrapper == varno::key(2);
#elif VARNO_MISUSE == 25
    std::hash<varno::endpoint>{}(varno::endpoint());
#endif
    return built && reader && socket && array ? 0 : 1;
}
// expect 1: nodiscard|unused-result|ignoring return value
// expect 2: nodiscard|unused-result|ignoring return value
// expect 3: nodiscard|unused-result|ignoring return value
// expect 4: nodiscard|unused-result|ignoring return value
// expect 5: nodiscard|unused-result|ignoring return value
// expect 6: nodiscard|unused-result|ignoring return value
// expect 7: nodiscard|unused-result|ignoring return value
// expect 8: nodiscard|unused-result|ignoring return value
// expect 9: nodiscard|unused-result|ignoring return value
// expect 10: nodiscard|unused-result|ignoring return value
// expect 11: nodiscard|unused-result|ignoring return value
// expect 12: nodiscard|unused-result|ignoring return value
// expect 13: nodiscard|unused-result|ignoring return value
// expect 14: nodiscard|unused-result|ignoring return value
// expect 15: nodiscard|unused-result|ignoring return value
// expect 16: nodiscard|unused-result|ignoring return value
// expect 17: nodiscard|unused-result|ignoring return value
// expect 18: nodiscard|unused-result|ignoring return value
// expect 19: nodiscard|unused-result|ignoring return value
// expect 20: nodiscard|unused-result|ignoring return value
// expect 21: nodiscard|unused-result|ignoring return value
// expect 22: nodiscard|unused-result|ignoring return value
// expect 23: nodiscard|unused-result|ignoring return value
// expect 24: nodiscard|unused-result|ignoring return value|unused-comparison|comparison result unused
// expect 25: nodiscard|unused-result|ignoring return value
