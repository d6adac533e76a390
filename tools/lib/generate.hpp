// SPDX-License-Identifier: MIT
// Code from a schema: C and C++ message types over the library, and a
// Lua dissector for Wireshark. The schema's names reach the output only as
// identifiers checked here and as text inside comments and strings that
// can hold any name the schema allows; no two of them may come out the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema.hpp"

namespace varno_tool {

enum class Language { c, cxx, wireshark, fuzz };

struct GenerateOptions {
    std::string schema_file;                    // its name alone, for the comments
    std::string prefix;                         // what every name the output declares starts with, or its namespace
    std::vector<CARD16> ports;                  // wireshark: the UDP ports to register on
    std::string handler = "varno_fuzz_handle";  // fuzz: the user's function each input goes to
    unsigned inconsistent_percent = 10;         // fuzz: the mutations made inconsistent on purpose
};

struct GeneratedFile {
    std::string name;
    std::string text;
};

// The protocol a dissector for the prefix registers in Wireshark: the
// prefix made lower case, with _varno.
std::string dissector_protocol(const std::string& prefix);

// The prefix a schema file's name gives (clock.schema: clock), or empty
// when none can be made from it.
std::string prefix_of_file(const std::string& path);

// The files for the language, or empty with error saying which names the
// output cannot hold.
std::optional<std::vector<GeneratedFile>> generate(const Schema& schema, Language language,
                                                   const GenerateOptions& options, std::string& error);

// A fuzz harness's seed corpus: every message at its least and at its
// most, one file each.
std::vector<GeneratedFile> fuzz_corpus(const Schema& schema);

// Why a fuzz harness's handler may not have the name: a keyword of C++, or
// a name the harness itself uses unqualified; empty when it may.
std::optional<std::string> fuzz_handler_clash(const std::string& name);

}  // namespace varno_tool
