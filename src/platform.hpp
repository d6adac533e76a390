// SPDX-License-Identifier: MIT
// What differs between the systems the library runs on: the datagram
// calls, the secure random source and wiping. POSIX (Linux, musl) and
// Windows (Winsock, BCrypt, Win32) each implement these in platform.cpp;
// the families call only these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api.hpp"

namespace varno::platform {

// One recvfrom on the socket, flags 0, into size bytes at data: the bytes
// received, or a negative value when the platform reports an error (its
// error code left where it puts it: errno, or WSAGetLastError on Windows).
// from and from_length go to the platform as they are; from_length is
// written only when the call succeeds.
std::int64_t receive(std::int32_t socket, CARD8* data, std::int32_t size, VarnoNetaddr from,
                     std::int32_t* from_length) noexcept;

// One sendto of count bytes at data, flags 0: the bytes sent, or negative.
std::int64_t send(std::int32_t socket, const CARD8* data, std::int32_t count, VarnoNetaddr to,
                  std::int32_t to_length) noexcept;

// count bytes from the system's secure random source; false when no secure
// source answered.
bool secure_random(CARD8* bytes, std::size_t count) noexcept;

// Zeroes count bytes in a way the compiler cannot drop as a dead store.
void wipe(void* bytes, std::size_t count) noexcept;

}  // namespace varno::platform
