// SPDX-License-Identifier: MIT
/*
 * varno/result.hpp - errors and results: varno::errc and varno::error, the
 * std::error_code category, and varno::expected, C++23's std::expected in
 * every mode. Part of <varno.hpp>.
 */
#ifndef VARNO_RESULT_HPP
#define VARNO_RESULT_HPP

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base.hpp"

namespace varno {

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
    no_key,           // a key or DES schedule moved from
};

class error {
    // By errc value; 0 is no errc.
    static constexpr std::array<const char*, 15> messages{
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
        "no key: moved from",                                                     // no_key
    };
    static_assert(messages.size() == static_cast<std::size_t>(errc::no_key) + 1, "a message for every errc");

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
    [[nodiscard]] friend constexpr bool operator==(const error&, const error&) noexcept = default;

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
// The portable condition of each errc, so that ec == std::errc::timed_out
// holds for a varno timeout as for a system one.
inline constexpr std::array<std::errc, 15> generic_conditions{
    std::errc::invalid_argument,     // 0, no errc
    std::errc::no_buffer_space,      // no_room
    std::errc::message_size,         // too_long
    std::errc::bad_message,          // cut_short
    std::errc::bad_message,          // short_datagram
    std::errc::message_size,         // datagram_truncated
    std::errc::not_enough_memory,    // heap_refused
    std::errc::io_error,             // socket_error
    std::errc::timed_out,            // timed_out
    std::errc::invalid_argument,     // partial_block
    std::errc::bad_address,          // bad_address
    std::errc::no_message,           // no_message
    std::errc::result_out_of_range,  // out_of_range
    std::errc::invalid_argument,     // terminating_nul
    std::errc::invalid_argument,     // no_key
};
static_assert(generic_conditions.size() == static_cast<std::size_t>(errc::no_key) + 1, "a condition for every errc");

class error_category_type final : public std::error_category {
public:
    const char* name() const noexcept override { return "varno"; }
    std::string message(int value) const override { return error::message(static_cast<errc>(value)); }
    std::error_condition default_error_condition(int value) const noexcept override {
        if (value < 1 || value > static_cast<int>(errc::no_key)) return {value, *this};
        return std::make_error_condition(generic_conditions[static_cast<std::size_t>(value)]);
    }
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
inline constexpr bool is_varno_expected = false;
template <class T, class E>
inline constexpr bool is_varno_expected<expected<T, E>> = true;

// The standard's expected and unexpected, and any made like them, told by
// their shape: the same text in every mode, so that units built as C++20
// and as C++23 see one and the same definition of every type here.
template <class X>
concept expected_like = requires {
    typename X::value_type;
    typename X::error_type;
    typename X::unexpected_type;
};
template <class X>
inline constexpr bool is_unexpected_like = false;
template <template <class> class U, class E>
requires requires(const U<E>& u) {
    { u.error() } -> std::same_as<const E&>;
}
inline constexpr bool is_unexpected_like<U<E>> = true;
template <class X>
concept expected_or_unexpected = expected_like<X> || is_unexpected_like<X>;

// Another library's expected of the same value and error: std::expected.
template <class X, class T, class E>
concept foreign_expected = !is_varno_expected<X> && expected_like<X> && std::same_as<typename X::value_type, T> &&
                           std::same_as<typename X::error_type, E>;
template <class X, class E>
concept foreign_unexpected = is_unexpected_like<X> && !std::same_as<X, unexpected<E>> &&
                             std::same_as<std::remove_cvref_t<decltype(std::declval<const X&>().error())>, E>;

// A value converted to a result's of fewer bits or another sign, which
// braces would refuse: only a constant that fits is taken.
template <class U, class T>
concept narrowing = (std::is_arithmetic_v<std::remove_cvref_t<U>> ||
                     std::is_enum_v<std::remove_cvref_t<U>>)&&std::is_arithmetic_v<T> &&
                    !requires(U && u) {
    T{std::forward<U>(u)};
};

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
    static_assert(!std::is_reference_v<T> && !detail::expected_or_unexpected<std::remove_cv_t<T>>);

public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, E>;

