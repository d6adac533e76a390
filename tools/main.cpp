// SPDX-License-Identifier: MIT
// varno: build, send, receive and decode messages, and make keys and wrap
// bytes, from the command line. Each command is in a file of its own
// (commands.hpp); this one reads the command line and starts the process.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__ELF__)
#include <link.h>
#include <cstring>
#include <filesystem>
#include <system_error>
#endif

#include "commands.hpp"
#include "text.hpp"

#include <CLI/CLI.hpp>

namespace varno_tool {
namespace {

constexpr const char* status_note =
    "Exit status: 0 success, 1 a message that does not decode, a listen that\n"
    "  timed out short of its count, a send whose answer did not come, a probe\n"
    "  with a finding, or one interrupted, 2 bad usage or input, 3 a failed\n"
    "  system call or memory that ran out.\n"
    "'varno help COMMAND' or 'varno COMMAND --help' shows one command's usage.\n";

#if defined(__ELF__)
// The version the loaded library says of itself (its note "Varno", type 1)
// and the file it came from: the library found at run time may be another
// 6.x than the headers the tool was built with.
struct LoadedLibrary {
    std::string version;
    std::string file;
};

// The first loaded object with the note: the shared library, or the program
// itself when it was linked with the static one.
int find_library_note(dl_phdr_info* info, std::size_t, void* data) {
    auto& found = *static_cast<LoadedLibrary*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        // The loader gives the object's base as a number.
        const auto* at = reinterpret_cast<const unsigned char*>(  // NOLINT(performance-no-int-to-ptr)
            info->dlpi_addr + segment.p_vaddr);
        const auto* end = at + segment.p_memsz;
        while (end - at >= static_cast<std::ptrdiff_t>(sizeof(ElfW(Nhdr)))) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            const auto* name = at + sizeof note;
            const auto* description = name + ((note.n_namesz + 3U) & ~3U);
            at = description + ((note.n_descsz + 3U) & ~3U);
            if (at > end) break;
            if (note.n_type == 1 && note.n_namesz == sizeof "Varno" &&
                std::memcmp(name, "Varno", sizeof "Varno") == 0 && note.n_descsz > 0 &&
                description[note.n_descsz - 1] == '\0') {
                found.version = reinterpret_cast<const char*>(description);
            }
        }
    }
    if (found.version.empty()) return 0;
    if (info->dlpi_name == nullptr || *info->dlpi_name == '\0') {
        found.file = "linked into the program";
        return 1;
    }
    // The loader names the file as the run path led to it
    // ("/prefix/bin/../lib/..."): the file itself is the one to show.
    std::error_code failed;
    const std::filesystem::path file = std::filesystem::canonical(info->dlpi_name, failed);
    found.file = failed ? info->dlpi_name : file.string();
    return 1;
}
#endif

// The tool's version, the library's it runs with, and the licence.
std::string version_text() {
    std::string library = "unknown";
#if defined(__ELF__)
    LoadedLibrary loaded;
    dl_iterate_phdr(find_library_note, &loaded);
    if (!loaded.version.empty()) library = loaded.version + " (" + loaded.file + ")";
#endif
    return "varno " VARNO_VERSION_STRING "\nlibVarno-6 " + library +
           "\nMIT License, Copyright (c) 2026 The Varno-6 developers\n";
}

constexpr std::string_view usage_hint = "usage: varno COMMAND [ARGS...] (commands and options: 'varno --help')";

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

