// SPDX-License-Identifier: MIT
// Datagram exchange over real UDP sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "udp_pair.hpp"
#include "varno.h"
#include "test_support.hpp"

namespace {


// Each test gets a fresh pair of loopback sockets and two zeroed buffers: messages are written
// into `out` and flushed, or sent raw, and come back through `in`. Nothing is kept from one test
// to the next.
class Datagram : public ::testing::Test {
protected:
    // Both buffers' storage goes to free(), so storage a test installs by hand must come from
    // malloc. A buffer that was never filled or written still holds null, which free() accepts.
    void TearDown() override {
        std::free(in.data);
        std::free(out.data);
    }
    // Goes round VarnoFlush, so a test can send any bytes, including datagrams too short or too
    // long to be a usable message. A failed ASSERT here ends only this helper, not the test that
    // called it.
    void send_raw(const Bytes& bytes) {
        ASSERT_EQ(send_raw_bytes(udp.sender, bytes.data(), bytes.size(), udp.to_receiver(), UdpPair::address_length),
                  static_cast<long>(bytes.size()));
    }
    // Receives with nothing but the library, as a caller would.
    int32_t fill() { return VarnoFill(udp.receiver, &in, nullptr, nullptr); }

    UdpPair udp;
    // Starts with no storage: the first fill() provides it, and later fills in the same test reuse
    // it.
    VarnoBuffer in{};
    VarnoBuffer out{};
};

// A round trip in which fields are read in exactly the order they were written, since nothing on
// the wire names a field's type.
TEST_F(Datagram, EveryFieldTypeTravelsAndReadsBack) {
    CARD8 bytes[] = {0x61, 0x62};
    CARD16 values16[] = {0x1234, 0xffff};
    CARD32 values32[] = {0x01020304, 0};
    ARRAY8 elements[] = {{2, bytes}, {0, nullptr}};
    const ARRAY8 a8{2, bytes};
    const ARRAY16 a16{2, values16};
    const ARRAY32 a32{2, values32};
    const ARRAYofARRAY8 aa8{2, elements};
    // The sum follows the writes below: 1, 2 and 4 bytes for the single values; 2+2 for the ARRAY8
    // with its two-byte length; 1+4 and 1+8 for the wider arrays with their one-byte counts; and
    // 1+(2+2)+(2+0) for the list. That makes 32.
    const VarnoHeader header{1, 7, 1 + 2 + 4 + 4 + 5 + 9 + 7};
    ASSERT_EQ(VarnoWriteHeader(&out, &header), 1);
    ASSERT_EQ(VarnoWriteCARD8(&out, 0xab), 1);
    ASSERT_EQ(VarnoWriteCARD16(&out, 0xabcd), 1);
    ASSERT_EQ(VarnoWriteCARD32(&out, 0xdeadbeef), 1);
    ASSERT_EQ(VarnoWriteARRAY8(&out, &a8), 1);
    ASSERT_EQ(VarnoWriteARRAY16(&out, &a16), 1);
    ASSERT_EQ(VarnoWriteARRAY32(&out, &a32), 1);
    ASSERT_EQ(VarnoWriteARRAYofARRAY8(&out, &aa8), 1);
    // While writing, the cursor is the number of bytes written: 6 for the header and 32 of fields,
    // 38 in all. Flush sends that many.
    ASSERT_EQ(out.cursor, 6 + header.length);
    ASSERT_EQ(VarnoFlush(udp.sender, &out, udp.to_receiver(), UdpPair::address_length), 1);

    ASSERT_EQ(fill(), 1);
    EXPECT_EQ(in.count, out.cursor);
    EXPECT_EQ(in.cursor, 0);
    EXPECT_EQ(VarnoReadRemaining(&in), in.count);
    VarnoHeader got{};
    ASSERT_EQ(VarnoReadHeader(&in, &got), 1);
    // What remains is the count less the cursor, so the header's 6 bytes take it from 38 to 32.
    EXPECT_EQ(VarnoReadRemaining(&in), in.count - 6);
    EXPECT_EQ(got.version, 1);
    EXPECT_EQ(got.opcode, 7);
    EXPECT_EQ(got.length, header.length);
    CARD8 c8;
    CARD16 c16;
    CARD32 c32;
    ARRAY8 r8{};
    ARRAY16 r16{};
    ARRAY32 r32{};
    ARRAYofARRAY8 raa8{};
    ASSERT_EQ(VarnoReadCARD8(&in, &c8), 1);
    ASSERT_EQ(VarnoReadCARD16(&in, &c16), 1);
    ASSERT_EQ(VarnoReadCARD32(&in, &c32), 1);
    ASSERT_EQ(VarnoReadARRAY8(&in, &r8), 1);
    ASSERT_EQ(VarnoReadARRAY16(&in, &r16), 1);
    ASSERT_EQ(VarnoReadARRAY32(&in, &r32), 1);
    ASSERT_EQ(VarnoReadARRAYofARRAY8(&in, &raa8), 1);
    EXPECT_EQ(VarnoReadRemaining(&in), 0);
    EXPECT_EQ(c8, 0xab);
    EXPECT_EQ(c16, 0xabcd);
    EXPECT_EQ(c32, 0xdeadbeefu);
    EXPECT_EQ(VarnoARRAY8Equal(&r8, &a8), 1);
    ASSERT_EQ(r16.length, 2);
    EXPECT_EQ(r16.data[1], 0xffff);
    ASSERT_EQ(r32.length, 2);
    EXPECT_EQ(r32.data[0], 0x01020304u);
    ASSERT_EQ(raa8.length, 2);
    EXPECT_EQ(VarnoARRAY8Equal(&raa8.data[0], &a8), 1);
    EXPECT_EQ(raa8.data[1].length, 0);
    // Only the arrays that were read own storage to dispose of. The ones written point at this
    // function's local arrays and must not be passed here.
    VarnoDisposeARRAY8(&r8);
    VarnoDisposeARRAY16(&r16);
    VarnoDisposeARRAY32(&r32);
    VarnoDisposeARRAYofARRAY8(&raa8);
}

// The limit is 6 bytes: below it the fill fails with a zero count, from it on the fill succeeds.
// The header's own length is not compared with what arrived: in the 7-byte case bytes 4 and 5 are
// 28 and 35, a length of 7203 with one byte following, and the fill still gives 1.
TEST_F(Datagram, ShortestMessageIsTheHeader) {
    struct Case {
        std::size_t bytes;
        int32_t want_result;
        int32_t want_count;
    };
    for (const Case c : {Case{0, 0, 0}, Case{5, 0, 0}, Case{6, 1, 6}, Case{7, 1, 7}, Case{8192, 1, 8192}}) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        Bytes message(c.bytes);
        // The cast wraps at 256, so byte 37 is 259 - 256 = 3. Neighbouring bytes differ, which
        // would show up shifted or misplaced data.
        for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);
        send_raw(message);
        // A stale cursor, as left by an earlier read, which both a failed and a successful fill
        // must put back to 0.
        in.cursor = 3;
        EXPECT_EQ(fill(), c.want_result);
        EXPECT_EQ(in.count, c.want_count);
        EXPECT_EQ(in.cursor, 0);
        EXPECT_EQ(in.size, VarnoBufferCapacity);  // given to the empty buffer on the first call
        if (c.want_result == 1) {
            EXPECT_EQ(Bytes(in.data, in.data + in.count), message);
        }
    }
}

