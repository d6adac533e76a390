// SPDX-License-Identifier: MIT
// Loopback UDP sockets for the tests, on POSIX and on Windows (Winsock,
// where the test main starts Winsock first). Every socket has a receive
// timeout, so that no test waits for a datagram that never comes.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#ifdef _WIN32
using socket_length = int;
using byte_count = int;  // Winsock's lengths
// The platform's handle for the library's int32_t socket.
inline SOCKET handle(int fd) { return static_cast<SOCKET>(static_cast<std::intptr_t>(fd)); }
// What a failed call on a socket leaves, as the library documents it.
inline int last_socket_error() { return WSAGetLastError(); }
inline void clear_socket_error() { WSASetLastError(0); }
inline void close_socket(int fd) { closesocket(handle(fd)); }
inline void make_nonblocking(int fd) {
    u_long on = 1;
    ioctlsocket(handle(fd), static_cast<long>(FIONBIO), &on);
}
inline void set_receive_timeout(int fd, int seconds) {
    const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
    setsockopt(handle(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof milliseconds);
}
inline bool datagram_waiting(int fd) {
    WSAPOLLFD ready{handle(fd), POLLRDNORM, 0};
    return WSAPoll(&ready, 1, 0) == 1;
}
constexpr int bad_socket_error = WSAENOTSOCK;
constexpr int would_block_error = WSAEWOULDBLOCK;
#else
using socket_length = socklen_t;
using byte_count = std::size_t;
inline int handle(int fd) { return fd; }
inline int last_socket_error() { return errno; }
inline void clear_socket_error() { errno = 0; }
inline void close_socket(int fd) { close(fd); }
inline void make_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
inline void set_receive_timeout(int fd, int seconds) {
    const timeval timeout{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}
inline bool datagram_waiting(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}
constexpr int bad_socket_error = EBADF;
constexpr int would_block_error = EAGAIN;
#endif

inline int open_udp(int family) {
    return static_cast<int>(socket(family, SOCK_DGRAM, 0));  // a Winsock SOCKET fits the library's int32_t
}

inline int open_loopback_udp() {
    const int fd = open_udp(AF_INET);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(handle(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_socket(fd);
        throw std::runtime_error("bind");
    }
    set_receive_timeout(fd, 2);
    int room = 1 << 20;
    setsockopt(handle(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&room), sizeof room);
    return fd;
}

inline sockaddr_in address_of(int fd) {
    sockaddr_in address{};
    socket_length length = sizeof address;
    getsockname(handle(fd), reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

// One sendto of the bytes; the count sent, or negative.
inline long send_raw_bytes(int fd, const void* bytes, std::size_t count, const sockaddr* to, int to_length) {
    return static_cast<long>(sendto(handle(fd), static_cast<const char*>(bytes), static_cast<byte_count>(count), 0, to,
                                    static_cast<socket_length>(to_length)));
}

// Takes the next datagram off the socket, if one is queued.
inline void drop_datagram(int fd) {
    char first;
    if (datagram_waiting(fd)) recv(handle(fd), &first, 1, 0);
}

struct UdpPair {
    UdpPair() : sender(open_loopback_udp()), receiver(open_loopback_udp()) {
        sender_address = address_of(sender);
        receiver_address = address_of(receiver);
    }
    ~UdpPair() {
        close_socket(sender);
        close_socket(receiver);
    }
    UdpPair(const UdpPair&) = delete;
    UdpPair& operator=(const UdpPair&) = delete;

    sockaddr* to_receiver() { return reinterpret_cast<sockaddr*>(&receiver_address); }
    static constexpr int address_length = sizeof(sockaddr_in);

    int sender;
    int receiver;
    sockaddr_in sender_address{};
    sockaddr_in receiver_address{};
};
