// SPDX-License-Identifier: MIT
/*
 * varno/arrays.hpp - the counted arrays that own their storage: array8,
 * array16, array32, secret_bytes and array_of_array8. Part of <varno.hpp>.
 */
#ifndef VARNO_ARRAYS_HPP
#define VARNO_ARRAYS_HPP

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base.hpp"
#include "bytes.hpp"
#include "result.hpp"

namespace varno {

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

template <class Record, storage Storage>
class basic_array;

namespace detail {
template <class R>
inline constexpr bool is_secret = false;
template <class Record>
inline constexpr bool is_secret<basic_array<Record, storage::wiped>> = true;
template <class R>
inline constexpr bool is_secret<std::ranges::ref_view<R>> = is_secret<std::remove_cv_t<R>>;
template <class R>
inline constexpr bool is_secret<std::ranges::owning_view<R>> = is_secret<std::remove_cv_t<R>>;
}  // namespace detail

// A counted array of CARD8, CARD16 or CARD32 that owns its storage: a
// contiguous range of its elements, move-only. What points into it comes
// only from an array that outlives the statement: from a temporary, the
// elements come out by value, and begin(), end(), data() and the span a
// function argument or `std::span<const T> s = ...` would make do not
// compile.
template <class Record, storage Storage = storage::plain>
class basic_array {
    using traits = detail::array_traits<Record>;

public:
    using record_type = Record;
    // Secret bytes come out as std::byte, which no stream prints as text.
    using value_type = std::conditional_t<Storage == storage::wiped && sizeof(typename traits::element) == 1, std::byte,
                                          typename traits::element>;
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
        static_assert(Storage == storage::wiped || !detail::is_secret<std::remove_cvref_t<R>>,
                      "secret bytes copied into a plain array would lose their wipe: make a varno::secret_bytes");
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

    // A span of a temporary array would outlive the elements: keep the
    // array in a variable first.
    operator std::span<const value_type>() && = delete;       // a span of a temporary array: name the array
    operator std::span<const value_type>() const&& = delete;  // a span of a temporary array: name the array

    [[nodiscard]] value_type* data() & noexcept VARNO_LIFETIMEBOUND { return elements(); }
    [[nodiscard]] const value_type* data() const& noexcept VARNO_LIFETIMEBOUND { return elements(); }
    const value_type* data() const&& = delete;
    [[nodiscard]] iterator begin() & noexcept VARNO_LIFETIMEBOUND { return elements(); }
    [[nodiscard]] iterator end() & noexcept VARNO_LIFETIMEBOUND { return elements() + size(); }
    [[nodiscard]] const_iterator begin() const& noexcept VARNO_LIFETIMEBOUND { return elements(); }
    [[nodiscard]] const_iterator end() const& noexcept VARNO_LIFETIMEBOUND { return elements() + size(); }
    const_iterator begin() const&& = delete;
    const_iterator end() const&& = delete;

    [[nodiscard]] value_type& operator[](std::size_t i) & noexcept VARNO_LIFETIMEBOUND {
        detail::check_index(i, size());
        return elements()[i];
    }
    [[nodiscard]] const value_type& operator[](std::size_t i) const& noexcept VARNO_LIFETIMEBOUND {
        detail::check_index(i, size());
        return elements()[i];
    }
    [[nodiscard]] value_type operator[](std::size_t i) const&& noexcept {
        detail::check_index(i, size());
        return elements()[i];
    }
    // The element, or out_of_range.
    [[nodiscard]] result<value_type> at(std::size_t i) const noexcept {
        if (i >= size()) return detail::fail(errc::out_of_range);
        return elements()[i];
    }
    // An empty array's front() or back() stops the program.
    [[nodiscard]] value_type& front() & noexcept VARNO_LIFETIMEBOUND { return elements()[first()]; }
    [[nodiscard]] const value_type& front() const& noexcept VARNO_LIFETIMEBOUND { return elements()[first()]; }
    [[nodiscard]] value_type front() const&& noexcept { return elements()[first()]; }
    [[nodiscard]] value_type& back() & noexcept VARNO_LIFETIMEBOUND { return elements()[last()]; }
    [[nodiscard]] const value_type& back() const& noexcept VARNO_LIFETIMEBOUND { return elements()[last()]; }
    [[nodiscard]] value_type back() const&& noexcept { return elements()[last()]; }

