// SPDX-License-Identifier: MIT
// Captured traffic (pcap and pcapng, read by libpcap): its records, each a
// UDP datagram found in it, a record passed over and why, or the damage
// that ends the file. Nothing is read past what a record captured.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

struct pcap;

namespace varno_tool {

struct CaptureRecord {
    enum class Kind { datagram, skipped, damaged };
    Kind kind = Kind::datagram;
    std::uint32_t number = 0;  // from 1
    std::string time;          // as time_text() gives it
    std::string from, to;      // "address:port"
    std::uint16_t from_port = 0, to_port = 0;
    std::span<const std::uint8_t> payload;  // the datagram, where the capture holds it
    std::string reason;                     // skipped: why; damaged: libpcap's error
    bool out_of_memory = false;             // damaged: not the file, but libpcap found no memory to read it
};

// Whether libpcap's error says the heap refused it, not that the file is bad.
bool memory_ran_out(const std::string& libpcap_error);

class CaptureReader {
public:
    // The capture at path ("-" standard input); empty optional with error
    // set when libpcap cannot read it.
    static std::optional<CaptureReader> open(const std::string& path, std::string& error);
    // The capture in file, which the reader takes and closes.
    static std::optional<CaptureReader> open(std::FILE* file, std::string& error);

    CaptureReader(CaptureReader&& other) noexcept;
    CaptureReader& operator=(CaptureReader&&) = delete;
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;
    ~CaptureReader();

    // The next record, a datagram to or from port (any port when 0) or why
    // it is none; empty at the end of the file and after a damaged record.
    // A datagram's payload holds until the next call.
    std::optional<CaptureRecord> next(std::uint16_t port);
    // Records read so far, damaged ones not counted.
    std::uint32_t records() const { return records_; }

private:
    explicit CaptureReader(pcap* capture) : capture_(capture) {}
    pcap* capture_;
    std::uint32_t records_ = 0;
    bool ended_ = false;
};

}  // namespace varno_tool
