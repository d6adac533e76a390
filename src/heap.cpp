// SPDX-License-Identifier: MIT
#include "heap.hpp"

#include <cstdlib>

namespace varno::process_heap {

// Thin forwards to the C heap, where a failed request returns null.
void* allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }

void* zero_allocate(std::size_t count, std::size_t element_size) noexcept { return std::calloc(count, element_size); }

// On failure the old block stays allocated, so keep its pointer until the result is checked.
void* resize(void* block, std::size_t bytes) noexcept { return std::realloc(block, bytes); }

// Null does nothing.
void release(void* block) noexcept { std::free(block); }

}  // namespace varno::process_heap
