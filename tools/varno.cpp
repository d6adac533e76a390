// varno: build, send, receive and decode messages, and make keys and wrap
// bytes, from the command line.
// Exit status: 0 success, 1 a message that does not decode (or a listen
// that timed out short of its count), 2 bad usage or input, 3 a system
// call that failed.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fields.hpp"
#include "hex.hpp"
#include "net.hpp"
#include "varno.h"

namespace varno_tool {
namespace {

constexpr int exit_malformed = 1;
constexpr int exit_usage = 2;
constexpr int exit_system = 3;

constexpr std::string_view usage_text =
    "usage: varno COMMAND ARGS...\n"
    "  decode FIELDS HEX                      decode a message given as hex\n"
    "  encode [HEADER] FIELDS VALUES...       print a message as hex\n"
    "  send [HEADER] HOST:PORT FIELDS VALUES...\n"
    "                                         send a message as one datagram\n"
    "  listen [HOST:]PORT [--count N] [--timeout S] [--fields FIELDS]\n"
    "                                         print each datagram received (host\n"
    "                                         127.0.0.1 unless given); stop after N\n"
    "                                         messages or S seconds\n"
    "  genkey                                 print a fresh random key as hex\n"
    "  wrap KEY HEX                           wrap bytes under an 8-byte key\n"
    "  unwrap KEY HEX                         unwrap them (whole blocks only)\n"
    "KEY: 16 hex digits, or - to read them from standard input (keeps the key\n"
    "  out of the process list).\n"
    "FIELDS: the wire types after the header, comma-separated: card8, card16,\n"
    "  card32, array8, array16, array32, arrayofarray8 (\"\" for none).\n"
    "VALUES: one per field. Cards: a number (decimal or 0x hex). array8: hex\n"
    "  (\"\" or - for empty). array16, array32: numbers, comma-separated.\n"
    "  arrayofarray8: hex strings, comma-separated, - for an empty one.\n"
    "HEADER: --version N and --opcode N (default 1 and 0); --length N to\n"
    "  announce a length other than the bytes that follow the header.\n";

// Every error is one line: arguments in it are quoted() by the caller, and
// anything else that could break the line is escaped here.
int fail(std::string_view message, int status = exit_usage) {
    std::string line;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        line += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    std::cerr << "varno: " << line << "\n";
    return status;
}

// Output that cannot be written is an error, not a silent loss.
bool output_lost() {
    std::cout.flush();
    return !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
}

// Options ("--name value") apart from positional arguments.
struct Arguments {
    std::vector<std::string_view> positional;
    std::map<std::string, std::string_view, std::less<>> options;
};

std::optional<Arguments> split_arguments(const std::vector<std::string_view>& args,
                                         std::initializer_list<std::string_view> known, std::string& error) {
    Arguments result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].starts_with("--")) {
            result.positional.push_back(args[i]);
            continue;
        }
        const std::string_view name = args[i].substr(2);
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            error = "unknown option " + quoted(args[i]);
            return std::nullopt;
        }
        if (i + 1 == args.size()) {
            error = "option " + quoted(args[i]) + " needs a value";
            return std::nullopt;
        }
        result.options[std::string(name)] = args[++i];
    }
    return result;
}

std::optional<std::uint32_t> number_option(const Arguments& arguments, std::string_view name,
                                           std::uint32_t fallback, std::uint32_t max, std::string& error) {
    const auto found = arguments.options.find(name);
    if (found == arguments.options.end()) return fallback;
    const auto number = parse_number(found->second, max);
    if (!number) error = "--" + std::string(name) + " must be a number from 0 to " + std::to_string(max);
    return number;
}

// A written message, or the reason there is none. The buffer's storage is
// freed by its owner.
struct Message {
    VarnoBuffer buffer{};
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { std::free(buffer.data); }
};

