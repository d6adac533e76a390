// SPDX-License-Identifier: MIT
/*
 * varno_udp.hpp - UDP sockets for <varno.hpp>: one message per datagram,
 * IPv4 and IPv6, POSIX and Winsock. Adds the platform's socket headers;
 * on Windows link ws2_32 (the CMake target Varno::cxx does).
 */
#ifndef VARNO_UDP_HPP
#define VARNO_UDP_HPP

#include "varno.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace varno {
inline namespace VARNO_RESULT_NAMESPACE {

namespace detail {
#ifdef _WIN32
using native_socket = SOCKET;
inline constexpr native_socket no_socket = INVALID_SOCKET;
inline constexpr short readable = POLLRDNORM, writable = POLLWRNORM;
inline int last_socket_error() noexcept { return WSAGetLastError(); }
inline void clear_socket_error() noexcept { WSASetLastError(0); }
inline bool would_block(int code) noexcept { return code == WSAEWOULDBLOCK; }
inline bool interrupted(int code) noexcept { return code == WSAEINTR; }
inline bool message_too_long(int code) noexcept { return code == WSAEMSGSIZE; }
inline int wait_for(native_socket s, short events, int milliseconds) noexcept {
    WSAPOLLFD polled{s, events, 0};
    return WSAPoll(&polled, 1, milliseconds);
}
inline bool make_nonblocking(native_socket s) noexcept {
    u_long on = 1;
    return ioctlsocket(s, static_cast<long>(FIONBIO), &on) == 0;
}
inline void close_native(native_socket s) noexcept {
    closesocket(s);
    WSACleanup();  // each socket holds one start of Winsock
}
#else
using native_socket = int;
inline constexpr native_socket no_socket = -1;
inline constexpr short readable = POLLIN, writable = POLLOUT;
inline int last_socket_error() noexcept { return errno; }
inline void clear_socket_error() noexcept { errno = 0; }
inline bool would_block(int code) noexcept { return code == EAGAIN || code == EWOULDBLOCK; }
inline bool interrupted(int code) noexcept { return code == EINTR; }
inline bool message_too_long(int) noexcept { return false; }  // POSIX cuts without a word
inline int wait_for(native_socket s, short events, int milliseconds) noexcept {
    pollfd polled{s, events, 0};
    return poll(&polled, 1, milliseconds);
}
inline bool make_nonblocking(native_socket s) noexcept {
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
inline void close_native(native_socket s) noexcept { close(s); }
#endif
// The library takes the descriptor as int32_t; a Winsock SOCKET fits.
inline int32_t library_socket(native_socket s) noexcept { return static_cast<int32_t>(s); }
}  // namespace detail

// An IPv4 or IPv6 socket address, held by value.
class endpoint {
public:
    endpoint() noexcept = default;  // no address
    endpoint(const sockaddr_in& address) noexcept { assign(&address, sizeof address); }
    endpoint(const sockaddr_in6& address) noexcept { assign(&address, sizeof address); }
    // The length follows from the family.
    explicit endpoint(const sockaddr_storage& address) noexcept {
        assign(&address, address.ss_family == AF_INET    ? sizeof(sockaddr_in)
                         : address.ss_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                         : sizeof address);
    }

    // A numeric IPv4 or IPv6 address (no name is looked up) and a port.
    [[nodiscard]] static result<endpoint> parse(std::string_view numeric_host, std::uint16_t port) noexcept {
        char text[INET6_ADDRSTRLEN] = {};
        if (numeric_host.size() >= sizeof text) return detail::fail(errc::bad_address);
        std::memcpy(text, numeric_host.data(), numeric_host.size());
        sockaddr_in v4{};
        if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            return endpoint(v4);
        }
        sockaddr_in6 v6{};
        if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            return endpoint(v6);
        }
        return detail::fail(errc::bad_address);
    }
    static endpoint ipv4_loopback(std::uint16_t port = 0) noexcept {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port);
        return v4;
    }
    static endpoint ipv6_loopback(std::uint16_t port = 0) noexcept {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(port);
        return v6;
    }

    int family() const noexcept { return storage_.ss_family; }
    std::uint16_t port() const noexcept {
        if (family() == AF_INET) return ntohs(as<sockaddr_in>().sin_port);
        if (family() == AF_INET6) return ntohs(as<sockaddr_in6>().sin6_port);
        return 0;
    }
    const sockaddr* address() const noexcept { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t length() const noexcept { return length_; }

    friend bool operator==(const endpoint& a, const endpoint& b) noexcept {
        return a.length_ == b.length_ &&
               std::memcmp(&a.storage_, &b.storage_, static_cast<std::size_t>(a.length_)) == 0;
    }

    // 127.0.0.1:5000 or [::1]:5000.
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out, const endpoint& e) {
        char text[INET6_ADDRSTRLEN] = {};
        if (e.family() == AF_INET) {
            inet_ntop(AF_INET, &e.as<sockaddr_in>().sin_addr, text, sizeof text);
            return out << text << ':' << e.port();
        }
        if (e.family() == AF_INET6) {
            inet_ntop(AF_INET6, &e.as<sockaddr_in6>().sin6_addr, text, sizeof text);
            return out << '[' << text << "]:" << e.port();
        }
        return out << "(no address)";
    }

