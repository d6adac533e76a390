// SPDX-License-Identifier: MIT
// C++20 from a schema: a struct per message over <varno.hpp>'s owning
// types, an encode per message through varno::message, and a decode that
// gives a std::variant of the schema's messages.
#include <algorithm>
#include <map>

#include "generate_names.hpp"

namespace varno_tool::generated {
namespace {

using varno_fields::FieldType;

struct CxxField {
    const char* type;  // the member's
    const char* call;  // varno::message's and varno::message_reader's
};

CxxField cxx_field(FieldType type) {
    switch (type) {
    case FieldType::card8:
        return {"::CARD8", "card8"};
    case FieldType::card16:
        return {"::CARD16", "card16"};
    case FieldType::card32:
        return {"::CARD32", "card32"};
    case FieldType::array8:
        return {"::varno::array8", "array8"};
    case FieldType::array16:
        return {"::varno::array16", "array16"};
    case FieldType::array32:
        return {"::varno::array32", "array32"};
    case FieldType::arrayofarray8:
        break;
    }
    return {"::varno::array_of_array8", "array_of_array8"};
}

struct Reason {
    const char* name;
    const char* meaning;
};
constexpr Reason reasons[] = {
    {"not_a_message", "fewer than the header's 6 bytes"},
    {"unknown_message", "an opcode and version that no message of the schema has"},
    {"length_mismatch", "the header's length is not the bytes after it"},
    {"cut_short", "a field runs past the end of the message"},
    {"extra_bytes", "bytes follow the last field"},
    {"heap_refused", "the process heap refused storage"},
};

std::string comment_of(const MessageType& message) {
    return "// " + message.name + ": opcode " + std::to_string(message.opcode) +
           (message.version ? ", version " + std::to_string(*message.version) : ", any version (the one it holds)") +
           ".\n";
}

std::string header_text(const Schema& schema, const Names& names, const GenerateOptions& options) {
    const std::string ns = options.prefix + "_";
    std::string text = "// " + options.prefix + ".varno.hpp: " + made_from(options) +
                       ".\n// Do not edit: change the schema and generate again.\n#pragma once\n\n"
                       "#include <cstddef>\n#include <span>\n#include <variant>\n\n#include <varno.hpp>\n\n"
                       "namespace " +
                       ns + " {\n\n";
    text += "// Why a datagram is not a message of the schema.\nenum class errc {\n";
    std::vector<std::string> items;
    std::size_t widest = 0;
    for (std::size_t i = 0; i < std::size(reasons); ++i) {
        items.push_back("    " + std::string(reasons[i].name) + (i == 0 ? " = 1," : ","));
        widest = std::max(widest, items.back().size());
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += items[i] + std::string(widest + 2 - items[i].size(), ' ') + "// " + reasons[i].meaning + "\n";
    }
    text += "};\n\n";
    text +=
        "class error {\npublic:\n    constexpr error(errc code) noexcept : code_(code) {}\n"
        "    [[nodiscard]] constexpr errc code() const noexcept { return code_; }\n"
        "    // A short English phrase: static text.\n"
        "    [[nodiscard]] const char* message() const noexcept;\n"
        "    friend constexpr bool operator==(error, error) noexcept = default;\n\nprivate:\n    errc code_;\n};\n\n"
        "template <class T>\nusing result = ::varno::expected<T, error>;\n\n"
        "namespace detail {\n"
        "// Whether the message it is part of was moved from: encode refuses it then, as ::varno::message does.\n"
        "class moved_state {\npublic:\n"
        "    moved_state() noexcept = default;\n"
        "    moved_state(const moved_state&) noexcept = default;\n"
        "    moved_state(moved_state&& other) noexcept : moved_(other.moved_) { other.moved_ = true; }\n"
        "    moved_state& operator=(const moved_state&) noexcept = default;\n"
        "    moved_state& operator=(moved_state&& other) noexcept {\n"
        "        moved_ = other.moved_;\n"
        "        other.moved_ = true;\n"
        "        return *this;\n"
        "    }\n"
        "    [[nodiscard]] bool moved() const noexcept { return moved_; }\n"
        "    // Moved from or not, two messages of the same fields are equal.\n"
        "    friend constexpr bool operator==(const moved_state&, const moved_state&) noexcept { return true; }\n\n"
        "private:\n    bool moved_ = false;\n};\n\n"
        "template <class T>\ninline constexpr bool is_message = false;\n"
        "template <class T>\nconcept message_type = is_message<T>;\n}  // namespace detail\n";
    std::string alternatives;
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        const std::string& type = names.messages[m];
        alternatives += (alternatives.empty() ? "" : ", ") + type;
        text += "\n" + comment_of(message) + "struct " + type + " {\n";
        // The tool's own default version.
        if (!message.version) text += "    ::CARD16 version{1};\n";
        for (std::size_t f = 0; f < message.fields.size(); ++f) {
            const FieldType field_type = message.fields[f].type;
            // Every member has an initializer: one left out of a braced list warns of nothing.
            text += "    " + std::string(cxx_field(field_type).type) + " " + names.fields[m][f] + "{};\n";
        }
        text += "    detail::moved_state state{};\n\n";
        text += "    friend bool operator==(const " + type + "&, const " + type + "&) = default;\n};\n";
        text += "template <>\ninline constexpr bool detail::is_message<" + type + "> = true;\n";
    }
    text +=
        "\n// Any message of the schema.\n" + packed("using message = std::variant<", {alternatives}, ">;", 0) + "\n\n";
    text += "// Its bytes on the wire, header included.\n";
    for (const auto& type : names.messages) text += "std::size_t size(const " + type + "& m) noexcept;\n";
    text +=
        "\n// The message in a buffer of its own, ready for varno::udp_socket::send, or the library's error:\n"
        "// too_long past 65535 bytes after the header, heap_refused.\n";
    for (const auto& type : names.messages) {
        text += "[[nodiscard]] ::varno::result<::varno::buffer> encode(const " + type + "& m) noexcept;\n";
    }
    text += "[[nodiscard]] ::varno::result<::varno::buffer> encode(const message& m) noexcept;\n\n";
    text +=
        "// The message a datagram holds, by its opcode and version.\n"
        "[[nodiscard]] result<message> decode(std::span<const ::CARD8> datagram) noexcept;\n"
        "// The datagram read as one message: unknown_message when its header is another's.\n"
        "template <detail::message_type T>\nresult<T> decode_as(std::span<const ::CARD8> datagram) noexcept;\n";
    for (const auto& type : names.messages) {
        text +=
            "template <>\nresult<" + type + "> decode_as<" + type + ">(std::span<const ::CARD8> datagram) noexcept;\n";
    }
    text += "\n}  // namespace " + ns + "\n";
    return text;
}

std::string source_text(const Schema& schema, const Names& names, const GenerateOptions& options) {
    const std::string ns = options.prefix + "_";
    std::string text = "// " + options.prefix + ".varno.cpp: " + made_from(options) +
                       ".\n// Do not edit: change the schema and generate again.\n#include \"" + options.prefix +
                       ".varno.hpp\"\n\n#include <cstdlib>\n#include <optional>\n#include <utility>\n\nnamespace " + ns +
                       " {\nnamespace detail {\n\n";
    text +=
        "// Storage for a message of size bytes: the library's own up to VarnoBufferCapacity, a block of\n"
        "// its own beyond, with the 32 bytes varno::message keeps for itself and 8 to align them.\n"
        "::varno::result<::varno::buffer> storage_for(std::size_t size) noexcept {\n"
        "    if (size <= VarnoBufferCapacity) return ::varno::buffer{};\n"
        "    if (size > VARNO_HEADER_SIZE + 65535) return "
        "::varno::unexpected<::varno::error>(::varno::errc::too_long);\n"
        "    const std::size_t bytes = size + 40;\n"
        "    auto* data = static_cast<::CARD8*>(std::malloc(bytes));\n"
        "    if (data == nullptr) return ::varno::unexpected<::varno::error>(::varno::errc::heap_refused);\n"
        "    return ::varno::buffer(::varno::adopt, ::VarnoBuffer{data, static_cast<::int32_t>(bytes), 0, 0});\n}\n\n";
    text +=
        "// Why the reader's datagram is not the message: its header is another's, or its length is not the\n"
        "// bytes after it.\n"
        "std::optional<error> refused(const ::varno::result<::varno::message_reader>& reader, ::CARD16 opcode,\n"
        "                             std::optional<::CARD16> version) noexcept {\n"
        "    if (!reader) return errc::not_a_message;\n"
        "    const ::varno::header header = reader->header();\n"
        "    if (header.opcode != opcode || (version && header.version != *version)) return errc::unknown_message;\n"
        "    if (!reader->length_matches()) return errc::length_mismatch;\n"
        "    return std::nullopt;\n}\n\n";
    text +=
        "// A field read into its member, or why not.\n"
        "template <class V>\n"
        "std::optional<error> take(::varno::result<V>&& read, V& member) noexcept {\n"
        "    if (!read) return read.error().code() == ::varno::errc::heap_refused ? errc::heap_refused : "
        "errc::cut_short;\n"
        "    member = std::move(*read);\n"
        "    return std::nullopt;\n}\n\n";
    text += "// Each message read into its type, or why not.\n";
    for (const auto& type : names.messages) {
        text += "std::optional<error> read(std::span<const ::CARD8> datagram, " + type + "& decoded) noexcept;\n";
    }
    text +=
        "\n// The datagram read as a T, in place in the result: alone, or as the message variant.\n"
        "template <class T>\n"
        "result<T> decoded_as(std::span<const ::CARD8> datagram) noexcept {\n"
        "    result<T> decoded(std::in_place);\n"
        "    if (const auto failed = detail::read(datagram, *decoded)) decoded = ::varno::unexpected<error>(*failed);\n"
        "    return decoded;\n}\n\n"
        "template <class T>\n"
        "result<message> decoded_message(std::span<const ::CARD8> datagram) noexcept {\n"
        "    result<message> decoded(std::in_place, std::in_place_type<T>);\n"
        "    if (const auto failed = detail::read(datagram, *std::get_if<T>(&*decoded))) {\n"
        "        decoded = ::varno::unexpected<error>(*failed);\n"
        "    }\n"
        "    return decoded;\n}\n\n"
        "}  // namespace detail\n\n";
    text += "const char* error::message() const noexcept {\n    switch (code_) {\n";
    for (const auto& reason : reasons) {
        text += "    case errc::" + std::string(reason.name) + ":\n        return \"" + reason.meaning + "\";\n";
    }
    text += "    }\n    return \"an unknown error\";\n}\n";

    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        const std::string& type = names.messages[m];
        const auto& fields = names.fields[m];
        // size
        std::string constant = "VARNO_HEADER_SIZE";
        std::vector<std::string> body;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            switch (message.fields[f].type) {
            case FieldType::card8:
                constant += " + VARNO_CARD8_SIZE";
                break;
            case FieldType::card16:
                constant += " + VARNO_CARD16_SIZE";
                break;
            case FieldType::card32:
                constant += " + VARNO_CARD32_SIZE";
                break;
            case FieldType::array8:
                body.push_back("size += VARNO_ARRAY8_SIZE(m." + fields[f] + ".size());");
                break;
            case FieldType::array16:
                body.push_back("size += VARNO_ARRAY16_SIZE(m." + fields[f] + ".size());");
                break;
            case FieldType::array32:
                body.push_back("size += VARNO_ARRAY32_SIZE(m." + fields[f] + ".size());");
                break;
            case FieldType::arrayofarray8:
                body.push_back("size += VARNO_ARRAYofARRAY8_SIZE(m." + fields[f] + ".size(), 0);");
                body.push_back("for (const auto element : m." + fields[f] + ") size += element.size();");
                break;
            }
        }
        if (body.empty()) {
            body = {"(void)m;", "return " + constant + ";"};
        } else {
            body.insert(body.begin(), "std::size_t size = " + constant + ";");
            body.push_back("return size;");
        }
        text += "\n" + comment_of(message) + function("std::size_t size(const " + type + "& m) noexcept", body);
        // encode: in the library's own storage first, and only a message longer than that holds is
        // measured for storage of its own.
        const std::string header_values =
            (message.version ? std::to_string(*message.version) : std::string("m.version")) + ", " +
            std::to_string(message.opcode) + ")";
        std::string links;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            links += "." + std::string(cxx_field(message.fields[f].type).call) + "(m." + fields[f] + ")";
        }
        links += ".finish();";
        const bool fixed_size = std::all_of(message.fields.begin(), message.fields.end(), [](const NamedField& field) {
            return varno_fields::info(field.type).shape == varno_fields::Shape::card;
        });
        const auto chained = [&](const std::string& start, std::size_t indent) {
            if (indent + start.size() + links.size() <= 120) return start + links;
            std::string made = start;
            std::size_t at = 0;
            while (at < links.size()) {
                const std::size_t next = links.find(").", at + 1);
                const std::size_t end = next == std::string::npos ? links.size() : next + 1;
                made += "\n" + std::string(indent + 4, ' ') + links.substr(at, end - at);
                at = end;
            }
            return made;
        };
        if (fixed_size) {
            body = {chained("return ::varno::message(" + header_values, 4)};
        } else {
            const std::string lambda = "const auto write = [&m](::varno::message&& out) { return std::move(out)" +
                                       links.substr(0, links.size() - 1) + "; };";
            body = {4 + lambda.size() <= 120 ? lambda
                                             : "const auto write = [&m](::varno::message&& out) {\n        " +
                                                   chained("return std::move(out)", 8) + "\n    };",
                    "auto encoded = write(::varno::message(" + header_values + ");",
                    "if (encoded || encoded.error().code() != ::varno::errc::no_room) return encoded;",
                    "auto storage = detail::storage_for(size(m));",
                    "if (!storage) return ::varno::unexpected(storage.error());",
                    "return write(::varno::message(std::move(*storage), " + header_values + ");"};
        }
        body.insert(body.begin(), "if (m.state.moved()) return ::varno::unexpected<::varno::error>(::varno::errc::no_message);");
        text += "\n" + function("::varno::result<::varno::buffer> encode(const " + type + "& m) noexcept", body);
        // read, and decode_as
        body = {"auto reader = ::varno::parse_borrowed(datagram);",
                "if (auto failed = detail::refused(reader, " + std::to_string(message.opcode) + ", " +
                    (message.version ? std::to_string(*message.version) : std::string("std::nullopt")) +
                    ")) return failed;"};
        if (!message.version) body.push_back("decoded.version = reader->header().version;");
        if (fields.empty() && message.version) body.insert(body.begin(), "(void)decoded;");
        for (std::size_t f = 0; f < fields.size(); ++f) {
            body.push_back("if (auto failed = detail::take(reader->" +
                           std::string(cxx_field(message.fields[f].type).call) + "(), decoded." + fields[f] +
                           ")) return failed;");
        }
        body.push_back("if (reader->remaining() != 0) return errc::extra_bytes;");
        body.push_back("return std::nullopt;");
        text += "\n" + function("std::optional<error> detail::read(std::span<const ::CARD8> datagram, " + type +
                                    "& decoded) noexcept",
                                body);
        text += "\ntemplate <>\n" +
                function("result<" + type + "> decode_as<" + type + ">(std::span<const ::CARD8> datagram) noexcept",
                         {"return detail::decoded_as<" + type + ">(datagram);"});
    }
    // decode: the schema's lookup, an opcode's versions before its message of any version.
    std::map<CARD16, std::vector<std::size_t>> by_opcode;
    for (std::size_t m = 0; m < schema.messages.size(); ++m) by_opcode[schema.messages[m].opcode].push_back(m);
    text +=
        "\n::varno::result<::varno::buffer> encode(const message& m) noexcept {\n"
        "    return std::visit([](const auto& each) { return encode(each); }, m);\n}\n";
    text +=
        "\nresult<message> decode(std::span<const ::CARD8> datagram) noexcept {\n"
        "    if (datagram.size() < VARNO_HEADER_SIZE) return ::varno::unexpected<error>(errc::not_a_message);\n"
        "    const auto version = static_cast<::CARD16>(datagram[0] << 8 | datagram[1]);\n"
        "    const auto opcode = static_cast<::CARD16>(datagram[2] << 8 | datagram[3]);\n"
        "    switch (opcode) {\n";
    bool versions_read = false;
    for (const auto& [opcode, indices] : by_opcode) {
        text += "    case " + std::to_string(opcode) + ":\n";
        std::optional<std::size_t> any_version;
        for (const std::size_t m : indices) {
            const MessageType& message = schema.messages[m];
            const std::string call = "return detail::decoded_message<" + names.messages[m] + ">(datagram);";
            if (!message.version) {
                any_version = m;
                continue;
            }
            versions_read = true;
            const std::string line = "        if (version == " + std::to_string(*message.version) + ") " + call;
            text += line.size() <= 120 ? line + "\n"
                                       : "        if (version == " + std::to_string(*message.version) + ") {\n" +
                                             "            " + call + "\n        }\n";
        }
        text += any_version
                    ? "        return detail::decoded_message<" + names.messages[*any_version] + ">(datagram);\n"
                    : "        break;\n";
    }
    text += "    }\n";
    if (!versions_read) text += "    (void)version;\n";
    text += "    return ::varno::unexpected<error>(errc::unknown_message);\n}\n\n}  // namespace " + ns + "\n";
    return text;
}

}  // namespace

std::vector<GeneratedFile> generate_cxx(const Schema& schema, const Names& names, const GenerateOptions& options) {
    return {{options.prefix + ".varno.hpp", header_text(schema, names, options)},
            {options.prefix + ".varno.cpp", source_text(schema, names, options)}};
}

}  // namespace varno_tool::generated
