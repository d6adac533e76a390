// SPDX-License-Identifier: MIT
// What the example server answers, apart from its socket: server.cpp serves
// it, server_fuzz.cpp fuzzes it (greeting.schema names its messages).
#pragma once

#include <string>

#include <varno.hpp>

namespace greeting {
inline constexpr CARD16 version = 1, request = 1, answer = 2;

// The greeting for one request (CARD32 id, ARRAY8 name), or why the request
// did not read.
inline varno::result<varno::buffer> greet(varno::message_reader& request) {
    const auto id = request.card32();
    if (!id) return varno::unexpected(id.error());
    const auto name = request.array8();
    if (!name) return varno::unexpected(name.error());
    std::string text = "hello, ";
    text.append(name->begin(), name->end());
    return varno::message(version, answer).card32(*id).array8(text).finish();
}
}  // namespace greeting
