// SPDX-License-Identifier: MIT
// What differs between the four counted arrays; the reads, writes and
// storage operations are each written once over these traits.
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

}  // namespace varno
