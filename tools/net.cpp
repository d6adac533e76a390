// SPDX-License-Identifier: MIT
#include "net.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#endif

#include <cerrno>

#include <csignal>
#include <cstdlib>

#include <cstdint>
#include <cstring>
#include <string>

#include "fields.hpp"
#include "hex.hpp"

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
            error = "address " + quoted(text) + " must be HOST:PORT, an IPv6 HOST in brackets ([::1]:PORT)";
            return std::nullopt;
        }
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
    // Digits and dots are an IPv4 address, never a name to look up.
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        in_addr ipv4{};
        if (inet_pton(AF_INET, host.c_str(), &ipv4) != 1) {
            error = "address " + quoted(text) + ": " + quoted(host) + " is not an IPv4 address";
            return std::nullopt;
        }
    }
    // Nor is a number in any older form the resolver takes (0x7f.1,
    // 2130706433, 0177.0.0.1): only the dotted quad is an IPv4 address.
    {
        addrinfo numeric_hints{};
        numeric_hints.ai_family = AF_INET;
        numeric_hints.ai_flags = AI_NUMERICHOST;
        addrinfo* numeric = nullptr;
        in_addr ipv4{};
        if (getaddrinfo(host.c_str(), nullptr, &numeric_hints, &numeric) == 0) {
            freeaddrinfo(numeric);
            if (inet_pton(AF_INET, host.c_str(), &ipv4) != 1) {
                error = "address " + quoted(text) + ": " + quoted(host) + " is not an IPv4 address";
                return std::nullopt;
            }
        }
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
const char* abort_line = nullptr;
int abort_status = 0;
void write_error(const char* text, std::size_t length);
extern "C" void on_abort(int) {
    write_error(abort_line, std::strlen(abort_line));
    std::_Exit(abort_status);
}
}  // namespace

void abort_with_line(const char* line, int status) {
    abort_line = line;
    abort_status = status;
    (void)std::signal(SIGABRT, on_abort);
}
void abort_as_usual() { (void)std::signal(SIGABRT, SIG_DFL); }

namespace {
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop(int signal_number) { stop_signal = signal_number; }
}  // namespace

bool stop_requested() { return stop_signal != 0; }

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

bool join_group(int socket, int family, const std::string& group, std::string& error) {
    bool joined = false;
    if (family == AF_INET) {
        ip_mreq request{};
        if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1) {
            error = "--join: " + quoted(group) + " is not an IPv4 group (the socket listens on IPv4)";
            return false;
        }
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        joined = set_option(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
    } else {
        ipv6_mreq request{};
        if (inet_pton(AF_INET6, group.c_str(), &request.ipv6mr_multiaddr) != 1) {
            error = "--join: " + quoted(group) + " is not an IPv6 group (the socket listens on IPv6)";
            return false;
        }
        joined = set_option(socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, request);
    }
    if (!joined) error = "cannot join the group " + quoted(group) + ": " + socket_error_text();
    return joined;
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

bool start_system() {
    WSADATA winsock;
    return WSAStartup(MAKEWORD(2, 2), &winsock) == 0;
}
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
bool wait_readable(int socket, int milliseconds) {
    WSAPOLLFD ready{handle(socket), POLLRDNORM, 0};
    return WSAPoll(&ready, 1, milliseconds) > 0;
}
int read_input_byte(char& byte) {
    const int got = _read(0, &byte, 1);
    return got > 0 ? 1 : got;
}
void catch_stop_signals() {
    (void)std::signal(SIGINT, on_stop);
    (void)std::signal(SIGTERM, on_stop);
}
int write_output(const char* bytes, std::size_t count) {
    while (count > 0) {
        const int chunk = count > 1u << 30 ? 1 << 30 : static_cast<int>(count);
        const int wrote = _write(1, bytes, static_cast<unsigned>(chunk));
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return 0;
}
namespace {
void write_error(const char* text, std::size_t length) { (void)!_write(2, text, static_cast<unsigned>(length)); }
}  // namespace

#else

std::string socket_error_text() { return std::strerror(errno); }
int socket_error_code() { return errno; }
void clear_socket_error() { errno = 0; }
bool transient_socket_error(int code) {
    return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ENOMEM || code == ENOBUFS;
}

bool start_system() {
    // A closed standard descriptor is held by /dev/null opened the wrong
    // way round, so that using it still fails (EBADF) and no socket opened
    // later takes its number: output meant for the terminal never goes
    // out as a datagram.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) {
            return false;
        }
    }
    (void)std::signal(SIGPIPE, SIG_IGN);
    return true;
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
bool wait_readable(int socket, int milliseconds) {
    pollfd ready{socket, POLLIN, 0};
    return poll(&ready, 1, milliseconds) > 0;
}
int read_input_byte(char& byte) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? 1 : static_cast<int>(got);
    }
}
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);
}
int write_output(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return 0;
}
namespace {
void write_error(const char* text, std::size_t length) { (void)!::write(STDERR_FILENO, text, length); }
}  // namespace

#endif

}  // namespace varno_tool
