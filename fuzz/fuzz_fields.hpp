// SPDX-License-Identifier: MIT
// The shared frame of the message fuzzers: the input names a sequence of
// field types and then the received message itself.
//
//   byte 0            number of field types n (taken modulo 16)
//   bytes 1 .. n      field types, each taken modulo their number (7)
//   the rest          the message, placed in storage of exactly its size
//                     so that any read past it is caught
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "field_types.hpp"
#include "test_support.hpp"
#include "varno.h"

#ifdef VARNO_FUZZ_REFUSALS
#include "fault_heap.hpp"
#endif

namespace varno_fuzz {

using varno_fields::FieldType;
using varno_fields::field_types;

struct Input {
    std::vector<FieldType> fields;
    const std::uint8_t* message = nullptr;
    std::size_t message_size = 0;
};

inline bool split_input(const std::uint8_t* data, std::size_t size, Input& input) {
    if (size < 1) return false;
    const std::size_t n = data[0] % 16;
    if (size < 1 + n) return false;
    for (std::size_t i = 0; i < n; ++i) input.fields.push_back(static_cast<FieldType>(data[1 + i] % field_types.size()));
    input.message = data + 1 + n;
    input.message_size = size - 1 - n;
    return input.message_size <= static_cast<std::size_t>(INT32_MAX);
}

// A received buffer over its own heap copy of the message.
inline HeapBuffer received_copy(const Input& input) {
    const auto size = static_cast<int32_t>(input.message_size);
    return HeapBuffer(Bytes(input.message, input.message + input.message_size), size, 0, size);
}

// One field as read, owning whatever the read allocated: the record of its
// type.
struct Field {
    FieldType type{};
    std::tuple<CARD8, CARD16, CARD32, ARRAY8, ARRAY16, ARRAY32, ARRAYofARRAY8> records{};
    Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;
    Field(Field&& other) noexcept { *this = std::move(other); }
    Field& operator=(Field&& other) noexcept {
        std::swap(type, other.type);
        std::swap(records, other.records);
        return *this;
    }
    ~Field() {
        varno_fields::visit(type, [this](auto field) { decltype(field)::dispose(record_of(field)); });
    }
    template <class F>
    typename F::Record& record_of(F) {
        return std::get<typename F::Record>(records);
    }
    template <class F>
    const typename F::Record& record_of(F) const {
        return std::get<typename F::Record>(records);
    }
};

inline int32_t read_field(VarnoBuffer& buffer, Field& field) {
    return varno_fields::visit(field.type, [&](auto f) { return decltype(f)::read(buffer, field.record_of(f)); });
}

inline int32_t write_field(VarnoBuffer& buffer, const Field& field) {
    return varno_fields::visit(field.type, [&](auto f) { return decltype(f)::write(buffer, field.record_of(f)); });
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
