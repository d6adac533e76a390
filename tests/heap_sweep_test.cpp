// SPDX-License-Identifier: MIT
// Every operation that allocates, with its 1st, 2nd, ... heap request
// refused in turn until it no longer allocates: each refusal must leave the
// result and the records its failure rules promise, and nothing may leak.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "fault_heap.hpp"
#include "heap.hpp"
#include "test_support.hpp"
#include "udp_pair.hpp"
#include "varno.h"

namespace {

// Runs attempt(k) for k = 1, 2, ... until a run sees no refusal. attempt
// sets up, calls fault_heap::fail_at(k) just before the operation under
// test (so its k-th request is refused), checks the outcome and frees what
// it holds. Returns the number of refusals driven.
long sweep(const std::string& name, const std::function<void(long k)>& attempt) {
    long refusals = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE(name + ", refusing request " + std::to_string(k));
        fault_heap::reset();
        attempt(k);
        const bool refused = fault_heap::refused();
        EXPECT_EQ(fault_heap::live(), 0) << "blocks leaked";
        if (!refused) break;
        ++refusals;
        if (k > 1000) {
            ADD_FAILURE() << "sweep does not end";
            break;
        }
    }
    std::cout << "[ sweep    ] " << name << ": " << refusals << " refusals\n";
    return refusals;
}

// cursor_at_refusal[k - 1]: where cursor stands when request k is refused,
// just past the count whose storage was refused; one entry per request.
template <class Array>
void sweep_array_read(const std::string& name, int32_t (*read)(VarnoBuffer*, Array*), void (*dispose)(Array*),
                      const Bytes& message, const std::vector<int32_t>& cursor_at_refusal) {
    const long refusals = sweep(name, [&](long k) {
        Received received(message);
        Array array{};
        fault_heap::fail_at(k);
        const int32_t result = read(&received.buffer, &array);
        if (fault_heap::refused()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(array.length, 0);
            EXPECT_EQ(array.data, nullptr);
            ASSERT_LE(static_cast<std::size_t>(k), cursor_at_refusal.size());
            EXPECT_EQ(received.buffer.cursor, cursor_at_refusal[static_cast<std::size_t>(k - 1)]);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(received.buffer.cursor, received.buffer.count);
        }
        dispose(&array);
    });
    EXPECT_EQ(refusals, static_cast<long>(cursor_at_refusal.size()));
}

TEST(HeapSweep, ArrayReads) {
    sweep_array_read<ARRAY8>("VarnoReadARRAY8", VarnoReadARRAY8, VarnoDisposeARRAY8, {0, 3, 1, 2, 3}, {2});
    sweep_array_read<ARRAY16>("VarnoReadARRAY16", VarnoReadARRAY16, VarnoDisposeARRAY16, {2, 0, 1, 0, 2}, {1});
    sweep_array_read<ARRAY32>("VarnoReadARRAY32", VarnoReadARRAY32, VarnoDisposeARRAY32, {1, 1, 2, 3, 4}, {1});
    // Four elements, one empty: the requests are the list, then elements 0,
    // 2 and 3, each refused past its own count.
    sweep_array_read<ARRAYofARRAY8>("VarnoReadARRAYofARRAY8", VarnoReadARRAYofARRAY8, VarnoDisposeARRAYofARRAY8,
                                    {4, 0, 2, 0x61, 0x62, 0, 0, 0, 1, 0x63, 0, 3, 1, 2, 3}, {1, 3, 9, 12});
}

template <class Array>
void sweep_alloc(const std::string& name, int32_t (*alloc)(Array*, int32_t), void (*dispose)(Array*)) {
    for (int32_t n : {0, 7}) {
        EXPECT_EQ(sweep(name + "(" + std::to_string(n) + ")", [&](long k) {
                      Array array{};
                      fault_heap::fail_at(k);
                      const int32_t result = alloc(&array, n);
                      if (fault_heap::refused()) {
                          EXPECT_EQ(result, 0);
                          EXPECT_EQ(array.length, 0);
                          EXPECT_EQ(array.data, nullptr);
                      } else {
                          EXPECT_EQ(result, 1);
                          EXPECT_EQ(array.length, n);
                      }
                      dispose(&array);
                  }),
                  1);
    }
}

