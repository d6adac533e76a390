// SPDX-License-Identifier: MIT
// The C++ interface: what each owning type hands out and refuses, messages
// built by value and read from borrowed bytes, errors that say why, UDP
// sockets, and secrets that wipe themselves. Built as C++20 and as C++23
// (where the results are std::expected); LeakSanitizer (asan preset) and
// valgrind see every block these types own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <ranges>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "test_support.hpp"
#include "varno.hpp"
#include "varno_udp.hpp"

namespace {

using namespace std::literals;

// Going through the type's own operator<< means that comparing the returned text also tests the
// stream format a caller would see in a log.
template <class T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The copy owns its bytes, so it can be compared after the span's source has changed or gone.
Bytes bytes_of(std::span<const CARD8> s) { return Bytes(s.begin(), s.end()); }

// The reason a result failed, or errc{} when it holds a value.
template <class Result>
varno::errc failure(const Result& result) {
    // Since success maps to errc{}, a check that names a specific errc also fails when the call
    // unexpectedly succeeds. error() is read only on the failing branch, where there is an error
    // to read.
    return result ? varno::errc{} : result.error().code();
}

#if defined(__GNUC__) && !defined(__clang__) && __cplusplus > 202002L && !VARNO_HAS_STD_EXPECTED
#error "g++'s library has std::expected in C++23: results should convert to and from it"
#endif
// Keys are deliberately not hashable (a disabled std::hash is not
// default-constructible).
static_assert(!std::is_default_constructible_v<std::hash<varno::key>>);
// Contiguous storage is what lets the number arrays convert to std::span, which later tests rely
// on when they take first() of one.
static_assert(std::ranges::contiguous_range<varno::array8> && std::ranges::contiguous_range<varno::array32>);
// C++20's random access concept accepts an iterator that yields values instead of references, so a
// list can hand out spans and still support +, - and [].
static_assert(std::ranges::random_access_range<varno::array_of_array8> &&
              std::random_access_iterator<varno::array_of_array8::iterator>);
// These types can be moved but not copied, which is why finish() and release() are called on
// std::move(...) of a named object throughout the tests.
static_assert(!std::is_copy_constructible_v<varno::message> && !std::is_copy_constructible_v<varno::message_reader>);

TEST(CppArray, MadeFromAnyByteRangeAndRefusedPastItsCount) {
    const Bytes source{0x61, 0x62, 0x63};
    const std::array<std::byte, 3> as_bytes{std::byte{0x61}, std::byte{0x62}, std::byte{0x63}};
    // The same three bytes come in as CARD8, std::byte, char and a braced list. The four results
    // must be indistinguishable afterwards.
    auto from_card8 = varno::array8::make(source);
    auto from_bytes = varno::array8::make(as_bytes);
    auto from_chars = varno::array8::make("abc"sv);
    auto from_list = varno::array8::make({0x61, 0x62, 0x63});
    ASSERT_TRUE(from_card8 && from_bytes && from_chars && from_list);
    EXPECT_EQ(bytes_of(*from_card8), source);
    EXPECT_NE(from_card8->data(), source.data());  // a copy of its own
    // Equality compares contents: the four arrays were made separately, yet they count as equal
    // until one element of the last is changed.
    EXPECT_TRUE(*from_card8 == *from_bytes && *from_bytes == *from_chars && *from_chars == *from_list);
    (*from_list)[2] = 0x64;
    EXPECT_FALSE(*from_card8 == *from_list);
    EXPECT_EQ(std::ranges::count(*from_list, 0x64), 1);
    // CARD8 elements print as two hex digits each with nothing between them; the wider elements
    // below are separated by a space.
    EXPECT_EQ(printed(*from_list), "616264");

    auto shorts = varno::array16::make({0x1234, 0xffff});
    auto words = varno::array32::make(std::vector<CARD32>{1, 2, 3});
    ASSERT_TRUE(shorts && words);
    EXPECT_EQ(printed(*shorts), "1234 ffff");
    EXPECT_EQ((*words)[2], 3u);

    // A length past the count field is an error, never a silent cut.
    const Bytes too_long(65536, 1);
    // An ARRAY8 counts its bytes in 16 bits, so 65535 is the largest length and 65536 would wrap
    // to 0. Both sides of that edge are checked.
    EXPECT_EQ(failure(varno::array8::make(too_long)), varno::errc::too_long);
    EXPECT_EQ((*varno::array8::make(std::span(too_long).first(65535))).size(), 65535u);
    // The other arrays count their elements in one byte, so 256 is the first length refused,
    // whether the elements are given or merely allocated.
    EXPECT_EQ(failure(varno::array16::make(std::vector<CARD16>(256, 1))), varno::errc::too_long);
    EXPECT_EQ(failure(varno::array_of_array8::allocate(256)), varno::errc::too_long);
    auto zeros = varno::array32::allocate(4);
    ASSERT_TRUE(zeros);
    // Allocated elements start at zero, so a caller may fill in some of them and still send the
    // rest.
    EXPECT_EQ(std::ranges::count(*zeros, 0u), 4);
}

TEST(CppArray, ListsAreMadeFromRangesOfByteStringsAndHandOutReadOnlySpans) {
    const std::vector<std::string_view> names{"ab", "", "cde"};
    // The empty string in the middle matters: it must survive as an element of length 0, neither
    // dropped nor merged with its neighbours.
    auto list = varno::array_of_array8::make(names);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    std::vector<std::string> back;
    for (const std::span<const CARD8> element : *list) back.emplace_back(element.begin(), element.end());
    EXPECT_EQ(back, (std::vector<std::string>{"ab", "", "cde"}));
    EXPECT_EQ((*list)[2].size(), 3u);
    // Both pointers are cast to void because one is to CARD8 and the other to char. The list must
    // hold its own copy of each string, as the views may not outlive it.
    EXPECT_NE(static_cast<const void*>((*list)[0].data()), static_cast<const void*>(names[0].data()));
    // The two spaces are the separators on either side of the empty element: "6162", then nothing,
    // then "636465".
    EXPECT_EQ(printed(*list), "6162  636465");
    auto same = varno::array_of_array8::make(std::vector<Bytes>{{'a', 'b'}, {}, {'c', 'd', 'e'}});
    ASSERT_TRUE(same);
    EXPECT_TRUE(*list == *same);

    // The number of elements has to fit in one byte, and separately each element's length has to
    // fit in 16 bits. The next check breaks the second limit with a list of just one element.
    EXPECT_EQ(failure(varno::array_of_array8::make(std::vector<std::string_view>(256, "x"))), varno::errc::too_long);
    const Bytes long_element(65536, 0);
    EXPECT_EQ(failure(varno::array_of_array8::make(std::vector<std::span<const CARD8>>{long_element})),
              varno::errc::too_long);
}

TEST(CppArray, OwnershipMovesOnceAndIsAdoptedOnlyWithTheTag) {
    auto made = varno::array8::make({1, 2, 3});
    ASSERT_TRUE(made);
    // Keeping the address lets the test tell a move from a copy: after the move, the new owner
    // must hold this very block.
    const CARD8* storage = made->data();
    varno::array8 moved = std::move(*made);
    EXPECT_EQ(moved.data(), storage);
    // Reading an array after it was moved from is deliberate here. It must be a valid empty array
    // with a null data pointer, so that its destructor has nothing to free twice.
    EXPECT_TRUE(made->empty());
    EXPECT_EQ(made->c_record()->data, nullptr);
    auto other = varno::array8::make({9});
    ASSERT_TRUE(other);
    moved = std::move(*other);  // the old storage is released
    EXPECT_EQ(moved[0], 9);

    // From here the plain C record owns the block and nothing frees it automatically. The adopt
    // tag passes it to a new owner, whose destructor releases it; leak checkers would report the
    // block otherwise.
    ARRAY8 record = moved.release();
    EXPECT_TRUE(moved.empty());
    const varno::array8 adopted(varno::adopt, record);
    EXPECT_EQ(adopted.size(), 1u);
}

// A 22-byte message with every kind of field but the list.
varno::result<varno::buffer> sample_message() {
    // The size adds up as 6 for the header, 1 + 2 + 4 for the numbers, 2 + 2 for the ARRAY8 with
    // its count and 1 + 4 for the ARRAY16 with its count: 22, of which 16 follow the header.
    return varno::message(1, 7).card8(5).card16(0x1234).card32(0xdeadbeef).array8("hi"sv).array16({80, 443}).finish();
}
// Everything is big-endian. The header is version 1, opcode 7, length 16; the last five bytes are
// a count of 2, then 80 as 0, 80 and 443 as 1, 0xbb (256 + 187).
const Bytes sample_bytes{0, 1, 0, 7, 0, 16, 5, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0, 2, 'h', 'i', 2, 0, 80, 1, 0xbb};

TEST(CppMessage, BuiltByValueAndReadBackFromBorrowedBytes) {
    const auto built = sample_message();
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(bytes_of(built->bytes()), sample_bytes);

    // Built on a named message, field by field, as a loop would.
    varno::message named(1, 7);
    named.card8(5).card16(0x1234);
    named.card32(0xdeadbeef).array8(std::vector<char>{'h', 'i'});
    named.array16(std::array<CARD16, 2>{80, 443});
    const auto named_built = std::move(named).finish();
    ASSERT_TRUE(named_built);
    EXPECT_EQ(bytes_of(named_built->bytes()), sample_bytes);

    // Read from bytes received by other means, without a copy.
    std::vector<std::byte> datagram(sample_bytes.size());
    std::ranges::transform(sample_bytes, datagram.begin(), [](CARD8 b) { return std::byte{b}; });
    auto reader = varno::parse_borrowed(datagram);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header(), (varno::header{1, 7, 16}));
    EXPECT_EQ(printed(reader->header()), "version 1, opcode 7, length 16");
    EXPECT_TRUE(reader->length_matches());
    EXPECT_EQ(reader->card8(), 5);
    EXPECT_EQ(reader->card16(), 0x1234);
    EXPECT_EQ(reader->card32(), 0xdeadbeefu);
    const auto hi = reader->array8();
    EXPECT_EQ(bytes_of(*hi), (Bytes{'h', 'i'}));
    EXPECT_EQ(reader->remaining(), 5u);
    EXPECT_EQ(printed(*reader->array16()), "0050 01bb");
    EXPECT_EQ(reader->remaining(), 0u);
    EXPECT_EQ(failure(reader->card8()), varno::errc::cut_short);

