// Field lists ("card16,array8,...") and the decoding of a message's fields
// through the library, for the varno tool.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "varno.h"

namespace varno_tool {

enum class FieldType { card8, card16, card32, array8, array16, array32, arrayofarray8 };

std::string_view name_of(FieldType type);

// Comma-separated, case-insensitive; an empty list is allowed. On an
// unknown name, error receives a one-line explanation.
std::optional<std::vector<FieldType>> parse_field_list(std::string_view text, std::string& error);

struct DecodeOutcome {
    bool header_read = false;
    // Index of the first field that ran past the end; fields.size() when all were read.
    std::size_t fields_read = 0;
};

// Reads the header and then each field from buffer, printing one line each
// to out, and a note of any bytes left unread. Stops at the first failure.
DecodeOutcome decode_message(VarnoBuffer& buffer, const std::vector<FieldType>& fields,
                             std::ostream& out);

}  // namespace varno_tool
