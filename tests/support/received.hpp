// SPDX-License-Identifier: MIT
// A buffer that describes bytes as if a receive had just placed them.
#pragma once

#include <cstdint>
#include <vector>

#include "varno.h"

struct Received {
    explicit Received(std::vector<std::uint8_t> message, int32_t start = 0)
        : bytes(std::move(message)) {
        buffer.data = bytes.data();
        buffer.size = static_cast<int32_t>(bytes.size());
        buffer.count = buffer.size;
        buffer.cursor = start;
    }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;

    std::vector<std::uint8_t> bytes;
    VarnoBuffer buffer{};
};
