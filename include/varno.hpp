// SPDX-License-Identifier: MIT
/*
 * varno.hpp - the C++20 interface of the Varno-6 library, header-only.
 *
 * Safe by construction: every type owns what it holds, nothing is copyable
 * that would share or double-free storage, nothing hands out a reference
 * or a view into a temporary, and every call that can fail returns a
 * varno::result holding the value or a varno::error that says why. Nothing
 * throws, nothing needs RTTI, and nothing is allocated except through the
 * C library. c_record() and friends are the one way past these rules, for
 * calling the C functions directly.
 *
 * UDP sockets are in <varno_udp.hpp>, which adds the platform's socket
 * headers.
 */
#ifndef VARNO_HPP
#define VARNO_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "varno.hpp needs C++20 or later: compile with -std=c++20 (with CMake, link Varno::cxx, which asks for it)"
#endif

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected) && __cpp_lib_expected >= 202202L
#include <expected>
#define VARNO_HAS_STD_EXPECTED 1
// Names the mode in every symbol: a program whose parts are built as C++20
// and as C++23 (where results convert to and from std::expected) links two
// distinct sets of functions, not one mixed-up set.
#define VARNO_RESULT_NAMESPACE results_std_expected
#else
#define VARNO_HAS_STD_EXPECTED 0
#define VARNO_RESULT_NAMESPACE results_varno_expected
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

#include "varno.h"

namespace varno {
inline namespace VARNO_RESULT_NAMESPACE {

namespace detail {
// A broken precondition: said on stderr, then the program stops.
[[noreturn]] inline void stop(const char* why) noexcept {
    (void)std::fputs("varno: ", stderr);
    (void)std::fputs(why, stderr);
    (void)std::fputc('\n', stderr);
    std::abort();
}
}  // namespace detail

// ---- Errors and results --------------------------------------------------

enum class errc : int {
    no_room = 1,         // the message does not fit its storage (8192 bytes unless given more)
    too_long,            // more elements than the field's count can tell, or a message over 65535 bytes
    cut_short,           // the message ends before the field does
    short_datagram,      // fewer than the header's 6 bytes
    datagram_truncated,  // the datagram was longer than the room for it
    heap_refused,
    socket_error,     // system_code() holds errno, or WSAGetLastError() on Windows
    timed_out,        // system_code() holds the last transient error, if one kept the call waiting
    partial_block,    // wrapped bytes that are not whole 8-byte blocks
    bad_address,      // not a numeric IPv4 or IPv6 address
    no_message,       // a message or buffer moved from, finished already, or empty
    out_of_range,     // a value that does not fit its field, or an index past the end
    terminating_nul,  // char bytes that end in a NUL: a C string's terminator, not data
};

class error {
    // By errc value; 0 is no errc.
    static constexpr std::array<const char*, 14> messages{
        "unknown error",
        "the message does not fit its storage",                                   // no_room
        "too long for its count field",                                           // too_long
        "the message ends before the field",                                      // cut_short
        "datagram shorter than a header",                                         // short_datagram
        "datagram truncated",                                                     // datagram_truncated
        "the heap refused",                                                       // heap_refused
        "socket error",                                                           // socket_error
        "timed out",                                                              // timed_out
        "not whole 8-byte blocks",                                                // partial_block
        "not a numeric IPv4 or IPv6 address",                                     // bad_address
        "no message: moved from, finished already or empty",                      // no_message
        "out of range: a value too big for its field, or an index past the end",  // out_of_range
        "char bytes that end in a NUL (a C string's terminator)",                 // terminating_nul
    };
    static_assert(messages.size() == static_cast<std::size_t>(errc::terminating_nul) + 1, "a message for every errc");

public:
    constexpr error(errc code, int system_code = 0) noexcept : code_(code), system_code_(system_code) {}
    [[nodiscard]] constexpr errc code() const noexcept { return code_; }
    // errno (WSAGetLastError() on Windows) for socket errors, else 0.
    [[nodiscard]] constexpr int system_code() const noexcept { return system_code_; }
    [[nodiscard]] constexpr const char* message() const noexcept { return message(code_); }
    [[nodiscard]] static constexpr const char* message(errc code) noexcept {
        const auto index = static_cast<std::size_t>(code);
        return index < messages.size() ? messages[index] : "unknown error";
    }
    friend constexpr bool operator==(const error&, const error&) noexcept = default;

    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out, const error& e) {
        out << e.message();
        if (e.system_code_ != 0) out << " (system error " << e.system_code_ << ')';
        return out;
    }

private:
    errc code_;
    int system_code_;
};

template <class CharT, class Traits>
std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out, errc code) {
    return out << error::message(code);
}

// varno::errc as a std::error_code, in the category named "varno".
namespace detail {
class error_category_type final : public std::error_category {
public:
    const char* name() const noexcept override { return "varno"; }
    std::string message(int value) const override { return error::message(static_cast<errc>(value)); }
};
}  // namespace detail
[[nodiscard]] inline const std::error_category& error_category() noexcept {
    // Never destroyed: an error_code may be looked at during exit.
    alignas(detail::error_category_type) static unsigned char place[sizeof(detail::error_category_type)];
    static const auto* const category = ::new (static_cast<void*>(place)) detail::error_category_type();
    return *category;
}
[[nodiscard]] inline std::error_code make_error_code(errc code) noexcept {
    return {static_cast<int>(code), error_category()};
}
// A socket error as the system's own code; the rest in varno's category.
[[nodiscard]] inline std::error_code make_error_code(const error& e) noexcept {
    return e.system_code() != 0 && e.code() == errc::socket_error
               ? std::error_code(e.system_code(), std::system_category())
               : make_error_code(e.code());
}

template <class E>
class unexpected {
public:
    constexpr explicit unexpected(E e) noexcept : error_(std::move(e)) {}
    [[nodiscard]] constexpr const E& error() const& noexcept { return error_; }
    [[nodiscard]] constexpr E error() && noexcept { return std::move(error_); }

private:
    E error_;
};

template <class T, class E>
class expected;

namespace detail {
template <class T>
inline constexpr bool is_expected_or_unexpected = false;
template <class E>
inline constexpr bool is_expected_or_unexpected<unexpected<E>> = true;
template <class T, class E>
inline constexpr bool is_expected_or_unexpected<expected<T, E>> = true;
#if VARNO_HAS_STD_EXPECTED
template <class E>
inline constexpr bool is_expected_or_unexpected<std::unexpected<E>> = true;
template <class T, class E>
inline constexpr bool is_expected_or_unexpected<std::expected<T, E>> = true;
#endif
template <class T>
inline constexpr bool is_varno_expected = false;
template <class T, class E>
inline constexpr bool is_varno_expected<expected<T, E>> = true;

// A pointer into the value may be handed out from a temporary result only
// where the value owns nothing it points to.
template <class T>
concept plain_value = std::is_trivially_copyable_v<T>;

inline constexpr const char* value_of_error = "*, -> or value() on a result that holds an error";
inline constexpr const char* error_of_value = "error() on a result that holds a value";
}  // namespace detail

// C++23's std::expected, with the same names, in every mode: code written
// against it reads the same. Where it differs, it is safer: *, -> and
// value() on an error stop the program with a message (never undefined,
// never an exception), and from a temporary result they hand out the value
// itself, never a reference into it. Under C++23 it converts to and from
// std::expected.
template <class T, class E>
class expected {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>);
    static_assert(!std::is_reference_v<T> && !detail::is_expected_or_unexpected<std::remove_cv_t<T>>);

public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, E>;

    constexpr expected() noexcept requires std::default_initializable<T> : value_(), has_value_(true) {}
    template <class U = T>
    requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, std::in_place_t> &&
             // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
             !detail::is_expected_or_unexpected<std::remove_cvref_t<U>>) constexpr expected(U&& value) noexcept
        : value_(std::forward<U>(value)), has_value_(true) {}
    template <class... Arguments>
    constexpr explicit expected(std::in_place_t, Arguments&&... arguments) noexcept
        : value_(std::forward<Arguments>(arguments)...), has_value_(true) {}
    template <class G>
    requires std::constructible_from<E, const G&>
    constexpr expected(const unexpected<G>& failure) noexcept : error_(failure.error()), has_value_(false) {}
    template <class G>
    requires std::constructible_from<E, G>
    constexpr expected(unexpected<G>&& failure) noexcept : error_(std::move(failure).error()), has_value_(false) {}
    constexpr expected(expected&& other) noexcept : has_value_(other.has_value_) {
        if (has_value_) {
            std::construct_at(&value_, std::move(other.value_));
        } else {
            std::construct_at(&error_, std::move(other.error_));
        }
    }
    constexpr expected(const expected& other) noexcept requires(std::copy_constructible<T>&& std::copy_constructible<E>)
        : has_value_(other.has_value_) {
        if (has_value_) {
            std::construct_at(&value_, other.value_);
        } else {
            std::construct_at(&error_, other.error_);
        }
    }
