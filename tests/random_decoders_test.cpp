// SPDX-License-Identifier: MIT
// One verdict for every decoder, over random schemas: the C and C++ code
// varno generate wrote from each (support/random_schemas.cpp made the
// schemas at build time, from a seed) against the tool's own decoder, on
// datagrams made from each message: well-formed, cut, with a lying length,
// bytes after the last field, an opcode or version the schema lacks, counts
// past the end, another message's header, bits flipped, random bytes, more
// bytes than any message has. Each
// decoder must give the verdict varno-schema(5) tables for the tool's: the
// same error, or success and the same values. The datagrams come from a seed
// too: VARNO_DIFFERENTIAL_SEED=N runs another set, and a failure prints the
// seeds, the schema and the datagram.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "decode.hpp"
#include "random_decoders.h"
#include "random_decoders.hpp"
#include "schema.hpp"

namespace {

using random_decoders::Tape;
using varno_fields::FieldType;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned default_seed = 20270104;

unsigned datagram_seed() {
    const char* given = std::getenv("VARNO_DIFFERENTIAL_SEED");
    return given != nullptr && *given != '\0' ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : default_seed;
}

std::string schema_path(int s) { return VARNO_RANDOM_SCHEMA_DIR "/random" + std::to_string(s) + ".schema"; }

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < 96; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    if (bytes.size() > 96) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text.empty() ? "-" : text;
}

void put_tape(Tape& tape, const varno_tool::FieldValue& value) {
    const auto shape = varno_fields::info(value.type).shape;
    if (shape == varno_fields::Shape::card) {
        tape.push_back(value.numbers.at(0));
    } else if (shape == varno_fields::Shape::numbers) {
        tape.push_back(static_cast<std::uint32_t>(value.numbers.size()));
        tape.insert(tape.end(), value.numbers.begin(), value.numbers.end());
    } else {
        const bool list = shape == varno_fields::Shape::strings;
        if (list) tape.push_back(static_cast<std::uint32_t>(value.bytes.size()));
        for (const auto& element : value.bytes) {
            tape.push_back(static_cast<std::uint32_t>(element.size()));
            tape.insert(tape.end(), element.begin(), element.end());
        }
    }
}

// ---- the tool's verdict, by the words of its error (varno-schema(5))

struct ToolVerdict {
    std::string verdict;
    const varno_tool::MessageType* type = nullptr;
    Tape tape;
};

std::string verdict_of(const varno_tool::Decoded& decoded) {
    const std::string& error = decoded.error;
    if (!decoded.header_read) return "not_a_message";
    if (decoded.type == nullptr) return "unknown_message";
    if (error.empty()) return "ok";
    if (error.starts_with("the header's length is ")) return "length_mismatch";
    if (error.ends_with(") runs past the end of the message")) return "cut_short";
    if (error.ends_with(" after the last field")) return "extra_bytes";
    return "unclassified: " + error;
}

ToolVerdict tool_verdict(const varno_tool::Schema& schema, const Bytes& bytes) {
    varno_tool::Layout layout;
    layout.schema = &schema;
    const auto decoded = varno_tool::decode_datagram(bytes, layout);
    ToolVerdict verdict{verdict_of(decoded), decoded.type, {}};
    // decode reads a datagram as listen does; only its words for one under 6 bytes differ.
    const auto as_decode = varno_tool::decode_message(bytes, layout);
    if (verdict_of(as_decode) != verdict.verdict) {
        verdict.verdict = "decode says " + verdict_of(as_decode) + ", listen " + verdict.verdict;
    }
    if (verdict.verdict == "ok") {
        if (!decoded.type->version) verdict.tape.push_back(decoded.header.version);
        for (const auto& field : decoded.fields) put_tape(verdict.tape, field.value);
    }
    return verdict;
}

// ---- datagrams, written here by hand from the wire format

struct Encoded {
    Bytes bytes;
    std::vector<std::size_t> starts;  // where each field begins
    Tape tape;                        // what a decoder must give
};

