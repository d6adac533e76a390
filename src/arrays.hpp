// SPDX-License-Identifier: MIT
// The four counted arrays inside the library: what differs between them
// (the reads, writes and storage operations are each written once over
// these traits), and the release that reading calls for a list it could
// not finish.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api.hpp"

namespace varno {

// A record's count and element types are its own fields' (varno.h), the
// one place the widths are written.
template <class Array>
struct ArrayTraits {
    using Count = decltype(Array::length);
    using Element = std::remove_pointer_t<decltype(Array::data)>;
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