    // A second reader of the same bytes starts at the header again.
    auto second = varno::parse_borrowed(built->bytes());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->card8(), 5);
    // Moved, it reads on where it was; the reader moved from reads nothing.
    varno::message_reader moved = std::move(*second);
    EXPECT_EQ(moved.card16(), 0x1234);
    EXPECT_EQ(failure(second->card8()), varno::errc::no_message);
    EXPECT_EQ(second->remaining(), 0u);
}

TEST(CppMessage, ReadsStopAtTheHeadersLength) {
    // The header says 3 bytes follow; 6 do. A CARD32 would run past the
    // message, so it is cut short though the bytes are there.
    const Bytes longer{0, 1, 0, 2, 0, 3, 1, 2, 3, 4, 5, 6};
    auto reader = varno::parse_borrowed(longer);
    ASSERT_TRUE(reader);
    // A length mismatch does not make parse_borrowed fail. It is left to the caller to ask
    // length_matches() and decide.
    EXPECT_FALSE(reader->length_matches());
    // Of the 12 bytes, 6 follow the header, but the limit is the smaller 3 that the header
    // announces.
    EXPECT_EQ(reader->remaining(), 3u);
    EXPECT_EQ(failure(reader->card32()), varno::errc::cut_short);

    // Announces 9 bytes, an ARRAY8 of 5 with 2 there.
    const Bytes cut{0, 1, 0, 2, 0, 9, 0, 5, 'a', 'b'};
    // Only 4 bytes follow the header here, so what is really there sets the limit and not the
    // announced 9. The count takes 2 of them, and 2 remain for an ARRAY8 that claims 5.
    auto cut_reader = varno::parse_borrowed(cut);
    ASSERT_TRUE(cut_reader);
    EXPECT_FALSE(cut_reader->length_matches());
    EXPECT_EQ(failure(cut_reader->array8()), varno::errc::cut_short);

    // The header alone takes 6 bytes, so 5 cannot be parsed at all. A buffer with no storage is
    // told apart from that as no_message.
    const Bytes five{0, 1, 0, 2, 0};
    EXPECT_EQ(failure(varno::parse_borrowed(five)), varno::errc::short_datagram);
    EXPECT_EQ(failure(varno::parse(varno::buffer{})), varno::errc::no_message);
}

TEST(CppMessage, WhatDoesNotFitIsAnErrorThatSaysWhy) {
    const Bytes big(5000, 0x5a);
    // Each array takes 2 + 5000 bytes. The first ends at 5008 and fits, while the second would end
    // at 10010, past the default storage of 8192.
    auto two = varno::message(1, 2).array8(big).array8(big).finish();
    EXPECT_EQ(failure(two), varno::errc::no_room);
    ASSERT_FALSE(two);
    EXPECT_STREQ(two.error().message(), "the message does not fit its storage");

    // Too long for the count: refused before a byte is written, and the
    // first error is the one that stays.
    const Bytes too_long(65536, 0);
    // On their own, the two later arrays would give no_room, as above. Getting too_long shows that
    // an error, once recorded, is not replaced by a later one, so the chain needs checking just
    // once, at finish().
    EXPECT_EQ(failure(varno::message(1, 2).array8(too_long).array8(big).array8(big).finish()), varno::errc::too_long);
    EXPECT_EQ(failure(varno::message(1, 2).array16(std::vector<CARD16>(256)).finish()), varno::errc::too_long);
    EXPECT_EQ(failure(varno::message(1, 2).array_of_array8(std::vector<std::string_view>(256)).finish()),
              varno::errc::too_long);

    // A message that fits exactly: 8192 bytes of storage.
    const auto exact = varno::message(1, 2).array8(Bytes(8184, 1)).finish();
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes().size(), 8192u);
    EXPECT_EQ(failure(varno::message(1, 2).array8(Bytes(8185, 1)).finish()), varno::errc::no_room);
    // Larger storage handed in holds its size less 32 bytes: 65496 of a
    // receive buffer's 65535.
    const auto large_storage = [] {
        // The block comes from the C allocator and the adopt tag makes the buffer responsible for
        // freeing it. A fatal ASSERT cannot be used in a lambda that returns a value, hence
        // EXPECT_TRUE.
        ARRAY8 block{};
        EXPECT_TRUE(VarnoAllocARRAY8(&block, 65535));
        return varno::buffer(varno::adopt, VarnoBuffer{block.data, 65535, 0, 0});
    };
    // 6 + 2 + 65488 = 65496 bytes fill the usable room exactly, and one more data byte is refused
    // below. The capacity still reports the full size handed in.
    const auto largest = varno::message(large_storage(), 1, 2).array8(Bytes(65488, 1)).finish();
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->bytes().size(), 65496u);
    EXPECT_EQ(largest->capacity(), 65535u);
    EXPECT_EQ(failure(varno::message(large_storage(), 1, 2).array8(Bytes(65489, 1)).finish()), varno::errc::no_room);
}