template <class Array>
void sweep_realloc(const std::string& name, int32_t (*alloc)(Array*, int32_t), int32_t (*realloc)(Array*, int32_t),
                   void (*dispose)(Array*)) {
    for (int32_t n : {0, 2, 9}) {
        EXPECT_EQ(sweep(name + "(" + std::to_string(n) + ")", [&](long k) {
                      Array array{};
                      ASSERT_EQ(alloc(&array, 4), 1);
                      auto* const block = array.data;
                      fault_heap::fail_at(k);
                      const int32_t result = realloc(&array, n);
                      if (fault_heap::refused()) {
                          EXPECT_EQ(result, 0);
                          EXPECT_EQ(array.length, 4);
                          EXPECT_EQ(array.data, block);
                      } else {
                          EXPECT_EQ(result, 1);
                          EXPECT_EQ(array.length, n);
                      }
                      dispose(&array);
                  }),
                  1);
    }
}

TEST(HeapSweep, AllocAndRealloc) {
    sweep_alloc<ARRAY8>("VarnoAllocARRAY8", VarnoAllocARRAY8, VarnoDisposeARRAY8);
    sweep_alloc<ARRAY16>("VarnoAllocARRAY16", VarnoAllocARRAY16, VarnoDisposeARRAY16);
    sweep_alloc<ARRAY32>("VarnoAllocARRAY32", VarnoAllocARRAY32, VarnoDisposeARRAY32);
    sweep_alloc<ARRAYofARRAY8>("VarnoAllocARRAYofARRAY8", VarnoAllocARRAYofARRAY8, VarnoDisposeARRAYofARRAY8);
    sweep_realloc<ARRAY8>("VarnoReallocARRAY8", VarnoAllocARRAY8, VarnoReallocARRAY8, VarnoDisposeARRAY8);
    sweep_realloc<ARRAY16>("VarnoReallocARRAY16", VarnoAllocARRAY16, VarnoReallocARRAY16, VarnoDisposeARRAY16);
    sweep_realloc<ARRAY32>("VarnoReallocARRAY32", VarnoAllocARRAY32, VarnoReallocARRAY32, VarnoDisposeARRAY32);
    sweep_realloc<ARRAYofARRAY8>("VarnoReallocARRAYofARRAY8", VarnoAllocARRAYofARRAY8, VarnoReallocARRAYofARRAY8,
                                 VarnoDisposeARRAYofARRAY8);
}

TEST(HeapSweep, Copy) {
    CARD8 bytes[] = {1, 2, 3};
    for (const ARRAY8& source : {ARRAY8{3, bytes}, ARRAY8{0, nullptr}}) {
        EXPECT_EQ(sweep("VarnoCopyARRAY8(" + std::to_string(source.length) + ")", [&](long k) {
                      // The destination's old contents are the caller's: never read or freed.
                      int stale = 0;
                      ARRAY8 copy{9, reinterpret_cast<CARD8*>(&stale)};
                      fault_heap::fail_at(k);
                      const int32_t result = VarnoCopyARRAY8(&source, &copy);
                      if (fault_heap::refused()) {
                          EXPECT_EQ(result, 0);
                          EXPECT_EQ(copy.length, 0);
                          EXPECT_EQ(copy.data, nullptr);
                      } else {
                          EXPECT_EQ(VarnoARRAY8Equal(&source, &copy), 1);
                      }
                      VarnoDisposeARRAY8(&copy);
                  }),
                  1);
    }
}

TEST(HeapSweep, HeaderWrite) {
    // Into no storage, and into storage too small for the message (which a
    // refusal leaves wholly as it was, cursor included).
    for (const int32_t size : {0, 10}) {
        EXPECT_EQ(sweep("VarnoWriteHeader(" + std::to_string(size) + ")", [&](long k) {
                      CARD8* const old = size == 0 ? nullptr : varno::process_heap::allocate_array<CARD8>(10);
                      VarnoBuffer buffer{old, size, 4, 17};
                      const VarnoHeader header{1, 2, 5};  // needs 11 bytes
                      fault_heap::fail_at(k);
                      const int32_t result = VarnoWriteHeader(&buffer, &header);
                      if (fault_heap::refused()) {
                          EXPECT_EQ(result, 0);
                          EXPECT_EQ(buffer.data, old);
                          EXPECT_EQ(buffer.size, size);
                          EXPECT_EQ(buffer.cursor, 4);  // not put back to 0
                      } else {
                          EXPECT_EQ(result, 1);
                          EXPECT_EQ(buffer.cursor, 6);
                          EXPECT_EQ(buffer.size, VarnoBufferCapacity);
                      }
                      EXPECT_EQ(buffer.count, 17);
                      varno::process_heap::release(buffer.data);
                  }),
                  1);
    }
}