// The platform's rule: POSIX cuts the datagram to the storage, Winsock
// fails the receive with WSAEMSGSIZE.
TEST_F(Datagram, LongerDatagramIsCutToTheStorageOrRefused) {
    send_raw(Bytes(9000, 0x5a));
#ifdef _WIN32
    EXPECT_EQ(fill(), 0);
    EXPECT_EQ(last_socket_error(), WSAEMSGSIZE);
    EXPECT_EQ(in.count, 0);
#else
    // The result is 1 even though the tail is gone, so the result alone does not tell a caller
    // that the datagram was cut.
    ASSERT_EQ(fill(), 1);
    EXPECT_EQ(in.count, VarnoBufferCapacity);
#endif
}

TEST_F(Datagram, LargerCallerStorageIsKeptAndUsedWhole) {
    in.data = static_cast<CARD8*>(std::malloc(20000));
    in.size = 20000;
    // Kept to show that the fill received into this very block and did not swap it for another.
    CARD8* const installed = in.data;
    Bytes message(12000);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    send_raw(message);
    ASSERT_EQ(fill(), 1);
    EXPECT_EQ(in.data, installed);
    EXPECT_EQ(in.size, 20000);
    EXPECT_EQ(in.count, 12000);
    EXPECT_EQ(Bytes(in.data, in.data + in.count), message);
}