TEST(CppMessage, AMessageMovedFromOrFinishedIsAnErrorNotACrash) {
    varno::message first(1, 2);
    first.card8(1);
    // The byte written through first has to travel through two moves and come out of third, while
    // first and second keep neither storage nor a usable state.
    varno::message second = std::move(first);
    EXPECT_EQ(failure(std::move(first).finish()), varno::errc::no_message);
    varno::message third = std::move(second);
    // A field call on an empty message must not touch memory; the failure shows up at finish().
    second.card8(2);  // no storage: nothing written
    EXPECT_EQ(failure(std::move(second).finish()), varno::errc::no_message);
    const auto third_built = std::move(third).finish();
    ASSERT_TRUE(third_built);
    // The body length of 1 shows that card8(1) arrived once, and that the card8(2) written to the
    // moved-from message did not leak into the storage it had given away.
    EXPECT_EQ(bytes_of(third_built->bytes()), (Bytes{0, 1, 0, 2, 0, 1, 1}));
    // Finished, it is spent: more fields and a second finish are errors.
    EXPECT_FALSE(third.ok());
    // Calls of several kinds are tried because each has its own path to the storage, which now
    // belongs to third_built. Its bytes are compared again afterwards to show that none reached
    // it.
    third.card8(3).array8("x"sv).array16({1}).array_of_array8(std::vector<std::string_view>{"y"});
    EXPECT_EQ(failure(std::move(third).finish()), varno::errc::no_message);
    EXPECT_EQ(bytes_of(third_built->bytes()), (Bytes{0, 1, 0, 2, 0, 1, 1}));

    // Storage handed on from one message to the next.
    auto done = sample_message();
    ASSERT_TRUE(done);
    const CARD8* storage = done->bytes().data();
    // The new message takes over the old block, as the equal pointers show, and starts afresh: the
    // length becomes 1, with nothing left of the previous 16-byte body.
    auto next = varno::message(std::move(*done), 1, 8).card8(9).finish();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bytes().data(), storage);
    EXPECT_EQ(bytes_of(next->bytes()), (Bytes{0, 1, 0, 8, 0, 1, 9}));
    // The buffer that gave up its storage must read as empty, or two objects would free the same
    // block.
    EXPECT_TRUE(done->bytes().empty());
}

TEST(CppMessage, ListsFromAnyRangeOrOwnedGoOutTheSame) {
    const std::vector<std::string_view> names{"ab", "cde"};
    auto owned = varno::array_of_array8::make(names);
    ASSERT_TRUE(owned);
    // One list is built from borrowed strings and the other from an owned array, and both must
    // produce the same bytes, so callers need not build an owned list just to send it.
    const auto from_range = varno::message(1, 2).array_of_array8(names).finish();
    const auto from_owned = varno::message(1, 2).array_of_array8(*owned).finish();
    ASSERT_TRUE(from_range && from_owned);
    // The length of 10 is 1 for the element count, 2 + 2 for "ab" and 2 + 3 for "cde", each
    // element having its own 16-bit length.
    EXPECT_EQ(bytes_of(from_range->bytes()), (Bytes{0, 1, 0, 2, 0, 10, 2, 0, 2, 'a', 'b', 0, 3, 'c', 'd', 'e'}));
    EXPECT_EQ(bytes_of(from_owned->bytes()), bytes_of(from_range->bytes()));
    auto reader = varno::parse_borrowed(from_range->bytes());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(*reader->array_of_array8() == *owned);
}

TEST(CppUdp, ExchangesOverIPv4AndIPv6WithTimeouts) {
    // Neither endpoint names a port, so the system picks a free one for each socket. That keeps
    // the tests from colliding with other programs or with each other.
    for (const varno::endpoint& loopback : {varno::endpoint::ipv4_loopback(), varno::endpoint::ipv6_loopback()}) {
        SCOPED_TRACE(printed(loopback));
        auto server = varno::udp_socket::bind(loopback);
        auto client = varno::udp_socket::bind(loopback);
        // A machine without IPv6 skips the rest of the test. IPv4 runs first, so it has been
        // checked by then, and a failed IPv4 bind is still a failure.
        if (!server && loopback.family() == AF_INET6) GTEST_SKIP() << "no IPv6 loopback here: " << server.error();
        ASSERT_TRUE(server && client);
        // The port is known only after binding, so the address to send to has to be asked of the
        // socket.
        const auto server_address = server->local_endpoint();
        ASSERT_TRUE(server_address);
        EXPECT_NE(server_address->port(), 0);

        const auto request = sample_message();
        ASSERT_TRUE(client->send_to(*request, *server_address));
        // The buffer starts without storage and is filled by the receive call; the same one then
        // serves the later receives in this round.
        varno::buffer in;
        const auto from = server->receive_from(in, 2s);
        ASSERT_TRUE(from) << from.error();
        EXPECT_EQ(*from, *client->local_endpoint());
        EXPECT_EQ(bytes_of(in.bytes()), sample_bytes);

        // A datagram of 9000 bytes arrives whole.
        const Bytes large(9000, 0x33);
        // 9000 bytes is more than the 8192 a default message holds, so the receiving side must
        // offer more room than that or the datagram would be truncated.
        ASSERT_TRUE(server->send_to(large, *from));
        const auto answer_from = client->receive_from(in, 2s);
        ASSERT_TRUE(answer_from) << answer_from.error();
        EXPECT_EQ(in.bytes().size(), 9000u);

        // Fewer than 6 bytes, then nothing at all.
        ASSERT_TRUE(client->send_to(Bytes{1, 2, 3}, *server_address));
        // The short datagram is reported and also taken off the queue. Were it left there, the
        // next receive would report it again instead of timing out.
        EXPECT_EQ(failure(server->receive_from(in, 2s)), varno::errc::short_datagram);
        EXPECT_EQ(failure(server->receive_from(in, 50ms)), varno::errc::timed_out);
    }
}

TEST(CppUdp, AddressesAndSocketErrorsSayWhat) {
    const auto v4 = varno::endpoint::parse("127.0.0.1", 5000);
    const auto v6 = varno::endpoint::parse("::1", 5000);
    ASSERT_TRUE(v4 && v6);
    EXPECT_EQ(printed(*v4), "127.0.0.1:5000");
    // The brackets keep the colon before the port apart from those within the IPv6 address. They
    // belong to the printed form: parse refuses them below.
    EXPECT_EQ(printed(*v6), "[::1]:5000");
    EXPECT_EQ(*v4, varno::endpoint::ipv4_loopback(5000));
    // Names such as "localhost" would need a lookup, and parse accepts numeric addresses only.
    for (const auto bad : {"1.2.3"sv, "localhost"sv, "[::1]"sv, ""sv}) {
        EXPECT_EQ(failure(varno::endpoint::parse(bad, 1)), varno::errc::bad_address) << bad;
    }

    // An IPv4 socket cannot send to an IPv6 address: the system's reason
    // comes back with the error.
    auto v4_socket = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(v4_socket);
    // The six bytes are a complete message with an empty body, so the refusal comes from the
    // address family and not from the contents.
    const auto sent = v4_socket->send_to(Bytes{0, 1, 0, 2, 0, 0}, *v6);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code(), varno::errc::socket_error);
    EXPECT_NE(sent.error().system_code(), 0);
    // A port taken already.
    auto again = varno::udp_socket::bind(*v4_socket->local_endpoint());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), varno::errc::socket_error);
}

