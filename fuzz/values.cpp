// SPDX-License-Identifier: MIT
// The varno tool's values as the command line gives them: any bytes as a
// list of field types and their texts; each text parsed as its type, or
// refused with one line; the values written as a message, and the message
// read back by the tool's decoder to exactly those values, its length the
// sum of theirs; then shown by both renderers, the JSON one line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "decode.hpp"
#include "render.hpp"
#include "values.hpp"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "value round trip: %s\n", what);
        std::abort();
    }
}

}  // namespace

// Input: a byte of the field count (mod 8), a byte per field choosing its
// type, then the fields' texts, separated by newlines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t count = data[0] % 8u;
    if (size < 1 + count) return 0;
    std::vector<varno_tool::FieldType> types;
    for (std::size_t i = 0; i < count; ++i) {
        types.push_back(varno_fields::field_types[data[1 + i] % varno_fields::field_types.size()].type);
    }
    std::string_view rest(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
    std::vector<varno_tool::FieldValue> values;
    varno_tool::MessageType message;
    message.opcode = 2;
    message.version = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::string error;
        const auto value = varno_tool::parse_value(types[i], text, error);
        check(value.has_value() == error.empty(), "a value or an error");
        if (!value) {
            check(error.find('\n') == std::string::npos, "one line of error");
            return 0;
        }
        check(value->type == types[i], "the type asked for");
        values.push_back(*value);
        message.fields.push_back({"", types[i]});
    }

    const auto encoded = varno_tool::encode_message(1, 2, std::nullopt, values);
    std::size_t expected_size = 6;
    for (const auto& value : values) expected_size += varno_tool::encoded_size(value);
    if (!encoded) {
        check(!encoded.error().reason.empty(), "a reason");
        check(expected_size > 6 + 65535 || encoded.error().out_of_memory, "refused only past 65535 bytes");
        return 0;
    }
    const auto bytes = encoded->bytes();
    check(bytes.size() == expected_size, "the size of its fields");

    varno_tool::Layout layout;
    layout.every = message;
    const varno_tool::Decoded decoded = varno_tool::decode_datagram(bytes, layout);
    check(decoded.whole(), "decodes");
    check(decoded.header.version == 1 && decoded.header.opcode == 2 && decoded.header.length == bytes.size() - 6,
          "the header");
    check(decoded.fields.size() == values.size(), "every field");
    for (std::size_t i = 0; i < values.size(); ++i) check(decoded.fields[i].value == values[i], "the value given");

    // Every event of both renderers, the input's own text in its strings:
    // each JSON event one line of JSON, of its type.
    const std::string words(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
    const std::uint32_t number = size > 1 ? data[1] : 0;
    varno_tool::ProbeFinding finding;
    finding.reason = finding.signature = finding.peer_status = finding.replay = words;
    finding.report = {words, words};
    finding.input = {number, words, words, bytes.size()};
    finding.shrunk.assign(bytes.begin(), bytes.end());
    finding.decoded = decoded;
    finding.kinds = {{words, number}};
    finding.build_up = (number & 1) != 0;
    finding.smaller = (number & 2) != 0;
    const varno_tool::Origin origin{number, words, words, words};
    const std::vector<std::string> events{"message", "listening", "sent", "answered", "not answered", "skipped", "damaged",
                                         "summary", "summary", "probing", "input", "finding", "summary"};
    std::ostringstream json, text;
    for (auto* renderer : {varno_tool::json_renderer(json).release(), varno_tool::text_renderer(text, true).release()}) {
        renderer->message(decoded, origin);
        renderer->listening(words);
        renderer->sent(words, bytes.size());
        renderer->answered(words, number);
        renderer->not_answered(words, words);
        renderer->skipped(number, words);
        renderer->damaged(number, words);
        renderer->summary(varno_tool::CaptureCounts{number, number, 0, number});
        renderer->summary(varno_tool::ListenCounts{number, 0, number, 0, number});
        renderer->probing({words, number, number, number, number});
        renderer->probe_sent({number, words, words, bytes.size()});
        renderer->finding(finding);
        renderer->summary(varno_tool::ProbeCounts{number, number, 1, 0, false, 1.5, number});
        delete renderer;
    }
    std::istringstream lines(json.str());
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        check(index < events.size(), "one line an event");
        const auto object = nlohmann::json::parse(line, nullptr, false);
        check(!object.is_discarded(), "JSON");
        check(object.at("type") == events[index], "the event's type");
    }
    check(index == events.size(), "every event");
    check(!text.str().empty(), "text");
    return 0;
}
