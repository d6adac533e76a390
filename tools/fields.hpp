// SPDX-License-Identifier: MIT
// Field lists ("card16,array8,...") and the decoding of a message's fields
// through the library, for the varno tool.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "field_types.hpp"
#include "schema.hpp"
#include "varno.h"

namespace varno_tool {

std::string_view name_of(FieldType type);

// Comma-separated, case-insensitive; an empty list is allowed. On an
// unknown name, error receives a one-line explanation.
std::optional<std::vector<FieldType>> parse_field_list(std::string_view text, std::string& error);

// One field's value as given on the command line: a number for the cards;
// hex for array8 ("" or "-" for empty); comma-separated numbers for array16
// and array32; comma-separated hex strings for arrayofarray8, "-" standing
// for an empty element and "" for no elements at all.
struct FieldValue {
    FieldType type;
    std::vector<std::uint32_t> numbers;            // a card's value, or array16/array32 elements
    std::vector<std::vector<std::uint8_t>> bytes;  // array8: one string; arrayofarray8: each element
};

std::optional<FieldValue> parse_value(FieldType type, std::string_view text, std::string& error);

// Parses a decimal or 0x-prefixed hex number no greater than max.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max);

// Bytes the field takes on the wire.
std::size_t encoded_size(const FieldValue& value);

// Writes the field through the library; false when the buffer ran out of room.
bool write_value(VarnoBuffer& buffer, const FieldValue& value);

// What a message's fields are read as: one list for every message
// (FIELDS), the schema's message for its header, or none (shown as hex).
struct Layout {
    std::optional<MessageType> every;
    const Schema* schema = nullptr;

    bool decodes() const { return every || schema != nullptr; }
    // nullptr: show the message as hex.
    const MessageType* find(const VarnoHeader& header) const {
        return schema != nullptr ? schema->find(header) : every ? &*every : nullptr;
    }
};

struct Decoded {
    bool header_read = false;
    VarnoHeader header{};
    const MessageType* type = nullptr;  // what it was read as; nullptr when shown as hex
    std::vector<FieldValue> values;     // the fields read, in order
    std::string error;                  // why it did not decode; empty when it did

    bool whole() const { return error.empty(); }
};

// Reads the header and then the fields of buffer's message as layout has
// it, stopping at the first that runs short. Its lines go to text (header,
// message name, each field, a note of bytes left unread; not the error)
// and its keys (docs/json.md) to json, each when given.
Decoded decode_message(VarnoBuffer& buffer, const Layout& layout, std::ostream* text, nlohmann::json* json);

// The JSON output (docs/json.md): every object carries the schema's
// version, and byte strings are hex.
inline constexpr int json_schema = 1;
nlohmann::json json_of(const VarnoHeader& header);
nlohmann::json json_of(std::size_t index, const FieldValue& value, std::string_view name = {});
// One line of JSON, with no byte that could break it.
std::string json_line(const nlohmann::json& object);

}  // namespace varno_tool
