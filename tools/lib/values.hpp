// SPDX-License-Identifier: MIT
// Field values as the command line gives them, and messages written from
// them through the library's C++ interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "field_types.hpp"
#include "varno.hpp"

namespace varno_tool {

using varno_fields::FieldType;

std::string_view name_of(FieldType type);

// Comma-separated, case-insensitive; an empty list is allowed. On an
// unknown name, error receives a one-line explanation.
std::optional<std::vector<FieldType>> parse_field_list(std::string_view text, std::string& error);

// One field's value: a card's number, an array16's or array32's numbers;
// an array8's one byte string, an arrayofarray8's elements.
struct FieldValue {
    FieldType type;
    std::vector<std::uint32_t> numbers;
    std::vector<std::vector<std::uint8_t>> bytes;

    friend bool operator==(const FieldValue&, const FieldValue&) = default;
};

// The value of the type at its least: a card of 0, an array empty.
FieldValue least_value(FieldType type);

// As given on the command line: a number for the cards; hex for array8
// ("" or "-" for empty); comma-separated numbers for array16 and array32;
// comma-separated hex strings for arrayofarray8, "-" standing for an empty
// element and "" for no elements at all.
std::optional<FieldValue> parse_value(FieldType type, std::string_view text, std::string& error);

// Bytes the field takes on the wire.
std::size_t encoded_size(const FieldValue& value);

// Why a message could not be written.
struct EncodeFailure {
    std::string reason;
    bool out_of_memory = false;
};

// The message of these values, its header's length theirs unless given.
varno::expected<varno::buffer, EncodeFailure> encode_message(CARD16 version, CARD16 opcode,
                                                             std::optional<CARD16> length,
                                                             const std::vector<FieldValue>& values);

}  // namespace varno_tool
