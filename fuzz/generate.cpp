// SPDX-License-Identifier: MIT
// The fuzz build's stand-in for varno generate, which it does not build:
// the same generator, for the arguments varno_generate() and
// varno_fuzz_target() give it.
//   generate --schema FILE --lang c++|fuzz --prefix NAME --output DIR [--corpus DIR]
#include <cstdio>
#include <filesystem>
#include <string>

#include "generate.hpp"

int main(int argc, char** argv) {
    std::string schema_path, language, prefix, output, corpus;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--schema") schema_path = value;
        if (option == "--lang") language = value;
        if (option == "--prefix") prefix = value;
        if (option == "--output") output = value;
        if (option == "--corpus") corpus = value;
    }
    std::string error;
    const auto schema = varno_tool::load_schema(schema_path, error);
    if (!schema) {
        std::fprintf(stderr, "generate: %s\n", error.c_str());
        return 2;
    }
    varno_tool::GenerateOptions options;
    options.schema_file = std::filesystem::path(schema_path).filename().string();
    options.prefix = prefix;
    const auto files = varno_tool::generate(
        *schema, language == "fuzz" ? varno_tool::Language::fuzz : varno_tool::Language::cxx, options, error);
    if (!files) {
        std::fprintf(stderr, "generate: %s\n", error.c_str());
        return 2;
    }
    const auto write = [](const std::string& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        return file != nullptr && std::fclose(file) == 0 && written;
    };
    for (const auto& file : *files) {
        if (!write(output + "/" + file.name, file.text)) return 3;
    }
    if (!corpus.empty()) {
        std::filesystem::create_directories(corpus);
        for (const auto& file : varno_tool::fuzz_corpus(*schema)) {
            if (!write(corpus + "/" + file.name, file.text)) return 3;
        }
    }
    return 0;
}
