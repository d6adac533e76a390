// SPDX-License-Identifier: MIT
// The POSIX calls of the platform layer, made as they are.
#include "system.hpp"

#ifndef _WIN32

#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <sys/random.h>
#include <unistd.h>

namespace varno::system {

// The wrappers pass their arguments on unchanged and add no loop of their own: where a count is
// returned, a short one or -1 with errno reaches the caller as the system gave it.
ssize_t get_random(void* bytes, std::size_t count) noexcept { return getrandom(bytes, count, 0); }

// O_CLOEXEC keeps the descriptor from being inherited across exec.
int open_read_only(const char* path) noexcept { return open(path, O_RDONLY | O_CLOEXEC); }

// The leading :: is needed: a plain read here would name this function and recurse.
ssize_t read(int fd, void* bytes, std::size_t count) noexcept { return ::read(fd, bytes, count); }

// The result is dropped, so a failed close goes unreported.
void close(int fd) noexcept { ::close(fd); }

ssize_t receive_from(int socket, void* bytes, std::size_t size, sockaddr* from, socklen_t* from_length) noexcept {
    return recvfrom(socket, bytes, size, 0, from, from_length);
}

ssize_t send_to(int socket, const void* bytes, std::size_t count, const sockaddr* to, socklen_t to_length) noexcept {
    return sendto(socket, bytes, count, 0, to, to_length);
}

void wipe(void* bytes, std::size_t count) noexcept { explicit_bzero(bytes, count); }

}  // namespace varno::system

#endif
