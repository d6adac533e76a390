// SPDX-License-Identifier: MIT
/*
 * varno/udp.hpp - UDP sockets for <varno.hpp>: one message per datagram,
 * IPv4 and IPv6, POSIX and Winsock. Adds the platform's socket headers;
 * on Windows link ws2_32 (the CMake target Varno::cxx does).
 *
 * Waiting: every send and receive takes a timeout, or waits as long as it
 * takes without one; duration::max() waits for ever and a timeout of zero
 * or less does not wait. Transient errors (EINTR, EAGAIN, ENOBUFS, ENOMEM,
 * and a short send) are retried until the deadline, which then is
 * timed_out with the last of them as its system_code(); every other error
 * is returned at once as socket_error. A NaN timeout is out_of_range.
 * Users include <varno_udp.hpp>.
 */
#ifndef VARNO_UDP_SOCKETS_HPP
#define VARNO_UDP_SOCKETS_HPP

#include "../varno.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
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

namespace detail {
#ifdef _WIN32
using native_socket = SOCKET;
inline constexpr native_socket no_socket = INVALID_SOCKET;
inline constexpr int closed_socket_code = WSAENOTSOCK;
inline constexpr short readable = POLLRDNORM, writable = POLLWRNORM;
inline int last_socket_error() noexcept { return WSAGetLastError(); }
inline bool valid_handle(native_socket s) noexcept { return s != INVALID_SOCKET; }
inline void clear_socket_error() noexcept { WSASetLastError(0); }
inline bool would_block(int code) noexcept { return code == WSAEWOULDBLOCK; }
inline bool interrupted(int code) noexcept { return code == WSAEINTR; }
inline bool out_of_memory(int code) noexcept { return code == WSAENOBUFS; }
inline bool message_too_long(int code) noexcept { return code == WSAEMSGSIZE; }
inline int wait_for(native_socket s, short events, int milliseconds) noexcept {
    WSAPOLLFD polled{s, events, 0};
    return WSAPoll(&polled, 1, milliseconds);
}
inline void pause(int milliseconds) noexcept { Sleep(static_cast<DWORD>(milliseconds)); }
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
inline constexpr int closed_socket_code = EBADF;
inline constexpr short readable = POLLIN, writable = POLLOUT;
inline int last_socket_error() noexcept { return errno; }
inline bool valid_handle(native_socket s) noexcept { return s >= 0; }
inline void clear_socket_error() noexcept { errno = 0; }
inline bool would_block(int code) noexcept { return code == EAGAIN || code == EWOULDBLOCK; }
inline bool interrupted(int code) noexcept { return code == EINTR; }
inline bool out_of_memory(int code) noexcept { return code == ENOBUFS || code == ENOMEM; }
inline bool message_too_long(int) noexcept { return false; }  // POSIX cuts without a word
inline int wait_for(native_socket s, short events, int milliseconds) noexcept {
    pollfd polled{s, events, 0};
    return poll(&polled, 1, milliseconds);
}
inline void pause(int milliseconds) noexcept { (void)poll(nullptr, 0, milliseconds); }
inline bool make_nonblocking(native_socket s) noexcept {
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
inline void close_native(native_socket s) noexcept { close(s); }
#endif
// The library takes the descriptor as int32_t; a Winsock SOCKET fits.
inline int32_t library_socket(native_socket s) noexcept { return static_cast<int32_t>(s); }

using clock = std::chrono::steady_clock;

// When a wait of timeout ends: never (nullopt) for one longer than the
// clock can count, +infinity among them, now for zero or less; a NaN is
// out_of_range.
using deadline_type = std::optional<clock::time_point>;
template <class Rep, class Period>
result<deadline_type> deadline_after(std::chrono::duration<Rep, Period> timeout) noexcept {
    if constexpr (std::is_floating_point_v<Rep>) {
        if (std::isnan(timeout.count())) return fail(errc::out_of_range);
    }
    const auto now = clock::now();
    if (timeout <= timeout.zero()) return deadline_type(now);
    // In double, which no duration overflows.
    if (std::chrono::duration<double>(timeout) >= std::chrono::duration<double>(clock::time_point::max() - now)) {
        return deadline_type();
    }
    return deadline_type(now + std::chrono::ceil<clock::duration>(timeout));
}

// Milliseconds for poll: -1 for no deadline, else what is left, 0 to INT_MAX.
inline int milliseconds_until(const std::optional<clock::time_point>& deadline) noexcept {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now()).count();
    return static_cast<int>(left < 0 ? 0 : left > INT_MAX ? INT_MAX : left);
}
inline bool passed(const std::optional<clock::time_point>& deadline) noexcept {
    return deadline && clock::now() >= *deadline;
}

// The system out of buffers or memory: waiting on the socket would not
// help, so back off, from 1 ms doubling to 64 ms, within the deadline.
inline void back_off(int& delay, const std::optional<clock::time_point>& deadline) noexcept {
    const int left = milliseconds_until(deadline);
    pause(left < 0 ? delay : std::min(delay, left));
    delay = std::min(delay * 2, 64);
}
}  // namespace detail

