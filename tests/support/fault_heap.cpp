// SPDX-License-Identifier: MIT
// A stand-in for the library's process-heap door (src/heap.cpp) that refuses
// a chosen request and counts blocks, so tests can drive every refusal path
// of the real library code. Counters are atomic: tests may use threads.

#include "fault_heap.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <malloc.h>  // malloc_usable_size (glibc, musl), _msize (Windows)

#include "heap.hpp"

namespace {

// Each allocating call first passes admit, which numbers it and compares the number with the one
// fail_at stored; on a match the caller gets null and the C heap is not touched. New blocks raise
// live_blocks and release lowers it, after searching the block for the watched bytes. The counters
// and flags are atomics, while the pattern and its result share watch_lock.
std::atomic<long> request_count{0};
std::atomic<long> failing_request{0};
std::atomic<long> live_blocks{0};
std::atomic<bool> did_refuse{false};
std::atomic<bool> null_for_empty{false};
std::mutex watch_lock;
std::vector<unsigned char> watched;
bool seen_watched = false;

std::size_t block_size(void* block) {
#ifdef _WIN32
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

// Must run before the free, while the contents may still be read. The search covers the usable
// size, which can exceed the size requested.
void look_for_watched(void* block) {
    const std::lock_guard hold(watch_lock);
    if (watched.empty() || block == nullptr) return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    const std::size_t size = block_size(block);
    // A 4-byte pattern in a 16-byte block is tried at offsets 0 to 12. Adding rather than
    // subtracting keeps the unsigned bound from wrapping when the block is shorter than the
    // pattern.
    for (std::size_t at = 0; at + watched.size() <= size; ++at) {
        if (std::memcmp(bytes + at, watched.data(), watched.size()) == 0) seen_watched = true;
    }
}

bool admit() {
    // Numbers start at 1, so a failing_request of 0 matches none.
    const long number = ++request_count;
    if (number == failing_request.load()) {
        did_refuse = true;
        errno = ENOMEM;  // as malloc refuses
        return false;
    }
    return true;
}

}  // namespace

namespace fault_heap {

void reset() {
    failing_request = 0;
    request_count = 0;
    live_blocks = 0;
    did_refuse = false;
    null_for_empty = false;
    const std::lock_guard hold(watch_lock);
    watched.clear();
    seen_watched = false;
}

void watch_releases(std::span<const unsigned char> bytes) {
    const std::lock_guard hold(watch_lock);
    watched.assign(bytes.begin(), bytes.end());
    seen_watched = false;
}

bool released_watched() {
    const std::lock_guard hold(watch_lock);
    return seen_watched;
}

void null_for_empty_requests() { null_for_empty = true; }

void fail_at(long request) {
    // After 5 counted requests, fail_at(1) stores 6, the number admit gives the next one.
    failing_request = request == 0 ? 0 : request_count.load() + request;
    did_refuse = false;
}

long requests() { return request_count.load(); }
long live() { return live_blocks.load(); }
bool refused() { return did_refuse.load(); }

}  // namespace fault_heap

namespace varno::process_heap {

void* allocate(std::size_t bytes) noexcept {
    // An empty request uses up a number too, but its null sets neither did_refuse nor errno.
    if (!admit() || (bytes == 0 && null_for_empty)) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) {
        ++live_blocks;
        std::memset(block, fault_heap::junk_byte, bytes);
    }
    return block;
}

void* zero_allocate(std::size_t count, std::size_t element_size) noexcept {
    if (!admit() || ((count == 0 || element_size == 0) && null_for_empty)) return nullptr;
    void* block = std::calloc(count, element_size);
    if (block != nullptr) ++live_blocks;
    return block;
}

void* resize(void* block, std::size_t bytes) noexcept {
    // Returning here leaves the old block allocated and counted, as a failed realloc does.
    if (!admit() || (bytes == 0 && null_for_empty)) return nullptr;
    void* resized = std::realloc(block, bytes);
    // Growing or moving an existing block leaves the count alone; only a resize from null adds
    // one.
    if (resized != nullptr && block == nullptr) ++live_blocks;
    return resized;
}

void release(void* block) noexcept {
    look_for_watched(block);
    if (block != nullptr) --live_blocks;
    std::free(block);
}

}  // namespace varno::process_heap
