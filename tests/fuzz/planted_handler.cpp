// SPDX-License-Identifier: MIT
// A handler with a planted fault the fuzz harness must find: it drops every
// message that does not read whole, as a careful one does, and then trusts
// the third element of a list to fit a buffer of 16 bytes. No seed of the
// corpus has a third element of more than 16 bytes: a mutation must make
// one. The buffer's checked index makes the overrun stop the program with
// or without a sanitizer.
#ifndef _GLIBCXX_ASSERTIONS
#define _GLIBCXX_ASSERTIONS 1
#endif
#include <array>
#include <span>

#include <varno.hpp>

void varno_fuzz_handle(std::span<const CARD8> datagram) {
    auto reader = varno::parse_borrowed(datagram);
    if (!reader || !reader->length_matches()) return;
    const auto header = reader->header();
    if (header.opcode != 2 || header.version != 3) return;  // Arrays
    const auto bytes = reader->array8();
    const auto shorts = reader->array16();
    const auto longs = reader->array32();
    const auto strings = reader->array_of_array8();
    if (!bytes || !shorts || !longs || !strings || reader->remaining() != 0) return;
    if (strings->size() < 3) return;
    std::array<CARD8, 16> name{};
    std::size_t at = 0;
    for (const CARD8 byte : (*strings)[2]) name[at++] = byte;
    (void)name;
}