void put_big(Bytes& bytes, std::uint32_t value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
}

void set_length(Bytes& bytes, std::size_t length) {
    bytes[4] = static_cast<std::uint8_t>(length >> 8);
    bytes[5] = static_cast<std::uint8_t>(length);
}

std::uint32_t pick(std::mt19937& random, std::uint32_t max) {
    switch (random() % 4) {
    case 0:
        return 0;
    case 1:
        return max;
    default:
        return std::uniform_int_distribution<std::uint32_t>(0, max)(random);
    }
}

// Random values, most counts small, a few at their largest; the whole within the header's length.
Encoded encoded(std::mt19937& random, const varno_tool::MessageType& type, CARD16 version) {
    const bool long_arrays = random() % 16 == 0;
    Encoded e;
    put_big(e.bytes, version, 2);
    put_big(e.bytes, type.opcode, 2);
    put_big(e.bytes, 0, 2);
    if (!type.version) e.tape.push_back(version);
    for (const auto& field : type.fields) {
        const auto& info = varno_fields::info(field.type);
        e.starts.push_back(e.bytes.size());
        // Room for the fields after this one, each a card or an empty array at least.
        const std::size_t reserve = 8 + 4 * type.fields.size();
        const std::size_t used = e.bytes.size() + reserve;
        const std::size_t room = used < 6 + 65535 ? 6 + 65535 - used : 0;
        std::uint32_t count = long_arrays ? pick(random, info.elements_max) : pick(random, 4);
        switch (info.shape) {
        case varno_fields::Shape::card: {
            const std::uint32_t value = pick(random, info.element_max);
            put_big(e.bytes, value, info.element_bytes);
            e.tape.push_back(value);
            break;
        }
        case varno_fields::Shape::bytes:
        case varno_fields::Shape::numbers: {
            const std::size_t width = std::max<std::size_t>(info.element_bytes, 1);
            const std::uint32_t max = info.shape == varno_fields::Shape::bytes ? 255 : info.element_max;
            count = static_cast<std::uint32_t>(std::min<std::size_t>(count, room / width));
            put_big(e.bytes, count, info.count_bytes);
            e.tape.push_back(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t value = pick(random, max);
                put_big(e.bytes, value, width);
                e.tape.push_back(value);
            }
            break;
        }
        case varno_fields::Shape::strings: {
            count = static_cast<std::uint32_t>(std::min<std::size_t>(count, room / 300));
            put_big(e.bytes, count, info.count_bytes);
            e.tape.push_back(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t length = random() % 4 == 0 ? pick(random, 290) : pick(random, 3);
                put_big(e.bytes, length, 2);
                e.tape.push_back(length);
                for (std::uint32_t b = 0; b < length; ++b) {
                    const auto byte = static_cast<std::uint8_t>(random());
                    e.bytes.push_back(byte);
                    e.tape.push_back(byte);
                }
            }
            break;
        }
        }
    }
    set_length(e.bytes, e.bytes.size() - 6);
    return e;
}

// A datagram made from a message, and the verdict it must have where its making decides it
// ("" where only the decoders' agreement is asked).
struct Datagram {
    const char* kind;
    Bytes bytes;
    std::string expected;
    const Tape* tape = nullptr;  // a well-formed one's values
};