#ifdef _WIN32
// The system's own code for a call on something that is no socket, as the closed-socket test
// expects it back in every error.
constexpr int closed_socket = WSAENOTSOCK;
#else
// On POSIX systems, a call on a descriptor that is not open gives this code.
constexpr int closed_socket = EBADF;
#endif

TEST(CppUdp, EveryCallOnAClosedSocketFailsAtOnce) {
    auto bound = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(bound);
    varno::udp_socket closed_by_hand = varno::udp_socket::bind(varno::endpoint::ipv4_loopback()).value();
    closed_by_hand.close();
    const varno::udp_socket moved = std::move(*bound);
    const varno::udp_socket never_opened;
    const Bytes datagram{0, 1, 0, 2, 0, 0};
    varno::buffer in;
    std::vector<CARD8> storage(8192);
    for (varno::udp_socket* socket : {&*bound, &closed_by_hand, const_cast<varno::udp_socket*>(&never_opened)}) {
        EXPECT_FALSE(socket->is_open());
        const auto start = std::chrono::steady_clock::now();
        // Without a timeout too: nothing waits on a socket that is not there.
        for (const varno::error e :
             {socket->receive_from(in).error(), socket->receive_from(in, 10s).error(),
              socket->receive_from(storage, 10s).error(), socket->send_to(datagram, *moved.local_endpoint()).error(),
              socket->send(datagram).error(), socket->local_endpoint().error(),
              socket->connect(*moved.local_endpoint()).error()}) {
            EXPECT_EQ(e, varno::error(varno::errc::socket_error, closed_socket));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    EXPECT_TRUE(moved.is_open());
}

TEST(CppUdp, TimeoutsSaturateAndNothingEmptyIsSent) {
    auto server = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    auto client = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(server && client);
    const auto to = *server->local_endpoint();
    varno::buffer in;
    // The longest timeouts wait for ever: each returns the datagram queued.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send_to(Bytes{0, 1, 0, 2, 0, 0}, to, 1s));
    EXPECT_TRUE(server->receive_from(in, std::chrono::milliseconds::max()));
    EXPECT_TRUE(server->receive_from(in, std::chrono::nanoseconds::max()));
    // Converting a count this large to a finer unit, or adding it to the current time, could
    // overflow and turn into a negative timeout that gives up at once.
    EXPECT_TRUE(server->receive_from(in, std::chrono::hours::max()));
    // Zero and less do not wait.
    const auto start = std::chrono::steady_clock::now();
    // The queue is empty by now, so a timeout of zero or less means one look and then timed_out.
    // The most negative value is included because it could overflow into a long wait.
    EXPECT_EQ(failure(server->receive_from(in, -5s)), varno::errc::timed_out);
    EXPECT_EQ(failure(server->receive_from(in, std::chrono::milliseconds::min())), varno::errc::timed_out);
    EXPECT_EQ(failure(server->receive_from(in, 0ms)), varno::errc::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // An empty or moved-from buffer, or no bytes, sends nothing.
    auto finished = sample_message();
    ASSERT_TRUE(finished);
    // The bytes now belong to taken, so the original is the moved-from buffer the next check tries
    // to send.
    const varno::buffer taken = std::move(*finished);
    EXPECT_EQ(failure(client->send_to(*finished, to)), varno::errc::no_message);
    EXPECT_EQ(failure(client->send_to(varno::buffer{}, to)), varno::errc::no_message);
    EXPECT_EQ(failure(client->send_to(Bytes{}, to)), varno::errc::no_message);
    // std::span("hi") covers three chars, the terminator included, which would send a byte the
    // caller probably did not mean.
    EXPECT_EQ(failure(client->send_to(std::span("hi"), to)), varno::errc::terminating_nul);
    // Timing out here proves that none of the four refused sends put even an empty datagram on the
    // wire.
    EXPECT_EQ(failure(server->receive_from(in, 50ms)), varno::errc::timed_out);
    // The same client can still send afterwards: refusals leave the socket usable, and the moved
    // buffer holds the whole message.
    EXPECT_TRUE(client->send_to(taken, to));
    EXPECT_TRUE(server->receive_from(in, 2s));
}

TEST(CppUdp, AReceiveLoopReusesOneBufferThroughItsReaders) {
    auto server = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    auto client = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(server && client);
    varno::buffer in;
    const CARD8* storage = nullptr;
    for (CARD8 id = 0; id < 3; ++id) {
        ASSERT_TRUE(client->send_to(*varno::message(1, 2).card8(id).finish(), *server->local_endpoint(), 1s));
        ASSERT_TRUE(server->receive_from(in, 2s));
        // The first receive decides the storage; later rounds must show the same address.
        if (storage == nullptr) storage = in.bytes().data();
        EXPECT_EQ(in.bytes().data(), storage);  // no new storage for each datagram
        // The reader owns the buffer while it parses, and in is empty meanwhile. Releasing it back
        // into in at the end of the round is what lets the next receive reuse the block; without
        // that step, new storage would be needed.
        auto reader = varno::parse(std::move(in));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->card8(), id);
        in = std::move(*reader).release();
    }
}

TEST(CppUdp, ConnectedSocketsAndStorageTheCallerOwns) {
    auto server = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    auto client = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(client->connect(*server->local_endpoint()));
    const auto request = sample_message();
    ASSERT_TRUE(client->send(*request, 1s));
    std::vector<CARD8> storage(8192);
    const auto got = server->receive_from(storage, 2s);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->from, *client->local_endpoint());
    EXPECT_EQ(got->bytes.data(), storage.data());
    EXPECT_EQ(bytes_of(got->bytes), sample_bytes);
    auto reader = varno::parse_borrowed(got->bytes);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->card8(), 5);
    std::vector<CARD8> small(8191);
    EXPECT_EQ(failure(server->receive_from(small, 0ms)), varno::errc::no_room);
}

#ifndef _WIN32
// Timeouts and handles no socket call can take: refused at once.
TEST(CppUdp, NanTimeoutsAndImpossibleHandlesAreRefusedAtOnce) {
    auto server = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    auto client = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(server && client);
    const auto to = *server->local_endpoint();
    const std::chrono::duration<double> nan(std::numeric_limits<double>::quiet_NaN());
    const std::chrono::duration<float, std::milli> infinite(std::numeric_limits<float>::infinity());
    varno::buffer in;
    std::array<CARD8, 8192> storage{};
    EXPECT_EQ(failure(server->receive_from(in, nan)), varno::errc::out_of_range);
    EXPECT_EQ(failure(server->receive_from(storage, nan)), varno::errc::out_of_range);
    EXPECT_EQ(failure(client->send_to(Bytes{0, 1, 0, 2, 0, 0}, to, nan)), varno::errc::out_of_range);
    EXPECT_EQ(failure(client->send(Bytes{0, 1, 0, 2, 0, 0}, nan)), varno::errc::out_of_range);
    // +infinity waits for ever (here for the datagram queued), -infinity not at all.
    ASSERT_TRUE(client->send_to(Bytes{0, 1, 0, 2, 0, 0}, to, infinite));
    EXPECT_TRUE(server->receive_from(in, infinite));
    EXPECT_EQ(failure(server->receive_from(in, -infinite)), varno::errc::timed_out);

    // A closed socket is a closed socket first, whatever else is wrong.
    varno::udp_socket closed;
    for (const auto& outcome : {closed.send_to(Bytes{0, 1, 0, 2, 0, 0}, varno::endpoint(), 1s),
                                closed.send_to(Bytes{0, 1, 0, 2, 0, 0}, to, nan), closed.send(Bytes{1}, nan)}) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().code(), varno::errc::socket_error);
    }
    EXPECT_EQ(failure(closed.receive_from(in, nan)), varno::errc::socket_error);