TEST(HeapSweep, Fill) {
    UdpPair udp;
    const Bytes message{0, 1, 0, 2, 0, 1, 0x42};
    const auto send = [&] {
        return send_raw_bytes(udp.sender, message.data(), message.size(), udp.to_receiver(), UdpPair::address_length);
    };
    // Storage too small for the buffer's capacity: a refusal to replace it
    // is no failure, and the message lands in the old storage.
    EXPECT_EQ(sweep("VarnoFill", [&](long k) {
                  ASSERT_EQ(send(), 7);
                  VarnoBuffer buffer{varno::process_heap::allocate_array<CARD8>(16), 16, 5, 0};
                  CARD8* const old = buffer.data;
                  fault_heap::fail_at(k);
                  errno = 0;
                  EXPECT_EQ(VarnoFill(udp.receiver, &buffer, nullptr, nullptr), 1);
                  EXPECT_EQ(buffer.count, 7);
                  EXPECT_EQ(buffer.cursor, 0);
                  EXPECT_EQ(Bytes(buffer.data, buffer.data + 7), message);
                  if (fault_heap::refused()) {
                      EXPECT_EQ(errno, 0);  // the refusal's ENOMEM is not left behind
                      EXPECT_EQ(buffer.data, old);
                      EXPECT_EQ(buffer.size, 16);
                  } else {
                      EXPECT_EQ(buffer.size, VarnoBufferCapacity);
                  }
                  varno::process_heap::release(buffer.data);
              }),
              1);
    // No storage at all: refused, the fill fails with nothing to report.
    EXPECT_EQ(sweep("VarnoFill into no storage", [&](long k) {
                  ASSERT_EQ(send(), 7);
                  VarnoBuffer buffer{};
                  fault_heap::fail_at(k);
                  errno = 0;
                  const int32_t result = VarnoFill(udp.receiver, &buffer, nullptr, nullptr);
                  if (fault_heap::refused()) {
                      EXPECT_EQ(result, 0);
                      EXPECT_EQ(errno, 0);  // the platform call succeeded
                      EXPECT_EQ(buffer.data, nullptr);
                      EXPECT_EQ(buffer.size, 0);
                      EXPECT_EQ(buffer.count, 0);
                      EXPECT_EQ(buffer.cursor, 0);
                  } else {
                      EXPECT_EQ(result, 1);
                      EXPECT_EQ(buffer.count, 7);
                  }
                  varno::process_heap::release(buffer.data);
              }),
              1);
}

// A peer's whole round: receive, read every array type, keep a copy of one
// field, start a reply and write it back. Any refusal along the way must
// unwind cleanly through the library's own failure paths.
TEST(HeapSweep, ReceiveReadCopyAndReply) {
    UdpPair udp;
    const Bytes message{0, 1, 0, 2, 0, 24,  0, 2, 0x61, 0x62,  1, 0x12, 0x34,  1, 1, 2, 3, 4,
                        3, 0, 1, 0x63, 0, 0, 0, 2, 0x64, 0x65};
    const long refusals = sweep("receive, read, copy and reply", [&](long k) {
        ASSERT_EQ(send_raw_bytes(udp.sender, message.data(), message.size(), udp.to_receiver(), UdpPair::address_length),
                  static_cast<long>(message.size()));
        VarnoBuffer in{};
        VarnoBuffer out{};
        VarnoHeader header{};
        ARRAY8 a8{}, kept{};
        ARRAY16 a16{};
        ARRAY32 a32{};
        ARRAYofARRAY8 list{};
        fault_heap::fail_at(k);
        const bool done = VarnoFill(udp.receiver, &in, nullptr, nullptr) && VarnoReadHeader(&in, &header) &&
                          VarnoReadARRAY8(&in, &a8) && VarnoReadARRAY16(&in, &a16) && VarnoReadARRAY32(&in, &a32) &&
                          VarnoReadARRAYofARRAY8(&in, &list) && VarnoCopyARRAY8(&list.data[2], &kept) &&
                          VarnoWriteHeader(&out, &header) && VarnoWriteARRAY8(&out, &a8) &&
                          VarnoWriteARRAY16(&out, &a16) && VarnoWriteARRAY32(&out, &a32) &&
                          VarnoWriteARRAYofARRAY8(&out, &list);
        EXPECT_EQ(done, !fault_heap::refused());
        if (done) {
            EXPECT_EQ(Bytes(out.data, out.data + out.cursor), message);
            EXPECT_EQ(kept.length, 2);
        }
        // Released the way a caller would, whatever state the round ended in.
        VarnoDisposeARRAY8(&a8);
        VarnoDisposeARRAY8(&kept);
        VarnoDisposeARRAY16(&a16);
        VarnoDisposeARRAY32(&a32);
        VarnoDisposeARRAYofARRAY8(&list);
        varno::process_heap::release(in.data);
        varno::process_heap::release(out.data);
    });
    // Fill, a8, a16, a32, the list and its two non-empty elements, the copy, the reply.
    EXPECT_EQ(refusals, 9);
}

}  // namespace