// The options and positionals of command that text names, in the order it
// names them: at each place the longest name that stands there as a whole
// word ("--reply-fields" is not "--reply").
std::vector<const CLI::Option*> options_named(const CLI::App& command, const std::string& text) {
    struct Found {
        std::size_t at;
        std::size_t length;
        const CLI::Option* option;
    };
    std::vector<Found> found;
    for (const CLI::Option* option : command.get_options()) {
        // Some messages name an option without its dashes.
        std::vector<std::string> names{option->get_name()};
        for (const auto& bare : option->get_lnames()) names.push_back(bare);
        for (const auto& name : names) {
            if (name.empty()) continue;
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
                const std::size_t end = at + name.size();
                const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; };
                if ((at > 0 && word(text[at - 1])) || (end < text.size() && word(text[end]))) continue;
                found.push_back({at, name.size(), option});
            }
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.at != b.at ? a.at < b.at : a.length > b.length; });
    std::vector<const CLI::Option*> named;
    std::size_t taken_to = 0;
    for (const Found& each : found) {
        if (each.at < taken_to) continue;
        named.push_back(each.option);
        taken_to = each.at + each.length;
    }
    return named;
}

// How the usage writes an option or positional: "--schema FILE", "HOST:PORT".
std::string usage_name(const CLI::Option& option) {
    const std::string value = option.get_type_name();
    return option.get_positional() || value.empty() ? option.get_name() : option.get_name() + " " + value;
}

std::string joined(const std::vector<std::string>& words, const std::string& last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? last : ", ";
        text += words[i];
    }
    return text;
}

// Every error CLI11 reports, in the tool's words: what is wrong, named as
// the usage names it. CLI11's own sentences are not shown; its message is
// read only for which option it is about. error is the one being handled.
std::string usage_error(const CLI::App& app, const CLI::App& command, const std::string& what) {
    const std::string name = command.get_parent() == nullptr ? std::string("varno") : command.get_name();
    const auto named = options_named(command, what);
    try {
        // Called only from a handler, so there is one to rethrow.
        // cppcheck-suppress rethrowNoCurrentException
        throw;
    } catch (const CLI::ExtrasError&) {
        // What was left over, as typed, in order; after a "--", arguments
        // only.
        const auto extras = app.remaining(true);
        for (const auto& extra : extras) {
            if (extra == "--") break;
            if (extra.size() > 1 && extra.front() == '-')
                return "unknown option " + quote(extra.substr(0, extra.find('=')));
        }
        std::vector<std::string> quoted;
        quoted.reserve(extras.size());
        for (const auto& extra : extras) {
            if (extra != "--") quoted.push_back(quote(extra));
        }
        if (quoted.empty()) return "unexpected arguments";
        return (quoted.size() == 1 ? "unexpected argument " : "unexpected arguments ") + joined(quoted, " ");
    } catch (const CLI::RequiredError&) {
        std::vector<std::string> missing;
        for (const CLI::Option* option : command.get_options()) {
            if (option->get_required() && option->count() == 0) missing.push_back(usage_name(*option));
        }
        if (missing.empty()) return name == "varno" ? "varno needs a command" : name + " needs more arguments";
        return name + " needs " + joined(missing, " and ");
    } catch (const CLI::ArgumentMismatch&) {
        if (named.empty()) return name + " was given an option with too few or too many values";
        const CLI::Option& option = *named.front();
        const auto most = option.get_items_expected_max();
        if (option.get_items_expected_min() == 0 && most == 0) return option.get_name() + " takes no value";
        if (option.count() > static_cast<std::size_t>(most)) return option.get_name() + " is given more than once";
        return option.get_name() + " needs " + option.get_type_name();
    } catch (const CLI::ConversionError&) {
        if (named.empty()) return name + " was given a value it cannot take";
        const CLI::Option& option = *named.front();
        if (option.get_items_expected_max() == 0) return option.get_name() + " takes no value";
        return option.get_name() + " was given a value it cannot take";
    } catch (const CLI::ValidationError&) {
        if (named.empty()) return name + " was given a value it cannot take";
        return named.front()->get_name() + " was given a value it cannot take";
    } catch (const CLI::RequiresError&) {
        if (named.size() < 2) return name + " was given an option without the one it needs";
        return named[0]->get_name() + " needs " + usage_name(*named[1]);
    } catch (const CLI::ExcludesError&) {
        if (named.size() < 2) return name + " was given options that exclude each other";
        return "give " + named[0]->get_name() + " or " + named[1]->get_name() + ", not both";
    } catch (const CLI::ParseError&) {
    }
    return "the command line does not fit " + name + "'s usage";
}

