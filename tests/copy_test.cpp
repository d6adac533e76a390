// SPDX-License-Identifier: MIT
// Long array copies go whole or in pieces as a plan chosen for the CPU at
// load time says. These tests hold the choice to the CPUs it names, and
// every plan's copies to the bytes, at lengths either side of each plan's
// bounds and at distances modulo 4 KiB inside and outside the band near
// the source, through the public reads and writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "copy.hpp"
#include "cpu.hpp"
#include "varno.h"

namespace varno {
// For failure messages: the plan's fields, not its bytes and padding.
void PrintTo(const CopyPlan& plan, std::ostream* out) {
    *out << "{pieces above " << plan.pieces_above << ", below " << plan.pieces_below << ", near source "
         << plan.pieces_near_source << "}";
}
}  // namespace varno

namespace {

using varno::CopyPlan;
using varno::CpuInfo;
using varno::CpuVendor;

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

TEST(CopyPlan, IsChosenByVendorFamilyAndCacheAsDocumented) {
    struct Case {
        CpuInfo cpu;
        CopyPlan plan;
    };
    const Case cases[] = {
        // Zen 5, 48 KiB level-1 data: pieces between 2112 bytes and half the cache.
        {{CpuVendor::amd, 26, 2, true, true, 48 * 1024}, {2112, 24 * 1024 + 1, false}},
        {{CpuVendor::amd, 26, 68, true, true, 32 * 1024}, {2112, 16 * 1024 + 1, false}},
        // A Zen 5 that does not say its cache size, or has no fast rep movsb.
        {{CpuVendor::amd, 26, 2, true, true, 0}, {}},
        {{CpuVendor::amd, 26, 2, false, false, 48 * 1024}, {}},
        // Zen 3 and 4: pieces near the source only.
        {{CpuVendor::amd, 25, 1, true, true, 32 * 1024}, {2112, 0, true}},
        {{CpuVendor::amd, 25, 1, true, false, 32 * 1024}, {}},
        {{CpuVendor::amd, 23, 49, true, false, 32 * 1024}, {}},
        {{CpuVendor::intel, 6, 106, true, true, 0}, {}},
        {{CpuVendor::other, 0, 0, false, false, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.cpu.family << " model " << c.cpu.model);
        EXPECT_EQ(varno::copy_plan_for(c.cpu), c.plan);
    }
    EXPECT_EQ(CopyPlan{}.pieces_above, none);
}

TEST(CopyPlan, InForceIsTheOneForThisCpu) { EXPECT_EQ(varno::copy_plan, varno::copy_plan_for(varno::cpu_info())); }

// What the system says of this machine's first processor, read apart from
// cpuid: the reading the plan is chosen from must agree with it.
struct SystemCpu {
    std::string vendor;
    unsigned family = 0, model = 0;
    std::string flags;  // space-separated, with a space at each end
    std::size_t l1_data_bytes = 0;
    bool has(const std::string& flag) const { return flags.find(" " + flag + " ") != std::string::npos; }
};

[[maybe_unused]] std::optional<SystemCpu> system_cpu() {
    std::ifstream in("/proc/cpuinfo");
    if (!in) return std::nullopt;
    SystemCpu cpu;
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "vendor_id") cpu.vendor = value;
        if (key == "cpu family") cpu.family = static_cast<unsigned>(std::stoul(value));
        if (key == "model") cpu.model = static_cast<unsigned>(std::stoul(value));
        if (key == "flags") cpu.flags = " " + value + " ";
    }
    if (cpu.vendor.empty()) return std::nullopt;  // not an x86 system's file
    for (int index = 0; index < 8; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream level(dir + "level"), type(dir + "type"), size(dir + "size");
        std::string l, t, z;
        if (!(level >> l && type >> t && size >> z)) break;
        if (l == "1" && t == "Data" && !z.empty() && z.back() == 'K') cpu.l1_data_bytes = std::stoul(z) * 1024;
    }
    return cpu;
}

