// SPDX-License-Identifier: MIT
#include "net.hpp"

#ifdef _WIN32
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "text.hpp"

namespace varno_tool {

std::optional<Endpoint> resolve(std::string_view text, const char* default_host, std::string& error) {
    std::string host;
    std::string_view port_text = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string::npos) {
            // "::1" or "::1:5" cannot say where the address ends.
            error = "address " + quote(text) + " must be HOST:PORT, an IPv6 HOST in brackets ([::1]:PORT)";
            return std::nullopt;
        }
    } else if (default_host != nullptr) {
        host = default_host;
    } else {
        error = "address " + quote(text) + " must be HOST:PORT";
        return std::nullopt;
    }
    const auto port = parse_number(port_text, 65535);
    if (!port || host.empty()) {
        error = "address " + quote(text) + " must be HOST:PORT with PORT from 0 to 65535";
        return std::nullopt;
    }
    // Digits and dots, or any older numeric form the resolver takes (127.1,
    // 0x7f.1, 2130706433, 0177.0.0.1), is never a name to look up, and only
    // the dotted quad is an IPv4 address.
    bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
    if (!numeric) {
        addrinfo numeric_hints{};
        numeric_hints.ai_family = AF_INET;
        numeric_hints.ai_flags = AI_NUMERICHOST;
        addrinfo* parsed = nullptr;
        numeric = getaddrinfo(host.c_str(), nullptr, &numeric_hints, &parsed) == 0;
        if (numeric) freeaddrinfo(parsed);
    }
    if (in_addr ipv4{}; numeric && inet_pton(AF_INET, host.c_str(), &ipv4) != 1) {
        error = "address " + quote(text) + ": " + quote(host) + " is not an IPv4 address";
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(*port);
    if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
        error = "cannot resolve " + quote(host) + ": " + gai_strerror(status);
        return std::nullopt;
    }
    Endpoint endpoint;
    std::memcpy(&endpoint.address, found->ai_addr, found->ai_addrlen);
    endpoint.length = static_cast<socklen_t>(found->ai_addrlen);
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

