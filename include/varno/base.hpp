// SPDX-License-Identifier: MIT
/*
 * varno/base.hpp - what every part of <varno.hpp> shares: the C header, the
 * language check, the attributes and the few helpers below namespace
 * varno::detail. Included by the other headers; users include <varno.hpp>.
 */
#ifndef VARNO_BASE_HPP
#define VARNO_BASE_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "varno.hpp needs C++20 or later: compile with -std=c++20 (with CMake, link Varno::cxx, which asks for it)"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
#define VARNO_HAS_STD_EXPECTED 1
#else
#define VARNO_HAS_STD_EXPECTED 0
#endif

#if defined(__cpp_lib_format) && __cpp_lib_format >= 201907L
#include <format>
#define VARNO_HAS_FORMAT 1
#else
#define VARNO_HAS_FORMAT 0
#endif

// Accessors that hand out what points into their object: clang warns when
// that object is a temporary. g++ has no equivalent; there, and for the
// borrowing arguments (which take only lvalues and views, whose temporaries
// are safe), the deleted && overloads and the constraints carry it.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::lifetimebound)
#define VARNO_LIFETIMEBOUND [[clang::lifetimebound]]
#endif
#endif
#ifndef VARNO_LIFETIMEBOUND
#define VARNO_LIFETIMEBOUND
#endif

// Element access checks its index, stopping the program with a message,
// when VARNO_HARDENED is 1: by default wherever the standard library
// checks its own (_GLIBCXX_ASSERTIONS, libc++'s hardening modes).
#ifndef VARNO_HARDENED
#if defined(_GLIBCXX_ASSERTIONS) ||                                             \
    (defined(_LIBCPP_HARDENING_MODE) && defined(_LIBCPP_HARDENING_MODE_NONE) && \
     _LIBCPP_HARDENING_MODE != _LIBCPP_HARDENING_MODE_NONE) ||                  \
    (defined(_LIBCPP_ENABLE_ASSERTIONS) && _LIBCPP_ENABLE_ASSERTIONS)
#define VARNO_HARDENED 1
#else
#define VARNO_HARDENED 0
#endif
#endif

#include "../varno.h"

namespace varno::detail {
// A broken precondition: said on stderr, then the program stops.
[[noreturn]] inline void stop(const char* why) noexcept {
    (void)std::fputs("varno: ", stderr);
    (void)std::fputs(why, stderr);
    (void)std::fputc('\n', stderr);
    std::abort();
}

// Zeroes secrets in a way the compiler may not drop as a dead store.
inline void wipe(void* bytes, std::size_t size) noexcept {
    if (size == 0) return;
    std::memset(bytes, 0, size);
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
#else
    for (auto* p = static_cast<volatile unsigned char*>(bytes); size-- > 0;) *p++ = 0;
#endif
}

template <class Out>
void put_hex(Out& out, std::uint32_t value, int digits) {
    constexpr std::string_view hex_digits = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.put(hex_digits[(value >> shift) & 0xfu]);
}

inline void check_index([[maybe_unused]] std::size_t index, [[maybe_unused]] std::size_t size) noexcept {
#if VARNO_HARDENED
    if (index >= size) stop("index out of range");
#endif
}
inline void check_not_empty(std::size_t size) noexcept {
    if (size == 0) stop("front() or back() of an empty array");
}

// Not constexpr: reached while checking a constant, it is the compile error.
inline void value_does_not_fit_its_field() noexcept {}

// Whether a T holds the value, for any two integer types.
template <class T, class V>
constexpr bool holds(V value) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return value == static_cast<V>(0) || value == static_cast<V>(1);
    } else if constexpr (std::is_signed_v<V> && !std::is_signed_v<T>) {
        return value >= 0 && static_cast<std::make_unsigned_t<V>>(value) <= std::numeric_limits<T>::max();
    } else if constexpr (!std::is_signed_v<V> && std::is_signed_v<T>) {
        return value <= static_cast<std::make_unsigned_t<T>>(std::numeric_limits<T>::max());
    } else if constexpr (std::numeric_limits<V>::digits <= std::numeric_limits<T>::digits) {
        return true;
    } else {
        return static_cast<V>(std::numeric_limits<T>::min()) <= value &&
               value <= static_cast<V>(std::numeric_limits<T>::max());
    }
}
}  // namespace varno::detail

#if VARNO_HAS_FORMAT
namespace varno::detail {
// std::format of what prints with <<, the same text.
struct format_sink {
    std::format_context::iterator out;
    void put(char c) { *out++ = c; }
};
struct plain_formatter {
    constexpr auto parse(std::format_parse_context& context) { return context.begin(); }
};
}  // namespace varno::detail
#endif

#endif /* VARNO_BASE_HPP */
