// SPDX-License-Identifier: MIT
#include "options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "text.hpp"

namespace varno_tool {

// Turns command-line text into what the commands work on: header numbers, field layouts, message
// buffers, and key and hex bytes. The add_to functions bind options to strings that CLI11 fills
// while parsing, so the functions that read those strings need a finished parse. Errors travel
// upwards as a string until one function hands them to Output::fail, whose return value becomes
// the status. build_message loads the schema first, parses the values by name or by position, and
// encodes last.
std::string fields_note() {
    return "FIELDS: the wire types after the header, comma-separated (\"\" for none):\n  " +
           varno_fields::type_names() + ".\n";
}

const char* const values_note =
    "VALUES: one per field. Cards: a number (decimal or 0x hex). array8: hex\n"
    "  (\"\" or - for empty). array16, array32: numbers, comma-separated.\n"
    "  arrayofarray8: hex strings, comma-separated, - for an empty one.\n";

// The fallback is returned as it is, without a check against min or max. An empty result therefore
// means that the option was given and that error is set.
std::optional<std::uint32_t> NumberOption::value(std::string_view name, std::uint32_t fallback, std::uint32_t max,
                                                 std::string& error, std::uint32_t min) const {
    if (!present()) return fallback;
    auto number = parse_number(text, max);
    // A number below min is dropped here so that it shares the error for unreadable text: with min
    // 1 and max 10, "0" is answered by "must be a number from 1 to 10".
    if (number && *number < min) number.reset();
    if (!number) {
        error =
            "--" + std::string(name) + " must be a number from " + std::to_string(min) + " to " + std::to_string(max);
    }
    return number;
}

void SchemaOption::add_to(CLI::App& command) {
    given = command.add_option("--schema", path, "name messages and their fields as FILE does")->type_name("FILE");
}

bool SchemaOption::load(Output& output, int& status) {
    // A schema that is already loaded is kept, so a second call does not read the file again. The
    // result is also true when the option was not given, so callers must test schema before using
    // it.
    if (!wanted() || schema) return true;
    std::string error;
    schema = load_schema(path, error);
    if (!schema) status = output.fail(error);
    return schema.has_value();
}

void add_format(CLI::App& command, Tool& tool) {
    auto format = std::make_shared<std::string>("text");
    command.add_option("-F,--format", *format, "text (the default) or json: one JSON object a line")
        ->type_name("FORMAT");
    // Checked here, where its error can name it.
    command.parse_complete_callback([&tool, format] {
        if (*format != "text" && *format != "json") {
            tool.status = tool.output.usage("--format must be text or json, not " + quote(*format));
            throw CLI::RuntimeError(tool.status);
        }
        tool.output.format = *format == "json" ? Format::json : Format::text;
    });
}

void MessageArguments::add_to(CLI::App& command) {
    version.given =
        command.add_option("--header-version", version.text, "the header's version field (default 1)")->type_name("N");
    opcode.given = command.add_option("--opcode", opcode.text, "the header's opcode (default 0)")->type_name("N");
    length.given =
        command.add_option("--length", length.text, "the header's length, when not the bytes after the header")
            ->type_name("N");
    schema.add_to(command);
    message_given =
        command.add_option("--message", message, "with --schema: the message NAME, its fields given as FIELD=VALUE")
            ->type_name("NAME");
    // Not marked as required, because with --message this first positional receives a FIELD=VALUE
    // pair instead of types; build_message decides whether it is missing.
    fields_given = command.add_option("FIELDS", fields, "the wire types after the header, comma-separated");
    command.add_option("VALUES", values, "one value per field (with --message: FIELD=VALUE pairs)");
}

namespace {

// The VALUES for FIELDS, one each, each parsed by its field's type.
std::optional<std::vector<FieldValue>> parse_values(const std::vector<FieldType>& fields,
                                                    const std::vector<std::string>& texts, std::string& error) {
    std::vector<FieldValue> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto value = parse_value(fields[i], texts[i], error);
        if (!value) {
            error = "field " + std::to_string(i + 1) + ": " + error;
            return std::nullopt;
        }
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace

// Each value goes into the slot of its field's index, so the pairs may come in any order. With
// fields a and b, the pairs b=2 a=1 fill given[1] and then given[0], and the result is 1, 2.
std::optional<std::vector<FieldValue>> parse_pairs(const MessageType& type, const std::vector<std::string>& pairs,
                                                   std::string& error) {
    std::vector<std::optional<FieldValue>> given(type.fields.size());
    // By name in constant time: a message may have 65535 fields.
    std::unordered_map<std::string_view, std::size_t> index;
    // The keys are views of the names inside type.fields, so those must not change while index is
    // in use.
    for (std::size_t i = 0; i < type.fields.size(); ++i) index.emplace(type.fields[i].name, i);
    for (const auto& pair : pairs) {
        // Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c". Without any
        // '=', the whole text becomes the name for the error, and the check below returns before
        // equals + 1 could wrap round to 0.
        const std::size_t equals = pair.find('=');
        const std::string name = pair.substr(0, equals);
        const auto found = index.find(name);
        if (equals == std::string::npos || found == index.end()) {
            error = "message " + type.name + " has no field " + quote(name) + " (give FIELD=VALUE)";
            return std::nullopt;
        }
        auto& value = given[found->second];
        if (value) {
            error = "field " + name + " is given twice";
            return std::nullopt;
        }
        value = parse_value(type.fields[found->second].type, std::string_view(pair).substr(equals + 1), error);
        if (!value) {
            error = "field " + name + ": " + error;
            return std::nullopt;
        }
    }
    std::vector<FieldValue> values;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // A slot still empty had no pair; the first such field in the type's order is the one
        // reported.
        if (!given[i]) {
            error = "message " + type.name + " needs a value for " + type.fields[i].name + " (" +
                    std::string(name_of(type.fields[i].type)) + ")";
            return std::nullopt;
        }
        values.push_back(std::move(*given[i]));
    }
    return values;
}

varno::buffer build_message(MessageArguments& arguments, Output& output, int& status) {
    const auto failed = [&](std::string_view error, int code = exit_usage) {
        status = output.fail(error, code);
        return varno::buffer{};
    };
    const auto misused = [&](std::string_view error) {
        status = output.usage(error);
        return varno::buffer{};
    };
    std::string error;
    status = 0;
    if (!arguments.schema.load(output, status)) return {};
    std::optional<std::vector<FieldValue>> values;
    const MessageType* type = nullptr;
    if (arguments.message_given->count() != 0) {
        if (!arguments.schema.schema) return misused("--message needs --schema FILE");
        type = arguments.schema.schema->named(arguments.message);
        if (type == nullptr) return failed("the schema has no message " + quote(arguments.message));
        if (arguments.opcode.present()) return misused("--opcode comes from the schema with --message");
        if (type->version && arguments.version.present()) {
            return misused("--header-version comes from the schema for message " + type->name);
        }
        std::vector<std::string> pairs = arguments.values;
        if (arguments.fields_given->count() != 0) pairs.insert(pairs.begin(), arguments.fields);
        values = parse_pairs(*type, pairs, error);
    } else {
        if (arguments.fields_given->count() == 0) {
            return misused(output.command + " needs FIELDS, or --message NAME with --schema FILE");
        }
        const auto fields = parse_field_list(arguments.fields, error);
        if (!fields) return failed(error);
        if (arguments.values.size() != fields->size()) {
            return misused("expected " + std::to_string(fields->size()) + (fields->size() == 1 ? " value" : " values") +
                           " for the fields, got " + std::to_string(arguments.values.size()));
        }
        values = parse_values(*fields, arguments.values, error);
    }
    if (!values) return failed(error);
    const auto version = arguments.version.value("header-version", 1, 0xffff, error);
    const auto opcode = arguments.opcode.value("opcode", 0, 0xffff, error);
    std::optional<CARD16> length;
    if (arguments.length.present()) {
        const auto given = arguments.length.value("length", 0, 0xffff, error);
        if (!given) return misused(error);
        length = static_cast<CARD16>(*given);
    }
    if (!version || !opcode) return misused(error);
    const Schema* schema = arguments.schema.schema ? &*arguments.schema.schema : nullptr;
    if (type != nullptr && arguments.version.present() &&
        !schema->is_version_of(*type, static_cast<CARD16>(*version))) {
        return failed("a header of version " + std::to_string(*version) + " and opcode " +
                      std::to_string(type->opcode) + " is another message of the schema, not " + type->name);
    }
    auto message = type != nullptr
                       ? encode_message(arguments.version.present() ? static_cast<CARD16>(*version)
                                                                    : schema->default_version(*type),
                                        type->opcode, length, *values)
                       : encode_message(static_cast<CARD16>(*version), static_cast<CARD16>(*opcode), length, *values);
    if (!message) return failed(message.error().reason, message.error().out_of_memory ? exit_system : exit_usage);
    return std::move(*message);
}

int field_layout(const std::string& field_list, Layout& layout, Output& output) {
    std::string error;
    const auto fields = parse_field_list(field_list, error);
    if (!fields) return output.fail(error);
    // Reached only once the list has parsed, so a bad list leaves layout as it was.
    layout.every.emplace();
    for (const FieldType type : *fields) layout.every->fields.push_back({"", type});
    return 0;
}

int schema_layout(SchemaOption& option, Layout& layout, Output& output) {
    int status = 0;
    if (!option.load(output, status)) return status;
    // Takes the address of the schema held in option, so option must outlive the use of layout.
    if (option.schema) layout.schema = &*option.schema;
    return 0;
}

namespace {

// 4 << 20 is 4194304 characters of text, counted before decoding.
constexpr std::size_t hex_input_limit = std::size_t{4} << 20;

// A key on standard input is one line. It is read byte by byte and no
// further, so whatever follows the line stays unread for the next reader.
constexpr std::size_t key_line_limit = 128;

// The line, without its newline; empty optional when no newline comes
// within the limit, and read_failed set when standard input cannot be read.
std::optional<std::string> read_input_line(bool& read_failed) {
    std::string line;
    // The newline must be among the first 128 bytes: 127 characters and a newline pass, 128
    // characters and a newline do not.
    while (line.size() < key_line_limit) {
        char c;
        const int got = read_input_byte(c);
        read_failed = got < 0;
        // End of input closes the line as a newline does, and a failed read also returns what came
        // so far, so callers check read_failed first. c is looked at only when a byte arrived.
        if (got <= 0 || c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> read_hex(std::string_view text, Output& output, int& status) {
    std::string from_input;
    if (text == "-") {
        char chunk[4096];
        for (;;) {
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
            from_input.append(chunk, got);
            // Checked after each chunk, so the text never grows past the limit by more than one
            // chunk.
            if (from_input.size() > hex_input_limit) {
                status =
                    output.fail("HEX on standard input is longer than " + std::to_string(hex_input_limit) + " bytes");
                return std::nullopt;
            }
            // A short count means end of input or an error; ferror below tells which.
            if (got < sizeof chunk) break;
        }
        if (std::ferror(stdin) != 0) {
            status =
                output.fail("cannot read HEX from standard input: " + std::string(std::strerror(errno)), exit_system);
            return std::nullopt;
        }
        // text now views from_input, which is declared outside this block so that it still exists
        // when parse_hex runs.
        text = from_input;
    }
    auto bytes = parse_hex(text);
    if (!bytes) status = output.fail("HEX must be pairs of hex digits");
    return bytes;
}

std::optional<Bytes> read_key(std::string_view text, Output& output, int& status) {
    std::string from_input;
    if (text == "-") {
        bool read_failed = false;
        auto line = read_input_line(read_failed);
        if (read_failed) {
            status =
                output.fail("cannot read KEY from standard input: " + std::string(std::strerror(errno)), exit_system);
            return std::nullopt;
        }
        if (!line) {
            status = output.fail("KEY on standard input must be one line of 16 hex digits");
            return std::nullopt;
        }
        from_input = std::move(*line);
        // Trailing carriage returns and spaces are cut next, so a line ending in "\r\n" is
        // accepted. A key given as an argument is not trimmed.
        text = from_input;
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    }
    auto key = parse_hex(text);
    // The length is checked after decoding: 16 digits make 8 bytes.
    if (!key || key->size() != 8) {
        status = output.fail("KEY must be 16 hex digits");
        return std::nullopt;
    }
    return key;
}

}  // namespace varno_tool
