// SPDX-License-Identifier: MIT
// Loopback-or-anywhere UDP endpoints for the varno tool.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace varno_tool {

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// "HOST:PORT", HOST a name or numeric address, "[v6]" bracketed. When
// default_host is given, a bare "PORT" is accepted too.
std::optional<Endpoint> resolve(std::string_view text, const char* default_host, std::string& error);

// "address:port", v6 addresses bracketed.
std::string describe(const sockaddr* address, socklen_t length);

}  // namespace varno_tool