namespace {
template <class Value>
bool set_option(int socket, int level, int name, const Value& value) {
    return setsockopt(static_cast<decltype(::socket(0, 0, 0))>(socket), level, name,
                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
}
}  // namespace

bool allow_broadcast(int socket) { return set_option(socket, SOL_SOCKET, SO_BROADCAST, 1); }

bool set_multicast_hops(int socket, int family, int hops) {
    if (family == AF_INET6) return set_option(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops);
    return set_option(socket, IPPROTO_IP, IP_MULTICAST_TTL, hops);
}

JoinFailure join_group(int socket, int family, const std::string& group, std::string& error) {
    bool joined = false;
    if (family == AF_INET) {
        ip_mreq request{};
        if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1) {
            error = "--join: " + quote(group) + " is not an IPv4 group (the socket listens on IPv4)";
            return JoinFailure::not_a_group;
        }
        // 224.0.0.0/4: the first four bits 1110 (IN_MULTICAST, without the
        // sign its Winsock form takes).
        if ((ntohl(request.imr_multiaddr.s_addr) >> 28) != 0xeu) {
            error = "--join: " + quote(group) + " is not a multicast group (224.0.0.0 to 239.255.255.255)";
            return JoinFailure::not_a_group;
        }
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        joined = set_option(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
    } else {
        ipv6_mreq request{};
        if (inet_pton(AF_INET6, group.c_str(), &request.ipv6mr_multiaddr) != 1) {
            error = "--join: " + quote(group) + " is not an IPv6 group (the socket listens on IPv6)";
            return JoinFailure::not_a_group;
        }
        if (!IN6_IS_ADDR_MULTICAST(&request.ipv6mr_multiaddr)) {
            error = "--join: " + quote(group) + " is not a multicast group (ff00::/8)";
            return JoinFailure::not_a_group;
        }
        joined = set_option(socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, request);
    }
    if (joined) return JoinFailure::none;
    error = "cannot join the group " + quote(group) + ": " + socket_error_text();
    return JoinFailure::system;
}

bool set_receive_buffer(int socket, std::uint32_t bytes) {
    return set_option(socket, SOL_SOCKET, SO_RCVBUF, static_cast<int>(bytes));
}

std::string send_datagram(int socket, VarnoBuffer* message, std::size_t count, const sockaddr_storage& to,
                          socklen_t length) {
    // As the C++ layer does: a transient error is tried again, for a while.
    constexpr int tries = 100;
    for (int attempt = 1;; ++attempt) {
        clear_socket_error();
        if (VarnoFlush(socket, message, reinterpret_cast<VarnoNetaddr>(const_cast<sockaddr_storage*>(&to)),
                       static_cast<int32_t>(length)) == 1)
            return {};
        // The library takes fewer bytes sent as a failure, the system's
        // call having succeeded: transient too, as the C++ layer has it.
        const int code = socket_error_code();
        if (code != 0 && !transient_socket_error(code)) return socket_error_text();
        if (attempt == tries) {
            return code != 0 ? socket_error_text()
                             : "the system sent fewer than the datagram's " + std::to_string(count) + " bytes";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool same_endpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && std::memcmp(&x.sin_addr, &y.sin_addr, sizeof x.sin_addr) == 0;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

#ifdef _WIN32

namespace {
SOCKET handle(int socket) { return static_cast<SOCKET>(static_cast<std::intptr_t>(socket)); }
}  // namespace

std::string socket_error_text() {
    const int code = WSAGetLastError();
    // The common ones in POSIX's words, so a message reads the same on
    // every system (and under wine, whose FormatMessage knows none).
    static const struct {
        int code;
        const char* text;
    } known[] = {
        {WSAEADDRINUSE, "Address already in use"},
        {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
        {WSAEACCES, "Permission denied"},
        {WSAEINVAL, "Invalid argument"},
        {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
        {WSAENETUNREACH, "Network is unreachable"},
        {WSAEHOSTUNREACH, "No route to host"},
        {WSAECONNRESET, "Connection reset by peer"},
        {WSAEMSGSIZE, "Message too long"},
        {WSAENOBUFS, "No buffer space available"},
        {WSAENOTSOCK, "Socket operation on non-socket"},
    };
    for (const auto& each : known) {
        if (each.code == code) return each.text;
    }
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "Winsock error " + std::to_string(code) : reason;
}

int socket_error_code() { return WSAGetLastError(); }
void clear_socket_error() { WSASetLastError(0); }
bool transient_socket_error(int code) { return code == WSAEINTR || code == WSAEWOULDBLOCK || code == WSAENOBUFS; }

int open_udp(int family) { return static_cast<int>(::socket(family, SOCK_DGRAM, 0)); }
void close_udp(int socket) { closesocket(handle(socket)); }
bool bind_udp(int socket, const Endpoint& local) {
    return bind(handle(socket), reinterpret_cast<const sockaddr*>(&local.address), local.length) == 0;
}
Endpoint local_address(int socket) {
    Endpoint bound;
    bound.length = sizeof bound.address;
    getsockname(handle(socket), reinterpret_cast<sockaddr*>(&bound.address), &bound.length);
    return bound;
}
bool connect_udp(int socket, const Endpoint& remote) {
    return connect(handle(socket), reinterpret_cast<const sockaddr*>(&remote.address), remote.length) == 0;
}
bool send_connected(int socket, const std::uint8_t* bytes, std::size_t size) {
    return send(handle(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0) ==
           static_cast<int>(size);
}
long receive_connected(int socket, std::uint8_t* bytes, std::size_t room) {
    return recv(handle(socket), reinterpret_cast<char*>(bytes), static_cast<int>(room), 0);
}
bool connection_refused(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }
long receive_from(int socket, std::uint8_t* bytes, std::size_t room, sockaddr_storage& from, socklen_t& from_length) {
    from_length = sizeof from;
    const int got = recvfrom(handle(socket), reinterpret_cast<char*>(bytes), static_cast<int>(room), 0,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
    // Cut to room: Winsock says so, and gives the bytes that fitted.
    if (got < 0 && WSAGetLastError() == WSAEMSGSIZE) return static_cast<long>(room) + 1;
    return got;
}
bool wait_readable(int socket, int milliseconds) {
    WSAPOLLFD ready{handle(socket), POLLRDNORM, 0};
    return WSAPoll(&ready, 1, milliseconds) > 0;
}
std::optional<std::uint32_t> kernel_drops(int) { return std::nullopt; }
#else

std::string socket_error_text() { return std::strerror(errno); }
int socket_error_code() { return errno; }
void clear_socket_error() { errno = 0; }
bool transient_socket_error(int code) {
    return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ENOMEM || code == ENOBUFS;
}

int open_udp(int family) { return ::socket(family, SOCK_DGRAM, 0); }
void close_udp(int socket) { close(socket); }
bool bind_udp(int socket, const Endpoint& local) {
    return bind(socket, reinterpret_cast<const sockaddr*>(&local.address), local.length) == 0;
}
Endpoint local_address(int socket) {
    Endpoint bound;
    bound.length = sizeof bound.address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&bound.address), &bound.length);
    return bound;
}
bool connect_udp(int socket, const Endpoint& remote) {
    return connect(socket, reinterpret_cast<const sockaddr*>(&remote.address), remote.length) == 0;
}
bool send_connected(int socket, const std::uint8_t* bytes, std::size_t size) {
    return send(socket, bytes, size, 0) == static_cast<ssize_t>(size);
}
long receive_connected(int socket, std::uint8_t* bytes, std::size_t room) {
    return static_cast<long>(recv(socket, bytes, room, MSG_DONTWAIT));
}
bool connection_refused(int code) { return code == ECONNREFUSED; }
long receive_from(int socket, std::uint8_t* bytes, std::size_t room, sockaddr_storage& from, socklen_t& from_length) {
    from_length = sizeof from;
#ifdef MSG_TRUNC
    constexpr int flags = MSG_TRUNC;  // Linux: the size as it came, past room
#else
    constexpr int flags = 0;
#endif
    return static_cast<long>(recvfrom(socket, bytes, room, flags, reinterpret_cast<sockaddr*>(&from), &from_length));
}
bool wait_readable(int socket, int milliseconds) {
    pollfd ready{socket, POLLIN, 0};
    return poll(&ready, 1, milliseconds) > 0;
}
#if defined(__linux__) && defined(SO_MEMINFO)
std::optional<std::uint32_t> kernel_drops(int socket) {
    // The socket's counters (linux/sock_diag.h): the ninth, SK_MEMINFO_DROPS,
    // is the count SO_RXQ_OVFL would report with each datagram.
    constexpr std::size_t drops_index = 8;
    std::uint32_t counters[drops_index + 1] = {};
    socklen_t length = sizeof counters;
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, counters, &length) != 0 || length < sizeof counters) {
        return std::nullopt;
    }
    return counters[drops_index];
}
#else
std::optional<std::uint32_t> kernel_drops(int) { return std::nullopt; }
#endif
#endif

}  // namespace varno_tool
