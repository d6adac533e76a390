// SPDX-License-Identifier: MIT
/*
 * varno/message.hpp - messages: the header, the buffer that owns message
 * storage, varno::message that builds one and varno::message_reader that
 * reads one. Part of <varno.hpp>.
 */
#ifndef VARNO_MESSAGE_HPP
#define VARNO_MESSAGE_HPP

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <iosfwd>
#include <new>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>

#include "arrays.hpp"
#include "base.hpp"
#include "bytes.hpp"
#include "result.hpp"

namespace varno {

// ---- Messages ------------------------------------------------------------

struct header {
    CARD16 version = 0;
    CARD16 opcode = 0;
    CARD16 length = 0;  // bytes after the header
    [[nodiscard]] friend bool operator==(const header&, const header&) noexcept = default;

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
// serves when it has more than that, and then holds its size less 32
// bytes, rounded down to a multiple of 8. Storage handed in that is too
// small, or whose bytes reach past that room, is freed when the message is
// finished or dropped, not before, so that fields may be taken from the
// bytes it held.
class message {
    // The message's C record lives in the last bytes of its own storage,
    // and the message holds only its address. Every C call then finds the
    // record where the last one left it, as a C caller's own would be, and
    // handing a message on along a chain copies one pointer: a record copied
    // from temporary to temporary would make every step wait for the cursor
    // the library had just stored (measured at 1.4 times the C calls' time
    // for a 96-byte message).
    struct record {
        VarnoBuffer buffer;
        CARD8* retired;  // storage handed in that was too small, freed last
    };
    static constexpr int32_t record_room = 32;
    static constexpr int32_t fresh_size = VarnoBufferCapacity + record_room;
    static_assert(sizeof(record) <= record_room && alignof(record) <= 8);

public:
    message(field_value<CARD16> version, field_value<CARD16> opcode) noexcept : message(buffer{}, version, opcode) {}
    message(buffer&& reused, field_value<CARD16> version, field_value<CARD16> opcode) noexcept
        : version_(version.value()), opcode_(opcode.value()) {
        VarnoBuffer storage = reused.release();
        CARD8* retired = nullptr;
        // Storage too small, or holding bytes where the record would go (a
        // request of more than 65496 bytes): the message takes storage of its
        // own, and the old goes only when the message does, for fields taken
        // from its bytes.
        if (storage.size < fresh_size ||
            std::min(storage.count, storage.size) > ((storage.size - record_room) & ~int32_t{7})) {
            ARRAY8 fresh{};
            if (VarnoAllocARRAY8(&fresh, fresh_size) == 0) {
                std::free(storage.data);
                failure_ = errc::heap_refused;
                return;
            }
            retired = storage.data;
            storage = {fresh.data, fresh_size, 0, 0};
        }
        // 8-aligned from the start of a heap block; count keeps the
        // storage's whole size, which the field writes never look at.
        const int32_t room = (storage.size - record_room) & ~int32_t{7};
        // The fields start after the header, which finish() writes: the
        // bytes of storage handed in stay as they were until a field
        // covers them, for fields taken from them.
        record_ = &(::new (storage.data + room) record{{storage.data, room, 6, storage.size}, retired})->buffer;
        if (!version.fits() || !opcode.fits()) failure_ = errc::out_of_range;
    }
    message(message&& other) noexcept
        : record_(std::exchange(other.record_, nullptr)),
          failure_(std::exchange(other.failure_, errc::no_message)),
          version_(other.version_),
          opcode_(other.opcode_) {}
    message& operator=(message&& other) noexcept {
        if (this != &other) {
            release_storage();
            record_ = std::exchange(other.record_, nullptr);
            failure_ = std::exchange(other.failure_, errc::no_message);
            version_ = other.version_;
            opcode_ = other.opcode_;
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
        data[0] = static_cast<CARD8>(version_ >> 8);
        data[1] = static_cast<CARD8>(version_);
        data[2] = static_cast<CARD8>(opcode_ >> 8);
        data[3] = static_cast<CARD8>(opcode_);
        data[4] = static_cast<CARD8>((end - 6) >> 8);
        data[5] = static_cast<CARD8>(end - 6);
        if (CARD8* const retired = retired_storage(); retired != nullptr) std::free(retired);
        const int32_t size = std::exchange(record_, nullptr)->count;
        failure_ = errc::no_message;
        return result<buffer>(std::in_place, adopt, VarnoBuffer{data, size, end, end});
    }

private:
    void release_storage() noexcept {
        if (record_ != nullptr) {
            if (CARD8* const retired = retired_storage(); retired != nullptr) std::free(retired);
            std::free(record_->data);
        }
    }
    CARD8* retired_storage() const noexcept {
        // The buffer is the record's first member.
        return reinterpret_cast<const record*>(record_)->retired;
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
    CARD16 version_;  // the header's, written by finish()
    CARD16 opcode_;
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

}  // namespace varno

#if VARNO_HAS_FORMAT
template <>
struct std::formatter<varno::header, char> : varno::detail::plain_formatter {
    auto format(const varno::header& h, std::format_context& context) const {
        return std::format_to(context.out(), "version {}, opcode {}, length {}", h.version, h.opcode, h.length);
    }
};
#endif

#endif /* VARNO_MESSAGE_HPP */