#ifndef _WIN32
    varno::udp_socket adopted(varno::adopt, -9);
    EXPECT_FALSE(adopted.is_open());
    const auto received = adopted.receive_from(in);  // no timeout: would wait for ever if it tried
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().code(), varno::errc::socket_error);
    EXPECT_EQ(received.error().system_code(), EBADF);
#endif

    // Ports take what a CARD16 field takes.
    EXPECT_EQ(failure(varno::endpoint::parse("127.0.0.1", varno::checked(70000))), varno::errc::out_of_range);
    EXPECT_EQ(failure(varno::endpoint::parse("127.0.0.1", varno::checked(-1))), varno::errc::out_of_range);
    EXPECT_EQ(varno::endpoint::parse("::1", varno::checked(65535)).value().port(), 65535);
    EXPECT_FALSE(varno::endpoint::ipv4_loopback(varno::checked(70000)).has_address());
    EXPECT_EQ(failure(varno::udp_socket::bind(varno::endpoint::ipv6_loopback(varno::checked(-5)))),
              varno::errc::bad_address);
    EXPECT_EQ(varno::endpoint::ipv4_loopback(varno::checked(4000)).port(), 4000);
}

TEST(CppUdp, HandlesAreAdoptedAndReleasedOnPurpose) {
    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    const sockaddr_in loopback = [] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }();
    ASSERT_EQ(::bind(raw, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback), 0);
    varno::udp_socket adopted(varno::adopt, raw);
    EXPECT_EQ(adopted.native_handle(), raw);
    EXPECT_NE(fcntl(raw, F_GETFL) & O_NONBLOCK, 0);
    auto client = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(client && client->send_to(Bytes{0, 1, 0, 2, 0, 0}, *adopted.local_endpoint(), 1s));
    varno::buffer in;
    EXPECT_TRUE(adopted.receive_from(in, 2s));
    // Released, it is open and the caller's; the object closes nothing.
    const int released = adopted.release();
    EXPECT_FALSE(adopted.is_open());
    adopted.close();
    EXPECT_NE(fcntl(released, F_GETFD), -1);
    EXPECT_EQ(::close(released), 0);
}
#endif

TEST(CppUdp, EndpointsCheckTheirAddressAndKeyMaps) {
    sockaddr_in no_family{};
    no_family.sin_port = htons(5000);
    const varno::endpoint empty(no_family);
    EXPECT_FALSE(empty.has_address());
    EXPECT_EQ(printed(empty), "(no address)");
    auto socket = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(socket);
    EXPECT_EQ(failure(socket->send_to(Bytes{0, 1, 0, 2, 0, 0}, empty)), varno::errc::bad_address);
    EXPECT_EQ(failure(varno::udp_socket::bind(empty)), varno::errc::bad_address);
    EXPECT_EQ(failure(varno::endpoint::parse("127.0.0.1\0junk"sv, 1)), varno::errc::bad_address);

    // Padding is not the address: equal, ordered and hashed alike.
    sockaddr_in padded = no_family;
    padded.sin_family = AF_INET;
    padded.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memset(padded.sin_zero, 0xee, sizeof padded.sin_zero);
    const varno::endpoint with_padding(padded);
    EXPECT_EQ(with_padding, varno::endpoint::ipv4_loopback(5000));
    EXPECT_EQ(std::hash<varno::endpoint>{}(with_padding),
              std::hash<varno::endpoint>{}(*varno::endpoint::parse("127.0.0.1", 5000)));
    EXPECT_LT(varno::endpoint::ipv4_loopback(5000), varno::endpoint::ipv4_loopback(5001));
    EXPECT_LT(varno::endpoint::ipv4_loopback(9), varno::endpoint::ipv6_loopback(1));
    std::map<varno::endpoint, int> ordered{{with_padding, 1}};
    std::unordered_map<varno::endpoint, int> hashed{{with_padding, 1}};
    EXPECT_EQ(ordered.count(varno::endpoint::ipv4_loopback(5000)), 1u);
    EXPECT_EQ(hashed.count(varno::endpoint::ipv4_loopback(5000)), 1u);

    // From the system's own sockaddr: the family and the length are checked.
    EXPECT_EQ(*varno::endpoint::from_native(reinterpret_cast<const sockaddr*>(&padded), sizeof padded), with_padding);
    EXPECT_EQ(failure(varno::endpoint::from_native(reinterpret_cast<const sockaddr*>(&padded), sizeof padded - 1)),
              varno::errc::bad_address);
    EXPECT_EQ(failure(varno::endpoint::from_native(reinterpret_cast<const sockaddr*>(&no_family), sizeof no_family)),
              varno::errc::bad_address);
    EXPECT_EQ(failure(varno::endpoint::from_native(nullptr, 0)), varno::errc::bad_address);
}

// ---- Lifetimes, fields and bytes -----------------------------------------

TEST(CppLifetimes, ValuesComeOutOfTemporariesAndAReaderOwnsItsBuffer) {
    // From a temporary result, * and value() hand out the value itself:
    // bound to a reference or looped over, it lives as long as it is used.
    const auto& held = *varno::array8::make("abc"sv);
    EXPECT_EQ(printed(held), "616263");
    std::string looped;
    // Before C++23 a range-for keeps alive just the final value of its range expression, not the
    // temporary result that value() was called on, so value() has to return the array itself.
    for (const CARD8 c : varno::array8::make("xyz"sv).value()) looped.push_back(static_cast<char>(c));
    EXPECT_EQ(looped, "xyz");
    EXPECT_EQ((*varno::array16::make({7, 8}))[1], 8);
    EXPECT_EQ((*varno::array32::make({7, 8})).back(), 8u);

    // The reader takes the buffer: the name it came from is left empty, and
    // the bytes stay the reader's until it hands them back.
    auto built = sample_message();
    ASSERT_TRUE(built);
    const CARD8* storage = built->bytes().data();
    auto reader = varno::parse(std::move(*built));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(built->empty());
    *built = varno::buffer{};  // replacing the name touches nothing the reader reads
    EXPECT_EQ(reader->card8(), 5);
    // The whole buffer comes back, header and fields already read included, wherever the reader
    // had got to. The reader is left without a message.
    varno::buffer back = std::move(*reader).release();
    EXPECT_EQ(back.bytes().data(), storage);
    EXPECT_EQ(bytes_of(back.bytes()), sample_bytes);
    EXPECT_EQ(failure(reader->card16()), varno::errc::no_message);
    // A borrowing reader hands back nothing.
    auto borrowing = varno::parse_borrowed(back.bytes());
    ASSERT_TRUE(borrowing);
    // The bytes belong to back, so a borrowing reader has no ownership to give; a non-empty buffer
    // here would free them twice.
    EXPECT_TRUE(std::move(*borrowing).release().empty());
}

