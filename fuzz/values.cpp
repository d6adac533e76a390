// SPDX-License-Identifier: MIT
// The varno tool's values as the command line gives them: any bytes as a
// list of field types and their texts; each text parsed as its type, or
// refused with one line; the values written as a message, and the message
// read back by the tool's decoder to exactly those values, its length the
// sum of theirs; then shown by both renderers, the JSON one line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "decode.hpp"
#include "render.hpp"
#include "values.hpp"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "value round trip: %s\n", what);
        std::abort();
    }
}

}  // namespace

// Input: a byte of the field count (mod 8), a byte per field choosing its
// type, then the fields' texts, separated by newlines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t count = data[0] % 8u;
    if (size < 1 + count) return 0;
    std::vector<varno_tool::FieldType> types;
    for (std::size_t i = 0; i < count; ++i) {
        types.push_back(varno_fields::field_types[data[1 + i] % varno_fields::field_types.size()].type);
    }
    std::string_view rest(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
    std::vector<varno_tool::FieldValue> values;
    varno_tool::MessageType message;
    message.opcode = 2;
    message.version = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::string error;
        const auto value = varno_tool::parse_value(types[i], text, error);
        check(value.has_value() == error.empty(), "a value or an error");
        if (!value) {
            check(error.find('\n') == std::string::npos, "one line of error");
            return 0;
        }
        check(value->type == types[i], "the type asked for");
        values.push_back(*value);
        message.fields.push_back({"", types[i]});
    }

    const auto encoded = varno_tool::encode_message(1, 2, std::nullopt, values);
    std::size_t expected_size = 6;
    for (const auto& value : values) expected_size += varno_tool::encoded_size(value);
    if (!encoded) {
        check(!encoded.error().reason.empty(), "a reason");
        check(expected_size > 6 + 65535 || encoded.error().out_of_memory, "refused only past 65535 bytes");
        return 0;
    }
    const auto bytes = encoded->bytes();
    check(bytes.size() == expected_size, "the size of its fields");

    varno_tool::Layout layout;
    layout.every = message;
    const varno_tool::Decoded decoded = varno_tool::decode_datagram(bytes, layout);
    check(decoded.whole(), "decodes");
    check(decoded.header.version == 1 && decoded.header.opcode == 2 && decoded.header.length == bytes.size() - 6,
          "the header");
    check(decoded.fields.size() == values.size(), "every field");
    for (std::size_t i = 0; i < values.size(); ++i) check(decoded.fields[i].value == values[i], "the value given");

    std::ostringstream json, text;
    varno_tool::json_renderer(json)->message(decoded, {});
    varno_tool::text_renderer(text, false)->message(decoded, {});
    const std::string line = json.str();
    check(!line.empty() && line.find('\n') == line.size() - 1, "one JSON line");
    check(!text.str().empty(), "text");
    return 0;
}
