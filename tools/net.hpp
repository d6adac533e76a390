// SPDX-License-Identifier: MIT
// UDP endpoints and sockets for the varno tool: all it needs of the system
// beyond the library, for POSIX and for Windows (Winsock), in net.cpp.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <cstddef>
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

// Lets the socket send to broadcast addresses (SO_BROADCAST).
bool allow_broadcast(int socket);
// The hops a multicast datagram of the socket's family may take.
bool set_multicast_hops(int socket, int family, int hops);
// Joins the socket (of family) to the numeric multicast group on the
// interface the system picks; false with error set when it cannot.
bool join_group(int socket, int family, const std::string& group, std::string& error);

// Why the last socket call failed, as the system says it (strerror, or on
// Windows the Winsock error's text).
std::string socket_error_text();
// The last socket call's error code (errno, WSAGetLastError()), cleared
// with clear_socket_error(); whether one is worth trying again after
// (interrupted, would block, out of buffers or memory).
int socket_error_code();
void clear_socket_error();
bool transient_socket_error(int code);

// Whether two addresses are the same host and port.
bool same_endpoint(const sockaddr_storage& a, const sockaddr_storage& b);

// Once, before anything else: Winsock started, and on POSIX a closed pipe
// made a failed write that is reported rather than a silent death.
bool start_system();

// A UDP socket of the family as the library's int32_t, or -1.
int open_udp(int family);
void close_udp(int socket);
bool bind_udp(int socket, const Endpoint& local);
Endpoint local_address(int socket);
// Whether a datagram is waiting within milliseconds (-1: without limit);
// false also when the wait was interrupted.
bool wait_readable(int socket, int milliseconds);
// One byte of standard input: 1, 0 at its end, -1 on error.
int read_input_byte(char& byte);
// Writes all of the bytes to standard output: 0, or the errno of the
// write that failed.
int write_output(const char* bytes, std::size_t count);

// From here on SIGINT and SIGTERM (Ctrl-C on Windows) do not end the
// process: they set stop_requested(), and a wait in progress returns, so a
// command can end as it would at its timeout, with its summary.
void catch_stop_signals();
bool stop_requested();

// Until abort_as_usual(), an abort of the process (the library's answer to
// a system with no secure random source) prints line on standard error and
// ends the process with status instead.
void abort_with_line(const char* line, int status);
void abort_as_usual();

}  // namespace varno_tool
