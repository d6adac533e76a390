// SPDX-License-Identifier: MIT
// What the C++ glue that random_schemas writes gives the differential test
// of the decoders: for each random schema, its decode and each message's
// decode_as, through the generated code's documented interface only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <varno.hpp>

namespace random_decoders {

using Tape = std::vector<std::uint32_t>;

// What a decoder said of a datagram: the error's name or "ok", the
// message's place in the schema, and its values as random_decoders.h
// lays them.
struct Verdict {
    std::string verdict;
    std::size_t index = 0;
    Tape tape;
};

inline void put(Tape& tape, std::uint32_t card) { tape.push_back(card); }
template <class Array>
requires(!std::is_integral_v<Array>) void put(Tape& tape, const Array& array) {
    tape.push_back(static_cast<std::uint32_t>(array.size()));
    for (const auto& element : array) put(tape, element);
}

// Any namespace's error, by its code's name.
template <class Error>
const char* name_of(const Error& error) {
    using errc = std::remove_cvref_t<decltype(error.code())>;
    switch (error.code()) {
    case errc::not_a_message:
        return "not_a_message";
    case errc::unknown_message:
        return "unknown_message";
    case errc::length_mismatch:
        return "length_mismatch";
    case errc::cut_short:
        return "cut_short";
    case errc::extra_bytes:
        return "extra_bytes";
    case errc::heap_refused:
        return "heap_refused";
    }
    return "an unknown error";
}
template <class Error>
Verdict failed(const Error& error) {
    return {name_of(error), 0, {}};
}

// A message decoded encodes to the very datagram it was read from.
inline void encoded_again(const varno::result<varno::buffer>& encoded, std::span<const CARD8> datagram,
                          Verdict& verdict) {
    if (!encoded) {
        verdict.verdict = "refused to encode again: " + std::string(encoded.error().message());
        return;
    }
    const auto bytes = encoded->bytes();
    if (!std::equal(bytes.begin(), bytes.end(), datagram.begin(), datagram.end())) {
        verdict.verdict = "encoded again otherwise";
    }
}

using Decode = Verdict (*)(std::span<const CARD8> datagram);
struct Schema {
    Decode decode;                  // ns::decode
    std::vector<Decode> decode_as;  // ns::decode_as<M>, for each message M
};
extern const std::vector<Schema> cxx_schemas;

}  // namespace random_decoders
