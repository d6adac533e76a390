// SPDX-License-Identifier: MIT
// varno: build, send, receive and decode messages, and make keys and wrap
// bytes, from the command line.
// Exit status: 0 success, 1 a message that does not decode (or a listen
// that timed out short of its count, or a send whose answer did not come),
// 2 bad usage or input, 3 a system call that failed or memory that ran out.

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fields.hpp"
#include "hex.hpp"
#include "net.hpp"
#include "output.hpp"
#include "time_text.hpp"
#ifdef VARNO_TOOL_PCAP
#include "capture.hpp"
#endif
#include "varno.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace varno_tool {
namespace {

constexpr int exit_malformed = 1;
constexpr int exit_usage = 2;
constexpr int exit_system = 3;

// Notes the usage texts add after their lists.
const std::string fields_note = "FIELDS: the wire types after the header, comma-separated (\"\" for none):\n  " +
                                varno_fields::type_names() + ".\n";
constexpr const char* values_note =
    "VALUES: one per field. Cards: a number (decimal or 0x hex). array8: hex\n"
    "  (\"\" or - for empty). array16, array32: numbers, comma-separated.\n"
    "  arrayofarray8: hex strings, comma-separated, - for an empty one.\n";
constexpr const char* key_note =
    "KEY: 16 hex digits, or - to read one line of them from standard input\n"
    "  (keeps the key out of the process list).\n";
constexpr const char* status_note =
    "Exit status: 0 success, 1 a message that does not decode, a listen that\n"
    "  timed out short of its count or a send whose answer did not come, 2 bad\n"
    "  usage or input, 3 a failed system call or memory that ran out.\n"
    "'varno help COMMAND' or 'varno COMMAND --help' shows one command's usage.\n";

constexpr std::string_view usage_hint = "usage: varno COMMAND [ARGS...] (commands and options: 'varno --help')";

// Every error is one line: arguments in it are varno_tool::quoted() by the caller, and
// anything else that could break the line (a parser's message quoting an
// argument as it came) is escaped and cut here.
bool failure_reported = false;

int fail(std::string_view message, int status = exit_usage) {
    failure_reported = true;
    constexpr std::size_t longest = 400;
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            append_escape(line, byte);
        } else {
            line.push_back(c);
        }
        if (line.size() >= longest) {
            line += "...";
            break;
        }
    }
    std::cerr << "varno: " << line << "\n";
    return status;
}

// Standard output, which holds on to why a write failed. Never destroyed:
// std::cout is flushed into it at exit, after static destruction begins.
OutputBuffer& output_buffer() {
    static auto* const buffer = new OutputBuffer;
    return *buffer;
}

// Output that cannot be written is an error, not a silent loss: its
// reason, or nothing when nothing was lost.
std::optional<std::string> output_lost() {
    std::cout.flush();
    const int error = output_buffer().error();
    if (std::cout && error == 0) return std::nullopt;
    return error != 0 ? ": " + std::string(std::strerror(error)) : std::string();
}

// --format json: one JSON object a line on standard output (docs/json.md).
bool json_output = false;

nlohmann::json json_object(std::string_view type) { return {{"schema", json_schema}, {"type", type}}; }

// A number option's text, checked when the command runs so that its error
// names the option and the range.
struct NumberOption {
    std::string text;
    CLI::Option* given = nullptr;
};

std::optional<std::uint32_t> number_option(const NumberOption& option, std::string_view name, std::uint32_t fallback,
                                           std::uint32_t max, std::string& error, std::uint32_t min = 0) {
    if (option.given == nullptr || option.given->count() == 0) return fallback;
    auto number = parse_number(option.text, max);
    if (number && *number < min) number.reset();
    if (!number) {
        error =
            "--" + std::string(name) + " must be a number from " + std::to_string(min) + " to " + std::to_string(max);
    }
    return number;
}

// --schema FILE: the messages' names and their fields' (docs/schema.md).
struct SchemaOption {
    std::string path;
    CLI::Option* given = nullptr;
    std::optional<Schema> schema;

    void add_to(CLI::App& command) {
        given = command.add_option("--schema", path, "name messages and their fields as FILE does")->type_name("FILE");
    }
    bool wanted() const { return given != nullptr && given->count() != 0; }
    // Loads the file when given; an error has been reported when false.
    bool load(int& status);
};

// What encode and send take: the header's options and FIELDS and VALUES,
// or --message NAME and NAME=VALUE pairs.
struct MessageArguments {
    NumberOption version, opcode, length;
    std::string fields;
    std::vector<std::string> values;
    CLI::Option* fields_given = nullptr;
    SchemaOption schema;
    std::string message;
    CLI::Option* message_given = nullptr;

    void add_to(CLI::App& command) {
        version.given = command.add_option("--header-version", version.text, "the header's version field (default 1)")
                            ->type_name("N");
        opcode.given = command.add_option("--opcode", opcode.text, "the header's opcode (default 0)")->type_name("N");
        length.given =
            command.add_option("--length", length.text, "the header's length, when not the bytes after the header")
                ->type_name("N");
        schema.add_to(command);
        message_given =
            command
                .add_option("--message", message, "with --schema: the message NAME, its fields given as FIELD=VALUE")
                ->type_name("NAME");
        fields_given = command.add_option("FIELDS", fields, "the wire types after the header, comma-separated");
        command.add_option("VALUES", values, "one value per field (with --message: FIELD=VALUE pairs)");
    }
};

// A written message, or the reason there is none. The buffer's storage is
// freed by its owner.
struct Message {
    VarnoBuffer buffer{};
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { std::free(buffer.data); }
};

// Writes a message of these values; its length is theirs unless given.
// Why it could not, or "" when it did; status then says how bad.
std::string write_message(CARD16 version, CARD16 opcode, std::optional<std::uint32_t> length,
                          const std::vector<FieldValue>& values, Message& message, int& status) {
    status = exit_usage;
    std::size_t body = 0;
    for (const auto& value : values) body += encoded_size(value);
    if (body + 6 > VarnoBufferCapacity) {
        return "message too long: " + std::to_string(body + 6) + " bytes, at most " +
               std::to_string(VarnoBufferCapacity);
    }
    const VarnoHeader header{version, opcode, static_cast<CARD16>(length ? *length : body)};
    if (!VarnoWriteHeader(&message.buffer, &header)) {
        status = exit_system;
        return "out of memory";
    }
    for (const auto& value : values) {
        if (!write_value(message.buffer, value)) return "message too long for the buffer";
    }
    status = 0;
    return {};
}

// The same, its error reported.
int assemble(CARD16 version, CARD16 opcode, std::optional<std::uint32_t> length, const std::vector<FieldValue>& values,
             Message& message) {
    int status = 0;
    const std::string error = write_message(version, opcode, length, values, message, status);
    return error.empty() ? 0 : fail(error, status);
}