TEST(CppFields, ValuesCheckedAtRunTimeAreWrittenWholeOrRefused) {
    const std::size_t fits16 = 65535;
    const int negative = -1;
    // checked() takes a value whose range is not known at compile time and moves the check to run
    // time. The values here are the largest each field holds, and a std::uint16_t goes into a
    // CARD32 as it is because it always fits.
    const auto whole = varno::message(varno::checked(1), varno::checked(2u))
                           .card8(varno::checked(255))
                           .card16(varno::checked(fits16))
                           .card32(varno::checked(std::uint64_t{0xffffffff}))
                           .card32(std::uint16_t{7})
                           .finish();
    ASSERT_TRUE(whole) << whole.error();
    // The length of 11 is 1 + 2 + 4 + 4, and the last field shows the 7 widened to four bytes.
    EXPECT_EQ(bytes_of(whole->bytes()),
              (Bytes{0, 1, 0, 2, 0, 11, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 7}));

    struct Case {
        const char* what;
        varno::result<varno::buffer> built;
    };
    // Plain conversion would quietly send other numbers: 256 would become 0, -1 would become 255
    // in a card8, 70000 would become 4464 in 16 bits and 2^32 + 5 would become 5. A bad version or
    // opcode is likewise kept until finish() reports it.
    Case cases[] = {
        {"card8 of 256", varno::message(1, 2).card8(varno::checked(256)).finish()},
        {"card8 of -1", varno::message(1, 2).card8(varno::checked(negative)).finish()},
        {"card16 of 70000", varno::message(1, 2).card16(varno::checked(70000)).finish()},
        {"card32 of 2^32 + 5", varno::message(1, 2).card32(varno::checked((1ull << 32) + 5)).finish()},
        {"a version of 70000", varno::message(varno::checked(70000), 1).finish()},
        {"an opcode of -1", varno::message(1, varno::checked(negative)).card8(1).finish()},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.built), varno::errc::out_of_range) << c.what;
}

TEST(CppBytes, CharSpansEndingInANulAreRefusedAsBytes) {
    const varno::key wrapper(1);
    const auto literal = std::span("hi");  // three chars, the terminator last
    EXPECT_EQ(failure(varno::message(1, 2).array8(literal).finish()), varno::errc::terminating_nul);
    EXPECT_EQ(failure(varno::array8::make(literal)), varno::errc::terminating_nul);
    EXPECT_EQ(failure(varno::array_of_array8::make(std::array{literal})), varno::errc::terminating_nul);
    EXPECT_EQ(failure(varno::wrap(literal, wrapper)), varno::errc::terminating_nul);
    // Every other range a literal reaches with its terminator.
    const auto to_array = std::to_array("hi");
    const std::array<char, 3> braced{"hi"};
    EXPECT_EQ(failure(varno::array8::make(to_array)), varno::errc::terminating_nul);
    EXPECT_EQ(failure(varno::message(1, 2).array8(braced).finish()), varno::errc::terminating_nul);
#if !(defined(__clang__) && __clang_major__ < 16 && defined(__GLIBCXX__))  // clang 14 cannot read libstdc++ 12's views
    EXPECT_EQ(failure(varno::array8::make(std::views::all("hi"))), varno::errc::terminating_nul);
    EXPECT_EQ(failure(varno::array8::make(std::views::take("hi", 3))), varno::errc::terminating_nul);
    EXPECT_EQ(failure(varno::array8::make(std::views::drop("hi", 1))), varno::errc::terminating_nul);
    EXPECT_EQ((*varno::array8::make(std::views::take("hi", 2))).size(), 2u);
    EXPECT_EQ(failure(varno::array8::make(std::ranges::subrange("hi"))), varno::errc::terminating_nul);
    EXPECT_EQ(failure(varno::array8::make(std::views::all(to_array))), varno::errc::terminating_nul);
#endif
    EXPECT_EQ(failure(varno::array_of_array8::make(std::array<std::array<char, 3>, 1>{to_array})),
              varno::errc::terminating_nul);
    // What a NUL ends only by choice goes out as it is.
    EXPECT_EQ((*varno::array8::make(std::string("hi\0", 3))).size(), 3u);
    EXPECT_EQ((*varno::array8::make(std::array<char, 2>{'h', 'i'})).size(), 2u);
    EXPECT_EQ((*varno::array8::make(literal.first(2))).size(), 2u);
    EXPECT_EQ((*varno::array8::make("hi\0"sv)).size(), 3u);
    EXPECT_EQ((*varno::array8::make(Bytes{'h', 0})).size(), 2u);
}

// A reply built in its request's own storage, from spans of the request:
// the echoed bytes come out whole, whether they move earlier or later in
// the storage, and from storage too small to keep (freed only once the
// reply is finished).
TEST(CppBytes, AnEchoBuiltInTheRequestsStorageComesOutWhole) {
    for (const std::size_t length :
         {std::size_t{3}, std::size_t{17}, std::size_t{40}, std::size_t{100}, std::size_t{3000}}) {
        SCOPED_TRACE(length);
        Bytes payload(length);
        for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<CARD8>(i * 7 + 3);
        // Its bytes lie 10 in; the echo lands 4 earlier, or 1 or 2 later,
        // after fields that stop short of them.
        for (const int shift : {-4, 1, 2}) {
            SCOPED_TRACE(shift);
            auto request = varno::message(1, 7).card16(5).array8(payload).finish();
            ASSERT_TRUE(request);
            const std::span<const CARD8> echoed = request->bytes().subspan(10, length);
            varno::message reply(std::move(*request), 1, 8);
            if (shift == 1) reply.card8(1).card16(2);
            if (shift == 2) reply.card32(9);
            auto finished = std::move(reply).array8(echoed).finish();
            ASSERT_TRUE(finished);
            auto reader = varno::parse(std::move(*finished));
            ASSERT_TRUE(reader);
            const std::size_t before = shift == 1 ? 3 : shift == 2 ? 4 : 0;
            EXPECT_EQ(reader->remaining(), before + 2 + length);
            if (shift == 1) {
                EXPECT_TRUE(reader->card8() && reader->card16());
            } else if (shift == 2) {
                EXPECT_EQ(reader->card32(), 9u);
            }
            const auto back = reader->array8();
            ASSERT_TRUE(back);
            EXPECT_EQ(bytes_of(*back), payload);
        }
    }
    // The whole request, header and all: the reply's header is written when
    // it is finished, after the fields.
    auto request = varno::message(1, 7).card16(0x1234).card16(0x5678).finish();
    ASSERT_TRUE(request);
    const Bytes whole = bytes_of(request->bytes());
    const std::span<const CARD8> all_of_it = request->bytes();
    auto echo = varno::message(std::move(*request), 1, 8).array8(all_of_it).finish();
    ASSERT_TRUE(echo);
    EXPECT_EQ(bytes_of(echo->bytes().first(8)), (Bytes{0, 1, 0, 8, 0, 12, 0, 10}));
    EXPECT_EQ(bytes_of(echo->bytes().subspan(8)), whole);
    // A request longer than the room a received buffer gives a message
    // (65496 bytes): its last bytes echoed whole.
    {
        auto* big = static_cast<CARD8*>(std::malloc(65535));
        ASSERT_NE(big, nullptr);
        for (std::size_t i = 0; i < 65535; ++i) big[i] = static_cast<CARD8>(i % 251);
        varno::buffer received(varno::adopt, VarnoBuffer{big, 65535, 0, 65507});
        const std::span<const CARD8> tail = received.bytes().last(10);
        const Bytes expected = bytes_of(tail);
        auto reply = varno::message(std::move(received), 1, 8).array8(tail).finish();
        ASSERT_TRUE(reply);
        EXPECT_EQ(bytes_of(reply->bytes().subspan(8)), expected);
    }
    // Storage handed in that is too small for a message of its own.
    auto* small = static_cast<CARD8*>(std::malloc(16));
    ASSERT_NE(small, nullptr);
    for (CARD8 i = 0; i < 16; ++i) small[i] = static_cast<CARD8>(0x40 + i);
    varno::buffer adopted(varno::adopt, VarnoBuffer{small, 16, 16, 16});
    const std::span<const CARD8> held = adopted.bytes().subspan(6);
    auto reply = varno::message(std::move(adopted), 1, 8).array8(held).finish();
    ASSERT_TRUE(reply);
    auto reader = varno::parse(std::move(*reply));
    const auto back = reader->array8();
    ASSERT_TRUE(back);
    EXPECT_EQ(bytes_of(*back), (Bytes{0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f}));
}