// Builds a message from [HEADER options] FIELDS VALUES... (positional from first).
int build_message(const Arguments& arguments, std::size_t first, Message& message) {
    std::string error;
    const auto& positional = arguments.positional;
    if (positional.size() <= first) return fail("missing FIELDS (try 'varno help')");
    const auto fields = parse_field_list(positional[first], error);
    if (!fields) return fail(error);
    if (positional.size() - first - 1 != fields->size()) {
        return fail("expected " + std::to_string(fields->size()) + " values for the fields, got " +
                    std::to_string(positional.size() - first - 1));
    }
    std::vector<FieldValue> values;
    std::size_t body = 0;
    for (std::size_t i = 0; i < fields->size(); ++i) {
        auto value = parse_value((*fields)[i], positional[first + 1 + i], error);
        if (!value) return fail("field " + std::to_string(i + 1) + ": " + error);
        body += encoded_size(*value);
        values.push_back(std::move(*value));
    }
    if (body + 6 > VarnoBufferCapacity) {
        return fail("message too long: " + std::to_string(body + 6) + " bytes, at most " +
                    std::to_string(VarnoBufferCapacity));
    }
    const auto version = number_option(arguments, "version", 1, 0xffff, error);
    const auto opcode = number_option(arguments, "opcode", 0, 0xffff, error);
    const auto length = number_option(arguments, "length", static_cast<std::uint32_t>(body), 0xffff, error);
    if (!version || !opcode || !length) return fail(error);
    const VarnoHeader header{static_cast<CARD16>(*version), static_cast<CARD16>(*opcode),
                             static_cast<CARD16>(*length)};
    if (!VarnoWriteHeader(&message.buffer, &header)) return fail("out of memory", exit_system);
    for (const auto& value : values) {
        if (!write_value(message.buffer, value)) return fail("message too long for the buffer");
    }
    return 0;
}

int decode_command(const std::vector<std::string_view>& args) {
    if (args.size() != 2) return fail("decode takes FIELDS and HEX (try 'varno help')");
    std::string error;
    const auto fields = parse_field_list(args[0], error);
    if (!fields) return fail(error);
    auto bytes = parse_hex(args[1]);
    if (!bytes) return fail("HEX must be pairs of hex digits");
    if (bytes->size() > static_cast<std::size_t>(INT32_MAX)) return fail("message too long");

    VarnoBuffer buffer{};
    buffer.data = bytes->data();
    buffer.count = static_cast<int32_t>(bytes->size());
    buffer.size = buffer.count;
    const DecodeOutcome outcome = decode_message(buffer, *fields, std::cout);
    if (!outcome.header_read) {
        return fail("the header runs past the end of the message (" + std::to_string(bytes->size()) +
                        " of 6 bytes)",
                    exit_malformed);
    }
    if (outcome.fields_read < fields->size()) {
        return fail("field " + std::to_string(outcome.fields_read + 1) + " (" +
                        std::string(name_of((*fields)[outcome.fields_read])) +
                        ") runs past the end of the message",
                    exit_malformed);
    }
    return 0;
}

int encode_command(const std::vector<std::string_view>& args) {
    std::string error;
    const auto arguments = split_arguments(args, {"version", "opcode", "length"}, error);
    if (!arguments) return fail(error);
    Message message;
    if (const int status = build_message(*arguments, 0, message); status != 0) return status;
    std::cout << to_hex(message.buffer.data, static_cast<std::size_t>(message.buffer.cursor)) << "\n";
    return 0;
}

int send_command(const std::vector<std::string_view>& args) {
    std::string error;
    const auto arguments = split_arguments(args, {"version", "opcode", "length"}, error);
    if (!arguments) return fail(error);
    if (arguments->positional.empty()) return fail("send takes HOST:PORT, FIELDS and VALUES (try 'varno help')");
    const auto destination = resolve(arguments->positional[0], nullptr, error);
    if (!destination) return fail(error);
    Message message;
    if (const int status = build_message(*arguments, 1, message); status != 0) return status;
    const int socket = ::socket(destination->address.ss_family, SOCK_DGRAM, 0);
    if (socket < 0) return fail("cannot open a socket", exit_system);
    const bool sent = VarnoFlush(socket, &message.buffer, reinterpret_cast<VarnoNetaddr>(
                                     const_cast<sockaddr_storage*>(&destination->address)),
                                 static_cast<int32_t>(destination->length));
    close(socket);
    if (!sent) return fail("sending to " + quoted(arguments->positional[0]) + " failed", exit_system);
    std::cout << "sent " << message.buffer.cursor << " bytes to "
              << describe(reinterpret_cast<const sockaddr*>(&destination->address), destination->length) << "\n";
    return 0;
}

