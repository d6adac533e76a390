// SPDX-License-Identifier: MIT
// varno probe's inputs and shrinker, without a network: any bytes as a
// schema (up to the first NUL) and a seed and a fault (the bytes after).
// The inputs stay within a datagram and say what they are; the shrinker,
// against a peer made up from the fault bytes, gives back an input that
// still stops that peer, never a longer one, within its tries.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "probe.hpp"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "probe: %s\n", what);
        std::abort();
    }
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
    // The made-up peer stops on an input holding this byte at this place.
    const std::uint8_t fault_byte = rest.size() > 8 ? static_cast<std::uint8_t>(rest[8]) : 0xff;
    const std::size_t fault_at = rest.size() > 9 ? static_cast<std::uint8_t>(rest[9]) % 16 : 4;
    const auto stops = [&](const varno_tool::Bytes& b) { return b.size() > fault_at && b[fault_at] == fault_byte; };

    std::vector<const varno_tool::MessageType*> messages;
    for (const auto& type : schema->messages) messages.push_back(&type);
    varno_tool::ProbeInputs inputs(*schema, messages, seed);
    for (int i = 0; i < 64; ++i) {
        const auto made = inputs.next();
        check(made.bytes.size() <= varno_tool::largest_datagram, "an input longer than a datagram");
        check(!made.kind.empty(), "an input that says not what it is");
        check(made.message.empty() || schema->named(made.message) != nullptr, "a message the schema lacks");
        if (!stops(made.bytes)) continue;
        std::size_t tried = 0;
        const auto shrunk = varno_tool::shrink(
            made.bytes, *schema,
            [&](const varno_tool::Bytes& candidate) {
                ++tried;
                return stops(candidate);
            },
            40);
        check(tried <= 40, "more tries than allowed");
        check(stops(shrunk), "a shrunk input that no longer stops the peer");
        check(shrunk.size() <= made.bytes.size(), "a shrunk input longer than the input");
        // The fault needs fault_at + 1 bytes and no more.
        check(shrunk.size() >= fault_at + 1, "shorter than the fault allows");
    }
    return 0;
}
