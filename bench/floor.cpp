// SPDX-License-Identifier: MIT
// The floor: a stand-in for the library that does only what its interface
// requires on the success path, and nothing of the byte rule's failure
// handling. The same calls with the same records, built as its own shared
// library and called the same way, so that a bench line can say how close
// the library comes to what any implementation of the interface must do:
// a room check a field, the cursor loaded and stored, big-endian stores and
// loads, malloc for what a read hands out, free on dispose, one system call
// a datagram, and the bytes copied with one plain memcpy, the C library's
// own choice of method for the length: so a copy the library makes slower
// than memcpy would shows in the floor's ratio.

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "bytes.hpp"
#include "floor.h"

namespace {

// The library's own byte order; the bytes themselves move by memcpy.
using varno::load_be;
using varno::store_be;

template <class Card>
int32_t write_card(VarnoBuffer* b, CARD32 value) {
    if (b->size - b->cursor < static_cast<int32_t>(sizeof(Card))) return 0;
    store_be(static_cast<Card>(value), b->data + b->cursor);
    b->cursor += static_cast<int32_t>(sizeof(Card));
    return 1;
}

template <class Card>
int32_t read_card(VarnoBuffer* b, Card* value) {
    if (b->count - b->cursor < static_cast<int32_t>(sizeof(Card))) return 0;
    *value = load_be<Card>(b->data + b->cursor);
    b->cursor += static_cast<int32_t>(sizeof(Card));
    return 1;
}

template <class Array, class Count>
int32_t write_array(VarnoBuffer* b, const Array* a) {
    using Element = std::remove_pointer_t<decltype(a->data)>;
    const int32_t bytes = static_cast<int32_t>(sizeof(Count) + sizeof(Element) * a->length);
    if (b->size - b->cursor < bytes) return 0;
    CARD8* at = b->data + b->cursor;
    store_be(static_cast<Count>(a->length), at);
    at += sizeof(Count);
    if constexpr (sizeof(Element) == 1) {
        std::memcpy(at, a->data, a->length);
    } else {
        for (std::size_t i = 0; i < a->length; ++i) store_be(a->data[i], at + sizeof(Element) * i);
    }
    b->cursor += bytes;
    return 1;
}

template <class Array, class Count>
int32_t read_array(VarnoBuffer* b, Array* a) {
    using Element = std::remove_pointer_t<decltype(a->data)>;
    if (b->count - b->cursor < static_cast<int32_t>(sizeof(Count))) return 0;
    const Count length = load_be<Count>(b->data + b->cursor);
    const int32_t bytes = static_cast<int32_t>(sizeof(Element) * length);
    if (b->count - b->cursor - static_cast<int32_t>(sizeof(Count)) < bytes) return 0;
    const CARD8* at = b->data + b->cursor + sizeof(Count);
    auto* elements = static_cast<Element*>(std::malloc(sizeof(Element) * length));
    if constexpr (sizeof(Element) == 1) {
        std::memcpy(elements, at, length);
    } else {
        for (std::size_t i = 0; i < length; ++i) elements[i] = load_be<Element>(at + sizeof(Element) * i);
    }
    a->length = length;
    a->data = elements;
    b->cursor += static_cast<int32_t>(sizeof(Count)) + bytes;
    return 1;
}

}  // namespace

