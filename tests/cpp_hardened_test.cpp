// SPDX-License-Identifier: MIT
// What stops the program instead of reading out of bounds or being
// undefined: * and error() on the wrong kind of result in every mode, and,
// built with VARNO_HARDENED=1 or with the standard library's own checks
// (_GLIBCXX_ASSERTIONS), an index past the end. Each stop says why on
// stderr.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "varno.hpp"

#if !VARNO_HARDENED
#error "built with VARNO_HARDENED=1 or _GLIBCXX_ASSERTIONS, which turns it on"
#endif

namespace {

using namespace std::literals;

TEST(CppHardenedDeathTest, TheWrongSideOfAResultStopsWithAMessage) {
    const varno::result<int> failed = varno::unexpected(varno::error(varno::errc::cut_short));
    const varno::result<int> held = 1;
    const varno::result<void> failed_void = varno::unexpected(varno::error(varno::errc::no_room));
    EXPECT_DEATH((void)*failed, "varno: \\*, -> or value\\(\\) on a result that holds an error");
    EXPECT_DEATH((void)failed.value(), "on a result that holds an error");
    EXPECT_DEATH(failed_void.value(), "on a result that holds an error");
    EXPECT_DEATH((void)held.error(), "varno: error\\(\\) on a result that holds a value");
    const auto refused = varno::array8::make(std::vector<CARD8>(70000));
    EXPECT_DEATH((void)refused->size(), "on a result that holds an error");
}

TEST(CppHardenedDeathTest, AnIndexPastTheEndStops) {
    auto bytes = varno::array8::make("ab"sv);
    const auto list = varno::array_of_array8::make(std::vector<std::string_view>{"a"});
    const auto none = varno::array16::allocate(0);
    ASSERT_TRUE(bytes && list && none);
    EXPECT_EQ((*bytes)[1], 'b');
    EXPECT_DEATH((void)(*bytes)[2], "varno: index out of range");
    EXPECT_DEATH((void)(*list)[1], "varno: index out of range");
    EXPECT_DEATH((void)none->front(), "varno: front\\(\\) or back\\(\\) of an empty array");
}

// Every use of a key or a schedule moved from, but assignment, stops the
// program: none goes on as the all-zero key or a wiped schedule.
TEST(CppHardenedDeathTest, AKeyOrScheduleMovedFromStops) {
    varno::key k(1);
    const varno::key taken = std::move(k);
    const CARD8 block[8] = {};
    EXPECT_DEATH((void)(k == taken), "varno: a key used after it was moved from");
    EXPECT_DEATH(++k, "moved from");
    EXPECT_DEATH((void)k.bytes(), "moved from");
    EXPECT_DEATH((void)varno::reveal(k), "moved from");
    EXPECT_DEATH(varno::des_schedule{k}, "moved from");
    varno::des_schedule schedule(taken);
    const varno::des_schedule kept = std::move(schedule);
    EXPECT_DEATH((void)schedule.encrypt(block), "varno: a DES schedule used after it was moved from");
    EXPECT_DEATH((void)schedule.decrypt(block), "moved from");
    schedule = varno::des_schedule(taken);
    EXPECT_EQ(schedule.encrypt(block), kept.encrypt(block));
}

}  // namespace
