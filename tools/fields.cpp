// SPDX-License-Identifier: MIT
#include "fields.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "hex.hpp"

namespace varno_tool {
namespace {

constexpr std::array field_names{
    std::pair{FieldType::card8, std::string_view{"card8"}},
    std::pair{FieldType::card16, std::string_view{"card16"}},
    std::pair{FieldType::card32, std::string_view{"card32"}},
    std::pair{FieldType::array8, std::string_view{"array8"}},
    std::pair{FieldType::array16, std::string_view{"array16"}},
    std::pair{FieldType::array32, std::string_view{"array32"}},
    std::pair{FieldType::arrayofarray8, std::string_view{"arrayofarray8"}},
};

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Bytes as hex, followed by their text when all of it is printable.
std::string describe_bytes(const CARD8* data, std::size_t length) {
    std::string text = std::to_string(length) + (length == 1 ? " byte" : " bytes");
    if (length == 0) return text;
    text += ": " + to_hex(data, length, " ");
    if (std::all_of(data, data + length, [](CARD8 c) { return c >= 0x20 && c < 0x7f; })) {
        text += " \"" + std::string(data, data + length) + "\"";
    }
    return text;
}

// Decimal, then hex with every digit of the type shown.
template <class Card>
std::string describe_card(Card value) {
    std::string digits;
    for (int shift = static_cast<int>(sizeof(Card)) * 8 - 4; shift >= 0; shift -= 4) {
        digits += "0123456789abcdef"[(static_cast<unsigned>(value) >> shift) & 0xfu];
    }
    return std::to_string(value) + " (0x" + digits + ")";
}

template <class Card>
std::string describe_values(const Card* data, std::size_t length) {
    std::string text = std::to_string(length) + (length == 1 ? " value" : " values");
    for (std::size_t i = 0; i < length; ++i) text += (i == 0 ? ": " : ", ") + describe_card(data[i]);
    return text;
}

// Reads one field; on success returns its description.
std::optional<std::string> read_and_describe(VarnoBuffer& buffer, FieldType type) {
    switch (type) {
    case FieldType::card8: {
        CARD8 value;
        if (!VarnoReadCARD8(&buffer, &value)) return std::nullopt;
        return describe_card(value);
    }
    case FieldType::card16: {
        CARD16 value;
        if (!VarnoReadCARD16(&buffer, &value)) return std::nullopt;
        return describe_card(value);
    }
    case FieldType::card32: {
        CARD32 value;
        if (!VarnoReadCARD32(&buffer, &value)) return std::nullopt;
        return describe_card(value);
    }
    case FieldType::array8: {
        ARRAY8 array{};
        const bool ok = VarnoReadARRAY8(&buffer, &array);
        std::optional<std::string> text;
        if (ok) text = describe_bytes(array.data, array.length);
        VarnoDisposeARRAY8(&array);
        return text;
    }
    case FieldType::array16: {
        ARRAY16 array{};
        const bool ok = VarnoReadARRAY16(&buffer, &array);
        std::optional<std::string> text;
        if (ok) text = describe_values(array.data, array.length);
        VarnoDisposeARRAY16(&array);
        return text;
    }
    case FieldType::array32: {
        ARRAY32 array{};
        const bool ok = VarnoReadARRAY32(&buffer, &array);
        std::optional<std::string> text;
        if (ok) text = describe_values(array.data, array.length);
        VarnoDisposeARRAY32(&array);
        return text;
    }
    case FieldType::arrayofarray8: {
        ARRAYofARRAY8 array{};
        const bool ok = VarnoReadARRAYofARRAY8(&buffer, &array);
        std::optional<std::string> text;
        if (ok) {
            text = std::to_string(array.length) + (array.length == 1 ? " element" : " elements");
            for (std::size_t i = 0; i < array.length; ++i) {
                *text += (i == 0 ? ": [" : ", [") +
                         describe_bytes(array.data[i].data, array.data[i].length) + "]";
            }
        }
        VarnoDisposeARRAYofARRAY8(&array);
        return text;
    }
    }
    return std::nullopt;
}

std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return pieces;
        start = comma + 1;
    }
}

std::optional<std::vector<std::uint8_t>> parse_byte_string(std::string_view text) {
    if (text == "-") return std::vector<std::uint8_t>{};
    return parse_hex(text);
}

std::uint32_t max_of(FieldType type) {
    switch (type) {
    case FieldType::card8: return 0xff;
    case FieldType::card16:
    case FieldType::array16: return 0xffff;
    default: return 0xffffffff;
    }
}

}  // namespace