// Storage below the library's capacity is brought up to it before the receive, so a 500-byte
// datagram arrives whole although the caller offered only 100 bytes.
TEST_F(Datagram, SmallerCallerStorageIsReplaced) {
    in.data = static_cast<CARD8*>(std::malloc(100));
    in.size = 100;
    send_raw(Bytes(500, 1));
    ASSERT_EQ(fill(), 1);
    EXPECT_EQ(in.size, VarnoBufferCapacity);
    EXPECT_EQ(in.count, 500);
}

TEST_F(Datagram, PlatformErrorsGiveZeroCountAndCursor) {
    const int closed = open_loopback_udp();
    close_socket(closed);
    const int quiet = open_loopback_udp();
    make_nonblocking(quiet);
    for (const int socket : {-1, closed, quiet}) {
        SCOPED_TRACE("socket " + std::to_string(socket));
        // Values left from an earlier message. If they survived the failure, the read below would
        // hand out old bytes as if they had just arrived.
        in.cursor = 5;
        in.count = 50;
        EXPECT_EQ(VarnoFill(socket, &in, nullptr, nullptr), 0);
        EXPECT_EQ(in.count, 0);  // not the platform's -1
        EXPECT_EQ(in.cursor, 0);
        CARD8 byte;
        EXPECT_EQ(VarnoReadCARD8(&in, &byte), 0);
    }
    close_socket(quiet);

    const VarnoHeader header{1, 2, 0};
    ASSERT_EQ(VarnoWriteHeader(&out, &header), 1);
    // Copies the struct, not the bytes behind its pointer: the comparison shows that a failed
    // flush leaves the pointer, size, count and cursor alone, so the same message can be flushed
    // again.
    const VarnoBuffer before = out;
    EXPECT_EQ(VarnoFlush(-1, &out, udp.to_receiver(), UdpPair::address_length), 0);
    EXPECT_EQ(VarnoFlush(closed, &out, udp.to_receiver(), UdpPair::address_length), 0);
    EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
}

// The error is the platform call's (errno, or WSAGetLastError on Windows):
// set where it failed, untouched where a datagram merely came too short, so
// a caller who clears it can tell the two.
TEST_F(Datagram, TheErrorIsThePlatformCallsOwn) {
    const int quiet = open_loopback_udp();
    make_nonblocking(quiet);
    // A successful call need not reset the error, so it is cleared before each call whose error is
    // checked.
    clear_socket_error();
    EXPECT_EQ(VarnoFill(-1, &in, nullptr, nullptr), 0);
    EXPECT_EQ(last_socket_error(), bad_socket_error);
    clear_socket_error();
    EXPECT_EQ(VarnoFill(quiet, &in, nullptr, nullptr), 0);
    EXPECT_TRUE(last_socket_error() == would_block_error || last_socket_error() == EWOULDBLOCK) << last_socket_error();
    close_socket(quiet);

    // The platform's receive succeeds here and the library's own 6-byte minimum rejects the
    // datagram, so the error stays 0.
    send_raw(Bytes(5, 1));
    clear_socket_error();
    EXPECT_EQ(fill(), 0);
    EXPECT_EQ(last_socket_error(), 0);

    const VarnoHeader header{1, 2, 0};
    ASSERT_EQ(VarnoWriteHeader(&out, &header), 1);
    clear_socket_error();
    EXPECT_EQ(VarnoFlush(-1, &out, udp.to_receiver(), UdpPair::address_length), 0);
    EXPECT_EQ(last_socket_error(), bad_socket_error);
}

TEST_F(Datagram, FlushOfNothingSendsAnEmptyDatagram) {
    EXPECT_EQ(VarnoFlush(udp.sender, &out, udp.to_receiver(), UdpPair::address_length), 1);
    char first;
    // Read with recv because fill() gives 0 for an empty datagram and for a failure alike, while
    // recv gives 0 for the first and -1 for the second.
    EXPECT_EQ(recv(handle(udp.receiver), &first, 1, 0), 0);  // an empty datagram, not a timeout
}

