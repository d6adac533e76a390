// SPDX-License-Identifier: MIT
#include "generate.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "generate_names.hpp"

namespace varno_tool {
namespace generated {
namespace {

// What C99 to C23 keep, and the macros of the headers the output includes
// (a member named errno would be replaced by the preprocessor).
constexpr std::array c_words{
    "alignas", "alignof", "auto", "bool", "break", "case", "char", "const", "constexpr", "continue", "default", "do",
    "double", "else", "enum", "extern", "false", "float", "for", "goto", "if", "inline", "int", "long", "nullptr",
    "register", "restrict", "return", "short", "signed", "sizeof", "static", "static_assert", "struct", "switch",
    "thread_local", "true", "typedef", "typeof", "typeof_unqual", "union", "unsigned", "void", "volatile", "while",
    // Macros of the C library and the compilers' own.
    "assert", "complex", "errno", "imaginary", "noreturn", "offsetof", "stderr", "stdin", "stdout", "linux", "unix",
    "BUFSIZ", "EOF", "I", "NULL"};

// What C++20 and C++23 keep, their identifiers with a special meaning, and
// the names the output's own code means by themselves.
constexpr std::array cxx_words{"and",
                               "and_eq",
                               "asm",
                               "bitand",
                               "bitor",
                               "catch",
                               "char8_t",
                               "char16_t",
                               "char32_t",
                               "class",
                               "compl",
                               "concept",
                               "consteval",
                               "constinit",
                               "const_cast",
                               "co_await",
                               "co_return",
                               "co_yield",
                               "decltype",
                               "delete",
                               "dynamic_cast",
                               "explicit",
                               "export",
                               "final",
                               "friend",
                               "import",
                               "module",
                               "mutable",
                               "namespace",
                               "new",
                               "noexcept",
                               "not",
                               "not_eq",
                               "operator",
                               "or",
                               "or_eq",
                               "override",
                               "private",
                               "protected",
                               "public",
                               "reinterpret_cast",
                               "requires",
                               "static_cast",
                               "template",
                               "this",
                               "throw",
                               "try",
                               "typeid",
                               "typename",
                               "using",
                               "virtual",
                               "wchar_t",
                               "xor",
                               "xor_eq",
                               "std",
                               "varno"};

bool all_upper(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool kept(std::string_view name, Words words) {
    const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
    if (in(c_words) || (words == Words::cxx && in(cxx_words))) return true;
    // The library's macros, and <stdint.h>'s limits and constants.
    if (name.starts_with("VARNO_")) return true;
    return all_upper(name) && (name.ends_with("_MAX") || name.ends_with("_MIN") || name.ends_with("_C"));
}

}  // namespace

std::string identifier(std::string_view name, Words words) {
    std::string made(name);
    std::replace(made.begin(), made.end(), '-', '_');
    if (kept(made, words)) made += '_';
    return made;
}

bool Scope::take(const std::string& identifier, std::string_view owner, std::string& error) {
    const auto [at, fresh] = owners_.emplace(identifier, owner);
    if (fresh) return true;
    error = std::string(owner) + " and " + at->second + " would both be " + identifier + " " + what_ +
            " (rename one in the schema)";
    return false;
}

std::optional<Names> name_schema(const Schema& schema, Words words, Scope& globals, std::string_view message_prefix,
                                 const std::vector<std::string>& message_suffixes, std::string& error) {
    Names names;
    for (const auto& message : schema.messages) {
        std::string made = identifier(message.name, words);
        const std::string owner = "message " + message.name;
        for (const auto& suffix : message_suffixes) {
            if (!globals.take(std::string(message_prefix) + made + suffix, owner, error)) return std::nullopt;
        }
        Scope members("in message " + message.name);
        // A C++ member may not share its class's name.
        if (words == Words::cxx && !members.take(made, owner + "'s own name", error)) return std::nullopt;
        if (!message.version && !members.take("version", "the version it holds", error)) return std::nullopt;
        std::vector<std::string> fields;
        for (const auto& field : message.fields) {
            fields.push_back(identifier(field.name, words));
            if (!members.take(fields.back(), "field " + field.name, error)) return std::nullopt;
        }
        names.messages.push_back(std::move(made));
        names.fields.push_back(std::move(fields));
    }
    return names;
}

// A function on one line when it fits, as clang-format writes it.
std::string function(const std::string& head, const std::vector<std::string>& body) {
    if (body.size() == 1 && head.size() + body[0].size() + 5 <= 120) return head + " { " + body[0] + " }\n";
    std::string text = head + " {\n";
    for (const auto& line : body) text += "    " + line + "\n";
    return text + "}\n";
}

// A call or a declaration, its arguments packed as clang-format packs them:
// as many to a line as fit, the lines after lined up after the parenthesis.
std::string packed(const std::string& start, const std::vector<std::string>& arguments, const std::string& end,
                   std::size_t indent) {
    std::string text = start;
    std::size_t column = indent + start.size();
    const std::size_t aligned = column;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string piece = arguments[i] + (i + 1 < arguments.size() ? "," : end);
        if (i > 0 && column + 1 + piece.size() > 120) {
            text += "\n" + std::string(aligned, ' ');
            column = aligned;
        } else if (i > 0) {
            text += ' ';
            ++column;
        }
        text += piece;
        column += piece.size();
    }
    return text;
}

std::string made_from(const GenerateOptions& options) {
    return "the messages of " + options.schema_file + ", generated by varno generate " VARNO_VERSION_STRING;
}

}  // namespace generated

std::string prefix_of_file(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    const bool usable =
        !name.empty() && name.size() <= 64 && std::isalpha(static_cast<unsigned char>(name[0])) &&
        std::all_of(name.begin(), name.end(), [](char c) {
            return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    return usable ? name : std::string();
}

std::optional<std::vector<GeneratedFile>> generate(const Schema& schema, Language language,
                                                   const GenerateOptions& options, std::string& error) {
    using namespace generated;
    if (language == Language::wireshark) return generate_wireshark(schema, options, error);
    const Words words = language == Language::c ? Words::c : Words::cxx;
    if (identifier(options.prefix, words) != options.prefix) {
        error = "the prefix " + options.prefix + " is a word the language keeps for itself";
        return std::nullopt;
    }
    std::optional<Names> names;
    if (language == Language::c) {
        // Every name the header and the source declare, so that no message
        // can take one of them.
        Scope globals("in the C code");
        const std::string& p = options.prefix;
        std::string upper = p;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
        for (const std::string& fixed :
             {upper + "_VARNO_H", p + "_result", p + "_result_message", p + "_ok", p + "_too_long", p + "_heap_refused",
              p + "_not_a_message", p + "_wrong_opcode", p + "_wrong_version", p + "_length_mismatch", p + "_cut_short",
              p + "_extra_bytes", p + "_begin_encode", p + "_begin_decode", p + "_end_decode"}) {
            (void)globals.take(fixed, std::string("the code's own ") + fixed, error);
        }
        names = name_schema(schema, words, globals, p + "_",
                            {"", "_opcode", "_version", "_size", "_encode", "_decode", "_dispose"}, error);
        if (!names) return std::nullopt;
        return generate_c(schema, *names, options);
    }
    Scope globals("in namespace " + options.prefix);
    for (const char* fixed : {"errc", "error", "result", "message", "decode", "decode_as", "encode", "size", "detail",
                              "storage_for", "start", "take", "finish"}) {
        (void)globals.take(fixed, std::string("the code's own ") + fixed, error);
    }
    names = name_schema(schema, words, globals, "", {""}, error);
    if (!names) return std::nullopt;
    return generate_cxx(schema, *names, options);
}

}  // namespace varno_tool
