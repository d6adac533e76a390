// Byte helpers: little-endian word loads and stores, and the copy of array
// bytes.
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

// Copies n bytes between blocks that do not overlap. A long copy whose
// destination lies just above its source modulo 4 KiB goes in 64-byte
// steps: there the string move that memcpy takes for long copies on x86
// runs some twenty times slower (8000 bytes in 5 us against 0.2 us, seen on
// an AMD EPYC), and an array read from a buffer whose storage block lies just
// before the array's is exactly that case.
inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    constexpr std::size_t step = 64;
    const auto distance = (reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from)) % 4096;
    if (n < 2048 || distance >= step) {
        std::memcpy(to, from, n);
        return;
    }
    for (; n >= step; n -= step, to += step, from += step) std::memcpy(to, from, step);
    std::memcpy(to, from, n);
}

}  // namespace varno
