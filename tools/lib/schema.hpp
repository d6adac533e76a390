// SPDX-License-Identifier: MIT
// Message schemas for the varno tool: which message each opcode (and
// version) is, and its fields' names and types. The format is
// varno-schema(5)'s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "field_types.hpp"
#include "varno.h"

namespace varno_tool {

using varno_fields::FieldType;

struct NamedField {
    std::string name;  // empty for a bare field list
    FieldType type;
};

struct MessageType {
    std::string name;  // empty for a bare field list
    CARD16 opcode = 0;
    std::optional<CARD16> version;  // none: any version no other message of the opcode names
    std::vector<NamedField> fields;

    // The field of this name, or nullptr.
    const NamedField* field(std::string_view field_name) const;
};

struct Schema {
    std::vector<MessageType> messages;

    // The message this header is: the one of its opcode and version, else
    // the one of its opcode that names no version; nullptr when neither.
    const MessageType* find(const VarnoHeader& header) const;
    const MessageType* named(std::string_view name) const;
    // Whether a header of this version is the message: its own version,
    // or for a message of any version one no other message of its opcode
    // names.
    bool is_version_of(const MessageType& message, CARD16 version) const;
    // The version a message is written with unless told: its own, or the
    // least from 1 up (then 0) that is_version_of it.
    CARD16 default_version(const MessageType& message) const;
};

// The schema in text; on a fault, error is "file:line: reason".
std::optional<Schema> parse_schema(std::string_view text, std::string_view file, std::string& error);

// The schema in the file at path, as parse_schema.
std::optional<Schema> load_schema(const std::string& path, std::string& error);

}  // namespace varno_tool
