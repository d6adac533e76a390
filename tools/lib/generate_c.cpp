// SPDX-License-Identifier: MIT
// C99 from a schema: a struct per message and its size, encode, decode and
// dispose, all through the library's own calls.
#include <algorithm>

#include "generate_names.hpp"

namespace varno_tool::generated {
namespace {

using varno_fields::FieldType;
using varno_fields::Shape;

struct CField {
    const char* record;  // the C type, which the library's calls are named after
    const char* size;    // a card's size macro
};

CField c_field(FieldType type) {
    switch (type) {
    case FieldType::card8:
        return {"CARD8", "VARNO_CARD8_SIZE"};
    case FieldType::card16:
        return {"CARD16", "VARNO_CARD16_SIZE"};
    case FieldType::card32:
        return {"CARD32", "VARNO_CARD32_SIZE"};
    case FieldType::array8:
        return {"ARRAY8", "VARNO_ARRAY8_SIZE"};
    case FieldType::array16:
        return {"ARRAY16", "VARNO_ARRAY16_SIZE"};
    case FieldType::array32:
        return {"ARRAY32", "VARNO_ARRAY32_SIZE"};
    case FieldType::arrayofarray8:
        break;
    }
    return {"ARRAYofARRAY8", "VARNO_ARRAYofARRAY8_SIZE"};
}

// Named as no header of a system or of the library is, so that the directory on the include path
// hides none of them (a schema time.schema would give time.h otherwise).
std::string header_name(const GenerateOptions& options) { return options.prefix + ".varno.h"; }

struct Result {
    const char* name;
    const char* meaning;
};
constexpr Result results[] = {
    {"ok", "success"},
    {"too_long", "encode: more than 65535 bytes after the header"},
    {"heap_refused", "the process heap refused storage"},
    {"not_a_message", "decode: fewer than the header's 6 bytes"},
    {"wrong_opcode", "decode: the header's opcode is another message's"},
    {"wrong_version", "the header's version (decode) or the message's (encode) is another message's"},
    {"length_mismatch", "decode: the header's length is not the bytes after it"},
    {"cut_short", "decode: a field runs past the end of the message"},
    {"extra_bytes", "decode: bytes follow the last field"},
};

// Messages of this many fields or fewer are read and written by a call a field, the fastest there is;
// beyond, by a loop over a table of their fields.
constexpr std::size_t straight_fields = 16;

bool is_card(FieldType type) { return varno_fields::info(type).shape == Shape::card; }

// For a message of any version, the versions its opcode's other messages name: theirs, refused as
// wrong_version. Empty when there are none.
std::string theirs(const Schema& schema, const MessageType& message) {
    std::string versions;
    for (const auto& other : schema.messages) {
        if (message.version || other.opcode != message.opcode || !other.version) continue;
        versions += (versions.empty() ? "" : ", ") + std::to_string(*other.version);
    }
    return versions;
}

// A statement under a condition, braced: gcc's -Wmisleading-indentation
// looks at every unbraced one, at a cost that grows with its line number,
// which in the header of a schema of thousands of messages took longer
// than the rest of the compilation.
std::vector<std::string> braced(const std::string& head, const std::string& statement) {
    return {head + " {", "    " + statement, "}"};
}

void append_braced(std::vector<std::string>& body, const std::string& head, const std::string& statement) {
    const auto lines = braced(head, statement);
    body.insert(body.end(), lines.begin(), lines.end());
}

// For an encode: a version another message names would write that
// message's header.
std::vector<std::string> refusal_of(const std::string& versions, const std::string& p) {
    std::string refused;
    for (std::size_t at = 0; at < versions.size();) {
        const std::size_t comma = std::min(versions.find(',', at), versions.size());
        refused +=
            (refused.empty() ? "" : " || ") + std::string("message->version == ") + versions.substr(at, comma - at);
        at = comma + 2;
    }
    return braced("if (" + refused + ")", "return " + p + "_wrong_version;");
}

std::vector<std::string> theirs_arguments(const std::string& versions) {
    if (versions.empty()) return {"NULL", "0"};
    return {"theirs", std::to_string(std::count(versions.begin(), versions.end(), ',') + 1)};
}

// A message's four functions, a call a field: inline, so only those a program calls are compiled.
std::string straight(const MessageType& message, const std::string& type, const std::vector<std::string>& fields,
                     const std::string& p, const std::string& versions) {
    const bool has_arrays = std::any_of(message.fields.begin(), message.fields.end(),
                                        [](const NamedField& field) { return !is_card(field.type); });
    std::size_t cards = 0;
    std::vector<std::string> body;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const FieldType field_type = message.fields[f].type;
        cards += field_type == FieldType::card8    ? 1
                 : field_type == FieldType::card16 ? 2
                 : field_type == FieldType::card32 ? 4
                                                   : 0;
    }
    std::string constant = "VARNO_HEADER_SIZE";
    if (cards != 0) constant += " + " + std::to_string(cards);
    if (!has_arrays) {
        body = {"(void)message;", "return " + constant + ";"};
    } else {
        body.push_back("size_t size = " + constant + ";");
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const FieldType field_type = message.fields[f].type;
            if (is_card(field_type)) continue;
            const std::string field = "message->" + fields[f];
            if (field_type == FieldType::arrayofarray8) {
                body.push_back("size += (size_t)VARNO_ARRAYofARRAY8_SIZE(" + field + ".length, 0);");
                append_braced(body, "for (int32_t i = 0; i < " + field + ".length; ++i)",
                              "size += " + field + ".data[i].length;");
            } else {
                body.push_back("size += (size_t)" + std::string(c_field(field_type).size) + "(" + field + ".length);");
            }
        }
        body.push_back("return size;");
    }
    std::string text = function("static inline size_t " + type + "size_(const " + type + "* message)", body);
    const std::string version = message.version ? std::to_string(*message.version) : "message->version";
    body = {"const " + p + "_result begun =\n        " + p + "_begin_encode(buffer, " + type + "size_(message), " +
            version + ", " + std::to_string(message.opcode) + ");"};
    if (4 + body[0].size() - 9 <= 120) {
        body[0] = "const " + p + "_result begun = " + p + "_begin_encode(buffer, " + type + "size_(message), " +
                  version + ", " + std::to_string(message.opcode) + ");";
    }
    append_braced(body, "if (begun != " + p + "_ok)", "return begun;");
    if (!versions.empty()) {
        const auto refusal = refusal_of(versions, p);
        body.insert(body.begin(), refusal.begin(), refusal.end());
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const FieldType field_type = message.fields[f].type;
        body.push_back("(void)VarnoWrite" + std::string(c_field(field_type).record) + "(buffer, " +
                       (is_card(field_type) ? "" : "&") + "message->" + fields[f] + ");");
    }
    body.push_back("return " + p + "_ok;");
    text += function(
        "static inline " + p + "_result " + type + "encode_(const " + type + "* message, VarnoBuffer* buffer)", body);
    body.clear();
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const FieldType field_type = message.fields[f].type;
        if (!is_card(field_type)) {
            body.push_back("VarnoDispose" + std::string(c_field(field_type).record) + "(&message->" + fields[f] + ");");
        }
    }
    if (body.empty()) body.push_back("(void)message;");
    text += function("static inline void " + type + "dispose_(" + type + "* message)", body);
    body = {"VarnoBuffer view;", "VarnoHeader header;", p + "_result result;"};
    if (!fields.empty()) body.push_back("int read;");
    // What an earlier decode left is released, so that decoding into one message again does not leak; an
    // array that holds nothing costs no call.
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const FieldType field_type = message.fields[f].type;
        if (is_card(field_type)) continue;
        const std::string field = "message->" + fields[f];
        append_braced(body, "if (" + field + ".data != NULL)",
                      "VarnoDispose" + std::string(c_field(field_type).record) + "(&" + field + ");");
    }
    if (!versions.empty()) body.push_back("static const CARD16 theirs[] = {" + versions + "};");
    std::vector<std::string> arguments{"buffer",
                                       "&view",
                                       "&header",
                                       std::to_string(message.opcode),
                                       message.version ? std::to_string(*message.version) : "0",
                                       message.version ? "0" : "1"};
    for (const auto& argument : theirs_arguments(versions)) arguments.push_back(argument);
    body.push_back(packed("result = " + p + "_begin_decode(", arguments, ");", 4));
    // Each field read over what the message held; on a failure it is then cleared, so that it holds nothing.
    std::vector<std::string> reads;
    if (!message.version) reads.push_back("message->version = header.version;");
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::string read =
            "VarnoRead" + std::string(c_field(message.fields[f].type).record) + "(&view, &message->" + fields[f] + ");";
        reads.push_back(f == 0 ? "read = " + read : "read = read && " + read);
    }
    reads.push_back("result = " + p + "_end_decode(&view, " + (fields.empty() ? "1" : "read") + ");");
    std::vector<std::string> clear;
    if (has_arrays) clear.push_back(type + "dispose_(message);");
    if (!message.version) clear.push_back("message->version = 0;");
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (is_card(message.fields[f].type)) clear.push_back("message->" + fields[f] + " = 0;");
    }
    if (clear.empty()) {
        body.insert(body.begin(), "(void)message;");  // a message of no fields and one version
        append_braced(body, "if (result != " + p + "_ok)", "return result;");
        body.insert(body.end(), reads.begin(), reads.end());
    } else {
        body.push_back("if (result == " + p + "_ok) {");
        for (const auto& line : reads) body.push_back("    " + line);
        body.push_back("}");
        body.push_back("if (result != " + p + "_ok) {");
        for (const auto& line : clear) body.push_back("    " + line);
        body.push_back("}");
    }
    body.push_back("return result;");
    text += function(
        "static inline " + p + "_result " + type + "decode_(const VarnoBuffer* buffer, " + type + "* message)", body);
    return text;
}