// The VALUES for FIELDS, each parsed by its field's type.
std::optional<std::vector<FieldValue>> parse_values(const std::vector<FieldType>& fields,
                                                    const std::vector<std::string>& texts, std::string& error) {
    if (texts.size() != fields.size()) {
        error = "expected " + std::to_string(fields.size()) + (fields.size() == 1 ? " value" : " values") +
                " for the fields, got " + std::to_string(texts.size());
        return std::nullopt;
    }
    std::vector<FieldValue> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto value = parse_value(fields[i], texts[i], error);
        if (!value) {
            error = "field " + std::to_string(i + 1) + ": " + error;
            return std::nullopt;
        }
        values.push_back(std::move(*value));
    }
    return values;
}

// The values of type's fields from NAME=VALUE pairs, in the fields' order.
std::optional<std::vector<FieldValue>> parse_pairs(const MessageType& type, const std::vector<std::string>& pairs,
                                                   std::string& error) {
    std::vector<std::optional<FieldValue>> given(type.fields.size());
    // By name in constant time: a message may have 65535 fields.
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < type.fields.size(); ++i) index.emplace(type.fields[i].name, i);
    for (const auto& pair : pairs) {
        const std::size_t equals = pair.find('=');
        const std::string name = pair.substr(0, equals);
        const auto found = index.find(name);
        if (equals == std::string::npos || found == index.end()) {
            error = "message " + type.name + " has no field " + varno_tool::quoted(name) + " (give FIELD=VALUE)";
            return std::nullopt;
        }
        const NamedField* const field = &type.fields[found->second];
        auto& value = given[found->second];
        if (value) {
            error = "field " + name + " is given twice";
            return std::nullopt;
        }
        value = parse_value(field->type, std::string_view(pair).substr(equals + 1), error);
        if (!value) {
            error = "field " + name + ": " + error;
            return std::nullopt;
        }
    }
    std::vector<FieldValue> values;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!given[i]) {
            error = "message " + type.name + " needs a value for " + type.fields[i].name + " (" +
                    std::string(name_of(type.fields[i].type)) + ")";
            return std::nullopt;
        }
        values.push_back(std::move(*given[i]));
    }
    return values;
}

// Builds a message from the header's options and FIELDS and VALUES, or
// from the schema's message and its pairs.
int build_message(MessageArguments& arguments, Message& message) {
    std::string error;
    int status = 0;
    if (!arguments.schema.load(status)) return status;
    std::optional<std::vector<FieldValue>> values;
    const MessageType* type = nullptr;
    if (arguments.message_given->count() != 0) {
        if (!arguments.schema.schema) return fail("--message needs --schema FILE");
        type = arguments.schema.schema->named(arguments.message);
        if (type == nullptr) return fail("the schema has no message " + varno_tool::quoted(arguments.message));
        if (arguments.opcode.given->count() != 0) return fail("--opcode comes from the schema with --message");
        if (type->version && arguments.version.given->count() != 0) {
            return fail("--header-version comes from the schema for message " + type->name);
        }
        std::vector<std::string> pairs = arguments.values;
        if (arguments.fields_given->count() != 0) pairs.insert(pairs.begin(), arguments.fields);
        values = parse_pairs(*type, pairs, error);
    } else {
        if (arguments.fields_given->count() == 0) return fail("FIELDS is required (or --message NAME with --schema)");
        const auto fields = parse_field_list(arguments.fields, error);
        if (!fields) return fail(error);
        values = parse_values(*fields, arguments.values, error);
    }
    if (!values) return fail(error);
    const auto version = number_option(arguments.version, "header-version", 1, 0xffff, error);
    const auto opcode = number_option(arguments.opcode, "opcode", 0, 0xffff, error);
    std::optional<std::uint32_t> length;
    if (arguments.length.given != nullptr && arguments.length.given->count() != 0) {
        length = number_option(arguments.length, "length", 0, 0xffff, error);
        if (!length) return fail(error);
    }
    if (!version || !opcode) return fail(error);
    if (type != nullptr) {
        return assemble(type->version.value_or(static_cast<CARD16>(*version)), type->opcode, length, *values, message);
    }
    return assemble(static_cast<CARD16>(*version), static_cast<CARD16>(*opcode), length, *values, message);
}

bool SchemaOption::load(int& status) {
    if (!wanted() || schema) return true;
    std::string error;
    schema = load_schema(path, error);
    if (!schema) status = fail(error);
    return schema.has_value();
}

// FIELDS as the layout of every message; an error has been reported when
// it returns non-zero.
int field_layout(const std::string& field_list, Layout& layout) {
    std::string error;
    const auto fields = parse_field_list(field_list, error);
    if (!fields) return fail(error);
    layout.every.emplace();
    for (const FieldType type : *fields) layout.every->fields.push_back({"", type});
    return 0;
}

// The schema, when given, as the layout; an error has been reported when
// it returns non-zero.
int schema_layout(SchemaOption& option, Layout& layout) {
    int status = 0;
    if (!option.load(status)) return status;
    if (option.schema) layout.schema = &*option.schema;
    return 0;
}

// Prints a datagram as listen does: its sender, then its header and fields
// (or its bytes in hex when the layout has none), and why it did not
// decode. What was read comes back.
// With a time of arrival: always in JSON, in text when timestamps is set.
Decoded print_datagram(bool filled, VarnoBuffer& buffer, const sockaddr_storage& from, int32_t from_length,
                       const Layout& layout, const std::string& arrived, bool timestamps) {
    const std::string sender = describe(reinterpret_cast<const sockaddr*>(&from), static_cast<socklen_t>(from_length));
    Decoded decoded;
    if (!filled) decoded.error = "not a message (shorter than 6 bytes)";
    if (json_output) {
        auto object = json_object(filled ? "message" : "datagram");
        object["from"] = sender;
        object["time"] = arrived;
        if (filled) {
            object["bytes"] = buffer.count;
            decoded = decode_message(buffer, layout, nullptr, &object);
        } else {
            object["error"] = decoded.error;
        }
        std::cout << json_line(object) << std::endl;
    } else {
        if (timestamps) std::cout << arrived << ' ';
        std::cout << "from " << sender << ": ";
        if (filled) {
            std::cout << buffer.count << " bytes\n";
            decoded = decode_message(buffer, layout, &std::cout, nullptr);
        }
        if (!decoded.whole()) std::cout << decoded.error << "\n";
        std::cout << std::flush;
    }
    return decoded;
}

// Room for the largest UDP datagram, so none is cut; should the heap
// refuse, VarnoFill installs its own storage.
struct ReceiveBuffer {
    static constexpr std::int32_t largest_datagram = 65535;
    VarnoBuffer buffer{};
    ReceiveBuffer() {
        if ((buffer.data = static_cast<CARD8*>(std::malloc(largest_datagram))) != nullptr) {
            buffer.size = largest_datagram;
        }
    }
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
    ~ReceiveBuffer() { std::free(buffer.data); }
};

