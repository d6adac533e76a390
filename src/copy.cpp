// SPDX-License-Identifier: MIT
// Which CPUs copy long arrays in pieces, and the pieces themselves.
//
// Measured with `varno_ratios --copies` against one memcpy, memcpy in
// pieces and rep movsb at 324 distances modulo 4 KiB (docs/performance.md),
// under glibc 2.36, whose memcpy takes rep movsb above 2112 bytes on both:
//
// - AMD family 26 (Zen 5): rep movsb is 1.2 to 1.45 times slower than the
//   vector loop at every distance while source and destination fit in the
//   level-1 data cache (up to 24 KiB each of its 48), and faster beyond.
// - AMD family 25 (Zen 3 and 4, with fast short rep movsb): rep movsb runs
//   about 20 times slower when the destination lies a few bytes above the
//   source modulo 4 KiB, and as fast as the vector loop elsewhere.
//
// Everywhere else one memcpy: no other CPU has been seen to need pieces.

#include "copy.hpp"

#include <algorithm>

#include "cpu.hpp"

namespace varno {

// Where glibc's memcpy turns from its vector loop to rep movsb on x86-64.
constexpr std::size_t string_move_from = 2112;

CopyPlan copy_plan_for(const CpuInfo& cpu) noexcept {
    CopyPlan plan;
    if (cpu.vendor != CpuVendor::amd || !cpu.erms) return plan;
    if (cpu.family == 26 && cpu.l1_data_bytes != 0) {
        plan.pieces_above = string_move_from;
        plan.pieces_below = cpu.l1_data_bytes / 2 + 1;
    } else if (cpu.family == 25 && cpu.fsrm) {
        plan.pieces_above = string_move_from;
        plan.pieces_near_source = true;
    }
    return plan;
}

constinit CopyPlan copy_plan{};

namespace {

// Once, as the library is loaded: copy_plan is read-only from then on.
[[gnu::constructor]] void choose_copy_plan() noexcept { copy_plan = copy_plan_for(cpu_info()); }

}  // namespace

void copy_in_pieces(std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
    while (n != 0) {
        // Hidden from the compiler, as in copy_bytes.
        std::size_t part = std::min(n, copy_piece);
        asm("" : "+r"(part));
        std::memcpy(to, from, part);
        n -= part, to += part, from += part;
    }
}

}  // namespace varno
