// SPDX-License-Identifier: MIT
// The shared frame of the message fuzzers: the input names a sequence of
// field types and then the received message itself.
//
//   byte 0            number of field types n (taken modulo 16)
//   bytes 1 .. n      field types, each taken modulo 7
//   the rest          the message, placed in storage of exactly its size
//                     so that any read past it is caught
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "varno.h"

#ifdef VARNO_FUZZ_REFUSALS
#include "fault_heap.hpp"
#endif

namespace varno_fuzz {

enum class Type : std::uint8_t { card8, card16, card32, array8, array16, array32, arrayofarray8 };

struct Input {
    std::vector<Type> fields;
    const std::uint8_t* message = nullptr;
    std::size_t message_size = 0;
};

inline bool split_input(const std::uint8_t* data, std::size_t size, Input& input) {
    if (size < 1) return false;
    const std::size_t n = data[0] % 16;
    if (size < 1 + n) return false;
    for (std::size_t i = 0; i < n; ++i) input.fields.push_back(static_cast<Type>(data[1 + i] % 7));
    input.message = data + 1 + n;
    input.message_size = size - 1 - n;
    return input.message_size <= static_cast<std::size_t>(INT32_MAX);
}

// A received buffer over its own heap copy of the message.
struct Received {
    explicit Received(const Input& input) {
        buffer.data = static_cast<CARD8*>(std::malloc(input.message_size == 0 ? 1 : input.message_size));
        if (buffer.data == nullptr) std::abort();
        if (input.message_size != 0) std::memcpy(buffer.data, input.message, input.message_size);
        buffer.size = static_cast<int32_t>(input.message_size);
        buffer.count = buffer.size;
    }
    ~Received() { std::free(buffer.data); }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
    VarnoBuffer buffer{};
};

// One field as read, owning whatever the read allocated.
struct Field {
    Type type{};
    CARD32 card = 0;
    ARRAY8 a8{};
    ARRAY16 a16{};
    ARRAY32 a32{};
    ARRAYofARRAY8 aa8{};
    Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;
    Field(Field&& other) noexcept { *this = std::move(other); }
    Field& operator=(Field&& other) noexcept {
        std::swap(type, other.type);
        std::swap(card, other.card);
        std::swap(a8, other.a8);
        std::swap(a16, other.a16);
        std::swap(a32, other.a32);
        std::swap(aa8, other.aa8);
        return *this;
    }
    ~Field() {
        VarnoDisposeARRAY8(&a8);
        VarnoDisposeARRAY16(&a16);
        VarnoDisposeARRAY32(&a32);
        VarnoDisposeARRAYofARRAY8(&aa8);
    }
};

inline int32_t read_field(VarnoBuffer& buffer, Field& field) {
    switch (field.type) {
    case Type::card8: { CARD8 v = 0; const int32_t r = VarnoReadCARD8(&buffer, &v); field.card = v; return r; }
    case Type::card16: { CARD16 v = 0; const int32_t r = VarnoReadCARD16(&buffer, &v); field.card = v; return r; }
    case Type::card32: return VarnoReadCARD32(&buffer, &field.card);
    case Type::array8: return VarnoReadARRAY8(&buffer, &field.a8);
    case Type::array16: return VarnoReadARRAY16(&buffer, &field.a16);
    case Type::array32: return VarnoReadARRAY32(&buffer, &field.a32);
    case Type::arrayofarray8: return VarnoReadARRAYofARRAY8(&buffer, &field.aa8);
    }
    return 0;
}

inline int32_t write_field(VarnoBuffer& buffer, const Field& field) {
    switch (field.type) {
    case Type::card8: return VarnoWriteCARD8(&buffer, field.card);
    case Type::card16: return VarnoWriteCARD16(&buffer, field.card);
    case Type::card32: return VarnoWriteCARD32(&buffer, field.card);
    case Type::array8: return VarnoWriteARRAY8(&buffer, &field.a8);
    case Type::array16: return VarnoWriteARRAY16(&buffer, &field.a16);
    case Type::array32: return VarnoWriteARRAY32(&buffer, &field.a32);
    case Type::arrayofarray8: return VarnoWriteARRAYofARRAY8(&buffer, &field.aa8);
    }
    return 0;
}

// In the refusing variants the input's first byte chooses which heap request
// of the run is refused (0: none), and the rest is the target's usual input.
struct HeapRefusal {
    HeapRefusal(const std::uint8_t*& data, std::size_t& size) {
#ifdef VARNO_FUZZ_REFUSALS
        fault_heap::reset();
        if (size == 0) return;
        fault_heap::fail_at(data[0] % 16);
        ++data;
        --size;
#else
        (void)data;
        (void)size;
#endif
    }
    // Whether a heap request has been refused so far.
    static bool refused() {
#ifdef VARNO_FUZZ_REFUSALS
        return fault_heap::refused();
#else
        return false;
#endif
    }
};

// A broken rule is a crash, so libFuzzer records the input.
inline void require(bool rule) {
    if (!rule) __builtin_trap();
}

}  // namespace varno_fuzz