struct DecodeArguments {
    std::string fields, hex;
    CLI::Option *fields_given = nullptr, *hex_given = nullptr;
    std::string capture, capture_fields;
    NumberOption port;
    CLI::Option *capture_given = nullptr, *capture_fields_given = nullptr;
    SchemaOption schema;
};

int decode_hex(const Layout& layout, const std::string& hex);
std::optional<Bytes> read_hex(std::string_view text, int& status);

// The UDP datagrams of a capture, each decoded as one message.
int decode_capture_command(const DecodeArguments& arguments, const Layout& layout) {
    std::string error;
    const auto port = number_option(arguments.port, "port", 0, 65535, error);
    if (!port) return fail(error);
#ifdef VARNO_TOOL_PCAP
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline(arguments.capture.c_str(), reason);
    if (capture == nullptr) {
        return fail("cannot read the capture " + varno_tool::quoted(arguments.capture) + ": " + reason);
    }
    const CaptureCounts counts =
        decode_capture(capture, static_cast<std::uint16_t>(*port), layout, json_output, std::cout);
    pcap_close(capture);
    if (!std::cout) return 0;  // output lost: main's one line says so
    if (json_output) {
        auto object = json_object("summary");
        object["records"] = counts.records;
        object["datagrams"] = counts.datagrams;
        object["skipped"] = counts.skipped;
        object["undecoded"] = counts.undecoded;
        std::cout << json_line(object) << "\n";
    } else {
        std::cout << counts.records << (counts.records == 1 ? " record: " : " records: ") << counts.datagrams
                  << (counts.datagrams == 1 ? " datagram, " : " datagrams, ") << counts.skipped << " skipped\n";
    }
    if (counts.damaged)
        return fail("the capture is damaged after record " + std::to_string(counts.records), exit_malformed);
    if (counts.undecoded != 0) {
        return fail(std::to_string(counts.undecoded) + " of " + std::to_string(counts.datagrams) +
                        (counts.datagrams == 1 ? " datagram" : " datagrams") + " did not decode",
                    exit_malformed);
    }
    return 0;
#else
    (void)layout;
    return fail("this varno was built without capture reading (libpcap)");
#endif
}

int decode_command(DecodeArguments& arguments) {
    Layout layout;
    if (const int status = schema_layout(arguments.schema, layout); status != 0) return status;
    const bool schema = layout.schema != nullptr;
    if (arguments.capture_given->count() != 0) {
        if (arguments.fields_given->count() != 0) {
            return fail("decode takes FIELDS and HEX, or --pcap FILE with --fields, not both");
        }
        if (arguments.capture_fields_given->count() != 0) {
            if (schema) return fail("--fields and --schema each say what the fields are: give one");
            if (const int status = field_layout(arguments.capture_fields, layout); status != 0) return status;
        }
        return decode_capture_command(arguments, layout);
    }
    if (arguments.capture_fields_given->count() != 0 || arguments.port.given->count() != 0) {
        return fail("--fields and --port go with --pcap; without it, FIELDS and HEX come as arguments");
    }
    if (schema) {
        // The one argument is the message: its fields come from the schema.
        if (arguments.hex_given->count() != 0) return fail("with --schema, decode takes HEX alone, not FIELDS");
        if (arguments.fields_given->count() == 0) return fail("decode needs HEX");
        return decode_hex(layout, arguments.fields);
    }
    if (arguments.hex_given->count() == 0)
        return fail("decode needs FIELDS and HEX, --schema FILE and HEX, or --pcap FILE");
    if (const int status = field_layout(arguments.fields, layout); status != 0) return status;
    return decode_hex(layout, arguments.hex);
}

int decode_hex(const Layout& layout, const std::string& hex) {
    int status = 0;
    auto bytes = read_hex(hex, status);
    if (!bytes) return status;
    if (bytes->size() > static_cast<std::size_t>(INT32_MAX)) return fail("message too long");

    VarnoBuffer buffer{};
    buffer.data = bytes->data();
    buffer.count = static_cast<int32_t>(bytes->size());
    buffer.size = buffer.count;
    auto object = json_object("message");
    const Decoded decoded =
        decode_message(buffer, layout, json_output ? nullptr : &std::cout, json_output ? &object : nullptr);
    if (json_output) std::cout << json_line(object) << "\n";
    if (!decoded.header_read) {
        return fail(decoded.error + " (" + std::to_string(bytes->size()) + " of 6 bytes)", exit_malformed);
    }
    if (!decoded.whole()) return fail(decoded.error, exit_malformed);
    return 0;
}

int encode_command(MessageArguments& arguments) {
    Message message;
    if (const int status = build_message(arguments, message); status != 0) return status;
    std::cout << to_hex(message.buffer.data, static_cast<std::size_t>(message.buffer.cursor)) << "\n";
    return 0;
}

struct SendArguments {
    MessageArguments message;
    std::string destination;
    std::string reply_fields;
    CLI::Option* reply_given = nullptr;
    bool wait_reply = false;
    NumberOption timeout, retries, multicast_ttl;
    bool broadcast = false;
    std::string raw;  // --raw HEX: these bytes, as they are
    CLI::Option* raw_given = nullptr;
    std::string bind;  // --bind ADDR:PORT: the source address
    CLI::Option* bind_given = nullptr;
};

