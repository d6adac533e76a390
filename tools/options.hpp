// SPDX-License-Identifier: MIT
// What several commands take: numbers checked against their option's
// range, --schema, --format, the message arguments of encode and send,
// and HEX and KEY that may come from standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "decode.hpp"
#include "output.hpp"

namespace varno_tool {

// One command's run: its output, and the status it ends with.
struct Tool {
    Output& output;
    int status = 0;
};

// A number option's text, checked when the command runs so that its error
// names the option and the range.
struct NumberOption {
    std::string text;
    CLI::Option* given = nullptr;

    bool present() const { return given != nullptr && given->count() != 0; }
    // The number, fallback when not given; error names the option.
    std::optional<std::uint32_t> value(std::string_view name, std::uint32_t fallback, std::uint32_t max,
                                       std::string& error, std::uint32_t min = 0) const;
};

// --schema FILE: the messages' names and their fields' (varno-schema(5)).
struct SchemaOption {
    std::string path;
    CLI::Option* given = nullptr;
    std::optional<Schema> schema;

    void add_to(CLI::App& command);
    bool wanted() const { return given != nullptr && given->count() != 0; }
    // Loads the file when given; false once the error is reported.
    bool load(Output& output, int& status);
};

// -F/--format text|json on the command, checked once its line is parsed.
void add_format(CLI::App& command, Tool& tool);

// What encode and send take: the header's options and FIELDS and VALUES,
// or --message NAME and NAME=VALUE pairs.
struct MessageArguments {
    NumberOption version, opcode, length;
    std::string fields;
    std::vector<std::string> values;
    CLI::Option* fields_given = nullptr;
    SchemaOption schema;
    std::string message;
    CLI::Option* message_given = nullptr;

    void add_to(CLI::App& command);
};

// The message the arguments describe; status 0, or the reported error's
// (and the buffer empty).
varno::buffer build_message(MessageArguments& arguments, Output& output, int& status);

// The values of type's fields from NAME=VALUE pairs, in the fields' order.
std::optional<std::vector<FieldValue>> parse_pairs(const MessageType& type, const std::vector<std::string>& pairs,
                                                   std::string& error);

// FIELDS as the layout of every message, and the schema as the layout;
// status 0, or the reported error's.
int field_layout(const std::string& field_list, Layout& layout, Output& output);
int schema_layout(SchemaOption& option, Layout& layout, Output& output);

// HEX as given, or all of standard input for "-" (what encode prints, line
// ends and all, reads back); status set once the error is reported.
std::optional<Bytes> read_hex(std::string_view text, Output& output, int& status);
// KEY as given, or one line of standard input for "-".
std::optional<Bytes> read_key(std::string_view text, Output& output, int& status);

// Notes the usage texts add after their lists.
std::string fields_note();
extern const char* const values_note;

}  // namespace varno_tool
