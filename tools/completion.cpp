// SPDX-License-Identifier: MIT
// varno help, and varno __complete: what a word on the command line may
// become, for the shell completions in completion/.
#include <algorithm>

#include "commands.hpp"
#include "text.hpp"

namespace varno_tool {
namespace {

CLI::App* command_named(CLI::App& app, const std::string& name) {
    const auto found = app.get_subcommands([&name](const CLI::App* command) { return command->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

// The commands a user may type: those in the usage.
std::vector<const CLI::App*> listed_commands(CLI::App& app) {
    std::vector<const CLI::App*> listed;
    for (const auto* each : app.get_subcommands({})) {
        if (!each->get_group().empty()) listed.push_back(each);
    }
    return listed;
}

// Whether an option may stand at the last word: not after "--".
bool options_end_before_last(const std::vector<std::string>& typed) {
    return std::find(typed.begin() + 1, typed.end() - 1, "--") != typed.end() - 1;
}

// Which positional argument the last word is: the words between the
// command and it, less the options and the values they take. A lone "-"
// (standard input) is positional, and so is every word after "--".
std::size_t positional_index(CLI::App& command, const std::vector<std::string>& typed) {
    std::size_t positional = 0;
    bool options_ended = false;
    for (std::size_t i = 1; i + 1 < typed.size(); ++i) {
        const std::string& word = typed[i];
        if (options_ended || word == "-" || !word.starts_with("-")) {
            ++positional;
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t dashes = word.find_first_not_of('-');
        if (dashes == std::string::npos) continue;  // "---": no option, no value
        const std::string name = word.substr(dashes);
        const auto options = command.get_options(
            [&](const CLI::Option* option) { return option->check_lname(name) || option->check_sname(name); });
        if (!options.empty() && word.find('=') == std::string::npos) {
            const int takes = options.front()->get_items_expected_max();
            i += static_cast<std::size_t>(std::max(0, takes < 1000 ? takes : 1));
        }
    }
    return positional;
}

// The words after "varno", the last one being completed, in; the words it
// may become, one a line, out.
void complete(CLI::App& app, const std::vector<std::string>& typed, std::ostream& out) {
    const std::string word = typed.empty() ? "" : typed.back();
    const auto offer = [&](std::string_view candidate) {
        if (candidate.starts_with(word)) out << candidate << "\n";
    };
    if (typed.size() <= 1) {
        for (const auto* each : listed_commands(app)) offer(each->get_name());
        for (const auto* option : {"--help", "--version"}) offer(option);
        return;
    }
    const std::string& name = typed.front();
    CLI::App* command = command_named(app, name);
    if (command == nullptr || command->get_group().empty()) return;
    if (name == "help") {
        if (typed.size() != 2) return;
        for (const auto* each : listed_commands(app)) {
            if (each != command) offer(each->get_name());
        }
        return;
    }
    const std::string& previous = typed[typed.size() - 2];
    const std::size_t positional = positional_index(*command, typed);
    const bool fields_here =
        ((name == "decode" || name == "encode") && positional == 0) || (name == "send" && positional == 1);
    if (previous == "--format" || previous == "-F") {
        for (const auto* format : {"text", "json"}) offer(format);
    } else if (word.starts_with("-") && !options_end_before_last(typed)) {
        for (const auto* option : command->get_options()) {
            for (const auto& long_name : option->get_lnames()) offer("--" + long_name);
        }
    } else if (previous == "--fields" || previous == "--reply-fields" || word.find(',') != std::string::npos ||
               fields_here) {
        // A field list: the types, after what is already typed up to its
        // last comma.
        const std::size_t comma = word.rfind(',');
        const std::string kept = comma == std::string::npos ? "" : word.substr(0, comma + 1);
        for (const auto& field : varno_fields::field_types) offer(kept + std::string(field.name));
    }
}

}  // namespace

void add_help_and_completion(CLI::App& app, Tool& tool) {
    auto topic = std::make_shared<std::string>();
    auto* help = app.add_subcommand("help", "show the usage of every command, or of one");
    help->add_option("COMMAND", *topic, "the command to show");
    help->callback([&app, &tool, topic] {
        std::ostream& out = tool.output.out();
        if (topic->empty()) {
            out << app.get_formatter()->make_help(&app, "varno", CLI::AppFormatMode::Normal);
        } else if (const auto* command = command_named(app, *topic);
                   command != nullptr && !command->get_group().empty()) {
            out << command->get_formatter()->make_help(command, "varno " + *topic, CLI::AppFormatMode::Normal);
        } else {
            tool.status = tool.output.usage("unknown command " + quote(*topic));
        }
    });

    // Hidden from the usage: it is the shells' to call.
    auto typed = std::make_shared<std::vector<std::string>>();
    auto* completion = app.add_subcommand("__complete", "");  // words after --
    completion->group("");
    completion->add_option("WORDS", *typed);
    completion->allow_extras();
    completion->callback([&app, &tool, typed] { complete(app, *typed, tool.output.out()); });
}

}  // namespace varno_tool
