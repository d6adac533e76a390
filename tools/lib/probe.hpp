// SPDX-License-Identifier: MIT
// What varno probe sends a peer, and how it makes an input that stops the
// peer smaller: no sockets here, so that both run under a fuzzer.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "schema.hpp"
#include "text.hpp"

namespace varno_tool {

struct ProbeInput {
    Bytes bytes;
    std::string kind;     // what it is: "well-formed", "cut", "length", "count", ...
    std::string message;  // the schema's message it was made from, or empty
};

// The largest UDP payload over IPv4.
constexpr std::size_t largest_datagram = 65507;

// The inputs, the same for the same schema, messages and seed: first each
// message's well-formed instances at and around its fields' limits, then
// mutations of them without end.
class ProbeInputs {
public:
    ProbeInputs(const Schema& schema, std::vector<const MessageType*> messages, std::uint64_t seed);
    ProbeInput next();

private:
    ProbeInput mutated();

    const Schema& schema_;
    std::vector<const MessageType*> messages_;
    std::vector<ProbeInput> well_formed_;
    std::size_t sent_well_formed_ = 0;
    std::mt19937_64 random_;
};

// The byte offsets where a well-formed message's fields begin, the header
// first (0) and its end last: where a cut falls between fields.
std::vector<std::size_t> field_boundaries(const Bytes& message, const MessageType& type);

// The smallest input found that still stops the peer (fails(input) true),
// trying at most tries candidates: fewer fields, fewer bytes, smaller
// counts, the header's length made to fit. input itself must fail.
Bytes shrink(const Bytes& input, const Schema& schema, const std::function<bool(const Bytes&)>& fails,
             std::size_t tries);

}  // namespace varno_tool
