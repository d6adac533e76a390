// SPDX-License-Identifier: MIT
// Random schemas, and the code that calls what varno generate writes from
// them, for the decoders' differential test (random_decoders_test.cpp):
//
//   random_schemas SEED COUNT DIRECTORY
//
// writes DIRECTORY/randomN.schema for N from 0 to COUNT-1, and two files of
// glue: random_c_glue.c, which decodes with each message's C functions, and
// random_cxx_glue.cpp, with the C++ decode and decode_as, both giving the
// verdict's name and the values read (support/random_decoders.h). The same
// seed writes the same files, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Field {
    std::string name;
    int type;  // as varno_fields::FieldType: card8, card16, card32, array8, array16, array32, arrayofarray8
};

struct Message {
    std::string name;
    unsigned opcode;
    int version;  // -1: any version
    std::vector<Field> fields;
};

const char* const type_names[] = {"card8", "card16", "card32", "array8", "array16", "array32", "arrayofarray8"};
const char* const records[] = {"CARD8", "CARD16", "CARD32", "ARRAY8", "ARRAY16", "ARRAY32", "ARRAYofARRAY8"};

// Words a field may be named after: the code's own, keywords, the library's.
const char* const words[] = {"message", "version", "state",  "schema", "size",  "data",      "length", "count",
                             "int",     "class",   "result", "ok",     "read",  "error",     "decode", "encode",
                             "view",    "header",  "buffer", "NULL",   "errno", "zone-name", "a-b",    "x"};

std::string identifier(const std::string& name) {
    std::string made = name;
    for (auto& c : made) c = c == '-' ? '_' : c;
    return made + "_";
}

std::vector<Message> random_schema(std::mt19937& random) {
    std::vector<Message> messages(1 + random() % 6);
    std::set<std::pair<unsigned, int>> headers;
    // Few opcodes, so that messages share them: of one version and of any.
    const unsigned opcodes = 1 + static_cast<unsigned>(messages.size()) / 2;
    for (std::size_t m = 0; m < messages.size(); ++m) {
        Message& message = messages[m];
        message.name = std::string(random() % 2 ? "M" : "Msg") + std::to_string(m);
        do {
            message.opcode = random() % 8 == 0 ? 65535 - random() % 2 : random() % opcodes;
            const auto pick = random() % 10;
            message.version = pick < 3 ? -1 : pick == 3 ? 65535 : static_cast<int>(random() % 3);
        } while (!headers.insert({message.opcode, message.version}).second);
        // Mostly a few fields; now and then more than a call a field writes.
        const std::size_t count = random() % 7 == 0 ? 17 + random() % 6 : random() % 6;
        std::set<std::string> taken;
        for (std::size_t f = 0; f < count; ++f) {
            std::string name = words[random() % std::size(words)];
            if (!taken.insert(name).second) name += std::to_string(f);
            taken.insert(name);
            message.fields.push_back({name, static_cast<int>(random() % 7)});
        }
    }
    return messages;
}

std::string schema_text(const std::vector<Message>& messages, unsigned seed) {
    std::string text = "# Random, from seed " + std::to_string(seed) + ".\n";
    for (const auto& message : messages) {
        text += "message " + message.name + " opcode " + std::to_string(message.opcode);
        if (message.version >= 0) text += " version " + std::to_string(message.version);
        text += "\n";
        for (const auto& field : message.fields) text += "    " + field.name + " " + type_names[field.type] + "\n";
    }
    return text;
}

const char* const c_results[] = {"ok",           "too_long",      "heap_refused",    "not_a_message",
                                 "wrong_opcode", "wrong_version", "length_mismatch", "cut_short",
                                 "extra_bytes"};

