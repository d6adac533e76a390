// SPDX-License-Identifier: MIT
#include "net.hpp"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "fields.hpp"
#include "hex.hpp"

namespace varno_tool {

std::optional<Endpoint> resolve(std::string_view text, const char* default_host, std::string& error) {
    std::string host;
    std::string_view port_text = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    } else if (default_host != nullptr) {
        host = default_host;
    } else {
        error = "address " + quoted(text) + " must be HOST:PORT";
        return std::nullopt;
    }
    const auto port = parse_number(port_text, 65535);
    if (!port || host.empty()) {
        error = "address " + quoted(text) + " must be HOST:PORT with PORT from 0 to 65535";
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(*port);
    if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
        error = "cannot resolve " + quoted(host) + ": " + gai_strerror(status);
        return std::nullopt;
    }
    Endpoint endpoint;
    std::memcpy(&endpoint.address, found->ai_addr, found->ai_addrlen);
    endpoint.length = found->ai_addrlen;
    freeaddrinfo(found);
    return endpoint;
}

std::string describe(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "(unknown address)";
    }
    const bool v6 = address->sa_family == AF_INET6;
    std::string text = v6 ? "[" : "";
    text.append(host).append(v6 ? "]:" : ":").append(port);
    return text;
}

}  // namespace varno_tool