std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c))               ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                                      : -1;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<FieldValue> parse_value(FieldType type, std::string_view text, std::string& error) {
    FieldValue value{type, {}, {}};
    const std::string what = "value " + quoted(text) + " for " + std::string(name_of(type));
    switch (type) {
    case FieldType::card8:
    case FieldType::card16:
    case FieldType::card32: {
        const auto number = parse_number(text, max_of(type));
        if (!number) {
            error = what + " is not a number from 0 to " + std::to_string(max_of(type));
            return std::nullopt;
        }
        value.numbers.push_back(*number);
        return value;
    }
    case FieldType::array8: {
        auto bytes = parse_byte_string(text);
        if (!bytes || bytes->size() > 65535) {
            error = what + " is not hex of at most 65535 bytes";
            return std::nullopt;
        }
        value.bytes.push_back(std::move(*bytes));
        return value;
    }
    case FieldType::array16:
    case FieldType::array32: {
        if (text.empty() || text == "-") return value;
        for (const auto piece : split_commas(text)) {
            const auto number = parse_number(piece, max_of(type));
            if (!number) {
                error = what + ": " + quoted(piece) + " is not a number from 0 to " +
                        std::to_string(max_of(type));
                return std::nullopt;
            }
            value.numbers.push_back(*number);
        }
        if (value.numbers.size() > 255) {
            error = what + " has more than 255 elements";
            return std::nullopt;
        }
        return value;
    }
    case FieldType::arrayofarray8: {
        if (text.empty()) return value;
        for (const auto piece : split_commas(text)) {
            auto bytes = parse_byte_string(piece);
            if (!bytes || bytes->size() > 65535) {
                error = what + ": element " + quoted(piece) + " is not hex of at most 65535 bytes";
                return std::nullopt;
            }
            value.bytes.push_back(std::move(*bytes));
        }
        if (value.bytes.size() > 255) {
            error = what + " has more than 255 elements";
            return std::nullopt;
        }
        return value;
    }
    }
    return std::nullopt;
}

std::size_t encoded_size(const FieldValue& value) {
    switch (value.type) {
    case FieldType::card8: return 1;
    case FieldType::card16: return 2;
    case FieldType::card32: return 4;
    case FieldType::array8: return 2 + value.bytes[0].size();
    case FieldType::array16: return 1 + 2 * value.numbers.size();
    case FieldType::array32: return 1 + 4 * value.numbers.size();
    case FieldType::arrayofarray8: {
        std::size_t size = 1;
        for (const auto& element : value.bytes) size += 2 + element.size();
        return size;
    }
    }
    return 0;
}

bool write_value(VarnoBuffer& buffer, const FieldValue& value) {
    switch (value.type) {
    case FieldType::card8: return VarnoWriteCARD8(&buffer, value.numbers[0]);
    case FieldType::card16: return VarnoWriteCARD16(&buffer, value.numbers[0]);
    case FieldType::card32: return VarnoWriteCARD32(&buffer, value.numbers[0]);
    case FieldType::array8: {
        auto bytes = value.bytes[0];
        const ARRAY8 array{static_cast<CARD16>(bytes.size()), bytes.data()};
        return VarnoWriteARRAY8(&buffer, &array);
    }
    case FieldType::array16: {
        std::vector<CARD16> elements(value.numbers.begin(), value.numbers.end());
        const ARRAY16 array{static_cast<CARD8>(elements.size()), elements.data()};
        return VarnoWriteARRAY16(&buffer, &array);
    }
    case FieldType::array32: {
        std::vector<CARD32> elements(value.numbers.begin(), value.numbers.end());
        const ARRAY32 array{static_cast<CARD8>(elements.size()), elements.data()};
        return VarnoWriteARRAY32(&buffer, &array);
    }
    case FieldType::arrayofarray8: {
        auto strings = value.bytes;
        std::vector<ARRAY8> elements;
        for (auto& element : strings) elements.push_back({static_cast<CARD16>(element.size()), element.data()});
        const ARRAYofARRAY8 array{static_cast<CARD8>(elements.size()), elements.data()};
        return VarnoWriteARRAYofARRAY8(&buffer, &array);
    }
    }
    return false;
}

std::string_view name_of(FieldType type) {
    for (const auto& [candidate, name] : field_names) {
        if (candidate == type) return name;
    }
    return "?";
}

std::optional<std::vector<FieldType>> parse_field_list(std::string_view text, std::string& error) {
    std::vector<FieldType> fields;
    if (text.empty()) return fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string name = lowered(text.substr(start, comma - start));
        const auto* found = std::find_if(field_names.begin(), field_names.end(),
                                         [&](const auto& entry) { return entry.second == name; });
        if (found == field_names.end()) {
            error = "unknown field type " + quoted(name) +
                    " (known: card8, card16, card32, array8, array16, array32, arrayofarray8)";
            return std::nullopt;
        }
        fields.push_back(found->first);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

DecodeOutcome decode_message(VarnoBuffer& buffer, const std::vector<FieldType>& fields,
                             std::ostream& out) {
    DecodeOutcome outcome;
    VarnoHeader header{};
    if (!VarnoReadHeader(&buffer, &header)) return outcome;
    outcome.header_read = true;
    out << "header: version " << header.version << ", opcode " << header.opcode << ", length "
        << header.length << "\n";
    for (; outcome.fields_read < fields.size(); ++outcome.fields_read) {
        const FieldType type = fields[outcome.fields_read];
        const auto text = read_and_describe(buffer, type);
        if (!text) return outcome;
        out << "field " << outcome.fields_read + 1 << " " << name_of(type) << ": " << *text << "\n";
    }
    if (const int32_t left = VarnoReadRemaining(&buffer); left > 0) {
        out << "unread: " << left << (left == 1 ? " byte" : " bytes") << "\n";
    }
    return outcome;
}

}  // namespace varno_tool
