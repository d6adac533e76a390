// SPDX-License-Identifier: MIT
// Wrapping: unwrap(wrap(x)) is x and its completing zeros, and in place
// equals separate storage, for any key and length.
//
//   bytes 0-7   the wrapping key
//   the rest    the plain bytes

#include <algorithm>
#include <cstdint>
#include <vector>

#include "varno.h"

namespace {
void require(bool rule) {
    if (!rule) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size - 8 > 1 << 20) return 0;
    const CARD8* wrapper = data;
    const std::vector<CARD8> plain(data + 8, data + size);
    const auto count = static_cast<int32_t>(plain.size());
    const std::size_t wrapped_size = (plain.size() + 7) / 8 * 8;

    std::vector<CARD8> wrapped(wrapped_size + 8, 0xee);  // 8 guard bytes must stay untouched
    VarnoWrap(plain.data(), wrapper, wrapped.data(), count);
    for (std::size_t i = wrapped_size; i < wrapped.size(); ++i) require(wrapped[i] == 0xee);

    std::vector<CARD8> in_place(plain);
    in_place.resize(wrapped_size, 0x55);
    VarnoWrap(in_place.data(), wrapper, in_place.data(), count);
    require(std::equal(in_place.begin(), in_place.end(), wrapped.begin()));

    std::vector<CARD8> unwrapped(wrapped_size, 0xee);
    VarnoUnwrap(wrapped.data(), wrapper, unwrapped.data(), static_cast<int32_t>(wrapped_size));
    require(std::equal(plain.begin(), plain.end(), unwrapped.begin()));
    for (std::size_t i = plain.size(); i < wrapped_size; ++i) require(unwrapped[i] == 0);

    VarnoUnwrap(in_place.data(), wrapper, in_place.data(), static_cast<int32_t>(wrapped_size));
    require(in_place == unwrapped);
    return 0;
}
