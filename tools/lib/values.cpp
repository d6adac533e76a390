// SPDX-License-Identifier: MIT
#include "values.hpp"

#include "text.hpp"

namespace varno_tool {
namespace {

using varno_fields::Shape;

// A byte string of at most an array8's length; "-" is empty.
std::optional<Bytes> parse_byte_string(std::string_view text) {
    if (text == "-") return Bytes{};
    auto bytes = parse_hex(text);
    if (bytes && bytes->size() > varno_fields::info(FieldType::array8).elements_max) return std::nullopt;
    return bytes;
}

}  // namespace

std::string_view name_of(FieldType type) { return varno_fields::info(type).name; }

std::optional<std::vector<FieldType>> parse_field_list(std::string_view text, std::string& error) {
    std::vector<FieldType> fields;
    if (text.empty()) return fields;
    for (const auto piece : split(text, ',')) {
        const std::string name = lowered(piece);
        const auto type = varno_fields::type_named(name);
        if (!type) {
            error = "unknown field type " + quote(name) + " (known: " + varno_fields::type_names() + ")";
            return std::nullopt;
        }
        fields.push_back(*type);
    }
    return fields;
}

FieldValue least_value(FieldType type) {
    FieldValue value{type, {}, {}};
    const Shape shape = varno_fields::info(type).shape;
    if (shape == Shape::card) value.numbers.push_back(0);
    if (shape == Shape::bytes) value.bytes.emplace_back();
    return value;
}

std::optional<FieldValue> parse_value(FieldType type, std::string_view text, std::string& error) {
    const auto& field = varno_fields::info(type);
    FieldValue value{type, {}, {}};
    const std::string what = "value " + quote(text) + " for " + std::string(field.name);
    const std::string not_a_number = " is not a number from 0 to " + std::to_string(field.element_max);
    const std::string not_hex =
        " is not hex of at most " + std::to_string(varno_fields::info(FieldType::array8).elements_max) + " bytes";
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
    case Shape::numbers:
        if (text.empty() || text == "-") return value;
        for (const auto piece : split(text, ',')) {
            const auto number = parse_number(piece, field.element_max);
            if (!number) {
                error = what + ": " + quote(piece) + not_a_number;
                return std::nullopt;
            }
            value.numbers.push_back(*number);
        }
        break;
    case Shape::strings:
        if (text.empty()) return value;
        for (const auto piece : split(text, ',')) {
            auto bytes = parse_byte_string(piece);
            if (!bytes) {
                error = what + ": element " + quote(piece) + not_hex;
                return std::nullopt;
            }
            value.bytes.push_back(std::move(*bytes));
        }
        break;
    }
    if (value.numbers.size() + value.bytes.size() > field.elements_max) {
        error = what + " has more than " + std::to_string(field.elements_max) + " elements";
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
    std::size_t size = field.count_bytes;
    for (const auto& element : value.bytes) size += varno_fields::info(FieldType::array8).count_bytes + element.size();
    return size;
}

namespace {

template <class Card>
std::vector<Card> narrowed(const std::vector<std::uint32_t>& numbers) {
    return {numbers.begin(), numbers.end()};  // parse_value kept each within the type
}

void write_value(varno::message& message, const FieldValue& value) {
    const auto card = [&]() { return value.numbers[0]; };
    switch (value.type) {
    case FieldType::card8:
        message.card8(varno::checked(card()));
        return;
    case FieldType::card16:
        message.card16(varno::checked(card()));
        return;
    case FieldType::card32:
        message.card32(card());
        return;
    case FieldType::array8:
        message.array8(value.bytes[0]);
        return;
    case FieldType::array16:
        message.array16(narrowed<CARD16>(value.numbers));
        return;
    case FieldType::array32:
        message.array32(value.numbers);
        return;
    case FieldType::arrayofarray8:
        message.array_of_array8(value.bytes);
        return;
    }
}

}  // namespace

varno::expected<varno::buffer, EncodeFailure> encode_message(CARD16 version, CARD16 opcode,
                                                             std::optional<CARD16> length,
                                                             const std::vector<FieldValue>& values) {
    const auto refuse = [](std::string reason, bool memory = false) {
        return varno::unexpected<EncodeFailure>(EncodeFailure{std::move(reason), memory});
    };
    std::size_t size = 6;
    for (const auto& value : values) size += encoded_size(value);
    if (size > VarnoBufferCapacity) {
        return refuse("message too long: " + std::to_string(size) + " bytes, at most " +
                      std::to_string(VarnoBufferCapacity));
    }
    varno::message message(version, opcode);
    for (const auto& value : values) write_value(message, value);
    auto finished = std::move(message).finish();
    if (!finished) {
        const bool memory = finished.error().code() == varno::errc::heap_refused;
        return refuse(memory ? "out of memory" : finished.error().message(), memory);
    }
    if (length) {
        // A header that says otherwise, as a tester asks: the bytes stay.
        CARD8* const header = finished->c_buffer()->data;
        header[4] = static_cast<CARD8>(*length >> 8);
        header[5] = static_cast<CARD8>(*length);
    }
    return std::move(*finished);
}

}  // namespace varno_tool
