// SPDX-License-Identifier: MIT
// Hexadecimal text to bytes and back, for the varno tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno_tool {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char hex_digits[] = "0123456789abcdef";

// Appends byte as the escape \xNN.
inline void append_escape(std::string& text, unsigned char byte) {
    text += "\\x";
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0xf];
}

// Pairs of hex digits; spaces, tabs, colons and line ends between pairs
// are ignored.
// Empty optional on any other character or an odd digit count.
std::optional<Bytes> parse_hex(std::string_view text);

// Lower-case hex; separator between bytes when non-empty.
std::string to_hex(const std::uint8_t* bytes, std::size_t count, std::string_view separator = "");
inline std::string to_hex(const Bytes& bytes, std::string_view separator = "") {
    return to_hex(bytes.data(), bytes.size(), separator);
}

// An argument as it may be shown in a one-line message: quoted, with control
// characters, quotes, backslashes and non-ASCII bytes as \xNN escapes, and
// cut to about max_shown characters, so no input can break the line or
// flood the terminal.
std::string quoted(std::string_view text, std::size_t max_shown = 48);

}  // namespace varno_tool