extern "C" {

int32_t FloorWriteHeader(VarnoBuffer* b, const VarnoHeader* h) {
    if (b->size < h->length + 6) {
        std::free(b->data);
        b->data = static_cast<CARD8*>(std::calloc(VarnoBufferCapacity, 1));
        b->size = VarnoBufferCapacity;
    }
    store_be(h->version, b->data);
    store_be(h->opcode, b->data + 2);
    store_be(h->length, b->data + 4);
    b->cursor = 6;
    return 1;
}
int32_t FloorWriteCARD8(VarnoBuffer* b, CARD32 v) { return write_card<CARD8>(b, v); }
int32_t FloorWriteCARD16(VarnoBuffer* b, CARD32 v) { return write_card<CARD16>(b, v); }
int32_t FloorWriteCARD32(VarnoBuffer* b, CARD32 v) { return write_card<CARD32>(b, v); }
int32_t FloorWriteARRAY8(VarnoBuffer* b, const ARRAY8* a) { return write_array<ARRAY8, CARD16>(b, a); }
int32_t FloorWriteARRAY16(VarnoBuffer* b, const ARRAY16* a) { return write_array<ARRAY16, CARD8>(b, a); }
int32_t FloorWriteARRAY32(VarnoBuffer* b, const ARRAY32* a) { return write_array<ARRAY32, CARD8>(b, a); }
int32_t FloorWriteARRAYofARRAY8(VarnoBuffer* b, const ARRAYofARRAY8* a) {
    if (b->size - b->cursor < 1) return 0;
    b->data[b->cursor++] = a->length;
    for (std::size_t i = 0; i < a->length; ++i) {
        if (!write_array<ARRAY8, CARD16>(b, &a->data[i])) return 0;
    }
    return 1;
}

int32_t FloorReadHeader(VarnoBuffer* b, VarnoHeader* h) {
    if (b->count - b->cursor < 6) return 0;
    const CARD8* at = b->data + b->cursor;
    *h = {load_be<CARD16>(at), load_be<CARD16>(at + 2), load_be<CARD16>(at + 4)};
    b->cursor += 6;
    return 1;
}
int32_t FloorReadCARD8(VarnoBuffer* b, CARD8* v) { return read_card(b, v); }
int32_t FloorReadCARD16(VarnoBuffer* b, CARD16* v) { return read_card(b, v); }
int32_t FloorReadCARD32(VarnoBuffer* b, CARD32* v) { return read_card(b, v); }
int32_t FloorReadARRAY8(VarnoBuffer* b, ARRAY8* a) { return read_array<ARRAY8, CARD16>(b, a); }
int32_t FloorReadARRAY16(VarnoBuffer* b, ARRAY16* a) { return read_array<ARRAY16, CARD8>(b, a); }
int32_t FloorReadARRAY32(VarnoBuffer* b, ARRAY32* a) { return read_array<ARRAY32, CARD8>(b, a); }
int32_t FloorReadARRAYofARRAY8(VarnoBuffer* b, ARRAYofARRAY8* a) {
    if (b->count - b->cursor < 1) return 0;
    const CARD8 length = b->data[b->cursor++];
    auto* elements = static_cast<ARRAY8*>(std::malloc(sizeof(ARRAY8) * length));
    for (std::size_t i = 0; i < length; ++i) {
        if (!read_array<ARRAY8, CARD16>(b, &elements[i])) return 0;
    }
    a->length = length;
    a->data = elements;
    return 1;
}

void FloorDisposeARRAY8(ARRAY8* a) { std::free(a->data); }
void FloorDisposeARRAY16(ARRAY16* a) { std::free(a->data); }
void FloorDisposeARRAY32(ARRAY32* a) { std::free(a->data); }
void FloorDisposeARRAYofARRAY8(ARRAYofARRAY8* a) {
    for (std::size_t i = 0; i < a->length; ++i) std::free(a->data[i].data);
    std::free(a->data);
}

int32_t FloorFlush(int32_t socket, const VarnoBuffer* b, VarnoNetaddr to, int32_t to_length) {
    return sendto(socket, b->data, static_cast<std::size_t>(b->cursor), 0, reinterpret_cast<const sockaddr*>(to),
                  static_cast<socklen_t>(to_length)) == b->cursor;
}
int32_t FloorFill(int32_t socket, VarnoBuffer* b, VarnoNetaddr from, int32_t* from_length) {
    if (b->size < VarnoBufferCapacity) {
        std::free(b->data);
        b->data = static_cast<CARD8*>(std::malloc(VarnoBufferCapacity));
        b->size = VarnoBufferCapacity;
    }
    socklen_t length = from_length != nullptr ? static_cast<socklen_t>(*from_length) : 0;
    const auto got = recvfrom(socket, b->data, static_cast<std::size_t>(b->size), 0, reinterpret_cast<sockaddr*>(from),
                              from_length != nullptr ? &length : nullptr);
    if (from_length != nullptr) *from_length = static_cast<int32_t>(length);
    b->cursor = 0;
    b->count = got < 6 ? 0 : static_cast<int32_t>(got);
    return got >= 6;
}

}  // extern "C"
