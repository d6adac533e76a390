// SPDX-License-Identifier: MIT
// What the generators share: the schema's names as identifiers of the
// language, each checked against its keywords and against every other name
// the output declares in the same scope.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generate.hpp"

namespace varno_tool::generated {

// Names a language or its headers take for themselves.
enum class Words { c, cxx };

// The schema's name as an identifier: '-' becomes '_', and a word the
// language (or what the output includes) keeps for itself gains a '_'.
std::string identifier(std::string_view name, Words words);

// Names declared in one scope; the first to take an identifier keeps it.
class Scope {
public:
    explicit Scope(std::string what) : what_(std::move(what)) {}
    // False, with error naming both, when identifier is taken already.
    bool take(const std::string& identifier, std::string_view owner, std::string& error);

private:
    std::string what_;
    std::map<std::string, std::string> owners_;
};

// Each message's identifier and its fields'. Messages without a version
// carry the one they hold as a member named version.
struct Names {
    std::vector<std::string> messages;
    std::vector<std::vector<std::string>> fields;
};

// The names, or empty with error saying which two would be one identifier.
// own holds what the code declares for itself: a message whose
// message_prefix + name + one of message_suffixes is among them takes a
// '_', as a keyword does.
std::optional<Names> name_schema(const Schema& schema, Words words, const std::set<std::string>& own,
                                 std::string_view message_prefix, const std::vector<std::string>& message_suffixes,
                                 std::string& error);

// What the output's first comment says.
std::string made_from(const GenerateOptions& options);

// A function on one line when it fits, as clang-format writes it.
std::string function(const std::string& head, const std::vector<std::string>& body);

// A call or a declaration, its arguments packed as clang-format packs them:
// as many to a line as fit, the lines after lined up after the parenthesis.
std::string packed(const std::string& start, const std::vector<std::string>& arguments, const std::string& end,
                   std::size_t indent);

// Lines of a file, by language.
std::vector<GeneratedFile> generate_c(const Schema& schema, const Names& names, const GenerateOptions& options);
std::vector<GeneratedFile> generate_cxx(const Schema& schema, const Names& names, const GenerateOptions& options);
std::optional<std::vector<GeneratedFile>> generate_wireshark(const Schema& schema, const GenerateOptions& options,
                                                             std::string& error);

}  // namespace varno_tool::generated
