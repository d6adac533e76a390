// SPDX-License-Identifier: MIT
// Facts of the wire format shared by the writing and receiving code.
#pragma once

#include <cstdint>

namespace varno {

// Encoded header: version, opcode and length, two bytes each. No message is
// shorter.
inline constexpr std::int32_t header_bytes = 6;

}  // namespace varno
