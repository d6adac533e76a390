// SPDX-License-Identifier: MIT
// Byte helpers: big-endian wire integers, the size of the wire header and
// little-endian cipher words.
//
// The loads and stores make the cipher's words the same whatever the host's
// byte order. On a little-endian host they are plain word moves: built from
// bytes, the compiler assembles the stored word a byte at a time, which lies
// on the cipher's critical path.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace varno {

// Encoded header: version, opcode and length, two bytes each. No message is
// shorter.
inline constexpr std::int32_t header_bytes = 6;

// The host's value with its bytes in the other order (CARD8 unchanged); the
// compiler turns these shifts into its byte-swap instruction.
template <class Card>
constexpr Card byte_swapped(Card v) noexcept {
    static_assert(std::is_unsigned_v<Card> && sizeof(Card) <= 4);
    if constexpr (sizeof(Card) == 1) {
        return v;
    } else if constexpr (sizeof(Card) == 2) {
        return static_cast<Card>(v << 8 | v >> 8);
    } else {
        return static_cast<Card>(v << 24 | (v & 0xff00) << 8 | (v >> 8 & 0xff00) | v >> 24);
    }
}

// A wire integer, most significant byte first. On a little-endian host one
// load and a byte swap, which also lets the compiler vectorise array loops.
template <class Card>
constexpr Card load_be(const std::uint8_t* bytes) noexcept {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        Card value;
        std::memcpy(&value, bytes, sizeof value);
        return byte_swapped(value);
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < sizeof(Card); ++i) value = value << 8 | bytes[i];
    return static_cast<Card>(value);
}

template <class Card>
constexpr void store_be(Card value, std::uint8_t* bytes) noexcept {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        const Card swapped = byte_swapped(value);
        std::memcpy(bytes, &swapped, sizeof swapped);
        return;
    }
    for (std::size_t i = 0; i < sizeof(Card); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::uint32_t{value} >> (8 * (sizeof(Card) - 1 - i)));
    }
}

static_assert(byte_swapped(std::uint16_t{0x1234}) == 0x3412 && byte_swapped(std::uint32_t{0x01020304}) == 0x04030201);

constexpr std::uint32_t load_le32(const std::uint8_t* bytes) noexcept {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        std::uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

constexpr void store_le32(std::uint32_t word, std::uint8_t* bytes) noexcept {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, sizeof word);
        return;
    }
    bytes[0] = static_cast<std::uint8_t>(word);
    bytes[1] = static_cast<std::uint8_t>(word >> 8);
    bytes[2] = static_cast<std::uint8_t>(word >> 16);
    bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

}  // namespace varno
