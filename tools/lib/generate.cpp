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

// Digits and underscores pass as well as capitals, so UINT32_MAX does. Only ASCII capitals count,
// whatever the locale.
bool all_upper(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool kept(std::string_view name, Words words) {
    const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
    // C headers are included from C++ too: both languages' words are kept.
    (void)words;
    if (in(c_words) || in(cxx_words)) return true;
    // The library's macros, and <stdint.h>'s limits and constants.
    if (name.starts_with("VARNO_")) return true;
    // The suffix alone is not enough: INT8_MAX and UINT16_C are kept, while speed_MAX is free
    // because of its lower case letters.
    return all_upper(name) && (name.ends_with("_MAX") || name.ends_with("_MIN") || name.ends_with("_C"));
}

}  // namespace

// Dashes are replaced before the check, so that it sees the spelling the output would use:
// static-cast becomes static_cast, which is a kept word, and so comes out as static_cast_.
std::string identifier(std::string_view name, Words words) {
    std::string made(name);
    std::replace(made.begin(), made.end(), '-', '_');
    if (kept(made, words)) made += '_';
    return made;
}

// Claims an identifier within this scope. emplace leaves an existing entry alone, so on a clash
// at->second is still the first owner and the error can name both. Schema names that differ only
// by dash and underscore meet here: door-open and door_open both become door_open, and the second
// is refused.
bool Scope::take(const std::string& identifier, std::string_view owner, std::string& error) {
    const auto [at, fresh] = owners_.emplace(identifier, owner);
    if (fresh) return true;
    error = std::string(owner) + " and " + at->second + " would both be " + identifier + " " + what_ +
            " (rename one in the schema)";
    return false;
}

// Makes the output's names for every message and field, or stops at the first clash with error
// set. Words the language keeps and names in own are avoided by adding '_', but two schema names
// that come out the same are refused instead, since changing one silently would hide which is
// which.
std::optional<Names> name_schema(const Schema& schema, Words words, const std::set<std::string>& own,
                                 std::string_view message_prefix, const std::vector<std::string>& message_suffixes,
                                 std::string& error) {
    Names names;
    Scope globals(words == Words::c ? "in the C code" : "in the namespace");
    // Tests the complete names, prefix and suffix included, because the bare one may look free.
    // With the prefix clock_ and the suffix _encode, a message named begin would declare
    // clock_begin_encode, which is in own, so it becomes begin_.
    const auto declares_own = [&](const std::string& made) {
        return std::any_of(message_suffixes.begin(), message_suffixes.end(), [&](const std::string& suffix) {
            return own.contains(std::string(message_prefix) + made + suffix);
        });
    };
    for (const auto& message : schema.messages) {
        // A name the code declares for itself is the schema's with a '_', as a keyword is.
        std::string made = identifier(message.name, words);
        while (declares_own(made)) made += '_';
        const std::string owner = "message " + message.name;
        // Every name derived from the message is claimed, not just its own. With the suffixes ""
        // and "_size", messages reset and reset_size would both declare a reset_size after the
        // prefix, and the second is refused.
        for (const auto& suffix : message_suffixes) {
            if (!globals.take(std::string(message_prefix) + made + suffix, owner, error)) return std::nullopt;
        }
        // A C++ member may not share its class's name, and a message of any
        // version holds the version as a member.
        std::set<std::string> members_own;
        // Uses the final spelling of the message name, after any '_' was added, as that is the
        // class's name. A field status in message status becomes status_.
        if (words == Words::cxx) members_own.insert(made);
        if (!message.version) members_own.insert("version");
        // A new scope for each message, so different messages may use the same field name.
        Scope members("in message " + message.name);
        std::vector<std::string> fields;
        for (const auto& field : message.fields) {
            std::string field_made = identifier(field.name, words);
            while (members_own.contains(field_made)) field_made += '_';
            // Checked after the '_' is added: in a message of any version, the field version
            // becomes version_, which clashes if the schema also has a field version_.
            if (!members.take(field_made, "field " + field.name, error)) return std::nullopt;
            fields.push_back(std::move(field_made));
        }
        // Both lists grow once per message, so index i in each belongs to schema.messages[i], and
        // the inner list follows that message's fields in order.
        names.messages.push_back(std::move(made));
        names.fields.push_back(std::move(fields));
    }
    return names;
}

