// SPDX-License-Identifier: MIT
// varno send: one message (or any bytes) as one datagram, and its answer
// waited for if asked.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "commands.hpp"
#include "net.hpp"
#include "text.hpp"
#include "time_text.hpp"

namespace varno_tool {
namespace {

// Checks the arguments, builds the datagram, opens a socket, then sends and, if asked, waits and
// sends again until an answer, a stop or the last retry. Bad usage is found before a socket is
// open, so those early returns have nothing to close. raw_datagram and open_sender report their
// own errors and pass the exit status back by reference, and run_send returns it as it is.
// add_send must have set the option pointers first, since they are used without a null check.
struct SendArguments {
    MessageArguments message;
    std::string destination;
    std::string reply_fields;
    // Its count tells an absent option from one given as "", which is a valid list of no fields.
    CLI::Option* reply_given = nullptr;
    bool wait_reply = false;
    NumberOption timeout, retries, multicast_ttl;
    bool broadcast = false;
    std::string raw;  // --raw HEX: these bytes, as they are
    CLI::Option* raw_given = nullptr;
    std::string bind;  // --bind ADDR:PORT: the source address
    CLI::Option* bind_given = nullptr;
};

// The bytes of --raw in a buffer of their own; status set (and the buffer
// empty) when not.
varno::buffer raw_datagram(const SendArguments& arguments, Output& output, int& status) {
    // Any bytes at all, well-formed or not: what a tester sends a peer.
    if (arguments.message.fields_given->count() != 0 || !arguments.message.message.empty()) {
        status = output.usage("--raw gives the whole datagram: give no FIELDS, VALUES or --message with it");
        return {};
    }
    const auto bytes = read_hex(arguments.raw, output, status);
    if (!bytes) return {};
    constexpr std::size_t largest = 65507;  // the most a UDP datagram over IPv4 carries
    if (bytes->size() > largest) {
        status = output.fail("--raw: " + std::to_string(bytes->size()) + " bytes, at most " + std::to_string(largest));
        return {};
    }
    auto* storage = static_cast<CARD8*>(std::malloc(std::max<std::size_t>(bytes->size(), 1)));
    if (storage == nullptr) {
        status = output.fail("out of memory", exit_system);
        return {};
    }
    if (!bytes->empty()) std::memcpy(storage, bytes->data(), bytes->size());
    const auto size = static_cast<int32_t>(bytes->size());
    return varno::buffer(varno::adopt, VarnoBuffer{storage, size, size, size});
}

// A socket of the destination's family, from --bind if given, set up for
// broadcast and multicast as asked; -1 once the error is reported.
int open_sender(const SendArguments& arguments, const Endpoint& destination, std::uint32_t hops, Output& output,
                int& status) {
    // Stays empty without --bind, and the system then picks the source address and port.
    std::optional<Endpoint> source;
    if (arguments.bind_given->count() != 0) {
        std::string error;
        source = resolve(arguments.bind, nullptr, error);
        if (!source) {
            status = output.fail("--bind: " + error);
            return -1;
        }
        // A socket has one address family, so a source of the other could not be bound to it.
        if (source->address.ss_family != destination.address.ss_family) {
            status = output.fail("--bind " + quote(arguments.bind) + " is not of the destination's family");
            return -1;
        }
    }
    const int socket = open_udp(destination.address.ss_family);
    if (socket < 0) {
        status = output.fail("cannot open a socket: " + socket_error_text(), exit_system);
        return -1;
    }
    // The error text is taken before close_udp, which could replace the socket's last error. The
    // -1 lets each failing step return this call directly.
    const auto refused = [&](const std::string& what) {
        status = output.fail(what + ": " + socket_error_text(), exit_system);
        close_udp(socket);
        return -1;
    };
    if (source && !bind_udp(socket, *source)) return refused("cannot bind to " + quote(arguments.bind));
    // Each setting is touched only when its option was given. hops is already checked by the
    // caller to be from 1 to 255, so the cast to int keeps its value.
    if ((arguments.broadcast && !allow_broadcast(socket)) ||
        (arguments.multicast_ttl.present() &&
         !set_multicast_hops(socket, destination.address.ss_family, static_cast<int>(hops)))) {
        return refused("cannot set up the socket for broadcast or multicast");
    }
    // From here the caller owns the socket and must close it.
    return socket;
}

int run_send(SendArguments& arguments, Output& output) {
    std::string error;
    const auto destination = resolve(arguments.destination, nullptr, error);
    if (!destination) return output.fail(error);
    // The answer, when one is waited for, reads as --reply-fields, else as
    // the schema, else as hex.
    if (arguments.wait_reply && arguments.reply_given->count() != 0) {
        return output.usage("--wait-reply and --reply-fields each wait for the answer: give one");
    }
    const bool waiting = arguments.wait_reply || arguments.reply_given->count() != 0;
    Layout answer;
    if (const int status = schema_layout(arguments.message.schema, answer, output); status != 0) return status;
    if (arguments.reply_given->count() != 0) {
        answer.schema = nullptr;
        if (const int status = field_layout(arguments.reply_fields, answer, output); status != 0) return status;
    }
    const auto timeout = arguments.timeout.value("timeout", 5, 86400, error);
    const auto retries = arguments.retries.value("retries", 0, 100, error);
    if (!timeout || !retries) return output.usage(error);
    int status = 0;
    varno::buffer message;
    if (arguments.raw_given->count() != 0) {
        message = raw_datagram(arguments, output, status);
    } else {
        message = build_message(arguments.message, output, status);
    }
    if (status != 0) return status;
    const auto hops = arguments.multicast_ttl.value("multicast-ttl", 1, 255, error, 1);
    if (!hops) return output.usage(error);
    const int socket = open_sender(arguments, *destination, *hops, output, status);
    if (socket < 0) return status;

    const std::string to = describe(reinterpret_cast<const sockaddr*>(&destination->address), destination->length);
    const auto renderer = output.renderer();
    // Room for the largest answer, read as it came, however short.
    constexpr std::size_t room = 65536;
    std::unique_ptr<std::uint8_t[]> storage;
    if (waiting) {
        storage.reset(new (std::nothrow) std::uint8_t[room]);
        if (storage == nullptr) {
            close_udp(socket);
            return output.fail("out of memory", exit_system);
        }
    }
    using Clock = std::chrono::steady_clock;
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (const std::string failure = send_datagram(socket, message.c_buffer(), message.bytes().size(),
                                                      destination->address, destination->length);
            !failure.empty()) {
            status = output.fail("sending to " + quote(arguments.destination) + " failed: " + failure, exit_system);
            break;
        }
        renderer->sent(to, message.bytes().size());
        if (!waiting) break;
        // Ctrl-C or a kill while waiting ends it with its closing line.
        if (attempt == 0) catch_stop_signals();
        // One answer, from the peer sent to: datagrams from anywhere else
        // are passed over.
        const auto deadline = Clock::now() + std::chrono::seconds(*timeout);
        std::optional<Decoded> reply;
        while (!reply && !stop_requested()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            // Short waits, to see a stop where a signal does not interrupt one.
            if (!wait_readable(socket, static_cast<int>(std::min<long long>(left, 250)))) continue;
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const long got = receive_from(socket, storage.get(), room, from, from_length);
            if (got < 0 || from_length <= 0 || !same_endpoint(from, destination->address)) continue;
            reply = decode_datagram({storage.get(), std::min(static_cast<std::size_t>(got), room)}, answer);
            renderer->message(*reply, {std::nullopt, to, {}, time_now_text()});
        }
        if (reply) {
            if (!reply->whole()) status = output.fail("the answer from " + to + " did not decode", exit_malformed);
            break;
        }
        const std::string sends = std::to_string(attempt + 1) + (attempt == 0 ? " send" : " sends");
        if (stop_requested()) {
            status = output.fail("interrupted: no answer from " + to + " after " + sends, exit_malformed);
            break;
        }
        if (attempt == *retries) {
            status = output.fail("no answer from " + to + " within " + std::to_string(*timeout) + " s, after " + sends,
                                 exit_malformed);
            break;
        }
    }
    close_udp(socket);
    return status;
}

}  // namespace