#if VARNO_HAS_STD_EXPECTED
    constexpr expected(const std::unexpected<E>& failure) noexcept : error_(failure.error()), has_value_(false) {}
    constexpr expected(std::expected<T, E>&& other) noexcept : has_value_(other.has_value()) {
        if (has_value_) {
            std::construct_at(&value_, std::move(*other));
        } else {
            std::construct_at(&error_, std::move(other).error());
        }
    }
    constexpr operator std::expected<T, E>() && noexcept {
        if (has_value_) return std::expected<T, E>(std::in_place, std::move(value_));
        return std::expected<T, E>(std::unexpect, std::move(error_));
    }
    constexpr operator std::expected<T, E>() const& noexcept requires std::copy_constructible<T> {
        if (has_value_) return std::expected<T, E>(std::in_place, value_);
        return std::expected<T, E>(std::unexpect, error_);
    }
#endif
    constexpr expected& operator=(expected&& other) noexcept {
        if (this != &other) {
            destroy();
            std::construct_at(this, std::move(other));
        }
        return *this;
    }
    constexpr expected& operator=(const expected& other) noexcept
        requires(std::copy_constructible<T>&& std::copy_constructible<E>) {
        if (this != &other) {
            destroy();
            std::construct_at(this, other);
        }
        return *this;
    }
    template <class G>
    constexpr expected& operator=(const unexpected<G>& failure) noexcept {
        destroy();
        std::construct_at(this, failure);
        return *this;
    }
    constexpr ~expected() { destroy(); }

    [[nodiscard]] constexpr bool has_value() const noexcept { return has_value_; }
    constexpr explicit operator bool() const noexcept { return has_value_; }

    [[nodiscard]] constexpr T& operator*() & noexcept VARNO_LIFETIMEBOUND { return checked(); }
    [[nodiscard]] constexpr const T& operator*() const& noexcept VARNO_LIFETIMEBOUND { return checked(); }
    [[nodiscard]] constexpr T operator*() && noexcept { return std::move(checked()); }
    const T& operator*() const&& = delete;
    [[nodiscard]] constexpr T& value() & noexcept VARNO_LIFETIMEBOUND { return checked(); }
    [[nodiscard]] constexpr const T& value() const& noexcept VARNO_LIFETIMEBOUND { return checked(); }
    [[nodiscard]] constexpr T value() && noexcept { return std::move(checked()); }
    const T& value() const&& = delete;
    [[nodiscard]] constexpr T* operator->() & noexcept VARNO_LIFETIMEBOUND { return &checked(); }
    [[nodiscard]] constexpr const T* operator->() const& noexcept VARNO_LIFETIMEBOUND { return &checked(); }
    // On a temporary only for plain values: a temporary array's begin()
    // would point into storage freed at the end of the statement.
    [[nodiscard]] constexpr const T* operator->() const&& noexcept requires detail::plain_value<T> {
        return &checked();
    }
    const T* operator->() const&& requires(!detail::plain_value<T>) = delete;

    [[nodiscard]] constexpr E error() const noexcept {
        if (has_value_) detail::stop(detail::error_of_value);
        return error_;
    }
    template <class U>
    [[nodiscard]] constexpr T value_or(U&& fallback) const& noexcept {
        return has_value_ ? value_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    [[nodiscard]] constexpr T value_or(U&& fallback) && noexcept {
        return has_value_ ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class G = E>
    [[nodiscard]] constexpr E error_or(G&& fallback) const noexcept {
        return has_value_ ? static_cast<E>(std::forward<G>(fallback)) : error_;
    }

    // f(value) returns an expected of the same error type.
    template <class F>
    constexpr auto and_then(F&& f) & {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) const& {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        return and_then_of(std::move(*this), std::forward<F>(f));
    }
    // f(value) is the new value.
    template <class F>
    constexpr auto transform(F&& f) & {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) const& {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) && {
        return transform_of(std::move(*this), std::forward<F>(f));
    }
    // f(error) returns an expected of the same value type.
    template <class F>
    constexpr auto or_else(F&& f) const& {
        return or_else_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto or_else(F&& f) && {
        return or_else_of(std::move(*this), std::forward<F>(f));
    }
    // f(error) is the new error.
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        return transform_error_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform_error(F&& f) && {
        return transform_error_of(std::move(*this), std::forward<F>(f));
    }

    // As std::expected compares: a value with a value, an error with an
    // error.
    template <class U>
    requires(!detail::is_expected_or_unexpected<U>) friend constexpr bool operator==(const expected& x,
                                                                                     const U& value) noexcept {
        return x.has_value_ && x.value_ == value;
    }
    template <class G>
    friend constexpr bool operator==(const expected& x, const unexpected<G>& failure) noexcept {
        return !x.has_value_ && x.error_ == failure.error();
    }
    template <class U, class G>
    friend constexpr bool operator==(const expected& x, const expected<U, G>& y) noexcept {
        if (x.has_value() != y.has_value()) return false;
        return x.has_value() ? *x == *y : x.error_ == y.error();
    }

private:
    template <class U, class G>
    friend class expected;

    constexpr T& checked() noexcept {
        if (!has_value_) detail::stop(detail::value_of_error);
        return value_;
    }
    constexpr const T& checked() const noexcept {
        if (!has_value_) detail::stop(detail::value_of_error);
        return value_;
    }
    constexpr void destroy() noexcept {
        if (has_value_) {
            std::destroy_at(&value_);
        } else {
            std::destroy_at(&error_);
        }
    }

    template <class Self, class F>
    static constexpr auto and_then_of(Self&& self, F&& f) {
        using R = std::remove_cvref_t<std::invoke_result_t<F, decltype((std::forward<Self>(self).value_))>>;
        static_assert(detail::is_varno_expected<R>, "and_then: f must return a varno::expected (a varno::result)");
        if (self.has_value_) return std::invoke(std::forward<F>(f), std::forward<Self>(self).value_);
        return R(unexpected<E>(self.error_));
    }
    template <class Self, class F>
    static constexpr auto transform_of(Self&& self, F&& f) {
        using U = std::remove_cv_t<std::invoke_result_t<F, decltype((std::forward<Self>(self).value_))>>;
        if (!self.has_value_) return expected<U, E>(unexpected<E>(self.error_));
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f), std::forward<Self>(self).value_);
            return expected<U, E>();
        } else {
            return expected<U, E>(std::in_place, std::invoke(std::forward<F>(f), std::forward<Self>(self).value_));
        }
    }
    template <class Self, class F>
    static constexpr auto or_else_of(Self&& self, F&& f) {
        using R = std::remove_cvref_t<std::invoke_result_t<F, E>>;
        static_assert(detail::is_varno_expected<R> && std::same_as<typename R::value_type, T>,
                      "or_else: f must return a varno::expected of the same value type");
        if (self.has_value_) return R(std::in_place, std::forward<Self>(self).value_);
        return std::invoke(std::forward<F>(f), self.error_);
    }
    template <class Self, class F>
    static constexpr auto transform_error_of(Self&& self, F&& f) {
        using G = std::remove_cv_t<std::invoke_result_t<F, E>>;
        if (self.has_value_) return expected<T, G>(std::in_place, std::forward<Self>(self).value_);
        return expected<T, G>(unexpected<G>(std::invoke(std::forward<F>(f), self.error_)));
    }

    union {
        T value_;
        E error_;
    };
    bool has_value_;
};

template <class E>
class expected<void, E> {
    static_assert(std::is_nothrow_move_constructible_v<E>);

public:
    using value_type = void;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, E>;

    constexpr expected() noexcept : has_value_(true) {}
    template <class G>
    requires std::constructible_from<E, const G&>
    constexpr expected(const unexpected<G>& failure) noexcept : error_(failure.error()), has_value_(false) {}
    constexpr expected(expected&& other) noexcept : has_value_(other.has_value_) {
        if (!has_value_) std::construct_at(&error_, std::move(other.error_));
    }
    constexpr expected(const expected& other) noexcept requires std::copy_constructible<E>
        : has_value_(other.has_value_) {
        if (!has_value_) std::construct_at(&error_, other.error_);
    }
#if VARNO_HAS_STD_EXPECTED
    constexpr expected(const std::unexpected<E>& failure) noexcept : error_(failure.error()), has_value_(false) {}
    constexpr expected(const std::expected<void, E>& other) noexcept : has_value_(other.has_value()) {
        if (!has_value_) std::construct_at(&error_, other.error());
    }
    constexpr operator std::expected<void, E>() const noexcept {
        if (has_value_) return {};
        return std::expected<void, E>(std::unexpect, error_);
    }
#endif
    constexpr expected& operator=(expected&& other) noexcept {
        if (this != &other) {
            destroy();
            std::construct_at(this, std::move(other));
        }
        return *this;
    }
    constexpr expected& operator=(const expected& other) noexcept requires std::copy_constructible<E> {
        if (this != &other) {
            destroy();
            std::construct_at(this, other);
        }
        return *this;
    }
    constexpr ~expected() { destroy(); }

