// SPDX-License-Identifier: MIT
// A stand-in for the library's system-call door (src/system.cpp) whose
// calls answer as a test scripts them, so tests can drive every failure of
// the random source and the sockets through the real platform layer.

#include "fault_system.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>

#include "system.hpp"

namespace {

// A descriptor no real open returns, handed out by a scripted open.
constexpr int stand_in_fd = 1 << 20;

struct Script {
    std::deque<fault_system::Answer> answers;
    std::optional<fault_system::Answer> then;
    long calls = 0;
};

std::mutex lock;
std::array<Script, 5> scripts;
std::size_t wiped_bytes = 0;

// The scripted answer of this call, if any; counts the call.
std::optional<fault_system::Answer> next(fault_system::Call call) {
    const std::lock_guard guard(lock);
    Script& s = scripts[static_cast<std::size_t>(call)];
    ++s.calls;
    if (!s.answers.empty()) {
        const auto answer = s.answers.front();
        s.answers.pop_front();
        return answer;
    }
    return s.then;
}

// A scripted answer as the call gives it: bytes of pattern first, or errno.
ssize_t answered(const fault_system::Answer& answer, void* bytes, std::size_t count, std::uint8_t pattern) {
    if (answer.value < 0) {
        errno = answer.error;
        return -1;
    }
    const auto written = static_cast<std::size_t>(answer.value) < count ? static_cast<std::size_t>(answer.value) : count;
    if (bytes != nullptr) std::memset(bytes, pattern, written);
    return static_cast<ssize_t>(written);
}

}  // namespace

namespace fault_system {

void reset() {
    const std::lock_guard guard(lock);
    scripts = {};
    wiped_bytes = 0;
}

void script(Call call, std::vector<Answer> answers, std::optional<Answer> then) {
    const std::lock_guard guard(lock);
    Script& s = scripts[static_cast<std::size_t>(call)];
    s.answers.assign(answers.begin(), answers.end());
    s.then = then;
}

long calls(Call call) {
    const std::lock_guard guard(lock);
    return scripts[static_cast<std::size_t>(call)].calls;
}

std::size_t wiped() {
    const std::lock_guard guard(lock);
    return wiped_bytes;
}

}  // namespace fault_system

namespace varno::system {

using fault_system::Call;

ssize_t get_random(void* bytes, std::size_t count) noexcept {
    if (const auto answer = next(Call::get_random)) return answered(*answer, bytes, count, fault_system::get_random_byte);
    return getrandom(bytes, count, 0);
}

int open_read_only(const char* path) noexcept {
    if (const auto answer = next(Call::open)) {
        if (answer->value < 0) {
            errno = answer->error;
            return -1;
        }
        return stand_in_fd;
    }
    return open(path, O_RDONLY | O_CLOEXEC);
}

ssize_t read(int fd, void* bytes, std::size_t count) noexcept {
    if (const auto answer = next(Call::read)) return answered(*answer, bytes, count, fault_system::read_byte);
    return ::read(fd, bytes, count);
}

void close(int fd) noexcept {
    if (fd != stand_in_fd) ::close(fd);
}

ssize_t receive_from(int socket, void* bytes, std::size_t size, sockaddr* from, socklen_t* from_length) noexcept {
    if (const auto answer = next(Call::receive)) return answered(*answer, nullptr, size, 0);
    return recvfrom(socket, bytes, size, 0, from, from_length);
}

ssize_t send_to(int socket, const void* bytes, std::size_t count, const sockaddr* to, socklen_t to_length) noexcept {
    if (const auto answer = next(Call::send)) return answered(*answer, nullptr, count, 0);
    return sendto(socket, bytes, count, 0, to, to_length);
}

void wipe(void* bytes, std::size_t count) noexcept {
    {
        const std::lock_guard guard(lock);
        wiped_bytes += count;
    }
    explicit_bzero(bytes, count);
}

}  // namespace varno::system