// An IPv4 or IPv6 socket address, held by value. Equal, ordered and hashed
// by family, address (with an IPv6 scope), and port: a map can be keyed by
// peers. One made from a sockaddr of another family holds no address, and
// nothing is sent to it.
class endpoint {
public:
    endpoint() noexcept = default;  // no address
    endpoint(const sockaddr_in& address) noexcept {
        if (address.sin_family == AF_INET) assign(&address, sizeof address);
    }
    endpoint(const sockaddr_in6& address) noexcept {
        if (address.sin6_family == AF_INET6) assign(&address, sizeof address);
    }
    // The length follows from the family.
    explicit endpoint(const sockaddr_storage& address) noexcept {
        if (address.ss_family == AF_INET) assign(&address, sizeof(sockaddr_in));
        if (address.ss_family == AF_INET6) assign(&address, sizeof(sockaddr_in6));
    }
    // A socket address from the system (accept, recvmsg, getaddrinfo): an
    // IPv4 or IPv6 one, whole, or bad_address.
    [[nodiscard]] static result<endpoint> from_native(const sockaddr* address, socklen_t length) noexcept {
        if (address == nullptr || length < static_cast<socklen_t>(sizeof address->sa_family)) {
            return detail::fail(errc::bad_address);
        }
        sockaddr_storage copy{};
        std::memcpy(&copy, address, std::min(static_cast<std::size_t>(length), sizeof copy));
        const std::size_t needed = copy.ss_family == AF_INET    ? sizeof(sockaddr_in)
                                   : copy.ss_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                : 0;
        if (needed == 0 || static_cast<std::size_t>(length) < needed) return detail::fail(errc::bad_address);
        return endpoint(copy);
    }

