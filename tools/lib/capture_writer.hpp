// SPDX-License-Identifier: MIT
// A pcap file of UDP datagrams, written without libpcap: each datagram as
// the IP packet that carried it (link type RAW), so that any capture
// reader, tshark and decode --pcap among them, reads it back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "net.hpp"

namespace varno_tool {

class CaptureWriter {
public:
    // Creates (or empties) the file at path; empty optional with error set
    // when it cannot.
    static std::optional<CaptureWriter> create(const std::string& path, std::string& error);

    CaptureWriter(CaptureWriter&& other) noexcept;
    CaptureWriter& operator=(CaptureWriter&&) = delete;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    ~CaptureWriter();

    // One record: the datagram from one endpoint to the other (both of one
    // family), at the time given. False, with the system's reason in
    // error(), when the file could not take it.
    bool write(const sockaddr_storage& from, const sockaddr_storage& to, std::span<const std::uint8_t> payload,
               std::int64_t seconds, std::int64_t micros);
    // Flushes and closes the file; false when a write failed.
    bool close();
    const std::string& error() const { return error_; }

private:
    explicit CaptureWriter(std::FILE* file) : file_(file) {}
    bool failed();
    std::FILE* file_;
    std::string error_;
};

}  // namespace varno_tool
