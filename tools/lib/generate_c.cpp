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

bool is_card(FieldType type) { return varno_fields::info(type).shape == Shape::card; }

// "lhs = call(arguments)" as clang-format breaks it: on one line, else the
// call whole on the next, else its arguments packed.
std::string assigned(const std::string& lhs, const std::string& start, const std::vector<std::string>& arguments,
                     const std::string& end, std::size_t indent) {
    std::string joined;
    for (const auto& argument : arguments) joined += (joined.empty() ? "" : ", ") + argument;
    if (indent + lhs.size() + 3 + start.size() + joined.size() + end.size() <= 120) {
        return lhs + " = " + start + joined + end;
    }
    if (indent + 4 + start.size() + joined.size() + end.size() <= 120) {
        return lhs + " =\n" + std::string(indent + 4, ' ') + start + joined + end;
    }
    return lhs + " = " + packed(start, arguments, end, indent + lhs.size() + 3);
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
    {"wrong_version", "decode: the header's version is another message's"},
    {"length_mismatch", "decode: the header's length is not the bytes after it"},
    {"cut_short", "decode: a field runs past the end of the message"},
    {"extra_bytes", "decode: bytes follow the last field"},
};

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
        " *  - " + p + "_M_size_: its bytes on the wire, header included.\n"
        " *  - " + p + "_M_encode_: writes it from the start of buffer's storage (new storage from the heap\n"
        " *    when the buffer holds too little); on success cursor is its size, ready for VarnoFlush.\n"
        " *  - " + p + "_M_decode_: reads the message in the first count bytes of buffer (what VarnoFill\n"
        " *    received), leaving the buffer as it was. The message must be zeroed ({0}) or hold what an\n"
        " *    earlier decode left: what it held is released first. Whatever the result, the message is\n"
        " *    then " + p + "_M_dispose_'s to release; on a failure it holds nothing.\n"
        " *  - " + p + "_M_dispose_: releases the message's arrays; disposing twice is harmless.\n"
        " * " + p + "_M_opcode_ is its opcode, " + p + "_M_version_ its version where the schema names one;\n"
        " * without one the struct holds the version it is sent with or was received with. */\n";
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
        text += "size_t " + type + "size_(const " + type + "* message);\n";
        text += p + "_result " + type + "encode_(const " + type + "* message, VarnoBuffer* buffer);\n";
        text += p + "_result " + type + "decode_(const VarnoBuffer* buffer, " + type + "* message);\n";
        text += "void " + type + "dispose_(" + type + "* message);\n";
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
    text += "/* Room for the whole message and its header written: no field write can fail after. */\n";
    text += "static " + p + "_result " + p + "_begin_encode(VarnoBuffer* buffer, size_t size, CARD16 version, " +
            "CARD16 opcode) {\n";
    text += "    if (size > VARNO_HEADER_SIZE + 65535) return " + p + "_too_long;\n";
    text +=
        "    /* VarnoWriteHeader gives a buffer too small VarnoBufferCapacity bytes; more needs storage of its own. "
        "*/\n";
    text +=
        "    if (size > (size_t)VarnoBufferCapacity && buffer->size < (int32_t)size) {\n"
        "        CARD8* storage = (CARD8*)malloc(size);\n"
        "        if (storage == NULL) return " +
        p +
        "_heap_refused;\n"
        "        free(buffer->data);\n"
        "        buffer->data = storage;\n"
        "        buffer->size = (int32_t)size;\n"
        "        if (buffer->count > buffer->size) buffer->count = buffer->size;\n"
        "    }\n";
    text += "    const VarnoHeader header = {version, opcode, (CARD16)(size - VARNO_HEADER_SIZE)};\n";
    text += "    return VarnoWriteHeader(buffer, &header) ? " + p + "_ok : " + p + "_heap_refused;\n}\n\n";
    text +=
        "/* The header read from a view of the received bytes, checked against the message's opcode, its\n"
        " * version (unless any_version) and the bytes after it. */\n";
    text += packed("static " + p + "_result " + p + "_begin_decode(",
                   {"const VarnoBuffer* buffer", "VarnoBuffer* view", "VarnoHeader* header", "CARD16 opcode",
                    "CARD16 version", "int any_version"},
                   ") {\n", 0);
    text += "    const int32_t end = buffer->count < buffer->size ? buffer->count : buffer->size;\n";
    text += "    if (buffer->data == NULL || end < VARNO_HEADER_SIZE) return " + p + "_not_a_message;\n";
    text += "    view->data = buffer->data;\n    view->size = end;\n    view->cursor = 0;\n    view->count = end;\n";
    text += "    (void)VarnoReadHeader(view, header);\n";
    text += "    if (header->opcode != opcode) return " + p + "_wrong_opcode;\n";
    text += "    if (!any_version && header->version != version) return " + p + "_wrong_version;\n";
    text += "    return header->length == end - VARNO_HEADER_SIZE ? " + p + "_ok : " + p + "_length_mismatch;\n}\n\n";
    text +=
        "/* A decode's result once its fields are read (all of them when read is 1): a read stops short of\n"
        " * the end only when the heap refused it. */\n";
    text += "static " + p + "_result " + p + "_end_decode(const VarnoBuffer* view, int read) {\n";
    text += "    if (!read) return view->cursor < view->count ? " + p + "_heap_refused : " + p + "_cut_short;\n";
    text += "    return view->cursor == view->count ? " + p + "_ok : " + p + "_extra_bytes;\n}\n";

    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        const std::string type = p + "_" + names.messages[m];
        const auto& fields = names.fields[m];
        // size
        std::vector<std::string> body;
        std::string constant = "VARNO_HEADER_SIZE";
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (is_card(message.fields[f].type)) constant += std::string(" + ") + c_field(message.fields[f].type).size;
        }
        const bool has_arrays = std::any_of(message.fields.begin(), message.fields.end(),
                                            [](const NamedField& field) { return !is_card(field.type); });
        if (!has_arrays) {
            body.push_back("(void)message;");
            body.push_back("return " + constant + ";");
        } else {
            body.push_back("size_t size = " + constant + ";");
            for (std::size_t f = 0; f < fields.size(); ++f) {
                const FieldType field_type = message.fields[f].type;
                if (is_card(field_type)) continue;
                const std::string field = "message->" + fields[f];
                if (field_type == FieldType::arrayofarray8) {
                    body.push_back("size += (size_t)VARNO_ARRAYofARRAY8_SIZE(" + field + ".length, 0);");
                    body.push_back("for (size_t i = 0; i < " + field + ".length; ++i) size += " + field +
                                   ".data[i].length;");
                } else {
                    body.push_back("size += (size_t)" + std::string(c_field(field_type).size) + "(" + field +
                                   ".length);");
                }
            }
            body.push_back("return size;");
        }
        text += "\n" + function("size_t " + type + "size_(const " + type + "* message)", body);
        // encode
        const std::string version = message.version ? std::to_string(*message.version) : "message->version";
        const std::vector<std::string> begin_encode{"buffer", type + "size_(message)", version,
                                                    std::to_string(message.opcode)};
        if (fields.empty()) {
            text += "\n" + function(p + "_result " + type + "encode_(const " + type + "* message, VarnoBuffer* buffer)",
                                    {packed("return " + p + "_begin_encode(", begin_encode, ");", 4)});
        }
        body = {assigned("const " + p + "_result begun", p + "_begin_encode(", begin_encode, ");", 4)};
        body.push_back("if (begun != " + p + "_ok) return begun;");
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const FieldType field_type = message.fields[f].type;
            const std::string record = c_field(field_type).record;
            body.push_back("(void)VarnoWrite" + record + "(buffer, " + (is_card(field_type) ? "" : "&") + "message->" +
                           fields[f] + ");");
        }
        body.push_back("return " + p + "_ok;");
        if (!fields.empty()) {
            text += "\n" +
                    function(p + "_result " + type + "encode_(const " + type + "* message, VarnoBuffer* buffer)", body);
        }
        // decode
        // What an earlier decode left is released, so that decoding into one message again does not leak.
        body = {"VarnoBuffer view;", "VarnoHeader header;"};
        if (has_arrays) body.push_back(type + "dispose_(message);");
        body.push_back("memset(message, 0, sizeof *message);");
        body.push_back(assigned("const " + p + "_result begun", p + "_begin_decode(",
                                {"buffer", "&view", "&header", std::to_string(message.opcode),
                                 message.version ? std::to_string(*message.version) : "0", message.version ? "0" : "1"},
                                ");", 4));
        body.push_back("if (begun != " + p + "_ok) return begun;");
        if (!message.version) body.push_back("message->version = header.version;");
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const std::string read = "VarnoRead" + std::string(c_field(message.fields[f].type).record) +
                                     "(&view, &message->" + fields[f] + ");";
            body.push_back(f == 0 ? "int read = " + read : "read = read && " + read);
        }
        const std::string end = p + "_end_decode(&view, " + (fields.empty() ? "1" : "read") + ");";
        if (has_arrays) {
            body.push_back("const " + p + "_result result = " + end);
            body.push_back("if (result != " + p + "_ok) " + type + "dispose_(message);");
            body.push_back("return result;");
        } else {
            body.push_back("return " + end);
        }
        text +=
            "\n" + function(p + "_result " + type + "decode_(const VarnoBuffer* buffer, " + type + "* message)", body);
        // dispose
        body.clear();
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const FieldType field_type = message.fields[f].type;
            if (!is_card(field_type)) {
                body.push_back("VarnoDispose" + std::string(c_field(field_type).record) + "(&message->" + fields[f] +
                               ");");
            }
        }
        if (body.empty()) body.push_back("(void)message;");
        text += "\n" + function("void " + type + "dispose_(" + type + "* message)", body);
    }
    return text;
}

}  // namespace

std::vector<GeneratedFile> generate_c(const Schema& schema, const Names& names, const GenerateOptions& options) {
    return {{header_name(options), header_text(schema, names, options)},
            {options.prefix + ".varno.c", source_text(schema, names, options)}};
}

}  // namespace varno_tool::generated
