// SPDX-License-Identifier: MIT
/*
 * varno.hpp - C++20 interface over varno.h, header-only.
 *
 * Owning types release their storage by the library's own rules (free for a
 * buffer, the matching VarnoDispose... for arrays), are move-only and give
 * std::span views of their elements; c_record() and friends reach the C
 * record for calling the C functions directly. Nothing here allocates
 * except through the C library, and nothing throws: failures come back as
 * an empty std::optional or a false result, so the header works with
 * -fno-exceptions.
 */
#ifndef VARNO_HPP
#define VARNO_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "varno.h"

namespace varno {

// ---- Counted arrays ----------------------------------------------------

template <class Record>
struct array_traits;

template <>
struct array_traits<ARRAY8> {
    using element = CARD8;
    static constexpr std::size_t max_length = 65535;
    static int32_t alloc(ARRAY8* a, int32_t n) noexcept { return VarnoAllocARRAY8(a, n); }
    static int32_t resize(ARRAY8* a, int32_t n) noexcept { return VarnoReallocARRAY8(a, n); }
    static void dispose(ARRAY8* a) noexcept { VarnoDisposeARRAY8(a); }
    static int32_t read(VarnoBuffer* b, ARRAY8* a) noexcept { return VarnoReadARRAY8(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAY8* a) noexcept { return VarnoWriteARRAY8(b, a); }
};

template <>
struct array_traits<ARRAY16> {
    using element = CARD16;
    static constexpr std::size_t max_length = 255;
    static int32_t alloc(ARRAY16* a, int32_t n) noexcept { return VarnoAllocARRAY16(a, n); }
    static int32_t resize(ARRAY16* a, int32_t n) noexcept { return VarnoReallocARRAY16(a, n); }
    static void dispose(ARRAY16* a) noexcept { VarnoDisposeARRAY16(a); }
    static int32_t read(VarnoBuffer* b, ARRAY16* a) noexcept { return VarnoReadARRAY16(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAY16* a) noexcept { return VarnoWriteARRAY16(b, a); }
};

template <>
struct array_traits<ARRAY32> {
    using element = CARD32;
    static constexpr std::size_t max_length = 255;
    static int32_t alloc(ARRAY32* a, int32_t n) noexcept { return VarnoAllocARRAY32(a, n); }
    static int32_t resize(ARRAY32* a, int32_t n) noexcept { return VarnoReallocARRAY32(a, n); }
    static void dispose(ARRAY32* a) noexcept { VarnoDisposeARRAY32(a); }
    static int32_t read(VarnoBuffer* b, ARRAY32* a) noexcept { return VarnoReadARRAY32(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAY32* a) noexcept { return VarnoWriteARRAY32(b, a); }
};

template <>
struct array_traits<ARRAYofARRAY8> {
    using element = ARRAY8;  // each element owns its bytes
    static constexpr std::size_t max_length = 255;
    static int32_t alloc(ARRAYofARRAY8* a, int32_t n) noexcept { return VarnoAllocARRAYofARRAY8(a, n); }
    static int32_t resize(ARRAYofARRAY8* a, int32_t n) noexcept { return VarnoReallocARRAYofARRAY8(a, n); }
    static void dispose(ARRAYofARRAY8* a) noexcept { VarnoDisposeARRAYofARRAY8(a); }
    static int32_t read(VarnoBuffer* b, ARRAYofARRAY8* a) noexcept { return VarnoReadARRAYofARRAY8(b, a); }
    static int32_t write(VarnoBuffer* b, const ARRAYofARRAY8* a) noexcept { return VarnoWriteARRAYofARRAY8(b, a); }
};

// A view of bytes as the C record the writes take; the library only reads it.
inline ARRAY8 array8_view(std::span<const CARD8> bytes) noexcept {
    return ARRAY8{static_cast<CARD16>(bytes.size()), const_cast<CARD8*>(bytes.data())};
}

// One counted array that owns its storage.
template <class Record>
class basic_array {
public:
    using traits = array_traits<Record>;
    using element_type = typename traits::element;