std::vector<Datagram> datagrams(std::mt19937& random, const varno_tool::Schema& schema, std::size_t m,
                                const Encoded& e) {
    const auto& type = schema.messages[m];
    const Bytes& good = e.bytes;
    const std::size_t size = good.size();
    std::vector<Datagram> made;
    made.push_back({"well-formed", good, "ok", &e.tape});
    {
        const std::size_t cut = random() % size;
        made.push_back({"cut, its length kept", Bytes(good.begin(), good.begin() + static_cast<long>(cut)),
                        cut < 6 ? "not_a_message" : "length_mismatch"});
    }
    if (size > 6) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(6 + random() % (size - 6)));
        set_length(cut, cut.size() - 6);
        made.push_back({"cut, its length true", cut, "cut_short"});
    }
    {
        Bytes lying = good;
        std::size_t length = size - 6;
        switch (random() % 4) {
        case 0:
            length = 0 == size - 6 ? 1 : 0;
            break;
        case 1:
            length = 65535 == size - 6 ? 65534 : 65535;
            break;
        default:
            length = (length + 1 + random() % 16) % 65536;
        }
        set_length(lying, length);
        made.push_back({"a lying length", lying, "length_mismatch"});
    }
    if (size < 6 + 65535) {
        Bytes longer = good;
        const std::size_t extra = random() % 8 == 0 ? random() % (6 + 65535 - size) + 1 : 1 + random() % 3;
        for (std::size_t i = 0; i < extra; ++i) longer.push_back(static_cast<std::uint8_t>(random()));
        set_length(longer, longer.size() - 6);
        made.push_back({"bytes after the last field", longer, "extra_bytes"});
    }
    if (random() % 32 == 0) {
        Bytes huge = good;
        huge.resize(6 + 65535 + 1 + random() % 4096, 0xa5);
        made.push_back({"longer than any message", huge, "length_mismatch"});
    }
    {
        // An opcode no message has; a version no message of an opcode has, where none takes any.
        Bytes other = good;
        CARD16 opcode = 0;
        for (bool taken = true; taken;) {
            opcode = static_cast<CARD16>(random());
            taken = std::any_of(schema.messages.begin(), schema.messages.end(),
                                [&](const auto& message) { return message.opcode == opcode; });
        }
        other[2] = static_cast<std::uint8_t>(opcode >> 8);
        other[3] = static_cast<std::uint8_t>(opcode);
        made.push_back({"an unknown opcode", other, "unknown_message"});
        const bool any = std::any_of(schema.messages.begin(), schema.messages.end(), [&](const auto& message) {
            return message.opcode == type.opcode && !message.version;
        });
        if (!any) {
            CARD16 version = 0;
            for (bool taken = true; taken;) {
                version = static_cast<CARD16>(random() % 2 ? random() % 8 : random());
                taken = std::any_of(schema.messages.begin(), schema.messages.end(), [&](const auto& message) {
                    return message.opcode == type.opcode && message.version == version;
                });
            }
            other = good;
            other[0] = static_cast<std::uint8_t>(version >> 8);
            other[1] = static_cast<std::uint8_t>(version);
            made.push_back({"an unknown version", other, "unknown_message"});
        }
    }
    for (std::size_t f = 0; f < type.fields.size(); ++f) {
        const auto& info = varno_fields::info(type.fields[f].type);
        if (info.shape == varno_fields::Shape::card) continue;
        const std::size_t at = e.starts[f];
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < info.count_bytes; ++i) count = count << 8 | good[at + i];
        if (count < info.elements_max && random() % 2 == 0) {
            // A count past what follows: past the end when nothing follows the array.
            Bytes more = good;
            const auto raised = count + 1 + static_cast<std::uint32_t>(random() % (info.elements_max - count));
            for (std::size_t i = 0; i < info.count_bytes; ++i) {
                more[at + i] = static_cast<std::uint8_t>(raised >> (8 * (info.count_bytes - 1 - i)));
            }
            made.push_back({"a count raised", more, f + 1 == type.fields.size() ? "cut_short" : ""});
        }
        if (random() % 2 == 0) {
            // The largest count with nothing after it.
            Bytes largest(good.begin(), good.begin() + static_cast<long>(at));
            put_big(largest, info.elements_max, info.count_bytes);
            set_length(largest, largest.size() - 6);
            made.push_back({"the largest count, nothing after", largest, "cut_short"});
        }
    }
    {
        // Another message's header over these fields, its length true.
        const auto& other = schema.messages[random() % schema.messages.size()];
        Bytes crossed = good;
        const CARD16 version = other.version.value_or(static_cast<CARD16>(random()));
        crossed[0] = static_cast<std::uint8_t>(version >> 8);
        crossed[1] = static_cast<std::uint8_t>(version);
        crossed[2] = static_cast<std::uint8_t>(other.opcode >> 8);
        crossed[3] = static_cast<std::uint8_t>(other.opcode);
        made.push_back({"another message's header", crossed, ""});
    }
    {
        Bytes flipped = good;
        for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
            flipped[random() % size] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        made.push_back({"bits flipped", flipped, ""});
    }
    {
        Bytes noise(random() % 24);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        // Now and then with this message's opcode, so that some read as it.
        if (noise.size() >= 4 && random() % 2 == 0) {
            noise[2] = good[2];
            noise[3] = good[3];
        }
        made.push_back({"random bytes", noise, noise.size() < 6 ? "not_a_message" : ""});
    }
    return made;
}

