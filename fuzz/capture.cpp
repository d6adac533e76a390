// SPDX-License-Identifier: MIT
// The varno tool's capture reader over any bytes as a pcap or pcapng file:
// every record read, skipped or refused, never a read past what a record
// captured, and each datagram decoded and rendered in text and in JSON.

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "capture.hpp"
#include "render.hpp"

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
    static const auto text = varno_tool::text_renderer(none, true);
    static const auto json = varno_tool::json_renderer(none);
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    std::string error;
    auto capture = varno_tool::CaptureReader::open(file, error);  // takes the file
    if (!capture) return 0;
    const auto port = static_cast<std::uint16_t>(size / 3 % 2 == 0 ? 47806 : 0);
    while (const auto record = capture->next(port)) {
        if (record->kind != varno_tool::CaptureRecord::Kind::datagram) {
            text->skipped(record->number, record->reason);
            json->damaged(record->number, record->reason);
            continue;
        }
        const auto decoded = varno_tool::decode_datagram(record->payload, layout[size % 3]);
        const varno_tool::Origin origin{record->number, record->from, record->to, record->time};
        text->message(decoded, origin);
        json->message(decoded, origin);
    }
    return 0;
}
