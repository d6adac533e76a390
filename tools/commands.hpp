// SPDX-License-Identifier: MIT
// The tool's commands, each in its own file: add_NAME puts the command and
// its options on the command line, to run as tool's when it is chosen.
#pragma once

#include <CLI/CLI.hpp>

#include "options.hpp"

namespace varno_tool {

void add_decode(CLI::App& app, Tool& tool);
void add_encode(CLI::App& app, Tool& tool);
void add_send(CLI::App& app, Tool& tool);
void add_listen(CLI::App& app, Tool& tool);
void add_generate(CLI::App& app, Tool& tool);
void add_probe(CLI::App& app, Tool& tool);
// Takes what follows probe's --exec off the command line (the peer's own
// command and options), before the line is parsed.
void take_exec_arguments(int& argc, char** argv);
void add_key_commands(CLI::App& app, Tool& tool);  // genkey, wrap, unwrap
std::string key_usage_note();
// help, and the hidden __complete the shell completions call.
void add_help_and_completion(CLI::App& app, Tool& tool);

}  // namespace varno_tool
