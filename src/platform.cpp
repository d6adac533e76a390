// SPDX-License-Identifier: MIT
// The platform layer: POSIX first, then Windows. Each half is the whole of
// what that system needs; nothing else in the library tests the platform.

#include "platform.hpp"

#ifndef _WIN32

#include <errno.h>

#include <limits>

#include "system.hpp"

namespace varno::platform {
namespace {

// The API carries address lengths as int32_t, the platform as socklen_t.
// The room goes over as a plain cast does it: Linux refuses a negative room
// (the call fails), and never writes back more than the real address.
socklen_t to_socklen(std::int32_t length) noexcept { return static_cast<socklen_t>(length); }

std::int32_t from_socklen(socklen_t length) noexcept {
    constexpr auto max = static_cast<socklen_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(length > max ? max : length);
}

// A source that answers EINTR, or nothing, this many times in a row is
// given up: a signal storm, or a filter or emulator that answers 0 for
// ever, must not hold a caller in the loop.
constexpr int calls_without_progress = 16;

// Fills count bytes by calls of take(bytes, count), which answer as read
// does; true once all are in. Gives up on an error other than EINTR, on
// calls_without_progress calls in a row that add nothing, and, where 0 is
// the end of a file (zero_ends), on 0.
template <class Take>
bool fill_by(CARD8* bytes, std::size_t count, bool zero_ends, Take take) noexcept {
    std::size_t filled = 0;
    for (int idle = 0; filled < count && idle < calls_without_progress;) {
        const ssize_t got = take(bytes + filled, count - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            idle = 0;
        } else if ((got < 0 && errno != EINTR) || (got == 0 && zero_ends)) {
            return false;
        } else {
            ++idle;
        }
    }
    return filled == count;
}

bool fill_from_getrandom(CARD8* bytes, std::size_t count) noexcept {
    return fill_by(bytes, count, false, system::get_random);
}

bool fill_from_urandom(CARD8* bytes, std::size_t count) noexcept {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < calls_without_progress; ++tries) {
        fd = system::open_read_only("/dev/urandom");
        if (fd < 0 && errno != EINTR) return false;
    }
    if (fd < 0) return false;
    const bool filled =
        fill_by(bytes, count, true, [fd](CARD8* place, std::size_t left) { return system::read(fd, place, left); });
    system::close(fd);
    return filled;
}

}  // namespace

std::int64_t receive(std::int32_t socket, CARD8* data, std::int32_t size, VarnoNetaddr from,
                     std::int32_t* from_length) noexcept {
    socklen_t length = 0;
    socklen_t* length_place = nullptr;
    if (from_length != nullptr) {
        length = to_socklen(*from_length);
        length_place = &length;
    }
    const ssize_t received = system::receive_from(socket, data, static_cast<std::size_t>(size), from, length_place);
    if (from_length != nullptr && received >= 0) *from_length = from_socklen(length);
    return received;
}

std::int64_t send(std::int32_t socket, const CARD8* data, std::int32_t count, VarnoNetaddr to,
                  std::int32_t to_length) noexcept {
    return system::send_to(socket, data, static_cast<std::size_t>(count), to, to_socklen(to_length));
}

// getrandom, and /dev/urandom should it fail for any reason (an old kernel,
// a seccomp filter, a source that never answers).
bool secure_random(CARD8* bytes, std::size_t count) noexcept {
    return fill_from_getrandom(bytes, count) || fill_from_urandom(bytes, count);
}

void wipe(void* bytes, std::size_t count) noexcept { system::wipe(bytes, count); }

}  // namespace varno::platform

#else  // Windows

// In this order: windows.h would bring in the old winsock.h before
// winsock2.h, and bcrypt.h needs the types of windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace varno::platform {
namespace {

// The API's signed 32-bit socket, widened with its sign: -1 is
// INVALID_SOCKET.
SOCKET to_socket(std::int32_t socket) noexcept { return static_cast<SOCKET>(static_cast<std::intptr_t>(socket)); }

}  // namespace

// Winsock takes char buffers, int lengths and an int address length, which
// are the API's own; a datagram longer than size fails with WSAEMSGSIZE
// rather than being cut.
std::int64_t receive(std::int32_t socket, CARD8* data, std::int32_t size, VarnoNetaddr from,
                     std::int32_t* from_length) noexcept {
    int length = 0;
    int* length_place = nullptr;
    if (from_length != nullptr) {
        length = *from_length;
        length_place = &length;
    }
    const int received = recvfrom(to_socket(socket), reinterpret_cast<char*>(data), size, 0, from, length_place);
    if (from_length != nullptr && received >= 0) *from_length = length;
    return received;
}

std::int64_t send(std::int32_t socket, const CARD8* data, std::int32_t count, VarnoNetaddr to,
                  std::int32_t to_length) noexcept {
    return sendto(to_socket(socket), reinterpret_cast<const char*>(data), count, 0, to, to_length);
}

bool secure_random(CARD8* bytes, std::size_t count) noexcept {
    while (count > 0) {
        const ULONG part = count > 0x10000000 ? 0x10000000 : static_cast<ULONG>(count);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        bytes += part;
        count -= part;
    }
    return true;
}

void wipe(void* bytes, std::size_t count) noexcept { SecureZeroMemory(bytes, count); }

}  // namespace varno::platform

#endif
