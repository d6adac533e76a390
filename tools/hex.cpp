// SPDX-License-Identifier: MIT
#include "hex.hpp"

namespace varno_tool {
namespace {

// Reads hex text into bytes, writes bytes as hex and quotes text for messages. Parsing maps each
// digit to 0 to 15, with -1 for a character that is no digit.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Bytes> parse_hex(std::string_view text) {
    Bytes bytes;
    // Holds the first digit of a pair, or -1 between pairs. For "a1" it becomes 10, then 10 * 16 +
    // 1 gives 161.
    int high = -1;
    for (char c : text) {
        // Separators are skipped only between pairs, so "a 1" is refused.
        if (high < 0 && (c == ' ' || c == '\t' || c == ':' || c == '\n' || c == '\r')) continue;
        const int value = digit_value(c);
        if (value < 0) return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return bytes;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text += separator;
        text += hex_digits[bytes[i] >> 4];
        text += hex_digits[bytes[i] & 0xf];
    }
    return text;
}

std::string quoted(std::string_view text, std::size_t max_shown) {
    std::string shown = "'";
    std::size_t taken = 0;
    // The extra 1 allows for the opening quote. An escape adds four characters at once, so a limit
    // of 48 can end at 51.
    for (; taken < text.size() && shown.size() < max_shown + 1; ++taken) {
        const auto byte = static_cast<unsigned char>(text[taken]);
        if (byte < 0x20 || byte >= 0x7f || byte == '\'' || byte == '\\') {
            append_escape(shown, byte);
        } else {
            shown.push_back(static_cast<char>(byte));
        }
    }
    shown += '\'';
    if (taken < text.size()) shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

}  // namespace varno_tool
