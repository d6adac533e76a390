// SPDX-License-Identifier: MIT
// Allocation, resizing, release, copying and comparison of counted arrays.

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "arrays.hpp"
#include "heap.hpp"

namespace varno {
namespace {

// The array operations never ask the heap for zero bytes, so that an array
// of 0 elements still owns a block and behaves the same on every heap.
void* heap_alloc(std::size_t bytes) noexcept { return process_heap::allocate(bytes == 0 ? 1 : bytes); }

void* heap_zero_alloc(std::size_t count, std::size_t element_size) noexcept {
    return process_heap::zero_allocate(count == 0 ? 1 : count, element_size);
}

void* heap_resize(void* block, std::size_t bytes) noexcept {
    return process_heap::resize(block, bytes == 0 ? 1 : bytes);
}

template <class Array>
constexpr bool in_range(std::int32_t n) noexcept {
    return n >= 0 && n <= max_elements<Array>;
}

// Only lists of arrays are zero-filled: a zero ARRAY8 record is an empty array.
template <class Array>
constexpr bool zero_fills() noexcept {
    return std::is_same_v<Array, ARRAYofARRAY8>;
}

template <class Array>
std::int32_t alloc_array(Array& array, std::int32_t n) noexcept {
    using Element = ElementOf<Array>;
    void* block = nullptr;
    if (in_range<Array>(n)) {
        const auto count = static_cast<std::size_t>(n);
        if constexpr (zero_fills<Array>()) {
            block = heap_zero_alloc(count, sizeof(Element));
        } else {
            block = heap_alloc(count * sizeof(Element));
        }
    }
    array.data = static_cast<Element*>(block);
    if (block == nullptr) {
        array.length = 0;
        return 0;
    }
    array.length = static_cast<CountOf<Array>>(n);
    return 1;
}

template <class Array>
std::int32_t realloc_array(Array& array, std::int32_t n) noexcept {
    using Element = ElementOf<Array>;
    if (!in_range<Array>(n)) return 0;
    auto* block = static_cast<Element*>(heap_resize(array.data, static_cast<std::size_t>(n) * sizeof(Element)));
    if (block == nullptr) return 0;
    if constexpr (zero_fills<Array>()) {
        // A null block holds no elements, whatever length says (a failed
        // count read leaves length as it was): every element is then new.
        const std::int32_t kept = array.data == nullptr ? 0 : array.length;
        if (n > kept) std::fill(block + kept, block + n, Element{});
    }
    array.data = block;
    array.length = static_cast<CountOf<Array>>(n);
    return 1;
}

template <class Array>
void dispose_array(Array& array) noexcept {
    process_heap::release(array.data);
    array.length = 0;
    array.data = nullptr;
}

}  // namespace

// Only the first length elements are live; a null data with a non-zero
// length has nothing to visit.
void dispose_list(ARRAYofARRAY8& list) noexcept {
    if (list.data != nullptr) std::for_each(list.data, list.data + list.length, dispose_array<ARRAY8>);
    dispose_array(list);
}

}  // namespace varno

using namespace varno;

extern "C" {

int32_t VarnoAllocARRAY8(ARRAY8* array, int32_t n) { return alloc_array(*array, n); }
int32_t VarnoAllocARRAY16(ARRAY16* array, int32_t n) { return alloc_array(*array, n); }
int32_t VarnoAllocARRAY32(ARRAY32* array, int32_t n) { return alloc_array(*array, n); }
int32_t VarnoAllocARRAYofARRAY8(ARRAYofARRAY8* array, int32_t n) { return alloc_array(*array, n); }

int32_t VarnoReallocARRAY8(ARRAY8* array, int32_t n) { return realloc_array(*array, n); }
int32_t VarnoReallocARRAY16(ARRAY16* array, int32_t n) { return realloc_array(*array, n); }
int32_t VarnoReallocARRAY32(ARRAY32* array, int32_t n) { return realloc_array(*array, n); }
int32_t VarnoReallocARRAYofARRAY8(ARRAYofARRAY8* array, int32_t n) { return realloc_array(*array, n); }

void VarnoDisposeARRAY8(ARRAY8* array) { dispose_array(*array); }
void VarnoDisposeARRAY16(ARRAY16* array) { dispose_array(*array); }
void VarnoDisposeARRAY32(ARRAY32* array) { dispose_array(*array); }

void VarnoDisposeARRAYofARRAY8(ARRAYofARRAY8* array) { dispose_list(*array); }

int32_t VarnoCopyARRAY8(const ARRAY8* source, ARRAY8* destination) {
    if (alloc_array(*destination, source->length) == 0) return 0;
    if (source->length != 0) std::memcpy(destination->data, source->data, source->length);
    return 1;
}

int32_t VarnoARRAY8Equal(const ARRAY8* first, const ARRAY8* second) {
    if (first->length != second->length) return 0;
    return first->length == 0 || std::memcmp(first->data, second->data, first->length) == 0;
}

}  // extern "C"
