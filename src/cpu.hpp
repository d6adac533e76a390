// SPDX-License-Identifier: MIT
// What the CPU the library runs on says about itself, for the choices that
// depend on it. Read with cpuid on x86; elsewhere every field is empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varno {

enum class CpuVendor : std::uint8_t { other, amd, intel };

struct CpuInfo {
    CpuVendor vendor = CpuVendor::other;
    unsigned family = 0;  // with the extended family added, as the vendors count
    unsigned model = 0;
    bool erms = false;              // enhanced rep movsb
    bool fsrm = false;              // fast short rep movsb
    std::size_t l1_data_bytes = 0;  // 0 when the CPU does not say
    bool avx2 = false;              // and the system saves the vector registers
    bool avx512f = false;           // likewise
};

CpuInfo cpu_info() noexcept;

}  // namespace varno
