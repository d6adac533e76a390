// SPDX-License-Identifier: MIT
// Encoding wire fields into a message buffer.
//
// The rule is one byte at a time: a write stores at cursor while
// cursor < size and fails the moment it needs room that is not there,
// leaving the bytes that did fit. The writes below check room once per
// field, once per array for its count and elements together (once per
// element in a list), and copy in bulk; only a field that does not fit goes
// the byte-wise way, so what is left behind is exactly the byte rule's.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "arrays.hpp"
#include "bytes.hpp"
#include "copy.hpp"
#include "heap.hpp"

namespace varno {
namespace {

// Room left to write; negative when cursor stands beyond size.
std::int64_t room(const VarnoBuffer& buffer) noexcept { return std::int64_t{buffer.size} - buffer.cursor; }

bool write_byte(VarnoBuffer& buffer, CARD8 value) noexcept {
    if (buffer.cursor >= buffer.size) return false;
    buffer.data[buffer.cursor] = value;
    ++buffer.cursor;
    return true;
}

// Most significant byte first.
template <class Card>
inline bool write_field(VarnoBuffer& buffer, Card value) noexcept {
    static_assert(std::is_unsigned_v<Card>);
    if (room(buffer) >= static_cast<std::int64_t>(sizeof(Card))) {
        store_be(value, buffer.data + buffer.cursor);
        buffer.cursor += static_cast<std::int32_t>(sizeof(Card));
        return true;
    }
    // Short of room: the bytes that fit, one at a time, then failure.
    for (int shift = 8 * (static_cast<int>(sizeof(Card)) - 1); shift >= 0; shift -= 8) {
        if (!write_byte(buffer, static_cast<CARD8>(std::uint32_t{value} >> shift))) return false;
    }
    return true;
}

// The elements may lie in the buffer being written (a reply built in its
// request's storage): each is read before a store can reach it.
template <class Element>
[[gnu::always_inline]] inline void store_elements(CARD8* target, const Element* elements, std::int64_t count) noexcept {
    if constexpr (sizeof(Element) == 1) {
        copy_bytes(target, elements, static_cast<std::size_t>(count));
    } else {
        const auto to = reinterpret_cast<std::uintptr_t>(target), from = reinterpret_cast<std::uintptr_t>(elements);
        if (to > from && to - from < static_cast<std::uintptr_t>(count) * sizeof(Element)) [[unlikely]] {
            for (std::int64_t i = count; i-- > 0;) store_be(elements[i], target + i * std::int64_t{sizeof(Element)});
            return;
        }
        for (std::int64_t i = 0; i < count; ++i) store_be(elements[i], target + i * std::int64_t{sizeof(Element)});
    }
}

// The bytes a CARD array takes on the wire: its count, then its elements.
template <class Array>
std::int64_t encoded_bytes(const Array& array) noexcept {
    return std::int64_t{sizeof(CountOf<Array>)} + std::int64_t{array.length} * std::int64_t{sizeof(ElementOf<Array>)};
}

// Stores a CARD array where it is known to fit; returns the end. The
// elements go first: the count could land on them.
template <class Array>
[[gnu::always_inline]] inline CARD8* store_array(CARD8* target, const Array& array) noexcept {
    const auto length = array.length;
    store_elements(target + sizeof(CountOf<Array>), array.data, length);
    store_be(length, target);
    return target + encoded_bytes(array);
}

// Short of room: the count, then the leading elements that fit, then the
// failing one byte by byte. Out of line, so that a call with room stays a
// leaf; the record by value, so that no caller keeps a copy in memory for it.
template <class Array>
[[gnu::noinline]] bool write_array_short_of_room(VarnoBuffer& buffer, const Array array) noexcept {
    constexpr auto count_bytes = static_cast<std::int64_t>(sizeof(CountOf<Array>));
    if (room(buffer) < count_bytes) return write_field(buffer, array.length);
    constexpr auto element_bytes = static_cast<std::int64_t>(sizeof(ElementOf<Array>));
    const std::int64_t fitting =
        std::clamp<std::int64_t>((room(buffer) - count_bytes) / element_bytes, 0, array.length);
    // Read before any store, as the elements may lie in the buffer.
    const ElementOf<Array> failing = fitting < array.length ? array.data[fitting] : ElementOf<Array>{};
    CARD8* const target = buffer.data + buffer.cursor;
    store_elements(target + count_bytes, array.data, fitting);
    store_be(array.length, target);
    buffer.cursor += static_cast<std::int32_t>(count_bytes + fitting * element_bytes);
    return fitting == array.length || write_field(buffer, failing);
}

// A CARD array: one room check for the whole of it, then one pass, the
// cursor moved once at the end. Stores through the buffer's bytes would
// otherwise make every field read the buffer's members again.
template <class Array>
bool write_array(VarnoBuffer& buffer, const Array& array) noexcept {
    const std::int64_t bytes = encoded_bytes(array);
    if (room(buffer) < bytes) return write_array_short_of_room(buffer, array);
    store_array(buffer.data + buffer.cursor, array);
    buffer.cursor += static_cast<std::int32_t>(bytes);
    return true;
}

// A list: its elements that fit are stored whole, and the first that does
// not goes on byte by byte; that write fails, as the list's does, and
// leaves the bytes the byte rule leaves.
bool write_array(VarnoBuffer& buffer, const ARRAYofARRAY8& list) noexcept {
    if (!write_field(buffer, list.length)) return false;
    CARD8* const start = buffer.data + buffer.cursor;
    CARD8* target = start;
    std::int64_t left = room(buffer);
    // Copies, since the stores could otherwise change them.
    const ARRAY8* const elements = list.data;
    const std::int32_t length = list.length;
    for (std::int32_t index = 0; index < length; ++index) {
        // Field by field: a copy of the whole record went through the stack.
        const ARRAY8 element{elements[index].length, elements[index].data};
        const std::int64_t bytes = encoded_bytes(element);
        if (bytes > left) {
            buffer.cursor += static_cast<std::int32_t>(target - start);
            return write_array_short_of_room(buffer, element);
        }
        target = store_array(target, element);
        left -= bytes;
    }
    buffer.cursor += static_cast<std::int32_t>(target - start);
    return true;
}

// Out of line: once a buffer has its storage, every later message skips
// this, and the header's write stays small enough to inline into a program
// linked with -flto.
[[gnu::cold, gnu::noinline]] bool grow_for_header(VarnoBuffer& buffer) noexcept {
    auto* block = static_cast<CARD8*>(process_heap::zero_allocate(VarnoBufferCapacity, 1));
    if (block == nullptr) return false;
    process_heap::release(buffer.data);
    buffer.data = block;
    buffer.size = VarnoBufferCapacity;
    // A receive into larger storage may have left count beyond the new
    // block; reads must never reach past the storage.
    buffer.count = std::min(buffer.count, buffer.size);
    return true;
}

inline bool write_header(VarnoBuffer& buffer, const VarnoHeader& header) noexcept {
    const std::int32_t room_needed = std::int32_t{header.length} + header_bytes;
    if (buffer.size < room_needed && !grow_for_header(buffer)) return false;
    // The storage holds length + 6 bytes, or is the full capacity: the
    // three fields fit either way.
    store_be(header.version, buffer.data);
    store_be(header.opcode, buffer.data + 2);
    store_be(header.length, buffer.data + 4);
    buffer.cursor = header_bytes;
    return true;
}

}  // namespace
}  // namespace varno

using namespace varno;

extern "C" {

int32_t VarnoWriteCARD8(VarnoBuffer* buffer, CARD32 value) { return write_byte(*buffer, static_cast<CARD8>(value)); }
int32_t VarnoWriteCARD16(VarnoBuffer* buffer, CARD32 value) { return write_field(*buffer, static_cast<CARD16>(value)); }
int32_t VarnoWriteCARD32(VarnoBuffer* buffer, CARD32 value) { return write_field(*buffer, value); }

int32_t VarnoWriteARRAY8(VarnoBuffer* buffer, const ARRAY8* array) { return write_array(*buffer, *array); }
int32_t VarnoWriteARRAY16(VarnoBuffer* buffer, const ARRAY16* array) { return write_array(*buffer, *array); }
int32_t VarnoWriteARRAY32(VarnoBuffer* buffer, const ARRAY32* array) { return write_array(*buffer, *array); }
int32_t VarnoWriteARRAYofARRAY8(VarnoBuffer* buffer, const ARRAYofARRAY8* array) {
    return write_array(*buffer, *array);
}

int32_t VarnoWriteHeader(VarnoBuffer* buffer, const VarnoHeader* header) { return write_header(*buffer, *header); }

}  // extern "C"