TEST(CpuReading, AgreesWithWhatTheSystemSaysOfThisMachine) {
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "cpuid is read on x86 only";
#else
    const auto system = system_cpu();
    if (!system) GTEST_SKIP() << "no /proc/cpuinfo of an x86 system here";
    const CpuInfo read = varno::cpu_info();
    const CpuVendor vendor = system->vendor == "AuthenticAMD"   ? CpuVendor::amd
                             : system->vendor == "GenuineIntel" ? CpuVendor::intel
                                                                : CpuVendor::other;
    EXPECT_EQ(read.vendor, vendor) << system->vendor;
    EXPECT_EQ(read.family, system->family);
    EXPECT_EQ(read.model, system->model);
    EXPECT_EQ(read.erms, system->has("erms"));
    EXPECT_EQ(read.fsrm, system->has("fsrm"));
    EXPECT_EQ(read.avx2, system->has("avx2"));
    EXPECT_EQ(read.avx512f, system->has("avx512f"));
    if (vendor == CpuVendor::amd && system->l1_data_bytes != 0) {
        EXPECT_EQ(read.l1_data_bytes, system->l1_data_bytes);
    }

    // And the plan in force is the table's for what the system says.
    CopyPlan expected;
    if (vendor == CpuVendor::amd && system->has("erms")) {
        if (system->family == 26 && system->l1_data_bytes != 0) {
            expected = {2112, system->l1_data_bytes / 2 + 1, false};
        } else if (system->family == 25 && system->has("fsrm")) {
            expected = {2112, 0, true};
        }
    }
    EXPECT_EQ(varno::copy_plan, expected);
#endif
}

CopyPlan near_source() { return {2112, 0, true}; }
CopyPlan up_to_l1() { return {2112, 24 * 1024 + 1, false}; }
// Pieces for everything past the inline copies, the pieces' ends tried at
// every length below.
CopyPlan always_pieces() { return {64, none, true}; }

const std::uint8_t* at(std::size_t address) { return reinterpret_cast<const std::uint8_t*>(address); }

