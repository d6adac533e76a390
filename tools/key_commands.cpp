// SPDX-License-Identifier: MIT
// varno genkey, wrap and unwrap: keys and the bytes wrapped under them.
#include <cstdint>

#include "commands.hpp"
#include "text.hpp"

namespace varno_tool {
namespace {

// Makes random keys and wraps or unwraps bytes under a key, with hex going in and out. One
// function, wrapping, serves both directions, chosen by a flag that each subcommand's callback
// carries. The results go to the tool's output and the exit status to the tool.
constexpr const char* key_note =
    "KEY: 16 hex digits, or - to read one line of them from standard input\n"
    "  (keeps the key out of the process list).\n";

int genkey(Output& output) {
    VarnoAuthKey key;
    // The library aborts rather than give a key from no secure source.
    abort_with_line("varno: the system has no secure random source to make a key from\n", exit_system);
    VarnoGenerateKey(&key);
    // Undoes the abort message set above, which is meant for key generation alone.
    abort_as_usual();
    output.out() << to_hex(key.data, sizeof key.data) << "\n";
    return 0;
}

int wrapping(const std::string& key_text, const std::string& hex, bool wrap, Output& output) {
    if (key_text == "-" && hex == "-") return output.usage("KEY and HEX cannot both come from standard input");
    int status = 0;
    const auto key = read_key(key_text, output, status);
    if (!key) return status;
    const auto input = read_hex(hex, output, status);
    if (!input) return status;
    if (input->size() > static_cast<std::size_t>(INT32_MAX) - 7) return output.fail("input too long");
    const auto count = static_cast<int32_t>(input->size());
    if (wrap) {
        Bytes wrapped((input->size() + 7) / 8 * 8);
        VarnoWrap(input->data(), key->data(), wrapped.data(), count);
        output.out() << to_hex(wrapped) << "\n";
    } else {
        if (input->size() % 8 != 0) return output.fail("wrapped bytes come in whole blocks of 8");
        Bytes unwrapped(input->size());
        VarnoUnwrap(input->data(), key->data(), unwrapped.data(), count);
        output.out() << to_hex(unwrapped) << "\n";
    }
    return 0;
}

}  // namespace

void add_key_commands(CLI::App& app, Tool& tool) {
    auto* generate = app.add_subcommand("genkey", "print a fresh random key as hex");
    generate->callback([&tool] { tool.status = genkey(tool.output); });

    for (const bool wrap : {true, false}) {
        // A new pair for each pass keeps the arguments of wrap and unwrap apart. The callback's
        // copy of the pointer keeps them alive until it runs.
        auto texts = std::make_shared<std::pair<std::string, std::string>>();  // KEY, HEX
        auto* command = app.add_subcommand(
            wrap ? "wrap" : "unwrap",
            wrap ? "wrap bytes under an 8-byte key" : "unwrap bytes wrapped under an 8-byte key (whole blocks)");
        command->add_option("KEY", texts->first, "16 hex digits, or - to read them from standard input")->required();
        command->add_option("HEX", texts->second, "the bytes as hex, or - to read them from standard input")
            ->required();
        command->footer(key_note);
        command->callback(
            [&tool, texts, wrap] { tool.status = wrapping(texts->first, texts->second, wrap, tool.output); });
    }
}

std::string key_usage_note() { return key_note; }

}  // namespace varno_tool