// One message's C decoder: the prior datagram decoded into the message first, so that the second
// decode must release what the first left; on a failure the message must hold nothing; a message
// decoded must encode to the very datagram.
std::string c_decoder(const std::string& p, std::size_t m, const Message& message) {
    const std::string type = p + "_" + identifier(message.name);
    std::string text = "static const char* " + p + "_decode" + std::to_string(m) +
                       "(const VarnoBuffer* prior, const VarnoBuffer* datagram, random_put put, void* tape) {\n";
    text += "    " + type + " m;\n    " + p + "_result result;\n    VarnoBuffer out = {NULL, 0, 0, 0};\n";
    text += "    const char* verdict;\n";
    text += "    (void)put;\n    (void)tape;\n";
    text += "    memset(&m, 0, sizeof m);\n";
    text += "    (void)" + type + "decode_(prior, &m);\n";
    text += "    result = " + type + "decode_(datagram, &m);\n";
    text += "    verdict = " + p + "_verdict(result);\n";
    text += "    if (result == " + p + "_ok) {\n";
    if (message.version < 0) text += "        put(tape, m.version);\n";
    for (const auto& field : message.fields) {
        const std::string member = "m." + identifier(field.name);
        if (field.type < 3) {
            text += "        put(tape, " + member + ");\n";
        } else {
            text += "        random_put_" + std::string(records[field.type]) + "(put, tape, &" + member + ");\n";
        }
    }
    text += "        if (" + type + "encode_(&m, &out) != " + p + "_ok || out.cursor != datagram->count ||\n";
    text += "            memcmp(out.data, datagram->data, (size_t)out.cursor) != 0)\n";
    text += "            verdict = \"encoded again otherwise\";\n";
    text += "        free(out.data);\n";
    text += "    } else if (0";
    if (message.version < 0) text += " || m.version != 0";
    for (const auto& field : message.fields) {
        const std::string member = "m." + identifier(field.name);
        text += field.type < 3 ? " || " + member + " != 0"
                               : " || " + member + ".length != 0 || " + member + ".data != NULL";
    }
    text += ") {\n        verdict = \"held something after a failure\";\n    }\n";
    text += "    " + type + "dispose_(&m);\n";
    text += "    return verdict;\n}\n";
    return text;
}

std::string c_glue(const std::vector<std::vector<Message>>& schemas) {
    std::string text =
        "/* Generated by random_schemas: each random schema's messages decoded by their C functions. */\n"
        "#include <stdlib.h>\n#include <string.h>\n\n#include \"random_decoders.h\"\n";
    for (std::size_t s = 0; s < schemas.size(); ++s) text += "#include \"random" + std::to_string(s) + ".varno.h\"\n";
    text +=
        "\nstatic void random_put_ARRAY8(random_put put, void* tape, const ARRAY8* a) {\n"
        "    put(tape, a->length);\n"
        "    for (int32_t i = 0; i < a->length; ++i) put(tape, a->data[i]);\n}\n"
        "static void random_put_ARRAY16(random_put put, void* tape, const ARRAY16* a) {\n"
        "    put(tape, a->length);\n"
        "    for (int32_t i = 0; i < a->length; ++i) put(tape, a->data[i]);\n}\n"
        "static void random_put_ARRAY32(random_put put, void* tape, const ARRAY32* a) {\n"
        "    put(tape, a->length);\n"
        "    for (int32_t i = 0; i < a->length; ++i) put(tape, a->data[i]);\n}\n"
        "static void random_put_ARRAYofARRAY8(random_put put, void* tape, const ARRAYofARRAY8* a) {\n"
        "    put(tape, a->length);\n"
        "    for (int32_t i = 0; i < a->length; ++i) random_put_ARRAY8(put, tape, &a->data[i]);\n}\n";
    std::string tables, counts;
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        const std::string p = "random" + std::to_string(s);
        text += "\n/* " + p + " */\n";
        text += "static const char* " + p + "_verdict(" + p + "_result result) {\n    switch (result) {\n";
        for (const char* name : c_results) {
            text += "    case " + p + "_" + name + ":\n        return \"" + name + "\";\n";
        }
        text += "    }\n    return \"an unknown result\";\n}\n";
        std::string table = "static const random_c_decoder " + p + "_decoders[] = {";
        for (std::size_t m = 0; m < schemas[s].size(); ++m) {
            text += c_decoder(p, m, schemas[s][m]);
            table += (m ? ", " : "") + p + "_decode" + std::to_string(m);
        }
        text += table + "};\n";
        tables += (s ? ", " : "") + p + "_decoders";
        counts += (s ? ", " : "") + std::to_string(schemas[s].size());
    }
    text += "\nconst int random_schema_count = " + std::to_string(schemas.size()) + ";\n";
    text += "const int random_message_counts[] = {" + counts + "};\n";
    text += "const random_c_decoder* const random_c_decoders[] = {" + tables + "};\n";
    return text;
}