    [[nodiscard]] constexpr bool has_value() const noexcept { return has_value_; }
    constexpr explicit operator bool() const noexcept { return has_value_; }
    constexpr void operator*() const noexcept {
        if (!has_value_) detail::stop(detail::value_of_error);
    }
    constexpr void value() const noexcept {
        if (!has_value_) detail::stop(detail::value_of_error);
    }
    [[nodiscard]] constexpr E error() const noexcept {
        if (has_value_) detail::stop(detail::error_of_value);
        return error_;
    }
    template <class G = E>
    [[nodiscard]] constexpr E error_or(G&& fallback) const noexcept {
        return has_value_ ? static_cast<E>(std::forward<G>(fallback)) : error_;
    }
    template <class F>
    constexpr auto and_then(F&& f) const {
        using R = std::remove_cvref_t<std::invoke_result_t<F>>;
        static_assert(detail::is_varno_expected<R>, "and_then: f must return a varno::expected (a varno::result)");
        if (has_value_) return std::invoke(std::forward<F>(f));
        return R(unexpected<E>(error_));
    }
    template <class F>
    constexpr auto transform(F&& f) const {
        using U = std::remove_cv_t<std::invoke_result_t<F>>;
        if (!has_value_) return expected<U, E>(unexpected<E>(error_));
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f));
            return expected<U, E>();
        } else {
            return expected<U, E>(std::in_place, std::invoke(std::forward<F>(f)));
        }
    }
    template <class F>
    constexpr auto or_else(F&& f) const {
        using R = std::remove_cvref_t<std::invoke_result_t<F, E>>;
        static_assert(detail::is_varno_expected<R> && std::is_void_v<typename R::value_type>,
                      "or_else: f must return a varno::expected<void, ...>");
        if (has_value_) return R();
        return std::invoke(std::forward<F>(f), error_);
    }
    template <class F>
    constexpr auto transform_error(F&& f) const {
        using G = std::remove_cv_t<std::invoke_result_t<F, E>>;
        if (has_value_) return expected<void, G>();
        return expected<void, G>(unexpected<G>(std::invoke(std::forward<F>(f), error_)));
    }
    template <class G>
    friend constexpr bool operator==(const expected& x, const unexpected<G>& failure) noexcept {
        return !x.has_value_ && x.error_ == failure.error();
    }
    template <class G>
    friend constexpr bool operator==(const expected& x, const expected<void, G>& y) noexcept {
        if (x.has_value() != y.has_value()) return false;
        return x.has_value() || x.error_ == y.error();
    }

private:
    constexpr void destroy() noexcept {
        if (!has_value_) std::destroy_at(&error_);
    }

    // E need not be default-constructible: the union is empty then.
    union {
        E error_;
    };
    bool has_value_;
};

// What every fallible call returns: the value, or the error that kept it.
template <class T>
using result = expected<T, error>;

namespace detail {
inline unexpected<error> fail(errc code, int system_code = 0) noexcept {
    return unexpected<error>(error(code, system_code));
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
}  // namespace detail

// ---- Field values --------------------------------------------------------

// A value checked against its field at run time: card16(varno::checked(n))
// writes n when it fits and is the error out_of_range when it does not.
template <std::integral V>
struct checked_value {
    V value;
};
template <std::integral V>
[[nodiscard]] constexpr checked_value<V> checked(V value) noexcept {
    return {value};
}

namespace detail {
template <class Card, class V>
constexpr bool fits(V value) noexcept {
    if constexpr (std::is_signed_v<V>) {
        if (value < 0) return false;
    }
    return static_cast<std::make_unsigned_t<V>>(value) <= std::numeric_limits<Card>::max();
}
template <class V, class Card>
concept never_cut = std::unsigned_integral<V> && !std::same_as<std::remove_cv_t<V>, bool> &&
                    std::numeric_limits<V>::digits <= std::numeric_limits<Card>::digits;
// Not constexpr: reached while checking a constant, it is the compile error.
inline void value_does_not_fit_its_field() noexcept {}
}  // namespace detail

// What a CARD8, CARD16 or CARD32 field (a header's among them) takes: an
// unsigned type no wider than the field; a constant that fits, checked at
// compile time; or a value of a wider or signed type through checked().
// Nothing is ever cut to fit.
template <class Card>
class field_value {
public:
    template <detail::never_cut<Card> V>
    constexpr field_value(V value) noexcept : value_(value) {}
    // A wider or signed variable does not compile here: pass checked(v).
    template <std::integral V>
    requires(!detail::never_cut<V, Card>) consteval field_value(V value) noexcept : value_(static_cast<Card>(value)) {
        if (!detail::fits<Card>(value)) detail::value_does_not_fit_its_field();
    }
    template <std::integral V>
    constexpr field_value(checked_value<V> checked) noexcept
        : value_(static_cast<Card>(checked.value)), fits_(detail::fits<Card>(checked.value)) {}

    [[nodiscard]] constexpr Card value() const noexcept { return value_; }
    [[nodiscard]] constexpr bool fits() const noexcept { return fits_; }

private:
    Card value_;
    bool fits_ = true;
};

// ---- Bytes ---------------------------------------------------------------

// The element types a byte string may come in. An array of char, a string
// literal among them, is not taken as bytes (a literal's terminating zero
// would be sent): pass a std::string_view ("hi"sv).
template <class T>
concept byte_like = std::same_as<std::remove_cv_t<T>, CARD8> || std::same_as<std::remove_cv_t<T>, std::byte> ||
                    std::same_as < std::remove_cv_t<T>,
char > ;

template <class R>
concept byte_range =
    std::ranges::contiguous_range<R> && std::ranges::sized_range<R> && byte_like<std::ranges::range_value_t<R>> &&
    !(std::is_array_v<std::remove_cvref_t<R>> && std::same_as<std::remove_cv_t<std::ranges::range_value_t<R>>, char>);

// A contiguous range of exactly Element, for the CARD16 and CARD32 arrays.
template <class R, class Element>
concept range_of = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    std::same_as<std::remove_cv_t<std::ranges::range_value_t<R>>, Element>;

// A range whose elements are byte strings: the makings of a list.
template <class R>
concept byte_range_list =
    std::ranges::sized_range<R> && std::ranges::forward_range<R> && byte_range<std::ranges::range_reference_t<R>>;

template <byte_range R>
[[nodiscard]] std::span<const CARD8> as_card8(const R& bytes) noexcept {
    return {reinterpret_cast<const CARD8*>(std::ranges::data(bytes)), std::ranges::size(bytes)};
}

namespace detail {
template <class R>
inline constexpr bool is_char_span = false;
template <class C, std::size_t N>
inline constexpr bool is_char_span<std::span<C, N>> = std::same_as<std::remove_cv_t<C>, char>;

// A span of char that ends in a NUL is a C string's bytes, terminator
// and all (std::span("hi") is three of them): refused as data.
template <byte_range R>
constexpr bool ends_in_terminator(const R& bytes) noexcept {
    if constexpr (is_char_span<std::remove_cvref_t<R>>) {
        return !bytes.empty() && bytes.back() == '\0';
    } else {
        return false;
    }
}
}  // namespace detail

// Taking ownership of a C record is said out loud: basic_array(adopt, record).
struct adopt_t {
    explicit adopt_t() = default;
};
inline constexpr adopt_t adopt{};

// ---- Counted arrays ------------------------------------------------------

namespace detail {
template <class Record>
struct array_traits;

template <>
struct array_traits<ARRAY8> {
    using element = CARD8;
    static constexpr std::size_t max_length = std::numeric_limits<decltype(ARRAY8::length)>::max();
    static int32_t alloc(ARRAY8* a, int32_t n) noexcept { return VarnoAllocARRAY8(a, n); }
    static void dispose(ARRAY8* a) noexcept { VarnoDisposeARRAY8(a); }
    static int32_t read(VarnoBuffer* b, ARRAY8* a) noexcept { return VarnoReadARRAY8(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAY8* a) noexcept { return VarnoWriteARRAY8(b, a); }
};

template <>
struct array_traits<ARRAY16> {
    using element = CARD16;
    static constexpr std::size_t max_length = std::numeric_limits<decltype(ARRAY16::length)>::max();
    static int32_t alloc(ARRAY16* a, int32_t n) noexcept { return VarnoAllocARRAY16(a, n); }
    static void dispose(ARRAY16* a) noexcept { VarnoDisposeARRAY16(a); }
    static int32_t read(VarnoBuffer* b, ARRAY16* a) noexcept { return VarnoReadARRAY16(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAY16* a) noexcept { return VarnoWriteARRAY16(b, a); }
};

template <>
struct array_traits<ARRAY32> {
    using element = CARD32;
    static constexpr std::size_t max_length = std::numeric_limits<decltype(ARRAY32::length)>::max();
    static int32_t alloc(ARRAY32* a, int32_t n) noexcept { return VarnoAllocARRAY32(a, n); }
    static void dispose(ARRAY32* a) noexcept { VarnoDisposeARRAY32(a); }
    static int32_t read(VarnoBuffer* b, ARRAY32* a) noexcept { return VarnoReadARRAY32(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAY32* a) noexcept { return VarnoWriteARRAY32(b, a); }
};

template <>
struct array_traits<ARRAYofARRAY8> {
    static constexpr std::size_t max_length = std::numeric_limits<decltype(ARRAYofARRAY8::length)>::max();
    static int32_t alloc(ARRAYofARRAY8* a, int32_t n) noexcept { return VarnoAllocARRAYofARRAY8(a, n); }
    static void dispose(ARRAYofARRAY8* a) noexcept { VarnoDisposeARRAYofARRAY8(a); }
    static int32_t read(VarnoBuffer* b, ARRAYofARRAY8* a) noexcept { return VarnoReadARRAYofARRAY8(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAYofARRAY8* a) noexcept { return VarnoWriteARRAYofARRAY8(b, a); }
};

// A failed read is a message that ran out, unless bytes were still there
// when the heap refused.
inline error read_failure(const VarnoBuffer& view) noexcept {
    return error(VarnoReadRemaining(&view) > 0 ? errc::heap_refused : errc::cut_short);
}
}  // namespace detail

// Whether an array's bytes are wiped before its storage goes back to the
// heap: for plain text and other secrets.
enum class storage : bool { plain, wiped };

// A counted array of CARD8, CARD16 or CARD32 that owns its storage: a
// contiguous range of its elements, move-only. What points into it comes
// only from an array that outlives the statement: from a temporary, the
// elements come out by value and begin(), end() and data() do not compile.
template <class Record, storage Storage = storage::plain>
class basic_array {
    using traits = detail::array_traits<Record>;

public:
    using record_type = Record;
    using value_type = typename traits::element;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    static constexpr std::size_t max_size = traits::max_length;

