// SPDX-License-Identifier: MIT
// The copy of array bytes between a message buffer and an array's storage.
//
// Copies of up to 64 bytes, the usual array field, are overlapping moves of
// a fixed width done inline: a call into memcpy costs more than they do
// (longer ones are not: glibc's memcpy moves 32 or 64 bytes at a time where
// the CPU can, which a library built for any x86-64 cannot).
// Longer ones go to memcpy, whole or in pieces under 2 KiB, as the plan
// chosen for the CPU when the library is loaded says (copy.cpp). Pieces
// keep glibc's memcpy on x86-64 off `rep movsb`, which some CPUs run far
// slower than its vector loop: at every distance for some lengths, or when
// the destination lies a few bytes above the source modulo 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace varno {

struct CopyPlan {
    // No pieces for copies of up to this many bytes.
    std::size_t pieces_above = std::numeric_limits<std::size_t>::max();
    // Pieces at every distance for longer copies under this many bytes...
    std::size_t pieces_below = 0;
    // ...and, at any longer length, when the destination lies 1 to 63
    // bytes above the source modulo 4 KiB.
    bool pieces_near_source = false;

    bool wants_pieces(const std::uint8_t* to, const std::uint8_t* from, std::size_t n) const noexcept {
        if (n <= pieces_above) return false;
        if (n < pieces_below) return true;
        const auto distance = (reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from)) % 4096;
        return pieces_near_source && distance - 1 < 63;
    }

    friend bool operator==(const CopyPlan&, const CopyPlan&) = default;
};

struct CpuInfo;

// The plan for a CPU: a pure function of what it says, so that tests can
// ask for any CPU's.
CopyPlan copy_plan_for(const CpuInfo& cpu) noexcept;

// The plan in force: one memcpy until the library's load sets it from
// copy_plan_for(cpu_info()). Written only then (and by tests).
extern CopyPlan copy_plan;

inline constexpr std::size_t copy_piece = 2048 - 64;

// Out of line: the rare case, kept out of the callers' code.
[[gnu::noinline]] void copy_in_pieces(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept;

// The first and the last `width` bytes of n (width <= n <= 2 * width), in
// 16-byte moves at most, every load before any store: the moves may
// overlap each other, and the blocks may overlap too, as memmove's. Each
// move goes through a vector of the compiler's, which stays in a register
// (a byte array went through the stack, with a stack guard for it).
template <std::size_t width>
[[gnu::always_inline]] inline void copy_ends(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    constexpr std::size_t step = width < 16 ? width : 16;
    using Chunk [[gnu::vector_size(step)]] = std::uint8_t;
    static_assert(width == step || width == 2 * step);
    const std::uint8_t* const tail = from + n - width;
    Chunk head_first, tail_first;
    [[maybe_unused]] Chunk head_second, tail_second;
    std::memcpy(&head_first, from, step);
    std::memcpy(&tail_first, tail, step);
    if constexpr (width == 2 * step) {
        std::memcpy(&head_second, from + step, step);
        std::memcpy(&tail_second, tail + step, step);
    }
    std::uint8_t* const to_tail = to + n - width;
    std::memcpy(to, &head_first, step);
    std::memcpy(to_tail, &tail_first, step);
    if constexpr (width == 2 * step) {
        std::memcpy(to + step, &head_second, step);
        std::memcpy(to_tail + step, &tail_second, step);
    }
}

// Whether n bytes at to and at from share any byte.
[[gnu::always_inline]] inline bool overlap(const std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(to), b = reinterpret_cast<std::uintptr_t>(from);
    return a - b < n || b - a < n;
}

// Copies n bytes, as memmove does: a caller's array may lie in the very
// buffer it is written into (a reply built in its request's storage).
// Always inlined, whatever the optimization level: a call costs more than
// the short copies it would make.
[[gnu::always_inline]] inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    if (n > 64) {
        if (overlap(to, from, n)) [[unlikely]] {
            std::memmove(to, from, n);
            return;
        }
        if (copy_plan.wants_pieces(to, from, n)) [[unlikely]] {
            copy_in_pieces(to, from, n);
            return;
        }
        // The size hidden from the compiler: a copy of a size it knows a
        // bound of, it may inline as a string move, the slow case again.
        asm("" : "+r"(n));
        std::memcpy(to, from, n);
    } else if (n > 32) {
        copy_ends<32>(to, from, n);
    } else if (n >= 16) {
        copy_ends<16>(to, from, n);
    } else if (n >= 8) {
        copy_ends<8>(to, from, n);
    } else if (n >= 4) {
        copy_ends<4>(to, from, n);
    } else if (n != 0) {
        const std::uint8_t first = from[0], middle = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    }
}

}  // namespace varno
