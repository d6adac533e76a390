// SPDX-License-Identifier: MIT
// Control of the stand-in for the platform layer's POSIX calls
// (src/system.hpp) that the test variant of the library is linked with.
// Each call is the system's own until a test scripts its answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fault_system {

enum class Call { get_random, open, read, receive, send };

// One answer of a call. A value of 0 or more is what the call returns:
// get_random and read first write that many bytes (at most those asked
// for) of their own pattern, open hands out a descriptor of the stand-in's
// own, and receive and send touch no socket. A negative value fails the
// call with error as errno.
struct Answer {
    long value;
    int error = 0;
};

// The bytes a scripted get_random and a scripted read write, so a test can
// tell which source filled a key.
inline constexpr std::uint8_t get_random_byte = 0xa1;
inline constexpr std::uint8_t read_byte = 0xb2;

void reset();  // every call the system's own again; counters zeroed
// The next answers of call, in turn; once they are used up, then for ever
// when given, else the system's own call.
void script(Call call, std::vector<Answer> answers, std::optional<Answer> then = std::nullopt);
long calls(Call call);  // calls made since reset, scripted or not
std::size_t wiped();    // bytes wiped since reset

}  // namespace fault_system
