// SPDX-License-Identifier: MIT
// The C++ types when the heap refuses: every refusal is an empty result and
// leaves no block behind.

#include <gtest/gtest.h>

#include <vector>

#include "fault_heap.hpp"
#include "varno.hpp"

namespace {

// Refuses the first, second, ... heap request of `attempt` until it runs
// without a refusal; each refused run must give nothing and leak nothing.
template <class Attempt>
void sweep_refusals(Attempt attempt) {
    for (long request = 1;; ++request) {
        SCOPED_TRACE("refusing request " + std::to_string(request));
        fault_heap::reset();
        fault_heap::fail_at(request);
        const bool made = attempt();
        const bool refused = fault_heap::refused();
        EXPECT_EQ(fault_heap::live(), 0) << "blocks leaked";
        if (!refused) {
            EXPECT_TRUE(made);
            return;
        }
        EXPECT_FALSE(made);
    }
}

TEST(CppHeapFault, ListsWrapsAndUnwrapsGiveNothingAndLeakNothing) {
    const std::vector<CARD8> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const ARRAY8 elements[] = {varno::array8_view(bytes), varno::array8_view(bytes), {0, nullptr}};
    sweep_refusals([&] { return varno::array_of_array8::make(elements).has_value(); });
    const varno::block wrapper{1, 2, 3, 4, 5, 6, 7, 8};
    sweep_refusals([&] { return varno::wrap(bytes, wrapper).has_value(); });
    sweep_refusals([&] {
        const auto wrapped = varno::wrap(bytes, wrapper);
        return wrapped && varno::unwrap(wrapped->span(), bytes.size(), wrapper).has_value();
    });
    fault_heap::reset();
}

}  // namespace
