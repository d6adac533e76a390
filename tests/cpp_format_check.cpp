// SPDX-License-Identifier: MIT
// std::format of varno's types gives what << prints. A plain program, not
// a GoogleTest one: it is built by a second compiler whose standard
// library has <format> (clang with libc++), where this build's has none.
#include <cstdio>
#include <format>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "varno.hpp"
#include "varno_udp.hpp"

#if !VARNO_HAS_FORMAT
#error "this standard library has no <format>"
#endif

// Secrets format as nothing: no formatter of the standard library, not
// even its formatter of ranges, takes unwrapped bytes or a key.
#if defined(__cpp_lib_format_ranges)
static_assert(!std::formattable<varno::secret_bytes, char>);
static_assert(!std::formattable<std::vector<varno::secret_bytes>, char>);
static_assert(std::formattable<std::vector<CARD8>, char>);  // what disabling changes
#endif
static_assert(!std::is_default_constructible_v<std::formatter<varno::key, char>>);
static_assert(!std::is_default_constructible_v<std::formatter<varno::secret_bytes, char>>);

namespace {
int failures = 0;

template <class T>
void check(std::string_view what, const T& value, std::string_view expected) {
    std::ostringstream streamed;
    streamed << value;
    const std::string formatted = std::format("[{}]", value);
    if (formatted != "[" + std::string(expected) + "]" || streamed.str() != expected) {
        std::fprintf(stderr, "%.*s: formatted %s, printed %s, expected %.*s\n", static_cast<int>(what.size()),
                     what.data(), formatted.c_str(), streamed.str().c_str(), static_cast<int>(expected.size()),
                     expected.data());
        ++failures;
    }
}
}  // namespace

int main() {
    using namespace std::literals;
    check("errc", varno::errc::timed_out, "timed out");
    check("error", varno::error(varno::errc::socket_error, 111), "socket error (system error 111)");
    check("header", varno::header{1, 7, 16}, "version 1, opcode 7, length 16");
    check("array8", *varno::array8::make("ab"sv), "6162");
    check("array16", *varno::array16::make({0x1234, 1}), "1234 0001");
    check("array32", *varno::array32::make({0xdeadbeef}), "deadbeef");
    check("list", *varno::array_of_array8::make(std::vector<std::string_view>{"a", "", "bc"}), "61  6263");
    check("endpoint", varno::endpoint::ipv6_loopback(5000), "[::1]:5000");
    check("no endpoint", varno::endpoint(), "(no address)");
    if (failures == 0) std::puts("every type formats as it prints");
    return failures == 0 ? 0 : 1;
}
