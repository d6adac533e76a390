// SPDX-License-Identifier: MIT
// The four counted arrays inside the library: what differs between them
// (the reads, writes and storage operations are each written once over
// these traits), and the release that reading calls for a list it could
// not finish.
#pragma once

#include <cstdint>

#include "api.hpp"

namespace varno {

template <class Array>
struct ArrayTraits;

template <>
struct ArrayTraits<ARRAY8> {
    using Count = CARD16;
    using Element = CARD8;
};

template <>
struct ArrayTraits<ARRAY16> {
    using Count = CARD8;
    using Element = CARD16;
};

template <>
struct ArrayTraits<ARRAY32> {
    using Count = CARD8;
    using Element = CARD32;
};

template <>
struct ArrayTraits<ARRAYofARRAY8> {
    using Count = CARD8;
    using Element = ARRAY8;
};

template <class Array>
using ElementOf = typename ArrayTraits<Array>::Element;

template <class Array>
using CountOf = typename ArrayTraits<Array>::Count;

// The largest element count the record's length field holds.
template <class Array>
inline constexpr std::int32_t max_elements = static_cast<CountOf<Array>>(~CountOf<Array>{0});

static_assert(max_elements<ARRAY8> == 65535);
static_assert(max_elements<ARRAYofARRAY8> == 255);

// Internal, so the call goes straight to the code rather than through the
// exported symbol.
void dispose_list(ARRAYofARRAY8& list) noexcept;

}  // namespace varno
