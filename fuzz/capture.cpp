// SPDX-License-Identifier: MIT
// The varno tool's capture reader over any bytes as a pcap or pcapng file:
// every record read, skipped or refused, never a read past what a record
// captured, in text and in JSON.

#include <cstdint>
#include <cstdio>
#include <ostream>

#include "capture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::ostream none(nullptr);
    for (const bool json : {false, true}) {
        std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (file == nullptr) return 0;
        char reason[PCAP_ERRBUF_SIZE] = {};
        pcap_t* capture = pcap_fopen_offline(file, reason);  // takes the file, closes it
        if (capture == nullptr) {
            std::fclose(file);  // a refused file is still the caller's
            continue;
        }
        const std::optional<std::vector<varno_tool::FieldType>> fields =
            size % 2 == 0 ? std::optional(std::vector{varno_tool::FieldType::card16, varno_tool::FieldType::array8})
                          : std::nullopt;
        (void)varno_tool::decode_capture(capture, size % 3 == 0 ? 47806 : 0, fields, json, none);
        pcap_close(capture);
    }
    return 0;
}