    basic_array() noexcept = default;
    // Takes ownership of a record that holds storage from the process heap.
    explicit basic_array(Record owned) noexcept : record_(owned) {}
    basic_array(basic_array&& other) noexcept : record_(std::exchange(other.record_, Record{})) {}
    basic_array& operator=(basic_array&& other) noexcept {
        if (this != &other) {
            traits::dispose(&record_);
            record_ = std::exchange(other.record_, Record{});
        }
        return *this;
    }
    basic_array(const basic_array&) = delete;
    basic_array& operator=(const basic_array&) = delete;
    ~basic_array() { traits::dispose(&record_); }

    // An array of n elements (contents undefined, list elements empty);
    // empty when n is out of range or the heap refuses.
    static std::optional<basic_array> allocate(std::size_t n) noexcept {
        if (n > traits::max_length) return std::nullopt;
        basic_array made;
        if (traits::alloc(&made.record_, static_cast<int32_t>(n)) == 0) return std::nullopt;
        return made;
    }

    // A copy of the elements (for lists, of each element's bytes).
    static std::optional<basic_array> make(std::span<const element_type> elements) noexcept {
        auto made = allocate(elements.size());
        if (!made) return std::nullopt;
        if constexpr (std::is_same_v<Record, ARRAYofARRAY8>) {
            for (std::size_t i = 0; i < elements.size(); ++i) {
                if (VarnoCopyARRAY8(&elements[i], &made->record_.data[i]) == 0) return std::nullopt;
            }
        } else if (!elements.empty()) {
            std::memcpy(made->record_.data, elements.data(), elements.size_bytes());
        }
        return made;
    }
    static std::optional<basic_array> make(std::initializer_list<element_type> elements) noexcept {
        return make(std::span<const element_type>(elements.begin(), elements.size()));
    }

    std::size_t size() const noexcept { return record_.length; }
    bool empty() const noexcept { return record_.length == 0; }
    std::span<element_type> span() noexcept { return {record_.data, size()}; }
    std::span<const element_type> span() const noexcept { return {record_.data, size()}; }

    // The C record, for the C functions; it stays owned by this object.
    Record* c_record() noexcept { return &record_; }
    const Record* c_record() const noexcept { return &record_; }
    // Gives the record up: the caller disposes of it.
    Record release() noexcept { return std::exchange(record_, Record{}); }

    friend bool operator==(const basic_array& a, const basic_array& b) noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if constexpr (std::is_same_v<Record, ARRAYofARRAY8>) {
                if (VarnoARRAY8Equal(&a.record_.data[i], &b.record_.data[i]) == 0) return false;
            } else if (a.record_.data[i] != b.record_.data[i]) {
                return false;
            }
        }
        return true;
    }

private:
    Record record_{};
};

using array8 = basic_array<ARRAY8>;
using array16 = basic_array<ARRAY16>;
using array32 = basic_array<ARRAY32>;
using array_of_array8 = basic_array<ARRAYofARRAY8>;

// ---- Message buffer ----------------------------------------------------

// A message buffer that owns its storage (freed with free, as the library
// requires).
class buffer {
public:
    buffer() noexcept = default;
    buffer(buffer&& other) noexcept : record_(std::exchange(other.record_, VarnoBuffer{})) {}
    buffer& operator=(buffer&& other) noexcept {
        if (this != &other) {
            std::free(record_.data);
            record_ = std::exchange(other.record_, VarnoBuffer{});
        }
        return *this;
    }
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;
    ~buffer() { std::free(record_.data); }

    // One datagram from the socket (VarnoFill); from and from_length may be
    // null.
    bool receive(int socket, VarnoNetaddr from = nullptr, int32_t* from_length = nullptr) noexcept {
        return VarnoFill(socket, &record_, from, from_length) == 1;
    }
    // The bytes the last receive placed, and the bytes written so far.
    std::span<const CARD8> received() const noexcept {
        return {record_.data, static_cast<std::size_t>(record_.count > 0 ? record_.count : 0)};
    }
    std::span<const CARD8> written() const noexcept {
        return {record_.data, static_cast<std::size_t>(record_.cursor > 0 ? record_.cursor : 0)};
    }

