// SPDX-License-Identifier: MIT
#include "fields.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "hex.hpp"

#include <nlohmann/json.hpp>

namespace varno_tool {
namespace {

using varno_fields::Shape;

// Moves fields between three forms: text as typed on a command line, a FieldValue in memory, and
// wire bytes in a VarnoBuffer. Going out, parse_field_list and parse_value make types and values
// from text, and write_value lends a value's storage to a C record and writes that. Coming in,
// decode_message reads the header, asks the layout for the message type and walks its fields,
// filling a Decoded and, where wanted, text and JSON. What differs between types comes from
// varno_fields, through its info table and visit.
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Bytes as hex, followed by their text when all of it is printable.
std::string describe_bytes(const CARD8* data, std::size_t length) {
    std::string text = std::to_string(length) + (length == 1 ? " byte" : " bytes");
    // Returning here keeps an empty string from gaining a colon and a pair of quotes, since all_of
    // is true for an empty range.
    if (length == 0) return text;
    text += ": " + to_hex(data, length, " ");
    if (std::all_of(data, data + length, [](CARD8 c) { return c >= 0x20 && c < 0x7f; })) {
        text += " \"" + std::string(data, data + length) + "\"";
    }
    return text;
}

// Decimal, then hex with every digit of the type shown.
template <class Card>
std::string describe(Card value) {
    std::string digits;
    // shift is signed so that the loop can end below zero. For a CARD16 of 258 it runs 12, 8, 4, 0
    // and the result is 258 (0x0102).
    for (int shift = static_cast<int>(sizeof(Card)) * 8 - 4; shift >= 0; shift -= 4) {
        digits += hex_digits[(static_cast<unsigned>(value) >> shift) & 0xfu];
    }
    return std::to_string(value) + " (0x" + digits + ")";
}

template <class Card>
std::string describe_values(const Card* data, std::size_t length) {
    std::string text = std::to_string(length) + (length == 1 ? " value" : " values");
    for (std::size_t i = 0; i < length; ++i) text += (i == 0 ? ": " : ", ") + describe(data[i]);
    return text;
}

std::string describe(const ARRAY8& array) { return describe_bytes(array.data, array.length); }
std::string describe(const ARRAY16& array) { return describe_values(array.data, array.length); }
std::string describe(const ARRAY32& array) { return describe_values(array.data, array.length); }
std::string describe(const ARRAYofARRAY8& list) {
    std::string text = std::to_string(list.length) + (list.length == 1 ? " element" : " elements");
    for (std::size_t i = 0; i < list.length; ++i) {
        text += (i == 0 ? ": [" : ", [") + describe(list.data[i]) + "]";
    }
    return text;
}

// A value as the command line would give it.
template <class Card>
void value_of(Card card, FieldValue& value) {
    value.numbers = {card};
}
// Makes one entry even for an empty array, because json_of and encoded_size take bytes[0] for this
// shape.
void value_of(const ARRAY8& array, FieldValue& value) { value.bytes = {{array.data, array.data + array.length}}; }
void value_of(const ARRAY16& array, FieldValue& value) { value.numbers.assign(array.data, array.data + array.length); }
void value_of(const ARRAY32& array, FieldValue& value) { value.numbers.assign(array.data, array.data + array.length); }
void value_of(const ARRAYofARRAY8& list, FieldValue& value) {
    for (std::size_t i = 0; i < list.length; ++i) {
        value.bytes.emplace_back(list.data[i].data, list.data[i].data + list.data[i].length);
    }
}

// Reads one field; on success returns its description, and its value when
// asked for.
std::optional<std::string> read_and_describe(VarnoBuffer& buffer, FieldType type, FieldValue* value) {
    return varno_fields::visit(type, [&](auto field) {
        using F = decltype(field);
        // Starts zeroed because dispose runs whether or not the read succeeded. The text and the
        // value are copies made before that, so neither depends on the record afterwards.
        typename F::Record record{};
        std::optional<std::string> text;
        if (F::read(buffer, record)) {
            text = describe(record);
            if (value != nullptr) value_of(record, *value);
        }
        F::dispose(record);
        return text;
    });
}

std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last piece comma is npos, and substr cuts the oversized length to what is left.
        // A trailing comma gives an empty last piece, and empty text gives one empty piece, so
        // callers handle empty text before they split.
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return pieces;
        start = comma + 1;
    }
}

