// SPDX-License-Identifier: MIT
// varno encode: a message as hex.
#include <memory>

#include "commands.hpp"
#include "text.hpp"

namespace varno_tool {

// Puts encode on the command line; when it is chosen, the callback builds the message from the
// parsed arguments and prints its bytes as one line of hex.
void add_encode(CLI::App& app, Tool& tool) {
    auto arguments = std::make_shared<MessageArguments>();
    auto* encode = app.add_subcommand("encode", "print a message as hex");
    arguments->add_to(*encode);
    encode->footer(fields_note() + values_note);
    encode->callback([&tool, arguments] {
        const auto message = build_message(*arguments, tool.output, tool.status);
        // After a failed build no hex is printed and the status stands.
        if (tool.status != 0) return;
        const auto bytes = message.bytes();
        tool.output.out() << to_hex(bytes.data(), bytes.size()) << "\n";
    });
}

}  // namespace varno_tool