    VarnoBuffer* c_buffer() noexcept { return &record_; }
    const VarnoBuffer* c_buffer() const noexcept { return &record_; }

private:
    VarnoBuffer record_{};
};

// Builds one message in a buffer; the header's length is the bytes that
// the fields appended take, filled in when the message is read or sent.
// An append that does not fit marks the message failed: it is then never
// sent.
class message_builder {
public:
    message_builder(buffer& into, CARD16 version, CARD16 opcode) noexcept : buffer_(*into.c_buffer()) {
        // A length that asks for the largest storage the library gives, so
        // every field that can fit has room; the real length comes later.
        const VarnoHeader header{version, opcode, static_cast<CARD16>(VarnoBufferCapacity - 6)};
        ok_ = VarnoWriteHeader(&buffer_, &header);
    }

    message_builder& card8(CARD8 value) noexcept { return step(VarnoWriteCARD8(&buffer_, value)); }
    message_builder& card16(CARD16 value) noexcept { return step(VarnoWriteCARD16(&buffer_, value)); }
    message_builder& card32(CARD32 value) noexcept { return step(VarnoWriteCARD32(&buffer_, value)); }
    message_builder& array8(std::span<const CARD8> bytes) noexcept {
        if (bytes.size() > array_traits<ARRAY8>::max_length) return step(0);
        const ARRAY8 view = array8_view(bytes);
        return step(VarnoWriteARRAY8(&buffer_, &view));
    }
    message_builder& array8(const varno::array8& a) noexcept { return step(VarnoWriteARRAY8(&buffer_, a.c_record())); }
    message_builder& array16(const varno::array16& a) noexcept {
        return step(VarnoWriteARRAY16(&buffer_, a.c_record()));
    }
    message_builder& array32(const varno::array32& a) noexcept {
        return step(VarnoWriteARRAY32(&buffer_, a.c_record()));
    }
    message_builder& array_of_array8(const varno::array_of_array8& a) noexcept {
        return step(VarnoWriteARRAYofARRAY8(&buffer_, a.c_record()));
    }

    // Whether every field so far was written whole.
    bool ok() const noexcept { return ok_ != 0; }
    // The whole message, header length filled in; empty when it failed.
    std::span<const CARD8> bytes() noexcept {
        if (!finish()) return {};
        return {buffer_.data, static_cast<std::size_t>(buffer_.cursor)};
    }
    // Sends the message as one datagram (VarnoFlush); false, with nothing
    // sent, when it could not be built.
    bool send(int socket, VarnoNetaddr to, int32_t to_length) noexcept {
        return finish() && VarnoFlush(socket, &buffer_, to, to_length) == 1;
    }

private:
    message_builder& step(int32_t result) noexcept {
        ok_ &= result;  // the C calls return exactly 1 or 0
        return *this;
    }
    bool finish() noexcept {
        if (ok_ == 0) return false;
        const auto length = static_cast<std::uint32_t>(buffer_.cursor - 6);
        buffer_.data[4] = static_cast<CARD8>(length >> 8);
        buffer_.data[5] = static_cast<CARD8>(length);
        return true;
    }

    VarnoBuffer& buffer_;
    int32_t ok_ = 0;
};

// Reads one received message field by field; each read gives the value, or
// nothing once the message has run out (or the heap refused).
class message_reader {
public:
    explicit message_reader(buffer& from) noexcept
        : buffer_(*from.c_buffer()), has_header_(VarnoReadHeader(&buffer_, &header_) == 1) {}

    // Empty when fewer than 6 bytes were received.
    std::optional<VarnoHeader> header() const noexcept {
        if (!has_header_) return std::nullopt;
        return header_;
    }
    // Whether the header's length is exactly the bytes received after it.
    bool length_matches() const noexcept {
        return has_header_ && std::int64_t{header_.length} + 6 == std::int64_t{buffer_.count};
    }
    // Bytes not yet read; whether any are left over.
    int32_t remaining() const noexcept { return VarnoReadRemaining(&buffer_); }
    bool bytes_left() const noexcept { return remaining() > 0; }

