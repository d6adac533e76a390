// SPDX-License-Identifier: MIT
// What the test files share: byte strings, hex, and buffers over storage a
// test sets up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "varno.h"

using Bytes = std::vector<std::uint8_t>;

// Pairs of hex digits; "-" is no bytes.
inline Bytes from_hex(const std::string& text) {
    if (text == "-") return {};
    if (text.size() % 2 != 0) throw std::runtime_error("odd hex: " + text);
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A buffer that describes bytes as if a receive had just placed them.
struct Received {
    explicit Received(Bytes message, int32_t start = 0) : bytes(std::move(message)) {
        buffer.data = bytes.data();
        buffer.size = static_cast<int32_t>(bytes.size());
        buffer.count = buffer.size;
        buffer.cursor = start;
    }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;

    Bytes bytes;
    VarnoBuffer buffer{};
};

// A buffer over malloc'd storage holding exactly `storage` (one byte when
// empty), as a caller's own would be, so that the library may replace it
// and a read or write past it is caught by the sanitizers; freed at the end.
struct HeapBuffer {
    HeapBuffer(const Bytes& storage, int32_t size, int32_t cursor, int32_t count) {
        buffer.data = static_cast<CARD8*>(std::malloc(std::max<std::size_t>(storage.size(), 1)));
        if (buffer.data == nullptr) std::abort();
        std::copy(storage.begin(), storage.end(), buffer.data);
        buffer.size = size;
        buffer.cursor = cursor;
        buffer.count = count;
    }
    ~HeapBuffer() { std::free(buffer.data); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    // The storage the buffer describes now: its first size bytes.
    Bytes bytes() const { return Bytes(buffer.data, buffer.data + buffer.size); }
    VarnoBuffer buffer{};
};