    // A numeric IPv4 or IPv6 address (no name is looked up) and a port,
    // which takes what a CARD16 field does (a port of another type through
    // varno::checked(), out_of_range when it does not fit).
    [[nodiscard]] static result<endpoint> parse(std::string_view numeric_host, field_value<CARD16> port) noexcept {
        if (!port.fits()) return detail::fail(errc::out_of_range);
        char host[INET6_ADDRSTRLEN] = {};
        if (numeric_host.size() >= sizeof host || numeric_host.find('\0') != std::string_view::npos) {
            return detail::fail(errc::bad_address);
        }
        std::memcpy(host, numeric_host.data(), numeric_host.size());
        sockaddr_in v4{};
        if (inet_pton(AF_INET, host, &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port.value());
            return endpoint(v4);
        }
        sockaddr_in6 v6{};
        if (inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port.value());
            return endpoint(v6);
        }
        return detail::fail(errc::bad_address);
    }
    // A checked port that does not fit gives no address, which every call
    // refuses as bad_address.
    [[nodiscard]] static endpoint ipv4_loopback(field_value<CARD16> port = CARD16{0}) noexcept {
        if (!port.fits()) return {};
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(port.value());
        return v4;
    }
    [[nodiscard]] static endpoint ipv6_loopback(field_value<CARD16> port = CARD16{0}) noexcept {
        if (!port.fits()) return {};
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(port.value());
        return v6;
    }

    [[nodiscard]] int family() const noexcept { return length_ == 0 ? AF_UNSPEC : storage_.ss_family; }
    [[nodiscard]] bool has_address() const noexcept { return length_ != 0; }
    [[nodiscard]] std::uint16_t port() const noexcept {
        if (family() == AF_INET) return ntohs(as<sockaddr_in>().sin_port);
        if (family() == AF_INET6) return ntohs(as<sockaddr_in6>().sin6_port);
        return 0;
    }
    [[nodiscard]] const sockaddr* address() const& noexcept VARNO_LIFETIMEBOUND {
        return reinterpret_cast<const sockaddr*>(&storage_);
    }
    const sockaddr* address() const&& = delete;
    [[nodiscard]] socklen_t length() const noexcept { return length_; }

    [[nodiscard]] friend bool operator==(const endpoint& a, const endpoint& b) noexcept {
        return a.identity() == b.identity();
    }
    [[nodiscard]] friend std::strong_ordering operator<=>(const endpoint& a, const endpoint& b) noexcept {
        const int order = std::memcmp(a.identity().data(), b.identity().data(), identity_size);
        return order < 0   ? std::strong_ordering::less
               : order > 0 ? std::strong_ordering::greater
                           : std::strong_ordering::equal;
    }

    // 127.0.0.1:5000 or [::1]:5000.
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& out, const endpoint& e) {
        return out << e.text().data();
    }

    // What equality, order and hash look at, most significant first:
    // family, address, IPv6 scope and port; nothing of the padding, nor an
    // IPv6 flow label.
    static constexpr std::size_t identity_size = 24;
    [[nodiscard]] std::array<unsigned char, identity_size> identity() const noexcept {
        std::array<unsigned char, identity_size> id{};
        const auto put = [&id](std::size_t at, std::uint32_t value, int bytes) {
            for (int i = bytes - 1; i >= 0; --i, value >>= 8)
                id[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value);
        };
        put(0, static_cast<std::uint32_t>(family()), 2);
        if (family() == AF_INET) {
            std::memcpy(id.data() + 2, &as<sockaddr_in>().sin_addr, 4);
        } else if (family() == AF_INET6) {
            std::memcpy(id.data() + 2, &as<sockaddr_in6>().sin6_addr, 16);
            put(18, as<sockaddr_in6>().sin6_scope_id, 4);
        }
        put(22, port(), 2);
        return id;
    }

    // What it prints as, NUL-terminated.
    [[nodiscard]] std::array<char, INET6_ADDRSTRLEN + 10> text() const noexcept {
        std::array<char, INET6_ADDRSTRLEN + 10> out{};
        char host[INET6_ADDRSTRLEN] = {};
        if (family() == AF_INET) {
            inet_ntop(AF_INET, &as<sockaddr_in>().sin_addr, host, sizeof host);
            (void)std::snprintf(out.data(), out.size(), "%s:%u", host, unsigned{port()});
        } else if (family() == AF_INET6) {
            inet_ntop(AF_INET6, &as<sockaddr_in6>().sin6_addr, host, sizeof host);
            (void)std::snprintf(out.data(), out.size(), "[%s]:%u", host, unsigned{port()});
        } else {
            (void)std::snprintf(out.data(), out.size(), "(no address)");
        }
        return out;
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

// One datagram received into storage the caller owns: its sender, and its
// bytes, in that storage.
struct datagram {
    endpoint from;
    std::span<const CARD8> bytes;
};

// A non-blocking UDP socket that closes itself; move-only. Every call on a
// socket moved from or closed is a socket_error (EBADF, WSAENOTSOCK on
// Windows) at once. Receives into a varno::buffer give it 65535 bytes of
// room, once, so that no datagram is cut, and say so where one still could
// have been.
class udp_socket {
public:
    using native_handle_type = detail::native_socket;
    // Bytes of storage receive_from gives a buffer.
    static constexpr std::size_t receive_room = 65535;

    udp_socket() noexcept = default;  // closed
    // Takes over a UDP socket opened by other means, making it
    // non-blocking; it is closed with the object. A handle that cannot be
    // a socket's (negative on POSIX) gives a closed socket. On Windows the
    // object starts Winsock once more, to match the cleanup that closing
    // makes.
    udp_socket(adopt_t, native_handle_type s) noexcept : socket_(detail::valid_handle(s) ? s : detail::no_socket) {
        if (socket_ == detail::no_socket) return;
#ifdef _WIN32
        WSADATA winsock;
        (void)WSAStartup(MAKEWORD(2, 2), &winsock);
#endif
        (void)detail::make_nonblocking(socket_);
    }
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
        if (!local.has_address()) return detail::fail(errc::bad_address);
#ifdef _WIN32
        WSADATA winsock;
        if (const int started = WSAStartup(MAKEWORD(2, 2), &winsock); started != 0) {
            return detail::fail(errc::socket_error, started);
        }
#endif
        udp_socket made;
        made.socket_ = ::socket(local.family(), SOCK_DGRAM, 0);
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

    // Sends and receives with one peer only: send() goes to it, and the
    // system drops datagrams from anyone else.
    // Not const: it changes where the socket sends and what it receives.
    // NOLINTNEXTLINE(readability-make-member-function-const)
    [[nodiscard]] result<void> connect(const endpoint& peer) noexcept {
        if (!is_open()) return closed();
        if (!peer.has_address()) return detail::fail(errc::bad_address);
        if (::connect(socket_, peer.address(), peer.length()) != 0) {
            return detail::fail(errc::socket_error, detail::last_socket_error());
        }
        return {};
    }

    // The address it is bound to (with the port chosen for port 0).
    [[nodiscard]] result<endpoint> local_endpoint() const noexcept {
        if (!is_open()) return closed();
        endpoint local;
        socklen_t length = sizeof local.storage_;
        if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local.storage_), &length) != 0) {
            return detail::fail(errc::socket_error, detail::last_socket_error());
        }
        local.length_ = length;
        return local;
    }

    // Sends the bytes as one datagram (VarnoFlush). No bytes are
    // no_message: nothing is sent.
    template <byte_range R, class Rep, class Period>
    [[nodiscard]] result<void> send_to(const R& bytes, const endpoint& to,
                                       std::chrono::duration<Rep, Period> timeout) noexcept {
        if (!is_open()) return closed();
        if (!to.has_address()) return detail::fail(errc::bad_address);
        const auto until = detail::deadline_after(timeout);
        if (!until) return unexpected<error>(until.error());
        return send_bytes(bytes, &to, *until);
    }
    template <byte_range R>
    [[nodiscard]] result<void> send_to(const R& bytes, const endpoint& to) noexcept {
        if (!is_open()) return closed();
        if (!to.has_address()) return detail::fail(errc::bad_address);
        return send_bytes(bytes, &to, std::nullopt);
    }
    // A finished message; a buffer moved from is no_message.
    template <class Rep, class Period>
    [[nodiscard]] result<void> send_to(const buffer& message, const endpoint& to,
                                       std::chrono::duration<Rep, Period> timeout) noexcept {
        return send_to(message.bytes(), to, timeout);
    }
    [[nodiscard]] result<void> send_to(const buffer& message, const endpoint& to) noexcept {
        return send_to(message.bytes(), to);
    }
    // To the peer of connect().
    template <byte_range R, class Rep, class Period>
    [[nodiscard]] result<void> send(const R& bytes, std::chrono::duration<Rep, Period> timeout) noexcept {
        if (!is_open()) return closed();
        const auto until = detail::deadline_after(timeout);
        if (!until) return unexpected<error>(until.error());
        return send_bytes(bytes, nullptr, *until);
    }
    template <byte_range R>
    [[nodiscard]] result<void> send(const R& bytes) noexcept {
        return send_bytes(bytes, nullptr, std::nullopt);
    }
    template <class Rep, class Period>
    [[nodiscard]] result<void> send(const buffer& message, std::chrono::duration<Rep, Period> timeout) noexcept {
        return send(message.bytes(), timeout);
    }
    [[nodiscard]] result<void> send(const buffer& message) noexcept { return send(message.bytes()); }

    // Receives one datagram into the buffer (VarnoFill), waiting at most
    // timeout, or as long as it takes without one; gives the sender's
    // address. The buffer's bytes() are then the datagram. Storage of
    // receive_room bytes is allocated only when the buffer has less.
    template <class Rep, class Period>
    [[nodiscard]] result<endpoint> receive_from(buffer& into, std::chrono::duration<Rep, Period> timeout) noexcept {
        if (!is_open()) return closed();
        const auto until = detail::deadline_after(timeout);
        if (!until) return unexpected<error>(until.error());
        return receive_into_buffer(into, *until);
    }
    [[nodiscard]] result<endpoint> receive_from(buffer& into) noexcept {
        return receive_into_buffer(into, std::nullopt);
    }
    // The same into storage the caller owns, of at least
    // VarnoBufferCapacity (8192) bytes (less is no_room); a datagram that
    // fills it all is datagram_truncated.
    template <class Rep, class Period>
    [[nodiscard]] result<datagram> receive_from(std::span<CARD8> storage,
                                                std::chrono::duration<Rep, Period> timeout) noexcept {
        if (!is_open()) return closed();
        const auto until = detail::deadline_after(timeout);
        if (!until) return unexpected<error>(until.error());
        return receive_into_span(storage, *until);
    }
    [[nodiscard]] result<datagram> receive_from(std::span<CARD8> storage) noexcept {
        return receive_into_span(storage, std::nullopt);
    }

    [[nodiscard]] bool is_open() const noexcept { return socket_ != detail::no_socket; }
    [[nodiscard]] native_handle_type native_handle() const noexcept { return socket_; }
    // Closes the socket now; the object is then closed, as if moved from.
    void close() noexcept {
        if (socket_ != detail::no_socket) detail::close_native(std::exchange(socket_, detail::no_socket));
    }
    // Gives the socket up, open, to be closed by the caller (on Windows
    // with closesocket, then WSACleanup for the start of Winsock it held).
    [[nodiscard]] native_handle_type release() noexcept { return std::exchange(socket_, detail::no_socket); }

