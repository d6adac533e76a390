// SPDX-License-Identifier: MIT
#include "cpu.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include <cstdint>
#include <cstring>
#endif

namespace varno {

#if defined(__x86_64__) || defined(__i386__)

// Starts from the empty defaults and fills in what cpuid reports, so a CPU without cpuid, or
// lacking a leaf, leaves the dependent fields empty.
CpuInfo cpu_info() noexcept {
    CpuInfo cpu;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return cpu;
    const unsigned highest = eax;
    char vendor[12];
    // The vendor string arrives in the order ebx, edx, ecx and has no terminator, hence memcmp
    // over exactly 12 bytes.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) cpu.vendor = CpuVendor::amd;
    if (std::memcmp(vendor, "GenuineIntel", 12) == 0) cpu.vendor = CpuVendor::intel;

    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    const unsigned base_family = eax >> 8 & 0xf;
    // The extended family counts only when the base is 15: 15 + 11 gives 26.
    cpu.family = base_family == 0xf ? base_family + (eax >> 20 & 0xff) : base_family;
    cpu.model = eax >> 4 & 0xf;
    if (base_family == 0xf || base_family == 0x6) cpu.model |= (eax >> 16 & 0xf) << 4;

    // The vector registers are usable only when the system saves them
    // (XCR0, read with xgetbv once OSXSAVE says it may be).
    std::uint64_t saved_state = 0;
    // Tests leaf 1's ecx, so this must come before the leaf 7 query overwrites the registers.
    if ((ecx >> 27 & 1) != 0) {
        unsigned low = 0, high = 0;
        asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        saved_state = std::uint64_t{high} << 32 | low;
    }
    // Bits 1 and 2 are the SSE and AVX state; 0xe6 adds the three AVX-512 parts.
    const bool avx_state = (saved_state & 0x6) == 0x6;
    const bool avx512_state = (saved_state & 0xe6) == 0xe6;
    if (highest >= 7) {
        __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
        cpu.erms = (ebx >> 9 & 1) != 0;
        cpu.fsrm = (edx >> 4 & 1) != 0;
        cpu.avx2 = avx_state && (ebx >> 5 & 1) != 0;
        cpu.avx512f = avx512_state && (ebx >> 16 & 1) != 0;
    }
    // AMD gives the level-1 data cache in kilobytes in leaf 0x80000005.
    if (cpu.vendor == CpuVendor::amd && __get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) != 0 && eax >= 0x80000005) {
        __get_cpuid(0x80000005, &eax, &ebx, &ecx, &edx);
        // The top byte holds the size: 48 gives 49152 bytes.
        cpu.l1_data_bytes = std::size_t{ecx >> 24} * 1024;
    }
    return cpu;
}

#else

CpuInfo cpu_info() noexcept { return {}; }

#endif

}  // namespace varno
