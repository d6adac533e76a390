// SPDX-License-Identifier: MIT
// A message decoded into values: its header, its fields by name and type,
// and where and why it stopped. Nothing here prints: the renderers do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "schema.hpp"
#include "text.hpp"
#include "values.hpp"

namespace varno_tool {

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

struct DecodedField {
    std::size_t index;      // from 1
    std::string_view name;  // the schema's; empty for a field list
    FieldValue value;
};

struct Decoded {
    std::size_t bytes = 0;     // the datagram's length
    bool header_read = false;  // false: fewer than 6 bytes
    VarnoHeader header{};
    const MessageType* type = nullptr;  // what it was read as; nullptr when shown as hex
    std::vector<DecodedField> fields;   // the fields read, in order
    Bytes hex;                          // the whole datagram, when shown as hex or shorter than a header
    std::optional<std::size_t> unread;  // bytes after the last field, once every field was read
    std::string error;                  // why it did not decode; empty when it did

    bool whole() const { return error.empty(); }
    // The request's field @echo names (a number from 1, or a field's name).
    const FieldValue* field(std::string_view echo) const;
};

// Reads the header and then the fields as layout has it, stopping at the
// first that runs short. As the library's C++ reader does, no field is
// read past the header's length, and a length that is not the bytes after
// the header is the reason the message did not decode, however far its
// fields went.
Decoded decode_message(std::span<const std::uint8_t> bytes, const Layout& layout);

// The same for a datagram, whose fewer than 6 bytes are not a message but
// are kept, as hex.
Decoded decode_datagram(std::span<const std::uint8_t> bytes, const Layout& layout);

}  // namespace varno_tool
