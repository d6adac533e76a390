// SPDX-License-Identifier: MIT
// varno generate: C, C++ or a Wireshark dissector from a schema.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "generate.hpp"
#include "text.hpp"

namespace varno_tool {
namespace {

struct GenerateArguments {
    SchemaOption schema;
    std::string language, output = ".", prefix;
    CLI::Option* prefix_given = nullptr;
    std::vector<std::string> ports;
    std::string corpus, handler, inconsistent;
    CLI::Option* handler_given = nullptr;
    CLI::Option* inconsistent_given = nullptr;
};

// The file written whole or not at all: a build that stops part way leaves
// no half file behind for the next one to compile.
bool write_file(const std::string& path, const std::string& text, std::string& error) {
    // The partial file sits beside its target, so the rename stays within one directory.
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close comes first in the condition so that it runs even after a short write. Its result
    // counts because buffered bytes may only reach the disk, and fail there, at this point.
    if (file != nullptr) written = std::fclose(file) == 0 && written;
    if (written && std::rename(partial.c_str(), path.c_str()) == 0) return true;
    // The message is built before the partial file is removed, since remove can change errno.
    error = "cannot write " + quote(path) + ": " + std::strerror(errno);
    (void)std::remove(partial.c_str());
    return false;
}

int run_generate(GenerateArguments& arguments, Output& output) {
    Language language;
    if (arguments.language == "c") {
        language = Language::c;
    } else if (arguments.language == "c++" || arguments.language == "cxx") {
        language = Language::cxx;
    } else if (arguments.language == "wireshark") {
        language = Language::wireshark;
    } else if (arguments.language == "fuzz") {
        language = Language::fuzz;
    } else {
        return output.usage("--lang is c, c++, wireshark or fuzz, not " + quote(arguments.language));
    }
    if ((!arguments.corpus.empty() || arguments.handler_given->count() != 0 ||
         arguments.inconsistent_given->count() != 0) &&
        language != Language::fuzz) {
        return output.usage("--corpus, --handler and --inconsistent go with --lang fuzz");
    }
    std::optional<std::uint32_t> inconsistent = 10;
    if (arguments.inconsistent_given->count() != 0) inconsistent = parse_number(arguments.inconsistent, 100);
    if (!inconsistent) {
        return output.usage("--inconsistent is a percentage, from 0 to 100, not " + quote(arguments.inconsistent));
    }
    if (!arguments.ports.empty() && language != Language::wireshark) {
        return output.usage("--port goes with --lang wireshark");
    }
    int status = 0;
    if (!arguments.schema.load(output, status)) return status;
    GenerateOptions options;
    const std::string& path = arguments.schema.path;
    options.schema_file = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    // Only what a name may hold goes into a comment.
    for (char& c : options.schema_file) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    }
    if (arguments.output.empty()) return output.usage("--output needs a directory");
    if (arguments.prefix.empty() && arguments.prefix_given->count() != 0) return output.usage("--prefix needs a name");
    if (arguments.prefix.empty()) {
        options.prefix = prefix_of_file(path);
        if (options.prefix.empty()) {
            return output.fail("the schema's file name " + quote(options.schema_file) +
                               " makes no prefix: give one with --prefix");
        }
    } else {
        if (prefix_of_file(arguments.prefix) != arguments.prefix) {
            return output.usage("--prefix must be a letter followed by letters, digits or _ (at most 64)");
        }
        options.prefix = arguments.prefix;
    }
    for (const auto& text : arguments.ports) {
        const auto port = parse_number(text, 65535);
        if (!port || *port == 0) return output.usage("--port must be a number from 1 to 65535, not " + quote(text));
        options.ports.push_back(static_cast<CARD16>(*port));
    }
    if (arguments.handler_given->count() != 0) {
        // A name of C++'s own that the file declares at namespace scope.
        if (arguments.handler.empty() || prefix_of_file(arguments.handler) != arguments.handler ||
            arguments.handler.find("__") != std::string::npos) {
            return output.usage("--handler must be a letter followed by letters, digits or single _ (at most 64)");
        }
        if (const auto clash = fuzz_handler_clash(arguments.handler)) return output.usage(*clash);
        options.handler = arguments.handler;
    }
    options.inconsistent_percent = *inconsistent;
    std::string error;
    // The code first: a schema it refuses leaves no corpus behind either.
    const auto files = generate(*arguments.schema.schema, language, options, error);
    if (!files) return output.fail(error);
    if (!arguments.corpus.empty()) {
        const auto corpus = fuzz_corpus(*arguments.schema.schema);
        std::error_code made;
        std::filesystem::create_directories(arguments.corpus, made);
        if (made) return output.fail("cannot make " + quote(arguments.corpus) + ": " + made.message(), exit_system);
        for (const auto& file : corpus) {
            if (!write_file(arguments.corpus + "/" + file.name, file.text, error))
                return output.fail(error, exit_system);
        }
    }
    for (const auto& file : *files) {
        if (!write_file(arguments.output + "/" + file.name, file.text, error)) return output.fail(error, exit_system);
    }
    return 0;
}

}  // namespace

void add_generate(CLI::App& app, Tool& tool) {
    auto arguments = std::make_shared<GenerateArguments>();
    auto* generate = app.add_subcommand(
        "generate", "write C or C++ message types, a Wireshark dissector or a fuzz harness from a schema's messages");
    arguments->schema.add_to(*generate);
    arguments->schema.given->required();
    generate
        ->add_option("--lang", arguments->language,
                     "c (a header and a source), c++ (the same), wireshark (Lua) or fuzz (a libFuzzer harness)")
        ->type_name("LANGUAGE")
        ->required();
    generate->add_option("-o,--output", arguments->output, "the directory to write into (default: the current one)")
        ->type_name("DIR");
    arguments->prefix_given =
        generate
            ->add_option("--prefix", arguments->prefix,
                         "what the C names and the files start with, the C++ namespace with _ or the dissector's "
                         "protocol with _varno (default: the schema file's name)")
            ->type_name("NAME");
    generate->add_option("--port", arguments->ports, "wireshark: a UDP port to dissect (repeatable)")
        ->type_name("N")
        ->take_all();
    generate
        ->add_option("--corpus", arguments->corpus,
                     "fuzz: also write a seed corpus, each message at its least and most")
        ->type_name("DIR");
    arguments->handler_given = generate
                                   ->add_option("--handler", arguments->handler,
                                                "fuzz: the function each input goes to (default: varno_fuzz_handle)")
                                   ->type_name("NAME");
    arguments->inconsistent_given =
        generate
            ->add_option("--inconsistent", arguments->inconsistent,
                         "fuzz: the percentage of mutations made inconsistent on purpose (default: 10)")
            ->type_name("PERCENT");
    generate->callback([&tool, arguments] { tool.status = run_generate(*arguments, tool.output); });
}

}  // namespace varno_tool
