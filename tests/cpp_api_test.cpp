// SPDX-License-Identifier: MIT
// The C++ interface: ownership and moves of each owning type, the builder's
// computed length and its refusal to send what does not fit, the reader's
// optional fields, keys, the cipher and wrapping. LeakSanitizer (asan
// preset) and valgrind see every block these types own.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "udp_pair.hpp"
#include "varno.hpp"
#include "test_support.hpp"

namespace {


TEST(CppArray, MadeFromASpanOrAListAndCompared) {
    const Bytes source{0x61, 0x62, 0x63};
    auto from_span = varno::array8::make(source);
    auto from_list = varno::array8::make({0x61, 0x62, 0x63});
    ASSERT_TRUE(from_span && from_list);
    EXPECT_EQ(Bytes(from_span->span().begin(), from_span->span().end()), source);
    EXPECT_NE(from_span->span().data(), source.data());  // a copy of its own
    EXPECT_TRUE(*from_span == *from_list);
    from_list->span()[2] = 0x64;
    EXPECT_FALSE(*from_span == *from_list);

    auto shorts = varno::array16::make({0x1234, 0xffff});
    auto words = varno::array32::make({1, 2, 3});
    ASSERT_TRUE(shorts && words);
    EXPECT_EQ(shorts->size(), 2u);
    EXPECT_EQ(words->span()[2], 3u);

    const ARRAY8 elements[] = {varno::array8_view(source), {0, nullptr}};
    auto list = varno::array_of_array8::make(elements);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_NE(list->span()[0].data, source.data());
    EXPECT_EQ(list->span()[1].length, 0);
    auto same = varno::array_of_array8::make(elements);
    EXPECT_TRUE(*list == *same);
}

TEST(CppArray, TooManyElementsAreRefused) {
    const Bytes too_long(65536, 1);
    EXPECT_FALSE(varno::array8::make(too_long));
    EXPECT_TRUE(varno::array8::make(std::span(too_long).first(65535)));
    const std::vector<CARD16> shorts(256, 1);
    EXPECT_FALSE(varno::array16::make(shorts));
    EXPECT_FALSE(varno::array_of_array8::allocate(256));
}

TEST(CppArray, MovesHandOverTheStorageOnce) {
    auto made = varno::array8::make({1, 2, 3});
    ASSERT_TRUE(made);
    CARD8* storage = made->span().data();
    varno::array8 moved = std::move(*made);
    EXPECT_EQ(moved.span().data(), storage);
    EXPECT_TRUE(made->empty());
    EXPECT_EQ(made->c_record()->data, nullptr);
    varno::array8 assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.span().data(), storage);
    // Over an array that owns storage: the old storage is released.
    auto other = varno::array8::make({9});
    ASSERT_TRUE(other);
    assigned = std::move(*other);
    EXPECT_EQ(assigned.span()[0], 9);
    // release() hands the record to the caller, who disposes of it.
    ARRAY8 record = assigned.release();
    EXPECT_TRUE(assigned.empty());
    VarnoDisposeARRAY8(&record);
}

TEST(CppMessage, BuilderComputesTheLengthAndReaderReadsItBack) {
    varno::buffer out;
    const auto name = varno::array8::make({'h', 'i'});
    const auto ports = varno::array16::make({80, 443});
    ASSERT_TRUE(name && ports);
    varno::message_builder message(out, 1, 7);
    message.card8(5).card16(0x1234).card32(0xdeadbeef).array8(*name).array16(*ports);
    ASSERT_TRUE(message.ok());
    const auto bytes = message.bytes();
    const Bytes want{0, 1, 0, 7, 0, 16, 5, 0x12, 0x34, 0xde, 0xad, 0xbe, 0xef, 0, 2, 'h', 'i', 2, 0, 80, 1, 0xbb};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), want);

    UdpPair udp;
    ASSERT_TRUE(message.send(udp.sender, udp.to_receiver(), UdpPair::address_length));
    varno::buffer in;
    ASSERT_TRUE(in.receive(udp.receiver));
    varno::message_reader reader(in);
    ASSERT_TRUE(reader.header());
    EXPECT_EQ(reader.header()->opcode, 7);
    EXPECT_TRUE(reader.length_matches());
    EXPECT_EQ(reader.card8(), 5);
    EXPECT_EQ(reader.card16(), 0x1234);
    EXPECT_EQ(reader.card32(), 0xdeadbeefu);
    const auto got_name = reader.array8();
    ASSERT_TRUE(got_name);
    EXPECT_TRUE(*got_name == *name);
    EXPECT_TRUE(reader.bytes_left());
    const auto got_ports = reader.array16();
    ASSERT_TRUE(got_ports);
    EXPECT_TRUE(*got_ports == *ports);
    EXPECT_FALSE(reader.bytes_left());
    EXPECT_FALSE(reader.card8());  // the message has ended
}

