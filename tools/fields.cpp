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

}  // namespace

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
            error = "unknown field type '" + name +
                    "' (known: card8, card16, card32, array8, array16, array32, arrayofarray8)";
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