std::string cxx_glue(const std::vector<std::vector<Message>>& schemas) {
    std::string text =
        "// Generated by random_schemas: each random schema's messages decoded by its C++ decode and\n"
        "// decode_as.\n#include \"random_decoders.hpp\"\n";
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        text += "#include \"random" + std::to_string(s) + ".varno.hpp\"\n";
    }
    text += "\nnamespace {\n";
    std::string tables;
    for (std::size_t s = 0; s < schemas.size(); ++s) {
        const std::string ns = "random" + std::to_string(s) + "_";
        const std::string n = std::to_string(s);
        text += "\n// " + ns + "\n";
        for (std::size_t m = 0; m < schemas[s].size(); ++m) {
            const Message& message = schemas[s][m];
            const std::string type = ns + "::" + identifier(message.name);
            text += "void values" + n + "_" + std::to_string(m) + "(const " + type +
                    "& m, random_decoders::Tape& tape) {\n";
            text += "    (void)m;\n    (void)tape;\n";
            if (message.version < 0) text += "    random_decoders::put(tape, m.version);\n";
            for (const auto& field : message.fields) {
                text += "    random_decoders::put(tape, m." + identifier(field.name) + ");\n";
            }
            text += "}\n";
            text +=
                "random_decoders::Verdict as" + n + "_" + std::to_string(m) + "(std::span<const CARD8> datagram) {\n";
            text += "    const auto m = " + ns + "::decode_as<" + type + ">(datagram);\n";
            text += "    if (!m) return random_decoders::failed(m.error());\n";
            text += "    random_decoders::Verdict verdict{\"ok\", " + std::to_string(m) + ", {}};\n";
            text += "    values" + n + "_" + std::to_string(m) + "(*m, verdict.tape);\n";
            text += "    random_decoders::encoded_again(" + ns + "::encode(*m), datagram, verdict);\n";
            text += "    return verdict;\n}\n";
        }
        text += "random_decoders::Verdict decode" + n + "(std::span<const CARD8> datagram) {\n";
        text += "    const auto m = " + ns + "::decode(datagram);\n";
        text += "    if (!m) return random_decoders::failed(m.error());\n";
        text += "    random_decoders::Verdict verdict{\"ok\", m->index(), {}};\n";
        text += "    int held = 0;\n";
        for (std::size_t m = 0; m < schemas[s].size(); ++m) {
            const std::string type = ns + "::" + identifier(schemas[s][m].name);
            text += "    if (const auto* x = m->get_if<" + type + ">()) {\n";
            text += "        ++held;\n";
            text += "        if (verdict.index != " + std::to_string(m) +
                    ") verdict.verdict = \"index() is not get_if's\";\n";
            text += "        values" + n + "_" + std::to_string(m) + "(*x, verdict.tape);\n";
            text += "        random_decoders::encoded_again(" + ns + "::encode(*x), datagram, verdict);\n";
            text += "    }\n";
        }
        text += "    if (held != 1) verdict.verdict = \"get_if gave \" + std::to_string(held) + \" messages\";\n";
        text += "    random_decoders::encoded_again(" + ns + "::encode(*m), datagram, verdict);\n";
        text += "    return verdict;\n}\n";
        std::string as;
        for (std::size_t m = 0; m < schemas[s].size(); ++m)
            as += (m ? ", " : "") + ("as" + n + "_" + std::to_string(m));
        tables += "    {decode" + n + ", {" + as + "}},\n";
    }
    text += "\n}  // namespace\n\nnamespace random_decoders {\nconst std::vector<Schema> cxx_schemas{\n" + tables +
            "};\n}  // namespace random_decoders\n";
    return text;
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "random_schemas: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: random_schemas SEED COUNT DIRECTORY\n");
        return 2;
    }
    const auto seed = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const auto count = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string directory = argv[3];
    std::vector<std::vector<Message>> schemas;
    bool written = true;
    for (std::size_t s = 0; s < count; ++s) {
        // Each schema from its own seed, so that one can be made again alone.
        const unsigned own = seed + static_cast<unsigned>(s);
        std::mt19937 random(own);
        schemas.push_back(random_schema(random));
        written =
            write(directory + "/random" + std::to_string(s) + ".schema", schema_text(schemas.back(), own)) && written;
    }
    written = write(directory + "/random_c_glue.c", c_glue(schemas)) && written;
    written = write(directory + "/random_cxx_glue.cpp", cxx_glue(schemas)) && written;
    return written ? 0 : 1;
}