// The command the command line runs: the deepest one parsed.
const CLI::App& command_parsed(const CLI::App& app) {
    const CLI::App* command = &app;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* sub : command->get_subcommands()) {
            command = sub;
            deeper = true;
            break;
        }
    }
    return *command;
}

int run(int argc, char** argv, Output& output) {
    if (argc < 2) {
        std::cerr << usage_hint << "\n";
        return exit_usage;
    }
    CLI::App app{"varno: build, send, receive and decode messages; make keys and wrap bytes", "varno"};
    app.formatter(std::make_shared<UsageFormatter>());
    // In the tool's words, as every command's usage inherits them.
    app.set_help_flag("-h,--help", "print this usage and exit");
    app.set_version_flag("--version", "varno " VARNO_VERSION_STRING,
                         "print the tool's and the library's versions and exit");
    app.require_subcommand(1);
    // A flag takes no value: CLI11 would take --broadcast=0 as its opposite.
    app.option_defaults()->disable_flag_override();
    Tool tool{output};
    add_decode(app, tool);
    add_encode(app, tool);
    add_send(app, tool);
    add_listen(app, tool);
    add_generate(app, tool);
    add_probe(app, tool);
    add_key_commands(app, tool);
    add_help_and_completion(app, tool);
    app.footer(fields_note() + values_note + key_usage_note() + status_note);

    const std::string first = argv[1];
    const auto known = app.get_subcommands([&first](const CLI::App* command) { return command->get_name() == first; });
    const bool option = first.size() > 1 && first.starts_with("-");
    if (!option && known.empty()) return output.usage("unknown command " + quote(first));
    if (const std::string name = first.substr(0, first.find('='));
        option && name != first && (name == "--help" || name == "--version")) {
        return output.usage(name + " takes no value");
    }
    if (option && first != "-h" && first != "--help" && first != "--version") {
        return output.usage("unknown option " + quote(first) + ": options follow the command");
    }
    if (!known.empty()) output.command = first;
    take_exec_arguments(argc, argv);
    // CLI11 would take the next argument as the value of an empty
    // "--option=", and shows the usage for "--help=x".
    for (int i = 2; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view given = argv[i];
        const std::string_view named = given.substr(0, given.find('='));
        if (!given.starts_with("--") || named == given) continue;
        if (named == "--help" || named == "--version") return output.usage(std::string(named) + " takes no value");
        if (named.size() + 1 == given.size()) return output.usage(std::string(named) + " needs a value after its =");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        output.out() << app.help();
    } catch (const CLI::CallForVersion&) {
        output.out() << version_text();
    } catch (const CLI::RuntimeError&) {
        return tool.status;  // already reported
    } catch (const CLI::ParseError& error) {
        return output.usage(usage_error(app, command_parsed(app), error.what()));
    }
    return tool.status;
}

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
            std::_Exit(exit_system);
        });
    }
};
__attribute__((init_priority(101))) const EndOutOfMemory end_out_of_memory;

}  // namespace
}  // namespace varno_tool

int main(int argc, char** argv) {
    using namespace varno_tool;
    // Standard output, which holds on to why a write failed. Never
    // destroyed: std::cout is flushed into it at exit, after static
    // destruction begins.
    auto* const buffer = new OutputBuffer;
    Output output(std::cout, std::cerr, buffer);
    if (!start_system()) return output.fail("cannot start the system's sockets", exit_system);
    std::cout.rdbuf(buffer);
    int status = 0;
    try {
        status = run(argc, argv, output);
    } catch (const std::bad_alloc&) {
        // Without building the line: there is no memory to build it in.
        (void)std::fputs("varno: out of memory\n", stderr);
        return exit_system;
    }
    // One failure, one line: lost output is reported unless a failure was.
    if (const auto lost = output.lost()) {
        return output.failed() ? std::max(status, exit_system)
                               : output.fail("cannot write to standard output" + *lost, exit_system);
    }
    return status;
}