// A function on one line when it fits, as clang-format writes it.
std::string function(const std::string& head, const std::vector<std::string>& body) {
    // The 5 is the " { " and " }" around the body. A head of 80 and a body of 35 make exactly 120
    // and stay on one line; one character more opens the braces. An empty body, or one of several
    // lines, takes the long form.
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
    // The indent is counted but not written, so the caller puts it before the returned text. Later
    // lines do get their full padding, indent included. A line break inside start would throw the
    // count off.
    std::size_t column = indent + start.size();
    const std::size_t aligned = column;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The comma or the closing text is joined to its argument before measuring, so it can
        // neither pass the limit nor land alone on the next line.
        const std::string piece = arguments[i] + (i + 1 < arguments.size() ? "," : end);
        // The extra 1 is the space before the piece: from column 100 a piece of 19 ends at 120 and
        // fits, and one of 20 wraps. The first argument stays beside start however long it is.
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
    // The version is joined to the text before it as adjacent literals, so the macro must expand
    // to a string literal.
    return "the messages of " + options.schema_file + ", generated by varno generate " VARNO_VERSION_STRING;
}

}  // namespace generated

std::string prefix_of_file(const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    // Cuts at the first dot, not the last: door-lock.v2.schema gives door-lock, then door_lock.
    // Without a dot, find returns npos and min keeps the whole name; a name that starts with a dot
    // becomes empty and is refused below.
    name.resize(std::min(name.find('.'), name.size()));
    std::replace(name.begin(), name.end(), '-', '_');
    // The empty test comes first because name[0] is read after it. The cast matters since isalpha
    // is undefined for negative char values, and the check of all characters then limits the name
    // to ASCII whatever the locale.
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
    // Returns before the checks below, so the prefix and the schema's names are not tested here
    // for this language.
    if (language == Language::wireshark) return generate_wireshark(schema, options, error);
    const Words words = language == Language::c ? Words::c : Words::cxx;
    // identifier returns a usable name unchanged, so any difference rules the prefix out. It is
    // refused rather than altered: class fails for C too, because both languages' words are kept.
    if (identifier(options.prefix, words) != options.prefix) {
        error = "the prefix " + options.prefix + " is a word the language keeps for itself";
        return std::nullopt;
    }
    std::optional<Names> names;
    const std::string& p = options.prefix;
    if (language == Language::c) {
        std::string upper = p;
        // Changes only ASCII letters, so the include guard does not depend on the locale: clock
        // gives CLOCK_VARNO_H.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        // Every name the header and the source declare for themselves.
        std::set<std::string> own{upper + "_VARNO_H",  p + "_result",       p + "_result_message",
                                  p + "_begin_encode", p + "_begin_decode", p + "_end_decode"};
        // The result names share the prefix with the messages, so a message named ok must move
        // aside to clock_ok_. A name missing from this set would not be avoided, so a new
        // declaration in the C output needs its entry here.
        for (const char* result : {"ok", "too_long", "heap_refused", "not_a_message", "wrong_opcode", "wrong_version",
                                   "length_mismatch", "cut_short", "extra_bytes"}) {
            own.insert(p + "_" + result);
        }
        // The empty suffix stands for the message's bare name after the prefix. The list has to
        // cover each name the C output derives from a message, since only these are checked for
        // clashes.
        names = name_schema(schema, words, own, p + "_",
                            {"", "_opcode", "_version", "_size", "_encode", "_decode", "_dispose"}, error);
        if (!names) return std::nullopt;
        return generate_c(schema, *names, options);
    }
    // The namespace's own names, and the parameters and locals of its functions.
    const std::set<std::string> own{"errc",   "error",   "result",  "message", "decode",  "decode_as",
                                    "encode", "size",    "detail",  "m",       "each",    "datagram",
                                    "reader", "storage", "decoded", "failed",  "version", "opcode"};
    // The prefix is the namespace here, so message names go without one and stand directly beside
    // the names in own: a message named decode becomes decode_. This set applies to messages only;
    // fields are checked against their own message.
    names = name_schema(schema, words, own, "", {""}, error);
    if (!names) return std::nullopt;
    return generate_cxx(schema, *names, options);
}

}  // namespace varno_tool
