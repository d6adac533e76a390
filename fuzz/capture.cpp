// SPDX-License-Identifier: MIT
// The varno tool's capture reader over any bytes as a pcap or pcapng file:
// every record read, skipped or refused, never a read past what a record
// captured, in text and in JSON.

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "capture.hpp"

namespace {

// Each record read as hex, as one field list, or by a schema.
std::array<varno_tool::Layout, 3> layouts() {
    std::array<varno_tool::Layout, 3> all;
    all[1].every = varno_tool::MessageType{
        "", 0, {}, {{"", varno_tool::FieldType::card16}, {"", varno_tool::FieldType::array8}}};
    static std::string error;
    static const auto schema = varno_tool::parse_schema(
        "message Request opcode 1\n serial card32\n names arrayofarray8\n"
        "message Answer opcode 2 version 1\n serial card32\n values array16\n",
        "fuzz", error);
    all[2].schema = &*schema;
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::ostream none(nullptr);
    static const auto layout = layouts();
    for (const bool json : {false, true}) {
        std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (file == nullptr) return 0;
        char reason[PCAP_ERRBUF_SIZE] = {};
        pcap_t* capture = pcap_fopen_offline(file, reason);  // takes the file, closes it
        if (capture == nullptr) {
            std::fclose(file);  // a refused file is still the caller's
            continue;
        }
        (void)varno_tool::decode_capture(capture, size / 3 % 2 == 0 ? 47806 : 0, layout[size % 3], json, none);
        pcap_close(capture);
    }
    return 0;
}