// ---- the decoders against the tool

extern "C" void put_on_tape(void* tape, std::uint32_t value) { static_cast<Tape*>(tape)->push_back(value); }

std::string tape_text(const Tape& tape) {
    std::string text;
    for (std::size_t i = 0; i < tape.size() && i < 24; ++i) text += (i ? " " : "") + std::to_string(tape[i]);
    return tape.size() > 24 ? text + " ... (" + std::to_string(tape.size()) + " values)" : text;
}

struct Differential {
    unsigned seed;
    int failures = 0;
    std::size_t datagrams = 0;

    void fail(int s, const std::string& message, const Datagram& d, const std::string& what) {
        if (++failures > 20) return;  // enough to go on
        ADD_FAILURE() << what << "\n  datagram seed " << seed << " (VARNO_DIFFERENTIAL_SEED), schema " << schema_path(s)
                      << ", made from " << message << ": " << d.kind << "\n  " << hex(d.bytes);
    }

    void check(int s, const varno_tool::Schema& schema, std::size_t m, const Datagram& d,
               const std::vector<Bytes>& priors) {
        ++datagrams;
        const std::string& from = schema.messages[m].name;
        const ToolVerdict tool = tool_verdict(schema, d.bytes);
        if (!d.expected.empty() && tool.verdict != d.expected) {
            fail(s, from, d, "the tool says " + tool.verdict + ", not " + d.expected);
        }
        if (d.tape != nullptr && tool.tape != *d.tape) {
            fail(s, from, d, "the tool reads " + tape_text(tool.tape) + ", not " + tape_text(*d.tape));
        }
        const bool short_datagram = d.bytes.size() < 6;
        const CARD16 opcode = short_datagram ? 0 : static_cast<CARD16>(d.bytes[2] << 8 | d.bytes[3]);
        // Exactly as many bytes as the datagram, so that a read past them is the sanitizer's to see.
        const auto storage = std::make_unique<CARD8[]>(std::max<std::size_t>(d.bytes.size(), 1));
        std::copy(d.bytes.begin(), d.bytes.end(), storage.get());
        const auto size = static_cast<int32_t>(d.bytes.size());
        const VarnoBuffer datagram{size == 0 ? nullptr : storage.get(), size, 0, size};
        const std::span<const CARD8> bytes(storage.get(), d.bytes.size());
        for (std::size_t j = 0; j < schema.messages.size(); ++j) {
            const auto& message = schema.messages[j];
            const bool is = tool.type == &message;
            // The C decode of one message names which of opcode and version is another's.
            const std::string c_expected = short_datagram             ? "not_a_message"
                                           : is                       ? tool.verdict
                                           : message.opcode != opcode ? "wrong_opcode"
                                                                      : "wrong_version";
            Bytes prior_bytes = priors[j];
            const VarnoBuffer prior{prior_bytes.data(), static_cast<int32_t>(prior_bytes.size()), 0,
                                    static_cast<int32_t>(prior_bytes.size())};
            Tape c_tape;
            const std::string c = random_c_decoders[s][j](&prior, &datagram, put_on_tape, &c_tape);
            if (c != c_expected) {
                fail(s, from, d,
                     "C " + message.name + "_decode_ says " + c + ", the tool " + tool.verdict + " (so C " +
                         c_expected + ")");
            } else if (c == "ok" && c_tape != tool.tape) {
                fail(
                    s, from, d,
                    "C " + message.name + "_decode_ reads " + tape_text(c_tape) + ", the tool " + tape_text(tool.tape));
            }
            const std::string as_expected = short_datagram ? "not_a_message" : is ? tool.verdict : "unknown_message";
            const auto as = random_decoders::cxx_schemas[static_cast<std::size_t>(s)].decode_as[j](bytes);
            if (as.verdict != as_expected) {
                fail(s, from, d,
                     "C++ decode_as<" + message.name + "_> says " + as.verdict + ", the tool " + tool.verdict +
                         " (so C++ " + as_expected + ")");
            } else if (as.verdict == "ok" && as.tape != tool.tape) {
                fail(s, from, d,
                     "C++ decode_as<" + message.name + "_> reads " + tape_text(as.tape) + ", the tool " +
                         tape_text(tool.tape));
            }
        }
        const std::string expected = short_datagram         ? "not_a_message"
                                     : tool.type == nullptr ? "unknown_message"
                                                            : tool.verdict;
        const auto any = random_decoders::cxx_schemas[static_cast<std::size_t>(s)].decode(bytes);
        if (any.verdict != expected) {
            fail(s, from, d, "C++ decode says " + any.verdict + ", the tool " + tool.verdict);
        } else if (any.verdict == "ok" && (&schema.messages[any.index] != tool.type || any.tape != tool.tape)) {
            fail(s, from, d,
                 "C++ decode reads " + schema.messages[any.index].name + " " + tape_text(any.tape) + ", the tool " +
                     tool.type->name + " " + tape_text(tool.tape));
        }
    }
};

