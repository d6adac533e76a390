// SPDX-License-Identifier: MIT
// UDP endpoints and sockets for the varno tool, for POSIX and for Windows
// (Winsock). The process itself (signals, standard streams) is system.hpp's.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varno.h"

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

// Lets the socket send to broadcast addresses (SO_BROADCAST).
bool allow_broadcast(int socket);
// The hops a multicast datagram of the socket's family may take.
bool set_multicast_hops(int socket, int family, int hops);
// Joins the socket (of family) to the numeric multicast group on the
// interface the system picks; error says why when it cannot.
enum class JoinFailure { none, not_a_group, system };
JoinFailure join_group(int socket, int family, const std::string& group, std::string& error);
// The bytes the system may hold for the socket's datagrams (SO_RCVBUF).
bool set_receive_buffer(int socket, std::uint32_t bytes);
// The datagrams the system dropped for the socket, its buffer full, where
// it counts them (Linux).
std::optional<std::uint32_t> kernel_drops(int socket);

// Why the last socket call failed, as the system says it (strerror, or on
// Windows the Winsock error's text).
std::string socket_error_text();
// The last socket call's error code (errno, WSAGetLastError()), cleared
// with clear_socket_error(); whether one is worth trying again after
// (interrupted, would block, out of buffers or memory).
int socket_error_code();
void clear_socket_error();
bool transient_socket_error(int code);

// Sends the message in the buffer, count bytes (VarnoFlush), to the
// address, trying again for about a second (100 tries) while the failure is
// transient (interrupted, would block, out of buffers or memory, or fewer
// bytes sent); empty, or why not ("Operation not permitted", "the system
// sent fewer than the datagram's 12 bytes").
std::string send_datagram(int socket, VarnoBuffer* message, std::size_t count, const sockaddr_storage& to,
                          socklen_t length);

// Whether two addresses are the same host and port.
bool same_endpoint(const sockaddr_storage& a, const sockaddr_storage& b);

// A UDP socket of the family as the library's int32_t, or -1.
int open_udp(int family);
void close_udp(int socket);
bool bind_udp(int socket, const Endpoint& local);
Endpoint local_address(int socket);
// A socket that sends to and receives from remote alone (connect), so that
// the system reports what ICMP says of it: a refusal is connection_refused.
bool connect_udp(int socket, const Endpoint& remote);
bool send_connected(int socket, const std::uint8_t* bytes, std::size_t size);
// The datagram waiting, its size (-1 when none or on an error).
long receive_connected(int socket, std::uint8_t* bytes, std::size_t room);
bool connection_refused(int code);
// One datagram from anyone into bytes, however short, and its sender: its
// size as it came (more than room when cut to room, where the system says
// so), or -1 on an error.
long receive_from(int socket, std::uint8_t* bytes, std::size_t room, sockaddr_storage& from, socklen_t& from_length);
// Whether a datagram is waiting within milliseconds (-1: without limit);
// false also when the wait was interrupted.
bool wait_readable(int socket, int milliseconds);
}  // namespace varno_tool
