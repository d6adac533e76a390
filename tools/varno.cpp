// varno: build, send, receive and decode messages, and work with keys, from
// the command line. Exit status: 0 success, 1 a message that does not
// decode, 2 bad usage or input.

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fields.hpp"
#include "hex.hpp"
#include "varno.h"

namespace varno_tool {
namespace {

constexpr int exit_malformed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "usage: varno COMMAND ARGS...\n"
    "  decode FIELDS HEX   decode a message given as hex; FIELDS lists the wire types\n"
    "                      after the header, comma-separated (card8, card16, card32,\n"
    "                      array8, array16, array32, arrayofarray8); \"\" for none\n";

int fail(std::string_view message, int status = exit_usage) {
    std::cerr << "varno: " << message << "\n";
    return status;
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

struct Command {
    std::string_view name;
    std::function<int(const std::vector<std::string_view>&)> run;
};

}  // namespace
}  // namespace varno_tool

int main(int argc, char** argv) {
    using namespace varno_tool;
    const std::vector<Command> commands{
        {"decode", decode_command},
    };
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
    return fail("unknown command '" + std::string(name) + "' (try 'varno help')");
}
