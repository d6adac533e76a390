// SPDX-License-Identifier: MIT
// The code varno generate writes, against the tool's own encoder and
// decoder: every field type of tests/data/every_field.schema both ways, in
// C and in C++, for random values and values at their limits, and each
// malformed datagram giving its documented error.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decode.hpp"
#include "every.varno.h"
#include "every.varno.hpp"
#include "hostile.varno.h"
#include "hostile.varno.hpp"
#include "schema.hpp"
#include "values.hpp"

namespace {

using varno_fields::FieldType;
using varno_tool::Bytes;
using varno_tool::FieldValue;
using Values = std::vector<FieldValue>;

// The schema is read from VARNO_EVERY_FIELD_SCHEMA on the first call and kept for the whole run,
// so references to its messages stay valid across tests. A failed load is reported as a test
// failure and leaves an empty schema, because this helper returns a reference and cannot abort the
// test itself; the count check in the random test then stops it at 0 against the four codecs.
const varno_tool::Schema& schema() {
    static const varno_tool::Schema loaded = [] {
        std::string error;
        auto parsed = varno_tool::load_schema(VARNO_EVERY_FIELD_SCHEMA, error);
        if (!parsed) ADD_FAILURE() << error;
        return parsed.value_or(varno_tool::Schema{});
    }();
    return loaded;
}

// ---- field values from the generated records and back

FieldValue of(FieldType type, std::uint32_t card) { return {type, {card}, {}}; }
// The overloads for C and C++ records must sort values into the same slots, since the tests
// compare them with ==. An array8 is one element of bytes, so an empty one is a single empty
// element and not an empty list, while 16 and 32 bit elements go into numbers.
FieldValue of(const ARRAY8& a) { return {FieldType::array8, {}, {Bytes(a.data, a.data + a.length)}}; }
FieldValue of(const ARRAY16& a) { return {FieldType::array16, {a.data, a.data + a.length}, {}}; }
FieldValue of(const ARRAY32& a) { return {FieldType::array32, {a.data, a.data + a.length}, {}}; }
FieldValue of(const ARRAYofARRAY8& a) {
    FieldValue value{FieldType::arrayofarray8, {}, {}};
    // One element is added for each string, empty strings included, so a list of {"ab", ""} gives
    // two elements and its count survives the comparison.
    for (int i = 0; i < a.length; ++i) value.bytes.emplace_back(a.data[i].data, a.data[i].data + a.data[i].length);
    return value;
}
FieldValue of(const varno::array8& a) { return {FieldType::array8, {}, {Bytes(a.begin(), a.end())}}; }
FieldValue of(const varno::array16& a) { return {FieldType::array16, {a.begin(), a.end()}, {}}; }
FieldValue of(const varno::array32& a) { return {FieldType::array32, {a.begin(), a.end()}, {}}; }
FieldValue of(const varno::array_of_array8& a) {
    FieldValue value{FieldType::arrayofarray8, {}, {}};
    for (const auto element : a) value.bytes.emplace_back(element.begin(), element.end());
    return value;
}

// The block allocated here belongs to the record and is given back by the dispose in c_encoded.
// ASSERT_EQ leaves this helper alone, not its caller, which is why the function returns void.
void set(ARRAY8& a, const FieldValue& v) {
    ASSERT_EQ(VarnoAllocARRAY8(&a, static_cast<int32_t>(v.bytes[0].size())), 1);
    // An empty vector may give a null data pointer, and memcpy must not be passed null even for 0
    // bytes.
    if (!v.bytes[0].empty()) std::memcpy(a.data, v.bytes[0].data(), v.bytes[0].size());
}
// One body serves ARRAY16 and ARRAY32: the allocator passed in fixes the record type, and the
// element type is taken from its data pointer.
template <class Record>
void set_numbers(Record& a, const FieldValue& v, int32_t (*allocate)(Record*, int32_t)) {
    ASSERT_EQ(allocate(&a, static_cast<int32_t>(v.numbers.size())), 1);
    // FieldValue holds every number in 32 bits, so the cast narrows for ARRAY16. Nothing is lost
    // as long as the values keep to the element's maximum, 65535 there.
    for (std::size_t i = 0; i < v.numbers.size(); ++i) a.data[i] = static_cast<std::remove_pointer_t<decltype(a.data)>>(v.numbers[i]);
}
void set(ARRAYofARRAY8& a, const FieldValue& v) {
    // The list's storage has to exist before its strings are set, because each inner set allocates
    // into a.data[i].
    ASSERT_EQ(VarnoAllocARRAYofARRAY8(&a, static_cast<int32_t>(v.bytes.size())), 1);
    for (std::size_t i = 0; i < v.bytes.size(); ++i) set(a.data[i], {FieldType::array8, {}, {v.bytes[i]}});
}
template <class T>
T made(const auto& range) {
    return T::make(range).value();
}

// Each message as C and C++ records: what the tests need of it.
struct MessageCodec {
    std::string name;
    // The values a decoded record holds, or the result's name.
    std::function<std::variant<Values, every_result>(const Bytes&)> c_decode;
    std::function<std::variant<Bytes, every_result>(const Values&, CARD16 version)> c_encode;
    std::function<std::variant<Values, every_::errc>(const Bytes&)> cxx_decode;
    std::function<varno::result<varno::buffer>(const Values&, CARD16 version)> cxx_encode;
};

template <class Record, class Read>
std::variant<Values, every_result> c_decoded(const Bytes& bytes, every_result (*decode)(const VarnoBuffer*, Record*),
                                             void (*dispose)(Record*), Read values) {
    Bytes copy = bytes;  // the decode must not need more than the datagram
    VarnoBuffer buffer{copy.data(), static_cast<int32_t>(copy.size()), 0, static_cast<int32_t>(copy.size())};
    Record record{};
    const every_result result = decode(&buffer, &record);
    std::variant<Values, every_result> got = result;
    if (result == every_ok) got = values(record);
    dispose(&record);
    dispose(&record);  // harmless twice
    EXPECT_EQ(copy, bytes) << "decode changed the datagram";
    return got;
}

// Takes over a filled record: it is encoded, measured and then disposed of, so the caller must not
// use its arrays afterwards.
template <class Record>
std::variant<Bytes, every_result> c_encoded(Record& record, every_result (*encode)(const Record*, VarnoBuffer*),
                                            void (*dispose)(Record*), std::size_t (*size)(const Record*)) {
    // The zeroed buffer has no storage, so encode must provide it; this function then owns that
    // block and frees it.
    VarnoBuffer buffer{};
    const every_result result = encode(&record, &buffer);
    std::variant<Bytes, every_result> got = result;
    if (result == every_ok) {
        // The cursor stands just past the last byte written, so it must agree with the generated
        // size function. The size is taken before dispose, while the record still holds its
        // arrays.
        EXPECT_EQ(static_cast<std::size_t>(buffer.cursor), size(&record));
        got = Bytes(buffer.data, buffer.data + buffer.cursor);
    }
    // This runs after a failed encode too, where data may still be null; free accepts that.
    std::free(buffer.data);
    dispose(&record);
    return got;
}

template <class T, class Read>
std::variant<Values, every_::errc> cxx_decoded(const Bytes& bytes, Read values) {
    auto message = every_::decode(bytes);
    if (!message) return message.error().code();
    const auto* held = message->template get_if<T>();
    EXPECT_NE(held, nullptr) << "decoded as another message";
    if (held == nullptr) return every_::errc::unknown_message;
    // decode_as gives the same.
    const auto as = every_::decode_as<T>(bytes);
    EXPECT_TRUE(as.has_value() && *as == *held);
    return values(*held);
}

std::vector<MessageCodec> codecs() {
    using namespace every_;
    std::vector<MessageCodec> list;
    list.push_back({"Empty",
                    [](const Bytes& b) {
                        return c_decoded(b, every_Empty_decode_, every_Empty_dispose_,
                                         [](const every_Empty_&) { return Values{}; });
                    },
                    [](const Values&, CARD16) {
                        every_Empty_ record{};
                        return c_encoded(record, every_Empty_encode_, every_Empty_dispose_, every_Empty_size_);
                    },
                    [](const Bytes& b) { return cxx_decoded<Empty_>(b, [](const Empty_&) { return Values{}; }); },
                    [](const Values&, CARD16) { return encode(Empty_{}); }});
    list.push_back({"Cards",
                    [](const Bytes& b) {
                        return c_decoded(b, every_Cards_decode_, every_Cards_dispose_, [](const every_Cards_& r) {
                            return Values{of(FieldType::card8, r.tiny_), of(FieldType::card16, r.middle_),
                                          of(FieldType::card32, r.large_)};
                        });
                    },
                    [](const Values& v, CARD16) {
                        every_Cards_ record{static_cast<CARD8>(v[0].numbers[0]), static_cast<CARD16>(v[1].numbers[0]),
                                           v[2].numbers[0]};
                        return c_encoded(record, every_Cards_encode_, every_Cards_dispose_, every_Cards_size_);
                    },
                    [](const Bytes& b) {
                        return cxx_decoded<Cards_>(b, [](const Cards_& m) {
                            return Values{of(FieldType::card8, m.tiny_), of(FieldType::card16, m.middle_),
                                          of(FieldType::card32, m.large_)};
                        });
                    },
                    [](const Values& v, CARD16) {
                        return encode(Cards_{static_cast<CARD8>(v[0].numbers[0]), static_cast<CARD16>(v[1].numbers[0]),
                                            v[2].numbers[0]});
                    }});
    list.push_back({"Arrays",
                    [](const Bytes& b) {
                        return c_decoded(b, every_Arrays_decode_, every_Arrays_dispose_, [](const every_Arrays_& r) {
                            return Values{of(r.bytes_), of(r.shorts_), of(r.longs_), of(r.strings_)};
                        });
                    },
                    [](const Values& v, CARD16) {
                        every_Arrays_ record{};
                        set(record.bytes_, v[0]);
                        set_numbers(record.shorts_, v[1], VarnoAllocARRAY16);
                        set_numbers(record.longs_, v[2], VarnoAllocARRAY32);
                        set(record.strings_, v[3]);
                        return c_encoded(record, every_Arrays_encode_, every_Arrays_dispose_, every_Arrays_size_);
                    },
                    [](const Bytes& b) {
                        return cxx_decoded<Arrays_>(b, [](const Arrays_& m) {
                            return Values{of(m.bytes_), of(m.shorts_), of(m.longs_), of(m.strings_)};
                        });
                    },
                    [](const Values& v, CARD16) {
                        std::vector<CARD16> shorts(v[1].numbers.begin(), v[1].numbers.end());
                        return encode(Arrays_{made<varno::array8>(v[0].bytes[0]), made<varno::array16>(shorts),
                                             made<varno::array32>(v[2].numbers),
                                             made<varno::array_of_array8>(v[3].bytes)});
                    }});
    list.push_back({"AnyVersion",
                    [](const Bytes& b) {
                        return c_decoded(b, every_AnyVersion_decode_, every_AnyVersion_dispose_,
                                         [](const every_AnyVersion_& r) {
                                             return Values{of(FieldType::card16, r.version),
                                                           of(FieldType::card16, r.value_), of(r.name_)};
                                         });
                    },
                    [](const Values& v, CARD16 version) {
                        every_AnyVersion_ record{version, static_cast<CARD16>(v[0].numbers[0]), {}};
                        set(record.name_, v[1]);
                        return c_encoded(record, every_AnyVersion_encode_, every_AnyVersion_dispose_,
                                         every_AnyVersion_size_);
                    },
                    [](const Bytes& b) {
                        return cxx_decoded<AnyVersion_>(b, [](const AnyVersion_& m) {
                            return Values{of(FieldType::card16, m.version), of(FieldType::card16, m.value_),
                                          of(m.name_)};
                        });
                    },
                    [](const Values& v, CARD16 version) {
                        return encode(
                            AnyVersion_{version, static_cast<CARD16>(v[0].numbers[0]), made<varno::array8>(v[1].bytes[0])});
                    }});
    return list;
}

// ---- random values, often at their limits

std::uint32_t pick(std::mt19937& random, std::uint32_t max) {
    // A quarter of the picks are 0, a quarter the maximum and half spread evenly over the range,
    // ends included. With a maximum of 4, 0 therefore comes up about 35 times in 100: 25 from the
    // first case and 10 from the even spread.
    switch (random() % 4) {
    case 0:
        return 0;
    case 1:
        return max;
    default:
        return std::uniform_int_distribution<std::uint32_t>(0, max)(random);
    }
}

Bytes random_bytes(std::mt19937& random, std::size_t count) {
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

FieldValue random_value(std::mt19937& random, FieldType type) {
    const auto& info = varno_fields::info(type);
    FieldValue value{type, {}, {}};
    // Long arrays are kept rarer, so that most messages fit.
    const auto count = [&](std::uint32_t max) { return random() % 8 == 0 ? pick(random, max) : pick(random, 4); };
    switch (info.shape) {
    case varno_fields::Shape::card:
        // Shapes decide which slot is filled, in the same way as the of overloads: a card is
        // exactly one number.
        value.numbers = {pick(random, info.element_max)};
        break;
    case varno_fields::Shape::bytes:
        value.bytes = {random_bytes(random, count(info.elements_max))};
        break;
    case varno_fields::Shape::numbers:
        // The count is drawn once, when the loop starts, and then runs down. One count in eight
        // uses the full range and a quarter of those take the maximum, so about one array in 32 is
        // as long as its type allows.
        for (std::uint32_t n = count(info.elements_max); n > 0; --n) value.numbers.push_back(pick(random, info.element_max));
        break;
    case varno_fields::Shape::strings:
        for (std::uint32_t n = count(info.elements_max); n > 0; --n) {
            // One string in 16 may be up to 700 bytes long and the others have at most 3, so long
            // lists stay mostly short in bytes but sometimes grow large.
            value.bytes.push_back(random_bytes(random, random() % 16 == 0 ? pick(random, 700) : pick(random, 3)));
        }
        break;
    }
    return value;
}

Bytes bytes_of(const varno::buffer& buffer) { return Bytes(buffer.bytes().begin(), buffer.bytes().end()); }

// The tool's encoding of the values, by the schema's header (the tool
// writes no message over VarnoBufferCapacity bytes: what it receives).
std::optional<Bytes> tool_encoded(const varno_tool::MessageType& type, CARD16 version, const Values& values) {
    auto message = varno_tool::encode_message(version, type.opcode, std::nullopt, values);
    // The reason for a refusal is dropped, as the callers only ask whether the tool wrote the
    // message.
    if (!message) return std::nullopt;
    return bytes_of(*message);
}

Values tool_decoded(const Bytes& bytes) {
    varno_tool::Layout layout;
    layout.schema = &schema();
    const auto decoded = varno_tool::decode_message(bytes, layout);
    EXPECT_TRUE(decoded.whole()) << decoded.error;
    Values values;
    // The fields come without the header's version, so the result is compared with the values
    // given to encode, not with those from with_version.
    for (const auto& field : decoded.fields) values.push_back(field.value);
    return values;
}

// AnyVersion's records hold their version first.
Values with_version(const varno_tool::MessageType& type, CARD16 version, const Values& values) {
    // A message with a version of its own in the schema has no version member in its records, so
    // its values are already what decoding gives.
    if (type.version) return values;
    Values held{of(FieldType::card16, version)};
    held.insert(held.end(), values.begin(), values.end());
    return held;
}

TEST(Generated, RandomMessagesRoundTripBothWaysInCAndCxx) {
    const auto list = codecs();
    // This must hold before the loop, which uses one random index for both lists.
    ASSERT_EQ(schema().messages.size(), list.size());
    // The fixed seed makes a failing round come up again when the same build is run again.
    std::mt19937 random(20261225);
    // These count the rounds that reached the two size limits, so that the test fails if the
    // random values stop covering those branches.
    int too_long = 0, beyond_the_tool = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t m = random() % list.size();
        const auto& type = schema().messages[m];
        const auto& codec = list[m];
        SCOPED_TRACE(codec.name + " round " + std::to_string(round));
        // The version of a message of any version, never the one of its
        // opcode's other messages.
        CARD16 version = type.version.value_or(static_cast<CARD16>(pick(random, 0xffff)));
        // Version 3 of this opcode is Arrays, so an AnyVersion message sent with it would be
        // decoded as that message instead. 4 is simply a version not taken.
        if (!type.version && version == 3) version = 4;
        Values values;
        // Values are drawn in the schema's field order, which is the order the codecs index them
        // in.
        for (const auto& field : type.fields) values.push_back(random_value(random, field.type));
        // The header is 6 bytes: version, opcode and length, two bytes each. The size is worked
        // out apart from all three encoders, so that it can check them.
        std::size_t size = 6;
        for (const auto& value : values) size += varno_tool::encoded_size(value);
        const auto c_bytes = codec.c_encode(values, version);
        const auto cxx_bytes = codec.cxx_encode(values, version);
        const auto tool_bytes = tool_encoded(type, version, values);
        // The header's length has 16 bits and leaves out the header itself, so the longest message
        // is 6 + 65535 = 65541 bytes.
        if (size > 6 + 65535) {
            // Too long for the header's length: refused by all three.
            ++too_long;
            EXPECT_EQ(std::get<every_result>(c_bytes), every_too_long);
            EXPECT_EQ(cxx_bytes.error().code(), varno::errc::too_long);
            EXPECT_FALSE(tool_bytes);
            continue;
        }
        // Both asserts must come before the results are unpacked, since a refused encode holds no
        // bytes to read.
        ASSERT_TRUE(std::holds_alternative<Bytes>(c_bytes));
        ASSERT_TRUE(cxx_bytes.has_value());
        const Bytes& bytes = std::get<Bytes>(c_bytes);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(bytes_of(*cxx_bytes), bytes);
        EXPECT_EQ(tool_decoded(bytes), values);
        // Between the tool's capacity and the header's limit the generated code must still write
        // the message; there its bytes are checked by the tool's decoder alone.
        if (size <= VarnoBufferCapacity) {
            ASSERT_TRUE(tool_bytes);
            EXPECT_EQ(*tool_bytes, bytes);
        } else {
            ++beyond_the_tool;
        }
        const Values held = with_version(type, version, values);
        EXPECT_EQ(std::get<Values>(codec.c_decode(bytes)), held);
        EXPECT_EQ(std::get<Values>(codec.cxx_decode(bytes)), held);
    }
    EXPECT_GT(too_long, 0) << "no round reached the length's limit";
    EXPECT_GT(beyond_the_tool, 0) << "no round was longer than the library's own buffer";
}

TEST(Generated, CountsAtTheirLimitsAndTheLongestMessage) {
    const auto list = codecs();
    const auto& arrays = list[2];
    const auto& any = list[3];
    // The longest message there is: 65535 bytes after the header, far more
    // than the library's own buffer holds.
    std::mt19937 random(1);
    // The body is 2 bytes of value, 2 of count and 65531 of name, 65535 in all. Pushing one more
    // byte below makes it 65536, which the 16-bit length cannot say.
    Values longest{{FieldType::card16, {9}, {}}, {FieldType::array8, {}, {random_bytes(random, 65531)}}};
    const Bytes bytes = std::get<Bytes>(any.c_encode(longest, 7));
    ASSERT_EQ(bytes.size(), 6u + 65535);
    EXPECT_EQ(bytes_of(any.cxx_encode(longest, 7).value()), bytes);
    EXPECT_EQ(tool_decoded(bytes), longest);
    EXPECT_EQ(std::get<Values>(any.c_decode(bytes)), with_version(schema().messages[3], 7, longest));
    EXPECT_EQ(std::get<Values>(any.cxx_decode(bytes)), with_version(schema().messages[3], 7, longest));
    // One more byte is one too many.
    longest[1].bytes[0].push_back(0);
    EXPECT_EQ(std::get<every_result>(any.c_encode(longest, 7)), every_too_long);
    EXPECT_EQ(any.cxx_encode(longest, 7).error().code(), varno::errc::too_long);
    // Every count at its largest and at 0.
    for (const bool full : {true, false}) {
        // The full message takes 6 for the header, 2 + 1000, 1 + 255 * 2, 1 + 255 * 4 and 1 + 255
        // * (2 + 3), 3816 bytes in all, and the tool must be able to write it. The empty one is 11
        // bytes: the header and four counts of 2, 1, 1 and 1 bytes.
        Values values{{FieldType::array8, {}, {Bytes(full ? 1000 : 0, 0xab)}},
                      {FieldType::array16, std::vector<std::uint32_t>(full ? 255 : 0, 65535), {}},
                      {FieldType::array32, std::vector<std::uint32_t>(full ? 255 : 0, 0xffffffff), {}},
                      {FieldType::arrayofarray8, {}, std::vector<Bytes>(full ? 255 : 0, Bytes(full ? 3 : 0, 1))}};
        const auto tool_bytes = tool_encoded(schema().messages[2], 3, values);
        ASSERT_TRUE(tool_bytes);
        EXPECT_EQ(std::get<Bytes>(arrays.c_encode(values, 3)), *tool_bytes);
        EXPECT_EQ(bytes_of(arrays.cxx_encode(values, 3).value()), *tool_bytes);
        EXPECT_EQ(std::get<Values>(arrays.c_decode(*tool_bytes)), values);
        EXPECT_EQ(std::get<Values>(arrays.cxx_decode(*tool_bytes)), values);
    }
}

Bytes with_length(Bytes bytes, std::size_t length) {
    // The length is written high byte first: 300 becomes 1 and 44. The bytes were taken by value,
    // so the caller's datagram is unchanged and can be used for further cases.
    bytes[4] = static_cast<std::uint8_t>(length >> 8);
    bytes[5] = static_cast<std::uint8_t>(length);
    return bytes;
}

TEST(Generated, MalformedDatagramsGiveTheirErrors) {
    const auto list = codecs();
    const auto& cards = list[1];
    const Bytes good = *tool_encoded(schema().messages[1], 1, {of(FieldType::card8, 1), of(FieldType::card16, 2),
                                                               of(FieldType::card32, 3)});
    ASSERT_EQ(good.size(), 13u);
    Bytes cut(good.begin(), good.end() - 1), longer = good;
    longer.push_back(0xee);
    Bytes other_version = good, other_opcode = good;
    other_version[1] = 2;
    other_opcode[3] = 9;
    // An array8 whose count is 65535 with nothing after it.
    const Bytes lying_count{0, 3, 0, 2, 0, 2, 0xff, 0xff};
    struct Case {
        const char* what;
        Bytes bytes;
        every_result c;
        every_::errc cxx;
        const char* tool;  // what the tool's error says, or "" for none
    };
    const std::vector<Case> cases{
        {"no bytes", {}, every_not_a_message, every_::errc::not_a_message, "header runs past"},
        {"five bytes", Bytes(good.begin(), good.begin() + 5), every_not_a_message, every_::errc::not_a_message,
         "header runs past"},
        {"cut by a byte", cut, every_length_mismatch, every_::errc::length_mismatch, "header's length is 7"},
        {"a byte over", longer, every_length_mismatch, every_::errc::length_mismatch, "header's length is 7"},
        {"fields past the length", with_length(cut, 6), every_cut_short, every_::errc::cut_short,
         "runs past the end"},
        {"bytes after the fields", with_length(longer, 8), every_extra_bytes, every_::errc::extra_bytes,
         "1 byte after the last field"},
        {"another version", other_version, every_wrong_version, every_::errc::unknown_message,
         "not in the schema"},
        {"another opcode", other_opcode, every_wrong_opcode, every_::errc::unknown_message,
         "not in the schema"},
        {"a count past the end", lying_count, every_wrong_opcode, every_::errc::cut_short,
         "runs past the end"},
    };
    varno_tool::Layout layout;
    layout.schema = &schema();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::get<every_result>(cards.c_decode(c.bytes)), c.c);
        const auto message = every_::decode(c.bytes);
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error().code(), c.cxx);
        EXPECT_NE(std::string(message.error().message()), "an unknown error");
        const auto decoded = varno_tool::decode_message(c.bytes, layout);
        if (*c.tool == '\0') {
            EXPECT_TRUE(decoded.whole()) << decoded.error;
        } else {
            EXPECT_NE(decoded.error.find(c.tool), std::string::npos) << decoded.error;
        }
    }
    // The C decode of the message the datagram holds says what the C++ one does.
    EXPECT_EQ(std::get<every_result>(list[2].c_decode(lying_count)), every_cut_short);
    EXPECT_EQ(every_::decode_as<every_::Cards_>(lying_count).error().code(),
              every_::errc::unknown_message);
    EXPECT_STREQ(every_result_message(every_cut_short), "a field runs past the end of the message");
    // The version its opcode's other message names is not AnyVersion's, though the bytes would read as one.
    const Bytes version_three{0, 3, 0, 2, 0, 4, 0, 7, 0, 0};
    EXPECT_EQ(std::get<every_result>(list[3].c_decode(version_three)), every_wrong_version);
    EXPECT_EQ(every_::decode_as<every_::AnyVersion_>(version_three).error().code(), every_::errc::unknown_message);
    EXPECT_EQ(std::get<every_result>(list[2].c_decode(version_three)), every_cut_short);
    // Nor is it written with that version: the bytes would be the other message's.
    every_AnyVersion_ theirs_version{3, 7, {0, nullptr}};
    VarnoBuffer untouched{nullptr, 0, 0, 0};
    EXPECT_EQ(every_AnyVersion_encode_(&theirs_version, &untouched), every_wrong_version);
    EXPECT_EQ(untouched.data, nullptr);
    EXPECT_EQ(every_::decode(version_three).error().code(), every_::errc::cut_short);
    EXPECT_NE(varno_tool::decode_message(version_three, layout).error.find("runs past the end"), std::string::npos);
}

