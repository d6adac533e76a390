// SPDX-License-Identifier: MIT
// Two UDP sockets on 127.0.0.1, each with a receive timeout so that no test
// waits for a datagram that never comes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

inline int open_loopback_udp() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("bind");
    }
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int room = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    return fd;
}

inline sockaddr_in address_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

struct UdpPair {
    UdpPair() : sender(open_loopback_udp()), receiver(open_loopback_udp()) {
        sender_address = address_of(sender);
        receiver_address = address_of(receiver);
    }
    ~UdpPair() {
        close(sender);
        close(receiver);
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