int listen_command(const std::vector<std::string_view>& args) {
    std::string error;
    const auto arguments = split_arguments(args, {"count", "timeout", "fields"}, error);
    if (!arguments) return fail(error);
    if (arguments->positional.size() != 1) return fail("listen takes [HOST:]PORT (try 'varno help')");
    const auto count = number_option(*arguments, "count", 0, 1000000, error);
    const auto timeout = number_option(*arguments, "timeout", 0, 86400, error);
    if (!count || !timeout) return fail(error);
    std::optional<std::vector<FieldType>> fields;
    if (const auto found = arguments->options.find("fields"); found != arguments->options.end()) {
        fields = parse_field_list(found->second, error);
        if (!fields) return fail(error);
    }
    const auto local = resolve(arguments->positional[0], "127.0.0.1", error);
    if (!local) return fail(error);

    const int socket = ::socket(local->address.ss_family, SOCK_DGRAM, 0);
    if (socket < 0) return fail("cannot open a socket", exit_system);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&local->address), local->length) != 0) {
        close(socket);
        return fail("cannot listen on " + quoted(arguments->positional[0]), exit_system);
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    std::cout << "listening on " << describe(reinterpret_cast<sockaddr*>(&bound), bound_length) << std::endl;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(*timeout);
    VarnoBuffer buffer{};
    std::uint32_t received = 0;
    int status = 0;
    while (*count == 0 || received < *count) {
        int wait_ms = -1;
        if (*timeout != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            wait_ms = static_cast<int>(left.count());
        }
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, wait_ms) <= 0) continue;  // timed out or interrupted: the loop re-checks
        sockaddr_storage from{};
        int32_t from_length = sizeof from;
        const bool filled = VarnoFill(socket, &buffer, reinterpret_cast<sockaddr*>(&from), &from_length);
        ++received;
        std::cout << "from " << describe(reinterpret_cast<sockaddr*>(&from), static_cast<socklen_t>(from_length));
        if (!filled) {
            std::cout << ": not a message (shorter than 6 bytes)" << std::endl;
            continue;
        }
        std::cout << ": " << buffer.count << " bytes\n";
        if (!fields) {
            std::cout << "  " << to_hex(buffer.data, static_cast<std::size_t>(buffer.count), " ") << std::endl;
            continue;
        }
        const DecodeOutcome outcome = decode_message(buffer, *fields, std::cout);
        if (outcome.fields_read < fields->size()) {
            std::cout << "field " << outcome.fields_read + 1 << " (" << name_of((*fields)[outcome.fields_read])
                      << ") runs past the end of the message\n";
        }
        std::cout << std::flush;
        if (!std::cout) break;  // output lost: main reports it
    }
    std::free(buffer.data);
    close(socket);
    if (*count != 0 && received < *count) {
        status = fail("timed out after " + std::to_string(received) + " of " + std::to_string(*count) + " messages",
                      exit_malformed);
    }
    return status;
}

int genkey_command(const std::vector<std::string_view>& args) {
    if (!args.empty()) return fail("genkey takes no arguments");
    VarnoAuthKey key;
    VarnoGenerateKey(&key);
    std::cout << to_hex(key.data, sizeof key.data) << "\n";
    return 0;
}

// A key on standard input is one line. It is read byte by byte and no
// further, so whatever follows the line stays unread for the next reader.
constexpr std::size_t key_line_limit = 128;

// The line, without its newline; empty optional when no newline comes
// within the limit.
std::optional<std::string> read_input_line() {
    std::string line;
    while (line.size() < key_line_limit) {
        char c;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

std::optional<Bytes> read_key(std::string_view text, std::string& error) {
    std::string from_input;
    if (text == "-") {
        auto line = read_input_line();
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

int wrapping_command(const std::vector<std::string_view>& args, bool wrapping) {
    const char* name = wrapping ? "wrap" : "unwrap";
    if (args.size() != 2) return fail(std::string(name) + " takes KEY and HEX (try 'varno help')");
    std::string error;
    const auto key = read_key(args[0], error);
    if (!key) return fail(error);
    const auto input = parse_hex(args[1]);
    if (!input) return fail("HEX must be pairs of hex digits");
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

int wrap_command(const std::vector<std::string_view>& args) { return wrapping_command(args, true); }
int unwrap_command(const std::vector<std::string_view>& args) { return wrapping_command(args, false); }

struct Command {
    std::string_view name;
    int (*run)(const std::vector<std::string_view>&);
};

constexpr Command commands[] = {
    {"decode", decode_command},
    {"encode", encode_command},
    {"send", send_command},
    {"listen", listen_command},
    {"genkey", genkey_command},
    {"wrap", wrap_command},
    {"unwrap", unwrap_command},
};

int run(int argc, char** argv) {
    using namespace varno_tool;
    if (argc < 2) {
        std::cerr << usage_text;
        return exit_usage;
    }
    const std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        std::cout << usage_text;
        return 0;
    }
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    for (const auto& command : commands) {
        if (command.name == name) return command.run(args);
    }
    return fail("unknown command " + quoted(name) + " (try 'varno help')");
}

}  // namespace
}  // namespace varno_tool

int main(int argc, char** argv) {
    using namespace varno_tool;
    // A closed pipe is then a failed write that is reported, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = run(argc, argv);
    if (output_lost()) return fail("cannot write to standard output", exit_system);
    return status;
}