// Keywords, macros and the code's own names, made identifiers, still round
// trip in both languages.
TEST(Generated, HostileNamesStillRoundTrip) {
    hostile_int_ c{};
    c.class_ = 1;
    c.errno_ = 2;
    c.message_ = 3;
    ASSERT_EQ(VarnoAllocARRAY8(&c.local_, 2), 1);
    c.local_.data[0] = 'h';
    c.local_.data[1] = 'i';
    VarnoBuffer buffer{};
    ASSERT_EQ(hostile_int_encode_(&c, &buffer), hostile_ok);
    const Bytes bytes(buffer.data, buffer.data + buffer.cursor);
    hostile_int_dispose_(&c);
    std::free(buffer.data);

    auto cxx = hostile_::decode_as<hostile_::int_>(bytes);
    ASSERT_TRUE(cxx.has_value());
    EXPECT_EQ(cxx->class_, 1);
    EXPECT_EQ(cxx->errno_, 2);
    EXPECT_EQ(cxx->message_, 3);
    EXPECT_EQ(Bytes(cxx->local_.begin(), cxx->local_.end()), (Bytes{'h', 'i'}));
    EXPECT_EQ(bytes_of(hostile_::encode(*cxx).value()), bytes);
    const auto any = hostile_::decode(bytes);
    ASSERT_TRUE(any.has_value());
    EXPECT_TRUE(any->holds<hostile_::int_>());
}

}  // namespace

