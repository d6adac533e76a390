// SPDX-License-Identifier: MIT
// Captured traffic (pcap and pcapng, read by libpcap) for the varno tool:
// the UDP datagrams in it, each decoded as one message.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "fields.hpp"

namespace varno_tool {

struct CaptureCounts {
    std::uint32_t records = 0;    // read from the file
    std::uint32_t datagrams = 0;  // UDP datagrams decoded (to or from the port)
    std::uint32_t undecoded = 0;  // of those, messages that did not decode
    std::uint32_t skipped = 0;    // not UDP, another port, fragments, or cut short in the capture
    bool damaged = false;         // the file itself ends in a damaged record
};

// Reads every record of the open capture: prints each UDP datagram to or
// from port (any port when 0) as decode and listen print a message, read
// as layout has it, in text
// or as JSON lines, and one line for each record it skips or cannot read.
// Never reads past what a record captured.
CaptureCounts decode_capture(pcap_t* capture, std::uint16_t port, const Layout& layout, bool json, std::ostream& out);

}  // namespace varno_tool
