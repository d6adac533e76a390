// Little-endian word loads and stores by arithmetic, so the cipher's words
// are the same whatever the host's byte order.
#pragma once

#include <cstdint>

namespace varno {

constexpr std::uint32_t load_le32(const std::uint8_t* bytes) noexcept {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

constexpr void store_le32(std::uint32_t word, std::uint8_t* bytes) noexcept {
    bytes[0] = static_cast<std::uint8_t>(word);
    bytes[1] = static_cast<std::uint8_t>(word >> 8);
    bytes[2] = static_cast<std::uint8_t>(word >> 16);
    bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

}  // namespace varno
