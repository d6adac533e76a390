// SPDX-License-Identifier: MIT
#include "decode.hpp"

#include "text.hpp"

namespace varno_tool {
namespace {

// Turns the bytes of a message into a Decoded: the header first, then the fields of the type the
// layout picks, taken in order by one borrowed reader whose position carries from field to field.
// Each wire type goes to its own reader call, and the matching take overload copies the result
// into a FieldValue. A failure keeps what came before it, so the fields already read stay in the
// result beside the error text.
template <class Card>
void take(Card card, FieldValue& value) {
    value.numbers = {card};
}
template <class Record, varno::storage Storage>
void take(const varno::basic_array<Record, Storage>& array, FieldValue& value) {
    // ARRAY8 is one byte string, so it gives a single entry in bytes even when it is empty; the
    // other arrays give one number per element.
    if constexpr (std::is_same_v<Record, ARRAY8>) {
        value.bytes = {Bytes(array.begin(), array.end())};
    } else {
        value.numbers.assign(array.begin(), array.end());
    }
}
void take(const varno::array_of_array8& list, FieldValue& value) {
    for (const auto element : list) value.bytes.emplace_back(element.begin(), element.end());
}

// One field of the type through the reader: its value, or why not.
varno::result<FieldValue> read_field(varno::message_reader& reader, FieldType type) {
    FieldValue value{type, {}, {}};
    // Each reader call has its own result type; the type of *result picks the take overload, and
    // an error passes through unchanged.
    const auto read = [&](auto&& result) -> varno::result<FieldValue> {
        if (!result) return varno::unexpected<varno::error>(result.error());
        take(*result, value);
        return value;
    };
    switch (type) {
    case FieldType::card8:
        return read(reader.card8());
    case FieldType::card16:
        return read(reader.card16());
    case FieldType::card32:
        return read(reader.card32());
    case FieldType::array8:
        return read(reader.array8());
    case FieldType::array16:
        return read(reader.array16());
    case FieldType::array32:
        return read(reader.array32());
    case FieldType::arrayofarray8:
        break;
    }
    return read(reader.array_of_array8());
}

}  // namespace

const FieldValue* Decoded::field(std::string_view echo) const {
    // Text that parses as a number is a position and is not tried as a name: 3 gives fields[2],
    // while 0 or a field that was not read gives nullptr.
    if (const auto n = parse_number(echo, 0xffff)) {
        return *n >= 1 && *n <= fields.size() ? &fields[*n - 1].value : nullptr;
    }
    if (type == nullptr) return nullptr;
    const NamedField* named = type->field(echo);
    if (named == nullptr) return nullptr;
    // Fields are read in the type's order, so the offset in type->fields is also the index here.
    // If four are declared and reading stopped after two, the third's offset 2 is past the end and
    // gives nullptr.
    const auto at = static_cast<std::size_t>(named - type->fields.data());
    return at < fields.size() ? &fields[at].value : nullptr;
}

Decoded decode_message(std::span<const std::uint8_t> bytes, const Layout& layout) {
    Decoded decoded;
    decoded.bytes = bytes.size();
    auto reader = varno::parse_borrowed(bytes);
    if (!reader) {
        decoded.error = reader.error().code() == varno::errc::short_datagram
                            ? "the header runs past the end of the message"
                            : reader.error().message();
        return decoded;
    }
    decoded.header_read = true;
    const auto header = reader->header();
    decoded.header = {header.version, header.opcode, header.length};
    std::string length_error;
    if (const std::size_t following = bytes.size() - 6; !reader->length_matches()) {
        length_error = "the header's length is " + std::to_string(header.length) + " but " + std::to_string(following) +
                       (following == 1 ? " byte follows" : " bytes follow");
    }
    decoded.type = layout.find(decoded.header);
    if (decoded.type == nullptr) {
        // The whole datagram, bytes past the header's length too: those are
        // what a tester needs to see.
        decoded.hex.assign(bytes.begin(), bytes.end());
        if (layout.schema != nullptr) {
            decoded.error = "opcode " + std::to_string(header.opcode) + " (version " + std::to_string(header.version) +
                            ") is not in the schema";
            if (!length_error.empty()) decoded.error += ", and " + length_error;
        } else {
            decoded.error = length_error;
        }
        return decoded;
    }
    const MessageType& type = *decoded.type;
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        const auto& [name, field_type] = type.fields[i];
        auto value = read_field(*reader, field_type);
        if (!value) {
            if (!length_error.empty()) {
                decoded.error = length_error;
            } else if (value.error().code() == varno::errc::heap_refused) {
                decoded.error = "out of memory reading field " + std::to_string(i + 1);
            } else {
                decoded.error = "field " + std::to_string(i + 1) + (name.empty() ? " " : " " + name + " ") + "(" +
                                std::string(name_of(field_type)) + ") runs past the end of the message";
            }
            return decoded;
        }
        decoded.fields.push_back({i + 1, name, std::move(*value)});
    }
    decoded.unread = reader->remaining();
    decoded.error = length_error;
    // A schema's message ends with its last field, as the generated decoders
    // and the dissector hold too; a bare field list may name only the first.
    if (decoded.error.empty() && layout.schema != nullptr && *decoded.unread != 0) {
        decoded.error =
            std::to_string(*decoded.unread) + (*decoded.unread == 1 ? " byte" : " bytes") + " after the last field";
    }
    return decoded;
}

Decoded decode_datagram(std::span<const std::uint8_t> bytes, const Layout& layout) {
    Decoded decoded = decode_message(bytes, layout);
    if (!decoded.header_read) {
        decoded.error = "not a message (shorter than 6 bytes)";
        decoded.hex.assign(bytes.begin(), bytes.end());
    }
    return decoded;
}

}  // namespace varno_tool
