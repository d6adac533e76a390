// SPDX-License-Identifier: MIT
// varno decode: a message given as hex, or the UDP datagrams of a capture.
#include <memory>

#include "commands.hpp"
#include "text.hpp"
#ifdef VARNO_TOOL_PCAP
#include "capture.hpp"
#endif

namespace varno_tool {
namespace {

// Runs the decode command in three stages: add_decode registers the options, run_decode settles
// which form was typed and where the field types come from, and decode_hex or decode_capture
// decodes and reports. The Option pointers have to be set before the parse, since run_decode calls
// count() on them to tell an absent argument from an empty one. Both decoders hand what they
// decoded to the renderer before they return a failing status, so a malformed message can still
// show its readable part.
struct DecodeArguments {
    std::string fields, hex;
    CLI::Option *fields_given = nullptr, *hex_given = nullptr;
    std::string capture, capture_fields;
    NumberOption port;
    CLI::Option *capture_given = nullptr, *capture_fields_given = nullptr;
    SchemaOption schema;
};

int decode_hex(const Layout& layout, const std::string& hex, Output& output) {
    int status = 0;
    const auto bytes = read_hex(hex, output, status);
    // Without bytes, the status that read_hex was given to fill is the result.
    if (!bytes) return status;
    const Decoded decoded = decode_message(*bytes, layout);
    output.renderer()->message(decoded, {});
    // When the header itself is cut short, the error adds how far the input got, such as 4 of 6
    // bytes; later failures carry their own reason.
    if (!decoded.header_read) {
        return output.fail(decoded.error + " (" + std::to_string(bytes->size()) + " of 6 bytes)", exit_malformed);
    }
    if (!decoded.whole()) return output.fail(decoded.error, exit_malformed);
    return 0;
}

// Each UDP datagram of the capture, decoded as one message.
int decode_capture(const DecodeArguments& arguments, const Layout& layout, Output& output) {
    std::string error;
    const auto port = arguments.port.value("port", 0, 65535, error);
    if (!port) return output.usage(error);
#ifdef VARNO_TOOL_PCAP
    auto capture = CaptureReader::open(arguments.capture, error);
    if (!capture) {
        if (memory_ran_out(error)) return output.fail("out of memory", exit_system);
        return output.fail("cannot read the capture " + quote(arguments.capture) + ": " + error);
    }
    const auto renderer = output.renderer();
    CaptureCounts counts;
    bool damaged = false, out_of_memory = false;
    // With the output lost there is no one to read on for.
    while (output.writable()) {
        const auto record = capture->next(static_cast<std::uint16_t>(*port));
        if (!record) break;
        switch (record->kind) {
        case CaptureRecord::Kind::damaged:
            // The heap's refusal is no damage of the file: the run's failure.
            out_of_memory = record->out_of_memory;
            damaged = !out_of_memory;
            if (damaged) renderer->damaged(record->number, record->reason);
            break;
        case CaptureRecord::Kind::skipped:
            ++counts.skipped;
            renderer->skipped(record->number, record->reason);
            break;
        case CaptureRecord::Kind::datagram: {
            ++counts.datagrams;
            const Decoded decoded = decode_datagram(record->payload, layout);
            if (!decoded.whole()) ++counts.undecoded;
            renderer->message(decoded, {record->number, record->from, record->to, record->time});
            break;
        }
        }
    }
    counts.records = capture->records();
    if (!output.writable()) return 0;  // main's one line says so
    renderer->summary(counts);
    if (out_of_memory) return output.fail("out of memory", exit_system);
    if (damaged)
        return output.fail("the capture is damaged after record " + std::to_string(counts.records), exit_malformed);
    if (counts.undecoded != 0) {
        return output.fail(std::to_string(counts.undecoded) + " of " + std::to_string(counts.datagrams) +
                               (counts.datagrams == 1 ? " datagram" : " datagrams") + " did not decode",
                           exit_malformed);
    }
    return 0;
#else
    (void)layout;
    return output.fail("this varno was built without capture reading (libpcap)");
#endif
}

int run_decode(DecodeArguments& arguments, Output& output) {
    Layout layout;
    if (const int status = schema_layout(arguments.schema, layout, output); status != 0) return status;
    const bool schema = layout.schema != nullptr;
    if (arguments.capture_given->count() != 0) {
        if (arguments.capture.empty()) return output.usage("--pcap needs a file name");
        if (arguments.fields_given->count() != 0) {
            return output.usage("decode takes FIELDS and HEX, or --pcap FILE with --fields, not both");
        }
        if (arguments.capture_fields_given->count() != 0) {
            if (schema) return output.usage("--fields and --schema each say what the fields are: give one");
            if (const int status = field_layout(arguments.capture_fields, layout, output); status != 0) return status;
        }
        return decode_capture(arguments, layout, output);
    }
    if (arguments.capture_fields_given->count() != 0 || arguments.port.present()) {
        return output.usage("--fields and --port go with --pcap; without it, FIELDS and HEX come as arguments");
    }
    if (schema) {
        // The one argument is the message: its fields come from the schema.
        if (arguments.hex_given->count() != 0) return output.usage("with --schema, decode takes HEX alone, not FIELDS");
        if (arguments.fields_given->count() == 0) return output.usage("decode needs HEX");
        return decode_hex(layout, arguments.fields, output);
    }
    if (arguments.hex_given->count() == 0) {
        return output.usage("decode needs FIELDS and HEX, --schema FILE and HEX, or --pcap FILE");
    }
    if (const int status = field_layout(arguments.fields, layout, output); status != 0) return status;
    return decode_hex(layout, arguments.hex, output);
}

}  // namespace

void add_decode(CLI::App& app, Tool& tool) {
    // Shared because parsing happens after this function has returned: the options write into
    // these members by reference, and the callback's copy of the pointer keeps them alive.
    auto arguments = std::make_shared<DecodeArguments>();
    auto* decode = app.add_subcommand(
        "decode", "decode a message given as hex, or the UDP datagrams of a capture, naming the field that runs short");
    arguments->fields_given =
        decode->add_option("FIELDS", arguments->fields, "the wire types after the header, comma-separated");
    arguments->hex_given =
        decode->add_option("HEX", arguments->hex, "the message's bytes as hex, or - to read them from standard input");
    arguments->schema.add_to(*decode);
    // The option exists in both builds; without libpcap, using it ends in the explanation
    // decode_capture gives and not in an unknown-option error.
    arguments->capture_given = decode
                                   ->add_option("--pcap", arguments->capture,
#ifdef VARNO_TOOL_PCAP
                                                "decode each UDP datagram of a pcap or pcapng capture"
#else
                                                "decode each UDP datagram of a capture (not in this build: no libpcap)"
#endif
                                                )
                                   ->type_name("FILE");
    arguments->capture_fields_given =
        decode->add_option("--fields", arguments->capture_fields, "with --pcap: decode each datagram as these fields")
            ->type_name("FIELDS");
    arguments->port.given =
        decode->add_option("--port", arguments->port.text, "with --pcap: only datagrams to or from port N (0: any)")
            ->type_name("N");
    add_format(*decode, tool);
    decode->footer(fields_note());
    decode->callback([&tool, arguments] { tool.status = run_decode(*arguments, tool.output); });
}

}  // namespace varno_tool
