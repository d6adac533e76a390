// SPDX-License-Identifier: MIT
// The tool's one tokenizer, and text to bytes and numbers and back: every
// list, word, number and hex string the tool reads goes through here.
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

// The pieces between separators, empty ones included: "a,,b" is a, "", b;
// "" is one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

// The words of text: what lies between runs of spaces and tabs.
std::vector<std::string_view> words(std::string_view text);

std::string lowered(std::string_view text);

// A decimal or 0x-prefixed hex number no greater than max.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max);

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
std::string quote(std::string_view text, std::size_t max_shown = 48);

}  // namespace varno_tool