    basic_array() noexcept = default;
    // Takes ownership of a record whose storage came from the process heap.
    basic_array(adopt_t, Record owned) noexcept : record_(owned) {}
    basic_array(basic_array&& other) noexcept : record_(std::exchange(other.record_, Record{})) {}
    basic_array& operator=(basic_array&& other) noexcept {
        if (this != &other) {
            dispose();
            record_ = std::exchange(other.record_, Record{});
        }
        return *this;
    }
    basic_array(const basic_array&) = delete;
    basic_array& operator=(const basic_array&) = delete;
    ~basic_array() { dispose(); }

    // n zero elements.
    [[nodiscard]] static result<basic_array> allocate(std::size_t n) noexcept {
        if (n > max_size) return detail::fail(errc::too_long);
        basic_array made;
        if (traits::alloc(&made.record_, static_cast<int32_t>(n)) == 0) return detail::fail(errc::heap_refused);
        if (n != 0) std::memset(made.record_.data, 0, n * sizeof(value_type));
        return made;
    }

    // A copy of the elements: bytes (CARD8, std::byte, char) for an array8,
    // CARD16 or CARD32 for the others.
    template <class R>
    requires(std::same_as<value_type, CARD8> ? byte_range<R> : range_of<R, value_type>)
        [[nodiscard]] static result<basic_array> make(const R& elements) noexcept {
        if constexpr (std::same_as<value_type, CARD8>) {
            if (detail::ends_in_terminator(elements)) return detail::fail(errc::terminating_nul);
        }
        const std::size_t n = std::ranges::size(elements);
        if (n > max_size) return detail::fail(errc::too_long);
        basic_array made;
        if (traits::alloc(&made.record_, static_cast<int32_t>(n)) == 0) return detail::fail(errc::heap_refused);
        if (n != 0) std::memcpy(made.record_.data, std::ranges::data(elements), n * sizeof(value_type));
        return made;
    }
    [[nodiscard]] static result<basic_array> make(std::initializer_list<value_type> elements) noexcept {
        return make(std::span<const value_type>(elements.begin(), elements.size()));
    }

    [[nodiscard]] std::size_t size() const noexcept { return record_.length; }
    [[nodiscard]] bool empty() const noexcept { return record_.length == 0; }

    [[nodiscard]] value_type* data() & noexcept VARNO_LIFETIMEBOUND { return record_.data; }
    [[nodiscard]] const value_type* data() const& noexcept VARNO_LIFETIMEBOUND { return record_.data; }
    const value_type* data() const&& = delete;
    [[nodiscard]] iterator begin() & noexcept VARNO_LIFETIMEBOUND { return record_.data; }
    [[nodiscard]] iterator end() & noexcept VARNO_LIFETIMEBOUND { return record_.data + size(); }
    [[nodiscard]] const_iterator begin() const& noexcept VARNO_LIFETIMEBOUND { return record_.data; }
    [[nodiscard]] const_iterator end() const& noexcept VARNO_LIFETIMEBOUND { return record_.data + size(); }
    const_iterator begin() const&& = delete;
    const_iterator end() const&& = delete;

    [[nodiscard]] value_type& operator[](std::size_t i) & noexcept VARNO_LIFETIMEBOUND {
        detail::check_index(i, size());
        return record_.data[i];
    }
    [[nodiscard]] const value_type& operator[](std::size_t i) const& noexcept VARNO_LIFETIMEBOUND {
        detail::check_index(i, size());
        return record_.data[i];
    }
    [[nodiscard]] value_type operator[](std::size_t i) const&& noexcept {
        detail::check_index(i, size());
        return record_.data[i];
    }
    // The element, or out_of_range.
    [[nodiscard]] result<value_type> at(std::size_t i) const noexcept {
        if (i >= size()) return detail::fail(errc::out_of_range);
        return record_.data[i];
    }
    // An empty array's front() or back() stops the program.
    [[nodiscard]] value_type& front() & noexcept VARNO_LIFETIMEBOUND { return record_.data[first()]; }
    [[nodiscard]] const value_type& front() const& noexcept VARNO_LIFETIMEBOUND { return record_.data[first()]; }
    [[nodiscard]] value_type front() const&& noexcept { return record_.data[first()]; }
    [[nodiscard]] value_type& back() & noexcept VARNO_LIFETIMEBOUND { return record_.data[last()]; }
    [[nodiscard]] const value_type& back() const& noexcept VARNO_LIFETIMEBOUND { return record_.data[last()]; }
    [[nodiscard]] value_type back() const&& noexcept { return record_.data[last()]; }

    // The C record, for the C functions; it stays owned by this object.
    [[nodiscard]] Record* c_record() & noexcept VARNO_LIFETIMEBOUND { return &record_; }
    [[nodiscard]] const Record* c_record() const& noexcept VARNO_LIFETIMEBOUND { return &record_; }
    const Record* c_record() const&& = delete;
    // Gives the record up: the caller disposes of it.
    [[nodiscard]] Record release() noexcept { return std::exchange(record_, Record{}); }

    // Secrets compare in a time that does not depend on where they differ.
    friend bool operator==(const basic_array& a, const basic_array& b) noexcept {
        if (a.size() != b.size()) return false;
        if constexpr (Storage == storage::wiped) {
            value_type differ = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                differ |= static_cast<value_type>(a.record_.data[i] ^ b.record_.data[i]);
            }
            return differ == 0;
        } else {
            return a.empty() || std::memcmp(a.record_.data, b.record_.data, a.size() * sizeof(value_type)) == 0;
        }
    }