// A byte string of at most 65535 bytes (an ARRAY8's most); "-" is empty.
std::optional<std::vector<std::uint8_t>> parse_byte_string(std::string_view text) {
    if (text == "-") return std::vector<std::uint8_t>{};
    auto bytes = parse_hex(text);
    if (bytes && bytes->size() > varno_fields::info(FieldType::array8).elements_max) return std::nullopt;
    return bytes;
}

// The line "header: version V, opcode O, length L".
void print_header(const VarnoHeader& header, std::ostream& out) {
    out << "header: version " << header.version << ", opcode " << header.opcode << ", length " << header.length << "\n";
}

}  // namespace

// Takes decimal digits, or hex digits after 0x, and nothing else, so a sign, a space or empty text
// gives no number. 0x1F is 31, while a bare 0x stays decimal and fails on the x.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c))                  ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                                       : -1;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Checking after each digit keeps value below 2^32 before the next multiplication, so 64
        // bits cannot overflow however many digits come.
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<FieldValue> parse_value(FieldType type, std::string_view text, std::string& error) {
    const auto& field = varno_fields::info(type);
    FieldValue value{type, {}, {}};
    const std::string what = "value " + varno_tool::quoted(text) + " for " + std::string(field.name);
    const std::string not_a_number = " is not a number from 0 to " + std::to_string(field.element_max);
    const std::string not_hex =
        " is not hex of at most " + std::to_string(varno_fields::info(FieldType::array8).elements_max) + " bytes";
    const std::string too_many = " has more than " + std::to_string(field.elements_max) + " elements";
    switch (field.shape) {
    case Shape::card: {
        const auto number = parse_number(text, field.element_max);
        if (!number) {
            error = what + not_a_number;
            return std::nullopt;
        }
        value.numbers.push_back(*number);
        return value;
    }
    case Shape::bytes: {
        auto bytes = parse_byte_string(text);
        if (!bytes) {
            error = what + not_hex;
            return std::nullopt;
        }
        value.bytes.push_back(std::move(*bytes));
        return value;
    }
    case Shape::numbers: {
        if (text.empty() || text == "-") return value;
        for (const auto piece : split_commas(text)) {
            const auto number = parse_number(piece, field.element_max);
            if (!number) {
                error = what + ": " + varno_tool::quoted(piece) + not_a_number;
                return std::nullopt;
            }
            value.numbers.push_back(*number);
        }
        break;
    }
    case Shape::strings: {
        // Unlike in a number list, - stands for one empty element here and not for an empty list:
        // empty text gives no elements, and -,6162 gives two, the first with no bytes.
        if (text.empty()) return value;
        for (const auto piece : split_commas(text)) {
            auto bytes = parse_byte_string(piece);
            if (!bytes) {
                error = what + ": element " + varno_tool::quoted(piece) + not_hex;
                return std::nullopt;
            }
            value.bytes.push_back(std::move(*bytes));
        }
        break;
    }
    }
    // Cards and byte strings have returned already. A list fills just one of the two vectors, so
    // the sum is its element count.
    if (value.numbers.size() + value.bytes.size() > field.elements_max) {
        error = what + too_many;
        return std::nullopt;
    }
    return value;
}

std::size_t encoded_size(const FieldValue& value) {
    const auto& field = varno_fields::info(value.type);
    switch (field.shape) {
    case Shape::card:
        return field.element_bytes;
    case Shape::bytes:
        return field.count_bytes + value.bytes[0].size();
    case Shape::numbers:
        return field.count_bytes + field.element_bytes * value.numbers.size();
    case Shape::strings:
        break;
    }
    // Elements bring their own two-byte counts: for elements of 2 and 0 bytes the size is 1 + (2 +
    // 2) + (2 + 0) = 7.
    std::size_t size = field.count_bytes;
    for (const auto& element : value.bytes) size += encoded_size({FieldType::array8, {}, {element}});
    return size;
}

