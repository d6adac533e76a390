// SPDX-License-Identifier: MIT
// The seven wire field types: the one table of their names, and the library
// calls for each, for the tool, the fuzz targets and the tests. Widths and
// limits are not written here: they are the C records' own (varno.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "varno.h"

namespace varno_fields {

enum class FieldType : std::uint8_t { card8, card16, card32, array8, array16, array32, arrayofarray8 };

// What a value of the type is made of.
enum class Shape : std::uint8_t {
    card,     // one number
    bytes,    // ARRAY8: one byte string
    numbers,  // ARRAY16, ARRAY32: numbers
    strings,  // ARRAYofARRAY8: byte strings
};

struct FieldInfo {
    FieldType type;
    std::string_view name;
    Shape shape;
    std::size_t count_bytes;     // of an array's element count; 0 for a card
    std::size_t element_bytes;   // of a card, or of each element but a list's
    std::uint32_t element_max;   // the largest card, or element of a numbers array
    std::uint32_t elements_max;  // the most elements an array's count holds; 1 for a card
};

template <class Card>
constexpr FieldInfo card_info(FieldType type, std::string_view name) {
    return {type, name, Shape::card, 0, sizeof(Card), std::numeric_limits<Card>::max(), 1};
}

// An array's count is its record's length field; its elements, what data
// points at.
template <class Record>
constexpr FieldInfo array_info(FieldType type, std::string_view name, Shape shape) {
    using Count = decltype(Record::length);
    using Element = std::remove_pointer_t<decltype(Record::data)>;
    std::uint32_t element_max = 0;
    std::size_t element_bytes = 0;
    if constexpr (std::is_integral_v<Element>) {
        element_max = std::numeric_limits<Element>::max();
        element_bytes = sizeof(Element);
    }
    return {type, name, shape, sizeof(Count), element_bytes, element_max, std::numeric_limits<Count>::max()};
}

inline constexpr std::array<FieldInfo, 7> field_types{{
    card_info<CARD8>(FieldType::card8, "card8"),
    card_info<CARD16>(FieldType::card16, "card16"),
    card_info<CARD32>(FieldType::card32, "card32"),
    array_info<ARRAY8>(FieldType::array8, "array8", Shape::bytes),
    array_info<ARRAY16>(FieldType::array16, "array16", Shape::numbers),
    array_info<ARRAY32>(FieldType::array32, "array32", Shape::numbers),
    array_info<ARRAYofARRAY8>(FieldType::arrayofarray8, "arrayofarray8", Shape::strings),
}};

constexpr const FieldInfo& info(FieldType type) { return field_types[static_cast<std::size_t>(type)]; }

// Each row where its type's number says, so that info() is an index.
constexpr bool table_in_order() {
    for (std::size_t i = 0; i < field_types.size(); ++i) {
        if (static_cast<std::size_t>(field_types[i].type) != i) return false;
    }
    return true;
}
static_assert(table_in_order());
static_assert(info(FieldType::arrayofarray8).name == "arrayofarray8");

// The type of a name as the table writes it (lower case).
constexpr std::optional<FieldType> type_named(std::string_view name) {
    for (const FieldInfo& f : field_types) {
        if (f.name == name) return f.type;
    }
    return std::nullopt;
}

// "card8, card16, ...", for messages that list the types.
inline std::string type_names() {
    std::string names;
    for (const FieldInfo& f : field_types) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// The C record of each type and the library's calls on it. dispose leaves
// a record that can be read into again.
template <FieldType T>
struct Field;

template <class Card, int32_t (*Read)(VarnoBuffer*, Card*), int32_t (*Write)(VarnoBuffer*, CARD32)>
struct CardField {
    using Record = Card;
    static int32_t read(VarnoBuffer& buffer, Record& record) { return Read(&buffer, &record); }
    static int32_t write(VarnoBuffer& buffer, const Record& record) { return Write(&buffer, record); }
    static void dispose(Record&) {}
};

template <class Array, int32_t (*Read)(VarnoBuffer*, Array*), int32_t (*Write)(VarnoBuffer*, const Array*),
          void (*Dispose)(Array*)>
struct ArrayField {
    using Record = Array;
    static int32_t read(VarnoBuffer& buffer, Record& record) { return Read(&buffer, &record); }
    static int32_t write(VarnoBuffer& buffer, const Record& record) { return Write(&buffer, &record); }
    static void dispose(Record& record) { Dispose(&record); }
};

template <>
struct Field<FieldType::card8> : CardField<CARD8, VarnoReadCARD8, VarnoWriteCARD8> {};
template <>
struct Field<FieldType::card16> : CardField<CARD16, VarnoReadCARD16, VarnoWriteCARD16> {};
template <>
struct Field<FieldType::card32> : CardField<CARD32, VarnoReadCARD32, VarnoWriteCARD32> {};
template <>
struct Field<FieldType::array8> : ArrayField<ARRAY8, VarnoReadARRAY8, VarnoWriteARRAY8, VarnoDisposeARRAY8> {};
template <>
struct Field<FieldType::array16> : ArrayField<ARRAY16, VarnoReadARRAY16, VarnoWriteARRAY16, VarnoDisposeARRAY16> {};
template <>
struct Field<FieldType::array32> : ArrayField<ARRAY32, VarnoReadARRAY32, VarnoWriteARRAY32, VarnoDisposeARRAY32> {};
template <>
struct Field<FieldType::arrayofarray8>
    : ArrayField<ARRAYofARRAY8, VarnoReadARRAYofARRAY8, VarnoWriteARRAYofARRAY8, VarnoDisposeARRAYofARRAY8> {};

// Calls visitor(Field<type>{}) for a type known only at run time.
template <class Visitor>
decltype(auto) visit(FieldType type, Visitor&& visitor) {
    switch (type) {
    case FieldType::card8:
        return visitor(Field<FieldType::card8>{});
    case FieldType::card16:
        return visitor(Field<FieldType::card16>{});
    case FieldType::card32:
        return visitor(Field<FieldType::card32>{});
    case FieldType::array8:
        return visitor(Field<FieldType::array8>{});
    case FieldType::array16:
        return visitor(Field<FieldType::array16>{});
    case FieldType::array32:
        return visitor(Field<FieldType::array32>{});
    case FieldType::arrayofarray8:
        break;
    }
    return visitor(Field<FieldType::arrayofarray8>{});
}

}  // namespace varno_fields