int send_command(SendArguments& arguments) {
    std::string error;
    const auto destination = resolve(arguments.destination, nullptr, error);
    if (!destination) return fail(error);
    // The answer, when one is waited for, reads as --reply-fields, else as
    // the schema, else as hex.
    const bool waiting = arguments.wait_reply || arguments.reply_given->count() != 0;
    Layout answer;
    if (const int status = schema_layout(arguments.message.schema, answer); status != 0) return status;
    if (arguments.reply_given->count() != 0) {
        answer.schema = nullptr;
        if (const int status = field_layout(arguments.reply_fields, answer); status != 0) return status;
    }
    const auto timeout = number_option(arguments.timeout, "timeout", 5, 86400, error);
    const auto retries = number_option(arguments.retries, "retries", 0, 100, error);
    if (!timeout || !retries) return fail(error);
    Message message;
    if (arguments.raw_given->count() != 0) {
        // Any bytes at all, well-formed or not: what a tester sends a peer.
        if (arguments.message.fields_given->count() != 0 || !arguments.message.message.empty()) {
            return fail("--raw gives the whole datagram: give no FIELDS, VALUES or --message with it");
        }
        int status = 0;
        const auto bytes = read_hex(arguments.raw, status);
        if (!bytes) return status;
        if (bytes->size() > 65507) return fail("--raw: " + std::to_string(bytes->size()) + " bytes, at most 65507");
        message.buffer.data = static_cast<CARD8*>(std::malloc(std::max<std::size_t>(bytes->size(), 1)));
        if (message.buffer.data == nullptr) return fail("out of memory", exit_system);
        if (!bytes->empty()) std::memcpy(message.buffer.data, bytes->data(), bytes->size());
        message.buffer.size = message.buffer.cursor = static_cast<int32_t>(bytes->size());
    } else if (const int status = build_message(arguments.message, message); status != 0) {
        return status;
    }
    const auto hops = number_option(arguments.multicast_ttl, "multicast-ttl", 1, 255, error, 1);
    if (!hops) return fail(error);
    std::optional<Endpoint> source;
    if (arguments.bind_given->count() != 0) {
        source = resolve(arguments.bind, nullptr, error);
        if (!source) return fail("--bind: " + error);
        if (source->address.ss_family != destination->address.ss_family) {
            return fail("--bind " + varno_tool::quoted(arguments.bind) + " is not of the destination's family");
        }
    }
    const int socket = open_udp(destination->address.ss_family);
    if (socket < 0) return fail("cannot open a socket: " + socket_error_text(), exit_system);
    if (source && !bind_udp(socket, *source)) {
        const std::string reason = socket_error_text();
        close_udp(socket);
        return fail("cannot bind to " + varno_tool::quoted(arguments.bind) + ": " + reason, exit_system);
    }
    if ((arguments.broadcast && !allow_broadcast(socket)) ||
        (arguments.multicast_ttl.given->count() != 0 &&
         !set_multicast_hops(socket, destination->address.ss_family, static_cast<int>(*hops)))) {
        const std::string reason = socket_error_text();
        close_udp(socket);
        return fail("cannot set up the socket for broadcast or multicast: " + reason, exit_system);
    }
    const std::string to = describe(reinterpret_cast<const sockaddr*>(&destination->address), destination->length);
    ReceiveBuffer in;
    using Clock = std::chrono::steady_clock;
    int status = 0;
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (!VarnoFlush(socket, &message.buffer,
                        reinterpret_cast<VarnoNetaddr>(const_cast<sockaddr_storage*>(&destination->address)),
                        static_cast<int32_t>(destination->length))) {
            status = fail("sending to " + varno_tool::quoted(arguments.destination) + " failed: " + socket_error_text(),
                          exit_system);
            break;
        }
        if (json_output) {
            auto object = json_object("sent");
            object["to"] = to;
            object["bytes"] = message.buffer.cursor;
            std::cout << json_line(object) << std::endl;
        } else {
            std::cout << "sent " << message.buffer.cursor << " bytes to " << to << std::endl;
        }
        if (!waiting) break;
        // Ctrl-C or a kill while waiting ends it with its closing line.
        if (attempt == 0) catch_stop_signals();
        // One answer, from the peer sent to: datagrams from anywhere else
        // are passed over.
        const auto deadline = Clock::now() + std::chrono::seconds(*timeout);
        bool answered = false, whole = false;
        while (!answered && !stop_requested()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            // Short waits, to see a stop where a signal does not interrupt one.
            if (!wait_readable(socket, static_cast<int>(std::min<long long>(left, 250)))) continue;
            sockaddr_storage from{};
            int32_t from_length = sizeof from;
            const bool filled = VarnoFill(socket, &in.buffer, reinterpret_cast<sockaddr*>(&from), &from_length) == 1;
            if (from_length <= 0 || !same_endpoint(from, destination->address)) continue;
            answered = true;
            whole = print_datagram(filled, in.buffer, from, from_length, answer, time_now_text(), false).whole();
        }
        if (answered) {
            if (!whole) status = fail("the answer from " + to + " did not decode", exit_malformed);
            break;
        }
        if (stop_requested()) {
            status = fail("interrupted: no answer from " + to + " after " + std::to_string(attempt + 1) +
                              (attempt == 0 ? " send" : " sends"),
                          exit_malformed);
            break;
        }
        if (attempt == *retries) {
            status = fail("no answer from " + to + " within " + std::to_string(*timeout) + " s, after " +
                              std::to_string(attempt + 1) + (attempt == 0 ? " send" : " sends"),
                          exit_malformed);
            break;
        }
    }
    close_udp(socket);
    return status;
}

struct ListenArguments {
    std::string address;
    NumberOption count, timeout;
    std::string field_list;
    CLI::Option* fields_given = nullptr;
    SchemaOption schema;
    std::vector<std::string> reply;          // OPCODE FIELDS VALUES
    std::vector<std::string> reply_message;  // NAME PAIRS
    std::vector<std::string> groups;
    bool timestamps = false;
};

// The answer listen gives: an opcode, fields and values, where the value
// "@N" echoes the request's field N, and "@NAME" its field of that name
// (of the same type, either way).
struct Reply {
    CARD16 opcode = 0;
    std::optional<CARD16> version;    // the schema's, else the request's
    std::vector<FieldValue> values;   // the echoed ones hold nothing here
    std::vector<std::string> echoes;  // per value: what follows its @, "" for none
};

