// SPDX-License-Identifier: MIT
// A request/answer server through <varno_udp.hpp>: answers each greeting
// request (opcode 1: CARD32 id, ARRAY8 name) with a greeting (opcode 2: the
// same id, ARRAY8 "hello, NAME"). What does not read whole is counted and
// dropped, never answered.
//   server [PORT [REQUESTS [IDLE]]]   port 0 (the default) takes any free
//                              port; stops after REQUESTS answers (never
//                              when negative), or IDLE seconds (10) idle
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <varno_udp.hpp>

#include "greeting.hpp"

int main(int argc, char** argv) {
    // A port past 65535 gives no address, which bind() refuses.
    const auto port = varno::checked(argc > 1 ? std::atoi(argv[1]) : 0);
    const long requests = argc > 2 ? std::atol(argv[2]) : -1;
    const long idle = argc > 3 ? std::atol(argv[3]) : 10;
    auto socket = varno::udp_socket::bind(varno::endpoint::ipv4_loopback(port));
    if (!socket) {
        std::fprintf(stderr, "server: %s (%d)\n", socket.error().message(), socket.error().system_code());
        return EXIT_FAILURE;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(socket->local_endpoint().value().port()));
    std::fflush(stdout);

    varno::buffer in;  // one datagram's storage, reused from each request to the next
    long answered = 0, dropped = 0;
    while (requests < 0 || answered < requests) {
        const auto from = socket->receive_from(in, std::chrono::seconds(idle));
        if (!from && from.error() == varno::errc::timed_out) break;
        // The reader owns the storage while it reads, and gives it back.
        auto request = from ? varno::parse(std::move(in)) : varno::unexpected(from.error());
        const auto reply = request && request->header().opcode == greeting::request
                               ? greeting::greet(*request)
                               : varno::unexpected(request ? varno::errc::no_message : request.error());
        if (request) in = std::move(*request).release();
        if (!reply || !socket->send_to(*reply, *from)) {
            ++dropped;
            continue;
        }
        ++answered;
    }
    std::fprintf(stderr, "server: %ld answered, %ld dropped\n", answered, dropped);
    return answered > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