private:
    friend class udp_socket;

    void assign(const void* address, std::size_t length) noexcept {
        std::memcpy(&storage_, address, length);
        length_ = static_cast<socklen_t>(length);
    }
    template <class Address>
    const Address& as() const noexcept {
        return *reinterpret_cast<const Address*>(&storage_);
    }

    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

// A non-blocking UDP socket that closes itself; move-only. Receives give
// the datagram room of 65535 bytes, so that none is cut, and say so where
// one still could have been.
class udp_socket {
public:
    // Bytes of storage receive_from gives a buffer.
    static constexpr std::size_t receive_room = 65535;

    udp_socket(udp_socket&& other) noexcept : socket_(std::exchange(other.socket_, detail::no_socket)) {}
    udp_socket& operator=(udp_socket&& other) noexcept {
        if (this != &other) {
            close();
            socket_ = std::exchange(other.socket_, detail::no_socket);
        }
        return *this;
    }
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;
    ~udp_socket() { close(); }

    // A socket of local's family bound to it (port 0: any free port).
    [[nodiscard]] static result<udp_socket> bind(const endpoint& local) noexcept {
#ifdef _WIN32
        WSADATA winsock;
        if (const int started = WSAStartup(MAKEWORD(2, 2), &winsock); started != 0) {
            return detail::fail(errc::socket_error, started);
        }
#endif
        udp_socket made(::socket(local.family(), SOCK_DGRAM, 0));
        if (made.socket_ == detail::no_socket) {
            const int code = detail::last_socket_error();
#ifdef _WIN32
            WSACleanup();
#endif
            return detail::fail(errc::socket_error, code);
        }
        if (::bind(made.socket_, local.address(), local.length()) != 0 || !detail::make_nonblocking(made.socket_)) {
            return detail::fail(errc::socket_error, detail::last_socket_error());
        }
        return made;
    }

