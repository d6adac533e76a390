// SPDX-License-Identifier: MIT
// A request and its answer over loopback UDP, through <varno.hpp>: the
// header's length is computed, arrays free themselves, the wrapped size and
// the plain length are the library's business. Builds with -fno-exceptions.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <varno.hpp>

namespace {

constexpr CARD16 query = 1, answer = 2;

// Where Winsock differs: it is started first, closes sockets with
// closesocket and counts receive timeouts in milliseconds.
#ifdef _WIN32
struct Sockets {
    Sockets() {
        WSADATA winsock;
        if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) std::exit(EXIT_FAILURE);
    }
    ~Sockets() { WSACleanup(); }
};
void close_socket(int fd) { closesocket(static_cast<SOCKET>(fd)); }
const DWORD receive_timeout = 2000;
#else
struct Sockets {};
void close_socket(int fd) { close(fd); }
const timeval receive_timeout{2, 0};
#endif

int bound_socket(sockaddr_in& address) {
    const int fd = static_cast<int>(socket(AF_INET, SOCK_DGRAM, 0));
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_timeout),
                   sizeof receive_timeout) != 0) {
        std::perror("socket");
        std::exit(EXIT_FAILURE);
    }
    return fd;
}

int fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return EXIT_FAILURE;
}

}  // namespace

int main() {
    [[maybe_unused]] const Sockets sockets;
    sockaddr_in client_address, server_address;
    const int client = bound_socket(client_address);
    const int server = bound_socket(server_address);
    const varno::block wrapper{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

    // Client: a query carrying a name and a port.
    varno::buffer out;
    constexpr std::string_view name = "hello";
    varno::message_builder request(out, 1, query);
    request.array8({reinterpret_cast<const CARD8*>(name.data()), name.size()}).card16(7);
    if (!request.send(client, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address)) {
        return fail("the query was not sent");
    }

    // Server: read it, answer with the name wrapped under the shared key.
    varno::buffer in;
    sockaddr_in from{};
    int32_t from_length = sizeof from;
    if (!in.receive(server, reinterpret_cast<sockaddr*>(&from), &from_length)) return fail("no query arrived");
    varno::message_reader query_reader(in);
    const auto asked = query_reader.array8();
    const auto port = query_reader.card16();
    if (!query_reader.header() || query_reader.header()->opcode != query || !asked || !port ||
        !query_reader.length_matches() || query_reader.bytes_left()) {
        return fail("the query did not read back");
    }
    const auto sealed = varno::wrap(asked->span(), wrapper);
    if (!sealed) return fail("out of memory");
    varno::buffer reply;
    varno::message_builder response(reply, 1, answer);
    response.card16(static_cast<CARD16>(asked->size())).array8(*sealed);
    if (!response.send(server, reinterpret_cast<sockaddr*>(&from), from_length)) return fail("no answer was sent");

    // Client: read the answer and unwrap the name to its plain length.
    if (!in.receive(client)) return fail("no answer arrived");
    varno::message_reader answer_reader(in);
    const auto plain_length = answer_reader.card16();
    const auto wrapped = answer_reader.array8();
    if (!plain_length || !wrapped) return fail("the answer did not read back");
    const auto unsealed = varno::unwrap(wrapped->span(), *plain_length, wrapper);
    if (!unsealed || !(*unsealed == *asked)) return fail("unwrapping did not give the name back");

    std::printf("query for \"%.*s\" on port %u answered with %zu wrapped bytes\n", static_cast<int>(unsealed->size()),
                reinterpret_cast<const char*>(unsealed->span().data()), static_cast<unsigned>(*port), wrapped->size());
    close_socket(client);
    close_socket(server);
    return EXIT_SUCCESS;
}
