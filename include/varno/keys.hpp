// SPDX-License-Identifier: MIT
/*
 * varno/keys.hpp - 8-byte keys, the DES schedule and the wrapping of bytes
 * under a key. Part of <varno.hpp>.
 */
#ifndef VARNO_KEYS_HPP
#define VARNO_KEYS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <string_view>
#include <utility>

#include "arrays.hpp"
#include "base.hpp"
#include "bytes.hpp"
#include "result.hpp"

namespace varno {

using block = std::array<CARD8, 8>;

namespace detail {
inline constexpr const char* key_moved_from = "a key used after it was moved from (assign it a key first)";
inline constexpr const char* schedule_moved_from = "a DES schedule used after it was moved from";
}  // namespace detail

// An 8-byte key, wiped when destroyed and when moved from. A key moved
// from is no key: wrap() and unwrap() give it the error no_key, and every
// other use stops the program with a message, until a key is assigned to
// it; it is never taken for the all-zero key. There is deliberately no
// std::hash<varno::key>: a hash table keyed by secrets answers in a time
// that depends on them. Its bytes come out as std::byte, which no stream
// prints as text; show one only on purpose, with reveal().
class key {
public:
    key() noexcept = default;  // all zero
    explicit key(std::span<const CARD8, 8> bytes) noexcept { std::memcpy(key_.data, bytes.data(), 8); }
    explicit key(std::span<const std::byte, 8> bytes) noexcept { std::memcpy(key_.data, bytes.data(), 8); }
    // Eight bytes of an array, unwrapped ones among them; another size
    // stops the program.
    template <storage Storage>
    explicit key(const basic_array<ARRAY8, Storage>& bytes) noexcept {
        if (bytes.size() != 8) detail::stop("a key is made of exactly 8 bytes");
        std::memcpy(key_.data, bytes.data(), 8);
    }
    // Byte 0 is the most significant.
    explicit key(std::uint64_t value) noexcept {
        for (int i = 7; i >= 0; --i, value >>= 8) key_.data[i] = static_cast<CARD8>(value);
    }
    key(const key&) noexcept = default;
    key& operator=(const key&) noexcept = default;
    key(key&& other) noexcept : key_(other.key_), moved_from_(other.moved_from_) { other.clear(); }
    key& operator=(key&& other) noexcept {
        if (this != &other) {
            key_ = other.key_;
            moved_from_ = other.moved_from_;
            other.clear();
        }
        return *this;
    }
    ~key() { detail::wipe(key_.data, sizeof key_.data); }

    // A fresh key from the system's secure random source.
    [[nodiscard]] static key generate() noexcept {
        key made;
        VarnoGenerateKey(&made.key_);
        return made;
    }

    key& operator++() noexcept {
        VarnoIncrementKey(c_key());
        return *this;
    }
    key& operator--() noexcept {
        VarnoDecrementKey(c_key());
        return *this;
    }
    [[nodiscard]] key operator++(int) noexcept {
        key before = *this;
        ++*this;
        return before;
    }
    [[nodiscard]] key operator--(int) noexcept {
        key before = *this;
        --*this;
        return before;
    }
    // Takes the same time wherever the keys differ.
    [[nodiscard]] friend bool operator==(const key& a, const key& b) noexcept {
        return VarnoCompareKeys(a.c_key(), b.c_key()) == 1;
    }

    // Whether it holds a key: false once moved from.
    [[nodiscard]] bool has_key() const noexcept { return !moved_from_; }
    [[nodiscard]] std::span<const std::byte, 8> bytes() const& noexcept VARNO_LIFETIMEBOUND {
        return std::span<const std::byte, 8>(reinterpret_cast<const std::byte*>(c_key()->data), 8);
    }
    std::span<const std::byte, 8> bytes() const&& = delete;
    [[nodiscard]] VarnoAuthKey* c_key() & noexcept VARNO_LIFETIMEBOUND {
        if (moved_from_) detail::stop(detail::key_moved_from);
        return &key_;
    }
    [[nodiscard]] const VarnoAuthKey* c_key() const& noexcept VARNO_LIFETIMEBOUND {
        if (moved_from_) detail::stop(detail::key_moved_from);
        return &key_;
    }
    const VarnoAuthKey* c_key() const&& = delete;