namespace semantics {

using namespace every_;

// decode_as takes only the schema's messages: anything else is refused
// where it is written, not at link time.
template <class T>
concept decodable_as = requires(std::span<const CARD8> bytes) { decode_as<T>(bytes); };
static_assert(decodable_as<Cards_> && decodable_as<AnyVersion_>);
static_assert(!decodable_as<int> && !decodable_as<varno::array8> && !decodable_as<message>);

TEST(GeneratedCxx, AMessageOfAnyVersionIsSentAsVersionOneUnlessGivenAnother) {
    const auto sent = encode(AnyVersion_{});
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(bytes_of(*sent), (Bytes{0, 1, 0, 2, 0, 4, 0, 0, 0, 0}));
    AnyVersion_ other;
    other.version = 9;
    EXPECT_EQ(bytes_of(encode(other).value())[1], 9);
    // Version 3 is Arrays': its header would make the bytes that message.
    other.version = 3;
    EXPECT_EQ(encode(other).error().code(), varno::errc::out_of_range);
}

TEST(GeneratedCxx, AMovedFromMessageIsRefusedAsTheLibrarysOwnAre) {
    Arrays_ arrays{.bytes_ = made<varno::array8>(Bytes{1, 2})};
    Cards_ cards{.tiny_ = 1, .middle_ = 2, .large_ = 3};
    message any = cards;
    const Arrays_ taken = std::move(arrays);
    Cards_ moved_to;
    moved_to = std::move(cards);
    const message any_taken = std::move(any);
    for (const auto& refused : {encode(arrays), encode(cards), encode(any)}) {
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code(), varno::errc::no_message);
    }
    // What took the values encodes them, and a copy of it too.
    EXPECT_EQ(bytes_of(encode(taken).value()), (Bytes{0, 3, 0, 2, 0, 7, 0, 2, 1, 2, 0, 0, 0}));
    const Bytes cards_bytes{0, 1, 0, 1, 0, 7, 1, 0, 2, 0, 0, 0, 3};
    EXPECT_EQ(bytes_of(encode(moved_to).value()), cards_bytes);
    EXPECT_EQ(bytes_of(encode(any_taken).value()), cards_bytes);
    const Cards_ copy = moved_to;
    EXPECT_EQ(bytes_of(encode(copy).value()), cards_bytes);
    // Given a message again, it is one again.
    cards = copy;
    EXPECT_EQ(bytes_of(encode(cards).value()), cards_bytes);
    arrays = Arrays_{};
    EXPECT_TRUE(encode(arrays).has_value());
    // Moved onto itself, a message is still itself.
    Cards_& same = moved_to;
    moved_to = std::move(same);
    EXPECT_EQ(bytes_of(encode(moved_to).value()), cards_bytes);
    Arrays_ held{.bytes_ = made<varno::array8>(Bytes{1, 2})};
    Arrays_& itself = held;
    held = std::move(itself);
    EXPECT_EQ(bytes_of(encode(held).value()), (Bytes{0, 3, 0, 2, 0, 7, 0, 2, 1, 2, 0, 0, 0}));
}

}  // namespace semantics

