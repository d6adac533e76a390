// SPDX-License-Identifier: MIT
// Decoding wire fields from a received message.
//
// The rule is one byte at a time: a read takes the byte at cursor while
// cursor < count and fails the moment it needs one that is not there, with
// cursor left after the bytes it took. The reads below check room once per
// field (once per array for the elements) and copy in bulk; when a field
// does not fit they leave exactly what the byte rule leaves: every byte up
// to count taken, so cursor equal to count, and nothing stored.

#include <algorithm>
#include <type_traits>

#include "arrays.hpp"
#include "bytes.hpp"
#include "copy.hpp"
#include "heap.hpp"

namespace varno {
namespace {

// Bytes left to read; negative when cursor stands beyond count.
std::int64_t unread(const VarnoBuffer& buffer) noexcept { return std::int64_t{buffer.count} - buffer.cursor; }

// A field that is not all there: the byte rule takes what is left and
// fails.
bool run_out(VarnoBuffer& buffer) noexcept {
    if (buffer.cursor < buffer.count) buffer.cursor = buffer.count;
    return false;
}

// Most significant byte first; place is written only once every byte is in.
template <class Card>
inline bool read_field(VarnoBuffer& buffer, Card& place) noexcept {
    static_assert(std::is_unsigned_v<Card>);
    if (unread(buffer) < static_cast<std::int64_t>(sizeof(Card))) return run_out(buffer);
    place = load_be<Card>(buffer.data + buffer.cursor);
    buffer.cursor += static_cast<std::int32_t>(sizeof(Card));
    return true;
}

// The elements of a CARD array, known to be all there, from the wire.
template <class Element>
[[gnu::always_inline]] inline void load_elements(Element* elements, const CARD8* source, std::int32_t length) noexcept {
    if constexpr (sizeof(Element) == 1) {
        copy_bytes(elements, source, static_cast<std::size_t>(length));
    } else {
        for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
            elements[i] = load_be<Element>(source + i * sizeof(Element));
        }
    }
}

// Inlined into each caller: a read of a short array is mostly this.
template <class Array>
[[gnu::always_inline]] inline bool read_array(VarnoBuffer& buffer, Array& array) noexcept {
    using Element = ElementOf<Array>;
    // A count that cannot be read leaves length as it was: the count read
    // stores nothing on failure.
    if (!read_field(buffer, array.length)) {
        array.data = nullptr;
        return false;
    }
    // Kept aside: the heap call would make the record's fields be read again.
    const std::int32_t length = array.length;
    if (length == 0) {
        array.data = nullptr;
        return true;
    }
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
        ARRAY8* const elements = process_heap::allocate_array<ARRAY8>(static_cast<std::size_t>(length));
        array.data = elements;
        if (elements == nullptr) {
            array.length = 0;
            return false;
        }
        // The buffer's fields in locals for the whole list: the stores into
        // the elements' storage would otherwise make them be read again.
        const CARD8* const bytes = buffer.data;
        const std::int32_t count = buffer.count;
        std::int32_t cursor = buffer.cursor;
        for (std::int32_t index = 0; index < length; ++index) {
            // The elements read whole so far are the list's; the failing
            // one holds nothing.
            const auto fail = [&](std::int32_t cursor_left) {
                buffer.cursor = cursor_left;
                array.length = static_cast<CARD8>(index);
                dispose_list(array);
                return false;
            };
            // A cut count: everything up to count taken.
            if (std::int64_t{count} - cursor < 2) return fail(std::max(cursor, count));
            const std::int32_t element_length = load_be<CARD16>(bytes + cursor);
            cursor += 2;
            CARD8* element_bytes = nullptr;
            if (element_length != 0) {
                // The heap first, then whether the bytes are all there, as
                // for an ARRAY8 read alone.
                element_bytes = process_heap::allocate_array<CARD8>(static_cast<std::size_t>(element_length));
                if (element_bytes == nullptr) return fail(cursor);
                if (count - cursor < element_length) {
                    process_heap::release(element_bytes);
                    return fail(count);
                }
                copy_bytes(element_bytes, bytes + cursor, static_cast<std::size_t>(element_length));
                cursor += element_length;
            }
            elements[index] = {static_cast<CARD16>(element_length), element_bytes};
        }
        buffer.cursor = cursor;
    } else {
        // What the buffer holds, kept aside: the heap call would make its
        // fields be read again. The heap is asked first, as the byte rule
        // has it: a refused storage leaves the cursor past the count even
        // when the elements would not have been all there.
        const std::int64_t bytes = std::int64_t{length} * static_cast<std::int64_t>(sizeof(Element));
        const bool all_there = unread(buffer) >= bytes;
        const CARD8* const source = buffer.data + buffer.cursor;
        const std::int32_t end = buffer.cursor + static_cast<std::int32_t>(bytes);
        Element* const elements = process_heap::allocate_array<Element>(static_cast<std::size_t>(length));
        array.data = elements;
        if (elements == nullptr) {
            array.length = 0;
            return false;
        }
        if (!all_there) {
            process_heap::release(elements);
            array.data = nullptr;
            array.length = 0;
            return run_out(buffer);
        }
        load_elements(elements, source, length);
        buffer.cursor = end;
    }
    return true;
}

// A cut header is read field by field, each one stored only when it is all
// there. Out of line, so that the whole header's read stays small.
[[gnu::cold, gnu::noinline]] bool read_cut_header(VarnoBuffer& buffer, VarnoHeader& header) noexcept {
    return read_field(buffer, header.version) && read_field(buffer, header.opcode) && read_field(buffer, header.length);
}

// One room check for the whole header.
inline bool read_header(VarnoBuffer& buffer, VarnoHeader& header) noexcept {
    if (unread(buffer) < header_bytes) return read_cut_header(buffer, header);
    const CARD8* bytes = buffer.data + buffer.cursor;
    header = {load_be<CARD16>(bytes), load_be<CARD16>(bytes + 2), load_be<CARD16>(bytes + 4)};
    buffer.cursor += header_bytes;
    return true;
}

}  // namespace
}  // namespace varno

using namespace varno;

extern "C" {

int32_t VarnoReadCARD8(VarnoBuffer* buffer, CARD8* value) { return read_field(*buffer, *value); }
int32_t VarnoReadCARD16(VarnoBuffer* buffer, CARD16* value) { return read_field(*buffer, *value); }
int32_t VarnoReadCARD32(VarnoBuffer* buffer, CARD32* value) { return read_field(*buffer, *value); }

int32_t VarnoReadARRAY8(VarnoBuffer* buffer, ARRAY8* array) { return read_array(*buffer, *array); }
int32_t VarnoReadARRAY16(VarnoBuffer* buffer, ARRAY16* array) { return read_array(*buffer, *array); }
int32_t VarnoReadARRAY32(VarnoBuffer* buffer, ARRAY32* array) { return read_array(*buffer, *array); }
int32_t VarnoReadARRAYofARRAY8(VarnoBuffer* buffer, ARRAYofARRAY8* array) { return read_array(*buffer, *array); }

int32_t VarnoReadHeader(VarnoBuffer* buffer, VarnoHeader* header) { return read_header(*buffer, *header); }

int32_t VarnoReadRemaining(const VarnoBuffer* buffer) {
    // Wrapping subtraction: the difference of two arbitrary int32 fields
    // must not be undefined behaviour.
    return static_cast<int32_t>(static_cast<uint32_t>(buffer->count) - static_cast<uint32_t>(buffer->cursor));
}

}  // extern "C"
