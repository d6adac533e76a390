// Encoding wire fields into a message buffer.
//
// Every write is built on write_byte, the one place that tests cursor
// against size, so a write fails exactly when it needs room that is not
// there, leaving the bytes that did fit.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "arrays.hpp"
#include "heap.hpp"
#include "wire.hpp"

namespace varno {
namespace {

bool write_byte(VarnoBuffer& buffer, CARD8 value) noexcept {
    if (buffer.cursor >= buffer.size) return false;
    buffer.data[buffer.cursor] = value;
    ++buffer.cursor;
    return true;
}

// Most significant byte first.
template <class Card>
bool write_field(VarnoBuffer& buffer, Card value) noexcept {
    static_assert(std::is_unsigned_v<Card>);
    for (int shift = 8 * (static_cast<int>(sizeof(Card)) - 1); shift >= 0; shift -= 8) {
        if (!write_byte(buffer, static_cast<CARD8>(std::uint32_t{value} >> shift))) return false;
    }
    return true;
}

template <class Array>
bool write_array(VarnoBuffer& buffer, const Array& array) noexcept;

bool write_field(VarnoBuffer& buffer, const ARRAY8& array) noexcept { return write_array(buffer, array); }

template <class Array>
bool write_array(VarnoBuffer& buffer, const Array& array) noexcept {
    if (!write_field(buffer, array.length)) return false;
    for (std::int32_t index = 0; index < array.length; ++index) {
        if (!write_field(buffer, array.data[index])) return false;
    }
    return true;
}

bool write_header(VarnoBuffer& buffer, const VarnoHeader& header) noexcept {
    const std::int32_t room_needed = std::int32_t{header.length} + header_bytes;
    if (buffer.size < room_needed) {
        auto* block = static_cast<CARD8*>(process_heap::zero_allocate(VarnoBufferCapacity, 1));
        if (block == nullptr) return false;
        process_heap::release(buffer.data);
        buffer.data = block;
        buffer.size = VarnoBufferCapacity;
        // A receive into larger storage may have left count beyond the new
        // block; reads must never reach past the storage.
        buffer.count = std::min(buffer.count, buffer.size);
    }
    buffer.cursor = 0;
    return write_field(buffer, header.version) && write_field(buffer, header.opcode) &&
           write_field(buffer, header.length);
}

}  // namespace
}  // namespace varno

using namespace varno;

extern "C" {

int32_t VarnoWriteCARD8(VarnoBuffer* buffer, CARD32 value) {
    return write_byte(*buffer, static_cast<CARD8>(value));
}
int32_t VarnoWriteCARD16(VarnoBuffer* buffer, CARD32 value) {
    return write_field(*buffer, static_cast<CARD16>(value));
}
int32_t VarnoWriteCARD32(VarnoBuffer* buffer, CARD32 value) { return write_field(*buffer, value); }

int32_t VarnoWriteARRAY8(VarnoBuffer* buffer, const ARRAY8* array) { return write_array(*buffer, *array); }
int32_t VarnoWriteARRAY16(VarnoBuffer* buffer, const ARRAY16* array) { return write_array(*buffer, *array); }
int32_t VarnoWriteARRAY32(VarnoBuffer* buffer, const ARRAY32* array) { return write_array(*buffer, *array); }
int32_t VarnoWriteARRAYofARRAY8(VarnoBuffer* buffer, const ARRAYofARRAY8* array) {
    return write_array(*buffer, *array);
}

int32_t VarnoWriteHeader(VarnoBuffer* buffer, const VarnoHeader* header) {
    return write_header(*buffer, *header);
}

}  // extern "C"
