// SPDX-License-Identifier: MIT
// A pcap file of UDP datagrams, written without libpcap: each datagram as
// the IP packet that carried it (link type RAW), so that any capture
// reader, tshark and decode --pcap among them, reads it back. Each record
// is built whole and goes to the file in one write(), and a write that
// fails (a full disk, a size limit) is cut back to the last whole record.
// The one write a kill can still cut (Linux stops a write of several pages
// at a page for SIGKILL) is cut back by a keeper: a process of its own,
// forked at creation, that outlives the writer and, should the writer die
// without closing the file, trims it to its last whole record. The file is
// locked against a second writer, until the keeper too is done.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "net.hpp"

namespace varno_tool {

class CaptureWriter {
public:
    // Creates (or empties) the file at path once it holds the file's lock;
    // empty optional with error set when it cannot, or when another writer
    // holds the lock.
    static std::optional<CaptureWriter> create(const std::string& path, std::string& error);

    CaptureWriter(CaptureWriter&& other) noexcept;
    CaptureWriter& operator=(CaptureWriter&&) = delete;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    ~CaptureWriter();

    // One record: the datagram from one endpoint to the other (both of one
    // family), at the time given. False, with the system's reason in
    // error(), when the file could not take it or was removed; the file then
    // ends at the last record it took whole.
    bool write(const sockaddr_storage& from, const sockaddr_storage& to, std::span<const std::uint8_t> payload,
               std::int64_t seconds, std::int64_t micros);
    // Closes the file; false when a write failed.
    bool close();
    const std::string& error() const { return error_; }

private:
    explicit CaptureWriter(int file) : file_(file) {}
    void start_keeper();
    bool failed(int code);
    bool put(const std::uint8_t* bytes, std::size_t count);
    int file_;
    bool regular_ = false;     // a regular file, which can be cut back and removed
    std::uint64_t whole_ = 0;  // the bytes of the header and the whole records
    int keeper_ = -1;          // the pipe to the keeper, which ends it when closed without a word
    long keeper_process_ = -1;
    std::string error_;
};

}  // namespace varno_tool