// A C message decoded into again holds the second datagram's values and
// nothing of the first's is lost to the heap (the leak checker of the
// sanitizer builds sees to that).
TEST(GeneratedC, DecodingIntoAMessageAgainReleasesWhatItHeld) {
    const Bytes first{0, 3, 0, 2, 0, 16, 0, 2, 'a', 'b', 1, 0, 1, 1, 0, 0, 0, 7, 1, 0, 1, 'x'};
    const Bytes second{0, 3, 0, 2, 0, 6, 0, 1, 'z', 0, 0, 0};
    ASSERT_EQ(first.size(), 6u + 16);
    every_Arrays_ record{};
    for (const Bytes* bytes : {&first, &second, &first}) {
        Bytes copy = *bytes;
        VarnoBuffer buffer{copy.data(), static_cast<int32_t>(copy.size()), 0, static_cast<int32_t>(copy.size())};
        ASSERT_EQ(every_Arrays_decode_(&buffer, &record), every_ok);
        EXPECT_EQ(tool_decoded(*bytes), (Values{of(record.bytes_), of(record.shorts_), of(record.longs_),
                                                of(record.strings_)}));
    }
    // A failed decode leaves nothing held either.
    Bytes cut(first.begin(), first.end() - 1);
    cut[5] = 15;
    VarnoBuffer buffer{cut.data(), static_cast<int32_t>(cut.size()), 0, static_cast<int32_t>(cut.size())};
    EXPECT_EQ(every_Arrays_decode_(&buffer, &record), every_cut_short);
    EXPECT_EQ(record.bytes_.data, nullptr);
    EXPECT_EQ(record.strings_.data, nullptr);
    every_Arrays_dispose_(&record);
}