    // The address it is bound to (with the port chosen for port 0).
    [[nodiscard]] result<endpoint> local_endpoint() const noexcept {
        endpoint local;
        socklen_t length = sizeof local.storage_;
        if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local.storage_), &length) != 0) {
            return detail::fail(errc::socket_error, detail::last_socket_error());
        }
        local.length_ = length;
        return local;
    }

    // Sends the bytes as one datagram (VarnoFlush), waiting while the
    // socket's send queue is full.
    template <byte_range R>
    [[nodiscard]] result<void> send_to(const R& bytes, const endpoint& to) noexcept {
        const std::span<const CARD8> s = as_card8(bytes);
        if (s.size() > INT32_MAX) return detail::fail(errc::too_long);
        const int32_t size = static_cast<int32_t>(s.size());
        const VarnoBuffer view{const_cast<CARD8*>(s.data()), size, size, 0};  // VarnoFlush only reads
        for (int attempt = 0;; ++attempt) {
            detail::clear_socket_error();
            if (VarnoFlush(detail::library_socket(socket_), &view, const_cast<sockaddr*>(to.address()),
                           static_cast<int32_t>(to.length())) == 1) {
                return {};
            }
            const int code = detail::last_socket_error();
            if (attempt == max_send_attempts || !(detail::would_block(code) || detail::interrupted(code))) {
                return detail::fail(errc::socket_error, code);
            }
            (void)detail::wait_for(socket_, detail::writable, -1);
        }
    }
    // Sends a finished message.
    [[nodiscard]] result<void> send_to(const buffer& message, const endpoint& to) noexcept {
        return send_to(message.bytes(), to);
    }

    // Receives one datagram into the buffer (VarnoFill), waiting at most
    // timeout; gives the sender's address. The buffer's bytes() are then
    // the datagram.
    [[nodiscard]] result<endpoint> receive_from(buffer& into, std::chrono::milliseconds timeout) noexcept {
        return receive(into, timeout);
    }
    // The same, waiting as long as it takes.
    [[nodiscard]] result<endpoint> receive_from(buffer& into) noexcept { return receive(into, std::nullopt); }

    detail::native_socket native_handle() const noexcept { return socket_; }

private:
    static constexpr int max_send_attempts = 8;

    explicit udp_socket(detail::native_socket s) noexcept : socket_(s) {}

    void close() noexcept {
        if (socket_ != detail::no_socket) detail::close_native(std::exchange(socket_, detail::no_socket));
    }

    // Storage of receive_room bytes, from the library's heap.
    static result<void> make_room(buffer& into) noexcept {
        if (into.capacity() >= receive_room) return {};
        ARRAY8 storage{};
        if (VarnoAllocARRAY8(&storage, static_cast<int32_t>(receive_room)) == 0)
            return detail::fail(errc::heap_refused);
        into = buffer(adopt, VarnoBuffer{storage.data, static_cast<int32_t>(receive_room), 0, 0});
        return {};
    }

    // Not const: what it takes from the socket is gone from it.
    result<endpoint> receive(buffer& into,  // NOLINT(readability-make-member-function-const)
                             std::optional<std::chrono::milliseconds> timeout) noexcept {
        using clock = std::chrono::steady_clock;
        if (auto room = make_room(into); !room) return unexpected<error>(room.error());
        const auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
        for (;;) {
            int wait = -1;
            if (timeout) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
                wait = static_cast<int>(left < 0 ? 0 : left > INT_MAX ? INT_MAX : left);
            }
            const int ready = detail::wait_for(socket_, detail::readable, wait);
            if (ready == 0) return detail::fail(errc::timed_out);
            if (ready < 0) {
                const int code = detail::last_socket_error();
                if (detail::interrupted(code)) continue;
                return detail::fail(errc::socket_error, code);
            }
            endpoint from;
            int32_t from_length = sizeof from.storage_;
            detail::clear_socket_error();
            VarnoBuffer& record = *into.c_buffer();
            if (VarnoFill(detail::library_socket(socket_), &record, reinterpret_cast<sockaddr*>(&from.storage_),
                          &from_length) == 1) {
                if (record.count == record.size) return detail::fail(errc::datagram_truncated);
                from.length_ = static_cast<socklen_t>(from_length);
                return from;
            }
            const int code = detail::last_socket_error();
            if (code == 0) return detail::fail(errc::short_datagram);  // the library leaves the error alone then
            if (detail::message_too_long(code)) return detail::fail(errc::datagram_truncated);
            // Taken by another reader of the socket, or dropped by the
            // system after it woke us: wait again, up to the deadline.
            if (detail::would_block(code) || detail::interrupted(code)) continue;
            return detail::fail(errc::socket_error, code);
        }
    }

    detail::native_socket socket_ = detail::no_socket;
};

}  // namespace VARNO_RESULT_NAMESPACE
}  // namespace varno

#endif /* VARNO_UDP_HPP */
