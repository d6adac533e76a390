// SPDX-License-Identifier: MIT
// The POSIX calls the platform layer makes, behind one door as the heap is:
// the library's build forwards them to the system (system.cpp), and a test
// build puts a stand-in in their place that fails them on demand.
#pragma once

#ifndef _WIN32

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace varno::system {

ssize_t get_random(void* bytes, std::size_t count) noexcept;  // getrandom, flags 0
int open_read_only(const char* path) noexcept;                // open, O_RDONLY | O_CLOEXEC
ssize_t read(int fd, void* bytes, std::size_t count) noexcept;
void close(int fd) noexcept;
ssize_t receive_from(int socket, void* bytes, std::size_t size, sockaddr* from, socklen_t* from_length) noexcept;
ssize_t send_to(int socket, const void* bytes, std::size_t count, const sockaddr* to, socklen_t to_length) noexcept;
void wipe(void* bytes, std::size_t count) noexcept;  // explicit_bzero

}  // namespace varno::system

#endif