// Flushing does not consume the buffer: the cursor stays at 7, so the second call sends the same 7
// bytes.
TEST_F(Datagram, FlushTwiceSendsTheSameDatagramTwice) {
    const VarnoHeader header{3, 4, 1};
    ASSERT_EQ(VarnoWriteHeader(&out, &header), 1);
    ASSERT_EQ(VarnoWriteCARD8(&out, 0x99), 1);
    const VarnoBuffer before = out;
    ASSERT_EQ(VarnoFlush(udp.sender, &out, udp.to_receiver(), UdpPair::address_length), 1);
    ASSERT_EQ(VarnoFlush(udp.sender, &out, udp.to_receiver(), UdpPair::address_length), 1);
    EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(fill(), 1) << i;
        EXPECT_EQ(Bytes(in.data, in.data + in.count), (Bytes{0, 3, 0, 4, 0, 1, 0x99}));
    }
}

TEST_F(Datagram, SenderAddressAndLengthAreFilled) {
    send_raw(Bytes(6, 0));
    sockaddr_storage from{};
    // Goes in as the room available and comes back as the size of the address stored, here that of
    // an IPv4 one.
    int32_t from_length = sizeof from;
    ASSERT_EQ(VarnoFill(udp.receiver, &in, reinterpret_cast<sockaddr*>(&from), &from_length), 1);
    ASSERT_EQ(from_length, static_cast<int32_t>(sizeof(sockaddr_in)));
    const auto& sender = reinterpret_cast<const sockaddr_in&>(from);
    EXPECT_EQ(sender.sin_family, AF_INET);
    EXPECT_EQ(sender.sin_port, udp.sender_address.sin_port);
    EXPECT_EQ(sender.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(Datagram, AddressRoomThePlatformRefusesFailsTheReceive) {
    // A negative room, or an address with no length, is refused by the
    // platform after it has taken the datagram: the receive fails and the
    // caller's length is left as it was.
    struct Case {
        const char* name;
        int32_t room;
        bool with_length;
    };
#ifdef _WIN32
    // Windows refuses a negative room with WSAEFAULT; wine's recvfrom
    // crashes on one instead, so only the missing length is tried there.
    const std::vector<Case> cases{{"no length", 0, false}};
#else
    const std::vector<Case> cases{{"room -1", -1, true}, {"room INT32_MIN", INT32_MIN, true}, {"no length", 0, false}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight bytes are enough for a header, so the failure can only come from the address
        // arguments.
        send_raw(Bytes(8, 7));
        sockaddr_storage from{};
        int32_t from_length = c.room;
        in.cursor = 3;
        EXPECT_EQ(VarnoFill(udp.receiver, &in, reinterpret_cast<sockaddr*>(&from), c.with_length ? &from_length : nullptr), 0);
        EXPECT_EQ(in.count, 0);
        EXPECT_EQ(in.cursor, 0);
        EXPECT_EQ(from_length, c.room);
#ifdef VARNO_UNDER_EMULATOR
        // qemu-user and wine refuse the bad length themselves, before the
        // kernel would take the datagram: only the library's own results
        // are the same.
        drop_datagram(udp.receiver);
#else
        // The refused call has already used up the datagram: a caller cannot receive it again, and
        // the next case starts with an empty queue.
        EXPECT_FALSE(datagram_waiting(udp.receiver)) << "the datagram was left queued";
#endif
    }
}

// Shows that addresses pass through fill and flush whatever their family. A machine without IPv6
// skips the test instead of failing it.
TEST_F(Datagram, WorksOverIPv6Loopback) {
    const int a = open_udp(AF_INET6);
    const int b = open_udp(AF_INET6);
    if (a < 0 || b < 0) GTEST_SKIP() << "no IPv6 sockets here";
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (bind(handle(b), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close_socket(a);
        close_socket(b);
        GTEST_SKIP() << "no ::1 here";
    }
    set_receive_timeout(b, 2);
    socket_length length = sizeof address;
    // The bind asked for port 0, leaving the choice to the system. This reads the chosen port back
    // into `address`, which the flush then uses as its destination.
    getsockname(handle(b), reinterpret_cast<sockaddr*>(&address), &length);
    const VarnoHeader header{6, 6, 0};
    ASSERT_EQ(VarnoWriteHeader(&out, &header), 1);
    // EXPECT from here on, so that a failure still reaches the closes at the end.
    EXPECT_EQ(VarnoFlush(a, &out, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
    sockaddr_in6 from{};
    int32_t from_length = sizeof from;
    EXPECT_EQ(VarnoFill(b, &in, reinterpret_cast<sockaddr*>(&from), &from_length), 1);
    EXPECT_EQ(from_length, static_cast<int32_t>(sizeof from));
    EXPECT_EQ(in.count, 6);
    close_socket(a);
    close_socket(b);
}

}  // namespace
