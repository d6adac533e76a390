// SPDX-License-Identifier: MIT
// varno listen: print each datagram received, answer it if asked, and
// write what came and went to a capture if asked.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

#include "capture_writer.hpp"
#include "commands.hpp"
#include "net.hpp"
#include "reply.hpp"
#include "text.hpp"
#include "time_text.hpp"

namespace varno_tool {
namespace {

struct ListenArguments {
    std::string address;
    NumberOption count, timeout, buffer_size;
    std::string field_list;
    CLI::Option* fields_given = nullptr;
    SchemaOption schema;
    std::vector<std::string> reply;          // OPCODE FIELDS VALUES
    std::vector<std::string> reply_message;  // NAME PAIRS
    std::vector<std::string> groups;
    bool timestamps = false;
    std::string write;  // --write FILE
    CLI::Option* write_given = nullptr;
};

// Room for the largest UDP datagram, so that none is cut. Listen reads
// each datagram itself, as it came: the library's VarnoFill hands over none
// of one shorter than a header, and a capture holds what arrived.
constexpr std::size_t datagram_room = 65536;

// The socket the arguments ask for, bound and joined; -1 once the error is
// reported (status set).
int open_listener(const ListenArguments& arguments, const Endpoint& local, Output& output, int& status) {
    std::string error;
    const auto buffer_bytes = arguments.buffer_size.value("buffer-size", 0, 1u << 30, error, 4096);
    if (!buffer_bytes) {
        status = output.fail(error);
        return -1;
    }
    const int socket = open_udp(local.address.ss_family);
    if (socket < 0) {
        status = output.fail("cannot open a socket: " + socket_error_text(), exit_system);
        return -1;
    }
    const auto refused = [&](const std::string& what, int code) {
        status = output.fail(what, code);
        close_udp(socket);
        return -1;
    };
    if (arguments.buffer_size.present() && !set_receive_buffer(socket, *buffer_bytes)) {
        return refused(
            "cannot set the receive buffer to " + std::to_string(*buffer_bytes) + " bytes: " + socket_error_text(),
            exit_system);
    }
    if (!bind_udp(socket, local)) {
        return refused("cannot listen on " + quote(arguments.address) + ": " + socket_error_text(), exit_system);
    }
    for (const auto& group : arguments.groups) {
        const JoinFailure failure = join_group(socket, local.address.ss_family, group, error);
        if (failure != JoinFailure::none)
            return refused(error, failure == JoinFailure::system ? exit_system : exit_usage);
    }
    return socket;
}

// The microseconds since 1970 now, for a capture's record.
std::pair<std::int64_t, std::int64_t> now_since_1970() {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return {micros / 1000000, micros % 1000000};
}

int run_listen(ListenArguments& arguments, Output& output) {
    std::string error;
    const auto count = arguments.count.value("count", 0, 1000000, error);
    const auto timeout = arguments.timeout.value("timeout", 0, 86400, error);
    if (!count || !timeout) return output.usage(error);
    Layout layout;
    if (const int status = schema_layout(arguments.schema, layout, output); status != 0) return status;
    if (arguments.fields_given->count() != 0) {
        if (layout.schema != nullptr)
            return output.usage("--fields and --schema each say what the fields are: give one");
        if (const int status = field_layout(arguments.field_list, layout, output); status != 0) return status;
    }
    if (!arguments.reply.empty() && !arguments.reply_message.empty()) {
        return output.usage("--reply and --reply-message each give the answer: give one");
    }
    std::optional<Reply> reply;
    if (!arguments.reply.empty()) {
        reply = parse_reply(arguments.reply, error);
        if (!reply) return output.fail(error);
    } else if (!arguments.reply_message.empty()) {
        if (layout.schema == nullptr) return output.usage("--reply-message needs --schema FILE");
        reply = parse_reply_message(arguments.reply_message, *layout.schema, error);
        if (!reply) return output.fail(error);
    }
    if (reply) {
        int status = 0;
        if (const std::string why = never_answered(*reply, layout, status); !why.empty())
            return output.fail(why, status);
    }
    if (arguments.write_given->count() != 0 && arguments.write.empty())
        return output.usage("--write needs a file name");
    const auto local = resolve(arguments.address, "127.0.0.1", error);
    if (!local) return output.fail(error);
    const std::unique_ptr<std::uint8_t[]> storage(new (std::nothrow) std::uint8_t[datagram_room]);
    if (storage == nullptr) return output.fail("out of memory", exit_system);
    int status = 0;
    const int socket = open_listener(arguments, *local, output, status);
    if (socket < 0) return status;
    std::optional<CaptureWriter> capture =
        arguments.write_given->count() != 0 ? CaptureWriter::create(arguments.write, error) : std::nullopt;
    if (arguments.write_given->count() != 0) {
        if (!capture) {
            close_udp(socket);
            return output.fail("cannot write the capture " + quote(arguments.write) + ": " + error, exit_system);
        }
    }
    const Endpoint bound = local_address(socket);
    const std::string address = describe(reinterpret_cast<const sockaddr*>(&bound.address), bound.length);
    // Ctrl-C or a kill from here on ends listening as the timeout would,
    // with the summary; caught before the first line, so that whoever
    // waits for it can signal at once.
    catch_stop_signals();
    const auto renderer = output.renderer(arguments.timestamps);
    renderer->listening(address);
    if (!output.writable()) {  // nowhere to print what comes: main reports it
        close_udp(socket);
        return 0;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(*timeout);
    ListenCounts counts;
    std::uint32_t unmatched = 0;
    std::string capture_lost;
    const auto record = [&](const sockaddr_storage& from, const sockaddr_storage& to,
                            std::span<const std::uint8_t> bytes) {
        if (!capture || !capture_lost.empty()) return;
        const auto [seconds, micros] = now_since_1970();
        if (!capture->write(from, to, bytes, seconds, micros)) capture_lost = capture->error();
    };
    // Waits are short enough to see a stop signal where it does not
    // interrupt them (Windows).
    constexpr int longest_wait_ms = 250;
    while ((*count == 0 || counts.received < *count) && !stop_requested() && capture_lost.empty()) {
        int wait_ms = longest_wait_ms;
        if (*timeout != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            wait_ms = static_cast<int>(std::min<long long>(left.count(), longest_wait_ms));
        }
        // What the last batch printed goes out before waiting for the next.
        if (!wait_readable(socket, 0)) {
            output.out().flush();
            if (!output.writable()) break;
            if (!wait_readable(socket, wait_ms)) continue;  // timed out or interrupted: the loop re-checks
        }
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        clear_socket_error();
        const long got = receive_from(socket, storage.get(), datagram_room, from, from_length);
        // A receive that failed is no datagram: a transient failure is tried
        // again, any other ends listening as a failed system call.
        if (got < 0) {
            if (transient_socket_error(socket_error_code())) continue;
            const std::string reason = socket_error_text();
            close_udp(socket);
            return output.fail("receiving on " + quote(arguments.address) + " failed: " + reason, exit_system);
        }
        ++counts.received;
        const std::span<const std::uint8_t> bytes(storage.get(),
                                                  std::min(static_cast<std::size_t>(got), datagram_room));
        record(from, bound.address, bytes);
        const std::string sender =
            describe(reinterpret_cast<const sockaddr*>(&from), static_cast<socklen_t>(from_length));
        const Decoded request = decode_datagram(bytes, layout);
        renderer->message(request, {std::nullopt, sender, {}, time_now_text()});
        if (!request.whole()) {
            ++counts.undecoded;
        } else if (reply) {
            // Each reason goes on the message's own line (and JSON object);
            // the one error line is the count at the end.
            std::string why;
            const auto answer = answer_to(*reply, request, why);
            varno::buffer message;
            if (answer) {
                auto encoded = encode_message(reply->version.value_or(request.header.version), reply->opcode,
                                              std::nullopt, *answer);
                if (encoded) {
                    message = std::move(*encoded);
                } else {
                    why = encoded.error().reason;
                }
            }
            bool replied = false;
            if (!message.empty()) {
                const std::string failure =
                    send_datagram(socket, message.c_buffer(), message.bytes().size(), from, from_length);
                replied = failure.empty();
                if (!replied) why = "sending failed: " + failure;
            }
            if (replied) {
                ++counts.answered;
                record(bound.address, from, message.bytes());
                renderer->answered(sender, message.bytes().size());
            } else {
                ++(answer ? counts.unanswered : unmatched);
                renderer->not_answered(sender, why);
            }
        }
        if (!output.writable()) break;  // output lost
    }
    counts.dropped = kernel_drops(socket);
    close_udp(socket);
    if (capture && !capture->close() && capture_lost.empty()) capture_lost = capture->error();
    if (!output.writable()) return 0;  // main reports the lost output, its one line
    counts.unanswered += unmatched;
    renderer->summary(counts);
    const std::string dropped =
        counts.dropped.value_or(0) == 0 ? "" : " (" + std::to_string(*counts.dropped) + " dropped by the system)";
    const auto of_received = [&](std::uint32_t n, std::string_view what) {
        return std::to_string(n) + " of " + std::to_string(counts.received) + std::string(what) + dropped;
    };
    if (!capture_lost.empty()) {
        return output.fail("cannot write the capture " + quote(arguments.write) + ": " + capture_lost, exit_system);
    }
    if (*count != 0 && counts.received < *count) {
        return output.fail(std::string(stop_requested() ? "interrupted" : "timed out") + " after " +
                               std::to_string(counts.received) + " of " + std::to_string(*count) + " messages" +
                               dropped,
                           exit_malformed);
    }
    const char* const messages = counts.received == 1 ? " message" : " messages";
    if (counts.unanswered != unmatched) {
        return output.fail(of_received(counts.unanswered - unmatched, std::string(messages) + " could not be answered"),
                           exit_system);
    }
    if (unmatched != 0) {
        return output.fail(of_received(unmatched, std::string(messages) + " lacked a field the answer echoes"),
                           exit_malformed);
    }
    if (counts.undecoded != 0) {
        return output.fail(of_received(counts.undecoded,
                                       counts.received == 1 ? " datagram did not decode" : " datagrams did not decode"),
                           exit_malformed);
    }
    // Nothing failed, but datagrams were lost before they could be read.
    if (!dropped.empty())
        return output.fail(
            std::to_string(*counts.dropped) + " datagrams dropped by the system (try a larger --buffer-size)", 0);
    return 0;
}

}  // namespace

void add_listen(CLI::App& app, Tool& tool) {
    auto arguments = std::make_shared<ListenArguments>();
    auto* listen =
        app.add_subcommand("listen", "print sender, header and fields of each datagram received, and answer if asked");
    listen->add_option("[HOST:]PORT", arguments->address, "where to listen (host 127.0.0.1 unless given)")->required();
    arguments->count.given =
        listen->add_option("-c,--count", arguments->count.text, "stop after N messages")->type_name("N");
    arguments->timeout.given =
        listen->add_option("-t,--timeout", arguments->timeout.text, "stop after S seconds (0: no limit)")
            ->type_name("S");
    arguments->fields_given =
        listen->add_option("--fields", arguments->field_list, "decode each message as these fields (hex dump without)")
            ->type_name("FIELDS");
    listen->add_flag("--timestamps", arguments->timestamps,
                     "begin each datagram's line with its time of arrival (UTC, RFC 3339, microseconds)");
    listen
        ->add_option("--join", arguments->groups, "join the multicast GROUP (IPv4 or IPv6, as the socket); may repeat")
        ->type_name("GROUP")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);  // one GROUP each time: what follows is the address
    listen
        ->add_option("--reply", arguments->reply,
                     "answer each message that decodes with this one; in VALUES (space-separated) @N echoes "
                     "the request's field N")
        ->expected(3)
        ->type_name("OPCODE FIELDS VALUES");
    arguments->schema.add_to(*listen);
    listen
        ->add_option("--reply-message", arguments->reply_message,
                     "with --schema: answer with the message NAME, FIELD=VALUE pairs space-separated, "
                     "FIELD=@NAME echoing the request's field NAME")
        ->expected(2)
        ->type_name("NAME PAIRS");
    arguments->write_given =
        listen
            ->add_option("-w,--write", arguments->write,
                         "write every datagram received and every answer sent to FILE, a pcap capture")
            ->type_name("FILE");
    arguments->buffer_size.given =
        listen
            ->add_option("--buffer-size", arguments->buffer_size.text,
                         "ask the system to hold N bytes of datagrams waiting to be read (SO_RCVBUF)")
            ->type_name("N");
    add_format(*listen, tool);
    listen->footer(fields_note());
    listen->callback([&tool, arguments] { tool.status = run_listen(*arguments, tool.output); });
}

}  // namespace varno_tool