    // Hex: CARD8s as one run of digits, wider elements separated by spaces.
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out,
                                                         const basic_array& a) requires(Storage == storage::plain) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (sizeof(value_type) > 1 && i > 0) out.put(' ');
            detail::put_hex(out, a.record_.data[i], 2 * static_cast<int>(sizeof(value_type)));
        }
        return out;
    }

private:
    std::size_t first() const noexcept {
        detail::check_not_empty(size());
        return 0;
    }
    std::size_t last() const noexcept {
        detail::check_not_empty(size());
        return size() - 1;
    }
    void dispose() noexcept {
        if constexpr (Storage == storage::wiped) {
            if (record_.data != nullptr) detail::wipe(record_.data, size() * sizeof(value_type));
        }
        traits::dispose(&record_);
    }

    Record record_{};
};

using array8 = basic_array<ARRAY8>;
using array16 = basic_array<ARRAY16>;
using array32 = basic_array<ARRAY32>;
// Plain text from unwrap: wiped before its storage is freed.
using secret_bytes = basic_array<ARRAY8, storage::wiped>;

// Elements come out as const spans, so that one cannot be assigned to.
// NOLINTBEGIN(readability-const-return-type)

// A list of byte strings that owns them. Its elements come out read-only,
// as spans of bytes: the list alone decides what its records hold. They
// are views into the list, so a temporary list hands out none.
class array_of_array8 {
    using traits = detail::array_traits<ARRAYofARRAY8>;

public:
    using record_type = ARRAYofARRAY8;
    using value_type = std::span<const CARD8>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    static constexpr std::size_t max_size = traits::max_length;

    // Random access; not contiguous, as each element is made on the way
    // out.
    class iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::span<const CARD8>;
        using difference_type = std::ptrdiff_t;
        using reference = const value_type;
        using pointer = void;

        iterator() noexcept = default;
        explicit iterator(const ARRAY8* at) noexcept : at_(at) {}
        const value_type operator*() const noexcept { return {at_->data, at_->length}; }
        const value_type operator[](difference_type n) const noexcept { return *(*this + n); }
        iterator& operator++() noexcept {
            ++at_;
            return *this;
        }
        iterator operator++(int) noexcept { return iterator(at_++); }
        iterator& operator--() noexcept {
            --at_;
            return *this;
        }
        iterator operator--(int) noexcept { return iterator(at_--); }
        iterator& operator+=(difference_type n) noexcept {
            at_ += n;
            return *this;
        }
        iterator& operator-=(difference_type n) noexcept {
            at_ -= n;
            return *this;
        }
        friend iterator operator+(iterator i, difference_type n) noexcept { return i += n; }
        friend iterator operator+(difference_type n, iterator i) noexcept { return i += n; }
        friend iterator operator-(iterator i, difference_type n) noexcept { return i -= n; }
        friend difference_type operator-(iterator a, iterator b) noexcept { return a.at_ - b.at_; }
        friend bool operator==(iterator, iterator) noexcept = default;
        friend auto operator<=>(iterator, iterator) noexcept = default;

    private:
        const ARRAY8* at_ = nullptr;
    };
    using const_iterator = iterator;

    array_of_array8() noexcept = default;
    // Takes ownership of a record whose storage came from the process heap.
    array_of_array8(adopt_t, ARRAYofARRAY8 owned) noexcept : record_(owned) {}
    array_of_array8(array_of_array8&& other) noexcept : record_(std::exchange(other.record_, ARRAYofARRAY8{})) {}
    array_of_array8& operator=(array_of_array8&& other) noexcept {
        if (this != &other) {
            traits::dispose(&record_);
            record_ = std::exchange(other.record_, ARRAYofARRAY8{});
        }
        return *this;
    }
    array_of_array8(const array_of_array8&) = delete;
    array_of_array8& operator=(const array_of_array8&) = delete;
    ~array_of_array8() { traits::dispose(&record_); }

    // n empty elements.
    [[nodiscard]] static result<array_of_array8> allocate(std::size_t n) noexcept {
        if (n > max_size) return detail::fail(errc::too_long);
        array_of_array8 made;
        if (traits::alloc(&made.record_, static_cast<int32_t>(n)) == 0) return detail::fail(errc::heap_refused);
        return made;
    }
    // A copy of each byte string of any sized range of them.
    template <byte_range_list R>
    [[nodiscard]] static result<array_of_array8> make(const R& elements) noexcept {
        auto made = allocate(std::ranges::size(elements));
        if (!made) return made;
        ARRAY8* place = made->record_.data;
        for (const auto& element : elements) {
            if (detail::ends_in_terminator(element)) return detail::fail(errc::terminating_nul);
            const std::span<const CARD8> bytes = as_card8(element);
            if (bytes.size() > array8::max_size) return detail::fail(errc::too_long);
            const ARRAY8 view{static_cast<CARD16>(bytes.size()), const_cast<CARD8*>(bytes.data())};
            if (VarnoCopyARRAY8(&view, place++) == 0) return detail::fail(errc::heap_refused);
        }
        return made;
    }

    [[nodiscard]] std::size_t size() const noexcept { return record_.length; }
    [[nodiscard]] bool empty() const noexcept { return record_.length == 0; }
    [[nodiscard]] iterator begin() const& noexcept VARNO_LIFETIMEBOUND { return iterator(record_.data); }
    [[nodiscard]] iterator end() const& noexcept VARNO_LIFETIMEBOUND { return iterator(record_.data + size()); }
    iterator begin() const&& = delete;
    iterator end() const&& = delete;
    [[nodiscard]] const value_type operator[](std::size_t i) const& noexcept VARNO_LIFETIMEBOUND {
        detail::check_index(i, size());
        return element(i);
    }
    const value_type operator[](std::size_t i) const&& = delete;
    // The element, or out_of_range.
    [[nodiscard]] result<value_type> at(std::size_t i) const& noexcept VARNO_LIFETIMEBOUND {
        if (i >= size()) return detail::fail(errc::out_of_range);
        return element(i);
    }
    result<value_type> at(std::size_t i) const&& = delete;
    // An empty list's front() or back() stops the program.
    [[nodiscard]] const value_type front() const& noexcept VARNO_LIFETIMEBOUND {
        detail::check_not_empty(size());
        return element(0);
    }
    [[nodiscard]] const value_type back() const& noexcept VARNO_LIFETIMEBOUND {
        detail::check_not_empty(size());
        return element(size() - 1);
    }
    const value_type front() const&& = delete;
    const value_type back() const&& = delete;

    [[nodiscard]] ARRAYofARRAY8* c_record() & noexcept VARNO_LIFETIMEBOUND { return &record_; }
    [[nodiscard]] const ARRAYofARRAY8* c_record() const& noexcept VARNO_LIFETIMEBOUND { return &record_; }
    const ARRAYofARRAY8* c_record() const&& = delete;
    [[nodiscard]] ARRAYofARRAY8 release() noexcept { return std::exchange(record_, ARRAYofARRAY8{}); }

    friend bool operator==(const array_of_array8& a, const array_of_array8& b) noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (VarnoARRAY8Equal(&a.record_.data[i], &b.record_.data[i]) == 0) return false;
        }
        return true;
    }

    // Each element in hex, separated by spaces.
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out,
                                                         const array_of_array8& a) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i > 0) out.put(' ');
            for (const CARD8 byte : a.element(i)) detail::put_hex(out, byte, 2);
        }
        return out;
    }

private:
    value_type element(std::size_t i) const noexcept { return {record_.data[i].data, record_.data[i].length}; }

    ARRAYofARRAY8 record_{};
};
// NOLINTEND(readability-const-return-type)

// ---- Messages ------------------------------------------------------------

struct header {
    CARD16 version = 0;
    CARD16 opcode = 0;
    CARD16 length = 0;  // bytes after the header
    friend bool operator==(const header&, const header&) noexcept = default;

    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out, const header& h) {
        return out << "version " << h.version << ", opcode " << h.opcode << ", length " << h.length;
    }
};

// Message storage that owns its heap block (freed with free, as the library
// requires). bytes() is the message it holds: the one received into it, or
// the one finished in it.
class buffer {
public:
    buffer() noexcept = default;
    // Takes ownership of a C buffer whose storage came from the process heap.
    buffer(adopt_t, VarnoBuffer owned) noexcept : record_(owned) {}
    buffer(buffer&& other) noexcept : record_(std::exchange(other.record_, VarnoBuffer{})) {}
    buffer& operator=(buffer&& other) noexcept {
        if (this != &other) {
            release_storage();
            record_ = std::exchange(other.record_, VarnoBuffer{});
        }
        return *this;
    }
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;
    ~buffer() { release_storage(); }

    [[nodiscard]] std::span<const CARD8> bytes() const& noexcept VARNO_LIFETIMEBOUND {
        const int32_t end = record_.count < record_.size ? record_.count : record_.size;
        return {record_.data, static_cast<std::size_t>(end > 0 ? end : 0)};
    }
    std::span<const CARD8> bytes() const&& = delete;
    // Whether it holds no message (moved from, or nothing received yet).
    [[nodiscard]] bool empty() const noexcept { return record_.data == nullptr || record_.count <= 0; }
    // Bytes of storage.
    [[nodiscard]] std::size_t capacity() const noexcept {
        return static_cast<std::size_t>(record_.size > 0 ? record_.size : 0);
    }