TEST(CopyPlan, SendsToPiecesExactlyTheLengthsAndDistancesItNames) {
    struct Case {
        CopyPlan plan;
        std::size_t length, distance;
        bool pieces;
    };
    const Case cases[] = {
        {near_source(), 8000, 1, true},  {near_source(), 8000, 63, true},  {near_source(), 65535, 4096 + 30, true},
        {near_source(), 8000, 0, false}, {near_source(), 8000, 64, false}, {near_source(), 8000, 4095, false},
        {near_source(), 2112, 1, false}, {near_source(), 2113, 1, true},   {up_to_l1(), 2112, 512, false},
        {up_to_l1(), 2113, 512, true},   {up_to_l1(), 24576, 0, true},     {up_to_l1(), 24577, 1, false},
        {up_to_l1(), 65535, 1, false},   {CopyPlan{}, 65535, 1, false},    {always_pieces(), 65, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes at distance " << c.distance);
        // Both above and below the source in memory: only the distance
        // modulo 4 KiB counts.
        const std::size_t source = 0x100000;
        EXPECT_EQ(c.plan.wants_pieces(at(source + c.distance), at(source), c.length), c.pieces);
        EXPECT_EQ(c.plan.wants_pieces(at(source + c.distance - 2 * 4096), at(source), c.length), c.pieces);
    }
}

// Every plan's copies against the bytes they must give, through the
// library's ARRAY8 write, ARRAY8 read and ARRAYofARRAY8 element write.
class PlanCopies : public testing::TestWithParam<CopyPlan> {
protected:
    void SetUp() override {
        saved_ = varno::copy_plan;
        varno::copy_plan = GetParam();
    }
    void TearDown() override { varno::copy_plan = saved_; }

private:
    CopyPlan saved_;
};

std::vector<std::size_t> lengths() {
    std::vector<std::size_t> all;
    for (std::size_t n = 0; n <= 130; ++n) all.push_back(n);
    for (const std::size_t n :
         {1983u, 1984u, 1985u, 2047u, 2112u, 2113u, 3968u, 3969u, 8000u, 24576u, 24577u, 40000u, 65535u}) {
        all.push_back(n);
    }
    return all;
}

TEST_P(PlanCopies, GiveTheSourceBytesAtEveryDistanceClass) {
    constexpr std::size_t page = 4096;
    // Source and target each page-aligned, with room for the longest array
    // and a page of distance, and guard bytes around the target.
    std::vector<std::uint8_t> arena(4 * page + 2 * (65536 + page) + 64);
    const auto misalignment = reinterpret_cast<std::uintptr_t>(arena.data()) % page;
    std::uint8_t* const source = arena.data() + (page - misalignment);
    std::uint8_t* const target_page = source + 65536 + 2 * page;
    for (std::size_t i = 0; i < 65536; ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

    for (const std::size_t length : lengths()) {
        for (const std::size_t distance : {0u, 1u, 13u, 63u, 64u, 65u, 1000u, 4032u, 4095u}) {
            SCOPED_TRACE(testing::Message() << length << " bytes at distance " << distance);
            std::uint8_t* const bytes = target_page + distance;
            const auto count = static_cast<CARD16>(length);
            // The storage's header bytes and a byte either side untouched,
            // the counts and the array's bytes in place.
            const auto check_written = [&](const std::uint8_t* storage, std::size_t counts_bytes) {
                for (std::ptrdiff_t i = -1; i < 6; ++i) EXPECT_EQ(storage[i], 0xee) << "byte " << i;
                EXPECT_EQ(bytes[-1], static_cast<std::uint8_t>(count));
                EXPECT_EQ(bytes[-2], static_cast<std::uint8_t>(count >> 8));
                if (counts_bytes == 3) {
                    EXPECT_EQ(bytes[-3], 1);
                }
                EXPECT_EQ(std::memcmp(bytes, source, length), 0);
                EXPECT_EQ(bytes[length], 0xee) << "a byte past the array was written";
            };

            std::memset(target_page - 16, 0xee, length + distance + 32);
            std::uint8_t* const storage = bytes - 8;
            VarnoBuffer out{storage, static_cast<int32_t>(length + 8), 6, 0};
            const ARRAY8 array{count, source};
            ASSERT_EQ(VarnoWriteARRAY8(&out, &array), 1);
            EXPECT_EQ(out.cursor, static_cast<int32_t>(length + 8));
            check_written(storage, 2);

            // Read back out of the same place, into the heap's storage.
            VarnoBuffer in{storage, static_cast<int32_t>(length + 8), 6, static_cast<int32_t>(length + 8)};
            ARRAY8 read{};
            ASSERT_EQ(VarnoReadARRAY8(&in, &read), 1);
            ASSERT_EQ(read.length, count);
            if (length != 0) {
                EXPECT_EQ(std::memcmp(read.data, source, length), 0);
            }
            VarnoDisposeARRAY8(&read);

            // A list of one element: the list's count, the element's, its
            // bytes at the same place.
            std::memset(target_page - 16, 0xee, length + distance + 32);
            std::uint8_t* const list_storage = bytes - 9;
            ARRAY8 element{count, source};
            const ARRAYofARRAY8 list{1, &element};
            VarnoBuffer list_out{list_storage, static_cast<int32_t>(length + 9), 6, 0};
            ASSERT_EQ(VarnoWriteARRAYofARRAY8(&list_out, &list), 1);
            check_written(list_storage, 3);
        }
    }
}

std::string plan_name(const testing::TestParamInfo<CopyPlan>& plan) {
    static const char* const names[] = {"one_memcpy", "near_source", "up_to_l1", "always_pieces", "this_cpu"};
    return names[plan.index];
}

INSTANTIATE_TEST_SUITE_P(EveryPlan, PlanCopies,
                         testing::Values(CopyPlan{}, near_source(), up_to_l1(), always_pieces(),
                                         varno::copy_plan_for(varno::cpu_info())),
                         plan_name);

}  // namespace