TEST(GeneratedDecoders, GiveTheToolsVerdictOnDatagramsFromRandomSchemas) {
    ASSERT_EQ(random_schema_count, static_cast<int>(random_decoders::cxx_schemas.size()));
    ASSERT_GT(random_schema_count, 0);
    Differential differential{datagram_seed()};
    std::size_t messages = 0;
    std::map<std::string, std::size_t> kinds;
    for (int s = 0; s < random_schema_count && differential.failures <= 20; ++s) {
        std::string error;
        const auto schema = varno_tool::load_schema(schema_path(s), error);
        ASSERT_TRUE(schema) << error;
        ASSERT_EQ(static_cast<int>(schema->messages.size()), random_message_counts[s]) << schema_path(s);
        std::mt19937 random(differential.seed + static_cast<unsigned>(s));
        // What each message's C decoder decodes first: a well-formed message of its own.
        std::vector<Bytes> priors;
        for (const auto& type : schema->messages) {
            priors.push_back(encoded(random, type, type.version.value_or(static_cast<CARD16>(random()))).bytes);
        }
        for (std::size_t m = 0; m < schema->messages.size(); ++m) {
            const auto& type = schema->messages[m];
            ++messages;
            for (int round = 0; round < 12; ++round) {
                // Any version for a message of any version, but the ones its opcode's others name.
                CARD16 version = 0;
                for (bool taken = true; taken;) {
                    version = type.version.value_or(static_cast<CARD16>(random() % 2 ? random() % 4 : random()));
                    const varno_tool::MessageType* found = schema->find({version, type.opcode, 0});
                    taken = found != &type;
                }
                const Encoded e = encoded(random, type, version);
                for (const auto& d : datagrams(random, *schema, m, e)) {
                    ++kinds[d.kind];
                    differential.check(s, *schema, m, d, priors);
                }
            }
        }
    }
    std::printf("%zu datagrams from %zu messages of %d schemas, seed %u:", differential.datagrams, messages,
                random_schema_count, differential.seed);
    for (const auto& [kind, count] : kinds) std::printf(" %s %zu,", kind.c_str(), count);
    std::printf("\n");
    EXPECT_EQ(differential.failures, 0);
}

}  // namespace
