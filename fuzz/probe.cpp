// SPDX-License-Identifier: MIT
// varno probe's inputs and shrinker, without a network: any bytes as a
// schema (up to the first NUL) and a seed and a peer (the bytes after).
// The inputs stay within a datagram and say what they are; the shrinker,
// against a peer made up from the peer bytes, gives back an input that
// still stops that peer, never a longer one, within its tries, and says
// "not shrunk" exactly when it gives the input back. A peer that reads
// every message whole and stops on an array of more than k elements gets
// the message of k + 1 elements, its framing whole.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "decode.hpp"
#include "probe.hpp"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "probe: %s\n", what);
        std::abort();
    }
}

// The most elements of any array field of a message that decodes whole;
// -1 for a message that does not.
long most_elements(const varno_tool::Bytes& bytes, const varno_tool::Schema& schema) {
    varno_tool::Layout layout;
    layout.schema = &schema;
    const auto decoded = varno_tool::decode_datagram(bytes, layout);
    if (!decoded.whole() || decoded.type == nullptr || decoded.unread.value_or(0) != 0) return -1;
    long most = 0;
    for (const auto& field : decoded.fields) {
        const auto shape = varno_fields::info(field.value.type).shape;
        long count = 0;
        if (shape == varno_fields::Shape::bytes) count = static_cast<long>(field.value.bytes[0].size());
        if (shape == varno_fields::Shape::numbers) count = static_cast<long>(field.value.numbers.size());
        if (shape == varno_fields::Shape::strings) count = static_cast<long>(field.value.bytes.size());
        most = std::max(most, count);
    }
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\0'), input.size());
    std::string error;
    const auto schema = varno_tool::parse_schema(input.substr(0, split), "fuzz", error);
    if (!schema) return 0;
    const std::string_view rest = input.substr(std::min(split + 1, input.size()));
    std::uint64_t seed = 0;
    for (const char c : rest.substr(0, 8)) seed = seed << 8 | static_cast<std::uint8_t>(c);
    const std::uint8_t byte8 = rest.size() > 8 ? static_cast<std::uint8_t>(rest[8]) : 0xff;
    const std::uint8_t byte9 = rest.size() > 9 ? static_cast<std::uint8_t>(rest[9]) : 4;
    const std::uint8_t kind = rest.size() > 10 ? static_cast<std::uint8_t>(rest[10]) % 3 : 0;
    // The made-up peers: one that stops on a byte at a place; one that
    // validates every message and stops on an array of more than k
    // elements; one that stops on any header whose length lies.
    const std::size_t fault_at = byte9 % 16;
    const long k = byte8 % 40;
    const auto lies = [](const varno_tool::Bytes& b) {
        return b.size() >= 6 && static_cast<std::size_t>(b[4] << 8 | b[5]) != b.size() - 6;
    };
    const auto stops = [&](const varno_tool::Bytes& b) {
        if (kind == 0) return b.size() > fault_at && b[fault_at] == byte8;
        if (kind == 1) return most_elements(b, *schema) > k;
        return lies(b);
    };

    std::vector<const varno_tool::MessageType*> messages;
    for (const auto& type : schema->messages) messages.push_back(&type);
    varno_tool::ProbeInputs inputs(*schema, messages, seed);
    int shrunk_inputs = 0;  // a few per run: each shrink is many candidates
    for (int i = 0; i < 48; ++i) {
        const auto made = inputs.next();
        check(made.bytes.size() <= varno_tool::largest_datagram, "an input longer than a datagram");
        check(!made.kind.empty(), "an input that says not what it is");
        check(made.message.empty() || schema->named(made.message) != nullptr, "a message the schema lacks");
        if (i % 5 == 0) inputs.behaved_differently(made);
        if (!stops(made.bytes) || ++shrunk_inputs > 3) continue;
        std::size_t tried = 0;
        const auto shrunk = varno_tool::shrink(
            made.bytes, *schema,
            [&](const varno_tool::Bytes& candidate) {
                ++tried;
                check(candidate.size() <= made.bytes.size(), "a candidate longer than the input");
                return stops(candidate);
            },
            60);
        check(tried <= 60 && tried == shrunk.tries, "more tries than allowed, or than counted");
        check(stops(shrunk.bytes), "a shrunk input that no longer stops the peer");
        check(shrunk.bytes.size() <= made.bytes.size(), "a shrunk input longer than the input");
        check(shrunk.smaller == (shrunk.bytes != made.bytes), "\"not shrunk\" said of a changed input, or not said");
        if (kind == 0) check(shrunk.bytes.size() >= fault_at + 1, "shorter than the fault allows");
        // With room to search, a count over k comes down to k + 1.
        if (kind == 1 && tried < 60) check(most_elements(shrunk.bytes, *schema) == k + 1, "not k + 1 elements");
        if (kind == 2) check(shrunk.bytes.size() <= 7 || tried == 60, "a lying length kept more than a header");
    }
    return 0;
}