// VALUES: the values separated by spaces.
std::vector<std::string> split_spaces(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        if (text[start] == ' ') {
            ++start;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

// The answer to request, its echoed fields filled from it; empty optional,
// with why, when the request has no such field of the type.
std::optional<std::vector<FieldValue>> answer_to(const Reply& reply, const Decoded& request, std::string& why) {
    std::vector<FieldValue> answer = reply.values;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const std::string& echo = reply.echoes[i];
        if (echo.empty()) continue;
        std::size_t at = request.values.size();
        if (const auto n = parse_number(echo, 0xffff)) {
            if (*n >= 1 && *n <= request.values.size()) at = *n - 1;
        } else if (const auto* field = request.type != nullptr ? request.type->field(echo) : nullptr) {
            at = static_cast<std::size_t>(field - request.type->fields.data());
        }
        if (at >= request.values.size()) {
            why = "@" + echo + " names no field of the request";
            return std::nullopt;
        }
        if (request.values[at].type != answer[i].type) {
            why = "the answer's field " + std::to_string(i + 1) + " is " + std::string(name_of(answer[i].type)) +
                  ", but the request's field @" + echo + " is " + std::string(name_of(request.values[at].type));
            return std::nullopt;
        }
        answer[i] = request.values[at];
    }
    return answer;
}

// --reply OPCODE FIELDS VALUES
std::optional<Reply> parse_reply(const std::vector<std::string>& words, std::string& error) {
    Reply reply;
    const auto opcode = parse_number(words[0], 0xffff);
    if (!opcode) {
        error = "--reply: OPCODE must be a number from 0 to 65535";
        return std::nullopt;
    }
    reply.opcode = static_cast<CARD16>(*opcode);
    const auto fields = parse_field_list(words[1], error);
    if (!fields) return std::nullopt;
    std::vector<std::string> texts = split_spaces(words[2]);
    if (texts.size() != fields->size()) {
        error = "--reply: expected " + std::to_string(fields->size()) + (fields->size() == 1 ? " value" : " values") +
                " for the fields, got " + std::to_string(texts.size());
        return std::nullopt;
    }
    for (std::size_t i = 0; i < fields->size(); ++i) {
        if (texts[i].size() > 1 && texts[i].starts_with("@")) {
            reply.values.push_back({(*fields)[i], {}, {}});  // filled from each request
            reply.echoes.push_back(texts[i].substr(1));
            continue;
        }
        auto value = parse_value((*fields)[i], texts[i], error);
        if (!value) {
            error = "--reply: field " + std::to_string(i + 1) + ": " + error;
            return std::nullopt;
        }
        reply.values.push_back(std::move(*value));
        reply.echoes.emplace_back();
    }
    return reply;
}

// --reply-message NAME PAIRS: the schema's message, FIELD=VALUE pairs
// separated by spaces, FIELD=@NAME echoing.
std::optional<Reply> parse_reply_message(const std::vector<std::string>& words, const Schema& schema,
                                         std::string& error) {
    const MessageType* type = schema.named(words[0]);
    if (type == nullptr) {
        error = "--reply-message: the schema has no message " + varno_tool::quoted(words[0]);
        return std::nullopt;
    }
    Reply reply{type->opcode, type->version, {}, std::vector<std::string>(type->fields.size())};
    std::vector<std::string> pairs;
    for (auto& pair : split_spaces(words[1])) {
        const std::size_t equals = pair.find('=');
        const auto* field = equals == std::string::npos ? nullptr : type->field(pair.substr(0, equals));
        if (field != nullptr && pair.size() > equals + 2 && pair[equals + 1] == '@') {
            // Echoed: a placeholder value of the type, to be replaced.
            reply.echoes[static_cast<std::size_t>(field - type->fields.data())] = pair.substr(equals + 2);
            pair.resize(equals + 1);
            pair += varno_fields::info(field->type).shape == varno_fields::Shape::card ? "0" : "-";
        }
        pairs.push_back(std::move(pair));
    }
    auto values = parse_pairs(*type, pairs, error);
    if (!values) {
        error = "--reply-message: " + error;
        return std::nullopt;
    }
    reply.values = std::move(*values);
    return reply;
}

int listen_command(ListenArguments& arguments) {
    std::string error;
    const auto count = number_option(arguments.count, "count", 0, 1000000, error);
    const auto timeout = number_option(arguments.timeout, "timeout", 0, 86400, error);
    if (!count || !timeout) return fail(error);
    Layout layout;
    if (const int status = schema_layout(arguments.schema, layout); status != 0) return status;
    if (arguments.fields_given->count() != 0) {
        if (layout.schema != nullptr) return fail("--fields and --schema each say what the fields are: give one");
        if (const int status = field_layout(arguments.field_list, layout); status != 0) return status;
    }
    if (!arguments.reply.empty() && !arguments.reply_message.empty()) {
        return fail("--reply and --reply-message each give the answer: give one");
    }
    std::optional<Reply> reply;
    if (!arguments.reply.empty()) {
        reply = parse_reply(arguments.reply, error);
        if (!reply) return fail(error);
    } else if (!arguments.reply_message.empty()) {
        if (layout.schema == nullptr) return fail("--reply-message needs --schema FILE");
        reply = parse_reply_message(arguments.reply_message, *layout.schema, error);
        if (!reply) return fail(error);
    }
    if (reply && !layout.decodes() &&
        std::any_of(reply->echoes.begin(), reply->echoes.end(), [](const auto& e) { return !e.empty(); })) {
        return fail("--reply: echoing the request's fields needs --fields or --schema");
    }
    if (reply && layout.every) {
        // Every request has these fields: an echo that cannot match is
        // refused now, not at each request.
        Decoded request;
        request.type = &*layout.every;
        // Each field at its least: a card of 0, arrays empty.
        for (const auto& field : layout.every->fields) {
            const auto shape = varno_fields::info(field.type).shape;
            request.values.push_back(
                {field.type,
                 shape == varno_fields::Shape::card ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{},
                 shape == varno_fields::Shape::bytes ? std::vector<std::vector<std::uint8_t>>(1)
                                                     : std::vector<std::vector<std::uint8_t>>{}});
        }
        const auto answer = answer_to(*reply, request, error);
        if (!answer) return fail("--reply: " + error);
        // The answer at its least (echoed arrays empty) must fit.
        Message least;
        int least_status = 0;
        const std::string too_big =
            write_message(reply->version.value_or(1), reply->opcode, std::nullopt, *answer, least, least_status);
        if (!too_big.empty()) return fail("--reply: " + too_big, least_status);
    } else if (reply &&
               std::all_of(reply->echoes.begin(), reply->echoes.end(), [](const auto& e) { return e.empty(); })) {
        // A fixed answer is the same for every request: it must fit.
        Decoded request;
        const auto answer = answer_to(*reply, request, error);
        Message fixed;
        int fixed_status = 0;
        const std::string too_big = answer ? write_message(reply->version.value_or(1), reply->opcode, std::nullopt,
                                                           *answer, fixed, fixed_status)
                                           : std::string();
        if (!too_big.empty()) return fail("--reply: " + too_big, fixed_status);
    }
    const auto local = resolve(arguments.address, "127.0.0.1", error);
    if (!local) return fail(error);

    const int socket = open_udp(local->address.ss_family);
    if (socket < 0) return fail("cannot open a socket: " + socket_error_text(), exit_system);
    if (!bind_udp(socket, *local)) {
        const std::string reason = socket_error_text();
        close_udp(socket);
        return fail("cannot listen on " + varno_tool::quoted(arguments.address) + ": " + reason, exit_system);
    }
    for (const auto& group : arguments.groups) {
        if (!join_group(socket, local->address.ss_family, group, error)) {
            close_udp(socket);
            return fail(error, error.starts_with("--join") ? exit_usage : exit_system);
        }
    }
    const Endpoint bound = local_address(socket);
    const std::string address = describe(reinterpret_cast<const sockaddr*>(&bound.address), bound.length);
    // Ctrl-C or a kill from here on ends listening as the timeout would,
    // with the summary; caught before the first line, so that whoever
    // waits for it can signal at once.
    catch_stop_signals();
    if (json_output) {
        auto object = json_object("listening");
        object["address"] = address;
        std::cout << json_line(object) << std::endl;
    } else {
        std::cout << "listening on " << address << std::endl;
    }
    if (!std::cout) {  // nowhere to print what comes: main reports it
        close_udp(socket);
        return 0;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(*timeout);
    ReceiveBuffer in;
    std::uint32_t received = 0, undecoded = 0, unanswered = 0, unmatched = 0;
    int status = 0;
    // Waits are short enough to see a stop signal where it does not
    // interrupt them (Windows).
    constexpr int longest_wait_ms = 250;
    while ((*count == 0 || received < *count) && !stop_requested()) {
        int wait_ms = longest_wait_ms;
        if (*timeout != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            wait_ms = static_cast<int>(std::min<long long>(left.count(), longest_wait_ms));
        }
        if (!wait_readable(socket, wait_ms)) continue;  // timed out or interrupted: the loop re-checks
        sockaddr_storage from{};
        int32_t from_length = sizeof from;
        clear_socket_error();
        const bool filled = VarnoFill(socket, &in.buffer, reinterpret_cast<sockaddr*>(&from), &from_length) == 1;
        // A receive that failed is no datagram (the library leaves the error
        // alone for one shorter than a header): a transient failure is
        // tried again, any other ends listening as a failed system call.
        if (const int code = socket_error_code(); !filled && code != 0) {
            if (transient_socket_error(code)) continue;
            const std::string reason = socket_error_text();
            close_udp(socket);
            return fail("receiving on " + varno_tool::quoted(arguments.address) + " failed: " + reason, exit_system);
        }
        ++received;
        const Decoded request =
            print_datagram(filled, in.buffer, from, from_length, layout, time_now_text(), arguments.timestamps);
        if (!request.whole()) {
            ++undecoded;
        } else if (reply) {
            std::string why;
            const auto answer = answer_to(*reply, request, why);
            Message message;
            // Each reason goes on the message's own line (and JSON object);
            // the one error line is the count at the end.
            if (answer) {
                int written_status = 0;  // every reason counts as not answered
                why = write_message(reply->version.value_or(request.header.version), reply->opcode, std::nullopt,
                                    *answer, message, written_status);
            }
            bool replied = false;
            if (answer && why.empty()) {
                clear_socket_error();
                replied = VarnoFlush(socket, &message.buffer, reinterpret_cast<VarnoNetaddr>(&from), from_length) == 1;
                if (!replied) why = "sending failed: " + socket_error_text();
            }
            if (!answer) {
                ++unmatched;
            } else if (!replied) {
                ++unanswered;
            }
            if (json_output) {
                auto object = json_object(replied ? "answered" : "not answered");
                object["to"] = describe(reinterpret_cast<const sockaddr*>(&from), static_cast<socklen_t>(from_length));
                if (replied) object["bytes"] = message.buffer.cursor;
                if (!replied) object["error"] = why;
                std::cout << json_line(object) << std::endl;
            } else if (replied) {
                std::cout << "answered with " << message.buffer.cursor << " bytes" << std::endl;
            } else {
                std::cout << "not answered: " << why << std::endl;
            }
        }
        if (!std::cout) break;  // output lost
    }
    close_udp(socket);
    if (!std::cout) return 0;  // main reports the lost output, its one line
    if (*count != 0 && received < *count) {
        status = fail(std::string(stop_requested() ? "interrupted" : "timed out") + " after " +
                          std::to_string(received) + " of " + std::to_string(*count) + " messages",
                      exit_malformed);
    } else if (unanswered != 0) {
        status = fail(std::to_string(unanswered) + " of " + std::to_string(received) +
                          (received == 1 ? " message" : " messages") + " could not be answered",
                      exit_system);
    } else if (unmatched != 0) {
        status = fail(std::to_string(unmatched) + " of " + std::to_string(received) +
                          (received == 1 ? " message" : " messages") + " lacked a field the answer echoes",
                      exit_malformed);
    } else if (undecoded != 0) {
        status = fail(std::to_string(undecoded) + " of " + std::to_string(received) +
                          (received == 1 ? " datagram" : " datagrams") + " did not decode",
                      exit_malformed);
    }
    return status;
}

int genkey_command() {
    VarnoAuthKey key;
    // The library aborts rather than give a key from no secure source.
    abort_with_line("varno: the system has no secure random source to make a key from\n", exit_system);
    VarnoGenerateKey(&key);
    abort_as_usual();
    std::cout << to_hex(key.data, sizeof key.data) << "\n";
    return 0;
}

// A key on standard input is one line. It is read byte by byte and no
// further, so whatever follows the line stays unread for the next reader.
constexpr std::size_t key_line_limit = 128;

// The line, without its newline; empty optional when no newline comes
// within the limit, and read_failed set when standard input cannot be read.
std::optional<std::string> read_input_line(bool& read_failed) {
    std::string line;
    while (line.size() < key_line_limit) {
        char c;
        const int got = read_input_byte(c);
        read_failed = got < 0;
        if (got <= 0 || c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

std::optional<Bytes> read_key(std::string_view text, std::string& error, int& status) {
    std::string from_input;
    status = exit_usage;
    if (text == "-") {
        bool read_failed = false;
        auto line = read_input_line(read_failed);
        if (read_failed) {
            error = "cannot read KEY from standard input: " + std::string(std::strerror(errno));
            status = exit_system;
            return std::nullopt;
        }
        if (!line) {
            error = "KEY on standard input must be one line of 16 hex digits";
            return std::nullopt;
        }
        from_input = std::move(*line);
        text = from_input;
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    }
    auto key = parse_hex(text);
    if (!key || key->size() != 8) {
        error = "KEY must be 16 hex digits";
        return std::nullopt;
    }
    return key;
}

// HEX as given, or all of standard input for "-" (what encode prints, line
// ends and all, reads back). The fail() status on an error.
constexpr std::size_t hex_input_limit = std::size_t{4} << 20;

std::optional<Bytes> read_hex(std::string_view text, int& status) {
    std::string from_input;
    if (text == "-") {
        char chunk[4096];
        for (;;) {
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
            from_input.append(chunk, got);
            if (from_input.size() > hex_input_limit) {
                status = fail("HEX on standard input is longer than " + std::to_string(hex_input_limit) + " bytes");
                return std::nullopt;
            }
            if (got < sizeof chunk) break;
        }
        if (std::ferror(stdin) != 0) {
            status = fail("cannot read HEX from standard input: " + std::string(std::strerror(errno)), exit_system);
            return std::nullopt;
        }
        text = from_input;
    }
    auto bytes = parse_hex(text);
    if (!bytes) status = fail("HEX must be pairs of hex digits");
    return bytes;
}

int wrapping_command(const std::string& key_text, const std::string& hex, bool wrapping) {
    if (key_text == "-" && hex == "-") return fail("KEY and HEX cannot both come from standard input");
    std::string error;
    int key_status = 0;
    const auto key = read_key(key_text, error, key_status);
    if (!key) return fail(error, key_status);
    int hex_status = 0;
    const auto input = read_hex(hex, hex_status);
    if (!input) return hex_status;
    if (input->size() > static_cast<std::size_t>(INT32_MAX) - 7) return fail("input too long");
    const auto count = static_cast<int32_t>(input->size());
    if (wrapping) {
        Bytes output((input->size() + 7) / 8 * 8);
        VarnoWrap(input->data(), key->data(), output.data(), count);
        std::cout << to_hex(output) << "\n";
    } else {
        if (input->size() % 8 != 0) return fail("wrapped bytes come in whole blocks of 8");
        Bytes output(input->size());
        VarnoUnwrap(input->data(), key->data(), output.data(), count);
        std::cout << to_hex(output) << "\n";
    }
    return 0;
}

// Usage as man pages write it: an option's value by its name alone
// ("--reply OPCODE FIELDS VALUES"), a positional by its name ("HOST:PORT"),
// with "..." where it takes several; none of CLI11's TEXT, REQUIRED, x 3.
class UsageFormatter final : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_positional()) return option->get_items_expected_max() > 1 ? " ..." : "";
        return option->get_type_name().empty() ? "" : " " + option->get_type_name();
    }
};

// The command line: one subcommand per command, each with its own usage.
int run(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << usage_hint << "\n";
        return exit_usage;
    }
    CLI::App app{"varno: build, send, receive and decode messages; make keys and wrap bytes", "varno"};
    app.formatter(std::make_shared<UsageFormatter>());
    app.set_version_flag("--version", "varno " VARNO_VERSION_STRING);
    app.require_subcommand(1);
    int status = 0;

    DecodeArguments decoded;
    std::string hex;
    auto* decode = app.add_subcommand(
        "decode", "decode a message given as hex, or the UDP datagrams of a capture, naming the field that runs short");
    decoded.fields_given =
        decode->add_option("FIELDS", decoded.fields, "the wire types after the header, comma-separated");
    decoded.hex_given =
        decode->add_option("HEX", decoded.hex, "the message's bytes as hex, or - to read them from standard input");
    decoded.schema.add_to(*decode);
    decoded.capture_given = decode
                                ->add_option("--pcap", decoded.capture,
#ifdef VARNO_TOOL_PCAP
                                             "decode each UDP datagram of a pcap or pcapng capture"
#else
                                             "decode each UDP datagram of a capture (not in this build: no libpcap)"
#endif
                                             )
                                ->type_name("FILE");
    decoded.capture_fields_given =
        decode->add_option("--fields", decoded.capture_fields, "with --pcap: decode each datagram as these fields")
            ->type_name("FIELDS");
    decoded.port.given =
        decode->add_option("--port", decoded.port.text, "with --pcap: only datagrams to or from port N")
            ->type_name("N");
    std::string format = "text";
    const auto add_format = [&format](CLI::App* command) {
        command->add_option("-F,--format", format, "text (the default) or json: one JSON object a line")
            ->type_name("FORMAT");
    };
    add_format(decode);
    decode->footer(fields_note);
    decode->callback([&] { status = decode_command(decoded); });

    MessageArguments encoded;
    auto* encode = app.add_subcommand("encode", "print a message as hex");
    encoded.add_to(*encode);
    encode->footer(fields_note + values_note);
    encode->callback([&] { status = encode_command(encoded); });

    SendArguments sent;
    auto* send = app.add_subcommand("send", "send a message as one datagram, and wait for its answer if asked");
    send->add_option("HOST:PORT", sent.destination, "where to send it")->required();
    sent.message.add_to(*send);
    sent.reply_given = send->add_option("--reply-fields", sent.reply_fields,
                                        "wait for one answer from HOST:PORT and decode it as these")
                           ->type_name("FIELDS");
    sent.timeout.given =
        send->add_option("-t,--timeout", sent.timeout.text, "wait S seconds for the answer (default 5)")
            ->type_name("S");
    sent.retries.given =
        send->add_option("--retries", sent.retries.text, "send again N times when no answer comes (default 0)")
            ->type_name("N");
    send->add_flag("--wait-reply", sent.wait_reply,
                   "wait for one answer from HOST:PORT and decode it as the schema has it (hex without)");
    send->add_flag("--broadcast", sent.broadcast, "allow a broadcast address (SO_BROADCAST)");
    sent.raw_given = send->add_option("--raw", sent.raw,
                                      "send these bytes as they are, well-formed or not, in place of a message "
                                      "(- reads them from standard input)")
                         ->type_name("HEX");
    sent.bind_given =
        send->add_option("--bind", sent.bind, "send from this address and port (port 0: any)")->type_name("ADDR:PORT");
    sent.multicast_ttl.given =
        send->add_option("--multicast-ttl", sent.multicast_ttl.text, "hops a multicast datagram may take (default 1)")
            ->type_name("N");
    add_format(send);
    send->footer(fields_note + values_note);
    send->callback([&] { status = send_command(sent); });

    ListenArguments listened;
    auto* listen =
        app.add_subcommand("listen", "print sender, header and fields of each datagram received, and answer if asked");
    listen->add_option("[HOST:]PORT", listened.address, "where to listen (host 127.0.0.1 unless given)")->required();
    listened.count.given =
        listen->add_option("-c,--count", listened.count.text, "stop after N messages")->type_name("N");
    listened.timeout.given =
        listen->add_option("-t,--timeout", listened.timeout.text, "stop after S seconds (0: no limit)")->type_name("S");
    listened.fields_given =
        listen->add_option("--fields", listened.field_list, "decode each message as these fields (hex dump without)")
            ->type_name("FIELDS");
    listen->add_flag("--timestamps", listened.timestamps,
                     "begin each datagram's line with its time of arrival (UTC, RFC 3339, microseconds)");
    listen->add_option("--join", listened.groups, "join the multicast GROUP (IPv4 or IPv6, as the socket); may repeat")
        ->type_name("GROUP")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    listen
        ->add_option("--reply", listened.reply,
                     "answer each message that decodes with this one; in VALUES (space-separated) @N echoes "
                     "the request's field N")
        ->expected(3)
        ->type_name("OPCODE FIELDS VALUES");
    listened.schema.add_to(*listen);
    listen
        ->add_option("--reply-message", listened.reply_message,
                     "with --schema: answer with the message NAME, FIELD=VALUE pairs space-separated, "
                     "FIELD=@NAME echoing the request's field NAME")
        ->expected(2)
        ->type_name("NAME PAIRS");
    add_format(listen);
    listen->footer(fields_note);
    listen->callback([&] { status = listen_command(listened); });

    auto* genkey = app.add_subcommand("genkey", "print a fresh random key as hex");
    genkey->callback([&] { status = genkey_command(); });

    std::string key_text;
    for (const bool wrapping : {true, false}) {
        auto* command = app.add_subcommand(
            wrapping ? "wrap" : "unwrap",
            wrapping ? "wrap bytes under an 8-byte key" : "unwrap bytes wrapped under an 8-byte key (whole blocks)");
        command->add_option("KEY", key_text, "16 hex digits, or - to read them from standard input")->required();
        command->add_option("HEX", hex, "the bytes as hex, or - to read them from standard input")->required();
        command->footer(key_note);
        command->callback([&, wrapping] { status = wrapping_command(key_text, hex, wrapping); });
    }

    const auto find_command = [&app](const std::string& name) -> CLI::App* {
        const auto found =
            app.get_subcommands([&name](const CLI::App* command) { return command->get_name() == name; });
        return found.empty() ? nullptr : found.front();
    };
    std::string topic;
    auto* help = app.add_subcommand("help", "show the usage of every command, or of one");
    help->add_option("COMMAND", topic, "the command to show");
    help->callback([&] {
        if (topic.empty()) {
            std::cout << app.get_formatter()->make_help(&app, "varno", CLI::AppFormatMode::Normal);
        } else if (const auto* command = find_command(topic); command != nullptr && command != help) {
            std::cout << command->get_formatter()->make_help(command, "varno " + topic, CLI::AppFormatMode::Normal);
        } else {
            status = fail("no command " + varno_tool::quoted(topic) + " (try 'varno --help')");
        }
    });

    app.footer(fields_note + values_note + key_note + status_note);

    // For the shell completions (tools/completion/): the words after
    // "varno", the last one being completed, in; the words it may become,
    // one a line, out. Hidden from the usage: it is the shells' to call.
    std::vector<std::string> typed;
    auto* complete = app.add_subcommand("__complete", "");  // words after --
    complete->group("");
    complete->add_option("WORDS", typed);
    complete->allow_extras();
    complete->callback([&] {
        const std::string word = typed.empty() ? "" : typed.back();
        const auto offer = [&word](std::string_view candidate) {
            if (candidate.starts_with(word)) std::cout << candidate << "\n";
        };
        CLI::App* command = typed.size() > 1 ? find_command(typed.front()) : nullptr;
        if (typed.size() <= 1) {
            for (const auto* each : app.get_subcommands({})) {
                if (!each->get_group().empty()) offer(each->get_name());
            }
            for (const auto* option : {"--help", "--version"}) offer(option);
            return;
        }
        if (command == help) {
            if (typed.size() == 2) {
                for (const auto* each : app.get_subcommands({})) {
                    if (!each->get_group().empty() && each != help) offer(each->get_name());
                }
            }
            return;
        }
        if (command == nullptr || command == complete) return;
        const std::string previous = typed[typed.size() - 2];
        // Which positional argument the word is: the words between the
        // command and it, less the options and the values they take.
        std::size_t positional = 0;
        for (std::size_t i = 1; i + 1 < typed.size(); ++i) {
            if (!typed[i].starts_with("-")) {
                ++positional;
                continue;
            }
            const auto options = command->get_options([&](const CLI::Option* option) {
                return option->check_lname(typed[i].substr(typed[i].find_first_not_of('-')));
            });
            if (!options.empty() && typed[i].find('=') == std::string::npos) {
                i += static_cast<std::size_t>(std::max(0, options.front()->get_items_expected_max() < 1000
                                                              ? options.front()->get_items_expected_max()
                                                              : 1));
            }
        }
        const std::string& command_name = typed.front();
        const bool fields_here = ((command_name == "decode" || command_name == "encode") && positional == 0) ||
                                 (command_name == "send" && positional == 1);
        if (previous == "--format" || previous == "-F") {
            for (const auto* format_name : {"text", "json"}) offer(format_name);
        } else if (word.starts_with("-")) {
            for (const auto* option : command->get_options()) {
                for (const auto& name : option->get_lnames()) offer("--" + name);
            }
        } else if (previous == "--fields" || previous == "--reply-fields" || word.find(',') != std::string::npos ||
                   fields_here) {
            // A field list: the types, after what is already typed up to
            // its last comma.
            const std::size_t comma = word.rfind(',');
            const std::string kept = comma == std::string::npos ? "" : word.substr(0, comma + 1);
            for (const auto& field : varno_fields::field_types) offer(kept + std::string(field.name));
        }
    });

    const std::string_view first = argv[1];
    if (!first.starts_with("-") && find_command(std::string(first)) == nullptr) {
        return fail("unknown command " + varno_tool::quoted(first) + " (try 'varno --help')");
    }
    if (first.starts_with("-") && first != "-h" && first != "--help" && first != "--version") {
        return fail("unknown option " + varno_tool::quoted(first) +
                    " (options follow the command; try 'varno --help')");
    }
    // --format is checked here, where its error can name it.
    const auto formatted = [&] {
        if (format != "text" && format != "json") {
            status = fail("--format must be text or json, not " + varno_tool::quoted(format));
            return false;
        }
        json_output = format == "json";
        return true;
    };
    for (auto* command : {decode, send, listen}) {
        command->preparse_callback([](std::size_t) {});
        command->parse_complete_callback([&] {
            if (!formatted()) throw CLI::RuntimeError(status);
        });
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
    } catch (const CLI::CallForVersion&) {
        std::cout << "varno " VARNO_VERSION_STRING "\n";
    } catch (const CLI::RuntimeError&) {
        return status;  // already reported
    } catch (const CLI::ParseError& error) {
        return fail(std::string(error.what()) + " (try 'varno help')");
    }
    return status;
}

}  // namespace
}  // namespace varno_tool