TEST(CppMessage, WhatDoesNotFitIsReportedAndNeverSent) {
    varno::buffer out;
    const Bytes big(8000, 0x5a);
    varno::message_builder message(out, 1, 2);
    message.array8(big).array8(big);
    EXPECT_FALSE(message.ok());
    EXPECT_TRUE(message.bytes().empty());
    UdpPair udp;
    EXPECT_FALSE(message.send(udp.sender, udp.to_receiver(), UdpPair::address_length));
    EXPECT_FALSE(datagram_waiting(udp.receiver)) << "a datagram was sent";
}

TEST(CppMessage, ReaderOfACutMessage) {
    varno::buffer in;
    VarnoBuffer& c = *in.c_buffer();
    const Bytes cut{0, 1, 0, 2, 0, 9, 0, 5, 'a', 'b'};  // announces 9 bytes, an ARRAY8 of 5 with 2
    c.data = static_cast<CARD8*>(std::malloc(cut.size()));
    std::copy(cut.begin(), cut.end(), c.data);
    c.size = c.count = static_cast<int32_t>(cut.size());
    varno::message_reader reader(in);
    ASSERT_TRUE(reader.header());
    EXPECT_FALSE(reader.length_matches());
    EXPECT_FALSE(reader.array8());
    EXPECT_EQ(reader.remaining(), 0);

    varno::buffer short_one;
    varno::message_reader nothing(short_one);
    EXPECT_FALSE(nothing.header());
}

TEST(CppKeys, StepCompareAndGenerate) {
    varno::key k(std::array<CARD8, 8>{0, 0, 0, 0, 0, 0, 0, 0xff});
    const varno::key before = k++;
    EXPECT_EQ(k.bytes()[6], 1);
    EXPECT_EQ(k.bytes()[7], 0);
    EXPECT_FALSE(k == before);
    --k;
    EXPECT_TRUE(k == before);
    EXPECT_FALSE(varno::key::generate() == varno::key::generate());
}

TEST(CppCipher, ScheduleWrapAndUnwrap) {
    // FIPS 81's ECB example: key 0123456789abcdef, "Now is t".
    const varno::block des_key{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const varno::des_schedule schedule(des_key);
    const varno::block plain{'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
    const varno::block cipher = schedule.encrypt(plain);
    EXPECT_EQ(cipher, (varno::block{0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15}));
    EXPECT_EQ(schedule.decrypt(cipher), plain);

    const varno::block wrapper{0xd0, 0x7c, 0xb4, 0x40, 0x8d, 0x27, 0x2a, 0xa2};
    const Bytes message{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto wrapped = varno::wrap(message, wrapper);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->size(), varno::wrapped_size(message.size()));
    EXPECT_EQ(wrapped->size(), 16u);
    const auto back = varno::unwrap(wrapped->span(), message.size(), wrapper);
    ASSERT_TRUE(back);
    EXPECT_EQ(Bytes(back->span().begin(), back->span().end()), message);
    EXPECT_FALSE(varno::unwrap(wrapped->span(), 17, wrapper));
    EXPECT_FALSE(varno::wrap(Bytes(65529, 0), wrapper));
}

}  // namespace
