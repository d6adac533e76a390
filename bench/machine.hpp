// SPDX-License-Identifier: MIT
// The CPU line the benchmarks print first: a figure without its CPU cannot
// be checked.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

// The machine the figures come from, on every mode's first line: a figure
// without its CPU cannot be checked. The CPU's name, family and model, and
// the flags that decide how memcpy copies and which vector units exist.
inline void print_machine() {
    std::string name = "unknown", family = "?", model = "?", flags;
    if (std::FILE* info = std::fopen("/proc/cpuinfo", "r")) {
        char line[8192];
        while (std::fgets(line, sizeof line, info) != nullptr) {
            std::string text(line);
            const auto colon = text.find(':');
            if (colon == std::string::npos) continue;
            std::string key = text.substr(0, text.find_last_not_of(" \t", colon - 1) + 1);
            std::string value = text.substr(std::min(text.size(), colon + 2));
            while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
            if (key == "model name" && name == "unknown") name = value;
            if (key == "cpu family" && family == "?") family = value;
            if (key == "model" && model == "?") model = value;
            if (key == "flags" && flags.empty()) {
                for (const char* wanted : {"erms", "fsrm", "avx2", "avx512f", "avx512bw"}) {
                    if ((" " + value + " ").find(" " + std::string(wanted) + " ") != std::string::npos) {
                        flags += flags.empty() ? wanted : " " + std::string(wanted);
                    }
                }
            }
        }
        std::fclose(info);
    }
    std::printf("# CPU: %s (family %s, model %s), flags: %s; %ld processors\n", name.c_str(), family.c_str(),
                model.c_str(), flags.empty() ? "none of erms fsrm avx2 avx512f avx512bw" : flags.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
}

