// SPDX-License-Identifier: MIT
// The library's only door to the process heap. Every block it hands out or
// takes back passes through these four calls, which lets a test build put a
// fault-injecting heap in their place without touching any other source.
#pragma once

#include <cstddef>

namespace varno::process_heap {

void* allocate(std::size_t bytes) noexcept;
void* zero_allocate(std::size_t count, std::size_t element_size) noexcept;
void* resize(void* block, std::size_t bytes) noexcept;
void release(void* block) noexcept;

// Typed views, so callers state element types rather than cast.
template <class T>
T* allocate_array(std::size_t count) noexcept {
    return static_cast<T*>(allocate(count * sizeof(T)));
}

}  // namespace varno::process_heap