std::string header_text(const Schema& schema, const Names& names, const GenerateOptions& options) {
    const std::string& p = options.prefix;
    const std::string guard = p + "_VARNO_H";  // the prefix as it is: Clock and clock stay apart
    std::string text = "/* " + header_name(options) + ": " + made_from(options) +
                       ".\n * Do not edit: change the schema and generate again. */\n"
                       "#ifndef " +
                       guard + "\n#define " + guard +
                       "\n\n#include <stddef.h>\n\n#include <varno.h>\n\n"
                       "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
    text += "/* Why an encode or decode failed. */\ntypedef enum " + p + "_result {\n";
    std::vector<std::string> items;
    std::size_t widest = 0;
    for (std::size_t i = 0; i < std::size(results); ++i) {
        items.push_back("    " + p + "_" + results[i].name + (i == 0 ? " = 0," : ","));
        widest = std::max(widest, items.back().size());
    }
    // Comments lined up, as clang-format leaves them.
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += items[i] + std::string(widest + 1 - items[i].size(), ' ') + "/* " + results[i].meaning + " */\n";
    }
    text += "} " + p + "_result;\n\n";
    text += "/* A short English phrase for a result: static text. */\nconst char* " + p + "_result_message(" + p +
            "_result result);\n\n";
    text +=
        "/* For each message M of the schema, its name made an identifier (M_ for M):\n"
        " *  - " +
        p +
        "_M_size_: its bytes on the wire, header included.\n"
        " *  - " +
        p +
        "_M_encode_: writes it from the start of buffer's storage (new storage from the heap\n"
        " *    when the buffer holds too little); on success cursor is its size, ready for VarnoFlush.\n"
        " *  - " +
        p +
        "_M_decode_: reads the message in the first count bytes of buffer (what VarnoFill\n"
        " *    received), leaving the buffer as it was. The message must be zeroed ({0}) or hold what an\n"
        " *    earlier decode left: what it held is released first. Whatever the result, the message is\n"
        " *    then " +
        p +
        "_M_dispose_'s to release; on a failure it holds nothing.\n"
        " *  - " +
        p +
        "_M_dispose_: releases the message's arrays; disposing twice is harmless.\n"
        " * " +
        p + "_M_opcode_ is its opcode, " + p +
        "_M_version_ its version where the schema names one;\n"
        " * without one the struct holds the version it is sent with or was received with, and " +
        p + "_M_encode_ and _M_decode_\n * give wrong_version for a version another message of its opcode names. */\n";
    // The messages' functions are inline calls of four that read a table of the message's fields: only
    // those a program calls are compiled, however many messages the schema has.
    text += "\n/* What the functions below share: a field of a message, its type and where its struct holds it. */\n";
    text += "typedef struct " + p + "_field {\n    unsigned char type;\n    size_t offset;\n} " + p + "_field;\n";
    text += "enum { " + p + "_card8, " + p + "_card16, " + p + "_card32, " + p + "_array8, " + p + "_array16, " + p +
            "_array32, " + p + "_array_of_array8 };\n";
    text += "size_t " + p + "_size(const void* message, const " + p + "_field* fields, size_t count);\n";
    text += packed("" + p + "_result " + p + "_encode(",
                   {"const void* message", "const " + p + "_field* fields", "size_t count", "CARD16 version",
                    "CARD16 opcode", "VarnoBuffer* buffer"},
                   ");\n", 0);
    text += packed(
        "" + p + "_result " + p + "_decode(",
        {"const VarnoBuffer* buffer", "void* message", "size_t size", "const " + p + "_field* fields", "size_t count",
         "CARD16 opcode", "CARD16 version", "long version_at", "const CARD16* theirs", "size_t theirs_count"},
        ");\n", 0);
    text += "void " + p + "_dispose(void* message, const " + p + "_field* fields, size_t count);\n";
    text += p + "_result " + p + "_make_room(VarnoBuffer* buffer, size_t size);\n";
    // Inline, as the calls a program would make by hand: a message of the library's buffer or less
    // costs its header's write and no more.
    text +=
        "/* The header written at the start of the buffer's storage, room made first for a message longer than\n"
        " * the library's buffer: no field write can fail after. */\n";
    text += "static inline " + p + "_result " + p +
            "_begin_encode(VarnoBuffer* buffer, size_t size, CARD16 version, CARD16 opcode) {\n";
    text += "    if (size > (size_t)VarnoBufferCapacity) {\n";
    text += "        const " + p + "_result room = " + p + "_make_room(buffer, size);\n";
    text += "        if (room != " + p + "_ok) return room;\n    }\n";
    text += "    const VarnoHeader header = {version, opcode, (CARD16)(size - VARNO_HEADER_SIZE)};\n";
    text += "    return VarnoWriteHeader(buffer, &header) ? " + p + "_ok : " + p + "_heap_refused;\n}\n";
    text +=
        "/* The header read from a view of the received bytes, checked against the message's opcode, its\n"
        " * version (unless any_version, when only the versions the opcode's other messages name are refused)\n"
        " * and the bytes after it. */\n";
    text += packed("static inline " + p + "_result " + p + "_begin_decode(",
                   {"const VarnoBuffer* buffer", "VarnoBuffer* view", "VarnoHeader* header", "CARD16 opcode",
                    "CARD16 version", "int any_version", "const CARD16* theirs", "size_t theirs_count"},
                   ") {\n", 0);
    text += "    const int32_t end = buffer->count < buffer->size ? buffer->count : buffer->size;\n";
    text += "    if (buffer->data == NULL || end < VARNO_HEADER_SIZE) return " + p + "_not_a_message;\n";
    text += "    view->data = buffer->data;\n    view->size = end;\n    view->cursor = 0;\n    view->count = end;\n";
    text += "    (void)VarnoReadHeader(view, header);\n";
    text += "    if (header->opcode != opcode) return " + p + "_wrong_opcode;\n";
    text += "    if (!any_version && header->version != version) return " + p + "_wrong_version;\n";
    text += "    for (size_t i = 0; any_version && i < theirs_count; ++i) {\n";
    text += "        if (header->version == theirs[i]) return " + p + "_wrong_version;\n    }\n";
    text += "    return header->length == end - VARNO_HEADER_SIZE ? " + p + "_ok : " + p + "_length_mismatch;\n}\n";
    text +=
        "/* A decode's result once its fields are read (all of them when read is 1): a read stops short of\n"
        " * the end only when the heap refused it. */\n";
    text += "static inline " + p + "_result " + p + "_end_decode(const VarnoBuffer* view, int read) {\n";
    text += "    if (!read) return view->cursor < view->count ? " + p + "_heap_refused : " + p + "_cut_short;\n";
    text += "    return view->cursor == view->count ? " + p + "_ok : " + p + "_extra_bytes;\n}\n";
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        const std::string type = p + "_" + names.messages[m];
        text += "\n/* " + message.name + ": opcode " + std::to_string(message.opcode) +
                (message.version ? ", version " + std::to_string(*message.version) : ", any version") + ". */\n";
        text += "enum { " + type + "opcode_ = " + std::to_string(message.opcode) +
                (message.version ? ", " + type + "version_ = " + std::to_string(*message.version) : "") + " };\n";
        text += "typedef struct " + type + " {\n";
        if (!message.version) text += "    CARD16 version;\n";
        for (std::size_t f = 0; f < message.fields.size(); ++f) {
            text += "    " + std::string(c_field(message.fields[f].type).record) + " " + names.fields[m][f] + ";\n";
        }
        if (message.fields.empty() && message.version) text += "    char no_fields; /* C has no empty structs */\n";
        text += "} " + type + ";\n";
        const auto& fields = names.fields[m];
        if (fields.size() <= straight_fields) {
            text += straight(message, type, fields, p, theirs(schema, message));
            continue;
        }
        // Named by the message's place: an own name, which no name from the schema can be.
        const std::string table = fields.empty() ? "NULL" : p + "_fields" + std::to_string(m);
        const std::string count = std::to_string(fields.size());
        if (!fields.empty()) text += "extern const " + p + "_field " + table + "[];\n";
        const std::string version = message.version ? std::to_string(*message.version) : "message->version";
        text += function("static inline size_t " + type + "size_(const " + type + "* message)",
                         {"return " + p + "_size(message, " + table + ", " + count + ");"});
        const std::string versions = theirs(schema, message);
        std::vector<std::string> encode_body{
            packed("return " + p + "_encode(",
                   {"message", table, count, version, std::to_string(message.opcode), "buffer"}, ");", 4)};
        if (!versions.empty()) {
            const auto refusal = refusal_of(versions, p);
            encode_body.insert(encode_body.begin(), refusal.begin(), refusal.end());
        }
        text += function(
            "static inline " + p + "_result " + type + "encode_(const " + type + "* message, VarnoBuffer* buffer)",
            encode_body);
        std::vector<std::string> arguments{"buffer",
                                           "message",
                                           "sizeof *message",
                                           table,
                                           count,
                                           std::to_string(message.opcode),
                                           message.version ? std::to_string(*message.version) : "0",
                                           message.version ? "-1" : "(long)offsetof(" + type + ", version)"};
        for (const auto& argument : theirs_arguments(versions)) arguments.push_back(argument);
        std::vector<std::string> decode_body{packed("return " + p + "_decode(", arguments, ");", 4)};
        if (!versions.empty())
            decode_body.insert(decode_body.begin(), "static const CARD16 theirs[] = {" + versions + "};");
        text += function(
            "static inline " + p + "_result " + type + "decode_(const VarnoBuffer* buffer, " + type + "* message)",
            decode_body);
        text += function("static inline void " + type + "dispose_(" + type + "* message)",
                         {p + "_dispose(message, " + table + ", " + count + ");"});
    }
    text += "\n#ifdef __cplusplus\n}\n#endif\n\n#endif /* " + guard + " */\n";
    return text;
}

