// SPDX-License-Identifier: MIT
// varno::udp_socket when the send and receive calls answer what loopback
// never does: a datagram that fills all the room (so it may have been
// cut), a receive that would block after the socket woke (its datagram
// gone to another reader), the transient errors retried until the
// deadline, and the failures returned at once with their errno.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "fault_system.hpp"
#include "varno_udp.hpp"

namespace {

using namespace std::literals;
using fault_system::Call;

struct Case {
    const char* what;
    std::vector<fault_system::Answer> answers;
    varno::errc expected;
    int system_code = 0;
};

TEST(CppUdpFault, EachReceiveAnswerGivesItsError) {
    const Case cases[] = {
        {"all the room filled", {{65535}}, varno::errc::datagram_truncated},
        {"fewer than 6 bytes", {{5}}, varno::errc::short_datagram},
        {"an error", {{-1, ECONNREFUSED}}, varno::errc::socket_error, ECONNREFUSED},
        // The queued datagram is still there for the system's own call.
        {"would block, then the real datagram", {{-1, EAGAIN}}, varno::errc{}},
        {"interrupted, then the real datagram", {{-1, EINTR}}, varno::errc{}},
        {"out of memory and buffers, then the real datagram", {{-1, ENOMEM}, {-1, ENOBUFS}}, varno::errc{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
        auto client = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
        ASSERT_TRUE(server && client);
        const std::vector<CARD8> datagram{0, 1, 0, 2, 0, 0};
        ASSERT_TRUE(client->send_to(datagram, *server->local_endpoint()));
        fault_system::reset();
        fault_system::script(Call::receive, c.answers);
        varno::buffer in;
        const auto from = server->receive_from(in, 2s);
        fault_system::reset();
        if (c.expected == varno::errc{}) {
            ASSERT_TRUE(from) << from.error();
            EXPECT_EQ(in.bytes().size(), datagram.size());
        } else {
            ASSERT_FALSE(from);
            EXPECT_EQ(from.error().code(), c.expected);
            EXPECT_EQ(from.error().system_code(), c.system_code);
        }
    }
}

TEST(CppUdpFault, TransientErrorsAreRetriedUntilTheDeadline) {
    auto server = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    auto client = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(server && client);
    const auto to = *server->local_endpoint();
    const std::vector<CARD8> datagram{0, 1, 0, 2, 0, 0};

    // Sends: each transient answer is tried again, and the datagram goes.
    fault_system::reset();
    fault_system::script(Call::send, {{-1, ENOBUFS}, {-1, ENOMEM}, {-1, EINTR}, {-1, EAGAIN}, {3}});
    EXPECT_TRUE(client->send_to(datagram, to, 5s));
    EXPECT_EQ(fault_system::calls(Call::send), 6);
    varno::buffer in;
    EXPECT_TRUE(server->receive_from(in, 2s));

    // Any other error at once; a transient one for ever until the deadline,
    // which says what kept it.
    fault_system::reset();
    fault_system::script(Call::send, {{-1, EPERM}});
    EXPECT_EQ(client->send_to(datagram, to, 5s).error(), varno::error(varno::errc::socket_error, EPERM));
    EXPECT_EQ(fault_system::calls(Call::send), 1);
    fault_system::reset();
    fault_system::script(Call::send, {}, fault_system::Answer{-1, ENOBUFS});
    EXPECT_EQ(client->send_to(datagram, to, 30ms).error(), varno::error(varno::errc::timed_out, ENOBUFS));
    EXPECT_GT(fault_system::calls(Call::send), 1);

    // Receives, the same.
    fault_system::reset();
    ASSERT_TRUE(client->send_to(datagram, to, 1s));
    fault_system::script(Call::receive, {}, fault_system::Answer{-1, ENOMEM});
    EXPECT_EQ(server->receive_from(in, 30ms).error(), varno::error(varno::errc::timed_out, ENOMEM));
    fault_system::reset();
    EXPECT_TRUE(server->receive_from(in, 2s));
    fault_system::reset();
}

}  // namespace