// ---- Containers and results ------------------------------------------------

// Idioms that read as they should work, and do.
TEST(CppContainers, TheObviousIdiomsCompileAndDoWhatTheySay) {
    const auto list = varno::array_of_array8::make({"a"sv, "bc"sv});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->begin()->size(), 1u);
    EXPECT_EQ((list->begin() + 1)->size(), 2u);
    const auto spans = varno::array_of_array8::make({std::span<const CARD8>(), varno::as_card8("xyz"sv)});
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->back().size(), 3u);

    auto built = varno::message(1, 2).card8(std::byte{0x80}).card32(std::byte{1}).finish();
    ASSERT_TRUE(built);
    EXPECT_EQ(bytes_of(built->bytes()), (Bytes{0, 1, 0, 2, 0, 5, 0x80, 0, 0, 0, 1}));

    const varno::key wrapper(7);
    const auto wrapped = varno::wrap(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, wrapper);
    ASSERT_TRUE(wrapped);
    const auto plain = varno::unwrap(*wrapped, 8, wrapper);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(varno::key(*plain) == varno::key(0x0102030405060708ULL));

    // allocate(n) gives n zero elements.
    const auto zeros = varno::array16::allocate(5);
    ASSERT_TRUE(zeros);
    EXPECT_TRUE(std::ranges::all_of(*zeros, [](CARD16 v) { return v == 0; }));
}

// varno's errors are the standard's conditions too.
TEST(CppResults, ErrorCodesMatchTheGenericConditions) {
    const std::vector<std::pair<varno::errc, std::errc>> table{
        {varno::errc::no_room, std::errc::no_buffer_space},
        {varno::errc::too_long, std::errc::message_size},
        {varno::errc::cut_short, std::errc::bad_message},
        {varno::errc::short_datagram, std::errc::bad_message},
        {varno::errc::datagram_truncated, std::errc::message_size},
        {varno::errc::heap_refused, std::errc::not_enough_memory},
        {varno::errc::socket_error, std::errc::io_error},
        {varno::errc::timed_out, std::errc::timed_out},
        {varno::errc::partial_block, std::errc::invalid_argument},
        {varno::errc::bad_address, std::errc::bad_address},
        {varno::errc::no_message, std::errc::no_message},
        {varno::errc::out_of_range, std::errc::result_out_of_range},
        {varno::errc::terminating_nul, std::errc::invalid_argument},
        {varno::errc::no_key, std::errc::invalid_argument},
    };
    for (const auto& [code, condition] : table) {
        SCOPED_TRACE(varno::error::message(code));
        const std::error_code ec = code;
        EXPECT_TRUE(ec == condition);
        EXPECT_EQ(ec.category().name(), std::string_view("varno"));
        EXPECT_FALSE(ec == std::errc::operation_canceled);
    }
    EXPECT_EQ(table.size(), static_cast<std::size_t>(varno::errc::no_key));  // every errc in the table

    auto socket = varno::udp_socket::bind(varno::endpoint::ipv4_loopback());
    ASSERT_TRUE(socket);
    varno::buffer in;
    const auto waited = socket->receive_from(in, 0ms);
    ASSERT_FALSE(waited);
    EXPECT_TRUE(make_error_code(waited.error()) == std::errc::timed_out);
}

TEST(CppContainers, ArraysAndListsBehaveAsStandardContainersDo) {
    const std::vector<std::string_view> names{"ab", "", "cde"};
    const auto list = varno::array_of_array8::make(names);
    ASSERT_TRUE(list);
    EXPECT_EQ((*std::prev(list->end())).size(), 3u);
    EXPECT_EQ(list->end() - list->begin(), 3);
    EXPECT_EQ((list->begin() + 2)[0].size(), 3u);
    EXPECT_EQ(list->front().size(), 2u);
    EXPECT_EQ(list->back()[2], 'e');
    EXPECT_EQ(list->at(1).value().size(), 0u);
    EXPECT_EQ(failure(list->at(3)), varno::errc::out_of_range);
    std::vector<std::size_t> sizes;
    std::transform(std::make_reverse_iterator(list->end()), std::make_reverse_iterator(list->begin()),
                   std::back_inserter(sizes), [](std::span<const CARD8> element) { return element.size(); });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 0, 2}));

    auto shorts = varno::array16::make({1, 2, 3});
    ASSERT_TRUE(shorts);
    EXPECT_EQ(shorts->front(), 1);
    shorts->back() = 9;
    EXPECT_EQ(shorts->at(2), 9);
    EXPECT_EQ(failure(shorts->at(3)), varno::errc::out_of_range);
    std::ranges::sort(*shorts, std::greater{});
    EXPECT_EQ(printed(*shorts), "0009 0002 0001");
}

TEST(CppResults, TheMembersOfStdExpectedInEveryMode) {
    const auto doubled = varno::array16::make({1, 2}).transform([](const varno::array16& a) { return 2 * a.size(); });
    EXPECT_EQ(doubled, 4u);
    const auto chained = varno::array8::make("ab"sv).and_then(
        [](const varno::array8& a) { return varno::array8::make(std::span(a).first(1)); });
    ASSERT_TRUE(chained);
    EXPECT_EQ(printed(*chained), "61");
    const varno::result<int> failed = varno::unexpected(varno::error(varno::errc::cut_short));
    EXPECT_EQ(failed.error_or(varno::errc::no_room), varno::errc::cut_short);
    EXPECT_EQ(failed.value_or(7), 7);
    EXPECT_EQ(failed.or_else([](varno::error) { return varno::result<int>(3); }), 3);
    EXPECT_EQ(failed.transform_error([](varno::error e) { return static_cast<int>(e.code()); }).error(),
              static_cast<int>(varno::errc::cut_short));
    varno::result<int> copied = 5;
    copied = failed;
    EXPECT_EQ(failure(copied), varno::errc::cut_short);
    const varno::result<void> done;
    EXPECT_EQ(done.transform([] { return 1; }), 1);

    // Errors as std::error_code: varno's category, or the system's own for
    // a socket error.
    const std::error_code code = varno::errc::timed_out;
    EXPECT_STREQ(code.category().name(), "varno");
    EXPECT_EQ(code.message(), "timed out");
    EXPECT_EQ(varno::make_error_code(varno::error(varno::errc::socket_error, EINVAL)),
              std::error_code(EINVAL, std::system_category()));
    EXPECT_EQ(printed(varno::errc::no_message), "no message: moved from, finished already or empty");
#if VARNO_HAS_STD_EXPECTED
    const std::expected<int, varno::error> standard = varno::result<int>(4);
    EXPECT_EQ(standard, 4);
    const varno::result<int> from_standard = std::expected<int, varno::error>(std::unexpect, varno::errc::no_room);
    EXPECT_EQ(failure(from_standard), varno::errc::no_room);
#endif
}