// A message of more fields than the C code writes a call a field: its loop
// over a table gives the bytes the C++ code's calls give, and reads them
// back, every type in turn.
TEST(GeneratedC, AMessageOfManyFieldsIsReadAndWrittenByItsTable) {
    hostile_Many_ c{};
    hostile_::Many_ cxx;
    c.f0_ = 200, cxx.f0_ = 200;
    c.f7_ = 9, cxx.f7_ = 9;
    c.f2_ = 0xbeef, cxx.f2_ = 0xbeef;
    c.f4_ = 0xdeadbeef, cxx.f4_ = 0xdeadbeef;
    c.f18_ = 0x12345678, cxx.f18_ = 0x12345678;
    ASSERT_EQ(VarnoAllocARRAY8(&c.f1_, 3), 1);
    std::memcpy(c.f1_.data, "abc", 3);
    cxx.f1_ = made<varno::array8>(Bytes{'a', 'b', 'c'});
    ASSERT_EQ(VarnoAllocARRAY16(&c.f3_, 2), 1);
    c.f3_.data[0] = 1, c.f3_.data[1] = 0xffff;
    cxx.f3_ = made<varno::array16>(std::vector<CARD16>{1, 0xffff});
    ASSERT_EQ(VarnoAllocARRAYofARRAY8(&c.f13_, 2), 1);
    ASSERT_EQ(VarnoAllocARRAY8(&c.f13_.data[1], 1), 1);
    c.f13_.data[1].data[0] = 'z';
    cxx.f13_ = made<varno::array_of_array8>(std::vector<Bytes>{{}, {'z'}});
    VarnoBuffer buffer{};
    ASSERT_EQ(hostile_Many_encode_(&c, &buffer), hostile_ok);
    const Bytes bytes(buffer.data, buffer.data + buffer.cursor);
    EXPECT_EQ(static_cast<std::size_t>(buffer.cursor), hostile_Many_size_(&c));
    EXPECT_EQ(bytes_of(encode(cxx).value()), bytes);
    hostile_Many_dispose_(&c);
    std::free(buffer.data);

    Bytes copy = bytes;
    VarnoBuffer in{copy.data(), static_cast<int32_t>(copy.size()), 0, static_cast<int32_t>(copy.size())};
    hostile_Many_ back{};
    ASSERT_EQ(hostile_Many_decode_(&in, &back), hostile_ok);
    EXPECT_EQ(back.f0_, 200);
    EXPECT_EQ(back.f2_, 0xbeef);
    EXPECT_EQ(back.f4_, 0xdeadbeefu);
    EXPECT_EQ(back.f18_, 0x12345678u);
    EXPECT_EQ(Bytes(back.f1_.data, back.f1_.data + back.f1_.length), (Bytes{'a', 'b', 'c'}));
    ASSERT_EQ(back.f3_.length, 2);
    EXPECT_EQ(back.f3_.data[1], 0xffff);
    ASSERT_EQ(back.f13_.length, 2);
    EXPECT_EQ(back.f13_.data[1].length, 1);
    EXPECT_EQ(hostile_::decode_as<hostile_::Many_>(bytes).value(), cxx);
    // Decoded into again, and then the faults, the same as a message of few fields.
    ASSERT_EQ(hostile_Many_decode_(&in, &back), hostile_ok);
    struct Fault {
        Bytes bytes;
        hostile_result result;
    };
    Bytes longer = bytes, cut = bytes, lying = bytes;
    longer.push_back(0);
    longer[5] = static_cast<std::uint8_t>(longer.size() - 6);
    longer[4] = static_cast<std::uint8_t>((longer.size() - 6) >> 8);
    cut.pop_back();
    cut[5] = static_cast<std::uint8_t>(cut.size() - 6);
    cut[4] = static_cast<std::uint8_t>((cut.size() - 6) >> 8);
    lying[5] = static_cast<std::uint8_t>(lying[5] + 1);
    for (auto& [fault, result] : std::vector<Fault>{{longer, hostile_extra_bytes}, {cut, hostile_cut_short},
                                                   {lying, hostile_length_mismatch}}) {
        VarnoBuffer bad{fault.data(), static_cast<int32_t>(fault.size()), 0, static_cast<int32_t>(fault.size())};
        EXPECT_EQ(hostile_Many_decode_(&bad, &back), result);
        EXPECT_EQ(back.f1_.data, nullptr);
        EXPECT_EQ(back.f13_.data, nullptr);
    }
    hostile_Many_dispose_(&back);
}
