// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <cstring>

#include "text.hpp"

namespace varno_tool {

// Writes a command's error line and reports lost output. fail escapes bytes outside printable
// ASCII, so an embedded newline cannot split the line, and returns status for direct use.
int Output::fail(std::string_view message, int status) {
    failure_reported_ = true;
    constexpr std::size_t longest = 400;
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            append_escape(line, byte);
        } else {
            line.push_back(c);
        }
        if (line.size() >= longest) {
            line += "...";
            break;
        }
    }
    err_ << "varno: " << line << "\n" << std::flush;
    return status;
}

int Output::usage(std::string_view message) {
    // help's own usage is the list of commands.
    const bool named = !command.empty() && command != "help";
    return fail(std::string(message) + " (try 'varno help" + (named ? " " + command : std::string()) + "')");
}

std::optional<std::string> Output::lost() {
    // The flush comes first because buffer_ learns of a failed write only when pending bytes go
    // out.
    out_.flush();
    const int error = buffer_ != nullptr ? buffer_->error() : 0;
    if (out_ && error == 0) return std::nullopt;
    return error != 0 ? ": " + std::string(std::strerror(error)) : std::string();
}

}  // namespace varno_tool
