// SPDX-License-Identifier: MIT
// The C++ types when the heap refuses: every refusal is a heap_refused
// error and leaves no block behind; and plain text from unwrap is wiped
// before its storage goes back.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "fault_heap.hpp"
#include "varno.hpp"

namespace {

using namespace std::literals;

// Refuses the first, second, ... heap request of `attempt` until it runs
// without a refusal; each refused run must fail with heap_refused and leak
// nothing.
template <class Attempt>
void sweep_refusals(Attempt attempt) {
    for (long request = 1;; ++request) {
        SCOPED_TRACE("refusing request " + std::to_string(request));
        fault_heap::reset();
        fault_heap::fail_at(request);
        const varno::errc why = attempt();
        const bool refused = fault_heap::refused();
        EXPECT_EQ(fault_heap::live(), 0) << "blocks leaked";
        if (!refused) {
            EXPECT_EQ(why, varno::errc{});
            return;
        }
        EXPECT_EQ(why, varno::errc::heap_refused);
    }
}

template <class Result>
varno::errc failure(const Result& result) {
    return result ? varno::errc{} : result.error().code();
}

const varno::key wrapper(0x0102030405060708ULL);

TEST(CppHeapFault, EveryRefusalIsHeapRefusedAndLeaksNothing) {
    const std::vector<std::string_view> names{"one", "two", ""};
    sweep_refusals([&] { return failure(varno::array_of_array8::make(names)); });
    sweep_refusals([&] { return failure(varno::array8::make("bytes"sv)); });
    sweep_refusals([&] { return failure(varno::wrap("ten bytes!"sv, wrapper)); });
    sweep_refusals([&] {
        const auto wrapped = varno::wrap("ten bytes!"sv, wrapper);
        return wrapped ? failure(varno::unwrap(*wrapped, 10, wrapper)) : failure(wrapped);
    });
    // Every array read back from a message. The message's storage is freed
    // with free() by the header, which this heap does not count: it is
    // made before the sweep.
    fault_heap::reset();
    const auto list = varno::array_of_array8::make(names);
    ASSERT_TRUE(list);
    const auto built = varno::message(1, 2).array8("ab"sv).array16({1}).array32({2}).array_of_array8(*list).finish();
    ASSERT_TRUE(built);
    sweep_refusals([&] {
        auto reader = varno::parse_borrowed(built->bytes());
        const auto a8 = reader->array8();
        const auto a16 = reader->array16();
        const auto a32 = reader->array32();
        const auto l8 = reader->array_of_array8();
        for (const auto why : {failure(a8), failure(a16), failure(a32), failure(l8)}) {
            if (why != varno::errc{}) return why;
        }
        return varno::errc{};
    });
    // A message whose storage the heap refuses.
    fault_heap::reset();
    fault_heap::fail_at(1);
    EXPECT_EQ(failure(varno::message(1, 2).card8(1).finish()), varno::errc::heap_refused);
    fault_heap::reset();
}

TEST(CppHeapFault, UnwrappedPlainTextIsWipedBeforeItsStorageIsFreed) {
    constexpr std::string_view plain = "a session key in plain text";
    const auto wrapped = varno::wrap(plain, wrapper);
    ASSERT_TRUE(wrapped);
    fault_heap::reset();
    fault_heap::watch_releases({reinterpret_cast<const unsigned char*>(plain.data()), plain.size()});
    {
        const auto unwrapped = varno::unwrap(*wrapped, plain.size(), wrapper);
        ASSERT_TRUE(unwrapped);
        ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(unwrapped->data()), unwrapped->size()), plain);
    }
    EXPECT_EQ(fault_heap::live(), 0);
    EXPECT_FALSE(fault_heap::released_watched()) << "the plain text went back to the heap";
    // The watch itself sees plain text in a freed array.
    {
        const auto copy = varno::array8::make(plain);
        ASSERT_TRUE(copy);
    }
    EXPECT_TRUE(fault_heap::released_watched());
    fault_heap::reset();
}

}  // namespace