std::string source_text(const Schema& schema, const Names& names, const GenerateOptions& options) {
    const std::string& p = options.prefix;
    std::string text = "/* " + p + ".varno.c: " + made_from(options) +
                       ".\n * Do not edit: change the schema and generate again. */\n"
                       "#include \"" +
                       header_name(options) + "\"\n\n#include <stdlib.h>\n#include <string.h>\n\n";
    text += "const char* " + p + "_result_message(" + p + "_result result) {\n    switch (result) {\n";
    for (const auto& result : results) {
        text += "    case " + p + "_" + result.name + ":\n        return \"" +
                std::string(result.meaning)
                    .substr(std::string_view(result.meaning).find(':') == std::string::npos
                                ? 0
                                : std::string_view(result.meaning).find(':') + 2) +
                "\";\n";
    }
    text += "    }\n    return \"an unknown result\";\n}\n\n";
    text +=
        "/* Storage for a message longer than the library's buffer, which VarnoWriteHeader gives a buffer too\n"
        " * small: more needs storage of its own. */\n";
    text += p + "_result " + p + "_make_room(VarnoBuffer* buffer, size_t size) {\n";
    text += "    if (size > VARNO_HEADER_SIZE + 65535) return " + p + "_too_long;\n";
    text +=
        "    if (buffer->size < (int32_t)size) {\n"
        "        CARD8* storage = (CARD8*)malloc(size);\n"
        "        if (storage == NULL) return " +
        p +
        "_heap_refused;\n"
        "        free(buffer->data);\n"
        "        buffer->data = storage;\n"
        "        buffer->size = (int32_t)size;\n"
        "        if (buffer->count > buffer->size) buffer->count = buffer->size;\n"
        "    }\n";
    text += "    return " + p + "_ok;\n}\n\n";
    // One loop over a table of the message's fields, for every message: the code a message adds is its
    // table and four calls, so that a schema of thousands of messages, or a message of thousands of
    // fields, compiles in seconds.
    const std::string field = p + "_field";
    text += "size_t " + p + "_size(const void* message, const " + p +
            "_field* fields, size_t count) {\n"
            "    const unsigned char* base = (const unsigned char*)message;\n"
            "    size_t size = VARNO_HEADER_SIZE;\n"
            "    for (size_t f = 0; f < count; ++f) {\n"
            "        const void* at = base + fields[f].offset;\n"
            "        switch (fields[f].type) {\n"
            "        case " +
            p +
            "_card8:\n            size += VARNO_CARD8_SIZE;\n            break;\n"
            "        case " +
            p +
            "_card16:\n            size += VARNO_CARD16_SIZE;\n            break;\n"
            "        case " +
            p +
            "_card32:\n            size += VARNO_CARD32_SIZE;\n            break;\n"
            "        case " +
            p +
            "_array8:\n            size += (size_t)VARNO_ARRAY8_SIZE(((const ARRAY8*)at)->length);\n"
            "            break;\n"
            "        case " +
            p +
            "_array16:\n            size += (size_t)VARNO_ARRAY16_SIZE(((const ARRAY16*)at)->length);\n"
            "            break;\n"
            "        case " +
            p +
            "_array32:\n            size += (size_t)VARNO_ARRAY32_SIZE(((const ARRAY32*)at)->length);\n"
            "            break;\n"
            "        default: {\n"
            "            const ARRAYofARRAY8* list = (const ARRAYofARRAY8*)at;\n"
            "            size += (size_t)VARNO_ARRAYofARRAY8_SIZE(list->length, 0);\n"
            "            for (int32_t i = 0; i < list->length; ++i) size += list->data[i].length;\n"
            "        }\n"
            "        }\n"
            "    }\n"
            "    return size;\n}\n\n";
    text += packed(p + "_result " + p + "_encode(",
                   {"const void* message", "const " + p + "_field* fields", "size_t count", "CARD16 version",
                    "CARD16 opcode", "VarnoBuffer* buffer"},
                   ") {\n", 0);
    text +=
        "    const unsigned char* base = (const unsigned char*)message;\n"
        "    const " +
        p + "_result begun = " + p + "_begin_encode(buffer, " + p +
        "_size(message, fields, count), version, opcode);\n"
        "    if (begun != " +
        p +
        "_ok) return begun;\n"
        "    for (size_t f = 0; f < count; ++f) {\n"
        "        const void* at = base + fields[f].offset;\n"
        "        switch (fields[f].type) {\n"
        "        case " +
        p +
        "_card8:\n            (void)VarnoWriteCARD8(buffer, *(const CARD8*)at);\n            break;\n"
        "        case " +
        p +
        "_card16:\n            (void)VarnoWriteCARD16(buffer, *(const CARD16*)at);\n            break;\n"
        "        case " +
        p +
        "_card32:\n            (void)VarnoWriteCARD32(buffer, *(const CARD32*)at);\n            break;\n"
        "        case " +
        p +
        "_array8:\n            (void)VarnoWriteARRAY8(buffer, (const ARRAY8*)at);\n            break;\n"
        "        case " +
        p +
        "_array16:\n            (void)VarnoWriteARRAY16(buffer, (const ARRAY16*)at);\n            break;\n"
        "        case " +
        p +
        "_array32:\n            (void)VarnoWriteARRAY32(buffer, (const ARRAY32*)at);\n            break;\n"
        "        default:\n            (void)VarnoWriteARRAYofARRAY8(buffer, (const ARRAYofARRAY8*)at);\n"
        "        }\n"
        "    }\n"
        "    return " +
        p + "_ok;\n}\n\n";
    text += "void " + p + "_dispose(void* message, const " + p +
            "_field* fields, size_t count) {\n"
            "    unsigned char* base = (unsigned char*)message;\n"
            "    for (size_t f = 0; f < count; ++f) {\n"
            "        void* at = base + fields[f].offset;\n"
            "        switch (fields[f].type) {\n"
            "        case " +
            p +
            "_array8:\n            VarnoDisposeARRAY8((ARRAY8*)at);\n            break;\n"
            "        case " +
            p +
            "_array16:\n            VarnoDisposeARRAY16((ARRAY16*)at);\n            break;\n"
            "        case " +
            p +
            "_array32:\n            VarnoDisposeARRAY32((ARRAY32*)at);\n            break;\n"
            "        case " +
            p +
            "_array_of_array8:\n            VarnoDisposeARRAYofARRAY8((ARRAYofARRAY8*)at);\n"
            "            break;\n"
            "        default:\n            break;\n"
            "        }\n"
            "    }\n}\n\n";
    text +=
        "/* What the message held released first, the header checked, the version stored where the message\n"
        " * holds one (version_at, else -1), then each field read; on a failure the message holds nothing. */\n";
    text += packed(
        p + "_result " + p + "_decode(",
        {"const VarnoBuffer* buffer", "void* message", "size_t size", "const " + p + "_field* fields", "size_t count",
         "CARD16 opcode", "CARD16 version", "long version_at", "const CARD16* theirs", "size_t theirs_count"},
        ") {\n", 0);
    text +=
        "    unsigned char* base = (unsigned char*)message;\n"
        "    VarnoBuffer view;\n"
        "    VarnoHeader header;\n"
        "    int read = 1;\n"
        "    " +
        p +
        "_result result;\n"
        "    " +
        p +
        "_dispose(message, fields, count);\n"
        "    memset(message, 0, size);\n"
        "    result = " +
        p +
        "_begin_decode(buffer, &view, &header, opcode, version, version_at >= 0, theirs, theirs_count);\n"
        "    if (result != " +
        p +
        "_ok) return result;\n"
        "    if (version_at >= 0) memcpy(base + version_at, &header.version, sizeof header.version);\n"
        "    for (size_t f = 0; f < count && read; ++f) {\n"
        "        void* at = base + fields[f].offset;\n"
        "        switch (fields[f].type) {\n"
        "        case " +
        p +
        "_card8:\n            read = VarnoReadCARD8(&view, (CARD8*)at);\n            break;\n"
        "        case " +
        p +
        "_card16:\n            read = VarnoReadCARD16(&view, (CARD16*)at);\n            break;\n"
        "        case " +
        p +
        "_card32:\n            read = VarnoReadCARD32(&view, (CARD32*)at);\n            break;\n"
        "        case " +
        p +
        "_array8:\n            read = VarnoReadARRAY8(&view, (ARRAY8*)at);\n            break;\n"
        "        case " +
        p +
        "_array16:\n            read = VarnoReadARRAY16(&view, (ARRAY16*)at);\n            break;\n"
        "        case " +
        p +
        "_array32:\n            read = VarnoReadARRAY32(&view, (ARRAY32*)at);\n            break;\n"
        "        default:\n            read = VarnoReadARRAYofARRAY8(&view, (ARRAYofARRAY8*)at);\n"
        "        }\n"
        "    }\n"
        "    if (!read) {\n"
        "        result = view.cursor < view.count ? " +
        p + "_heap_refused : " + p +
        "_cut_short;\n"
        "    } else {\n"
        "        result = view.cursor == view.count ? " +
        p + "_ok : " + p +
        "_extra_bytes;\n"
        "    }\n"
        "    if (result != " +
        p + "_ok) {\n        " + p +
        "_dispose(message, fields, count);\n"
        "        memset(message, 0, size); /* the cards read before the failure too */\n"
        "    }\n"
        "    return result;\n}\n";

    static constexpr const char* kinds[] = {"card8",   "card16",  "card32",         "array8",
                                            "array16", "array32", "array_of_array8"};
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        const std::string type = p + "_" + names.messages[m];
        const auto& fields = names.fields[m];
        // Named by the message's place: an own name, which no name from the schema can be.
        if (fields.size() <= straight_fields) continue;
        const std::string table = p + "_fields" + std::to_string(m);
        text += "\n/* " + message.name + " */\n";
        {
            text += "const " + field + " " + table + "[] = {\n";
            for (std::size_t f = 0; f < fields.size(); ++f) {
                text += "    {" + p + "_" + kinds[static_cast<int>(message.fields[f].type)] + ", offsetof(" + type +
                        ", " + fields[f] + ")},\n";
            }
            text += "};\n";
        }
    }
    return text;
}

}  // namespace

std::vector<GeneratedFile> generate_c(const Schema& schema, const Names& names, const GenerateOptions& options) {
    return {{header_name(options), header_text(schema, names, options)},
            {options.prefix + ".varno.c", source_text(schema, names, options)}};
}

}  // namespace varno_tool::generated
