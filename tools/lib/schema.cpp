// SPDX-License-Identifier: MIT
#include "schema.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "text.hpp"

namespace varno_tool {
namespace {

// A schema is written by hand: a larger file is a mistake, not a schema.
constexpr std::size_t largest_schema = 1 << 20;
constexpr std::size_t longest_name = 64;

// A letter, then letters, digits, '_' or '-': a name that needs no quoting
// in output, on a command line, or in JSON.
bool is_name(std::string_view word) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !word.empty() && word.size() <= longest_name && alpha(word[0]) &&
           std::all_of(word.begin(), word.end(),
                       [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

std::string name_rule(std::string_view what) {
    return std::string(what) + " must be a letter followed by letters, digits, _ or - (at most " +
           std::to_string(longest_name) + ")";
}

}  // namespace

const NamedField* MessageType::field(std::string_view field_name) const {
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == field_name; });
    return found == fields.end() ? nullptr : &*found;
}

const MessageType* Schema::find(const VarnoHeader& header) const {
    const MessageType* any_version = nullptr;
    for (const auto& message : messages) {
        if (message.opcode != header.opcode) continue;
        if (message.version == header.version) return &message;
        if (!message.version) any_version = &message;
    }
    return any_version;
}

bool Schema::is_version_of(const MessageType& message, CARD16 version) const {
    return find(VarnoHeader{version, message.opcode, 0}) == &message;
}

CARD16 Schema::default_version(const MessageType& message) const {
    if (message.version) return *message.version;
    // No more messages than versions, so one is left.
    for (std::uint32_t version = 1; version <= 0x10000; ++version) {
        if (is_version_of(message, static_cast<CARD16>(version))) return static_cast<CARD16>(version);
    }
    return 1;
}

const MessageType* Schema::named(std::string_view name) const {
    const auto found = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.name == name; });
    return found == messages.end() ? nullptr : &*found;
}

std::optional<Schema> parse_schema(std::string_view text, std::string_view file, std::string& error) {
    Schema schema;
    std::vector<std::size_t> lines;  // where each message began
    // What is named already, so that each line is checked in constant time.
    std::unordered_map<std::string, std::size_t> message_index;
    std::map<std::pair<CARD16, std::optional<CARD16>>, std::size_t> header_index;
    std::unordered_set<std::string> field_names;  // the last message's
    std::size_t number = 0;
    // A long path keeps its end, so the line number and the reason show.
    constexpr std::size_t longest_path = 120;
    const std::string shown_file =
        file.size() <= longest_path ? std::string(file) : "..." + std::string(file.substr(file.size() - longest_path));
    const auto fault = [&](const std::string& reason) {
        error = shown_file + ":" + std::to_string(number) + ": " + reason;
        return std::nullopt;
    };
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto bad = std::find_if(line.begin(), line.end(),
                                          [](char c) {
                                              const auto byte = static_cast<unsigned char>(c);
                                              return (byte < 0x20 && byte != '\t') || byte >= 0x7f;
                                          });
            bad != line.end()) {
            std::string shown;
            append_escape(shown, static_cast<unsigned char>(*bad));
            return fault("a byte that is not text (" + shown + ")");
        }
        line = line.substr(0, line.find('#'));
        const auto words = varno_tool::words(line);
        if (words.empty()) continue;
        // "message TYPE" is a field named message; "message NAME opcode ..."
        // starts a message.
        const bool field_named_message = words[0] == "message" && words.size() == 2 && !schema.messages.empty() &&
                                         varno_fields::type_named(lowered(words[1])).has_value();
        if (words[0] == "message" && !field_named_message) {
            // message NAME opcode N [version V]
            if ((words.size() != 4 && words.size() != 6) || words[2] != "opcode" ||
                (words.size() == 6 && words[4] != "version")) {
                return fault("expected \"message NAME opcode N\" or \"message NAME opcode N version V\"");
            }
            MessageType message;
            if (!is_name(words[1])) return fault(name_rule("a message's name"));
            message.name = words[1];
            if (const auto same = message_index.find(message.name); same != message_index.end()) {
                return fault("message " + message.name + " is already named on line " +
                             std::to_string(lines[same->second]));
            }
            const auto opcode = parse_number(words[3], 0xffff);
            if (!opcode) return fault("the opcode must be a number from 0 to 65535");
            message.opcode = static_cast<CARD16>(*opcode);
            if (words.size() == 6) {
                const auto version = parse_number(words[5], 0xffff);
                if (!version) return fault("the version must be a number from 0 to 65535");
                message.version = static_cast<CARD16>(*version);
            }
            if (const auto other = header_index.find({message.opcode, message.version}); other != header_index.end()) {
                return fault(
                    "message " + schema.messages[other->second].name + " on line " +
                    std::to_string(lines[other->second]) + " already has opcode " + std::to_string(message.opcode) +
                    (message.version ? " and version " + std::to_string(*message.version) : " with no version"));
            }
            message_index.emplace(message.name, schema.messages.size());
            header_index.emplace(std::pair{message.opcode, message.version}, schema.messages.size());
            field_names.clear();
            schema.messages.push_back(std::move(message));
            lines.push_back(number);
            continue;
        }
        // NAME TYPE: a field of the message above.
        if (words.size() != 2) return fault("expected a field, \"NAME TYPE\", or \"message NAME opcode N\"");
        if (schema.messages.empty()) return fault("a field before any message");
        auto& message = schema.messages.back();
        if (!is_name(words[0])) return fault(name_rule("a field's name"));
        if (!field_names.emplace(words[0]).second) {
            return fault("message " + message.name + " already has a field " + std::string(words[0]));
        }
        const auto type = varno_fields::type_named(lowered(words[1]));
        if (!type) {
            return fault(words[1].find(',') != std::string_view::npos
                             ? "one type a field"
                             : "unknown field type " + quote(lowered(words[1])) +
                                   " (known: " + varno_fields::type_names() + ")");
        }
        message.fields.push_back({std::string(words[0]), *type});
    }
    if (schema.messages.empty()) {
        error = std::string(file) + ": no messages";
        return std::nullopt;
    }
    return schema;
}

std::optional<Schema> load_schema(const std::string& path, std::string& error) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    bool failed = file == nullptr;
    if (file != nullptr) {
        char chunk[4096];
        std::size_t got = 0;
        while (text.size() <= largest_schema && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            text.append(chunk, got);
        }
        failed = std::ferror(file) != 0;
        (void)std::fclose(file);
    }
    if (failed) {
        error = "cannot read the schema " + quote(path) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (text.size() > largest_schema) {
        error = (path.size() <= 120 ? path : "..." + path.substr(path.size() - 120)) +
                ": larger than a schema may be (1 MiB)";
        return std::nullopt;
    }
    return parse_schema(text, path, error);
}

}  // namespace varno_tool
