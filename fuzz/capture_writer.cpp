// SPDX-License-Identifier: MIT
// The varno tool's capture writer against its reader: any bytes as
// datagrams (sizes, payloads, IPv4 or IPv6 ports and times), written to a
// capture and read back by libpcap record by record: every datagram, the
// bytes that were written, between the ports they were written with, at
// the time given.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.hpp"
#include "capture_writer.hpp"
#include "time_text.hpp"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "capture round trip: %s\n", what);
        std::abort();
    }
}

struct Datagram {
    bool v6;
    std::uint16_t from_port, to_port;
    std::int64_t seconds, micros;
    std::vector<std::uint8_t> bytes;
};

sockaddr_storage address(bool v6, std::uint16_t port, std::uint8_t last) {
    sockaddr_storage storage{};
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr.s6_addr[15] = last;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(0x7f000000u | last);
    }
    return storage;
}

}  // namespace

// Input: datagrams one after another, each 8 bytes of what it is (family,
// ports, a time) and 2 of its size, then its bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Datagram> datagrams;
    for (std::size_t at = 0; at + 10 <= size && datagrams.size() < 16;) {
        Datagram d;
        d.v6 = (data[at] & 1) != 0;
        d.from_port = static_cast<std::uint16_t>(data[at + 1] << 8 | data[at + 2]);
        d.to_port = static_cast<std::uint16_t>(data[at + 3] << 8 | data[at + 4]);
        d.seconds = std::int64_t{data[at + 5]} << 16 | std::int64_t{data[at + 6]} << 8 | data[at + 7];
        d.micros = 0;
        const std::size_t length = std::size_t{data[at + 8]} << 8 | data[at + 9];
        at += 10;
        const std::size_t taken = std::min(length, size - at);
        d.bytes.assign(data + at, data + at + taken);
        at += taken;
        datagrams.push_back(std::move(d));
    }
    static const std::string path = "/tmp/varno_fuzz_capture_" + std::to_string(getpid()) + ".pcap";
    std::string error;
    {
        auto writer = varno_tool::CaptureWriter::create(path, error);
        check(writer.has_value(), "a capture made");
        for (const auto& d : datagrams) {
            check(
                writer->write(address(d.v6, d.from_port, 1), address(d.v6, d.to_port, 2), d.bytes, d.seconds, d.micros),
                "a record written");
        }
        check(writer->close(), "closed whole");
    }
    auto reader = varno_tool::CaptureReader::open(path, error);
    check(reader.has_value(), "the capture read");
    for (const auto& d : datagrams) {
        const auto record = reader->next(0);
        check(record.has_value() && record->kind == varno_tool::CaptureRecord::Kind::datagram, "a datagram");
        check(record->payload.size() == d.bytes.size() &&
                  std::equal(d.bytes.begin(), d.bytes.end(), record->payload.begin()),
              "its bytes");
        check(record->from_port == d.from_port && record->to_port == d.to_port, "its ports");
        check(record->time == varno_tool::time_text(d.seconds, d.micros), "its time");
    }
    check(!reader->next(0).has_value(), "nothing after");
    std::remove(path.c_str());
    return 0;
}
