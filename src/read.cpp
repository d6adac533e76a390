// Decoding wire fields from a received message.
//
// Every read is built on read_byte, the one place that tests cursor against
// count, so every read fails exactly when it needs a byte that is not there.

#include <type_traits>

#include "arrays.hpp"
#include "heap.hpp"

namespace varno {
namespace {

bool read_byte(VarnoBuffer& buffer, CARD8& place) noexcept {
    if (buffer.cursor >= buffer.count) return false;
    place = buffer.data[buffer.cursor];
    ++buffer.cursor;
    return true;
}

// Most significant byte first; place is written only once every byte is in.
template <class Card>
bool read_field(VarnoBuffer& buffer, Card& place) noexcept {
    static_assert(std::is_unsigned_v<Card>);
    Card value = 0;
    for (std::size_t i = 0; i < sizeof(Card); ++i) {
        CARD8 byte;
        if (!read_byte(buffer, byte)) return false;
        value = static_cast<Card>((std::size_t{value} << 8) | byte);
    }
    place = value;
    return true;
}

template <class Array>
bool read_array(VarnoBuffer& buffer, Array& array) noexcept;

bool read_field(VarnoBuffer& buffer, ARRAY8& place) noexcept { return read_array(buffer, place); }

template <class Array>
bool read_array(VarnoBuffer& buffer, Array& array) noexcept {
    using Element = ElementOf<Array>;
    // A count that cannot be read leaves length as it was: the count read
    // stores nothing on failure.
    if (!read_field(buffer, array.length)) {
        array.data = nullptr;
        return false;
    }
    if (array.length == 0) {
        array.data = nullptr;
        return true;
    }
    array.data = process_heap::allocate_array<Element>(array.length);
    if (array.data == nullptr) {
        array.length = 0;
        return false;
    }
    for (std::int32_t index = 0; index < array.length; ++index) {
        if (read_field(buffer, array.data[index])) continue;
        if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
            // The failed element has already cleaned up after itself; the
            // ones before it own storage of their own.
            array.length = static_cast<CARD8>(index);
            VarnoDisposeARRAYofARRAY8(&array);
        } else {
            process_heap::release(array.data);
            array.data = nullptr;
            array.length = 0;
        }
        return false;
    }
    return true;
}

}  // namespace
}  // namespace varno

using namespace varno;

extern "C" {

int32_t VarnoReadCARD8(VarnoBuffer* buffer, CARD8* value) { return read_byte(*buffer, *value); }
int32_t VarnoReadCARD16(VarnoBuffer* buffer, CARD16* value) { return read_field(*buffer, *value); }
int32_t VarnoReadCARD32(VarnoBuffer* buffer, CARD32* value) { return read_field(*buffer, *value); }

int32_t VarnoReadARRAY8(VarnoBuffer* buffer, ARRAY8* array) { return read_array(*buffer, *array); }
int32_t VarnoReadARRAY16(VarnoBuffer* buffer, ARRAY16* array) { return read_array(*buffer, *array); }
int32_t VarnoReadARRAY32(VarnoBuffer* buffer, ARRAY32* array) { return read_array(*buffer, *array); }
int32_t VarnoReadARRAYofARRAY8(VarnoBuffer* buffer, ARRAYofARRAY8* array) {
    return read_array(*buffer, *array);
}

int32_t VarnoReadHeader(VarnoBuffer* buffer, VarnoHeader* header) {
    return read_field(*buffer, header->version) && read_field(*buffer, header->opcode) &&
           read_field(*buffer, header->length);
}

int32_t VarnoReadRemaining(const VarnoBuffer* buffer) {
    // Wrapping subtraction: the difference of two arbitrary int32 fields
    // must not be undefined behaviour.
    return static_cast<int32_t>(static_cast<uint32_t>(buffer->count) -
                                static_cast<uint32_t>(buffer->cursor));
}

}  // extern "C"
