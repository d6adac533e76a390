// SPDX-License-Identifier: MIT
/*
 * varno/bytes.hpp - what fields are given: checked values of the CARD
 * fields, and byte strings as ranges of CARD8, std::byte or char. Part of
 * <varno.hpp>.
 */
#ifndef VARNO_BYTES_HPP
#define VARNO_BYTES_HPP

#include <array>
#include <concepts>
#include <cstddef>
#include <limits>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>

#include "base.hpp"

namespace varno {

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
template <class V, class Card>
concept never_cut = std::unsigned_integral<V> && !std::same_as<std::remove_cv_t<V>, bool> &&
                    std::numeric_limits<V>::digits <= std::numeric_limits<Card>::digits;
// A named object, not a constant: what checked() is for.
template <class V>
concept variable = std::is_lvalue_reference_v<V> && !std::is_const_v<std::remove_reference_t<V>>;
}  // namespace detail

// What a CARD8, CARD16 or CARD32 field (a header's among them) takes: an
// unsigned type no wider than the field, or a std::byte; a constant that
// fits, checked at compile time; or a value of a wider or signed type
// through checked(). Nothing is ever cut to fit. Named for what it takes,
// which is what a compiler that refuses a value then shows.
template <class Card>
class checked_or_constant {
public:
    template <detail::never_cut<Card> V>
    constexpr checked_or_constant(V value) noexcept : value_(value) {}
    constexpr checked_or_constant(std::byte value) noexcept : value_(static_cast<Card>(value)) {}
    // A reference, to tell a variable from a constant; never the class.
    template <class V>
    requires(
        std::integral<std::remove_cvref_t<V>> &&
        !detail::never_cut<
            std::remove_cvref_t<V>,
            Card>) consteval checked_or_constant(V&& value) noexcept  // NOLINT(bugprone-forwarding-reference-overload)
        : value_(static_cast<Card>(value)) {
        static_assert(!detail::variable<V>,
                      "a variable of a type wider than the field, or signed: pass varno::checked(n), which is the "
                      "error out_of_range when n does not fit, or cast it where it is known to fit");
        if (!detail::holds<Card>(value)) detail::value_does_not_fit_its_field();
    }
    template <std::integral V>
    constexpr checked_or_constant(checked_value<V> checked) noexcept
        : value_(static_cast<Card>(checked.value)), fits_(detail::holds<Card>(checked.value)) {}

    [[nodiscard]] constexpr Card value() const noexcept { return value_; }
    [[nodiscard]] constexpr bool fits() const noexcept { return fits_; }

private:
    Card value_;
    bool fits_ = true;
};

template <class Card>
using field_value = checked_or_constant<Card>;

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

// A view of the bytes of a range that outlives the view. A temporary that
// owns its bytes (a std::string, a std::vector) is refused: they would be
// gone at the end of the statement.
template <byte_range R>
[[nodiscard]] std::span<const CARD8> as_card8(const R& bytes) noexcept {
    return {reinterpret_cast<const CARD8*>(std::ranges::data(bytes)), std::ranges::size(bytes)};
}
template <byte_range R>
requires(!std::ranges::borrowed_range<R>) std::span<const CARD8> as_card8(R&& temporary)
= delete;

namespace detail {
template <class C>
inline constexpr bool is_char = std::same_as<std::remove_cv_t<C>, char>;

// The ranges of char that a string literal reaches without losing its
// terminator: std::span("hi"), std::to_array("hi"), std::views::all("hi"),
// std::ranges::subrange("hi"), and std::views::all, take and drop of those.
template <class R>
inline constexpr bool may_hold_a_literal = false;
template <class C, std::size_t N>
inline constexpr bool may_hold_a_literal<std::span<C, N>> = is_char<C>;
template <class C, std::size_t N>
inline constexpr bool may_hold_a_literal<std::array<C, N>> = is_char<C>;
template <class R>
inline constexpr bool may_hold_a_literal<std::ranges::ref_view<R>> =
    (std::is_array_v<R> && is_char<std::remove_all_extents_t<R>>) || may_hold_a_literal<std::remove_cv_t<R>>;
template <class R>
inline constexpr bool may_hold_a_literal<std::ranges::owning_view<R>> = may_hold_a_literal<std::remove_cv_t<R>>;
template <class V>
inline constexpr bool may_hold_a_literal<std::ranges::take_view<V>> = may_hold_a_literal<std::remove_cv_t<V>>;
template <class V>
inline constexpr bool may_hold_a_literal<std::ranges::drop_view<V>> = may_hold_a_literal<std::remove_cv_t<V>>;
template <class I, class S, std::ranges::subrange_kind K>
inline constexpr bool may_hold_a_literal<std::ranges::subrange<I, S, K>> =
    std::is_pointer_v<I>&& is_char<std::remove_pointer_t<I>>;

// Such a range of char that ends in a NUL is a C string's bytes,
// terminator and all (std::span("hi") is three of them): refused as data.
template <byte_range R>
constexpr bool ends_in_terminator(const R& bytes) noexcept {
    if constexpr (may_hold_a_literal<std::remove_cvref_t<R>>) {
        const std::size_t size = std::ranges::size(bytes);
        return size != 0 && std::ranges::data(bytes)[size - 1] == '\0';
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

}  // namespace varno

#endif /* VARNO_BYTES_HPP */
