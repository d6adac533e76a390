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

// The one rule for every identifier made from a name the output is given
// (a schema's message or field, the C++ namespace): '-' made '_', and '_'
// added at its end. No keyword ends in '_', nor does any name C, C++ or
// POSIX reserve, declare or define outside the names they keep for the
// implementation (those begin with '_', which no schema name does); and the
// output's own names never end in '_'. Empty when the identifier would hold
// "__", which C++ keeps for the implementation.
std::optional<std::string> identifier(std::string_view name);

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

// Each message's identifier and its fields'.
struct Names {
    std::vector<std::string> messages;
    std::vector<std::vector<std::string>> fields;
};

// What one language makes of a message's identifier: the names it
// declares in the one scope all messages share.
struct MessageNames {
    std::string prefix;                 // before the identifier
    std::vector<std::string> suffixes;  // each after it, one name per suffix
    bool member_may_be_type = true;     // false in C++: a member may not have its class's name
};

// The names, or empty with error saying which name cannot be one or which
// two would be one identifier.
std::optional<Names> name_schema(const Schema& schema, const MessageNames& made, std::string_view scope,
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
std::optional<std::vector<GeneratedFile>> generate_fuzz(const Schema& schema, const GenerateOptions& options,
                                                        std::string& error);
std::optional<std::vector<GeneratedFile>> generate_wireshark(const Schema& schema, const GenerateOptions& options,
                                                             std::string& error);

}  // namespace varno_tool::generated