// CLI11 keeps references to the fields bound here and fills them when the command line is parsed,
// after this function has returned. That is why the arguments live in a shared_ptr.
void add_send(CLI::App& app, Tool& tool) {
    auto arguments = std::make_shared<SendArguments>();
    auto* send = app.add_subcommand("send", "send a message as one datagram, and wait for its answer if asked");
    send->add_option("HOST:PORT", arguments->destination, "where to send it")->required();
    arguments->message.add_to(*send);
    arguments->reply_given = send->add_option("--reply-fields", arguments->reply_fields,
                                              "wait for one answer from HOST:PORT and decode it as these")
                                 ->type_name("FIELDS");
    // The number stays text until run_send checks it, so that the error can name the option and
    // its range.
    arguments->timeout.given =
        send->add_option("-t,--timeout", arguments->timeout.text, "wait S seconds for the answer (default 5)")
            ->type_name("S");
    arguments->retries.given =
        send->add_option("--retries", arguments->retries.text, "send again N times when no answer comes (default 0)")
            ->type_name("N");
    send->add_flag("--wait-reply", arguments->wait_reply,
                   "wait for one answer from HOST:PORT and decode it as the schema has it (hex without)");
    send->add_flag("--broadcast", arguments->broadcast, "allow a broadcast address (SO_BROADCAST)");
    arguments->raw_given = send->add_option("--raw", arguments->raw,
                                            "send these bytes as they are, well-formed or not, in place of a message "
                                            "(- reads them from standard input)")
                               ->type_name("HEX");
    arguments->bind_given = send->add_option("--bind", arguments->bind, "send from this address and port (port 0: any)")
                                ->type_name("ADDR:PORT");
    arguments->multicast_ttl.given = send->add_option("--multicast-ttl", arguments->multicast_ttl.text,
                                                      "hops a multicast datagram may take (default 1)")
                                         ->type_name("N");
    add_format(*send, tool);
    send->footer(fields_note() + values_note);
    // The copy of the pointer held by the callback keeps the arguments alive. tool is held by
    // reference and must outlive the app; its status carries the result out, as a callback returns
    // nothing.
    send->callback([&tool, arguments] { tool.status = run_send(*arguments, tool.output); });
}

}  // namespace varno_tool
