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
// The largest message the library receives whole (VarnoBufferCapacity): the
// well-formed inputs are no longer.
constexpr std::size_t largest_message = VarnoBufferCapacity;

// The inputs, the same for the same schema, messages, seed and answers:
// first each message's well-formed instances at and around its fields'
// limits, then mutations of them without end. Values are drawn across the
// whole width of a field (as many of each bit length as of any other), and
// near the values of inputs the peer answered differently.
class ProbeInputs {
public:
    ProbeInputs(const Schema& schema, std::vector<const MessageType*> messages, std::uint64_t seed);
    ProbeInput next();
    // The peer answered this input unlike the others of its message: later
    // inputs take values near its own.
    void behaved_differently(const ProbeInput& input);
    // The well-formed instances with every array empty or of one element:
    // small messages a healthy peer answers.
    std::vector<ProbeInput> plain() const;

private:
    ProbeInput mutated();

    const Schema& schema_;
    std::vector<const MessageType*> messages_;
    std::vector<ProbeInput> well_formed_;
    std::vector<ProbeInput> different_;
    std::size_t sent_well_formed_ = 0;
    std::size_t plain_ = 0;  // the first plain_ of well_formed_
    std::mt19937_64 random_;
};

// The byte offsets where a well-formed message's fields begin, the header
// first (0) and its end last: where a cut falls between fields.
std::vector<std::size_t> field_boundaries(const Bytes& message, const MessageType& type);

struct Shrunk {
    Bytes bytes;            // the smallest input found that still fails
    std::size_t tries = 0;  // candidates given to fails
    bool smaller = false;   // false: nothing smaller failed, bytes is the input
};

// The smallest input that still fails (fails(input) true), trying at most
// tries candidates. Candidates are made from the message as the schema
// reads it, its header's length and every count agreeing with the bytes:
// trailing fields dropped, an array emptied, its count halved or an
// element dropped with their elements, a card or an element made the
// least value that still fails; only then cuts that break the framing
// (prefixes, runs of bytes taken out, counts lowered alone). A candidate is
// tried only when it is shorter than the best so far, or as long and
// smaller byte by byte, so the result is never longer than the input and
// the search ends. input itself must fail.
Shrunk shrink(const Bytes& input, const Schema& schema, const std::function<bool(const Bytes&)>& fails,
              std::size_t tries);

}  // namespace varno_tool