    // The C record, for the C functions; it stays owned by this object.
    [[nodiscard]] Record* c_record() & noexcept VARNO_LIFETIMEBOUND { return &record_; }
    [[nodiscard]] const Record* c_record() const& noexcept VARNO_LIFETIMEBOUND { return &record_; }
    const Record* c_record() const&& = delete;
    // Gives the record up: the caller disposes of it.
    [[nodiscard]] Record release() noexcept { return std::exchange(record_, Record{}); }

    // Secrets compare in a time that does not depend on where they differ.
    [[nodiscard]] friend bool operator==(const basic_array& a, const basic_array& b) noexcept {
        if (a.size() != b.size()) return false;
        if constexpr (Storage == storage::wiped) {
            typename traits::element differ = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                differ |= static_cast<typename traits::element>(a.record_.data[i] ^ b.record_.data[i]);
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
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>&,
                                                         const basic_array&) requires(Storage == storage::wiped) =
        delete;  // secret bytes do not print

private:
    value_type* elements() const noexcept { return reinterpret_cast<value_type*>(record_.data); }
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

        // What -> reaches: the element, held for the expression.
        struct arrow {
            value_type element;
            const value_type* operator->() const noexcept { return &element; }
        };

        iterator() noexcept = default;
        explicit iterator(const ARRAY8* at) noexcept : at_(at) {}
        const value_type operator*() const noexcept { return {at_->data, at_->length}; }
        arrow operator->() const noexcept { return {**this}; }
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
        [[nodiscard]] friend bool operator==(iterator, iterator) noexcept = default;
        [[nodiscard]] friend auto operator<=>(iterator, iterator) noexcept = default;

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
        static_assert(!detail::is_secret<std::remove_cvref_t<std::ranges::range_reference_t<const R&>>>,
                      "secret bytes copied into a list would lose their wipe: keep them in varno::secret_bytes");
        auto made = allocate(std::ranges::size(elements));
        if (!made) return made;
        ARRAY8* place = made->record_.data;
        for (const auto& each : elements) {
            if (detail::ends_in_terminator(each)) return detail::fail(errc::terminating_nul);
            const std::span<const CARD8> bytes = as_card8(each);
            if (bytes.size() > array8::max_size) return detail::fail(errc::too_long);
            const ARRAY8 view{static_cast<CARD16>(bytes.size()), const_cast<CARD8*>(bytes.data())};
            if (VarnoCopyARRAY8(&view, place++) == 0) return detail::fail(errc::heap_refused);
        }
        return made;
    }

    // make({"a"sv, "b"sv}), and the same of spans.
    [[nodiscard]] static result<array_of_array8> make(std::initializer_list<std::string_view> elements) noexcept {
        return make(std::span<const std::string_view>(elements.begin(), elements.size()));
    }
    [[nodiscard]] static result<array_of_array8> make(std::initializer_list<std::span<const CARD8>> elements) noexcept {
        return make(std::span<const std::span<const CARD8>>(elements.begin(), elements.size()));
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

    [[nodiscard]] friend bool operator==(const array_of_array8& a, const array_of_array8& b) noexcept {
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

}  // namespace varno

#if defined(__cpp_lib_format_ranges)
// Secret bytes are a range, but no formatter of ranges shows them.
template <class Record>
constexpr std::range_format std::format_kind<varno::basic_array<Record, varno::storage::wiped>> =
    std::range_format::disabled;
#endif

#if VARNO_HAS_FORMAT
template <class Record>
struct std::formatter<varno::basic_array<Record, varno::storage::plain>, char> : varno::detail::plain_formatter {
    auto format(const varno::basic_array<Record, varno::storage::plain>& a, std::format_context& context) const {
        using element = typename varno::basic_array<Record, varno::storage::plain>::value_type;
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

#endif /* VARNO_ARRAYS_HPP */
