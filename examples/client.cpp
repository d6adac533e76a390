// SPDX-License-Identifier: MIT
// The client of server.cpp: sends one greeting request per name and waits
// for its answer, sending again on a timeout; an answer that does not carry
// the request's id is not the answer, and is waited past.
//   client HOST PORT NAME...
//   server | client - NAME...   reads the server's address from its first line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <varno_udp.hpp>

namespace {
constexpr CARD16 version = 1, greeting_request = 1, greeting = 2;
constexpr int attempts = 3;
constexpr std::chrono::milliseconds timeout{500};

// The greeting for name from the server, or why there is none.
varno::result<varno::array8> ask(varno::udp_socket& socket, const varno::endpoint& server, CARD32 id,
                                 std::string_view name) {
    const auto request = varno::message(version, greeting_request).card32(id).array8(name).finish();
    if (!request) return varno::unexpected(request.error());
    varno::buffer in;
    varno::error last = varno::errc::timed_out;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (const auto sent = socket.send_to(*request, server); !sent) return varno::unexpected(sent.error());
        const auto from = socket.receive_from(in, timeout);
        if (!from) {
            last = from.error();
            continue;
        }
        auto answer = varno::parse(std::move(in));
        if (*from != server || !answer || answer->header().opcode != greeting || answer->card32() != id) continue;
        return answer->array8();
    }
    return varno::unexpected(last);
}
}  // namespace

int main(int argc, char** argv) {
    // "client - NAME..." takes the server's address from its first line.
    char line[128] = "";
    const char* host = argc > 1 ? argv[1] : "";
    const char* port = argc > 2 ? argv[2] : "";
    int first_name = 3;
    if (argc > 1 && std::strcmp(argv[1], "-") == 0) {
        first_name = 2;
        char* colon = nullptr;
        if (std::fgets(line, sizeof line, stdin) != nullptr && std::strncmp(line, "listening on ", 13) == 0 &&
            (colon = std::strrchr(line, ':')) != nullptr) {
            *colon = '\0';
            host = line + 13;
            port = colon + 1;
        }
    }
    const auto server = varno::endpoint::parse(host, varno::checked(std::atoi(port)));
    if (!server || argc <= first_name) {
        std::fputs("usage: client HOST PORT NAME... | client - NAME...\n", stderr);
        return 2;
    }
    auto socket = varno::udp_socket::bind(server->family() == AF_INET6 ? varno::endpoint::ipv6_loopback()
                                                                       : varno::endpoint::ipv4_loopback());
    if (!socket) {
        std::fprintf(stderr, "client: %s\n", socket.error().message());
        return EXIT_FAILURE;
    }
    for (int i = first_name; i < argc; ++i) {
        const auto text = ask(*socket, *server, static_cast<CARD32>(i), argv[i]);
        if (!text) {
            std::fprintf(stderr, "client: %s: %s\n", argv[i], text.error().message());
            return EXIT_FAILURE;
        }
        std::printf("%.*s\n", static_cast<int>(text->size()), reinterpret_cast<const char*>(text->data()));
    }
    return EXIT_SUCCESS;
}
