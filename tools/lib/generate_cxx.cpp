// SPDX-License-Identifier: MIT
// C++20 from a schema: a struct per message over <varno.hpp>'s owning
// types, an encode per message through varno::message, and a decode that
// gives a std::variant of the schema's messages.
#include <algorithm>
#include <map>
#include <tuple>

#include "generate_names.hpp"

namespace varno_tool::generated {
namespace {

using varno_fields::FieldType;

struct CxxField {
    const char* type;    // the member's
    const char* call;    // varno::message's and varno::message_reader's
    const char* record;  // the library's C record, and its read's name after VarnoRead
};

CxxField cxx_field(FieldType type) {
    switch (type) {
    case FieldType::card8:
        return {"::CARD8", "card8", "CARD8"};
    case FieldType::card16:
        return {"::CARD16", "card16", "CARD16"};
    case FieldType::card32:
        return {"::CARD32", "card32", "CARD32"};
    case FieldType::array8:
        return {"::varno::array8", "array8", "ARRAY8"};
    case FieldType::array16:
        return {"::varno::array16", "array16", "ARRAY16"};
    case FieldType::array32:
        return {"::varno::array32", "array32", "ARRAY32"};
    case FieldType::arrayofarray8:
        break;
    }
    return {"::varno::array_of_array8", "array_of_array8", "ARRAYofARRAY8"};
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

// Messages of this many fields or fewer are read and written a call a field, the fastest there is;
// beyond, by a loop over a table of their fields, which compiles in a moment however many they are.
constexpr std::size_t straight_fields = 16;
// A schema of more messages than this has every message read and written through its table, its
// functions inline in the header: the source then holds data and a few loops, not code a message.
constexpr std::size_t straight_messages = 256;

bool compact(const Schema& schema) { return schema.messages.size() > straight_messages; }
bool tabled(const Schema& schema, std::size_t m) {
    return compact(schema) || schema.messages[m].fields.size() > straight_fields;
}
bool any_tabled(const Schema& schema) {
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        if (tabled(schema, m)) return true;
    }
    return false;
}

std::string comment_of(const MessageType& message) {
    return "// " + message.name + ": opcode " + std::to_string(message.opcode) +
           (message.version ? ", version " + std::to_string(*message.version) : ", any version (the one it holds)") +
           ".\n";
}

// "lhs call(items)" as clang-format breaks it: on one line, else the call whole on the next, else its
// items packed there.
std::string listed(const std::string& lhs, const std::string& start, const std::vector<std::string>& items,
                   const std::string& end) {
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
    if (lhs.size() + 1 + start.size() + joined.size() + end.size() <= 120) return lhs + " " + start + joined + end;
    if (4 + start.size() + joined.size() + end.size() <= 120) return lhs + "\n    " + start + joined + end;
    // A braced list that fits a line of its own goes there, after the call's parenthesis.
    const std::size_t brace = start.find('{');
    if (4 + start.size() - brace + joined.size() + end.size() <= 120) {
        return lhs + " " + start.substr(0, brace) + "\n    " + start.substr(brace) + joined + end;
    }
    return lhs + "\n    " + packed(start, items, end, 4);
}

std::string header_text(const Schema& schema, const Names& names, const GenerateOptions& options) {
    const std::string ns = options.prefix + "_";
    std::string text = "// " + options.prefix + ".varno.hpp: " + made_from(options) +
                       ".\n// Do not edit: change the schema and generate again.\n#pragma once\n\n"
                       "#include <algorithm>\n#include <concepts>\n#include <cstddef>\n#include <new>\n"
                       "#include <optional>\n#include <span>\n#include <utility>\n\n#include <varno.hpp>\n\n"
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
        "class error {\npublic:\n    constexpr error(errc code) noexcept : reason(code) {}\n"
        "    [[nodiscard]] constexpr errc code() const noexcept { return reason; }\n"
        "    // A short English phrase: static text.\n"
        "    [[nodiscard]] const char* message() const noexcept;\n"
        "    friend constexpr bool operator==(error, error) noexcept = default;\n\nprivate:\n    errc reason;\n};\n\n"
        "template <class T>\nusing result = ::varno::expected<T, error>;\n\n"
        "namespace detail {\n"
        "// Whether the message it is part of was moved from: encode refuses it then, as ::varno::message does.\n"
        "class moved_state {\npublic:\n"
        "    moved_state() noexcept = default;\n"
        "    moved_state(const moved_state&) noexcept = default;\n"
        "    moved_state(moved_state&& other) noexcept : moved(other.moved) { other.moved = true; }\n"
        "    moved_state& operator=(const moved_state&) noexcept = default;\n"
        "    moved_state& operator=(moved_state&& other) noexcept {\n"
        "        if (this != &other) {  // a message moved onto itself is still there\n"
        "            moved = other.moved;\n"
        "            other.moved = true;\n"
        "        }\n"
        "        return *this;\n"
        "    }\n"
        "    [[nodiscard]] bool moved_from() const noexcept { return moved; }\n"
        "    // Moved from or not, two messages of the same fields are equal.\n"
        "    friend constexpr bool operator==(const moved_state&, const moved_state&) noexcept { return true; }\n\n"
        "private:\n    bool moved = false;\n};\n\n"
        "// What each message of the schema names as its schema: only they are message types here.\n"
        "struct schema;\n"
        "template <class T>\nconcept message_type = ::std::same_as<typename T::schema, schema>;\n";
    if (any_tabled(schema)) {
        text +=
            "// A message read and written through the table of its fields, by its place in the schema.\n"
            "::std::size_t size_at(const void* held, ::std::size_t which) noexcept;\n"
            "::varno::result<::varno::buffer> encode_at(const void* held, ::std::size_t which) noexcept;\n"
            "::std::optional<error> read_at(::std::span<const ::CARD8> datagram, void* held, ::std::size_t which) "
            "noexcept;\n"
            "template <class T>\n"
            "result<T> decoded_at(::std::span<const ::CARD8> datagram) noexcept {\n"
            "    result<T> decoded(::std::in_place);\n"
            "    if (const auto failed = read_at(datagram, &*decoded, T::schema_index)) {\n"
            "        decoded = ::varno::unexpected<error>(*failed);\n"
            "    }\n"
            "    return decoded;\n}\n";
    }
    text +=
        "// A message of the schema made in place by its place in the schema, as decode makes it.\n"
        "struct held_at {\n    ::std::size_t which;\n};\n"
        "}  // namespace detail\n\n";
    text +=
        "// Each message M of the schema is a struct M_ of its fields (each name with a _) with\n"
        "//  - size(): its bytes on the wire, header included;\n"
        "//  - encode(): the message in a buffer of its own, ready for varno::udp_socket::send, or the\n"
        "//    library's error: too_long past 65535 bytes after the header, heap_refused, no_message when it\n"
        "//    was moved from;\n"
        "//  - M_::decode(datagram): the datagram read as M, or why not (unknown_message when its header is\n"
        "//    another's).\n"
        "// A message of any version holds the version it is sent with, or was received with: 1 unless set.\n";
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        const std::string& type = names.messages[m];
        text += "\n" + comment_of(message) + "struct " + type + " {\n";
        // The tool's own default version: the least of its own.
        if (!message.version)
            text += "    ::CARD16 version{" + std::to_string(schema.default_version(message)) + "};\n";
        for (std::size_t f = 0; f < message.fields.size(); ++f) {
            const FieldType field_type = message.fields[f].type;
            // Every member has an initializer: one left out of a braced list warns of nothing.
            text += "    " + std::string(cxx_field(field_type).type) + " " + names.fields[m][f] + "{};\n";
        }
        text += "    detail::moved_state state{};\n\n";
        text += "    using schema = detail::schema;\n";
        text += "    static constexpr ::std::size_t schema_index = " + std::to_string(m) + ";\n";
        if (tabled(schema, m)) {
            // Inline, so that a program compiles only the messages it uses.
            text +=
                "    [[nodiscard]] ::std::size_t size() const noexcept { return detail::size_at(this, schema_index); "
                "}\n";
            text +=
                "    [[nodiscard]] ::varno::result<::varno::buffer> encode() const noexcept {\n"
                "        return detail::encode_at(this, schema_index);\n    }\n";
            // A template, so that a message's result type is made only where it is decoded.
            text += "    template <::std::same_as<" + type + "> T = " + type +
                    ">\n    [[nodiscard]] static result<T> decode(::std::span<const ::CARD8> datagram) noexcept {\n"
                    "        return detail::decoded_at<T>(datagram);\n    }\n";
        } else {
            text += "    [[nodiscard]] ::std::size_t size() const noexcept;\n";
            text += "    [[nodiscard]] ::varno::result<::varno::buffer> encode() const noexcept;\n";
            text +=
                "    [[nodiscard]] static result<" + type + "> decode(::std::span<const ::CARD8> datagram) noexcept;\n";
        }
        text += "    bool operator==(const " + type + "&) const = default;\n};\n";
    }
    std::vector<std::string> sizes{"::std::size_t{1}"}, alignments{"alignof(::std::size_t)"};
    for (const auto& type : names.messages) {
        sizes.push_back("sizeof(" + type + ")");
        alignments.push_back("alignof(" + type + ")");
    }
    text += "\nnamespace detail {\n";
    text += listed("inline constexpr ::std::size_t largest =", "::std::max({", sizes, "});") + "\n";
    text += listed("inline constexpr ::std::size_t alignment =", "::std::max({", alignments, "});") + "\n";
    text +=
        "// What a message does with the one it holds, by its place in the schema.\n"
        "struct operations {\n"
        "    void (*make)(void* held, ::std::size_t which) noexcept;\n"
        "    void (*destroy)(void* held, ::std::size_t which) noexcept;\n"
        "    void (*move)(void* to, void* from, ::std::size_t which) noexcept;\n"
        "    bool (*equal)(const void* held, const void* other, ::std::size_t which) noexcept;\n"
        "    ::varno::result<::varno::buffer> (*encode)(const void* held, ::std::size_t which) noexcept;\n"
        "};\n"
        "extern const operations table[];\n"
        "}  // namespace detail\n\n";
    text +=
        "// Any message of the schema, held in place (no std::variant: a schema may hold thousands).\n"
        "class message {\npublic:\n"
        "    template <detail::message_type T>\n"
        "    message(T value) noexcept : which(T::schema_index) {\n"
        "        ::new (static_cast<void*>(bytes)) T(::std::move(value));\n"
        "    }\n"
        "    template <detail::message_type T>\n"
        "    explicit message(::std::in_place_type_t<T>) noexcept : which(T::schema_index) {\n"
        "        ::new (static_cast<void*>(bytes)) T();\n"
        "    }\n"
        "    explicit message(detail::held_at held) noexcept : which(held.which) { detail::table[which].make(bytes, "
        "which); "
        "}\n"
        "    message(message&& other) noexcept : which(other.which) { detail::table[which].move(bytes, other.bytes, "
        "which); "
        "}\n"
        "    message& operator=(message&& other) noexcept {\n"
        "        if (this != &other) {\n"
        "            detail::table[which].destroy(bytes, which);\n"
        "            which = other.which;\n"
        "            detail::table[which].move(bytes, other.bytes, which);\n"
        "        }\n"
        "        return *this;\n"
        "    }\n"
        "    ~message() { detail::table[which].destroy(bytes, which); }\n\n"
        "    // Which message it holds: M_::schema_index, its place in the schema from 0.\n"
        "    [[nodiscard]] ::std::size_t index() const noexcept { return which; }\n"
        "    template <detail::message_type T>\n"
        "    [[nodiscard]] bool holds() const noexcept {\n"
        "        return which == T::schema_index;\n"
        "    }\n"
        "    // The message it holds as a T, or null when it holds another.\n"
        "    template <detail::message_type T>\n"
        "    [[nodiscard]] T* get_if() noexcept {\n"
        "        return holds<T>() ? ::std::launder(reinterpret_cast<T*>(bytes)) : nullptr;\n"
        "    }\n"
        "    template <detail::message_type T>\n"
        "    [[nodiscard]] const T* get_if() const noexcept {\n"
        "        return holds<T>() ? ::std::launder(reinterpret_cast<const T*>(bytes)) : nullptr;\n"
        "    }\n"
        "    [[nodiscard]] ::varno::result<::varno::buffer> encode() const noexcept {\n"
        "        return detail::table[which].encode(bytes, which);\n"
        "    }\n"
        "    bool operator==(const message& other) const noexcept {\n"
        "        return which == other.which && detail::table[which].equal(bytes, other.bytes, which);\n"
        "    }\n\n"
        "private:\n"
        "    friend result<message> decode(::std::span<const ::CARD8> datagram) noexcept;\n"
        "    // The datagram read as the message at this place in the schema, through its table.\n"
        "    static result<message> decoded_held(::std::span<const ::CARD8> datagram, ::std::size_t held) noexcept;\n\n"
        "    ::std::size_t which;\n"
        "    alignas(detail::alignment) unsigned char bytes[detail::largest];\n"
        "};\n\n";
    text +=
        "// The message a datagram holds, by its opcode and version.\n"
        "[[nodiscard]] result<message> decode(::std::span<const ::CARD8> datagram) noexcept;\n"
        "// The datagram read as one message: unknown_message when its header is another's.\n"
        "template <detail::message_type T>\n"
        "[[nodiscard]] result<T> decode_as(::std::span<const ::CARD8> datagram) noexcept {\n"
        "    return T::decode(datagram);\n"
        "}\n"
        "// A message, or any message, encoded; its size on the wire.\n"
        "namespace detail {\ntemplate <class T>\nconcept encodable = message_type<T> || ::std::same_as<T, "
        "message>;\n}\n"
        "template <detail::encodable T>\n"
        "[[nodiscard]] ::varno::result<::varno::buffer> encode(const T& m) noexcept {\n"
        "    return m.encode();\n"
        "}\n"
        "template <detail::message_type T>\n"
        "[[nodiscard]] ::std::size_t size(const T& m) noexcept {\n"
        "    return m.size();\n"
        "}\n";
    text += "\n}  // namespace " + ns + "\n";
    return text;
}

// For a message of any version, the versions its opcode's other messages name: theirs, so that its
// decode_as refuses them as decode does.
std::vector<std::string> theirs(const Schema& schema, const MessageType& message) {
    std::string versions;
    for (const auto& other : schema.messages) {
        if (message.version || other.opcode != message.opcode || !other.version) continue;
        versions += (versions.empty() ? "theirs == " : " || theirs == ") + std::to_string(*other.version);
    }
    if (versions.empty()) return {};
    return {"if (datagram.size() >= VARNO_HEADER_SIZE) {",
            "    const auto theirs = static_cast<::CARD16>(datagram[0] << 8 | datagram[1]);",
            "    if (" + versions + ") return errc::unknown_message;", "}"};
}

// decode for a schema of many messages: a sorted table of their headers, searched, an opcode's
// versions before its message of any version.
std::string decode_by_table(const Schema& schema, const std::string& ns) {
    struct Known {
        CARD16 opcode;
        bool any_version;
        CARD16 version;
        std::size_t which;
    };
    std::vector<Known> known;
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        known.push_back({message.opcode, !message.version, message.version.value_or(0), m});
    }
    std::sort(known.begin(), known.end(), [](const Known& a, const Known& b) {
        return std::tie(a.opcode, a.any_version, a.version) < std::tie(b.opcode, b.any_version, b.version);
    });
    std::vector<std::string> entries;
    for (const auto& entry : known) {
        entries.push_back("{" + std::to_string(entry.opcode) + ", " + (entry.any_version ? "true" : "false") + ", " +
                          std::to_string(entry.version) + ", " + std::to_string(entry.which) + "}");
    }
    std::string text =
        "\nnamespace detail {\nnamespace {\n"
        "// The schema's messages by header, in order of opcode, then versions before any version.\n"
        "struct known {\n    ::CARD16 opcode;\n    bool any_version;\n    ::CARD16 version;\n"
        "    ::std::size_t which;\n};\n"
        "constexpr bool before(const known& a, const known& b) noexcept {\n"
        "    if (a.opcode != b.opcode) return a.opcode < b.opcode;\n"
        "    if (a.any_version != b.any_version) return b.any_version;\n"
        "    return a.version < b.version;\n}\n" +
        packed("constexpr known by_header[] = {", entries, "};", 0) +
        "\n\n"
        "// The place in the schema of the message of this header, or none.\n"
        "::std::optional<::std::size_t> place_of(::CARD16 opcode, ::CARD16 version) noexcept {\n"
        "    const known* const end = ::std::end(by_header);\n"
        "    const known* found = ::std::lower_bound(::std::begin(by_header), end, known{opcode, false, version, 0}, "
        "before);\n"
        "    if (found != end && found->opcode == opcode && (found->any_version || found->version == version)) {\n"
        "        return found->which;\n"
        "    }\n"
        "    found = ::std::lower_bound(found, end, known{opcode, true, 0, 0}, before);\n"
        "    if (found != end && found->opcode == opcode && found->any_version) return found->which;\n"
        "    return ::std::nullopt;\n}\n"
        "}  // namespace\n}  // namespace detail\n\n"
        "result<message> decode(::std::span<const ::CARD8> datagram) noexcept {\n"
        "    if (datagram.size() < VARNO_HEADER_SIZE) return ::varno::unexpected<error>(errc::not_a_message);\n"
        "    const auto version = static_cast<::CARD16>(datagram[0] << 8 | datagram[1]);\n"
        "    const auto opcode = static_cast<::CARD16>(datagram[2] << 8 | datagram[3]);\n"
        "    const auto which = detail::place_of(opcode, version);\n"
        "    if (!which) return ::varno::unexpected<error>(errc::unknown_message);\n"
        "    return message::decoded_held(datagram, *which);\n}\n\n}  // namespace " +
        ns + "\n";
    return text;
}

