// SPDX-License-Identifier: MIT
#include "capture_writer.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#endif

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace varno_tool {
namespace {

// A pcap file's fields are in the writer's byte order, which its magic
// number shows: little-endian here, whatever the host.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    // Lowest byte first: 0xa1b2c3d4 over 4 bytes is written d4 c3 b2 a1.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Highest byte first, the network order that the IP and UDP headers need.
void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The Internet checksum (RFC 1071) of the bytes, starting from sum.
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t count, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < count; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero: 45 00 01 sums to 0x4500
    // + 0x0100 = 0x4600, and the result is its complement, 0xb9ff.
    if (count % 2 != 0) sum += static_cast<std::uint32_t>(bytes[count - 1] << 8);
    while (sum >> 16 != 0) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

constexpr std::uint32_t link_type_raw = 101;  // LINKTYPE_RAW: the record is an IP packet
// Above the largest packet write() builds, 40 + 65535 bytes, so no record has to be cut.
constexpr std::uint32_t snap_length = 262144;

}  // namespace

std::optional<CaptureWriter> CaptureWriter::create(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // The writer owns the file from here on, so the failure return below closes it too.
    CaptureWriter writer(file);
    std::vector<std::uint8_t> header;
    put_le(header, 0xa1b2c3d4, 4);  // microsecond times
    // The format version, 2.4, as two 16-bit fields.
    put_le(header, 2, 2);
    put_le(header, 4, 2);
    put_le(header, 0, 4);  // times in UTC
    put_le(header, 0, 4);
    put_le(header, snap_length, 4);
    put_le(header, link_type_raw, 4);
    // The flush puts the header on disk before any record, and brings a write error to light here.
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size() || std::fflush(file) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return writer;
}

CaptureWriter::CaptureWriter(CaptureWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), error_(std::move(other.error_)) {}

// The result is dropped here, so a caller who needs to know about a failed close must call close()
// first.
CaptureWriter::~CaptureWriter() { (void)close(); }

bool CaptureWriter::failed() {
    // Keeps the first error. EIO stands in when errno is 0, so error_ is non-empty after any
    // failure, which write() and close() rely on.
    if (error_.empty()) error_ = std::strerror(errno != 0 ? errno : EIO);
    return false;
}

bool CaptureWriter::write(const sockaddr_storage& from, const sockaddr_storage& to,
                          std::span<const std::uint8_t> payload, std::int64_t seconds, std::int64_t micros) {
    // After one failure nothing more is written, since the file may end in part of a record.
    if (file_ == nullptr || !error_.empty()) return false;
    // The sender's family decides how both addresses are read, so the two must be of the same
    // family.
    const bool v6 = from.ss_family == AF_INET6;
    const std::size_t udp_length = 8 + payload.size();
    const std::size_t ip_header = v6 ? 40 : 20;
    // Such a payload is passed over without an error. The largest that fits is 65535 - 28 = 65507
    // bytes for IPv4 and 65535 - 8 = 65527 for IPv6.
    if (udp_length > 0xffff || (!v6 && udp_length + ip_header > 0xffff)) return true;  // no IP packet holds it
    const auto& from4 = reinterpret_cast<const sockaddr_in&>(from);
    const auto& to4 = reinterpret_cast<const sockaddr_in&>(to);
    const auto& from6 = reinterpret_cast<const sockaddr_in6&>(from);
    const auto& to6 = reinterpret_cast<const sockaddr_in6&>(to);
    const auto* from_address = v6 ? reinterpret_cast<const std::uint8_t*>(&from6.sin6_addr)
                                  : reinterpret_cast<const std::uint8_t*>(&from4.sin_addr);
    const auto* to_address = v6 ? reinterpret_cast<const std::uint8_t*>(&to6.sin6_addr)
                                : reinterpret_cast<const std::uint8_t*>(&to4.sin_addr);
    const std::size_t address_bytes = v6 ? 16 : 4;
    const std::uint16_t from_port = ntohs(v6 ? from6.sin6_port : from4.sin_port);
    const std::uint16_t to_port = ntohs(v6 ? to6.sin6_port : to4.sin_port);

    std::vector<std::uint8_t> packet;
    packet.reserve(ip_header + udp_length);
    if (v6) {
        put_be(packet, 0x60000000, 4);
        // IPv6 gives the length after its own header, while the IPv4 field below includes the
        // header.
        put_be(packet, static_cast<std::uint32_t>(udp_length), 2);
        packet.push_back(17);  // UDP
        packet.push_back(64);  // hop limit
    } else {
        // Version 4 and a header of five 4-byte words, followed by a zero service byte.
        put_be(packet, 0x4500, 2);
        put_be(packet, static_cast<std::uint32_t>(ip_header + udp_length), 2);
        put_be(packet, 0, 4);  // identification, no fragments
        packet.push_back(64);  // time to live
        packet.push_back(17);  // UDP
        put_be(packet, 0, 2);  // checksum, below
    }
    packet.insert(packet.end(), from_address, from_address + address_bytes);
    packet.insert(packet.end(), to_address, to_address + address_bytes);
    if (!v6) {
        // Taken once the addresses are in, as it covers the whole header, and while bytes 10 and
        // 11 are still zero. IPv6 has no header checksum.
        const std::uint16_t sum = checksum(packet.data(), ip_header);
        packet[10] = static_cast<std::uint8_t>(sum >> 8);
        packet[11] = static_cast<std::uint8_t>(sum);
    }
    const std::size_t udp = packet.size();
    put_be(packet, from_port, 2);
    put_be(packet, to_port, 2);
    put_be(packet, static_cast<std::uint32_t>(udp_length), 2);
    // The checksum field must be zero while the sum is taken; it is filled in at offset 6 below.
    put_be(packet, 0, 2);
    packet.insert(packet.end(), payload.begin(), payload.end());
    // The UDP checksum covers a pseudo-header of the addresses, protocol and
    // length; a sum of 0 is sent as 0xffff.
    std::uint32_t pseudo = 17 + static_cast<std::uint32_t>(udp_length);
    // In both versions the addresses end the IP header, so the sum starts at 20 - 8 = 12 for IPv4
    // and 40 - 32 = 8 for IPv6.
    for (std::size_t i = 0; i < 2 * address_bytes; i += 2) {
        pseudo += static_cast<std::uint32_t>(packet[ip_header - 2 * address_bytes + i] << 8 |
                                             packet[ip_header - 2 * address_bytes + i + 1]);
    }
    std::uint16_t sum = checksum(packet.data() + udp, udp_length, pseudo);
    if (sum == 0) sum = 0xffff;
    packet[udp + 6] = static_cast<std::uint8_t>(sum >> 8);
    packet[udp + 7] = static_cast<std::uint8_t>(sum);

    std::vector<std::uint8_t> record;
    put_le(record, static_cast<std::uint32_t>(seconds), 4);
    put_le(record, static_cast<std::uint32_t>(micros), 4);
    // The captured and original lengths are equal, because the packet is stored whole.
    put_le(record, static_cast<std::uint32_t>(packet.size()), 4);
    put_le(record, static_cast<std::uint32_t>(packet.size()), 4);
    // Cleared so that failed() does not report an error left over from an earlier call.
    errno = 0;
    // Each record whole on disk as it comes, for a reader following the file.
    if (std::fwrite(record.data(), 1, record.size(), file_) != record.size() ||
        std::fwrite(packet.data(), 1, packet.size(), file_) != packet.size() || std::fflush(file_) != 0) {
        return failed();
    }
    return true;
}

// May be called again: later calls only repeat the outcome. True means that no write failed
// either, not just that the file closed.
bool CaptureWriter::close() {
    if (file_ == nullptr) return error_.empty();
    errno = 0;
    // file_ is emptied before the close, so neither a second call nor the destructor can close the
    // same file twice.
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    if (!closed) failed();
    return error_.empty();
}

}  // namespace varno_tool