namespace {
// With so little memory that the C++ run time cannot even make the
// exception that says so, it ends the process: in the same one line. Set
// before any static object is made (the usage's own, from CLI11, already
// need memory), hence the priority.
struct EndOutOfMemory {
    EndOutOfMemory() {
        std::set_terminate([] {
            const char* line = "varno: out of memory\n";
            if (const std::exception_ptr active = std::current_exception()) {
                try {
                    std::rethrow_exception(active);
                } catch (const std::bad_alloc&) {
                } catch (...) {
                    line = "varno: an unexpected error ended the run\n";
                }
            }
            (void)std::fputs(line, stderr);
            std::_Exit(varno_tool::exit_system);
        });
    }
};
__attribute__((init_priority(101))) const EndOutOfMemory end_out_of_memory;
}  // namespace

int main(int argc, char** argv) {
    using namespace varno_tool;
    if (!start_system()) return fail("cannot start the system's sockets", exit_system);
    std::cout.rdbuf(&output_buffer());
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Without building the line: there is no memory to build it in.
        (void)std::fputs("varno: out of memory\n", stderr);
        return exit_system;
    }
    // One failure, one line: lost output is reported unless a failure was.
    if (const auto lost = output_lost()) {
        return failure_reported ? std::max(status, exit_system)
                                : fail("cannot write to standard output" + *lost, exit_system);
    }
    return status;
}