    constexpr expected() noexcept requires std::default_initializable<T> : value_(), has_value_(true) {}
    // Constrained so as not to take an expected: copies and moves stay theirs.
    template <class U = T>
    requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, std::in_place_t> &&
             !detail::expected_or_unexpected<std::remove_cvref_t<U>> &&
             !detail::narrowing<
                 U, T>) constexpr expected(U&& value) noexcept  // NOLINT(bugprone-forwarding-reference-overload)
        : value_(std::forward<U>(value)), has_value_(true) {}
    // A wider or signed integer: a constant that fits (a variable does not
    // compile; convert it where it is known to fit).
    template <std::integral U>
    requires(std::integral<T>&& detail::narrowing<U, T>) consteval expected(U value) noexcept
        : value_(static_cast<T>(value)), has_value_(true) {
        if (!detail::holds<T>(value)) detail::value_does_not_fit_its_field();
    }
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
    // To and from std::expected and std::unexpected (C++23).
    template <detail::foreign_unexpected<E> U>
    constexpr expected(const U& failure) noexcept : error_(failure.error()), has_value_(false) {}
    // Only a temporary: an lvalue's X is a reference, no expected type.
    template <detail::foreign_expected<T, E> X>
    constexpr expected(X&& other) noexcept  // NOLINT(bugprone-forwarding-reference-overload)
        : has_value_(other.has_value()) {
        if (has_value_) {
            std::construct_at(&value_, std::move(*other));  // NOLINT(bugprone-move-forwarding-reference)
        } else {
            std::construct_at(&error_, std::move(other).error());  // NOLINT(bugprone-move-forwarding-reference)
        }
    }
    template <detail::foreign_expected<T, E> X>
    constexpr operator X() && noexcept {
        if (has_value_) return X(std::in_place, std::move(value_));
        return X(typename X::unexpected_type(std::move(error_)));
    }
    template <detail::foreign_expected<T, E> X>
    requires std::copy_constructible<T>
    constexpr operator X() const& noexcept {
        if (has_value_) return X(std::in_place, value_);
        return X(typename X::unexpected_type(error_));
    }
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
    // cppcheck-suppress returnStdMoveLocal ; checked() is the member, not a local
    [[nodiscard]] constexpr T operator*() && noexcept { return std::move(checked()); }
    const T& operator*() const&& = delete;
    [[nodiscard]] constexpr T& value() & noexcept VARNO_LIFETIMEBOUND { return checked(); }
    [[nodiscard]] constexpr const T& value() const& noexcept VARNO_LIFETIMEBOUND { return checked(); }
    // cppcheck-suppress returnStdMoveLocal ; checked() is the member, not a local
    [[nodiscard]] constexpr T value() && noexcept { return std::move(checked()); }
    const T& value() const&& = delete;
    [[nodiscard]] constexpr T* operator->() & noexcept VARNO_LIFETIMEBOUND { return &checked(); }
    [[nodiscard]] constexpr const T* operator->() const& noexcept VARNO_LIFETIMEBOUND { return &checked(); }
    // Not on a temporary: what it points to goes at the end of the
    // statement (take *r or r.value(), the value itself, instead).
    const T* operator->() const&& = delete;  // -> of a temporary result: take *r or r.value(), the value itself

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
    [[nodiscard]] constexpr auto and_then(F&& f) & {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    [[nodiscard]] constexpr auto and_then(F&& f) const& {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    [[nodiscard]] constexpr auto and_then(F&& f) && {
        return and_then_of(std::move(*this), std::forward<F>(f));
    }
    // f(value) is the new value.
    template <class F>
    [[nodiscard]] constexpr auto transform(F&& f) & {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    [[nodiscard]] constexpr auto transform(F&& f) const& {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    [[nodiscard]] constexpr auto transform(F&& f) && {
        return transform_of(std::move(*this), std::forward<F>(f));
    }
    // f(error) returns an expected of the same value type.
    template <class F>
    [[nodiscard]] constexpr auto or_else(F&& f) const& {
        return or_else_of(*this, std::forward<F>(f));
    }
    template <class F>
    [[nodiscard]] constexpr auto or_else(F&& f) && {
        return or_else_of(std::move(*this), std::forward<F>(f));
    }
    // f(error) is the new error.
    template <class F>
    [[nodiscard]] constexpr auto transform_error(F&& f) const& {
        return transform_error_of(*this, std::forward<F>(f));
    }
    template <class F>
    [[nodiscard]] constexpr auto transform_error(F&& f) && {
        return transform_error_of(std::move(*this), std::forward<F>(f));
    }

    // As std::expected compares: a value with a value, an error with an
    // error.
    template <class U>
    requires(!detail::expected_or_unexpected<U>) [[nodiscard]] friend constexpr bool operator==(
        const expected& x, const U& value) noexcept {
        return x.has_value_ && x.value_ == value;
    }
    template <class G>
    [[nodiscard]] friend constexpr bool operator==(const expected& x, const unexpected<G>& failure) noexcept {
        return !x.has_value_ && x.error_ == failure.error();
    }
    template <class U, class G>
    [[nodiscard]] friend constexpr bool operator==(const expected& x, const expected<U, G>& y) noexcept {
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
    template <detail::foreign_unexpected<E> U>
    constexpr expected(const U& failure) noexcept : error_(failure.error()), has_value_(false) {}
    template <detail::foreign_expected<void, E> X>
    constexpr expected(const X& other) noexcept : has_value_(other.has_value()) {
        if (!has_value_) std::construct_at(&error_, other.error());
    }
    template <detail::foreign_expected<void, E> X>
    constexpr operator X() const noexcept {
        if (has_value_) return X();
        return X(typename X::unexpected_type(error_));
    }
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
    [[nodiscard]] constexpr auto and_then(F&& f) const {
        using R = std::remove_cvref_t<std::invoke_result_t<F>>;
        static_assert(detail::is_varno_expected<R>, "and_then: f must return a varno::expected (a varno::result)");
        if (has_value_) return std::invoke(std::forward<F>(f));
        return R(unexpected<E>(error_));
    }
    template <class F>
    [[nodiscard]] constexpr auto transform(F&& f) const {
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
    [[nodiscard]] constexpr auto or_else(F&& f) const {
        using R = std::remove_cvref_t<std::invoke_result_t<F, E>>;
        static_assert(detail::is_varno_expected<R> && std::is_void_v<typename R::value_type>,
                      "or_else: f must return a varno::expected<void, ...>");
        if (has_value_) return R();
        return std::invoke(std::forward<F>(f), error_);
    }
    template <class F>
    [[nodiscard]] constexpr auto transform_error(F&& f) const {
        using G = std::remove_cv_t<std::invoke_result_t<F, E>>;
        if (has_value_) return expected<void, G>();
        return expected<void, G>(unexpected<G>(std::invoke(std::forward<F>(f), error_)));
    }
    template <class G>
    [[nodiscard]] friend constexpr bool operator==(const expected& x, const unexpected<G>& failure) noexcept {
        return !x.has_value_ && x.error_ == failure.error();
    }
    template <class G>
    [[nodiscard]] friend constexpr bool operator==(const expected& x, const expected<void, G>& y) noexcept {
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
}  // namespace detail

}  // namespace varno

template <>
struct std::is_error_code_enum<varno::errc> : std::true_type {};

#if VARNO_HAS_FORMAT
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
#endif

#endif /* VARNO_RESULT_HPP */
