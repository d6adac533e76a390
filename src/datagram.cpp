// SPDX-License-Identifier: MIT
// One message per datagram: receiving into and sending from a buffer.

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "api.hpp"
#include "heap.hpp"
#include "wire.hpp"

namespace varno {
namespace {

// The API carries address lengths as int32_t, the platform as socklen_t.
// The room goes over as a plain cast does it: Linux refuses a negative room
// (the call fails), and never writes back more than the real address.
socklen_t to_socklen(std::int32_t length) noexcept { return static_cast<socklen_t>(length); }

std::int32_t from_socklen(socklen_t length) noexcept {
    constexpr auto max = static_cast<socklen_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(length > max ? max : length);
}

std::int32_t fill(int socket, VarnoBuffer& buffer, sockaddr* from, std::int32_t* from_length) noexcept {
    if (buffer.size < VarnoBufferCapacity) {
        // Refusal is not a failure: the receive goes on into the old storage,
        // and errno is left for recvfrom alone to set.
        const int caller_errno = errno;
        if (auto* block = static_cast<CARD8*>(process_heap::allocate(VarnoBufferCapacity))) {
            process_heap::release(buffer.data);
            buffer.data = block;
            buffer.size = VarnoBufferCapacity;
        } else {
            errno = caller_errno;
        }
    }
    buffer.cursor = 0;
    socklen_t length = 0;
    socklen_t* length_place = nullptr;
    if (from_length != nullptr) {
        length = to_socklen(*from_length);
        length_place = &length;
    }
    const ssize_t received =
        recvfrom(socket, buffer.data, static_cast<std::size_t>(buffer.size), 0, from, length_place);
    if (from_length != nullptr && received >= 0) *from_length = from_socklen(length);
    if (received < header_bytes) {
        buffer.count = 0;
        return 0;
    }
    buffer.count = static_cast<std::int32_t>(received);
    return 1;
}

std::int32_t flush(int socket, const VarnoBuffer& buffer, const sockaddr* to,
                   std::int32_t to_length) noexcept {
    const ssize_t sent = sendto(socket, buffer.data, static_cast<std::size_t>(buffer.cursor), 0, to,
                                to_socklen(to_length));
    return sent == buffer.cursor ? 1 : 0;
}

}  // namespace
}  // namespace varno

extern "C" {

int32_t VarnoFill(int32_t socket, VarnoBuffer* buffer, VarnoNetaddr from, int32_t* from_length) {
    return varno::fill(socket, *buffer, from, from_length);
}

int32_t VarnoFlush(int32_t socket, const VarnoBuffer* buffer, VarnoNetaddr to, int32_t to_length) {
    return varno::flush(socket, *buffer, to, to_length);
}

}  // extern "C"