namespace {

// The C record of a value, over storage of its own.
struct Record {
    // The vectors are filled from the value whatever its type, and as() then picks the one the
    // field type needs. shorts cuts numbers to 16 bits, which does not affect an ARRAY32, since
    // that takes words.
    std::vector<std::uint8_t> bytes;
    std::vector<CARD16> shorts;
    std::vector<CARD32> words;
    std::vector<std::vector<std::uint8_t>> strings;
    // These point into strings, so strings must not change once this is filled, and a copied
    // Record would still point at the original's bytes.
    std::vector<ARRAY8> elements;

    explicit Record(const FieldValue& value)
        : bytes(value.bytes.empty() ? std::vector<std::uint8_t>{} : value.bytes[0]),
          shorts(value.numbers.begin(), value.numbers.end()),
          words(value.numbers.begin(), value.numbers.end()),
          strings(value.bytes) {
        for (auto& s : strings) elements.push_back({static_cast<CARD16>(s.size()), s.data()});
    }
    template <class Card>
    void as(Card& card, const FieldValue& value) const {
        card = static_cast<Card>(value.numbers[0]);
    }
    // The casts here and below cut a length to the width of the record's count, so the value must
    // already be within its type's limit, as parse_value makes sure.
    void as(ARRAY8& a, const FieldValue&) { a = {static_cast<CARD16>(bytes.size()), bytes.data()}; }
    void as(ARRAY16& a, const FieldValue&) { a = {static_cast<CARD8>(shorts.size()), shorts.data()}; }
    void as(ARRAY32& a, const FieldValue&) { a = {static_cast<CARD8>(words.size()), words.data()}; }
    void as(ARRAYofARRAY8& a, const FieldValue&) { a = {static_cast<CARD8>(elements.size()), elements.data()}; }
};

}  // namespace

bool write_value(VarnoBuffer& buffer, const FieldValue& value) {
    // The C record below borrows its arrays from here, so this has to last until F::write returns.
    // There is no dispose call, because the vectors own the memory.
    Record storage(value);
    return varno_fields::visit(value.type, [&](auto field) {
        using F = decltype(field);
        typename F::Record record{};
        storage.as(record, value);
        return F::write(buffer, record) == 1;
    });
}

std::string_view name_of(FieldType type) { return varno_fields::info(type).name; }

std::optional<std::vector<FieldType>> parse_field_list(std::string_view text, std::string& error) {
    std::vector<FieldType> fields;
    // No text is a valid list of no fields, which splitting would turn into one empty name.
    if (text.empty()) return fields;
    for (const auto piece : split_commas(text)) {
        const std::string name = lowered(piece);
        const auto type = varno_fields::type_named(name);
        if (!type) {
            error = "unknown field type " + varno_tool::quoted(name) + " (known: " + varno_fields::type_names() + ")";
            return std::nullopt;
        }
        fields.push_back(*type);
    }
    return fields;
}

