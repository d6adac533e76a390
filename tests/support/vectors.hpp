// SPDX-License-Identifier: MIT
// Reading the hex vector files in tests/data.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes from_hex(const std::string& text) {
    if (text == "-") return {};
    if (text.size() % 2 != 0) throw std::runtime_error("odd hex: " + text);
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The whitespace-separated words of every line that is neither blank nor a
// comment, with the line number for messages.
struct VectorLine {
    int number;
    std::vector<std::string> words;
};

inline std::vector<VectorLine> read_vector_file(const std::string& name) {
    std::ifstream in(std::string(VARNO_TEST_DATA) + "/" + name);
    if (!in) throw std::runtime_error("cannot open test data " + name);
    std::vector<VectorLine> lines;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        VectorLine entry{number, {}};
        for (std::string word; words >> word;) entry.words.push_back(word);
        if (!entry.words.empty()) lines.push_back(std::move(entry));
    }
    return lines;
}
