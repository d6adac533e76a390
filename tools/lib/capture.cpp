// SPDX-License-Identifier: MIT
#include "capture.hpp"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "time_text.hpp"

namespace varno_tool {
namespace {

// Reads captured records through libpcap and digs the UDP datagram out of each one. A record
// passes from the link layer to IP and on to UDP, and each stage checks the lengths before it
// reads, then either hands the rest on or returns the reason for skipping. The reader's next()
// turns that outcome into a record for the caller. Payloads point into libpcap's buffer rather
// than being copied, so each must be used before the next read.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// A UDP datagram found in a record, or the reason there is none.
struct Found {
    // This string is also the flag that callers test, so each reason passed to skip() must be
    // non-empty.
    std::string skipped;  // empty when a datagram was found
    std::string from, to;
    std::uint16_t from_port = 0, to_port = 0;
    // Points into the captured frame, which this struct does not own.
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
};

Found skip(std::string reason) {
    Found found;
    found.skipped = std::move(reason);
    return found;
}

std::string address_text(int family, const std::uint8_t* bytes) {
    char text[64] = {};
    if (inet_ntop(family, bytes, text, sizeof text) == nullptr) return "?";
    // The brackets keep an IPv6 address apart from the port that udp_after appends, as in
    // "[::1]:53".
    return family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
}

// The UDP header at udp and its payload: in_packet bytes follow it in its
// IP packet, as the IP header says, of which the capture holds captured.
Found udp_after(const std::uint8_t* udp, std::size_t in_packet, std::size_t captured, Found found) {
    // The packet's own length is tested before the captured one, so a packet too short in itself
    // is not reported as a cut capture.
    if (in_packet < 8) return skip("a UDP header past the end of its IP packet");
    if (captured < 8) return skip("cut short in the capture (no whole UDP header)");
    found.from_port = be16(udp);
    found.to_port = be16(udp + 2);
    const std::size_t udp_length = be16(udp + 4);
    if (udp_length < 8) return skip("a UDP length below its header's 8 bytes");
    // Only a length beyond the packet is refused. A shorter one is accepted, and the bytes after
    // the datagram are ignored.
    if (udp_length > in_packet) {
        return skip("a UDP length of " + std::to_string(udp_length) + " past its IP packet's " +
                    std::to_string(in_packet) + " bytes");
    }
    const std::size_t payload = udp_length - 8;
    // With a UDP length of 108 the payload is 100 bytes; if 60 bytes were captured, the reason
    // reads "52 of 100". The subtraction cannot wrap, as captured is at least 8 here.
    if (captured - 8 < payload) {
        return skip("cut short in the capture (" + std::to_string(captured - 8) + " of " + std::to_string(payload) +
                    " datagram bytes)");
    }
    found.payload = udp + 8;
    found.length = payload;
    // from and to arrive holding the bare addresses and leave as "address:port".
    found.from += ":" + std::to_string(found.from_port);
    found.to += ":" + std::to_string(found.to_port);
    return found;
}

Found from_ipv4(const std::uint8_t* ip, std::size_t captured) {
    if (captured < 20) return skip("cut short in the capture (no whole IPv4 header)");
    // The low four bits count 4-byte words: 5 means 20 bytes, and 15, the largest, means 60 with
    // options.
    const std::size_t header = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    if ((ip[0] >> 4) != 4 || header < 20 || captured < header) return skip("a damaged IPv4 header");
    if (ip[9] != 17) return skip("not UDP");
    // The mask covers the more-fragments flag and the 13-bit offset, so first fragments are
    // skipped as well as later ones. The don't-fragment bit, 0x4000, is left out and does no harm.
    if ((be16(ip + 6) & 0x3fff) != 0) return skip("an IPv4 fragment");
    Found found;
    found.from = address_text(AF_INET, ip + 12);
    found.to = address_text(AF_INET, ip + 16);
    const std::size_t total = be16(ip + 2);
    if (total < header) return skip("a damaged IPv4 header");
    // Capping the captured count at the IP length drops link-layer padding. In a 46-byte capture
    // of a 33-byte packet with a 20-byte header, both counts come to 13. Neither subtraction can
    // wrap after the checks above.
    return udp_after(ip + header, total - header, std::min(captured, total) - header, std::move(found));
}

Found from_ipv6(const std::uint8_t* ip, std::size_t captured) {
    if (captured < 40) return skip("cut short in the capture (no whole IPv6 header)");
    if ((ip[0] >> 4) != 6) return skip("a damaged IPv6 header");
    // Unlike the IPv4 total, this length leaves out the fixed 40-byte header, hence the 40 added
    // below.
    const std::size_t in_packet = be16(ip + 4);
    if (in_packet == 0) return skip("an IPv6 payload length of 0 (a jumbogram, not read)");
    Found found;
    found.from = address_text(AF_INET6, ip + 8);
    found.to = address_text(AF_INET6, ip + 24);
    // Past the extension headers to UDP: hop-by-hop, routing and
    // destination options, each (n + 1) * 8 bytes, and an authentication
    // header, (n + 2) * 4.
    std::size_t at = 40;
    const std::size_t end = std::min(captured, 40 + in_packet);
    unsigned next = ip[6];
    // Each header starts with the type of the one after it and its own length byte. Every pass
    // moves at least 8 bytes forward, so the walk ends.
    while (next != 17) {
        if (next == 44) return skip("an IPv6 fragment");
        if (next != 0 && next != 43 && next != 60 && next != 51) return skip("not UDP");
        if (end < at + 2) return skip("cut short in the capture (no whole IPv6 extension header)");
        // A length byte of 0 in a hop-by-hop header means 8 bytes; 4 in an authentication header
        // means (4 + 2) * 4 = 24.
        const std::size_t length = next == 51 ? (std::size_t{ip[at + 1]} + 2) * 4 : (std::size_t{ip[at + 1]} + 1) * 8;
        // The next type must be read before the offset leaves this header.
        next = ip[at];
        at += length;
        // Past the packet's stated end is damage, while past the captured bytes alone is a cut,
        // reported by the next check. Together they keep both subtractions in the final call from
        // wrapping.
        if (at > 40 + in_packet) return skip("a damaged IPv6 extension header");
    }
    if (at > end) return skip("cut short in the capture (no whole IPv6 extension header)");
    return udp_after(ip + at, 40 + in_packet - at, end - at, std::move(found));
}

Found from_ip(unsigned ethertype, const std::uint8_t* ip, std::size_t captured) {
    if (ethertype == 0x0800) return from_ipv4(ip, captured);
    if (ethertype == 0x86dd) return from_ipv6(ip, captured);
    return skip("not IP");
}

// The link layers captures of UDP come in.
Found from_frame(int link, const std::uint8_t* frame, std::size_t captured) {
    switch (link) {
    case DLT_EN10MB: {
        // The type field follows the two 6-byte hardware addresses.
        std::size_t at = 12;
        if (captured < at + 2) return skip("cut short in the capture (no whole Ethernet header)");
        unsigned type = be16(frame + at);
        // A tag is 4 bytes, with the real type after it: one tag moves the type from 12 to 16 and
        // the IP header to 18. Requiring 6 bytes makes sure that the moved type was captured, and
        // the loop handles stacked tags.
        while ((type == 0x8100 || type == 0x88a8) && captured >= at + 6) {  // VLAN tags
            at += 4;
            type = be16(frame + at);
        }
        return from_ip(type, frame + at + 2, captured - at - 2);
    }
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        if (captured < 1) return skip("an empty record");
        // There is no link header here, so the version in the first four bits decides. Anything
        // but 6 goes to the IPv4 reader, which checks the version itself.
        return from_ip((frame[0] >> 4) == 6 ? 0x86dd : 0x0800, frame, captured);
    case DLT_NULL:
    case DLT_LOOP: {
        if (captured < 4) return skip("cut short in the capture (no whole loopback header)");
        // The family in the host's order (DLT_NULL) or big-endian (DLT_LOOP):
        // 2 is IPv4 everywhere; IPv6 is 24, 28 or 30.
        const unsigned family = frame[0] != 0 ? frame[0] : frame[3];
        return from_ip(family == 2                                      ? 0x0800
                       : (family == 24 || family == 28 || family == 30) ? 0x86dd
                                                                        : 0,
                       frame + 4, captured - 4);
    }
    case DLT_LINUX_SLL:
        if (captured < 16) return skip("cut short in the capture (no whole cooked header)");
        return from_ip(be16(frame + 14), frame + 16, captured - 16);
    case DLT_LINUX_SLL2:
        if (captured < 20) return skip("cut short in the capture (no whole cooked header)");
        // This newer cooked header has the protocol in its first two bytes, where the older one
        // has it in its last two.
        return from_ip(be16(frame), frame + 20, captured - 20);
    default:
        return skip("a link type this reader does not know (" + std::to_string(link) + ")");
    }
}

}  // namespace

bool memory_ran_out(const std::string& libpcap_error) {
    // libpcap gives no code, only its text: "out of memory", or the
    // system's reason for ENOMEM after what it called.
    return libpcap_error.find("out of memory") != std::string::npos ||
           libpcap_error.find(std::strerror(ENOMEM)) != std::string::npos;
}

std::optional<CaptureReader> CaptureReader::open(const std::string& path, std::string& error) {
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline(path.c_str(), reason);
    if (capture == nullptr) {
        error = reason;
        return std::nullopt;
    }
    return CaptureReader(capture);
}

std::optional<CaptureReader> CaptureReader::open(std::FILE* file, std::string& error) {
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_fopen_offline(file, reason);  // takes the file from here
    if (capture == nullptr) {
        std::fclose(file);  // a refused file is still the caller's: closed here as promised
        error = reason;
        return std::nullopt;
    }
    return CaptureReader(capture);
}

// The source is left with a null handle, so that only one of the two destructors closes the
// capture.
CaptureReader::CaptureReader(CaptureReader&& other) noexcept
    : capture_(std::exchange(other.capture_, nullptr)), records_(other.records_), ended_(other.ended_) {}

CaptureReader::~CaptureReader() {
    if (capture_ != nullptr) pcap_close(capture_);
}

std::optional<CaptureRecord> CaptureReader::next(std::uint16_t port) {
    if (ended_) return std::nullopt;
    pcap_pkthdr* header = nullptr;
    const std::uint8_t* frame = nullptr;
    const int status = pcap_next_ex(capture_, &header, &frame);
    CaptureRecord record;
    record.number = records_ + 1;
    if (status == PCAP_ERROR_BREAK) {  // the end of the file
        ended_ = true;
        return std::nullopt;
    }
    if (status != 1) {
        ended_ = true;
        record.kind = CaptureRecord::Kind::damaged;
        record.reason = pcap_geterr(capture_);
        record.out_of_memory = memory_ran_out(record.reason);
        return record;
    }
    ++records_;
    record.time =
        time_text(static_cast<std::int64_t>(header->ts.tv_sec), static_cast<std::int64_t>(header->ts.tv_usec));
    Found found = from_frame(pcap_datalink(capture_), frame, header->caplen);
    if (found.skipped.empty() && port != 0 && found.from_port != port && found.to_port != port) {
        found = skip("another port");
    }
    if (!found.skipped.empty()) {
        record.kind = CaptureRecord::Kind::skipped;
        record.reason = std::move(found.skipped);
        return record;
    }
    record.from = std::move(found.from);
    record.to = std::move(found.to);
    record.from_port = found.from_port;
    record.to_port = found.to_port;
    record.payload = {found.payload, found.length};
    return record;
}

}  // namespace varno_tool