private:
    static unexpected<error> closed() noexcept { return detail::fail(errc::socket_error, detail::closed_socket_code); }

    template <byte_range R>
    result<void> send_bytes(const R& bytes, const endpoint* to,
                            const std::optional<detail::clock::time_point>& deadline) noexcept {
        if (!is_open()) return closed();
        if (detail::ends_in_terminator(bytes)) return detail::fail(errc::terminating_nul);
        const std::span<const CARD8> s = as_card8(bytes);
        if (s.empty()) return detail::fail(errc::no_message);
        if (s.size() > INT32_MAX) return detail::fail(errc::too_long);
        const int32_t size = static_cast<int32_t>(s.size());
        const VarnoBuffer view{const_cast<CARD8*>(s.data()), size, size, 0};  // VarnoFlush only reads
        sockaddr* const address = to != nullptr ? const_cast<sockaddr*>(to->address()) : nullptr;
        const int32_t length = to != nullptr ? static_cast<int32_t>(to->length()) : 0;
        int delay = 1;
        for (;;) {
            detail::clear_socket_error();
            if (VarnoFlush(detail::library_socket(socket_), &view, address, length) == 1) return {};
            const int code = detail::last_socket_error();  // 0: a short send
            if (!(code == 0 || detail::would_block(code) || detail::interrupted(code) || detail::out_of_memory(code))) {
                return detail::fail(errc::socket_error, code);
            }
            if (detail::passed(deadline)) return detail::fail(errc::timed_out, code);
            if (detail::would_block(code)) {
                (void)detail::wait_for(socket_, detail::writable, detail::milliseconds_until(deadline));
            } else if (!detail::interrupted(code)) {
                detail::back_off(delay, deadline);
            }
        }
    }

    result<endpoint> receive_into_buffer(buffer& into,
                                         const std::optional<detail::clock::time_point>& deadline) noexcept {
        if (!is_open()) return closed();
        if (into.capacity() < receive_room) {
            ARRAY8 storage{};
            if (VarnoAllocARRAY8(&storage, static_cast<int32_t>(receive_room)) == 0) {
                return detail::fail(errc::heap_refused);
            }
            into = buffer(adopt, VarnoBuffer{storage.data, static_cast<int32_t>(receive_room), 0, 0});
        }
        return receive(*into.c_buffer(), deadline);
    }

    result<datagram> receive_into_span(std::span<CARD8> storage,
                                       const std::optional<detail::clock::time_point>& deadline) noexcept {
        if (!is_open()) return closed();
        // VarnoFill would put storage of its own in place of less.
        if (storage.size() < static_cast<std::size_t>(VarnoBufferCapacity)) return detail::fail(errc::no_room);
        VarnoBuffer view{storage.data(), static_cast<int32_t>(std::min<std::size_t>(storage.size(), INT32_MAX)), 0, 0};
        auto from = receive(view, deadline);
        if (!from) return unexpected<error>(from.error());
        return datagram{*from, std::span<const CARD8>(storage.data(), static_cast<std::size_t>(view.count))};
    }

    // Not const: what it takes from the socket is gone from it.
    result<endpoint> receive(VarnoBuffer& record,  // NOLINT(readability-make-member-function-const)
                             const std::optional<detail::clock::time_point>& deadline) noexcept {
        int delay = 1;
        int last_transient = 0;
        for (;;) {
            const int ready = detail::wait_for(socket_, detail::readable, detail::milliseconds_until(deadline));
            if (ready == 0) return detail::fail(errc::timed_out, last_transient);
            int code = 0;
            if (ready > 0) {
                endpoint from;
                int32_t from_length = sizeof from.storage_;
                detail::clear_socket_error();
                if (VarnoFill(detail::library_socket(socket_), &record, reinterpret_cast<sockaddr*>(&from.storage_),
                              &from_length) == 1) {
                    if (record.count == record.size) return detail::fail(errc::datagram_truncated);
                    from.length_ = static_cast<socklen_t>(from_length);
                    return from;
                }
                code = detail::last_socket_error();
                if (code == 0) return detail::fail(errc::short_datagram);  // the library leaves the error alone then
                if (detail::message_too_long(code)) return detail::fail(errc::datagram_truncated);
            } else {
                code = detail::last_socket_error();
            }
            // Would block: taken by another reader of the socket, or dropped
            // by the system after it woke us.
            if (!(detail::would_block(code) || detail::interrupted(code) || detail::out_of_memory(code))) {
                return detail::fail(errc::socket_error, code);
            }
            last_transient = code;
            if (detail::passed(deadline)) return detail::fail(errc::timed_out, code);
            if (detail::out_of_memory(code)) detail::back_off(delay, deadline);
        }
    }

    detail::native_socket socket_ = detail::no_socket;
};

}  // namespace varno

template <>
struct std::hash<varno::endpoint> {
    [[nodiscard]] std::size_t operator()(const varno::endpoint& e) const noexcept {
        // FNV-1a over what equality compares.
        std::uint64_t h = 14695981039346656037ull;
        // cppcheck-suppress useStlAlgorithm ; the loop is the hash's definition
        for (const unsigned char octet : e.identity()) h = (h ^ octet) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

#if VARNO_HAS_FORMAT
template <>
struct std::formatter<varno::endpoint, char> : varno::detail::plain_formatter {
    auto format(const varno::endpoint& e, std::format_context& context) const {
        return std::format_to(context.out(), "{}", e.text().data());
    }
};
#endif

#endif /* VARNO_UDP_SOCKETS_HPP */