std::string source_text(const Schema& schema, const Names& names, const GenerateOptions& options) {
    const std::string ns = options.prefix + "_";
    std::string text =
        "// " + options.prefix + ".varno.cpp: " + made_from(options) +
        ".\n// Do not edit: change the schema and generate again.\n#include \"" + options.prefix +
        ".varno.hpp\"\n\n#include <cstddef>\n#include <cstdlib>\n#include <memory>\n#include <optional>\n#include "
        "<type_traits>\n\nnamespace " +
        ns + " {\nnamespace detail {\nnamespace {\n\n";
    text +=
        "// Storage for a message of size bytes: the library's own up to VarnoBufferCapacity, a block of\n"
        "// its own beyond, with the 32 bytes varno::message keeps for itself and 8 to align them. Unused\n"
        "// by a schema whose messages hold only cards.\n"
        "[[maybe_unused]] ::varno::result<::varno::buffer> storage_for(::std::size_t size) noexcept {\n"
        "    if (size <= VarnoBufferCapacity) return ::varno::buffer{};\n"
        "    if (size > VARNO_HEADER_SIZE + 65535) return "
        "::varno::unexpected<::varno::error>(::varno::errc::too_long);\n"
        "    const ::std::size_t bytes = size + 40;\n"
        "    auto* data = static_cast<::CARD8*>(::std::malloc(bytes));\n"
        "    if (data == nullptr) return ::varno::unexpected<::varno::error>(::varno::errc::heap_refused);\n"
        "    return ::varno::buffer(::varno::adopt, ::VarnoBuffer{data, static_cast<::int32_t>(bytes), 0, 0});\n}\n\n";
    bool straight = false;
    for (std::size_t m = 0; m < schema.messages.size(); ++m) straight = straight || !tabled(schema, m);
    bool arrays = false;  // a message that is not all cards, and is written a call a field
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        for (const auto& field : schema.messages[m].fields) {
            arrays =
                arrays || (!tabled(schema, m) && varno_fields::info(field.type).shape != varno_fields::Shape::card);
        }
    }
    if (arrays) {
        text +=
            "// What encode gives for a message moved from.\n"
            "::varno::result<::varno::buffer> moved() noexcept {\n"
            "    return ::varno::unexpected<::varno::error>(::varno::errc::no_message);\n}\n\n";
    }
    if (any_tabled(schema)) {
        text +=
            "// Why the reader's datagram is not the message: its header is another's, or its length is not the\n"
            "// bytes after it.\n"
            "::std::optional<error> refused(const ::varno::result<::varno::message_reader>& reader, ::CARD16 opcode,\n"
            "                               ::std::optional<::CARD16> version) noexcept {\n"
            "    if (!reader) return errc::not_a_message;\n"
            "    const ::varno::header header = reader->header();\n"
            "    if (header.opcode != opcode || (version && header.version != *version)) return "
            "errc::unknown_message;\n"
            "    if (!reader->length_matches()) return errc::length_mismatch;\n"
            "    return ::std::nullopt;\n}\n\n";
    }
    if (straight) {
        // The library's C reads, as a caller's own: no result to unwrap a field, and an array read
        // straight into the member it becomes.
        text +=
            "// The view of a datagram whose header is the message's, its fields next; or why not.\n"
            "::std::optional<error> begun(::std::span<const ::CARD8> datagram, ::VarnoBuffer& view, ::CARD16 opcode,\n"
            "                             ::std::optional<::CARD16> version, ::CARD16* held_version) noexcept {\n"
            "    if (datagram.size() < VARNO_HEADER_SIZE) return errc::not_a_message;\n"
            "    const auto end = static_cast<::int32_t>(::std::min<::std::size_t>(datagram.size(), INT32_MAX));\n"
            "    // Reads never write through the view.\n"
            "    view = {const_cast<::CARD8*>(datagram.data()), end, 0, end};\n"
            "    ::VarnoHeader header{};\n"
            "    (void)::VarnoReadHeader(&view, &header);\n"
            "    if (header.opcode != opcode || (version && header.version != *version)) return "
            "errc::unknown_message;\n"
            "    if (header.length != end - VARNO_HEADER_SIZE) return errc::length_mismatch;\n"
            "    if (held_version != nullptr) *held_version = header.version;\n"
            "    return ::std::nullopt;\n}\n\n"
            "// Why the fields were not read, or bytes follow them: a read stops short of the end only when the\n"
            "// heap refused it.\n"
            "::std::optional<error> ended(const ::VarnoBuffer& view, bool read) noexcept {\n"
            "    if (!read) return view.cursor < view.count ? errc::heap_refused : errc::cut_short;\n"
            "    if (view.cursor != view.count) return errc::extra_bytes;\n"
            "    return ::std::nullopt;\n}\n\n"
            "// An array read into the empty member it takes the place of (which holds nothing to release).\n"
            "template <class V, class Record>\n"
            "void adopt(V& member, const Record& record) noexcept {\n"
            "    ::new (static_cast<void*>(&member)) V(::varno::adopt, record);\n}\n\n";
    }
    text +=
        "// A field read into its member, or why not.\n"
        "template <class V>\n"
        "::std::optional<error> take(::varno::result<V>&& read, V& member) noexcept {\n"
        "    if (!read) return read.error().code() == ::varno::errc::heap_refused ? errc::heap_refused : "
        "errc::cut_short;\n"
        "    member = ::std::move(*read);\n"
        "    return ::std::nullopt;\n}\n\n";
    text +=
        "// The datagram read as a T, in place in the result: alone, or as the message.\n"
        "template <class T>\n"
        "result<T> decoded_as(::std::span<const ::CARD8> datagram,\n"
        "                     ::std::optional<error> (*read)(::std::span<const ::CARD8>, T&) noexcept) noexcept {\n"
        "    result<T> decoded(::std::in_place);\n"
        "    if (const auto failed = read(datagram, *decoded)) decoded = ::varno::unexpected<error>(*failed);\n"
        "    return decoded;\n}\n\n"
        "template <class T>\n"
        "result<message> decoded_message(::std::span<const ::CARD8> datagram,\n"
        "                                ::std::optional<error> (*read)(::std::span<const ::CARD8>, T&) noexcept) "
        "noexcept {\n"
        "    result<message> decoded(::std::in_place, ::std::in_place_type<T>);\n"
        "    if (const auto failed = read(datagram, *decoded->template get_if<T>())) {\n"
        "        decoded = ::varno::unexpected<error>(*failed);\n"
        "    }\n"
        "    return decoded;\n}\n\n"
        "template <class T>\nvoid make(void* held, ::std::size_t) noexcept {\n    ::new (held) T();\n}\n"
        "template <class T>\nvoid destroy(void* held, ::std::size_t) noexcept {\n    static_cast<T*>(held)->~T();\n}\n"
        "template <class T>\nvoid move(void* to, void* from, ::std::size_t) noexcept {\n"
        "    ::new (to) T(::std::move(*static_cast<T*>(from)));\n}\n"
        "template <class T>\nbool equal(const void* held, const void* other, ::std::size_t) noexcept {\n"
        "    return *static_cast<const T*>(held) == *static_cast<const T*>(other);\n}\n"
        "template <class T>\n::varno::result<::varno::buffer> encode(const void* held, ::std::size_t) noexcept {\n"
        "    return static_cast<const T*>(held)->encode();\n}\n"
        "\n";
    if (straight) {
        text +=
            "template <class T>\n"
            "constexpr operations operations_of{&make<T>, &destroy<T>, &move<T>, &equal<T>, &encode<T>};\n\n";
    }
    const bool tables = any_tabled(schema);
    if (tables) {
        text +=
            "// A message of many fields is read and written by a loop over a table of them: its type, and where\n"
            "// its struct holds it.\n"
            "enum kind : unsigned char { card8, card16, card32, array8, array16, array32, array_of_array8 };\n"
            "struct field {\n    kind type;\n    ::std::size_t offset;\n};\n"
            "template <class V>\nconst V& at(const void* held, ::std::size_t offset) noexcept {\n"
            "    return *::std::launder(reinterpret_cast<const V*>(static_cast<const unsigned char*>(held) + "
            "offset));\n}\n"
            "template <class V>\nV& at(void* held, ::std::size_t offset) noexcept {\n"
            "    return *::std::launder(reinterpret_cast<V*>(static_cast<unsigned char*>(held) + offset));\n}\n\n"
            "::std::size_t size_of(const void* held, const field* fields, ::std::size_t count) noexcept {\n"
            "    ::std::size_t size = VARNO_HEADER_SIZE;\n"
            "    for (::std::size_t f = 0; f < count; ++f) {\n"
            "        const ::std::size_t offset = fields[f].offset;\n"
            "        switch (fields[f].type) {\n"
            "        case card8:\n            size += VARNO_CARD8_SIZE;\n            break;\n"
            "        case card16:\n            size += VARNO_CARD16_SIZE;\n            break;\n"
            "        case card32:\n            size += VARNO_CARD32_SIZE;\n            break;\n"
            "        case array8:\n            size += VARNO_ARRAY8_SIZE(at<::varno::array8>(held, offset).size());\n"
            "            break;\n"
            "        case array16:\n            size += VARNO_ARRAY16_SIZE(at<::varno::array16>(held, "
            "offset).size());\n"
            "            break;\n"
            "        case array32:\n            size += VARNO_ARRAY32_SIZE(at<::varno::array32>(held, "
            "offset).size());\n"
            "            break;\n"
            "        case array_of_array8: {\n"
            "            const auto& list = at<::varno::array_of_array8>(held, offset);\n"
            "            size += VARNO_ARRAYofARRAY8_SIZE(list.size(), 0);\n"
            "            for (const auto element : list) size += element.size();\n"
            "            break;\n"
            "        }\n"
            "        }\n"
            "    }\n"
            "    return size;\n}\n\n"
            "void write_fields(::varno::message& out, const void* held, const field* fields, ::std::size_t count) "
            "noexcept {\n"
            "    for (::std::size_t f = 0; f < count; ++f) {\n"
            "        const ::std::size_t offset = fields[f].offset;\n"
            "        switch (fields[f].type) {\n"
            "        case card8:\n            out.card8(at<::CARD8>(held, offset));\n            break;\n"
            "        case card16:\n            out.card16(at<::CARD16>(held, offset));\n            break;\n"
            "        case card32:\n            out.card32(at<::CARD32>(held, offset));\n            break;\n"
            "        case array8:\n            out.array8(at<::varno::array8>(held, offset));\n            break;\n"
            "        case array16:\n            out.array16(at<::varno::array16>(held, offset));\n            break;\n"
            "        case array32:\n            out.array32(at<::varno::array32>(held, offset));\n            break;\n"
            "        case array_of_array8:\n            out.array_of_array8(at<::varno::array_of_array8>(held, "
            "offset));\n"
            "            break;\n"
            "        }\n"
            "    }\n}\n\n"
            "::varno::result<::varno::buffer> encode_of(const void* held, const field* fields, ::std::size_t count,\n"
            "                                           ::CARD16 version, ::CARD16 opcode) noexcept {\n"
            "    ::varno::message out(version, opcode);\n"
            "    write_fields(out, held, fields, count);\n"
            "    auto encoded = ::std::move(out).finish();\n"
            "    if (encoded || encoded.error().code() != ::varno::errc::no_room) return encoded;\n"
            "    auto storage = storage_for(size_of(held, fields, count));\n"
            "    if (!storage) return ::varno::unexpected(storage.error());\n"
            "    ::varno::message again(::std::move(*storage), version, opcode);\n"
            "    write_fields(again, held, fields, count);\n"
            "    return ::std::move(again).finish();\n}\n\n"
            "::std::optional<error> read_of(::std::span<const ::CARD8> datagram, void* held, const field* fields,\n"
            "                               ::std::size_t count, ::CARD16 opcode, ::std::optional<::CARD16> version,\n"
            "                               ::CARD16* held_version) noexcept {\n"
            "    auto reader = ::varno::parse_borrowed(datagram);\n"
            "    if (auto failed = refused(reader, opcode, version)) return failed;\n"
            "    if (held_version != nullptr) *held_version = reader->header().version;\n"
            "    for (::std::size_t f = 0; f < count; ++f) {\n"
            "        const ::std::size_t offset = fields[f].offset;\n"
            "        ::std::optional<error> failed;\n"
            "        switch (fields[f].type) {\n"
            "        case card8:\n            failed = take(reader->card8(), at<::CARD8>(held, offset));\n            "
            "break;\n"
            "        case card16:\n            failed = take(reader->card16(), at<::CARD16>(held, offset));\n          "
            "  break;\n"
            "        case card32:\n            failed = take(reader->card32(), at<::CARD32>(held, offset));\n          "
            "  break;\n"
            "        case array8:\n            failed = take(reader->array8(), at<::varno::array8>(held, offset));\n"
            "            break;\n"
            "        case array16:\n            failed = take(reader->array16(), at<::varno::array16>(held, offset));\n"
            "            break;\n"
            "        case array32:\n            failed = take(reader->array32(), at<::varno::array32>(held, offset));\n"
            "            break;\n"
            "        case array_of_array8:\n"
            "            failed = take(reader->array_of_array8(), at<::varno::array_of_array8>(held, offset));\n"
            "            break;\n"
            "        }\n"
            "        if (failed) return failed;\n"
            "    }\n"
            "    if (reader->remaining() != 0) return errc::extra_bytes;\n"
            "    return ::std::nullopt;\n}\n\n";
        text +=
            "// A field's type as a value, for code that does the same with each.\n"
            "template <class F>\nvoid with_type(kind type, F&& with) noexcept {\n"
            "    switch (type) {\n"
            "    case card8:\n        return with(::std::type_identity<::CARD8>{});\n"
            "    case card16:\n        return with(::std::type_identity<::CARD16>{});\n"
            "    case card32:\n        return with(::std::type_identity<::CARD32>{});\n"
            "    case array8:\n        return with(::std::type_identity<::varno::array8>{});\n"
            "    case array16:\n        return with(::std::type_identity<::varno::array16>{});\n"
            "    case array32:\n        return with(::std::type_identity<::varno::array32>{});\n"
            "    case array_of_array8:\n        return with(::std::type_identity<::varno::array_of_array8>{});\n"
            "    }\n}\n\n"
            "// A message read and written through its table: its fields, its header, and where it holds its\n"
            "// version and state.\n"
            "struct layout {\n"
            "    const field* fields;\n"
            "    ::std::size_t count;\n"
            "    ::CARD16 opcode;\n"
            "    ::CARD16 version;\n"
            "    bool any_version;\n"
            "    ::std::size_t version_at;\n"
            "    ::std::size_t state_at;\n"
            "    // Of a message of any version: the versions its opcode's other messages name, which it refuses.\n"
            "    const ::CARD16* theirs;\n"
            "    ::std::size_t their_count;\n"
            "};\n\n";
        std::vector<std::string> layouts;
        std::map<CARD16, std::vector<CARD16>> versions_of;
        for (const auto& message : schema.messages) {
            if (message.version) versions_of[message.opcode].push_back(*message.version);
        }
        for (std::size_t m = 0; m < schema.messages.size(); ++m) {
            const MessageType& message = schema.messages[m];
            const std::string& type = names.messages[m];
            if (!tabled(schema, m)) {
                layouts.push_back("{}");
                continue;
            }
            static constexpr const char* kinds[] = {"card8",   "card16",  "card32",         "array8",
                                                    "array16", "array32", "array_of_array8"};
            const std::string table = "fields" + std::to_string(m);
            // offsetof holds for a standard-layout type; a schema of many messages leaves the check to
            // the compiler's own warning, which costs nothing a message.
            if (!compact(schema)) text += "static_assert(::std::is_standard_layout_v<" + type + ">);\n";
            if (!message.fields.empty()) {
                text += "constexpr field " + table + "[] = {\n";
                for (std::size_t f = 0; f < message.fields.size(); ++f) {
                    text += "    {" + std::string(kinds[static_cast<int>(message.fields[f].type)]) + ", offsetof(" +
                            type + ", " + names.fields[m][f] + ")},\n";
                }
                text += "};\n";
            }
            std::string theirs = "nullptr, 0";
            const auto others = versions_of.find(message.opcode);
            if (!message.version && others != versions_of.end()) {
                std::vector<std::string> listed;
                for (const CARD16 version : others->second) listed.push_back(std::to_string(version));
                text += packed("constexpr ::CARD16 theirs" + std::to_string(m) + "[] = {", listed, "};", 0) + "\n";
                theirs = "theirs" + std::to_string(m) + ", " + std::to_string(listed.size());
            }
            layouts.push_back("{" + (message.fields.empty() ? std::string("nullptr") : table) + ", " +
                              std::to_string(message.fields.size()) + ", " + std::to_string(message.opcode) + ", " +
                              std::to_string(message.version.value_or(0)) + ", " +
                              (message.version ? "false, 0" : "true, offsetof(" + type + ", version)") + ", offsetof(" +
                              type + ", state), " + theirs + "}");
        }
        text += "\n" + packed("const layout layouts[] = {", layouts, "};", 0) + "\n\n";
        text +=
            "// A message is an aggregate of its members: made and destroyed here a member at a time, as its\n"
            "// constructor and destructor would, so that no code is compiled per message.\n"
            "void make_at(void* held, ::std::size_t which) noexcept {\n"
            "    const layout& shape = layouts[which];\n"
            "    for (::std::size_t f = 0; f < shape.count; ++f) {\n"
            "        void* const member = static_cast<unsigned char*>(held) + shape.fields[f].offset;\n"
            "        with_type(shape.fields[f].type, [&]<class V>(::std::type_identity<V>) { ::new (member) V{}; });\n"
            "    }\n"
            "    if (shape.any_version) ::new (static_cast<unsigned char*>(held) + shape.version_at)::CARD16{1};\n"
            "    ::new (static_cast<unsigned char*>(held) + shape.state_at) moved_state{};\n}\n\n"
            "void destroy_at(void* held, ::std::size_t which) noexcept {\n"
            "    const layout& shape = layouts[which];\n"
            "    for (::std::size_t f = 0; f < shape.count; ++f) {\n"
            "        const ::std::size_t offset = shape.fields[f].offset;\n"
            "        with_type(shape.fields[f].type,\n"
            "                  [&]<class V>(::std::type_identity<V>) { ::std::destroy_at(&at<V>(held, offset)); });\n"
            "    }\n}\n\n"
            "void move_at(void* to, void* from, ::std::size_t which) noexcept {\n"
            "    const layout& shape = layouts[which];\n"
            "    make_at(to, which);\n"
            "    for (::std::size_t f = 0; f < shape.count; ++f) {\n"
            "        const ::std::size_t offset = shape.fields[f].offset;\n"
            "        with_type(shape.fields[f].type, [&]<class V>(::std::type_identity<V>) {\n"
            "            at<V>(to, offset) = ::std::move(at<V>(from, offset));\n"
            "        });\n"
            "    }\n"
            "    if (shape.any_version) at<::CARD16>(to, shape.version_at) = at<::CARD16>(from, shape.version_at);\n"
            "    at<moved_state>(to, shape.state_at) = ::std::move(at<moved_state>(from, shape.state_at));\n}\n\n"
            "bool equal_at(const void* held, const void* other, ::std::size_t which) noexcept {\n"
            "    const layout& shape = layouts[which];\n"
            "    if (shape.any_version && at<::CARD16>(held, shape.version_at) != at<::CARD16>(other, "
            "shape.version_at)) {\n"
            "        return false;\n"
            "    }\n"
            "    bool same = true;\n"
            "    for (::std::size_t f = 0; f < shape.count && same; ++f) {\n"
            "        const ::std::size_t offset = shape.fields[f].offset;\n"
            "        with_type(shape.fields[f].type, [&]<class V>(::std::type_identity<V>) {\n"
            "            same = at<V>(held, offset) == at<V>(other, offset);\n"
            "        });\n"
            "    }\n"
            "    return same;\n}\n\n";
    }
    text += "}  // namespace\n\n";
    if (tables) {
        text +=
            "}  // namespace detail\n\n"
            "result<message> message::decoded_held(::std::span<const ::CARD8> datagram, ::std::size_t held) noexcept "
            "{\n"
            "    result<message> decoded(::std::in_place, detail::held_at{held});\n"
            "    if (const auto failed = detail::read_at(datagram, decoded->bytes, held)) {\n"
            "        decoded = ::varno::unexpected<error>(*failed);\n"
            "    }\n"
            "    return decoded;\n}\n\n"
            "namespace detail {\n\n"
            "::std::size_t size_at(const void* held, ::std::size_t which) noexcept {\n"
            "    return size_of(held, layouts[which].fields, layouts[which].count);\n}\n\n"
            "::varno::result<::varno::buffer> encode_at(const void* held, ::std::size_t which) noexcept {\n"
            "    const layout& shape = layouts[which];\n"
            "    if (at<moved_state>(held, shape.state_at).moved_from()) {\n"
            "        return ::varno::unexpected<::varno::error>(::varno::errc::no_message);\n"
            "    }\n"
            "    const ::CARD16 version = shape.any_version ? at<::CARD16>(held, shape.version_at) : shape.version;\n"
            "    // A version another message names would write that message's header.\n"
            "    if (const ::CARD16* const end = shape.theirs + shape.their_count;\n"
            "        shape.their_count != 0 && ::std::find(shape.theirs, end, version) != end) {\n"
            "        return ::varno::unexpected<::varno::error>(::varno::errc::out_of_range);\n"
            "    }\n"
            "    return encode_of(held, shape.fields, shape.count, version, shape.opcode);\n}\n\n"
            "::std::optional<error> read_at(::std::span<const ::CARD8> datagram, void* held, ::std::size_t which) "
            "noexcept {\n"
            "    const layout& shape = layouts[which];\n"
            "    if (shape.any_version) {\n"
            "        if (datagram.size() >= VARNO_HEADER_SIZE) {\n"
            "            const auto version = static_cast<::CARD16>(datagram[0] << 8 | datagram[1]);\n"
            "            const ::CARD16* const end = shape.theirs + shape.their_count;\n"
            "            if (shape.their_count != 0 && ::std::find(shape.theirs, end, version) != end) {\n"
            "                return errc::unknown_message;\n"
            "            }\n"
            "        }\n"
            "        return read_of(datagram, held, shape.fields, shape.count, shape.opcode, ::std::nullopt,\n"
            "                       &at<::CARD16>(held, shape.version_at));\n"
            "    }\n"
            "    return read_of(datagram, held, shape.fields, shape.count, shape.opcode, shape.version, "
            "nullptr);\n}\n\n";
    }
    // Named by the message's place, not its name: no name of detail may end in _, or it could hide a message.
    if (!compact(schema)) {
        text += "// Each message read into its type, or why not.\n";
        for (std::size_t m = 0; m < names.messages.size(); ++m) {
            if (tabled(schema, m)) continue;
            text += "::std::optional<error> read" + std::to_string(m) + "(::std::span<const ::CARD8> datagram, " +
                    names.messages[m] + "& decoded) noexcept;\n";
        }
        text += "\n";
    }
    std::vector<std::string> entries;
    for (std::size_t m = 0; m < names.messages.size(); ++m) {
        entries.push_back(tabled(schema, m) ? "{&make_at, &destroy_at, &move_at, &equal_at, &encode_at}"
                                            : "operations_of<" + names.messages[m] + ">");
    }
    if (entries.empty()) entries.push_back("{}");
    text += packed("const operations table[] = {", entries, "};", 0) + "\n\n}  // namespace detail\n\n";
    text += "const char* error::message() const noexcept {\n    switch (reason) {\n";
    for (const auto& reason : reasons) {
        text += "    case errc::" + std::string(reason.name) + ":\n        return \"" + reason.meaning + "\";\n";
    }
    text += "    }\n    return \"an unknown error\";\n}\n";

    if (compact(schema)) return text + decode_by_table(schema, ns);
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        const std::string& type = names.messages[m];
        const auto& fields = names.fields[m];
        if (tabled(schema, m)) continue;
        // size
        std::string constant = "VARNO_HEADER_SIZE";
        std::vector<std::string> body;
        std::size_t cards = 0;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            switch (message.fields[f].type) {
            case FieldType::card8:
                cards += 1;
                break;
            case FieldType::card16:
                cards += 2;
                break;
            case FieldType::card32:
                cards += 4;
                break;
            case FieldType::array8:
                body.push_back("size += VARNO_ARRAY8_SIZE(" + fields[f] + ".size());");
                break;
            case FieldType::array16:
                body.push_back("size += VARNO_ARRAY16_SIZE(" + fields[f] + ".size());");
                break;
            case FieldType::array32:
                body.push_back("size += VARNO_ARRAY32_SIZE(" + fields[f] + ".size());");
                break;
            case FieldType::arrayofarray8:
                body.push_back("size += VARNO_ARRAYofARRAY8_SIZE(" + fields[f] + ".size(), 0);");
                body.push_back("for (const auto element : " + fields[f] + ") size += element.size();");
                break;
            }
        }
        // The cards' bytes added up here: a sum of one term a field is slow to compile when they are many.
        if (cards != 0) constant += " + " + std::to_string(cards);
        if (body.empty()) {
            body = {"return " + constant + ";"};
        } else {
            body.insert(body.begin(), "::std::size_t size = " + constant + ";");
            body.push_back("return size;");
        }
        text += "\n" + comment_of(message) + function("::std::size_t " + type + "::size() const noexcept", body);
        // encode: in the library's own storage first, and only a message longer than that holds is
        // measured for storage of its own; one statement a field, however many.
        const std::string header_values =
            (message.version ? std::to_string(*message.version) : std::string("version")) + ", " +
            std::to_string(message.opcode);
        const bool fixed_size = std::all_of(message.fields.begin(), message.fields.end(), [](const NamedField& field) {
            return varno_fields::info(field.type).shape == varno_fields::Shape::card;
        });
        body = {"if (state.moved_from()) return ::varno::unexpected<::varno::error>(::varno::errc::no_message);"};
        // A version another message names would write that message's header.
        std::string refused;
        for (const auto& other : schema.messages) {
            if (message.version || other.opcode != message.opcode || !other.version) continue;
            refused += (refused.empty() ? "version == " : " || version == ") + std::to_string(*other.version);
        }
        if (!refused.empty()) {
            body.push_back("if (" + refused +
                           ") return ::varno::unexpected<::varno::error>(::varno::errc::out_of_range);");
        }
        std::vector<std::string> writes;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            writes.push_back("out." + std::string(cxx_field(message.fields[f].type).call) + "(" + fields[f] + ");");
        }
        if (fixed_size) {
            body.push_back("::varno::message out(" + header_values + ");");
            body.insert(body.end(), writes.begin(), writes.end());
            body.push_back("return ::std::move(out).finish();");
        } else {
            std::string lambda = "const auto write = [this](::varno::message&& out) {";
            std::string inner;
            for (const auto& write : writes) inner += "\n        " + write;
            body.push_back(lambda + inner + "\n        return ::std::move(out).finish();\n    };");
            // One return, of one variable: the result is built where the caller wants it.
            body.erase(body.begin());
            body.push_back("auto encoded = state.moved_from() ? detail::moved() : write(::varno::message(" +
                           header_values + "));");
            body.push_back(
                "if (!encoded && encoded.error().code() == ::varno::errc::no_room) {\n"
                "        auto storage = detail::storage_for(size());\n"
                "        if (storage) {\n"
                "            encoded = write(::varno::message(::std::move(*storage), " +
                header_values +
                "));\n"
                "        } else {\n"
                "            encoded = ::varno::unexpected(storage.error());\n"
                "        }\n"
                "    }");
            body.push_back("return encoded;");
        }
        text += "\n" + function("::varno::result<::varno::buffer> " + type + "::encode() const noexcept", body);
        // read, and decode
        body = {"::VarnoBuffer view{};", "if (auto failed = begun(datagram, view, " + std::to_string(message.opcode) +
                                             ", " +
                                             (message.version ? std::to_string(*message.version) + ", nullptr"
                                                              : std::string("::std::nullopt, &decoded.version")) +
                                             ")) return failed;"};
        if (fields.empty()) {
            if (message.version) body.insert(body.begin(), "(void)decoded;");
            body.push_back("return ended(view, true);");
        } else {
            std::vector<std::string> adopted;
            for (std::size_t f = 0; f < fields.size(); ++f) {
                const FieldType field_type = message.fields[f].type;
                const bool card = varno_fields::info(field_type).shape == varno_fields::Shape::card;
                const std::string record = "record" + std::to_string(f);
                if (!card) {
                    body.push_back("::" + std::string(cxx_field(field_type).record) + " " + record + "{};");
                    adopted.push_back("adopt(decoded." + fields[f] + ", " + record + ");");
                }
                const std::string call = std::string("::VarnoRead") + cxx_field(field_type).record + "(&view, &" +
                                         (card ? "decoded." + fields[f] : record) + ")";
                body.push_back(f == 0 ? "bool read = " + call + ";" : "read = read && " + call + ";");
            }
            body.insert(body.end(), adopted.begin(), adopted.end());
            body.push_back("return ended(view, read);");
        }
        const auto others = theirs(schema, message);
        body.insert(body.begin(), others.begin(), others.end());
        text += "\n" + function("::std::optional<error> detail::read" + std::to_string(m) +
                                    "(::std::span<const ::CARD8> datagram, " + type + "& decoded) noexcept",
                                body);
        text +=
            "\n" + function("result<" + type + "> " + type + "::decode(::std::span<const ::CARD8> datagram) noexcept",
                            {"return detail::decoded_as(datagram, &detail::read" + std::to_string(m) + ");"});
    }
    // decode: the schema's lookup, an opcode's versions before its message of any version.
    std::map<CARD16, std::vector<std::size_t>> by_opcode;
    for (std::size_t m = 0; m < schema.messages.size(); ++m) by_opcode[schema.messages[m].opcode].push_back(m);
    text +=
        "\nresult<message> decode(::std::span<const ::CARD8> datagram) noexcept {\n"
        "    if (datagram.size() < VARNO_HEADER_SIZE) return ::varno::unexpected<error>(errc::not_a_message);\n"
        "    const auto version = static_cast<::CARD16>(datagram[0] << 8 | datagram[1]);\n"
        "    const auto opcode = static_cast<::CARD16>(datagram[2] << 8 | datagram[3]);\n"
        "    switch (opcode) {\n";
    bool versions_read = false;
    const auto call = [&](std::size_t m) {
        return tabled(schema, m) ? "return message::decoded_held(datagram, " + std::to_string(m) + ");"
                                 : "return detail::decoded_message(datagram, &detail::read" + std::to_string(m) + ");";
    };
    for (const auto& [opcode, indices] : by_opcode) {
        text += "    case " + std::to_string(opcode) + ":\n";
        std::optional<std::size_t> any_version;
        for (const std::size_t m : indices) {
            const MessageType& message = schema.messages[m];
            if (!message.version) {
                any_version = m;
                continue;
            }
            versions_read = true;
            const std::string line = "        if (version == " + std::to_string(*message.version) + ") " + call(m);
            text += line.size() <= 120 ? line + "\n"
                                       : "        if (version == " + std::to_string(*message.version) + ") {\n" +
                                             "            " + call(m) + "\n        }\n";
        }
        text += any_version ? "        " + call(*any_version) + "\n" : "        break;\n";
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
