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

}  // namespace