    // Keys do not print: show one on purpose with varno::reveal(k).
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>&, const key&) = delete;

private:
    void clear() noexcept {
        detail::wipe(key_.data, sizeof key_.data);
        moved_from_ = true;
    }

    VarnoAuthKey key_{};
    bool moved_from_ = false;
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
// destroyed and when moved from; move-only. A schedule moved from
// encrypts nothing: encrypt(), decrypt() and c_schedule() stop the program
// with a message, until a schedule is assigned to it.
class des_schedule {
public:
    explicit des_schedule(std::span<const CARD8, 8> des_key) noexcept { _VarnoAuthSetup(des_key.data(), &schedule_); }
    explicit des_schedule(std::span<const std::byte, 8> des_key) noexcept {
        _VarnoAuthSetup(reinterpret_cast<const CARD8*>(des_key.data()), &schedule_);
    }
    // The key's 8 bytes taken as the DES key.
    explicit des_schedule(const key& des_key) noexcept { _VarnoAuthSetup(des_key.c_key()->data, &schedule_); }
    des_schedule(des_schedule&& other) noexcept : schedule_(other.schedule_), moved_from_(other.moved_from_) {
        other.clear();
    }
    des_schedule& operator=(des_schedule&& other) noexcept {
        if (this != &other) {
            schedule_ = other.schedule_;
            moved_from_ = other.moved_from_;
            other.clear();
        }
        return *this;
    }
    des_schedule(const des_schedule&) = delete;
    des_schedule& operator=(const des_schedule&) = delete;
    ~des_schedule() { detail::wipe(schedule_.data, sizeof schedule_.data); }

    [[nodiscard]] block encrypt(std::span<const CARD8, 8> in) const noexcept { return run(in, 1); }
    [[nodiscard]] block decrypt(std::span<const CARD8, 8> in) const noexcept { return run(in, 0); }
    // Whether it holds a schedule: false once moved from.
    [[nodiscard]] bool has_schedule() const noexcept { return moved_from_ == 0; }
    [[nodiscard]] const VarnoAuthSchedule* c_schedule() const& noexcept VARNO_LIFETIMEBOUND {
        if (moved_from_ != 0) detail::stop(detail::schedule_moved_from);
        return &schedule_;
    }
    const VarnoAuthSchedule* c_schedule() const&& = delete;

private:
    block run(std::span<const CARD8, 8> in, int32_t encrypt) const noexcept {
        block out;
        _VarnoAuthDoIt(in.data(), out.data(), c_schedule(), encrypt);
        return out;
    }
    void clear() noexcept {
        detail::wipe(schedule_.data, sizeof schedule_.data);
        moved_from_ = 1;
    }

    VarnoAuthSchedule schedule_;
    CARD32 moved_from_ = 0;  // a word, not a bool: no padding for a secret to linger in
};

// The bytes a wrap of n plain bytes writes: whole 8-byte blocks.
[[nodiscard]] constexpr std::size_t wrapped_size(std::size_t plain_length) noexcept {
    return VARNO_WRAPPED_SIZE(plain_length);
}

// Wraps plain bytes under wrapper (VarnoWrap) into an array8 of the wrapped
// size. Confidentiality only: see varno_wrap(3) for what it does not give.
template <byte_range R>
[[nodiscard]] result<array8> wrap(const R& plain, const key& wrapper) noexcept {
    if (!wrapper.has_key()) return detail::fail(errc::no_key);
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
    if (!wrapper.has_key()) return detail::fail(errc::no_key);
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

}  // namespace varno

#endif /* VARNO_KEYS_HPP */