    [[nodiscard]] VarnoBuffer* c_buffer() & noexcept VARNO_LIFETIMEBOUND { return &record_; }
    [[nodiscard]] const VarnoBuffer* c_buffer() const& noexcept VARNO_LIFETIMEBOUND { return &record_; }
    const VarnoBuffer* c_buffer() const&& = delete;
    [[nodiscard]] VarnoBuffer release() noexcept { return std::exchange(record_, VarnoBuffer{}); }

private:
    // A buffer handed on is known empty where it is dropped: no call then.
    void release_storage() const noexcept {
        if (record_.data != nullptr) std::free(record_.data);
    }

    VarnoBuffer record_{};
};

// A message being built. It owns its storage and is held by value: chained
// on a temporary, every step hands the message on by value, so nothing can
// be left pointing into it. The header's length is the bytes the fields
// take, filled in by finish(). The first field that cannot be written is
// the error finish() returns; the fields after it are not written. A
// message finished or moved from takes no more fields: finishing it again
// is the error no_message.
//
// Room: VarnoBufferCapacity (8192) bytes of message; storage handed in
// serves when it has more than that, and then holds its size less 32 bytes.
class message {
    // The message's C record lives in the last bytes of its own storage,
    // and the message holds only its address. Every C call then finds the
    // record where the last one left it, as a C caller's own would be, and
    // handing a message on along a chain copies one pointer: a record copied
    // from temporary to temporary would make every step wait for the cursor
    // the library had just stored (measured at 1.4 times the C calls' time
    // for a 96-byte message).
    static constexpr int32_t record_room = 32;
    static constexpr int32_t fresh_size = VarnoBufferCapacity + record_room;
    static_assert(sizeof(VarnoBuffer) <= record_room && alignof(VarnoBuffer) <= 8);

public:
    message(field_value<CARD16> version, field_value<CARD16> opcode) noexcept : message(buffer{}, version, opcode) {}
    message(buffer&& reused, field_value<CARD16> version, field_value<CARD16> opcode) noexcept {
        VarnoBuffer storage = reused.release();
        if (storage.size < fresh_size) {
            ARRAY8 block{};
            const bool allocated = VarnoAllocARRAY8(&block, fresh_size) == 1;
            std::free(storage.data);
            if (!allocated) {
                failure_ = errc::heap_refused;
                return;
            }
            storage = {block.data, fresh_size, 0, 0};
        }
        // 8-aligned from the start of a heap block; count keeps the
        // storage's whole size, which the field writes never look at.
        const int32_t room = (storage.size - record_room) & ~int32_t{7};
        record_ = ::new (storage.data + room) VarnoBuffer{storage.data, room, 0, storage.size};
        if (!version.fits() || !opcode.fits()) failure_ = errc::out_of_range;
        // A length the room holds, so the storage is kept; the real one is
        // filled in by finish().
        const VarnoHeader header{version.value(), opcode.value(),
                                 static_cast<CARD16>(room - 6 < 65535 ? room - 6 : 65535)};
        (void)VarnoWriteHeader(record_, &header);
    }
    message(message&& other) noexcept
        : record_(std::exchange(other.record_, nullptr)), failure_(std::exchange(other.failure_, errc::no_message)) {}
    message& operator=(message&& other) noexcept {
        if (this != &other) {
            release_storage();
            record_ = std::exchange(other.record_, nullptr);
            failure_ = std::exchange(other.failure_, errc::no_message);
        }
        return *this;
    }
    message(const message&) = delete;
    message& operator=(const message&) = delete;
    ~message() { release_storage(); }

    message& card8(field_value<CARD8> value) & noexcept { return card(VarnoWriteCARD8, value); }
    message& card16(field_value<CARD16> value) & noexcept { return card(VarnoWriteCARD16, value); }
    message& card32(field_value<CARD32> value) & noexcept { return card(VarnoWriteCARD32, value); }
    template <byte_range R>
    message& array8(const R& bytes) & noexcept {
        if (detail::ends_in_terminator(bytes)) return refuse(errc::terminating_nul);
        const std::span<const CARD8> s = as_card8(bytes);
        if (s.size() > varno::array8::max_size) return refuse(errc::too_long);
        const ARRAY8 view{static_cast<CARD16>(s.size()), const_cast<CARD8*>(s.data())};
        return write(VarnoWriteARRAY8, &view);
    }
    template <range_of<CARD16> R>
    message& array16(const R& values) & noexcept {
        return counted<ARRAY16>(std::ranges::data(values), std::ranges::size(values));
    }
    template <range_of<CARD32> R>
    message& array32(const R& values) & noexcept {
        return counted<ARRAY32>(std::ranges::data(values), std::ranges::size(values));
    }
    message& array16(std::initializer_list<CARD16> values) & noexcept {
        return counted<ARRAY16>(values.begin(), values.size());
    }
    message& array32(std::initializer_list<CARD32> values) & noexcept {
        return counted<ARRAY32>(values.begin(), values.size());
    }
    message& array_of_array8(const varno::array_of_array8& list) & noexcept {
        return write(VarnoWriteARRAYofARRAY8, list.c_record());
    }
    // Any sized range of byte strings: the count, then each string.
    template <byte_range_list R>
    message& array_of_array8(const R& list) & noexcept {
        if (std::ranges::size(list) > varno::array_of_array8::max_size) return refuse(errc::too_long);
        card8(checked(std::ranges::size(list)));
        for (const auto& element : list) array8(element);
        return *this;
    }

    // The same steps on a temporary, handing the message on by value (a
    // chain left unfinished is a message lost).
    [[nodiscard]] message card8(field_value<CARD8> value) && noexcept { return std::move(card8(value)); }
    [[nodiscard]] message card16(field_value<CARD16> value) && noexcept { return std::move(card16(value)); }
    [[nodiscard]] message card32(field_value<CARD32> value) && noexcept { return std::move(card32(value)); }
    template <byte_range R>
    [[nodiscard]] message array8(const R& bytes) && noexcept {
        return std::move(array8(bytes));
    }
    template <range_of<CARD16> R>
    [[nodiscard]] message array16(const R& values) && noexcept {
        return std::move(array16(values));
    }
    template <range_of<CARD32> R>
    [[nodiscard]] message array32(const R& values) && noexcept {
        return std::move(array32(values));
    }
    [[nodiscard]] message array16(std::initializer_list<CARD16> values) && noexcept {
        return std::move(array16(values));
    }
    [[nodiscard]] message array32(std::initializer_list<CARD32> values) && noexcept {
        return std::move(array32(values));
    }
    [[nodiscard]] message array_of_array8(const varno::array_of_array8& list) && noexcept {
        return std::move(array_of_array8(list));
    }
    template <byte_range_list R>
    [[nodiscard]] message array_of_array8(const R& list) && noexcept {
        return std::move(array_of_array8(list));
    }

    // Whether every field so far was written whole.
    [[nodiscard]] bool ok() const noexcept { return failure_ == errc{}; }

    // The whole message, its length filled in, in a buffer of its own (the
    // storage whole, for the next message to reuse). The message is spent:
    // it takes no more fields, and finishing it again is no_message.
    [[nodiscard]] result<buffer> finish() && noexcept {
        if (!ok()) return detail::fail(failure_);
        CARD8* const data = record_->data;
        const int32_t end = record_->cursor;
        if (end - 6 > 65535) return detail::fail(errc::too_long);
        data[4] = static_cast<CARD8>((end - 6) >> 8);
        data[5] = static_cast<CARD8>(end - 6);
        const int32_t size = std::exchange(record_, nullptr)->count;
        failure_ = errc::no_message;
        return result<buffer>(std::in_place, adopt, VarnoBuffer{data, size, end, end});
    }

private:
    void release_storage() noexcept {
        if (record_ != nullptr) std::free(record_->data);
    }
    message& refuse(errc why) noexcept {
        if (ok()) failure_ = why;
        return *this;
    }
    // Every write checks ok() first: a message with no record is never ok.
    template <class Write, class Argument>
    message& write(Write c_write, Argument argument) noexcept {
        if (ok() && c_write(record_, argument) == 0) failure_ = errc::no_room;
        return *this;
    }
    template <class Write, class Card>
    message& card(Write c_write, field_value<Card> value) noexcept {
        if (!value.fits()) return refuse(errc::out_of_range);
        return write(c_write, CARD32{value.value()});
    }
    template <class Record, class Element>
    message& counted(const Element* values, std::size_t n) noexcept {
        if (n > detail::array_traits<Record>::max_length) return refuse(errc::too_long);
        const Record view{static_cast<CARD8>(n), const_cast<Element*>(values)};
        return write(detail::array_traits<Record>::write, &view);
    }

