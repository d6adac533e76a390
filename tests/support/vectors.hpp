// SPDX-License-Identifier: MIT
// Reading the hex vector files in tests/data.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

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