    [[nodiscard]] std::optional<CARD8> card8() noexcept { return card<CARD8>(VarnoReadCARD8); }
    [[nodiscard]] std::optional<CARD16> card16() noexcept { return card<CARD16>(VarnoReadCARD16); }
    [[nodiscard]] std::optional<CARD32> card32() noexcept { return card<CARD32>(VarnoReadCARD32); }
    [[nodiscard]] std::optional<varno::array8> array8() noexcept { return array<ARRAY8>(); }
    [[nodiscard]] std::optional<varno::array16> array16() noexcept { return array<ARRAY16>(); }
    [[nodiscard]] std::optional<varno::array32> array32() noexcept { return array<ARRAY32>(); }
    [[nodiscard]] std::optional<varno::array_of_array8> array_of_array8() noexcept { return array<ARRAYofARRAY8>(); }

private:
    template <class Card, class Read>
    std::optional<Card> card(Read read) noexcept {
        Card value;
        if (read(&buffer_, &value) == 0) return std::nullopt;
        return value;
    }
    template <class Record>
    std::optional<basic_array<Record>> array() noexcept {
        // Read straight into the result: no record is copied or moved.
        std::optional<basic_array<Record>> result(std::in_place);
        if (array_traits<Record>::read(&buffer_, result->c_record()) == 0) {
            result->release();  // a failed read leaves nothing to dispose of
            result.reset();
        }
        return result;
    }

    VarnoBuffer& buffer_;
    VarnoHeader header_{};
    bool has_header_;
};

// ---- Keys, the cipher and wrapping -------------------------------------

class key {
public:
    key() noexcept = default;  // all zero
    explicit key(const std::array<CARD8, 8>& bytes) noexcept { std::memcpy(key_.data, bytes.data(), 8); }
    // A fresh key from the system's secure random source.
    static key generate() noexcept {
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

    std::span<const CARD8, 8> bytes() const noexcept { return std::span<const CARD8, 8>(key_.data); }
    VarnoAuthKey* c_key() noexcept { return &key_; }
    const VarnoAuthKey* c_key() const noexcept { return &key_; }

private:
    VarnoAuthKey key_{};
};

using block = std::array<CARD8, 8>;

// The DES schedule of one key.
class des_schedule {
public:
    explicit des_schedule(std::span<const CARD8, 8> des_key) noexcept { _VarnoAuthSetup(des_key.data(), &schedule_); }
    block encrypt(std::span<const CARD8, 8> in) const noexcept { return run(in, 1); }
    block decrypt(std::span<const CARD8, 8> in) const noexcept { return run(in, 0); }
    const VarnoAuthSchedule* c_schedule() const noexcept { return &schedule_; }

private:
    block run(std::span<const CARD8, 8> in, int32_t encrypt) const noexcept {
        block out;
        _VarnoAuthDoIt(in.data(), out.data(), &schedule_, encrypt);
        return out;
    }
    VarnoAuthSchedule schedule_;
};

// The bytes a wrap of n plain bytes writes.
constexpr std::size_t wrapped_size(std::size_t plain_length) noexcept { return (plain_length + 7) / 8 * 8; }

// Wraps plain under wrapper (VarnoWrap), into an array8 of the wrapped
// size; empty when that would pass 65535 bytes or the heap refuses.
inline std::optional<array8> wrap(std::span<const CARD8> plain, std::span<const CARD8, 8> wrapper) noexcept {
    auto out = array8::allocate(wrapped_size(plain.size()));
    if (!out) return std::nullopt;
    VarnoWrap(plain.data(), wrapper.data(), out->span().data(), static_cast<int32_t>(plain.size()));
    return out;
}

// Unwraps whole blocks (VarnoUnwrap) and keeps the first plain_length
// bytes; empty when plain_length is longer than the whole blocks offered,
// or the heap refuses.
inline std::optional<array8> unwrap(std::span<const CARD8> wrapped, std::size_t plain_length,
                                    std::span<const CARD8, 8> wrapper) noexcept {
    const std::size_t whole = wrapped.size() / 8 * 8;
    if (plain_length > whole) return std::nullopt;
    auto out = array8::allocate(whole);
    if (!out) return std::nullopt;
    VarnoUnwrap(wrapped.data(), wrapper.data(), out->span().data(), static_cast<int32_t>(whole));
    if (VarnoReallocARRAY8(out->c_record(), static_cast<int32_t>(plain_length)) == 0) return std::nullopt;
    return out;
}

}  // namespace varno

#endif /* VARNO_HPP */