    VarnoBuffer* record_ = nullptr;  // in the storage; null once moved from, finished or refused
    errc failure_{};
};

class message_reader;
namespace detail {
result<message_reader> start_reading(std::span<const CARD8> bytes, buffer&& owned) noexcept;
}

// Reads one message field by field: made by parse() it owns the buffer it
// reads, so nothing can reuse that buffer while it reads, and hands it
// back with std::move(reader).release(); made by parse_borrowed() it reads
// bytes the caller keeps alive. It starts at the header and reads no
// further than the header's length. A reader moved from reads nothing:
// every field is the error no_message.
class message_reader {
public:
    message_reader(message_reader&& other) noexcept
        : view_(std::exchange(other.view_, VarnoBuffer{})),
          received_(std::exchange(other.received_, 0)),
          header_(std::exchange(other.header_, VarnoHeader{})),
          length_matches_(std::exchange(other.length_matches_, false)),
          owned_(std::move(other.owned_)) {}
    message_reader& operator=(message_reader&& other) noexcept {
        if (this != &other) {
            view_ = std::exchange(other.view_, VarnoBuffer{});
            received_ = std::exchange(other.received_, 0);
            header_ = std::exchange(other.header_, VarnoHeader{});
            length_matches_ = std::exchange(other.length_matches_, false);
            owned_ = std::move(other.owned_);
        }
        return *this;
    }
    message_reader(const message_reader&) = delete;
    message_reader& operator=(const message_reader&) = delete;

    [[nodiscard]] varno::header header() const noexcept { return {header_.version, header_.opcode, header_.length}; }
    // Whether the header's length is exactly the bytes after it.
    [[nodiscard]] bool length_matches() const noexcept { return length_matches_; }
    // Bytes not yet read, up to the header's length.
    [[nodiscard]] std::size_t remaining() const noexcept {
        const int32_t left = VarnoReadRemaining(&view_);
        return static_cast<std::size_t>(left > 0 ? left : 0);
    }

    [[nodiscard]] result<CARD8> card8() noexcept { return card<CARD8>(VarnoReadCARD8); }
    [[nodiscard]] result<CARD16> card16() noexcept { return card<CARD16>(VarnoReadCARD16); }
    [[nodiscard]] result<CARD32> card32() noexcept { return card<CARD32>(VarnoReadCARD32); }
    [[nodiscard]] result<varno::array8> array8() noexcept { return array<varno::array8>(); }
    [[nodiscard]] result<varno::array16> array16() noexcept { return array<varno::array16>(); }
    [[nodiscard]] result<varno::array32> array32() noexcept { return array<varno::array32>(); }
    [[nodiscard]] result<varno::array_of_array8> array_of_array8() noexcept { return array<varno::array_of_array8>(); }

    // The buffer it read, for the next receive (empty for a borrowing
    // reader); the reader reads nothing after.
    [[nodiscard]] buffer release() && noexcept {
        view_ = VarnoBuffer{};
        return std::move(owned_);
    }

    // Only parse() and parse_borrowed() make the key, so only they make a
    // reader; the key lets the result make it in place.
    class made_by_parse {
        friend result<message_reader> detail::start_reading(std::span<const CARD8>, buffer&&) noexcept;
        made_by_parse() = default;
    };
    message_reader(made_by_parse, std::span<const CARD8> bytes, buffer&& owned) noexcept
        : view_{const_cast<CARD8*>(bytes.data()), 6, 0, 6},  // the C reads only read
          received_(bytes.size()),
          owned_(std::move(owned)) {}

private:
    friend result<message_reader> detail::start_reading(std::span<const CARD8>, buffer&&) noexcept;

    // Reads the header where the reader will stay: the record the C calls
    // update is never copied after them.
    void start() noexcept {
        (void)VarnoReadHeader(&view_, &header_);
        const std::size_t announced = std::size_t{header_.length} + 6;
        length_matches_ = announced == received_;
        view_.count = view_.size = static_cast<int32_t>(announced < received_ ? announced : received_);
    }
    error read_failure() const noexcept {
        return view_.data == nullptr ? error(errc::no_message) : detail::read_failure(view_);
    }

    template <class Card, class Read>
    result<Card> card(Read read) noexcept {
        Card value;
        if (read(&view_, &value) == 0) return unexpected<error>(read_failure());
        return value;
    }
    template <class Array>
    result<Array> array() noexcept {
        // Read straight into the result: no record is moved or disposed of
        // on the way out.
        result<Array> made(std::in_place);
        if (detail::array_traits<typename Array::record_type>::read(&view_, made->c_record()) == 0) {
            made = unexpected<error>(read_failure());
        }
        return made;
    }

    VarnoBuffer view_;
    std::size_t received_;
    // As the C call left it: read field by field later, not copied whole
    // straight after its piecewise stores.
    VarnoHeader header_{};
    bool length_matches_ = false;
    buffer owned_;
};

namespace detail {
inline result<message_reader> start_reading(std::span<const CARD8> bytes, buffer&& owned) noexcept {
    // One object returned on every path, so that it is made in place.
    result<message_reader> made =
        bytes.size() < 6
            ? result<message_reader>(detail::fail(errc::short_datagram))
            : result<message_reader>(std::in_place, message_reader::made_by_parse{}, bytes, std::move(owned));
    if (made) made->start();
    return made;
}
}  // namespace detail

// A reader of the message a buffer holds, owning the buffer:
// varno::parse(std::move(in)). A buffer that holds nothing is no_message.
[[nodiscard]] inline result<message_reader> parse(buffer&& received) noexcept {
    if (received.c_buffer()->data == nullptr) return detail::fail(errc::no_message);
    const std::span<const CARD8> bytes = received.bytes();
    return detail::start_reading(bytes, std::move(received));
}
// A buffer is read by handing it over (parse(std::move(in))), or through
// parse_borrowed(in.bytes()) while in is kept alive and left alone.
result<message_reader> parse(const buffer&) = delete;

// A reader of the message in bytes the caller owns and keeps alive, and
// does not change, while the reader lives: any contiguous range of
// byte-sized elements (a datagram from an event loop, recvmmsg or
// io_uring). Temporaries that own their bytes are refused at compile time.
template <byte_range R>
requires(std::is_lvalue_reference_v<R> || std::ranges::borrowed_range<R>)
    [[nodiscard]] result<message_reader> parse_borrowed(R&& bytes) noexcept {
    return detail::start_reading(as_card8(bytes), buffer{});
}

// ---- Keys, the cipher and wrapping ---------------------------------------

using block = std::array<CARD8, 8>;

// An 8-byte key, wiped when destroyed and when moved from. There is
// deliberately no std::hash<varno::key>: a hash table keyed by secrets
// answers in a time that depends on them. Its bytes come out as std::byte,
// which no stream prints as text; show one only on purpose, with reveal().
class key {
public:
    key() noexcept = default;  // all zero
    explicit key(std::span<const CARD8, 8> bytes) noexcept { std::memcpy(key_.data, bytes.data(), 8); }
    explicit key(std::span<const std::byte, 8> bytes) noexcept { std::memcpy(key_.data, bytes.data(), 8); }
    // Byte 0 is the most significant.
    explicit key(std::uint64_t value) noexcept {
        for (int i = 7; i >= 0; --i, value >>= 8) key_.data[i] = static_cast<CARD8>(value);
    }
    key(const key&) noexcept = default;
    key& operator=(const key&) noexcept = default;
    key(key&& other) noexcept : key_(other.key_) { other.clear(); }
    key& operator=(key&& other) noexcept {
        if (this != &other) {
            key_ = other.key_;
            other.clear();
        }
        return *this;
    }
    ~key() { clear(); }

    // A fresh key from the system's secure random source.
    [[nodiscard]] static key generate() noexcept {
        key made;
        VarnoGenerateKey(&made.key_);
        return made;
    }

    key& operator++() noexcept {
        VarnoIncrementKey(&key_);
        return *this;
    }
    key& operator--() noexcept {
        VarnoDecrementKey(&key_);
        return *this;
    }
    key operator++(int) noexcept {
        key before = *this;
        ++*this;
        return before;
    }
    key operator--(int) noexcept {
        key before = *this;
        --*this;
        return before;
    }
    // Takes the same time wherever the keys differ.
    friend bool operator==(const key& a, const key& b) noexcept { return VarnoCompareKeys(&a.key_, &b.key_) == 1; }

