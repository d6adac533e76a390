// SPDX-License-Identifier: MIT
// The varno tool's schemas and decoder: any bytes as a schema and a
// message (split at the first NUL), the message decoded by the schema and
// by a field list, rendered as JSON, and the JSON read back: it must hold
// exactly the values decoded, whatever the bytes. And every generator's
// code from the schema: printable text, or one line saying why not.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "generate.hpp"
#include "render.hpp"
#include "text.hpp"

namespace {

using varno_fields::Shape;

[[noreturn]] void differs(const char* what) {
    std::fprintf(stderr, "JSON differs from the decoded values: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) differs(what);
}

// The field as the JSON has it equals the value decoded.
void compare(const nlohmann::json& field, const varno_tool::DecodedField& decoded) {
    const varno_tool::FieldValue& value = decoded.value;
    check(field.at("index") == decoded.index, "index");
    check(field.at("type") == varno_tool::name_of(value.type), "type");
    check(field.contains("name") == !decoded.name.empty(), "name present");
    if (!decoded.name.empty()) check(field.at("name") == decoded.name, "name");
    switch (varno_fields::info(value.type).shape) {
    case Shape::card:
        check(field.at("value") == value.numbers[0], "value");
        break;
    case Shape::bytes:
        check(varno_tool::parse_hex(field.at("hex").get<std::string>()) == value.bytes[0], "hex");
        break;
    case Shape::numbers:
        check(field.at("values").get<std::vector<std::uint32_t>>() == value.numbers, "values");
        break;
    case Shape::strings: {
        const auto& elements = field.at("elements");
        check(elements.size() == value.bytes.size(), "element count");
        for (std::size_t i = 0; i < elements.size(); ++i) {
            check(varno_tool::parse_hex(elements[i].get<std::string>()) == value.bytes[i], "element");
        }
        break;
    }
    }
}

void render_and_compare(const varno_tool::Decoded& decoded, const varno_tool::Origin& origin) {
    std::ostringstream out;
    varno_tool::json_renderer(out)->message(decoded, origin);
    std::ostringstream text;
    varno_tool::text_renderer(text, true)->message(decoded, origin);
    const std::string line = out.str();
    check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, "one line");
    const auto object = nlohmann::json::parse(line);
    check(object.at("schema") == 1, "schema");
    check(object.contains("error") == !decoded.whole(), "error present");
    if (!decoded.whole()) check(object.at("error") == decoded.error, "error");
    check(object.contains("header") == decoded.header_read, "header present");
    if (!decoded.header_read) return;
    const auto& header = object.at("header");
    check(header.at("version") == decoded.header.version && header.at("opcode") == decoded.header.opcode &&
              header.at("length") == decoded.header.length,
          "header");
    if (decoded.type == nullptr) {
        check(varno_tool::parse_hex(object.at("hex").get<std::string>()) == decoded.hex, "message hex");
        return;
    }
    check(object.contains("message") == !decoded.type->name.empty(), "message present");
    if (!decoded.type->name.empty()) check(object.at("message") == decoded.type->name, "message name");
    const auto& fields = object.at("fields");
    check(fields.size() == decoded.fields.size(), "field count");
    for (std::size_t i = 0; i < fields.size(); ++i) compare(fields[i], decoded.fields[i]);
    check(object.contains("unread") == decoded.unread.has_value(), "unread present");
    if (decoded.unread) check(object.at("unread") == *decoded.unread, "unread");
}

// Each language's files: only printable ASCII and line ends, whatever the
// schema held, or an error of one line.
void generate_all(const varno_tool::Schema& schema) {
    for (const auto language :
         {varno_tool::Language::c, varno_tool::Language::cxx, varno_tool::Language::wireshark}) {
        std::string error;
        const auto files = varno_tool::generate(schema, language, {"fuzz.schema", "fuzz", {47806}}, error);
        if (!files) {
            check(!error.empty() && error.find('\n') == std::string::npos, "one line of error");
            continue;
        }
        for (const auto& file : *files) {
            for (const char c : file.text) check(c == '\n' || (c >= 0x20 && c < 0x7f), "printable code");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view schema_text = input.substr(0, split);
    const std::span<const std::uint8_t> message =
        split == std::string_view::npos ? std::span<const std::uint8_t>{} : std::span(data + split + 1, size - split - 1);
    std::string error;
    const auto schema = varno_tool::parse_schema(schema_text, "fuzz", error);
    check(schema.has_value() == error.empty(), "a schema or an error");
    varno_tool::Layout by_schema;
    if (schema) by_schema.schema = &*schema;
    // The first message's fields as a field list, and the message as hex.
    varno_tool::Layout by_list;
    if (schema) by_list.every = schema->messages.front();
    if (schema) generate_all(*schema);
    for (const auto* layout : {&by_schema, &by_list}) {
        render_and_compare(varno_tool::decode_message(message, *layout), {});
        render_and_compare(varno_tool::decode_datagram(message, *layout), {std::nullopt, "[::1]:1", {}, "now"});
    }
    return 0;
}
