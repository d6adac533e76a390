// SPDX-License-Identifier: MIT
// One message per datagram: receiving into and sending from a buffer.

#include <cerrno>
#include <cstdint>

#include "api.hpp"
#include "bytes.hpp"
#include "heap.hpp"
#include "platform.hpp"

namespace varno {
namespace {

// Out of line: once the storage is grown, every later receive skips this.
[[gnu::cold, gnu::noinline]] void grow_to_capacity(VarnoBuffer& buffer) noexcept {
    // Refusal is not a failure: the receive goes on into the old storage,
    // and errno is left for the platform call alone to set.
    const int caller_errno = errno;
    if (auto* block = static_cast<CARD8*>(process_heap::allocate(VarnoBufferCapacity))) {
        process_heap::release(buffer.data);
        buffer.data = block;
        buffer.size = VarnoBufferCapacity;
    } else {
        errno = caller_errno;
    }
}

std::int32_t fill(std::int32_t socket, VarnoBuffer& buffer, VarnoNetaddr from, std::int32_t* from_length) noexcept {
    if (buffer.size < VarnoBufferCapacity) grow_to_capacity(buffer);
    buffer.cursor = 0;
    const std::int64_t received = platform::receive(socket, buffer.data, buffer.size, from, from_length);
    if (received < header_bytes) {
        buffer.count = 0;
        return 0;
    }
    buffer.count = static_cast<std::int32_t>(received);
    return 1;
}

std::int32_t flush(std::int32_t socket, const VarnoBuffer& buffer, VarnoNetaddr to, std::int32_t to_length) noexcept {
    return platform::send(socket, buffer.data, buffer.cursor, to, to_length) == buffer.cursor ? 1 : 0;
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