// Constructs T in storage the test owns, destroys it, and gives the bytes it
// left behind.
template <class T, class Make>
std::vector<unsigned char> left_behind(Make make) {
    // Raw, suitably aligned bytes outlive the object placed in them, which is what makes it
    // possible to look at them after its destructor has run.
    alignas(T) unsigned char storage[sizeof(T)];
    T* object = ::new (storage) T(make());
    object->~T();
    // The bytes are copied out after the destructor, so the caller sees what it left and not what
    // the object held.
    return {storage, storage + sizeof storage};
}

bool all_zero(std::span<const unsigned char> bytes) {
    return std::ranges::all_of(bytes, [](unsigned char b) { return b == 0; });
}

TEST(CppKeys, BuiltFromBytesOrANumberSteppedAndCompared) {
    varno::key k(0x00000000000000ffULL);
    EXPECT_TRUE(k == varno::key(std::array<CARD8, 8>{0, 0, 0, 0, 0, 0, 0, 0xff}));
    // 0xff + 1 = 0x100, so the last byte goes to 0 and the carry makes byte 6 equal to 1. The
    // postfix form returns the key as it was before the step.
    const varno::key before = k++;
    static_assert(std::is_same_v<decltype(k.bytes()), std::span<const std::byte, 8>>);
    EXPECT_EQ(k.bytes()[6], std::byte{1});
    EXPECT_EQ(k.bytes()[7], std::byte{0});
    EXPECT_FALSE(k == before);
    // Stepping back has to borrow from byte 6, undoing the carry.
    --k;
    EXPECT_TRUE(k == before);
    EXPECT_FALSE(varno::key::generate() == varno::key::generate());
    // Turning a key into text takes this explicit call. It gives 16 hex digits, both
    // NUL-terminated and as a view without the NUL, and leading zeros are kept, as the last check
    // shows.
    const auto revealed = varno::reveal(varno::key(0x0123456789abcdefULL));
    EXPECT_STREQ(revealed.c_str(), "0123456789abcdef");
    EXPECT_EQ(revealed.view(), "0123456789abcdef");
    EXPECT_EQ(printed(varno::reveal(k)), "00000000000000ff");
}

TEST(CppKeys, KeysAndSchedulesWipeThemselves) {
    EXPECT_TRUE(all_zero(left_behind<varno::key>([] { return varno::key(0x0123456789abcdefULL); })));
    EXPECT_TRUE(all_zero(left_behind<varno::des_schedule>([] { return varno::des_schedule(varno::key(~0ULL)); })));
    EXPECT_TRUE(all_zero(left_behind<varno::revealed_key>([] { return varno::reveal(varno::key(~0ULL)); })));

    varno::key source(0x0123456789abcdefULL);
    const varno::key taken = std::move(source);
    EXPECT_FALSE(source.has_key());
    EXPECT_TRUE(all_zero({reinterpret_cast<const unsigned char*>(&source), sizeof(VarnoAuthKey)}));
    EXPECT_TRUE(taken == varno::key(0x0123456789abcdefULL));
    varno::des_schedule schedule(taken);
    const varno::des_schedule moved = std::move(schedule);
    EXPECT_FALSE(schedule.has_schedule());
    EXPECT_TRUE(moved.has_schedule());
    EXPECT_TRUE(all_zero({reinterpret_cast<const unsigned char*>(&schedule), sizeof(VarnoAuthSchedule)}));
}

// A key moved from is no key, never the all-zero one: wrapping under it is
// refused, and an assignment makes it a key again.
TEST(CppKeys, AKeyMovedFromWrapsNothingUntilAssigned) {
    varno::key wrapper(0xd07cb4408d272aa2ULL);
    const varno::key kept = std::move(wrapper);
    const Bytes plain{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(failure(varno::wrap(plain, wrapper)), varno::errc::no_key);
    EXPECT_EQ(failure(varno::unwrap(plain, 8, wrapper)), varno::errc::no_key);
    const varno::key copy_of_moved = wrapper;
    EXPECT_FALSE(copy_of_moved.has_key());
    EXPECT_EQ(failure(varno::wrap(plain, varno::key())), varno::errc{});  // the zero key is a key

    wrapper = kept;
    EXPECT_TRUE(wrapper.has_key());
    const auto wrapped = varno::wrap(plain, wrapper);
    ASSERT_TRUE(wrapped);
    const auto unwrapped = varno::unwrap(*wrapped, 8, kept);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(bytes_of(varno::as_card8(*unwrapped)), plain);
}

TEST(CppCipher, ScheduleWrapAndUnwrap) {
    // FIPS 81's ECB example: key 0123456789abcdef, "Now is t".
    const varno::des_schedule schedule(varno::key(0x0123456789abcdefULL));
    const varno::block plain{'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    const varno::block cipher = schedule.encrypt(plain);
    EXPECT_EQ(cipher, (varno::block{0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15}));
    EXPECT_EQ(schedule.decrypt(cipher), plain);

    const varno::key wrapper(0xd07cb4408d272aa2ULL);
    const Bytes message{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto wrapped = varno::wrap(message, wrapper);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->size(), varno::wrapped_size(message.size()));
    EXPECT_EQ(wrapped->size(), 16u);
    const auto back = varno::unwrap(*wrapped, message.size(), wrapper);
    ASSERT_TRUE(back);
    // Unwrapped bytes are std::byte, shown only through a deliberate view.
    static_assert(std::is_same_v<decltype((*back)[0]), const std::byte&>);
    EXPECT_EQ(bytes_of(varno::as_card8(*back)), message);
    EXPECT_EQ(failure(varno::unwrap(*wrapped, 17, wrapper)), varno::errc::cut_short);
    EXPECT_EQ(failure(varno::unwrap(std::span(*wrapped).first(15), 9, wrapper)), varno::errc::partial_block);
    EXPECT_EQ(failure(varno::wrap(Bytes(65529, 0), wrapper)), varno::errc::too_long);
    EXPECT_EQ((*varno::wrap(Bytes(65528, 0), wrapper)).size(), 65528u);
}

TEST(CppCipher, UnwrappedBytesPastThePlainLengthAreWipedAtOnce) {
    const varno::key wrapper(0x0123456789abcdefULL);
    const auto wrapped = varno::wrap("ABCDEFGHIJKLMNOP"sv, wrapper);
    ASSERT_TRUE(wrapped);
    // Both blocks must be decrypted to get nine letters, so seven bytes that were not asked for
    // appear in memory as well.
    const auto nine = varno::unwrap(*wrapped, 9, wrapper);
    ASSERT_TRUE(nine);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(nine->data()), nine->size()), "ABCDEFGHI");
    // The rest of the block it was unwrapped in held "JKLMNOP".
    EXPECT_TRUE(all_zero({nine->c_record()->data + 9, 7}));
}

}  // namespace
