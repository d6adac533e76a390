// SPDX-License-Identifier: MIT
// Byte helpers: big-endian wire integers, the size of the wire header,
// little-endian cipher words, and the copy of array bytes.
//
// The loads and stores make the cipher's words the same whatever the host's
// byte order. On a little-endian host they are plain word moves: built from
// bytes, the compiler assembles the stored word a byte at a time, which lies
// on the cipher's critical path.
#pragma once

#include <algorithm>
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

// The first and the last `width` bytes of n (width <= n <= 2 * width).
template <std::size_t width>
inline void copy_ends(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    std::uint8_t head[width];
    std::uint8_t tail[width];
    std::memcpy(head, from, width);
    std::memcpy(tail, from + n - width, width);
    std::memcpy(to, head, width);
    std::memcpy(to + n - width, tail, width);
}

// Copies n bytes between blocks that do not overlap. A long copy goes to
// memcpy in pieces under 2 KiB: glibc's memcpy on x86 moves long copies
// (from 2 KiB or more, by the vector width) with a string instruction,
// which runs about 20 times slower when the destination lies a few bytes
// above the source modulo 4 KiB (8000 bytes in 2.9 us against 0.13 us, seen on
// an AMD EPYC) - and an array read from a buffer whose storage block lies
// just before the array's is that case. A piece takes memcpy's vector
// loop, as fast at every distance (bench: varno_ratios --copies).
//
// Copies of up to 64 bytes, the usual array field, are two overlapping moves
// of a fixed width done here: a call into memcpy costs more than they do.
inline constexpr std::size_t long_copy_piece = 2048 - 64;
static_assert(long_copy_piece < 2048 && long_copy_piece % 64 == 0);

// Out of line, so that the short copies below stay small enough to inline.
[[gnu::noinline]] inline void copy_long(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    // Each piece's size is hidden from the compiler: a copy of a size it
    // knows, or knows a bound of, it inlines as a string move, which is the
    // slow case again.
    while (n != 0) {
        std::size_t part = std::min(n, long_copy_piece);
        asm("" : "+r"(part));
        std::memcpy(to, from, part);
        n -= part, to += part, from += part;
    }
}

// Always inlined, whatever the optimization level: a call costs more than
// the short copies it would make.
[[gnu::always_inline]] inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    if (n > 64) {
        copy_long(to, from, n);
    } else if (n >= 16) {
        if (n <= 32) {
            copy_ends<16>(to, from, n);
        } else {
            copy_ends<16>(to, from, 32);
            copy_ends<16>(to + n - 32, from + n - 32, 32);
        }
    } else if (n >= 8) {
        copy_ends<8>(to, from, n);
    } else if (n >= 4) {
        copy_ends<4>(to, from, n);
    } else if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace varno