// text and json may each be null, and that form is then left out. When a field fails, the result
// still holds the header and the values read before it.
Decoded decode_message(VarnoBuffer& buffer, const Layout& layout, std::ostream* text, nlohmann::json* json) {
    Decoded decoded;
    const auto failed = [&](std::string error) {
        if (json != nullptr) (*json)["error"] = error;
        decoded.error = std::move(error);
        return std::move(decoded);
    };
    if (!VarnoReadHeader(&buffer, &decoded.header)) return failed("the header runs past the end of the message");
    decoded.header_read = true;
    const VarnoHeader& header = decoded.header;
    if (text != nullptr) print_header(header, *text);
    if (json != nullptr) (*json)["header"] = json_of(header);
    // As the library's C++ reader does: no field is read past the header's
    // length, and a length that is not the bytes after the header is the
    // reason the message did not decode, however far its fields went.
    std::string length_error;
    // count covers the whole message, the 6 header bytes included. With 10 bytes and a length of
    // 2, 4 follow, so count drops to 8 and the fields stop there; with a length of 9 count stays
    // 10. The mismatch is kept for later so that the fields that can be read are shown first.
    if (const auto following = static_cast<std::size_t>(buffer.count) - 6; header.length != following) {
        length_error = "the header's length is " + std::to_string(header.length) + " but " + std::to_string(following) +
                       (following == 1 ? " byte follows" : " bytes follow");
        if (header.length < following) buffer.count = 6 + header.length;
    }
    decoded.type = layout.find(header);
    if (decoded.type == nullptr) {
        const auto count = static_cast<std::size_t>(buffer.count);
        if (text != nullptr) *text << "  " << to_hex(buffer.data, count, " ") << "\n";
        if (json != nullptr) (*json)["hex"] = to_hex(buffer.data, count);
        // Without a schema, having no message type is not a failure in itself. With one, the
        // unlisted opcode is the error given, even if the length is wrong too.
        if (layout.schema == nullptr) return length_error.empty() ? std::move(decoded) : failed(length_error);
        return failed("opcode " + std::to_string(header.opcode) + " (version " + std::to_string(header.version) +
                      ") is not in the schema");
    }
    const MessageType& type = *decoded.type;
    if (!type.name.empty()) {
        if (text != nullptr) *text << "message " << type.name << "\n";
        if (json != nullptr) (*json)["message"] = type.name;
    }
    // Assigned before the loop, so a message type without fields gives an empty array and not a
    // missing key.
    nlohmann::json* read = json != nullptr ? &((*json)["fields"] = nlohmann::json::array()) : nullptr;
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        const auto& [name, field_type] = type.fields[i];
        const std::string field = "field " + std::to_string(i + 1) + (name.empty() ? " " : " " + name + " ");
        FieldValue value{field_type, {}, {}};
        const auto described = read_and_describe(buffer, field_type, &value);
        if (!described) {
            // The field may have run short just because count was cut to the header's length, so
            // the mismatch is the reason reported.
            if (!length_error.empty()) return failed(length_error);
            return failed(field + "(" + std::string(name_of(field_type)) + ") runs past the end of the message");
        }
        if (text != nullptr) {
            *text << field
                  << (name.empty() ? std::string(name_of(field_type)) : "(" + std::string(name_of(field_type)) + ")")
                  << ": " << *described << "\n";
        }
        if (read != nullptr) read->push_back(json_of(i + 1, value, name));
        decoded.values.push_back(std::move(value));
    }
    // Measured against the count as cut above: 10 bytes with a length of 2 and one CARD8 field
    // leave 8 - 7 = 1, although 4 bytes followed the header.
    const int32_t left = std::max(VarnoReadRemaining(&buffer), 0);
    if (text != nullptr && left > 0) *text << "unread: " << left << (left == 1 ? " byte" : " bytes") << "\n";
    if (json != nullptr) (*json)["unread"] = left;
    if (!length_error.empty()) return failed(length_error);
    return decoded;
}

nlohmann::json json_of(const VarnoHeader& header) {
    return {{"version", header.version}, {"opcode", header.opcode}, {"length", header.length}};
}

nlohmann::json json_of(std::size_t index, const FieldValue& value, std::string_view name) {
    nlohmann::json field = {{"index", index}, {"type", name_of(value.type)}};
    if (!name.empty()) field["name"] = name;
    switch (varno_fields::info(value.type).shape) {
    case Shape::card:
        field["value"] = value.numbers[0];
        break;
    case Shape::bytes:
        field["hex"] = to_hex(value.bytes[0]);
        break;
    case Shape::numbers:
        field["values"] = value.numbers;
        break;
    case Shape::strings: {
        // Made an array first, so a list with no elements comes out as [] and not as null.
        auto& elements = field["elements"] = nlohmann::json::array();
        for (const auto& element : value.bytes) elements.push_back(to_hex(element));
        break;
    }
    }
    return field;
}

std::string json_line(const nlohmann::json& object) {
    return object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace varno_tool