    [[nodiscard]] std::span<const std::byte, 8> bytes() const& noexcept VARNO_LIFETIMEBOUND {
        return std::span<const std::byte, 8>(reinterpret_cast<const std::byte*>(key_.data), 8);
    }
    std::span<const std::byte, 8> bytes() const&& = delete;
    [[nodiscard]] VarnoAuthKey* c_key() & noexcept VARNO_LIFETIMEBOUND { return &key_; }
    [[nodiscard]] const VarnoAuthKey* c_key() const& noexcept VARNO_LIFETIMEBOUND { return &key_; }
    const VarnoAuthKey* c_key() const&& = delete;

private:
    void clear() noexcept { detail::wipe(key_.data, sizeof key_.data); }

    VarnoAuthKey key_{};
};

// A key's 16 hex digits, for the rare place that must show one; wiped when
// destroyed, and neither copied nor moved, so the digits stay in one place.
class revealed_key {
public:
    explicit revealed_key(const key& k) noexcept {
        constexpr std::string_view hex_digits = "0123456789abcdef";
        const VarnoAuthKey& bytes = *k.c_key();
        for (std::size_t i = 0; i < 8; ++i) {
            text_[2 * i] = hex_digits[bytes.data[i] >> 4];
            text_[2 * i + 1] = hex_digits[bytes.data[i] & 0xfu];
        }
    }
    revealed_key(const revealed_key&) = delete;
    revealed_key& operator=(const revealed_key&) = delete;
    ~revealed_key() { detail::wipe(text_.data(), text_.size()); }
    [[nodiscard]] const char* c_str() const& noexcept VARNO_LIFETIMEBOUND { return text_.data(); }
    const char* c_str() const&& = delete;
    [[nodiscard]] std::string_view view() const& noexcept VARNO_LIFETIMEBOUND { return {text_.data(), 16}; }
    std::string_view view() const&& = delete;

    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out,
                                                         const revealed_key& r) {
        return out << r.text_.data();
    }

private:
    std::array<char, 17> text_{};
};
[[nodiscard]] inline revealed_key reveal(const key& k) noexcept { return revealed_key(k); }

// The DES schedule of one DES key (parity bits ignored), wiped when
// destroyed and when moved from; move-only.
class des_schedule {
public:
    explicit des_schedule(std::span<const CARD8, 8> des_key) noexcept { _VarnoAuthSetup(des_key.data(), &schedule_); }
    explicit des_schedule(std::span<const std::byte, 8> des_key) noexcept {
        _VarnoAuthSetup(reinterpret_cast<const CARD8*>(des_key.data()), &schedule_);
    }
    // The key's 8 bytes taken as the DES key.
    explicit des_schedule(const key& des_key) noexcept { _VarnoAuthSetup(des_key.c_key()->data, &schedule_); }
    des_schedule(des_schedule&& other) noexcept : schedule_(other.schedule_) { other.clear(); }
    des_schedule& operator=(des_schedule&& other) noexcept {
        if (this != &other) {
            schedule_ = other.schedule_;
            other.clear();
        }
        return *this;
    }
    des_schedule(const des_schedule&) = delete;
    des_schedule& operator=(const des_schedule&) = delete;
    ~des_schedule() { clear(); }

    [[nodiscard]] block encrypt(std::span<const CARD8, 8> in) const noexcept { return run(in, 1); }
    [[nodiscard]] block decrypt(std::span<const CARD8, 8> in) const noexcept { return run(in, 0); }
    [[nodiscard]] const VarnoAuthSchedule* c_schedule() const& noexcept VARNO_LIFETIMEBOUND { return &schedule_; }
    const VarnoAuthSchedule* c_schedule() const&& = delete;

private:
    block run(std::span<const CARD8, 8> in, int32_t encrypt) const noexcept {
        block out;
        _VarnoAuthDoIt(in.data(), out.data(), &schedule_, encrypt);
        return out;
    }
    void clear() noexcept { detail::wipe(schedule_.data, sizeof schedule_.data); }

    VarnoAuthSchedule schedule_;
};

// The bytes a wrap of n plain bytes writes: whole 8-byte blocks.
[[nodiscard]] constexpr std::size_t wrapped_size(std::size_t plain_length) noexcept {
    return VARNO_WRAPPED_SIZE(plain_length);
}

// Wraps plain bytes under wrapper (VarnoWrap) into an array8 of the wrapped
// size. Confidentiality only: see varno_wrap(3) for what it does not give.
template <byte_range R>
[[nodiscard]] result<array8> wrap(const R& plain, const key& wrapper) noexcept {
    if (detail::ends_in_terminator(plain)) return detail::fail(errc::terminating_nul);
    const std::span<const CARD8> bytes = as_card8(plain);
    const std::size_t size = wrapped_size(bytes.size());
    if (size > array8::max_size) return detail::fail(errc::too_long);
    ARRAY8 record{};
    if (VarnoAllocARRAY8(&record, static_cast<int32_t>(size)) == 0) return detail::fail(errc::heap_refused);
    VarnoWrap(bytes.data(), wrapper.c_key()->data, record.data, static_cast<int32_t>(bytes.size()));
    return array8(adopt, record);
}

// Unwraps whole blocks (VarnoUnwrap) and keeps the first plain_length
// bytes, in storage that is wiped before it is freed (the bytes past
// plain_length at once).
template <byte_range R>
[[nodiscard]] result<secret_bytes> unwrap(const R& wrapped, std::size_t plain_length, const key& wrapper) noexcept {
    const std::span<const CARD8> bytes = as_card8(wrapped);
    if (bytes.size() % 8 != 0) return detail::fail(errc::partial_block);
    if (plain_length > bytes.size()) return detail::fail(errc::cut_short);
    if (bytes.size() > array8::max_size) return detail::fail(errc::too_long);
    ARRAY8 record{};
    if (VarnoAllocARRAY8(&record, static_cast<int32_t>(bytes.size())) == 0) return detail::fail(errc::heap_refused);
    VarnoUnwrap(bytes.data(), wrapper.c_key()->data, record.data, static_cast<int32_t>(bytes.size()));
    detail::wipe(record.data + plain_length, bytes.size() - plain_length);
    record.length = static_cast<CARD16>(plain_length);  // the block may be longer than the record says
    return secret_bytes(adopt, record);
}

}  // namespace VARNO_RESULT_NAMESPACE
}  // namespace varno

template <>
struct std::is_error_code_enum<varno::errc> : std::true_type {};

#if VARNO_HAS_FORMAT
// std::format of what prints with <<, the same text; secrets stay out.
namespace varno::detail {
struct format_sink {
    std::format_context::iterator out;
    void put(char c) { *out++ = c; }
};
struct plain_formatter {
    constexpr auto parse(std::format_parse_context& context) { return context.begin(); }
};
}  // namespace varno::detail
template <>
struct std::formatter<varno::errc, char> : varno::detail::plain_formatter {
    auto format(varno::errc code, std::format_context& context) const {
        return std::format_to(context.out(), "{}", varno::error::message(code));
    }
};
template <>
struct std::formatter<varno::error, char> : varno::detail::plain_formatter {
    auto format(const varno::error& e, std::format_context& context) const {
        if (e.system_code() == 0) return std::format_to(context.out(), "{}", e.message());
        return std::format_to(context.out(), "{} (system error {})", e.message(), e.system_code());
    }
};
template <>
struct std::formatter<varno::header, char> : varno::detail::plain_formatter {
    auto format(const varno::header& h, std::format_context& context) const {
        return std::format_to(context.out(), "version {}, opcode {}, length {}", h.version, h.opcode, h.length);
    }
};
template <class Record>
struct std::formatter<varno::basic_array<Record, varno::storage::plain>, char> : varno::detail::plain_formatter {
    auto format(const varno::basic_array<Record, varno::storage::plain>& a, std::format_context& context) const {
        using element = typename varno::basic_array<Record>::value_type;
        varno::detail::format_sink sink{context.out()};
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (sizeof(element) > 1 && i > 0) sink.put(' ');
            varno::detail::put_hex(sink, a[i], 2 * static_cast<int>(sizeof(element)));
        }
        return sink.out;
    }
};
template <>
struct std::formatter<varno::array_of_array8, char> : varno::detail::plain_formatter {
    auto format(const varno::array_of_array8& a, std::format_context& context) const {
        varno::detail::format_sink sink{context.out()};
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i > 0) sink.put(' ');
            for (const CARD8 byte : a[i]) varno::detail::put_hex(sink, byte, 2);
        }
        return sink.out;
    }
};
#endif

#endif /* VARNO_HPP */
