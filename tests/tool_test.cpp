// SPDX-License-Identifier: MIT
// The varno tool as a user runs it: output, one-line errors, exit status.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <regex>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#ifdef VARNO_TOOL_PCAP
#include <pcap/pcap.h>
#endif

#include "field_types.hpp"
#include "udp_pair.hpp"
#include "varno.h"

namespace {

// What one finished command left behind. The helpers below fill it once the process has ended, so
// both texts are whole. Across the tests the status broadly reads: 0 for success, 1 when a
// message, answer, count or probed peer was not as asked, 2 for wrong usage or input, and 3 when
// the system failed the tool, such as a lost output or a port in use.
struct ToolRun {
    int status;  // exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file. FragileServer
// leans on that when it polls for its pid file. The file is opened in text mode, so on Windows
// CRLF arrives as a plain newline and the expected texts need no second form.
std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// The shell the commands below go through: sh, or cmd.exe on Windows,
// which takes double quotes and wants the whole line quoted once more.
#ifdef _WIN32
std::string quote(const std::string& word) { return "\"" + word + "\""; }
std::string shell_line(const std::string& command) { return "\"" + command + "\""; }
// On Windows the raw value is already the exit code, so nothing is unpacked here, unlike the POSIX
// twin below.
int exit_status(int raw) { return raw; }
int process_id() { return _getpid(); }
FILE* open_pipe(const std::string& command) { return _popen(shell_line(command).c_str(), "r"); }
int close_pipe(FILE* pipe) { return _pclose(pipe); }
// A constant and not a macro: tests ask for it at run time and skip themselves, so their bodies
// are compiled whichever way it is set.
constexpr bool posix_shell = false;
#else
// Inside single quotes sh leaves everything alone except a single quote, so a word may hold
// spaces, $ or backslashes but no quote. An empty word becomes '' and still arrives as an
// argument, which the cases with empty FIELDS or values depend on.
std::string quote(const std::string& word) { return "'" + word + "'"; }
std::string shell_line(const std::string& command) { return command; }
// Unpacks the wait status that system and pclose return. On Linux an exit code of 3 comes back as
// 768, and WEXITSTATUS turns it into 3 again. A process ended by a signal has no exit code, so it
// becomes -1 and cannot be mistaken for any status the tests expect.
int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
int process_id() { return static_cast<int>(getpid()); }
FILE* open_pipe(const std::string& command) { return popen(command.c_str(), "r"); }
// Waits for the command to end and returns its wait status, which still has to go through
// exit_status.
int close_pipe(FILE* pipe) { return pclose(pipe); }
constexpr bool posix_shell = true;
#endif

// The tool as the shell starts it: through the target's emulator in cross
// builds (VARNO_TOOL_LAUNCHER, words separated by spaces).
std::vector<std::string> tool_argv() {
    std::vector<std::string> words;
    // Extraction splits on runs of white space, so an empty launcher adds no words and the tool's
    // file is then the first one. A launcher word cannot itself hold a space.
    std::istringstream launcher(VARNO_TOOL_LAUNCHER);
    for (std::string word; launcher >> word;) words.push_back(word);
    // Added whole and not split, so a tool path with a space in it stays one word here, and
    // tool_command quotes it.
    words.emplace_back(VARNO_TOOL_FILE);
    return words;
}

// The words quoted and joined for a shell, ending in a space, so callers put the subcommand
// straight after it: tool_command() + "genkey". run_script relies on the same quoting in another
// way, explained there.
std::string tool_command() {
    std::string command;
    for (const auto& word : tool_argv()) command += quote(word) + " ";
    return command;
}

// Arguments are quoted for the shell; none of the cases holds a quote.
ToolRun run_tool(const std::vector<std::string>& args) {
    // CTest runs test processes side by side: each takes files of its own.
    static int runs = 0;
    // The process id keeps test processes apart and the counter keeps the runs of one process
    // apart, so no run reads another's output. A process id of 41 and the second run give a name
    // ending in 41.2, to which .out and .err are added.
    const std::string base = ::testing::TempDir() + "varno_tool_test." + std::to_string(process_id()) +
                             "." + std::to_string(++runs);
    std::string command = tool_command();
    for (const auto& arg : args) command += " " + quote(arg);
    // Both streams go to files and not to one pipe, so they can be checked separately and neither
    // can fill up while the other is being read.
    command += " >" + quote(base + ".out") + " 2>" + quote(base + ".err");
    const int raw = std::system(shell_line(command).c_str());
    // std::system returns after the command has ended, so the files are finished when they are
    // read here. They must be read before the two removes below.
    ToolRun run{exit_status(raw), slurp(base + ".out"), slurp(base + ".err")};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

// Counts newline characters, not pieces of text: a last line without its newline does not count.
// Expecting 1 for an error therefore also demands that the tool ended its line.
int line_count(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(ToolDecode, PrintsHeaderAndFields) {
    // The length 0x12 is 18: two bytes of card16, four of array8 (a two-byte count and "ab"),
    // seven of arrayofarray8 (a one-byte count, then 0002 6162 and 0000) and four of card32 make
    // 17, and the last ff is the eighteenth. Nothing names that byte, so it is reported as unread,
    // yet the status stays 0.
    const ToolRun run = run_tool({"decode", "card16,array8,arrayofarray8,card32",
                              "0001 0002 0012 1234 00026162 0200026162 0000 01020304 ff"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "header: version 1, opcode 2, length 18\n"
              "field 1 card16: 4660 (0x1234)\n"
              "field 2 array8: 2 bytes: 61 62 \"ab\"\n"
              "field 3 arrayofarray8: 2 elements: [2 bytes: 61 62 \"ab\"], [0 bytes]\n"
              "field 4 card32: 16909060 (0x01020304)\n"
              "unread: 1 byte\n");
    EXPECT_EQ(run.err, "");
}

TEST(ToolDecode, ArraysOfValues) {
    // The length 0x0b covers one byte of card8 and five for each array: a one-byte count, then two
    // 16-bit values or one 32-bit value. The counts of these arrays are one byte where array8 has
    // two. CARD8 is accepted in capitals and printed in small letters.
    const ToolRun run = run_tool({"decode", "CARD8,array16,array32", "00010002000b ff 021234abcd 0101020304"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("field 1 card8: 255 (0xff)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("field 2 array16: 2 values: 4660 (0x1234), 43981 (0xabcd)\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("field 3 array32: 1 value: 16909060 (0x01020304)\n"), std::string::npos)
        << run.out;
}

TEST(ToolDecode, ErrorsAreOneLineWithNonZeroExit) {
    struct Case {
        std::vector<std::string> args;
        int want_status;
        std::string want_in_error;
    };
    // Status 1 is for input that is proper hex but not a proper message, status 2 for hex, fields
    // or arguments the tool cannot take at all. In the first case the count 0005 asks for five
    // bytes and one is left. The header case has five bytes where a header needs six. A trailing
    // comma leaves an empty field type, and after "--" the word --opcode is read as FIELDS and no
    // longer as an option.
    const std::vector<Case> cases{
        {{"decode", "card16,array8", "000100020005 1234 0005 61"}, 1, "field 2 (array8) runs past the end"},
        {{"decode", "card16", "000100020000 1234"}, 1, "the header's length is 0 but 2 bytes follow"},
        {{"decode", "card16", "000100020009 1234"}, 1, "the header's length is 9 but 2 bytes follow"},
        {{"decode", "", "0001000200"}, 1, "header runs past the end"},
        {{"decode", "card16", "00010002000x"}, 2, "hex"},
        {{"decode", "card16", "0001000200000"}, 2, "hex"},
        {{"decode", "card16,float", "000100020000"}, 2, "unknown field type 'float'"},
        {{"decode", "card16,", "000100020000"}, 2, "unknown field type ''"},
        {{"decode", "card16"}, 2, "decode needs FIELDS and HEX"},
        {{"decode", "--", "--opcode", "000100020000"}, 2, "unknown field type '--opcode'"},
        {{"nonsense"}, 2, "unknown command"},
    };
    for (const auto& c : cases) {
        // Names the failing case by its last argument, since every case runs through the same
        // lines.
        SCOPED_TRACE(c.args.back());
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, c.want_status);
        EXPECT_NE(run.err.find(c.want_in_error), std::string::npos) << run.err;
        EXPECT_EQ(line_count(run.err), 1) << run.err;
    }
}

TEST(ToolDecode, FieldsDecodedBeforeTheShortOneArePrinted) {
    // The same bytes as the first error case above: array8 claims five bytes and one remains. What
    // was decoded before that point has to be on standard output already, so a user sees how far
    // the message made sense.
    const ToolRun run = run_tool({"decode", "card16,array8", "000100020005 1234 0005 61"});
    EXPECT_EQ(run.out, "header: version 1, opcode 2, length 5\nfield 1 card16: 4660 (0x1234)\n");
}

TEST(ToolDecode, ALengthThatIsNotTheBytesAfterTheHeaderIsSaid) {
    // Fields are read no further than the length; what it covers is shown.
    const ToolRun longer = run_tool({"decode", "card16,card16", "000100020002 1234 5678"});
    EXPECT_EQ(longer.status, 1);
    // Field 2 has no bytes left inside a length of 2, although 5678 follows. The error is still
    // the mismatch and not a field running past the end, because the wrong length is the cause of
    // the other.
    EXPECT_EQ(longer.out, "header: version 1, opcode 2, length 2\nfield 1 card16: 4660 (0x1234)\n");
    EXPECT_EQ(longer.err, "varno: the header's length is 2 but 4 bytes follow\n");
    // In JSON the error is part of the object on standard output. One byte after the header also
    // checks the singular, "1 byte follows".
    const ToolRun shown_as_hex = run_tool({"decode", "--format", "json", "", "000100020003 12"});
    EXPECT_EQ(shown_as_hex.status, 1);
    EXPECT_NE(shown_as_hex.out.find("\"error\":\"the header's length is 3 but 1 byte follows\""), std::string::npos)
        << shown_as_hex.out;
}

TEST(ToolEncode, PrintsTheMessageAsHex) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // Without options the header is version 1, opcode 0 and the true length. --length 99 writes
    // 0x63 although one byte follows, which lets a user make a wrong message on purpose. In the
    // list 6162,- the dash is an empty element: 02 0002 6162 0000 is seven bytes, the array16 adds
    // five and the empty array32 one, 13 in all, hence 000d. The last case shows a dash as an
    // empty array8 or array16 and an empty argument as an empty list.
    const std::vector<Case> cases{
        {{"encode", "card16,array8", "4660", "6162"}, "000100000006123400026162\n"},
        {{"encode", "--header-version", "3", "--opcode", "0x10", ""}, "000300100000\n"},
        {{"encode", "--header-version=3", "--opcode=0x10", ""}, "000300100000\n"},
        {{"encode", "--length", "99", "card8", "255"}, "0001000000" "63" "ff\n"},
        {{"encode", "card8", "--opcode", "2", "--", "255"}, "000100020001ff\n"},
        {{"encode", "arrayofarray8,array16,array32", "6162,-", "1,0xffff", ""},
         "00010000000d" "0200026162" "0000" "020001ffff" "00\n"},
        {{"encode", "array8,arrayofarray8,array16", "-", "", "-"}, "000100000004" "0000" "00" "00\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // args[1] labels the case: it is the field list or the first option, whichever comes first
        // in that row.
        EXPECT_EQ(run.out, c.want) << c.args[1];
    }
}

TEST(ToolUsage, HelpVersionAndTheHintFollowTheUsualConventions) {
    struct Case {
        std::vector<std::string> args;
        int want_status;
        std::string want_in_out;  // empty: nothing on stdout
        int want_error_lines;
    };
    const std::vector<Case> cases{
        {{}, 2, "", 1},
        {{"--version"}, 0, std::string("varno ") + VARNO_VERSION_STRING + "\n", 0},
        {{"--help"}, 0, "Usage: varno [OPTIONS] SUBCOMMAND", 0},
        {{"help"}, 0, "Usage: varno [OPTIONS] SUBCOMMAND", 0},
        {{"help", "encode"}, 0, "Usage: varno encode [OPTIONS] [FIELDS] [VALUES...]", 0},
        {{"help", "help"}, 0, "Usage: varno help [OPTIONS] [COMMAND]", 0},
        {{"encode", "--help"}, 0, "Usage: varno encode [OPTIONS] [FIELDS] [VALUES...]", 0},
        {{"listen", "-h"}, 0, "--timeout S", 0},
        {{"wrap", "--help", "not-a-key"}, 0, "KEY: 16 hex digits", 0},
        {{"help", "nonsense"}, 2, "", 1},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.args);
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
        EXPECT_EQ(run.status, c.want_status) << run.err;
        if (c.want_in_out.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_NE(run.out.find(c.want_in_out), std::string::npos) << run.out;
        }
        EXPECT_EQ(line_count(run.err), c.want_error_lines) << run.err;
    }
}

TEST(ToolEncode, DecodeReadsBackWhatEncodeWrote) {
    const ToolRun encoded =
        run_tool({"encode", "--opcode", "7", "card8,card16,card32,array8,array16,array32,arrayofarray8", "1",
                  "0xabcd", "4294967295", "616263", "1,2", "0xdeadbeef", "00,-,ff"});
    // Fatal, because the second run feeds on this output and its failure would only repeat the
    // first.
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // Cuts the newline that ends the printed hex, so the argument to decode is digits alone.
    const std::string hex = encoded.out.substr(0, encoded.out.size() - 1);
    const ToolRun decoded = run_tool({"decode", "card8,card16,card32,array8,array16,array32,arrayofarray8", hex});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    // The length of 31 is 1 + 2 + 4 for the single values, 2 + 3 for array8, 1 + 4 for array16, 1
    // + 4 for array32, and 1 + 3 + 2 + 3 for the list whose middle element is empty. A change in
    // any count's width shows up here first.
    EXPECT_EQ(decoded.out,
              "header: version 1, opcode 7, length 31\n"
              "field 1 card8: 1 (0x01)\n"
              "field 2 card16: 43981 (0xabcd)\n"
              "field 3 card32: 4294967295 (0xffffffff)\n"
              "field 4 array8: 3 bytes: 61 62 63 \"abc\"\n"
              "field 5 array16: 2 values: 1 (0x0001), 2 (0x0002)\n"
              "field 6 array32: 1 value: 3735928559 (0xdeadbeef)\n"
              "field 7 arrayofarray8: 3 elements: [1 byte: 00], [0 bytes], [1 byte: ff]\n");
}

TEST(ToolEncode, BadInputIsOneLineAndExitTwo) {
    // 16400 digits are 8200 bytes, more than the 8192 the tool allows in a message.
    const std::string long_hex(2 * 8200, 'a');
    // Usage errors of several kinds: numbers out of range or not numbers, odd or empty list parts,
    // too few or too many values, unknown options or options without their value, and addresses
    // that are not HOST:PORT. All are refused while the arguments are being read, so the send and
    // listen rows need no peer. --version is not short for --header-version, even after encode.
    std::vector<std::vector<std::string>> cases{
        {"encode", "card8", "256"},
        {"encode", "card16", "-1"},
        {"encode", "card32", "0x1ffffffff"},
        {"encode", "card16", "12ab"},
        {"encode", "array8", "abc"},
        {"encode", "array16", "1,,2"},
        {"encode", "arrayofarray8", "61,zz"},
        {"encode", "card8,card8", "1"},
        {"encode", "card8", "1", "2"},
        {"encode", "--colour", "red", "card8", "1"},
        {"encode", "card8", "1", "--header-version"},
        {"encode", "--header-version", "65536", "card8", "1"},
        {"encode", "--version", "3", "card8", "1"},
        {"encode"},
        {"send", "card8", "1"},
        {"send", "nohost:notaport", "card8", "1"},
        {"send", "127.0.0.1:70000", "card8", "1"},
        {"listen"},
        {"listen", "127.0.0.1:0", "--count", "x"},
        {"listen", "127.0.0.1:0", "--fields", "float"},
        {"listen", "::1"},                      // an IPv6 address without brackets
        {"send", "::1:5", "card8", "1"},
        {"send", "300.1.1.1:5", "card8", "1"},  // not an IPv4 address, never looked up as a name
    };
    if (posix_shell) cases.push_back({"encode", "array8", long_hex});  // longer than cmd.exe's 8191-character line
    for (const auto& args : cases) {
        const ToolRun run = run_tool(args);
        // The label is cut to 80 characters, or a failure of the long hex case would print all
        // 16400 digits.
        EXPECT_EQ(run.status, 2) << args.back().substr(0, 80) << ": " << run.err;
        EXPECT_EQ(line_count(run.err), 1) << args.back().substr(0, 80) << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("varno: ")) << run.err;
    }
}

TEST(ToolUsage, HelpNamesValuesAsManPagesDo) {
    for (const char* command : {"decode", "encode", "send", "listen", "wrap", "unwrap", "help"}) {
        const ToolRun run = run_tool({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        // These are general words for a type, a count or a duty, where the usage text is to name
        // the value itself, such as HOST:PORT. The leading space keeps them from matching inside a
        // longer word.
        for (const char* artefact : {" TEXT", "REQUIRED", " x 2", " x 3", " UINT"}) {
            EXPECT_EQ(run.out.find(artefact), std::string::npos) << command << " --help shows" << artefact;
        }
    }
    EXPECT_NE(run_tool({"send", "--help"}).out.find("  HOST:PORT   "), std::string::npos);
    // The newline after VALUES checks that nothing trails the three names, since an option that
    // takes three values could easily show a count there.
    EXPECT_NE(run_tool({"listen", "--help"}).out.find("--reply OPCODE FIELDS VALUES\n"), std::string::npos);
}

TEST(ToolUsage, ShortOptionsAreTheLongOnes) {
    EXPECT_EQ(run_tool({"decode", "-F", "json", "card8", "00010000000101"}).out,
              run_tool({"decode", "--format", "json", "card8", "00010000000101"}).out);
    const ToolRun listened = run_tool({"listen", "127.0.0.1:0", "-c", "1", "-t", "1", "-F", "json"});
    EXPECT_EQ(listened.status, 1);
    EXPECT_EQ(listened.err, "varno: timed out after 0 of 1 messages\n");
    EXPECT_TRUE(listened.out.starts_with("{")) << listened.out;
    EXPECT_EQ(run_tool({"send", "-t", "x", "127.0.0.1:9", "card8", "1"}).err,
              "varno: --timeout must be a number from 0 to 86400 (try 'varno help send')\n");
}

TEST(ToolUsage, MessagesSayWhatIsWrong) {
    EXPECT_EQ(run_tool({"encode", "card8", "1", "2"}).err, "varno: expected 1 value for the fields, got 2 (try 'varno help encode')\n");
    EXPECT_EQ(run_tool({"encode", "card8,card8", "1"}).err, "varno: expected 2 values for the fields, got 1 (try 'varno help encode')\n");
    EXPECT_EQ(run_tool({"send", "300.1.1.1:5", "card8", "1"}).err,
              "varno: address '300.1.1.1:5': '300.1.1.1' is not an IPv4 address\n");
    // Older numeric forms the resolver would take are refused alike.
    for (const std::string host : {"0x7f.1", "0x7f000001", "2130706433", "127.1"}) {
        EXPECT_EQ(run_tool({"send", host + ":9", "card8", "1"}).err,
                  "varno: address '" + host + ":9': '" + host + "' is not an IPv4 address\n");
    }
    EXPECT_EQ(run_tool({"send", "--multicast-ttl", "0", "127.0.0.1:9", "card8", "1"}).err,
              "varno: --multicast-ttl must be a number from 1 to 255 (try 'varno help send')\n");
    EXPECT_EQ(run_tool({"listen", "::1"}).err,
              "varno: address '::1' must be HOST:PORT, an IPv6 HOST in brackets ([::1]:PORT)\n");
    EXPECT_EQ(run_tool({"--frob"}).err, "varno: unknown option '--frob': options follow the command (try 'varno help')\n");
}


// A command line that does not fit the usage gets one line in the tool's
// words, status 2, naming the usage to read: never one of CLI11's
// sentences, whichever of its errors the line meets.
TEST(ToolUsage, EveryUsageErrorIsOneLineOfTheToolsOwnNamingTheHelpToRead) {
    const std::string schema = std::string(VARNO_SOURCE_DIR) + "/examples/clock.schema";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the line without "varno: " and the hint
    };
    const Case cases[] = {
        // No command, or none that is known.
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{""}, "unknown command ''"},
        {{"--bogus"}, "unknown option '--bogus': options follow the command"},
        {{"-x", "decode"}, "unknown option '-x': options follow the command"},
        {{"-"}, "unknown command '-'"},
        {{"--help=all"}, "--help takes no value"},
        {{"--version=1"}, "--version takes no value"},
        {{"-hx"}, "unknown option '-hx': options follow the command"},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
        // Options the command does not have, long, short, with a value.
        {{"decode", "--bogus"}, "unknown option '--bogus'"},
        {{"decode", "--bogus=3", "card8", "00"}, "unknown option '--bogus'"},
        {{"listen", "-x", "0"}, "unknown option '-x'"},
        {{"genkey", "--count", "1"}, "unknown option '--count'"},
        {{"help", "--bogus"}, "unknown option '--bogus'"},
        // Arguments too many.
        {{"listen", "0", "1"}, "unexpected argument '1'"},
        {{"listen", "0", "1", "2"}, "unexpected arguments '1' '2'"},
        {{"wrap", "d07cb4408d272aa2", "00", "extra"}, "unexpected argument 'extra'"},
        {{"genkey", "x"}, "unexpected argument 'x'"},
        {{"help", "decode", "encode"}, "unexpected argument 'encode'"},
        // Arguments and options a command needs.
        {{"send"}, "send needs HOST:PORT"},
        {{"listen"}, "listen needs [HOST:]PORT"},
        {{"wrap"}, "wrap needs KEY and HEX"},
        {{"unwrap", "--", "-"}, "unwrap needs HEX"},
        {{"generate"}, "generate needs --schema FILE and --lang LANGUAGE"},
        {{"generate", "--schema", schema}, "generate needs --lang LANGUAGE"},
        {{"probe", "127.0.0.1:9"}, "probe needs --schema FILE"},
        {{"encode"}, "encode needs FIELDS, or --message NAME with --schema FILE"},
        {{"decode", "card8"}, "decode needs FIELDS and HEX, --schema FILE and HEX, or --pcap FILE"},
        {{"encode", "card8", "1", "2"}, "expected 1 value for the fields, got 2"},
        // An option without its value, given twice, a flag given one.
        {{"encode", "--opcode"}, "--opcode needs N"},
        {{"listen", "0", "-c"}, "--count needs N"},
        {{"decode", "--format"}, "--format needs FORMAT"},
        {{"listen", "0", "--reply", "8"}, "--reply needs OPCODE FIELDS VALUES"},
        {{"send", "--reply-fields"}, "--reply-fields needs FIELDS"},
        {{"encode", "--opcode", "1", "--opcode", "2", "card8", "1"}, "--opcode is given more than once"},
        {{"listen", "0", "-t", "1", "--timestamps=yes"}, "--timestamps takes no value"},
        {{"listen", "0", "-t", "1", "--timestamps=x"}, "--timestamps takes no value"},
        {{"send", "--broadcast=1", "127.0.0.1:9", "card8", "1"}, "--broadcast takes no value"},
        {{"send", "--wait-reply=0", "127.0.0.1:9", "card8", "1"}, "--wait-reply takes no value"},
        // An empty value after "=", which must not take the next argument.
        {{"encode", "--opcode=", "5", "card16", "1"}, "--opcode needs a value after its ="},
        {{"send", "--timeout=", "1", "127.0.0.1:9", "card8", "1"}, "--timeout needs a value after its ="},
        {{"encode", "--help=yes", "card8", "1"}, "--help takes no value"},
        {{"decode", "--version=1"}, "--version takes no value"},
        // After "--", arguments only.
        {{"listen", "-t", "1", "--", "0", "extra"}, "unexpected argument 'extra'"},
        {{"wrap", "--", "d07cb4408d272aa2", "00", "extra"}, "unexpected argument 'extra'"},
        // Values out of an option's range, options that do not go together.
        {{"decode", "--format", "yaml", "card8", "00"}, "--format must be text or json, not 'yaml'"},
        {{"listen", "0", "--timeout", "99999"}, "--timeout must be a number from 0 to 86400"},
        {{"encode", "--opcode", "65536", ""}, "--opcode must be a number from 0 to 65535"},
        {{"generate", "--schema", schema, "--lang", "cobol"}, "--lang is c, c++, wireshark or fuzz, not 'cobol'"},
        {{"listen", "0", "--fields", "card8", "--schema", schema}, "--fields and --schema each say what the fields are: give one"},
        {{"wrap", "-", "-"}, "KEY and HEX cannot both come from standard input"},
        {{"encode", "--message", "TimeRequest"}, "--message needs --schema FILE"},
    };
    // CLI11's words, which a line must not hold.
    const std::regex cli11(R"(not expected|is required|required but|[0-9] required|Could not convert|At Most|At least|)"
                           R"(excludes|requires|Expected|allowed value|Run with)");
    for (const Case& c : cases) {
        const std::string shown = std::accumulate(c.args.begin(), c.args.end(), std::string("varno"),
                                                  [](std::string line, const std::string& arg) { return line + " " + arg; });
        SCOPED_TRACE(shown);
        const ToolRun run = run_tool(c.args);
        const bool command = !c.args.empty() && c.args[0] != "help" && !c.args[0].starts_with("-") &&
                             c.args[0] != "frobnicate" && !c.args[0].empty();
        const std::string hint = command ? " (try 'varno help " + c.args[0] + "')" : " (try 'varno help')";
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "varno: " + c.message + hint + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::regex_search(run.err, cli11)) << run.err;
        // No capitalised sentence: a line starts lower case, or with a name
        // the usage writes in capitals (KEY).
        EXPECT_FALSE(std::regex_search(run.err, std::regex("^varno: [A-Z][a-z]"))) << run.err;
    }
}

TEST(ToolUsage, OptionsThatExcludeEachOtherEmptyNamesAndNoGroupsAreStatusTwo) {
    const std::string schema = std::string(VARNO_SOURCE_DIR) + "/examples/clock.schema";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"send", "--wait-reply", "--reply-fields", "card8", "127.0.0.1:9", "card8", "1"},
         "--wait-reply and --reply-fields each wait for the answer: give one (try 'varno help send')"},
        {{"listen", "--join", "127.0.0.1", "0"}, "--join: '127.0.0.1' is not a multicast group (224.0.0.0 to 239.255.255.255)"},
        {{"listen", "--join", "::1", "[::1]:0"}, "--join: '::1' is not a multicast group (ff00::/8)"},
        {{"listen", "-w", "", "0"}, "--write needs a file name (try 'varno help listen')"},
        {{"decode", "--pcap", ""}, "--pcap needs a file name (try 'varno help decode')"},
        {{"generate", "--schema", schema, "--lang", "c", "--prefix", ""}, "--prefix needs a name (try 'varno help generate')"},
        {{"generate", "--schema", schema, "--lang", "c", "-o", ""}, "--output needs a directory (try 'varno help generate')"},
    };
    for (const Case& c : cases) {
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.err, "varno: " + c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
    // One GROUP a --join, wherever it stands (a system with no route for
    // multicast may still refuse to join: status 3, never usage).
    const ToolRun joined = run_tool({"listen", "--join", "239.1.2.3", "127.0.0.1:0", "-t", "1", "--join", "239.1.2.4"});
    EXPECT_NE(joined.status, 2) << joined.err;
    // One byte is a byte.
    const ToolRun one = run_tool({"send", "--raw", "01", "127.0.0.1:9"});
    EXPECT_EQ(one.out, "sent 1 byte to 127.0.0.1:9\n");
}

// Starts a listener on a free loopback port; returns the pipe and the port.
FILE* start_listener(const std::string& options, std::string& port) {
    // Port 0 lets the system pick a free port, so listeners of parallel test processes do not
    // collide. The options go into the command as they are: a caller whose option holds spaces or
    // shell characters has to quote it itself.
    const std::string command = tool_command() + "listen 127.0.0.1:0 " + options;
    FILE* pipe = open_pipe(command);
    if (pipe == nullptr) return nullptr;
    char line[256] = {};
    // Blocks until the listener prints its first line, which carries the bound port, so a datagram
    // sent after this function returns finds the socket open. If the tool ends without a line the
    // pipe is still returned, with port left empty, and the caller has to notice that.
    if (std::fgets(line, sizeof line, pipe) == nullptr) return pipe;
    std::string first = line;  // "listening on 127.0.0.1:PORT", or as JSON
    // The JSON form is brought to the shape of the text form, newline included, so that the cut
    // below serves both.
    if (first.starts_with("{")) first = nlohmann::json::parse(first)["address"].get<std::string>() + "\n";
    port = first.substr(first.rfind(':') + 1);
    port.pop_back();
    return pipe;
}

// Collects what a listener prints after its first line, then its status. It reads to the end of
// the output before closing: closing first would break the pipe under a tool that is still writing
// and change the status. It returns when the listener ends, so each caller gives the listener a
// count or a timeout. The pipe must not be used afterwards.
std::string finish_listener(FILE* pipe, int& status) {
    std::string rest;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) rest.append(chunk, n);
    status = exit_status(close_pipe(pipe));
    return rest;
}

// What a shell runs: its status and its standard error.
ToolRun run_shell(const std::string& command) {
    const std::string err_file = testing::TempDir() + "varno_shell_err_" + std::to_string(process_id());
    FILE* pipe = open_pipe("(" + command + ") 2>" + err_file);
    ToolRun run;
    if (pipe == nullptr) return run;
    int status = 0;
    run.out = finish_listener(pipe, status);
    run.status = status;
    run.err = slurp(err_file);
    std::remove(err_file.c_str());
    return run;
}

#if defined(__ELF__)
// The library's line names the file loaded, not the way the run path
// spelled it: found through "DIR/../DIR", it is still DIR's file.
TEST(ToolUsage, VersionNamesTheLibraryFileItself) {
    if (!std::string(VARNO_TOOL_LAUNCHER).empty()) GTEST_SKIP() << "the launcher chooses the library";
    const std::filesystem::path library = std::filesystem::canonical(VARNO_LIBRARY_FILE);
    const std::filesystem::path directory = library.parent_path();
    const std::string roundabout = (directory / ".." / directory.filename() / ".").string();
    const ToolRun run = run_shell("LD_LIBRARY_PATH='" + roundabout + "' '" + std::string(VARNO_TOOL_FILE) + "' --version");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nlibVarno-6 " VARNO_VERSION_STRING " (" + library.string() + ")\n"), std::string::npos)
        << run.out;
}
#endif

TEST(ToolInput, HexFromStandardInputTakesWhatTheToolPrints) {
    if (!posix_shell) GTEST_SKIP() << "pipes through a POSIX shell";
    const std::string tool = tool_command();
    const ToolRun piped = run_shell(tool + "encode --opcode 7 card16,array8 4660 6162 | " + tool + "decode card16,array8 -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "header: version 1, opcode 7, length 6\nfield 1 card16: 4660 (0x1234)\n"
                         "field 2 array8: 2 bytes: 61 62 \"ab\"\n");
    // Line ends between pairs, and wrap and unwrap alike.
    const ToolRun lines = run_shell("printf '0001 0000\\n0002\\r\\n0007\\n' | " + tool + "decode card16 -");
    EXPECT_EQ(lines.out, "header: version 1, opcode 0, length 2\nfield 1 card16: 7 (0x0007)\n") << lines.err;
    const ToolRun round = run_shell(tool + "wrap d07cb4408d272aa2 24dc1d244e6ae77d5f | " + tool + "unwrap d07cb4408d272aa2 -");
    EXPECT_EQ(round.out, "24dc1d244e6ae77d5f00000000000000\n") << round.err;
    const ToolRun both = run_shell("echo 00 | " + tool + "wrap - -");
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "varno: KEY and HEX cannot both come from standard input (try 'varno help wrap')\n");
    const ToolRun split = run_shell("printf '0001 00 0 0' | " + tool + "decode '' -");
    EXPECT_EQ(split.status, 2);
    EXPECT_EQ(split.err, "varno: HEX must be pairs of hex digits\n");
}

// Runs script under sh with TOOL set to the tool's command; its standard
// output is what the script prints.
ToolRun run_script(const std::string& script) {
    const std::string path = testing::TempDir() + "varno_script_" + std::to_string(process_id()) + ".sh";
    {
        // The script goes through a file, so its text needs no quoting for the outer shell. It
        // must be closed before sh reads it, or part of it could still sit in the buffer.
        FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) return {};
        std::fputs(script.c_str(), file);
        std::fclose(file);
    }
    // The quotes of tool_command and these cancel out. For a launcher L and a tool T the shell
    // sees TOOL=''L' 'T' ', which is L, a quoted space, T and another space. Scripts then use
    // $TOOL without quotes, so it splits back into words. This holds while the paths have no
    // spaces or other characters special to the shell.
    ToolRun run = run_shell("TOOL='" + tool_command() + "' sh " + path);
    std::remove(path.c_str());
    return run;
}

TEST(ToolListen, AStopSignalEndsItAsATimeoutWould) {
    if (!posix_shell) GTEST_SKIP() << "signals the tool from a POSIX shell";
    // The listener's first line says it is ready; the wait for it is bounded.
    const std::string wait_for_line = R"(
        i=0; while [ ! -s out ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
    )";
    // A shell without job control starts background commands with SIGINT ignored, so the INT round
    // passes only if the tool sets a handler of its own. The wait before the signal is at most 600
    // times 0.05 s, about 30 seconds.
    for (const std::string signal : {"INT", "TERM"}) {
        const ToolRun counted =
            run_script("d=$(mktemp -d); cd $d\n$TOOL listen 127.0.0.1:0 --count 5 --timeout 60 >out 2>err & pid=$!\n" +
                       wait_for_line + "kill -" + signal + " $pid; wait $pid; echo status $?; cat err; rm -rf $d\n");
        // With --count the listener promised five messages and has none, so being stopped is
        // status 1 and one line of error. Without a count, below, being stopped is a normal end:
        // status 0 and nothing on standard error.
        EXPECT_EQ(counted.out, "status 1\nvarno: interrupted after 0 of 5 messages\n") << signal;
        const ToolRun open_ended =
            run_script("d=$(mktemp -d); cd $d\n$TOOL listen 127.0.0.1:0 --timeout 60 >out 2>err & pid=$!\n" +
                       wait_for_line + "kill -" + signal + " $pid; wait $pid; echo status $?; cat err; rm -rf $d\n");
        EXPECT_EQ(open_ended.out, "status 0\n") << signal;
    }
}

TEST(ToolExchange, AStopSignalEndsAWaitForAnAnswerWithItsLine) {
    if (!posix_shell) GTEST_SKIP() << "signals the tool from a POSIX shell";
    // Nobody answers on the listener's port: the sender waits, sending
    // again, until the signal.
    const ToolRun run = run_script(R"(d=$(mktemp -d); cd $d
        $TOOL listen 127.0.0.1:0 --count 100 --timeout 60 >listener & listener=$!
        i=0; while [ ! -s listener ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
        port=$(head -n1 listener); port=${port##*:}
        $TOOL send --reply-fields card8 --timeout 30 --retries 5 127.0.0.1:$port card8 1 >out 2>err & sender=$!
        i=0; while [ ! -s out ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
        kill -INT $sender; wait $sender; echo status $?; cat err
        kill $listener; wait $listener; cd /; rm -rf $d
    )");
    // The port is whatever the system gave, hence the pattern. One send is certain: the signal
    // follows as soon as the first line reaches out, long before the 30 seconds after which the
    // tool would send again.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(R"(status 1\nvarno: interrupted: no answer from 127\.0\.0\.1:\d+ after 1 send\n)")))
        << run.out;
}

TEST(ToolListen, OutputLostPartWayIsSaidAsSuchNotAsATimeout) {
    if (!posix_shell) GTEST_SKIP() << "pipes the tool through a POSIX shell";
    // The reader takes the first line and goes; what the listener prints
    // for the datagrams after that has nowhere to go.
    const ToolRun run = run_script(R"(d=$(mktemp -d); cd $d
        ( ($TOOL listen 127.0.0.1:0 --count 50 --timeout 60 2>err; echo $? >st) | (read -r line; echo "${line##*:}" >port) ) &
        i=0; while [ ! -s port ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
        j=0; while [ ! -s st ] && [ $j -lt 100 ]; do $TOOL send 127.0.0.1:$(cat port) card8 1 >/dev/null; sleep 0.05; j=$((j+1)); done
        wait; echo status $(cat st); cat err; rm -rf $d
    )");
    // read takes one line and exits, so the pipe has no reader when the next datagram is printed.
    // The loop sends up to 100 datagrams until the status file shows that the listener gave up.
    // Status 3 also means that the tool was not killed by SIGPIPE, which the shell would have
    // reported as 141.
    EXPECT_EQ(run.out, "status 3\nvarno: cannot write to standard output: Broken pipe\n");
}

TEST(ToolListen, AFailedReceiveIsNoDatagram) {
#ifdef VARNO_FAILING_RECEIVE
    // Every second receive fails: a transient failure is tried again and
    // the datagram read whole; any other ends listening, status 3.
    const std::string listen = "d=$(mktemp -d); cd $d\nLD_PRELOAD=" + std::string(VARNO_FAILING_RECEIVE) +
                               " VARNO_RECEIVE_ERRNO=$E $TOOL listen 127.0.0.1:0 --count 3 --timeout 60 --fields card8 "
                               ">out 2>err & pid=$!\n"
                               "i=0; while [ ! -s out ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                               "port=$(head -n1 out); port=${port##*:}\n"
                               "for n in 1 2 3; do $TOOL send 127.0.0.1:$port card8 $n >/dev/null; done\n"
                               "wait $pid; echo status $?; grep -c '^field 1 card8' out; cat err; rm -rf $d\n";
    // E is set on the line before the script and expands into the listener's environment, so one
    // script serves all error names. The preload applies to the listener alone and the senders run
    // as usual. Three datagrams were sent and grep counts three decoded fields, so the failed
    // receives cost none of them.
    for (const std::string transient : {"ENOMEM", "EINTR", "EAGAIN"}) {
        EXPECT_EQ(run_script("E=" + transient + "\n" + listen).out, "status 0\n3\n") << transient;
    }
    // EPERM is not worth another try: the listener ends at once, grep finds no decoded field, and
    // the error names the address as the user gave it, with port 0.
    EXPECT_EQ(run_script("E=EPERM\n" + listen).out,
              "status 3\n0\nvarno: receiving on '127.0.0.1:0' failed: Operation not permitted\n");
#else
    GTEST_SKIP() << "preloads a failing recvfrom into a native tool";
#endif
}

TEST(ToolFaults, EachFailureIsOneLineWithItsStatus) {
    if (!posix_shell) GTEST_SKIP() << "closes and redirects descriptors through a POSIX shell";
    struct Case {
        std::string command;
        int status;
        std::string err;
    };
    // The shell sets up each fault. Closing standard input or opening a directory as input makes
    // the read of KEY fail, and a closed standard output or /dev/full makes the write fail. In the
    // listen row the space before >&- matters, since "0>&-" would close standard input and leave
    // out the port argument. Port 0 cannot be sent to, so the system refuses it.
    const Case cases[] = {
        {tool_command() + "wrap - 00 <&-", 3, "varno: cannot read KEY from standard input: Bad file descriptor\n"},
        {tool_command() + "wrap - 00 < /", 3, "varno: cannot read KEY from standard input: Is a directory\n"},
        {tool_command() + "listen --count 1 --timeout 1 0 >&-", 3,
         "varno: cannot write to standard output: Bad file descriptor\n"},
        {tool_command() + "encode card16 7 >/dev/full", 3, "varno: cannot write to standard output: No space left on device\n"},
        {tool_command() + "send 127.0.0.1:0 card16 1", 3, "varno: sending to '127.0.0.1:0' failed: Invalid argument\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = run_shell(c.command);
        EXPECT_EQ(run.status, c.status) << c.command;
        EXPECT_EQ(run.err, c.err) << c.command;
    }
}

TEST(ToolFaults, GenkeyWithNoRandomSourceIsOneLineAndStatusThree) {
#ifdef VARNO_NO_RANDOM_SOURCE
    // The preloaded library stands in for a system without random numbers, for this one command.
    const ToolRun run = run_shell("LD_PRELOAD=" + std::string(VARNO_NO_RANDOM_SOURCE) + " " + tool_command() + "genkey");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "varno: the system has no secure random source to make a key from\n");
    // An empty output matters more than the status here: a script that keeps the output as a key
    // must not get anything when there was no randomness to make it from.
    EXPECT_TRUE(run.out.empty()) << run.out;
#else
    GTEST_SKIP() << "preloads a library into a native, unsanitized tool";
#endif
}

TEST(ToolFaults, OutputLostWhileListeningWithoutFieldsEndsTheListener) {
    if (!posix_shell) GTEST_SKIP() << "pipes through head in a POSIX shell";
    const auto started = std::chrono::steady_clock::now();
    // head takes the first line, passes it on and exits, so what the listener prints after that
    // has no reader. Without --fields the listener prints through its hex dump, and that path has
    // to notice the loss as well.
    FILE* pipe = open_pipe(tool_command() + "listen 127.0.0.1:0 --timeout 20 2>/dev/null | head -1");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const std::string first = line;
    // From the colon to the newline: with "40123" the text is seven characters longer than the
    // colon's index, and taking 2 from that leaves five.
    const std::string port = first.substr(first.rfind(':') + 1, first.size() - first.rfind(':') - 2);
    // More than one datagram, because head may still be on its way out when the first is printed,
    // and a write to a pipe that still has a reader succeeds.
    for (int i = 0; i < 3; ++i) run_tool({"send", "127.0.0.1:" + port, "card8", "1"});
    int status = 0;
    finish_listener(pipe, status);
    // The status would be head's, so time is the evidence. A listener that missed the loss would
    // stay for its whole 20 seconds, while 15 leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "the listener ran to its timeout";
}

#ifdef VARNO_UNDER_EMULATOR
// Tests that limit the tool's memory, stop it with signals or run it from other shells skip when
// this is set, since they would act on the emulator as well.
constexpr bool under_emulator = true;
#else
constexpr bool under_emulator = false;
#endif
// Built with a sanitizer, whose run time takes memory limits its own way.
#ifdef VARNO_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(ToolFaults, RunningOutOfMemoryIsStatusThreeAndOneLine) {
    if (!posix_shell || sanitized || under_emulator) GTEST_SKIP() << "limits the memory of a native, unsanitized tool";
    // 128 KiB of hex, under address-space limits from too small to start
    // the tool to large enough: never an abort, and somewhere in between
    // the tool's own one line.
    const std::string hex(130000, 'a');
    bool out_of_memory_seen = false;
    // ulimit -v counts in KiB, so this tries 31 limits from about 4 to 16 MB. The point at which
    // memory runs out depends on the system and its libraries, so the test sweeps over it instead
    // of naming it.
    for (int limit = 4000; limit <= 16000; limit += 400) {
        // Too small to start: the loader fails (127) or, in a narrow band,
        // crashes setting up thread storage, before the tool runs at all.
        const std::string limited = "ulimit -v " + std::to_string(limit) + "; " + tool_command();
        // If even --version fails, the process could not start under this limit and says nothing
        // about how the tool handles memory. Such limits are passed over.
        if (run_shell(limited + "--version >/dev/null").status != 0) continue;
        const ToolRun run = run_shell(limited + "decode card16 " + hex + " >/dev/null");
        // 1: the hex is a header whose length is not the bytes after it.
        EXPECT_TRUE(run.status == 1 || run.status == 3 || run.status == 127)
            << limit << ": " << run.status << run.err;
        if (run.status == 3) {
            EXPECT_EQ(run.err, "varno: out of memory\n") << limit;
            out_of_memory_seen = true;
        }
    }
    // Without this the test would pass even if no limit ever hit the stretch between starting and
    // finishing, and nothing would have been checked.
    EXPECT_TRUE(out_of_memory_seen);
}

TEST(ToolListen, ReceivesWhatSendSentAndDecodesIt) {
    std::string port;
    // The listener ends by itself after its second datagram. The 60 seconds are there so that a
    // lost datagram ends in a failure and not in a hang.
    FILE* listener = start_listener("--count 2 --timeout 60 --fields card16,array8", port);
    ASSERT_NE(listener, nullptr);
    ASSERT_FALSE(port.empty());
    const ToolRun sent = run_tool({"send", "--opcode", "5", "127.0.0.1:" + port, "card16,array8", "4660", "6162"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    // Six bytes of header, two of card16 and four of array8 make 12.
    EXPECT_EQ(sent.out, "sent 12 bytes to 127.0.0.1:" + port + "\n");
    // --length makes a message whose header claims 9 bytes while 2 follow. Sending it is no error
    // for the sender. The listener prints the field it could read, then the reason, and counts the
    // message as not decoded.
    const ToolRun cut = run_tool({"send", "--length", "9", "127.0.0.1:" + port, "card16", "1"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    int status = 0;
    const std::string out = finish_listener(listener, status);
    EXPECT_EQ(status, 1);  // one of the two did not decode
    EXPECT_NE(out.find(": 12 bytes\nheader: version 1, opcode 5, length 6\n"
                       "field 1 card16: 4660 (0x1234)\nfield 2 array8: 2 bytes: 61 62 \"ab\"\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("field 1 card16: 1 (0x0001)\nthe header's length is 9 but 2 bytes follow\n"), std::string::npos)
        << out;
}

TEST(ToolListen, HexDumpWithoutFields) {
    std::string port;
    FILE* listener = start_listener("--count 2 --timeout 60", port);
    ASSERT_NE(listener, nullptr);
    const ToolRun sent = run_tool({"send", "127.0.0.1:" + port, "card8", "0xab"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    // Longer than the library's own storage: the listener's room takes it whole.
    {
        // This datagram goes out through a socket of the test itself, so its size does not depend
        // on what the tool agrees to send.
        const int sender = open_loopback_udp();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        // All bytes are 0xee except the length, so the version and the opcode are large, unknown
        // numbers. A listener without fields or a schema has no view on those.
        std::vector<std::uint8_t> long_one(9000, 0xee);
        long_one[4] = 0x23;  // a length of 8994: the bytes after the header
        long_one[5] = 0x22;
        // The whole datagram must go out in one call, or the size expected from the listener below
        // would mean nothing.
        EXPECT_EQ(send_raw_bytes(sender, long_one.data(), long_one.size(), reinterpret_cast<sockaddr*>(&to), sizeof to),
                  9000);
        close_socket(sender);
    }
    int status = 0;
    const std::string out = finish_listener(listener, status);
    // Nothing was asked to be decoded, so a full count is all that success takes.
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(": 7 bytes\nheader: version 1, opcode 0, length 1\n  00 01 00 00 00 01 ab\n"), std::string::npos)
        << out.substr(0, 200);
    EXPECT_NE(out.find(": 9000 bytes\n"), std::string::npos) << out.substr(0, 200);
}

TEST(ToolListen, AnIPv6HostGoesInBrackets) {
    const ToolRun run = run_tool({"listen", "[::1]:0", "--timeout", "1"});
    EXPECT_EQ(run.status, 0) << run.err;  // a plain timeout is the normal end
    // The first line repeats the brackets, so the address can be copied into a send command as it
    // is.
    EXPECT_TRUE(run.out.starts_with("listening on [::1]:")) << run.out;
}

TEST(ToolListen, TimestampsBeginEachDatagramsLine) {
    std::string port;
    FILE* listener = start_listener("--count 1 --timeout 60 --timestamps", port);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(run_tool({"send", "127.0.0.1:" + port, "card8", "1"}).status, 0);
    int status = 0;
    const std::string out = finish_listener(listener, status);
    EXPECT_EQ(status, 0);
    // start_listener has already taken the first line, so the output begins with the datagram's
    // line. The seven bytes are the header and one card8.
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z from 127\.0\.0\.1:\d+: 7 bytes\n)")))
        << out;
}

TEST(ToolListen, APortInUseSaysWhy) {
    std::string port;
    FILE* listener = start_listener("--count 1 --timeout 60", port);
    ASSERT_NE(listener, nullptr);
    // The first listener holds the port, so the second must fail at once, with the system's
    // reason, instead of waiting its second out.
    const ToolRun second = run_tool({"listen", "127.0.0.1:" + port, "--timeout", "1"});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "varno: cannot listen on '127.0.0.1:" + port + "': Address already in use\n");
    // One datagram brings the first listener to its count. It also shows that the failed second
    // one did not disturb it.
    EXPECT_EQ(run_tool({"send", "127.0.0.1:" + port, "card8", "1"}).status, 0);
    int status = 0;
    finish_listener(listener, status);
    EXPECT_EQ(status, 0);
}

TEST(ToolListen, CountNotReachedBeforeTimeoutIsExitOne) {
    std::string port;
    FILE* listener = start_listener("--count 1 --timeout 1", port);
    ASSERT_NE(listener, nullptr);
    int status = 0;
    finish_listener(listener, status);
    // The same timeout without --count would be status 0. The count is what turns the silence into
    // a failure.
    EXPECT_EQ(status, 1);
}

TEST(ToolExchange, ListenAnswersEchoingTheRequestAndSendDecodesTheAnswer) {
    std::string port;
    FILE* listener =
        start_listener("--count 1 --timeout 60 --fields card16,array8 --reply 8 card16,array8,card32 \"@1 @2 7\"", port);
    ASSERT_NE(listener, nullptr);
    ASSERT_FALSE(port.empty());
    // In the listener's reply "@1 @2 7", @1 and @2 take the request's first and second field and 7
    // is a value of its own. The double quotes in the listener's options keep the three together
    // as one argument. The answer has 2 + 4 + 4 bytes after the header, hence length 10 and 16
    // bytes.
    const ToolRun asked = run_tool({"send", "--opcode", "2", "--reply-fields", "card16,array8,card32", "127.0.0.1:" + port,
                                    "card16,array8", "4660", "6162"});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, "sent 12 bytes to 127.0.0.1:" + port + "\nfrom 127.0.0.1:" + port +
                             ": 16 bytes\nheader: version 1, opcode 8, length 10\nfield 1 card16: 4660 (0x1234)\n"
                             "field 2 array8: 2 bytes: 61 62 \"ab\"\nfield 3 card32: 7 (0x00000007)\n");
    int status = 0;
    const std::string out = finish_listener(listener, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("field 2 array8: 2 bytes: 61 62 \"ab\"\nanswered with 16 bytes\n"), std::string::npos) << out;
}

TEST(ToolExchange, NoAnswerIsSentAgainThenExitOneWithOneLine) {
    std::string port;
    // The count equals the number of sends expected from one try and one retry, so the listener's
    // own status tells whether both arrived.
    FILE* listener = start_listener("--count 2 --timeout 60", port);  // hears, never answers
    ASSERT_NE(listener, nullptr);
    const ToolRun asked =
        run_tool({"send", "--reply-fields", "card8", "--timeout", "1", "--retries", "1", "127.0.0.1:" + port, "card8", "1"});
    EXPECT_EQ(asked.status, 1);
    // The text counts sends and not retries: --retries 1 makes two.
    EXPECT_EQ(asked.err, "varno: no answer from 127.0.0.1:" + port + " within 1 s, after 2 sends\n");
    EXPECT_EQ(line_count(asked.out), 2) << asked.out;  // two sends
    int status = 0;
    finish_listener(listener, status);
    EXPECT_EQ(status, 0) << "the listener did not hear both sends";
}

TEST(ToolExchange, BadRepliesAreRefusedBeforeListening) {
    const std::vector<std::vector<std::string>> cases{
        {"listen", "0", "--fields", "card16", "--reply", "8", "card16", "@2"},        // no field 2
        {"listen", "0", "--fields", "card16", "--reply", "8", "array8", "@1"},        // another type
        {"listen", "0", "--reply", "8", "card16", "@1"},                              // echo without --fields
        {"listen", "0", "--fields", "card16", "--reply", "70000", "card16", "1"},     // opcode too large
        {"listen", "0", "--fields", "card16", "--reply", "8", "card16,card8", "1"},   // a value short
        {"send", "--reply-fields", "float", "127.0.0.1:9", "card8", "1"},
        {"send", "--retries", "x", "127.0.0.1:9", "card8", "1"},
    };
    // Answers that can never fit: arguments longer than a Windows command
    // line takes, so only where a POSIX shell runs the tool.
    std::vector<std::vector<std::string>> all = cases;
    if (posix_shell) {
        // 16370 digits are 8185 bytes. With the six-byte header and the two-byte count the answer
        // would be 8193, one more than the 8192 allowed. Nothing is echoed, so the size is known
        // before any request.
        all.push_back({"listen", "0", "--reply", "8", "array8", std::string(16370, 'a')});
        // Here the answer depends on the request, but an echoed card16 is two bytes whatever its
        // value, so 8195 bytes are certain before listening.
        all.push_back({"listen", "0", "--fields", "card16", "--reply", "8", "array8,card16", std::string(16370, 'a') + " @1"});
    }
    for (const auto& args : all) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << args[args.size() - 1].substr(0, 80) << ": " << run.err;
        EXPECT_EQ(line_count(run.err), 1) << run.err;
        // A listener prints its address first. Empty output therefore shows that the refusal came
        // before the socket was announced, and no request could have been lost to a reply that
        // cannot be made.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// Writes a file under a name of this process's own and returns its path. The caller removes it.
// Binary mode keeps the bytes as given, so no line ends are changed. The stream is a temporary, so
// the file is closed and complete before the path is returned.
std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + "varno_tool_test_" + std::to_string(process_id()) + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Every line of the output, parsed as JSON.
std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    // parse throws on anything that is not one whole JSON value, which fails the test. Text mixed
    // into the output, or an object spread over two lines, is caught this way even where a test
    // looks at a few keys alone.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(ToolDecode, TheWholeDatagramIsShownAndAnUnknownOpcodeNamesTheLengthToo) {
    const std::string schema = std::string(VARNO_SOURCE_DIR) + "/examples/clock.schema";
    // Opcode 9, length 1, 4 bytes after the header.
    const std::string hex = "00010009" "0001" "ffeeddcc";
    const std::string why = "opcode 9 (version 1) is not in the schema, and the header's length is 1 but 4 bytes follow";
    const ToolRun text = run_tool({"decode", "--schema", schema, hex});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "header: version 1, opcode 9, length 1\n  00 01 00 09 00 01 ff ee dd cc\n");
    EXPECT_EQ(text.err, "varno: " + why + "\n");
    const auto json = json_lines(run_tool({"decode", "--schema", schema, "-F", "json", hex}).out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["hex"], hex);
    EXPECT_EQ(json[0]["error"], why);
}

TEST(ToolJson, DecodeGivesEveryFieldAndHostileBytesComeAsHex) {
    // Every byte value in an array8, quotes, backslashes and a zero in the
    // elements of a list, and the widest numbers.
    std::string all_bytes;
    // Two hex digits for each value, the high half first: 171 becomes index 10 and index 11, "ab".
    // The result is 512 digits for 256 bytes, in small letters as the tool prints them, so it can
    // be compared with the JSON as it stands.
    for (int b = 0; b < 256; ++b) all_bytes += "0123456789abcdef"[b >> 4], all_bytes += "0123456789abcdef"[b & 15];
    const ToolRun encoded = run_tool({"encode", "--opcode", "65535", "card8,card16,card32,array8,array16,array32,arrayofarray8",
                                      "255", "65535", "4294967295", all_bytes, "0,65535", "4294967295",
                                      "225c,00,-,0a0d"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    std::string hex = encoded.out;
    hex.pop_back();
    const ToolRun run =
        run_tool({"decode", "--format", "json", "card8,card16,card32,array8,array16,array32,arrayofarray8", hex});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const nlohmann::json& message = lines[0];
    // The schema number marks the shape of the output for programs that read it, so changing it
    // should be a decision and not an accident.
    EXPECT_EQ(message["schema"], 1);
    EXPECT_EQ(message["type"], "message");
    EXPECT_EQ(message["header"]["opcode"], 65535);
    EXPECT_EQ(message["header"]["version"], 1);
    EXPECT_EQ(message["unread"], 0);
    const auto& fields = message["fields"];
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], (nlohmann::json{{"index", 1}, {"type", "card8"}, {"value", 255}}));
    EXPECT_EQ(fields[2]["value"], 4294967295u);
    // Bytes come as hex and not as a string, so quotes, zeros and bytes that are not UTF-8 need no
    // escaping and come back exactly.
    EXPECT_EQ(fields[3]["hex"], all_bytes);
    EXPECT_EQ(fields[4]["values"], (nlohmann::json{0, 65535}));
    EXPECT_EQ(fields[5]["values"], (nlohmann::json{4294967295u}));
    // An empty element is an empty string in its place, not left out, so positions still match the
    // message.
    EXPECT_EQ(fields[6]["elements"], (nlohmann::json{"225c", "00", "", "0a0d"}));

    // A field cut short: the fields before it, and the reason.
    const ToolRun cut = run_tool({"decode", "--format", "json", "card16,array8", "0001000200051234000561"});
    EXPECT_EQ(cut.status, 1);
    const auto cut_lines = json_lines(cut.out);
    ASSERT_EQ(cut_lines.size(), 1u);
    // The count 0005 asks for five bytes where one is left. The reason sits in the object itself
    // and the exit status is 1 as well, so a reader may rely on either.
    EXPECT_EQ(cut_lines[0]["error"], "field 2 (array8) runs past the end of the message");
    EXPECT_EQ(cut_lines[0]["fields"].size(), 1u);
    // How many bytes are left over has a meaning once all fields were read. After an error the key
    // is absent, which a program can tell apart from 0.
    EXPECT_FALSE(cut_lines[0].contains("unread"));
    EXPECT_EQ(run_tool({"decode", "--format", "xml", "card16", "00"}).status, 2);
}

TEST(ToolJson, RawBytesAndAChosenSourceGoOutAsGiven) {
    std::string port;
    FILE* listener = start_listener("--count 2 --timeout 60 --format json", port);
    ASSERT_NE(listener, nullptr);
    // Any bytes, a message or not, from a port the test chose.
    const int probe = open_loopback_udp();
    const std::string source = std::to_string(ntohs(address_of(probe).sin_port));
    close_socket(probe);
    // --raw takes the place of FIELDS and values and puts the bytes on the wire unchanged, without
    // a header.
    const ToolRun raw = run_tool({"send", "--raw", "0102ff", "--bind", "127.0.0.1:" + source, "127.0.0.1:" + port});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, "sent 3 bytes to 127.0.0.1:" + port + "\n");
    EXPECT_EQ(run_tool({"send", "--raw", "000100020000", "127.0.0.1:" + port}).status, 0);
    int status = 0;
    const auto heard = json_lines(finish_listener(listener, status));
    // Two datagrams and the summary. The listening line was read by start_listener.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0]["from"], "127.0.0.1:" + source);
    // Every datagram's time of arrival, UTC to the microsecond.
    const std::regex rfc3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");
    // The summary is not a datagram, so the check for a time stops at the first two.
    for (const auto& line : std::span(heard).first(2)) {
        EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), rfc3339)) << line.dump();
    }
    // Three bytes cannot hold a header. The datagram is still reported with its sender and counted
    // as undecoded, so noise on the port is visible.
    EXPECT_EQ(heard[0]["error"], "not a message (shorter than 6 bytes)");
    EXPECT_EQ(heard[1]["header"]["opcode"], 2);
    EXPECT_EQ(heard[2]["type"], "summary");
    EXPECT_EQ(heard[2]["received"], 2);
    EXPECT_EQ(heard[2]["undecoded"], 1);

    // Raw bytes and fields say two different things about the same datagram, so giving both is
    // wrong usage and nothing is sent.
    EXPECT_EQ(run_tool({"send", "--raw", "01", "127.0.0.1:9", "card8", "1"}).status, 2);
    EXPECT_EQ(run_tool({"send", "--bind", "[::1]:0", "127.0.0.1:9", "card8", "1"}).err,
              "varno: --bind '[::1]:0' is not of the destination's family\n");
}

TEST(ToolJson, AnswersTooLongSayWhyEachOnItsOwnLine) {
    if (!posix_shell) GTEST_SKIP() << "sends arguments longer than a Windows command line takes";
    std::string port;
    FILE* listener = start_listener(
        "--format json --count 2 --timeout 60 --fields card16,array8 --reply 8 array8,array8 \"@2 @2\"", port);
    ASSERT_NE(listener, nullptr);
    const std::string half(10000, 'a');  // 5000 bytes, echoed twice: 10010 bytes of answer
    // The requests themselves are 6 + 2 + 2 + 5000 = 5010 bytes and fit. Only the answer, which
    // echoes the array twice, grows too long, and that cannot be known before the request arrives.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run_tool({"send", "127.0.0.1:" + port, "card16,array8", "1", half}).status, 0);
    }
    int status = 0;
    const auto heard = json_lines(finish_listener(listener, status));
    // The listener goes on after the first failure and reaches its count, but messages it was told
    // to answer went unanswered, so the status is 3.
    EXPECT_EQ(status, 3);
    ASSERT_EQ(heard.size(), 5u);  // after the listening line, which gave the port
    for (const std::size_t i : {1u, 3u}) {
        EXPECT_EQ(heard[i]["type"], "not answered");
        EXPECT_EQ(heard[i]["error"], "message too long: 10010 bytes, at most 8192");
    }
    EXPECT_EQ(heard[4]["unanswered"], 2);
    EXPECT_EQ(heard[4]["answered"], 0);
}

TEST(ToolJson, AnExchangeIsOneObjectALineOnBothSides) {
    std::string port;
    FILE* listener = start_listener(
        "--format json --count 2 --timeout 60 --fields card16,array8 --reply 8 card16,array8 \"@1 @2\"", port);
    ASSERT_NE(listener, nullptr);
    ASSERT_FALSE(port.empty());
    const ToolRun asked = run_tool({"send", "--format", "json", "--reply-fields", "card16,array8", "127.0.0.1:" + port,
                                    "card16,array8", "4660", "6162"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    const auto sent = json_lines(asked.out);
    ASSERT_EQ(sent.size(), 2u) << asked.out;
    EXPECT_EQ(sent[0]["type"], "sent");
    EXPECT_EQ(sent[0]["bytes"], 12);
    EXPECT_EQ(sent[1]["from"], "127.0.0.1:" + port);
    EXPECT_EQ(sent[1]["header"]["opcode"], 8);
    EXPECT_EQ(sent[1]["fields"][1]["hex"], "6162");
    // A message that is sent without an error but cannot be decoded at the other end, because its
    // length claims 9 bytes.
    const ToolRun short_one = run_tool({"send", "--length", "9", "127.0.0.1:" + port, "card16", "1"});
    EXPECT_EQ(short_one.status, 0);
    int status = 0;
    const auto heard = json_lines(finish_listener(listener, status));
    EXPECT_EQ(status, 1);  // the second did not decode
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0]["type"], "message");
    EXPECT_EQ(heard[0]["fields"][0]["value"], 4660);
    EXPECT_EQ(heard[1]["type"], "answered");
    EXPECT_EQ(heard[1]["bytes"], 12);
    // No answer to a message that did not decode.
    EXPECT_EQ(heard[2]["type"], "message");
    EXPECT_EQ(heard[2]["error"], "the header's length is 9 but 2 bytes follow");
    // Last, the counts; the system's drops where it counts them (Linux).
    auto counts = heard[3];
    // The key is there on some systems and not on others. With a default of 0 this line holds for
    // both, and removing the key from the copy lets the next comparison name the exact set of keys
    // that remain.
    EXPECT_EQ(counts.value("dropped", 0), 0);
    counts.erase("dropped");
    EXPECT_EQ(counts, (nlohmann::json{{"schema", 1}, {"type", "summary"}, {"received", 2}, {"undecoded", 1},
                                      {"answered", 1}, {"unanswered", 0}}));
}

// The example schema most tests below read. It is in the source tree, so a change to its messages
// or fields changes what these tests expect.
const std::string clock_schema = std::string(VARNO_SOURCE_DIR) + "/examples/clock.schema";

TEST(ToolSchema, MessagesAndFieldsAreNamedAndUnknownOpcodesShownAsHex) {
    const ToolRun encoded =
        run_tool({"encode", "--schema", clock_schema, "--message", "TimeRequest", "zone=555443", "serial=7"});
    // zone was given first, but the bytes follow the schema's order: 00000007 for serial, then
    // 0003 and the three bytes of zone. That is 4 + 5 = 9, the length in the header. Version and
    // opcode come from the message and not from options.
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out, "000100010009000000070003555443\n");
    const ToolRun decoded = run_tool({"decode", "--schema", clock_schema, "000100010009000000070003555443"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "header: version 1, opcode 1, length 9\nmessage TimeRequest\n"
                           "field 1 serial (card32): 7 (0x00000007)\nfield 2 zone (array8): 3 bytes: 55 54 43 \"UTC\"\n");
    // Refusal names no version: any version is one.
    const ToolRun refusal = run_tool({"decode", "--schema", clock_schema, "--format", "json", "0009000300050000000702"});
    EXPECT_EQ(refusal.status, 0) << refusal.err;
    const auto lines = json_lines(refusal.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["message"], "Refusal");
    EXPECT_EQ(lines[0]["fields"][1], (nlohmann::json{{"index", 2}, {"name", "reason"}, {"type", "card8"}, {"value", 2}}));

    // An opcode the schema lacks, and TimeRequest in a version it does not
    // name: the bytes in hex, one line saying so, status 1.
    for (const std::string hex : {"000100090000", "000200010000"}) {
        const ToolRun unknown = run_tool({"decode", "--schema", clock_schema, hex});
        EXPECT_EQ(unknown.status, 1);
        // A dump line is indented by two spaces and starts with the message's first byte, so this
        // finds the beginning of the hex.
        EXPECT_NE(unknown.out.find("\n  " + hex.substr(0, 2) + " "), std::string::npos) << unknown.out;
        EXPECT_EQ(line_count(unknown.err), 1);
        EXPECT_NE(unknown.err.find(") is not in the schema"), std::string::npos) << unknown.err;
    }
    // In JSON the bytes come whole under "hex" with the reason beside them, and there is no
    // "message" key: a program can look for that key to tell known from unknown.
    const auto unknown = json_lines(run_tool({"decode", "--schema", clock_schema, "--format", "json", "000100090000"}).out);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0]["error"], "opcode 9 (version 1) is not in the schema");
    EXPECT_EQ(unknown[0]["hex"], "000100090000");
    EXPECT_FALSE(unknown[0].contains("message"));
}

TEST(ToolSchema, ASchemaThatDoesNotParseIsStatusTwoWithFileLineAndReason) {
    struct Case {
        std::string text;
        const char* error;  // after "FILE:"
    };
    const std::vector<Case> cases{
        {"  serial card32\n", "1: a field before any message"},
        {"message A opcode 1\n\n# a comment\nx card64\n", "4: unknown field type 'card64'"},
        {"message A opcode 1\nmessage B opcode 1\n", "2: message A on line 1 already has opcode 1 with no version"},
        {"message A opcode 1 version 2\nmessage A opcode 2\n", "2: message A is already named on line 1"},
        {"message A opcode 70000\n", "1: the opcode must be a number from 0 to 65535"},
        {"message A opcode 1 release 2\n", "1: expected \"message NAME opcode N\""},
        {"message 1A opcode 1\n", "1: a message's name must be a letter"},
        {"message A opcode 1\nx card8\nx card16\n", "3: message A already has a field x"},
        {"message A opcode 1\nx card8 extra\n", "2: expected a field"},
        {"message A opcode 1\nx\tcard8\ny card8\x01\n", "3: a byte that is not text (\\x01)"},
        {"# nothing\n", " no messages"},
        {"message " + std::string(65, 'a') + " opcode 1\n", "1: a message's name must be"},
        {std::string((1 << 20) + 1, '#'), " larger than a schema may be (1 MiB)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = write_file("bad" + std::to_string(i) + ".schema", cases[i].text);
        const ToolRun run = run_tool({"decode", "--schema", path, "000100010000"});
        EXPECT_EQ(run.status, 2) << cases[i].error;
        // rfind from position 0 can match at the start of the text alone, so this asks whether the
        // error begins with these words. The longer reasons may go on after the part quoted in the
        // table.
        EXPECT_EQ(run.err.rfind("varno: " + path + ":" + cases[i].error, 0), 0u) << run.err;
        EXPECT_EQ(line_count(run.err), 1) << run.err;
        EXPECT_EQ(run.out, "");
        std::remove(path.c_str());
    }
    EXPECT_EQ(run_tool({"decode", "--schema", testing::TempDir() + "no-such.schema", "000100010000"}).status, 2);
    // A long path keeps its end: the line and the reason are never cut off.
    const std::string deep = testing::TempDir() + "varno_" + std::to_string(process_id()) + std::string(200, 'd');
    // create_directories returns false when the directory is already there, for example after a
    // run that was cut off, so the second question keeps that from failing the test.
    ASSERT_TRUE(std::filesystem::create_directories(deep) || std::filesystem::is_directory(deep));
    const std::string deep_path = deep + "/bad.schema";
    std::ofstream(deep_path, std::ios::binary) << "message A opcode 1\nx card64\n";
    const ToolRun deep_run = run_tool({"decode", "--schema", deep_path, "000100010000"});
    // The front of the path is replaced by dots, because its end, the line and the reason are what
    // a user needs.
    EXPECT_TRUE(deep_run.err.starts_with("varno: ...")) << deep_run.err;
    EXPECT_TRUE(deep_run.err.ends_with("dd/bad.schema:2: unknown field type 'card64' (known: card8, card16, card32, "
                                       "array8, array16, array32, arrayofarray8)\n"))
        << deep_run.err;
    std::filesystem::remove_all(deep);

    // Messages from the schema, given wrongly.
    const std::vector<std::vector<std::string>> misuses{
        {"encode", "--message", "TimeRequest", "serial=1", "zone=-"},                           // no --schema
        {"encode", "--schema", clock_schema, "--message", "Nothing"},                            // no such message
        {"encode", "--schema", clock_schema, "--message", "TimeRequest", "serial=1"},            // zone missing
        {"encode", "--schema", clock_schema, "--message", "TimeRequest", "serial=1", "zone=-", "hour=1"},
        {"encode", "--schema", clock_schema, "--message", "TimeRequest", "serial=1", "serial=2", "zone=-"},
        {"encode", "--schema", clock_schema, "--message", "TimeRequest", "serial=x", "zone=-"},
        {"encode", "--schema", clock_schema, "--message", "TimeRequest", "--opcode", "4", "serial=1", "zone=-"},
        {"encode", "--schema", clock_schema, "--message", "TimeRequest", "--header-version", "2", "serial=1", "zone=-"},
        {"decode", "--schema", clock_schema, "card8", "000100010000"},
        {"listen", "0", "--schema", clock_schema, "--fields", "card8"},
        {"listen", "0", "--reply-message", "TimeAnswer", "serial=1"},
        {"listen", "0", "--schema", clock_schema, "--reply-message", "TimeAnswer", "serial=@ seconds=1 zones="},
    };
    for (const auto& args : misuses) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
        EXPECT_EQ(line_count(run.err), 1) << run.err;
        // Nothing on standard output, so a wrong call cannot leave half a message behind, and the
        // two listen rows were refused before the address was printed.
        EXPECT_EQ(run.out, "");
    }
}

// The numbers a schema takes, at both ends, in decimal and hex; a name of
// the longest length; a file of exactly the largest size; and the message
// of a header's exact version before the one for any version, whichever
// the schema lists first.
TEST(ToolSchema, NumbersAtTheirLimitsAndTheExactVersionBeforeAnyInEitherOrder) {
    const std::string longest(64, 'n');
    std::string text = "message Low opcode 0 version 0\nmessage High opcode 65535 version 0xffff\n"
                       "message Hex opcode 0x10 version 0x0\nmessage " +
                       longest + " opcode 7\n";
    text += std::string((1 << 20) - text.size() - 1, '#') + "\n";  // exactly 1 MiB
    ASSERT_EQ(text.size(), std::size_t{1} << 20);
    const std::string path = write_file("limits.schema", text);
    const std::vector<std::pair<std::string, std::string>> found{
        {"000000000000", "Low"}, {"ffffffff0000", "High"}, {"000000100000", "Hex"}, {"000900070000", longest}};
    for (const auto& [hex, name] : found) {
        const ToolRun run = run_tool({"decode", "--schema", path, hex});
        EXPECT_EQ(run.status, 0) << hex << ": " << run.err;
        EXPECT_NE(run.out.find("\nmessage " + name + "\n"), std::string::npos) << run.out;
    }
    std::remove(path.c_str());
    for (const std::string too_big : {"opcode 65536", "opcode 0x10000", "opcode 1 version 65536", "opcode 1 version 0x10000",
                                      "opcode -1", "opcode 1 version -1"}) {
        const std::string bad = write_file("too_big.schema", "message A " + too_big + "\n");
        const ToolRun run = run_tool({"decode", "--schema", bad, "000100010000"});
        EXPECT_EQ(run.status, 2) << too_big;
        EXPECT_EQ(line_count(run.err), 1) << run.err;
        std::remove(bad.c_str());
    }

    for (const bool exact_first : {false, true}) {
        SCOPED_TRACE(exact_first ? "exact first" : "any first");
        const std::string any = "message Any opcode 5\n";
        const std::string exact = "message Exact opcode 5 version 2\n";
        const std::string schema = write_file("precedence.schema", exact_first ? exact + any : any + exact);
        for (const auto& [hex, name] : std::vector<std::pair<std::string, std::string>>{
                 {"000200050000", "Exact"}, {"000300050000", "Any"}, {"000000050000", "Any"}, {"ffff00050000", "Any"}}) {
            const ToolRun run = run_tool({"decode", "--schema", schema, hex});
            EXPECT_EQ(run.status, 0) << hex << ": " << run.err;
            EXPECT_NE(run.out.find("\nmessage " + name + "\n"), std::string::npos) << hex << ": " << run.out;
        }
        EXPECT_EQ(run_tool({"decode", "--schema", schema, "000200060000"}).status, 1);  // no message of opcode 6
        std::remove(schema.c_str());
    }
}

// A message of any version is written with one no other message of its
// opcode names, as it is read: else its bytes would be the other message.
TEST(ToolSchema, AMessageOfAnyVersionIsWrittenWithAVersionThatIsItsOwn) {
    const std::string schema = write_file("any_version.schema", "message Req opcode 3 version 1\n serial card32\n"
                                                                "message Two opcode 3 version 2\n"
                                                                "message Refusal opcode 3\n reason card8\n");
    const ToolRun made = run_tool({"encode", "--schema", schema, "--message", "Refusal", "reason=2"});
    EXPECT_EQ(made.out, "00030003000102\n") << made.err;
    const ToolRun read = run_tool({"decode", "--schema", schema, "00030003000102"});
    EXPECT_NE(read.out.find("\nmessage Refusal\n"), std::string::npos) << read.out;
    EXPECT_EQ(run_tool({"encode", "--schema", schema, "--message", "Refusal", "--header-version", "7", "reason=2"}).out,
              "00070003000102\n");
    for (const char* theirs : {"1", "2"}) {
        const ToolRun refused =
            run_tool({"encode", "--schema", schema, "--message", "Refusal", "--header-version", theirs, "reason=2"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, std::string("varno: a header of version ") + theirs +
                                   " and opcode 3 is another message of the schema, not Refusal\n");
    }
    std::remove(schema.c_str());
}

TEST(ToolSchema, AFieldMayBeNamedMessage) {
    // The second line begins with the word that also opens a message, but is followed by a type,
    // so it has to be read as a field. On the command line message=1 is a value for that field and
    // has nothing to do with --message.
    const std::string path = write_file("message_field.schema", "message A opcode 1\n message card8\n");
    const ToolRun run = run_tool({"decode", "--schema", path, "00010001000101"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "header: version 1, opcode 1, length 1\nmessage A\nfield 1 message (card8): 1 (0x01)\n");
    EXPECT_EQ(run_tool({"encode", "--schema", path, "--message", "A", "message=1"}).out, "00010001000101\n");
    std::remove(path.c_str());
}

TEST(ToolSchema, AnExchangeByTheSchemaOnBothSides) {
    std::string port;
    // start_listener hands its options to the shell unchanged, so the path and the reply values,
    // which contain spaces, are quoted here.
    FILE* listener = start_listener("--count 3 --timeout 60 --format json --schema " + quote(clock_schema) +
                                        " --reply-message TimeAnswer " +
                                        quote("serial=@serial seconds=45296 zones=555443,434554"),
                                    port);
    ASSERT_NE(listener, nullptr);
    ASSERT_FALSE(port.empty());
    const ToolRun asked = run_tool({"send", "--schema", clock_schema, "--wait-reply", "127.0.0.1:" + port, "--message",
                                    "TimeRequest", "serial=7", "zone=555443"});
    EXPECT_EQ(asked.status, 0) << asked.err;
    // The answer is 4 + 4 bytes for the two numbers and 1 + 5 + 5 for the two zones: 19 after the
    // header and 25 with it. serial is 7 because the listener copied it from the request.
    EXPECT_EQ(asked.out, "sent 15 bytes to 127.0.0.1:" + port + "\nfrom 127.0.0.1:" + port +
                             ": 25 bytes\nheader: version 1, opcode 2, length 19\nmessage TimeAnswer\n"
                             "field 1 serial (card32): 7 (0x00000007)\nfield 2 seconds (card32): 45296 (0x0000b0f0)\n"
                             "field 3 zones (arrayofarray8): 2 elements: [3 bytes: 55 54 43 \"UTC\"], "
                             "[3 bytes: 43 45 54 \"CET\"]\n");
    // Echoing by name holds for any message with the field; a Hello has
    // none to echo, and the listener says so.
    for (const auto& message : {std::vector<std::string>{"Refusal", "serial=8", "reason=1"},
                                                   std::vector<std::string>{"Hello"}}) {
        std::vector<std::string> args{"send", "--schema", clock_schema, "127.0.0.1:" + port, "--message"};
        // The message's name must follow --message directly and its values come after it, so the
        // whole row is added at the end. Hello has no values to add.
        args.insert(args.end(), message.begin(), message.end());
        const ToolRun sent = run_tool(args);
        EXPECT_EQ(sent.status, 0) << sent.err;
    }
    int status = 0;
    const auto heard = json_lines(finish_listener(listener, status));
    // Two requests were answered and one could not be, which makes the status 1, unlike the 3
    // given when an answer is too long to send.
    EXPECT_EQ(status, 1);
    ASSERT_EQ(heard.size(), 7u);  // each message and what became of it, and the counts
    EXPECT_EQ(heard[0]["message"], "TimeRequest");
    EXPECT_EQ(heard[0]["fields"][0], (nlohmann::json{{"index", 1}, {"name", "serial"}, {"type", "card32"}, {"value", 7}}));
    EXPECT_EQ(heard[1]["type"], "answered");
    EXPECT_EQ(heard[2]["message"], "Refusal");
    EXPECT_EQ(heard[3]["type"], "answered");
    EXPECT_EQ(heard[3]["bytes"], 25);
    EXPECT_EQ(heard[4]["message"], "Hello");
    EXPECT_EQ(heard[5]["type"], "not answered");
    EXPECT_EQ(heard[5]["error"], "@serial names no field of the request");
}

TEST(ToolCompletion, EachShellCompletesCommandsAndFieldTypes) {
    if (!posix_shell || under_emulator) GTEST_SKIP() << "runs the shells with the native tool";
    // The tool is off PATH: each shell runs it as the command line names it.
    const std::string tool = VARNO_TOOL_FILE;
    // Scripts are taken from the source tree and not from an installed copy, so the test covers
    // the ones that belong to this build.
    const std::string scripts = std::string(VARNO_SOURCE_DIR) + "/tools/completion/";
    struct Shell {
        const char* name;
        std::string load_and_complete;  // prints the completions of "varno de", then of a field list
    };
    // The position of the word being completed is counted from 0 in bash and from 1 in zsh, which
    // is why the same line has COMP_CWORD=1 in one and CURRENT=2 in the other. zsh has no
    // completion system loaded here, so compadd is replaced by a function that prints its
    // arguments from the third on. In fish, complete -C does the whole job.
    const Shell shells[] = {
        {"bash", "source " + scripts + "varno.bash; complete -p varno\nCOMP_WORDS=(" + tool +
                     " de); COMP_CWORD=1; _varno\nprintf '%s\\n' \"${COMPREPLY[@]}\"\nCOMP_WORDS=(" + tool +
                     " listen --fields card8,arrayo); COMP_CWORD=3\n_varno; printf '%s\\n' \"${COMPREPLY[@]}\"\n"},
        {"zsh", "compadd() { print -l -- \"${@[3,-1]}\" }\nwords=(" + tool + " de); CURRENT=2; source " + scripts +
                    "_varno\nwords=(" + tool + " listen --fields card8,arrayo); CURRENT=4; source " + scripts +
                    "_varno\n"},
        {"fish", "source " + scripts + "varno.fish\ncomplete -C '" + tool + " de'\ncomplete -C '" + tool +
                     " listen --fields card8,arrayo'\n"},
    };
    for (const Shell& shell : shells) {
        // A shell that is not installed is passed over with a note, not failed. With none of the
        // three present this loop checks nothing.
        if (run_shell(std::string("command -v ") + shell.name + " >/dev/null").status != 0) {
            std::cout << "no " << shell.name << " here: its completion is not loaded\n";
            continue;
        }
        const std::string script = testing::TempDir() + "varno_completion_" + std::to_string(process_id()) + "." + shell.name;
        std::ofstream(script) << shell.load_and_complete;
        // The short PATH finds the shells but is not expected to find the tool, so completion
        // works only if the scripts run the command word exactly as it was typed.
        const ToolRun run = run_shell("PATH=/usr/bin:/bin " + std::string(shell.name) + " " + script);
        std::remove(script.c_str());
        EXPECT_EQ(run.status, 0) << shell.name << ": " << run.err;
        std::string expected = "decode\ncard8,arrayofarray8\n";
        // bash alone runs complete -p, which prints how the completion was registered. The name is
        // a plain pointer, so it is wrapped to compare the text and not the address.
        if (std::string_view(shell.name) == "bash") expected = "complete -o default -F _varno varno\n" + expected;
        EXPECT_EQ(run.out, expected) << shell.name;
    }

    // The command line's place says what comes: commands after help, and
    // FIELDS where each command takes them, past options and their values.
    const auto offered = [](std::vector<std::string> words) {
        // The scripts ask the tool itself what may come next. The "--" keeps the words being
        // completed from being taken as options of the question. The words are a copy, so adding
        // to them changes nothing for the caller.
        words.insert(words.begin(), {"__complete", "--"});
        return run_tool(words).out;
    };
    EXPECT_EQ(offered({"help", "w"}), "wrap\n");
    EXPECT_EQ(offered({"encode", "card3"}), "card32\n");
    // --opcode takes 7 with it, the address fills HOST:PORT, and so the third loose word is
    // FIELDS. Without skipping the option's value, 7 would count as the address and the place
    // would be wrong.
    EXPECT_EQ(offered({"send", "--opcode", "7", "127.0.0.1:9", "arrayo"}), "arrayofarray8\n");
    EXPECT_EQ(offered({"send", "card3"}), "");  // HOST:PORT comes first
    EXPECT_EQ(offered({"decode", "card8", "card3"}), "");  // HEX, not FIELDS

    // What the tool offers is taken as it is: in a folder holding a file
    // whose name a pattern matches, no file name comes back, and failglob
    // says nothing.
    const ToolRun globbed = run_script("d=$(mktemp -d); cd $d; : > 'x,card8'\nbash -c 'shopt -s failglob; source " +
                                       scripts + "varno.bash; COMP_WORDS=(" + tool +
                                       " decode \"*,\"); COMP_CWORD=2; _varno; echo ${#COMPREPLY[@]} \"${COMPREPLY[*]}\"'\n"
                                       "cd /; rm -rf $d\n");
    // The offered word "*,card8" is also a pattern that matches the file x,card8. If the script
    // left it open to expansion, the file's name would come back. With failglob set, a pattern
    // without a match would be an error printed here.
    EXPECT_EQ(globbed.err, "");
    EXPECT_EQ(globbed.out.find("x,card8"), std::string::npos) << globbed.out;
}

TEST(ToolCompletion, EveryWordBeforeTheCursorGivesCandidatesOrNoneInEachShell) {
    if (!posix_shell || under_emulator) GTEST_SKIP() << "runs the shells with the native tool";
    // Each command, then words a user may have typed (a lone dash, "--",
    // options with and without their values), then the word being completed.
    const std::vector<std::string> commands{"", "decode", "encode", "send", "listen", "generate", "probe",
                                            "genkey", "wrap", "help", "nosuch"};
    const std::vector<std::vector<std::string>> before{
        {}, {"-"}, {"--"}, {"---"}, {"--", "-"}, {"-", "--"}, {"--fields"}, {"--fields="}, {"-F"}, {"x", "--"},
        {"--schema", "--"}, {"127.0.0.1:9", "-"}, {"--reply", "1", "card8", "--"}};
    const std::vector<std::string> last{"", "-", "--", "c", "card8,", "--f"};
    std::vector<std::vector<std::string>> lines;
    for (const auto& command : commands) {
        for (const auto& words : before) {
            for (const auto& word : last) {
                std::vector<std::string> line;
                if (!command.empty()) line.push_back(command);
                line.insert(line.end(), words.begin(), words.end());
                line.push_back(word);
                lines.push_back(line);
            }
        }
    }
    // The tool's own answer, which never fails.
    std::vector<std::string> answers;
    for (const auto& line : lines) {
        std::vector<std::string> args{"__complete", "--"};
        args.insert(args.end(), line.begin(), line.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 0) << args[2];
        EXPECT_EQ(run.err, "");
        answers.push_back(run.out);
    }
    EXPECT_NE(answers[0], "");
    // And each shell's function gives the same, as one list a line.
    const std::string tool = VARNO_TOOL_FILE;
    const std::string scripts = std::string(VARNO_SOURCE_DIR) + "/tools/completion/";
    const auto words_of = [](const std::vector<std::string>& line, const char* quote_mark) {
        std::string text;
        for (const auto& word : line) text += std::string(" ") + quote_mark + word + quote_mark;
        return text;
    };
    struct Shell {
        const char* name;
        std::string load;
        std::function<std::string(const std::vector<std::string>&)> complete;
        bool sorts = false;  // fish lists the candidates in its own order
    };
    const Shell shells[] = {
        {"bash", "source " + scripts + "varno.bash\n",
         [&](const auto& line) {
             return "COMP_WORDS=(" + tool + words_of(line, "'") + "); COMP_CWORD=" + std::to_string(line.size()) +
                    "; _varno; printf '%s\\n' \"${COMPREPLY[@]}\" | grep -v '^$'; echo '=='\n";
         }},
        {"zsh", "compadd() { local c; for c in \"${@[3,-1]}\"; do print -r -- \"$c\"; done }\n",
         [&](const auto& line) {
             return "words=(" + tool + words_of(line, "'") + "); CURRENT=" + std::to_string(line.size() + 1) +
                    "; source " + scripts + "_varno; echo '=='\n";
         }},
        {"fish", "source " + scripts + "varno.fish\n",
         [&](const auto& line) {
             std::string text = tool;
             for (const auto& word : line) text += " " + word;
             return "complete -C '" + text + "'; echo '=='\n";
         },
         true},
    };
    // Each line's candidates in order, or sorted where the shell sorts them.
    const auto as_listed = [](const std::string& text, bool sorts) {
        if (!sorts) return text;
        std::string out;
        std::vector<std::string> block;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line != "==") {
                block.push_back(line);
                continue;
            }
            std::sort(block.begin(), block.end());
            for (const auto& each : block) out += each + "\n";
            out += "==\n";
            block.clear();
        }
        return out;
    };
    for (const Shell& shell : shells) {
        if (run_shell(std::string("command -v ") + shell.name + " >/dev/null").status != 0) {
            std::cout << "no " << shell.name << " here: its completion is not run\n";
            continue;
        }
        std::string script = shell.load;
        std::string expected;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            script += shell.complete(lines[i]);
            expected += answers[i] + "==\n";
        }
        const std::string path = testing::TempDir() + "varno_completions_" + std::to_string(process_id()) + "." + shell.name;
        std::ofstream(path) << script;
        const ToolRun run = run_shell("PATH=/usr/bin:/bin " + std::string(shell.name) + " " + path);
        std::remove(path.c_str());
        EXPECT_EQ(run.status, 0) << shell.name << ": " << run.err;
        EXPECT_EQ(as_listed(run.out, shell.sorts), as_listed(expected, shell.sorts)) << shell.name;
    }
}

TEST(ToolListen, DatagramsTheSystemDroppedAreCounted) {
#ifndef __linux__
    GTEST_SKIP() << "the system's drop count is Linux's";
#endif
    // A stopped process reads nothing, so datagrams pile up in its socket until the 4096-byte
    // buffer is full and the system drops the rest. After SIGCONT it gets half a second to read
    // what was kept before SIGTERM ends it.
    if (!posix_shell || under_emulator) GTEST_SKIP() << "stops a native listener from a POSIX shell";
    // Stopped, with room for a few datagrams: of 100 sent, the rest are
    // dropped, and every one is either received or counted as dropped.
    const ToolRun run = run_script(R"sh(d=$(mktemp -d); cd $d
        $TOOL listen 127.0.0.1:0 --buffer-size 4096 --format json -t 60 >out 2>err & pid=$!
        i=0; while [ ! -s out ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
        port=$(sed -n 's/.*"address":"[^"]*:\([0-9]*\)".*/\1/p' out)
        kill -STOP $pid
        hex=000100000572$(printf '%02788d' 0)  # a message of 1400 bytes
        n=0; while [ $n -lt 100 ]; do $TOOL send --raw $hex 127.0.0.1:$port >/dev/null; n=$((n+1)); done
        kill -CONT $pid; sleep 0.5; kill -TERM $pid; wait $pid; echo status $?; cat err >&2; tail -n1 out
        cd /; rm -rf $d
    )sh");
    // No --count was given, so being stopped by TERM is a normal end. Dropped datagrams are a
    // warning and leave the status at 0.
    ASSERT_TRUE(run.out.starts_with("status 0\n")) << run.out << run.err;
    // The script prints the status line and then the last line of the tool's output, so what
    // follows the first newline is the summary alone.
    const auto summary = nlohmann::json::parse(run.out.substr(run.out.find('\n') + 1));
    EXPECT_EQ(summary["type"], "summary");
    const int dropped = summary.value("dropped", 0);
    // If nothing was dropped the test proved nothing, so that is a failure too. Each message is
    // 1400 bytes: six of header, and 0x572, which is 1394, of zeros printed as 2788 digits.
    EXPECT_GT(dropped, 0) << summary.dump();
    // The exact sum is the point: a datagram that is neither received nor counted as dropped would
    // be lost without a word.
    EXPECT_EQ(summary["received"].get<int>() + dropped, 100) << summary.dump();
    EXPECT_EQ(run.err, "varno: " + std::to_string(dropped) +
                           " datagrams dropped by the system (try a larger --buffer-size)\n");
    EXPECT_EQ(run_tool({"listen", "--buffer-size", "100", "0"}).err,
              "varno: --buffer-size must be a number from 4096 to 1073741824\n");
}

// A directory of the test's own: CI runs several builds' suites at once,
// all in one temporary directory.
std::string own_directory(const std::string& name) {
    // The slash at the end is part of the result, so callers add a file name without one. The
    // caller also removes the directory.
    const std::string directory = testing::TempDir() + name + "_" + std::to_string(process_id()) + "/";
    std::filesystem::create_directories(directory);
    return directory;
}

// Like write_file, but for a path the caller chose. It returns the path so that a file can be
// written and named in one expression. Binary mode keeps sizes exact, which the test at the size
// limit needs.
std::string write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(ToolGenerate, TheSameSchemaGivesTheSameBytesAndSaysWhatMadeThem) {
    const std::string schema = VARNO_SOURCE_DIR "/examples/clock.schema";
    for (const char* language : {"c", "c++", "wireshark"}) {
        SCOPED_TRACE(language);
        std::vector<std::string> texts;
        for (const char* where : {"first", "second"}) {
            // Two directories with different names, so a path that found its way into the
            // generated text would make the two results differ.
            const std::string directory = testing::TempDir() + "generate_" + where + "_" + std::to_string(process_id());
            std::filesystem::create_directories(directory);
            const ToolRun run = run_tool({"generate", "--schema", schema, "--lang", language, "-o", directory});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "");
            std::string all;
            for (const auto& entry : std::filesystem::directory_iterator(directory)) all += slurp(entry.path().string());
            texts.push_back(all);
            std::filesystem::remove_all(directory);
        }
        EXPECT_EQ(texts[0], texts[1]);
        // The first line names the schema's file without its directory, and the tool's version.
        // The version macro is a string literal, joined to the one before it.
        EXPECT_NE(texts[0].find("the messages of clock.schema, generated by varno generate " VARNO_VERSION_STRING),
                  std::string::npos);
    }
}

TEST(ToolGenerate, NamesThatWouldMeetAndBadUsageAreOneLineAndStatusTwo) {
    const std::string directory = own_directory("generate_usage");
    const std::string twins =
        write_text(directory + "twins.schema", "message zone-name opcode 1\nmessage zone_name opcode 2\n");
    const std::string fields =
        write_text(directory + "fields.schema", "message M opcode 1\n    a-b card8\n    a_b card8\n");
    const std::string joined =
        write_text(directory + "joined.schema", "message A opcode 1\nmessage A_encode opcode 2\n");
    const std::string own = write_text(directory + "own.schema", "message Own opcode 1\n    Own card8\n");
    const std::string doubled = write_text(directory + "doubled.schema", "message M opcode 1\n    a__b card8\n");
    const std::string ending = write_text(directory + "ending.schema", "message M- opcode 1\n");
    std::string fields_17000 = "message H opcode 1\n";
    for (int i = 0; i < 17000; ++i) fields_17000 += "    f" + std::to_string(i) + " card32\n";
    const std::string huge = write_text(directory + "huge.schema", fields_17000);
    // A schema file whose name no identifier or comment could hold as it is.
    const std::string odd = write_text(directory + "odd name (1).schema", "message M opcode 1\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--schema", twins, "--lang", "c"},
         "varno: message zone_name and message zone-name would both be twins_zone_name_ in the C code (rename one in "
         "the schema)\n"},
        {{"--schema", fields, "--lang", "c++"},
         "varno: field a_b and field a-b would both be a_b_ in message M (rename one in the schema)\n"},
        {{"--schema", joined, "--lang", "c"},
         "varno: message A_encode and message A would both be joined_A_encode_ in the C code (rename one in the "
         "schema)\n"},
        {{"--schema", own, "--lang", "c++"},
         "varno: field Own and message Own would both be Own_ in message Own (rename one in the schema)\n"},
        {{"--schema", doubled, "--lang", "c"},
         "varno: field a__b of message M would make an identifier with __, which C and C++ keep for the compiler "
         "(rename it: no _ or - at its end or twice in a row)\n"},
        {{"--schema", ending, "--lang", "c++"},
         "varno: message M- would make an identifier with __, which C and C++ keep for the compiler (rename it: no _ "
         "or - at its end or twice in a row)\n"},
        {{"--schema", twins, "--lang", "rust"}, "varno: --lang is c, c++, wireshark or fuzz, not 'rust' (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "c++", "--corpus", directory},
         "varno: --corpus, --handler and --inconsistent go with --lang fuzz (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "9lives"},
         "varno: --handler must be a letter followed by letters, digits or single _ (at most 64) (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "handle__it"},
         "varno: --handler must be a letter followed by letters, digits or single _ (at most 64) (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--inconsistent", "101"},
         "varno: --inconsistent is a percentage, from 0 to 100, not '101' (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--inconsistent", ""},
         "varno: --inconsistent is a percentage, from 0 to 100, not '' (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--inconsistent", "5%"},
         "varno: --inconsistent is a percentage, from 0 to 100, not '5%' (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", ""},
         "varno: --handler must be a letter followed by letters, digits or single _ (at most 64) (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "class"},
         "varno: --handler class is a keyword of C++: give the function another name (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "data"},
         "varno: --handler data is a name the fuzz harness uses itself: give the function another name (try 'varno "
         "help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "size"},
         "varno: --handler size is a name the fuzz harness uses itself: give the function another name (try 'varno "
         "help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "main"},
         "varno: --handler main is a name the fuzz harness uses itself: give the function another name (try 'varno "
         "help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "std"},
         "varno: --handler std is a name the fuzz harness uses itself: give the function another name (try 'varno "
         "help generate')\n"},
        {{"--schema", twins, "--lang", "fuzz", "--handler", "decode"},
         "varno: --handler decode is a name the fuzz harness uses itself: give the function another name (try 'varno "
         "help generate')\n"},
        {{"--schema", huge, "--lang", "fuzz", "--corpus", directory + "huge_corpus"},
         "varno: message H needs at least 68000 bytes after the header, more than the 65535 its length can count: no "
         "input of it is well formed\n"},
        {{"--schema", twins, "--lang", "c", "--port", "1"}, "varno: --port goes with --lang wireshark (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "wireshark", "--port", "0"},
         "varno: --port must be a number from 1 to 65535, not '0' (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "c", "--prefix", "9lives"},
         "varno: --prefix must be a letter followed by letters, digits or _ (at most 64) (try 'varno help generate')\n"},
        {{"--schema", twins, "--lang", "c++", "--prefix", "clock_"},
         "varno: the prefix clock_ would make an identifier with __, which C and C++ keep for the compiler (give one "
         "with no _ at its end or twice in a row)\n"},
        {{"--schema", odd, "--lang", "c"},
         "varno: the schema's file name 'odd_name__1_.schema' makes no prefix: give one with --prefix\n"},
        {{"--schema", VARNO_SOURCE_DIR "/examples/clock.schema", "--lang", "c", "-o", "/nonexistent/dir"},
         "varno: cannot write '/nonexistent/dir/clock.varno.h': No such file or directory\n"},
    };
    for (const auto& [arguments, error] : cases) {
        std::vector<std::string> command{"generate"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (std::find(arguments.begin(), arguments.end(), "-o") == arguments.end()) {
            command.insert(command.end(), {"-o", directory});
        }
        const ToolRun run = run_tool(command);
        EXPECT_EQ(run.err, error);
        EXPECT_EQ(run.status, error.find("cannot write") != std::string::npos ? 3 : 2) << error;
    }
    // The refused schema left no seeds; a share is read in decimal, as every number.
    EXPECT_FALSE(std::filesystem::exists(directory + "huge_corpus"));
    ASSERT_EQ(run_tool({"generate", "--schema", twins, "--lang", "fuzz", "--inconsistent", "010", "-o", directory})
                  .status,
              0);
    EXPECT_NE(slurp(directory + "twins.varno.fuzz.cpp").find("#define VARNO_FUZZ_INCONSISTENT_PERCENT 10\n"),
              std::string::npos);
    EXPECT_EQ(run_tool({"generate", "--schema", odd, "--lang", "c", "--prefix", "odd", "-o", directory}).status, 0);
    const std::string header = slurp(directory + "odd.varno.h");
    EXPECT_NE(header.find("/* odd.varno.h: the messages of odd_name__1_.schema,"), std::string::npos) << header;
    std::filesystem::remove_all(directory);
}

TEST(ToolGenerate, ASchemaAtTheSizeLimitGeneratesAndOneByteMoreIsRefused) {
    std::string text = "message Big opcode 1 version 1\n    field card8\n";
    // Two characters, 77 letters and a newline: 80 bytes a line, all of it comment, so the size
    // grows and the messages do not.
    const std::string filler = "# " + std::string(77, 'x') + "\n";
    while (text.size() + filler.size() <= (1u << 20)) text += filler;
    // The text starts with 47 bytes and takes 13106 filler lines, which leaves 49 bytes: 48 of '#'
    // and a newline. The subtraction is unsigned and needs at least one byte left over, so a
    // change to the two lines above has to keep the rest from being 0.
    text += std::string((1u << 20) - text.size() - 1, '#') + "\n";
    ASSERT_EQ(text.size(), 1u << 20);
    const std::string directory = own_directory("generate_limit");
    const std::string at_limit = write_text(directory + "limit.schema", text);
    for (const char* language : {"c", "c++", "wireshark"}) {
        EXPECT_EQ(run_tool({"generate", "--schema", at_limit, "--lang", language, "-o", directory}).status, 0);
    }
    // One empty line more changes nothing in the meaning, so the size is the only possible reason
    // for the refusal.
    const std::string over = write_text(directory + "over.schema", text + "\n");
    const ToolRun refused = run_tool({"generate", "--schema", over, "--lang", "c", "-o", directory});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("over.schema: larger than a schema may be (1 MiB)\n"), std::string::npos) << refused.err;
    std::filesystem::remove_all(directory);
}

// Keywords and macros as names, names the same but for case or '-', and 64
// characters: the dissector loads, and shows the message by its names; and
// under prefixes that are Wireshark's own protocols, or one letter long.
TEST(ToolGenerate, TsharkLoadsTheDissectorOfHostileNames) {
    if (run_shell("command -v tshark >/dev/null").status != 0) GTEST_SKIP() << "tshark is not installed";
    const std::string directory = own_directory("generate_hostile");
    const ToolRun made = run_tool({"generate", "--schema", VARNO_SOURCE_DIR "/tests/data/hostile.schema", "--lang",
                                   "wireshark", "--port", "47806", "-o", directory});
    ASSERT_EQ(made.status, 0) << made.err;
    const ToolRun fields = run_shell("tshark -G fields -X lua_script:" + directory + "hostile.lua");
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_EQ(fields.err.find("Lua"), std::string::npos) << fields.err;
    for (const char* name : {"hostile_varno.int.end", "hostile_varno.Class.CLASS", "hostile_varno.class.nil",
                             "hostile_varno.zone-name.a-b", "hostile_varno.zone-name.A-b.element"}) {
        EXPECT_NE(fields.out.find(std::string("\t") + name + "\t"), std::string::npos) << name;
    }
    // Wireshark's own filter names: none ends as a dissector's does, so
    // none can be met; the first few taken as prefixes, with one letter.
    const ToolRun protocols = run_shell("tshark -G protocols");
    ASSERT_EQ(protocols.status, 0) << protocols.err;
    std::vector<std::string> prefixes{"a", "Z", "udp", "data", "time", "echo", "ntp", "frame", "eth", "ip", "lua"};
    std::istringstream lines(protocols.out);
    int own = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string filter = line.substr(line.rfind('\t') + 1);
        EXPECT_FALSE(filter.ends_with("_varno")) << filter;
        ++own;
    }
    EXPECT_GT(own, 1000) << protocols.out.substr(0, 300);
    std::string scripts;
    for (const auto& prefix : prefixes) {
        const ToolRun each = run_tool({"generate", "--schema", VARNO_SOURCE_DIR "/examples/clock.schema", "--lang",
                                       "wireshark", "--prefix", prefix, "-o", directory});
        ASSERT_EQ(each.status, 0) << each.err;
        std::string file = prefix;
        for (char& c : file) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        scripts += " -X lua_script:" + directory + file + ".lua";
    }
    // All at once: each registers a protocol of its own.
    const ToolRun loaded = run_shell("tshark -G protocols" + scripts);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err.find("Lua"), std::string::npos) << loaded.err;
    EXPECT_EQ(loaded.err.find("bug"), std::string::npos) << loaded.err;
    for (const char* name : {"\ta_varno\n", "\tz_varno\n", "\tudp_varno\n", "\ttime_varno\n", "\tlua_varno\n"}) {
        EXPECT_NE(loaded.out.find(name), std::string::npos) << name;
    }
    std::filesystem::remove_all(directory);
}

using Bytes = std::vector<std::uint8_t>;

// A UDP port free on loopback a moment ago.
[[maybe_unused]] std::string free_port() {
    const UdpPair pair;
    return std::to_string(ntohs(pair.receiver_address.sin_port));
}

#ifdef VARNO_FRAGILE_SERVER
Bytes bytes_of_hex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A fragile server, started and stopped by the test, restarted by probe.
struct FragileServer {
    // start is the full shell command and serves twice: the constructor runs it, and restart()
    // gives it to probe. Both therefore use the same port and the same pid file, and the tests can
    // go on using them after a restart.
    std::string mode, port, pid_file, start;

    FragileServer(const std::string& mode_, const std::string& directory, const char* program = VARNO_FRAGILE_SERVER)
        : mode(mode_), port(free_port()), pid_file(directory + mode_ + ".pid") {
        start = quote(program) + " " + mode + " " + port + " " + quote(pid_file) + " >/dev/null 2>&1 &";
        std::remove(pid_file.c_str());
        EXPECT_EQ(run_shell(start).status, 0);
        for (int i = 0; i < 500 && slurp(pid_file).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FragileServer() { (void)run_shell("kill $(cat " + quote(pid_file) + ") 2>/dev/null"); }
    std::string restart() const { return "kill $(cat " + quote(pid_file) + ") 2>/dev/null; " + start; }
    // Whether the server that wrote the pid file still runs.
    bool running() const { return run_shell("kill -0 $(cat " + quote(pid_file) + ") 2>/dev/null").status == 0; }
};

std::vector<std::string> probe_command(const FragileServer& server, const std::string& format) {
    // The seed is fixed, so the inputs come in the same order in each run and the tests can name
    // the number of the input that does the damage. The count and the rate are upper bounds: with
    // a fault to find, the run ends much earlier.
    return {"probe", "127.0.0.1:" + server.port, "--schema", VARNO_SOURCE_DIR "/examples/clock.schema",
            "--message", "TimeRequest", "--liveness", "Hello", "--seed", "1", "--count", "2000", "--rate", "5000",
            "--restart-command", server.restart(), "--format", format};
}

// A TimeRequest read as the fragile servers read it: serial, the zone's
// bytes, and whether the message is whole (its length the bytes after the
// header, the zone within them, nothing after).
struct Request {
    bool whole = false;
    long serial = -1;
    long zone = -1;  // the zone's count
};
Request request_of(const Bytes& b) {
    Request r;
    if (b.size() < 12 || b[3] != 1) return r;
    r.serial = static_cast<long>(b[6]) << 24 | b[7] << 16 | b[8] << 8 | b[9];
    r.zone = b[10] << 8 | b[11];
    r.whole = (b[4] << 8 | b[5]) == static_cast<long>(b.size()) - 6 && static_cast<long>(b.size()) == 12 + r.zone;
    return r;
}

// The command with an option's value given anew, or added.
std::vector<std::string> with_option(std::vector<std::string> command, const std::string& option,
                                     const std::vector<std::string>& values) {
    auto at = std::find(command.begin(), command.end(), option);
    if (at != command.end()) {
        auto end = at + 1;
        while (end != command.end() && !end->starts_with("--")) ++end;
        at = command.erase(at, end);
    }
    at = command.insert(at, option);
    command.insert(at + 1, values.begin(), values.end());
    return command;
}

nlohmann::json finding_of(const std::vector<nlohmann::json>& events) {
    const auto finding = std::find_if(events.begin(), events.end(), [](const auto& e) { return e["type"] == "finding"; });
    return finding == events.end() ? nlohmann::json() : *finding;
}

struct FragileCase {
    const char* mode;
    std::vector<std::string> arguments;
    const char* signature;
    std::function<void(const Bytes&)> check;
};

// Each server's fault, and what its bug needs: what probe must shrink the
// input to, and nothing more. The servers that read every message whole
// get a whole message.
const std::vector<FragileCase>& fragile_cases() {
    static const std::vector<FragileCase> cases{
        {"count", {}, "no answer",
         [](const Bytes& b) {
             // A TimeRequest cut after its zone's count, the count more than nothing.
             ASSERT_EQ(b.size(), 12u);
             EXPECT_EQ(b[3], 1);
             EXPECT_GT(request_of(b).zone, 0);
         }},
        {"length", {}, "no answer",
         [](const Bytes& b) {
             // A header alone, its length more than the nothing after it.
             ASSERT_EQ(b.size(), 6u);
             EXPECT_NE(b[4] << 8 | b[5], 0);
         }},
        {"slow", {}, "no answer",
         [](const Bytes& b) {
             ASSERT_EQ(b.size(), 12u);
             EXPECT_EQ(b[3], 1);
             EXPECT_EQ(request_of(b).zone, 65535);
         }},
        // It validates every message and aborts on a zone over 8 bytes: the
        // whole message of 9, and nothing else in it.
        {"validate", {}, "no answer",
         [](const Bytes& b) {
             const Request r = request_of(b);
             EXPECT_TRUE(r.whole);
             EXPECT_EQ(r.zone, 9);
             EXPECT_EQ(r.serial, 0);
             EXPECT_TRUE(std::all_of(b.begin() + 12, b.end(), [](std::uint8_t c) { return c == 0; }));
         }},
        // Silent corruption: only the answers stop, to TimeRequests; the
        // zone that overwrites the flag is 17 bytes.
        {"corrupt", {}, "stopped answering TimeRequest",
         [](const Bytes& b) {
             const Request r = request_of(b);
             EXPECT_TRUE(r.whole);
             EXPECT_EQ(r.zone, 17);
         }},
        // It answers with a lying length after a lying length.
        {"garbage", {}, "an answer that does not decode",
         [](const Bytes& b) {
             ASSERT_EQ(b.size(), 6u);
             EXPECT_EQ(b[3], 1);
             EXPECT_NE(b[4] << 8 | b[5], 0);
         }},
        // It answers only right after a Hello: the session's first message.
        {"session", {"--before", "Hello"}, "no answer",
         [](const Bytes& b) {
             ASSERT_EQ(b.size(), 12u);
             EXPECT_GT(request_of(b).zone, 0);
         }},
    };
    return cases;
}

class ToolProbeFragile : public ::testing::TestWithParam<std::size_t> {};

// Each server's fault found, shrunk to the datagram that shows it, checked
// on a fresh server, saved, written and replayable.
TEST_P(ToolProbeFragile, FindsTheFaultAndShrinksItToTheDatagramThatDoesIt) {
    const FragileCase& c = fragile_cases()[GetParam()];
    const std::string directory = own_directory(std::string("probe_fragile_") + c.mode);
    {
        const FragileServer server(c.mode, directory);
        auto command = probe_command(server, "json");
        const std::string capture = directory + c.mode + ".pcap";
        command.insert(command.end(), {"--write", capture, "--save", directory + c.mode});
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        if (!c.arguments.empty()) command = with_option(command, "--liveness", {"TimeRequest", "serial=1", "zone=61"});
        const ToolRun run = run_tool(command);
        EXPECT_EQ(run.status, 1) << run.err;
        const auto events = json_lines(run.out);
        ASSERT_GE(events.size(), 3u) << run.out;
        EXPECT_EQ(events.front()["type"], "probing");
        EXPECT_EQ(events.back()["type"], "summary");
        EXPECT_EQ(events.back()["findings"], 1);
        const auto finding = finding_of(events);
        ASSERT_TRUE(finding.is_object()) << run.out;
        EXPECT_EQ(finding["signature"], c.signature);
        EXPECT_TRUE(finding["came_back"].get<bool>());
        EXPECT_TRUE(finding["fresh"].get<bool>());
        EXPECT_TRUE(finding["shrunk"].get<bool>());
        EXPECT_FALSE(finding["build_up"].get<bool>());
        const std::string hex = finding["hex"];
        const auto shrunk = bytes_of_hex(hex);
        EXPECT_LE(shrunk.size(), finding["bytes"].get<std::size_t>());
        c.check(shrunk);
        const std::string saved = directory + c.mode + "/finding-1";
        EXPECT_EQ(finding["saved"], saved);
        EXPECT_EQ(slurp(saved + "/input.hex"), hex + "\n");
        if (c.arguments.empty()) {
            EXPECT_EQ(finding["replay"], "varno send 127.0.0.1:" + server.port + " --raw " + hex);
        } else {
            EXPECT_EQ(finding["before"], nlohmann::json::array({"000100000000"}));
            EXPECT_EQ(finding["replay"], "sh " + saved + "/replay.sh");
        }
        // One input event for each input sent before the finding.
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e["type"] == "input"; }),
                  events.back()["sent"].get<long>());
#ifdef VARNO_TOOL_PCAP
        // The capture holds the shrunk input, to the server's port, after
        // the session's message.
        const ToolRun read = run_tool({"decode", "--pcap", capture, "--format", "json"});
        const auto records = json_lines(read.out);
        ASSERT_EQ(records.size(), 2u + c.arguments.size() / 2) << read.out << read.err;
        EXPECT_EQ(records[0]["to"], "127.0.0.1:" + server.port);
        EXPECT_EQ(records[records.size() - 2]["bytes"], shrunk.size());
#endif
    }
    std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(EachServer, ToolProbeFragile, ::testing::Range(std::size_t{0}, fragile_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& each) {
                             return std::string(fragile_cases()[each.param].mode);
                         });

TEST(ToolProbe, FindsTheInputAmongThoseSinceTheLastCheckAndItsReplayDoesWhatItSays) {
    const std::string directory = own_directory("probe_fragile");
    // Checked after every fifth input, the one that stops the server is
    // found among them by sending each alone.
    {
        const FragileServer server("validate", directory);
        auto command = probe_command(server, "json");
        command.insert(command.end(), {"--check-every", "5", "--save", directory + "saved"});
        const ToolRun run = run_tool(command);
        EXPECT_EQ(run.status, 1) << run.err;
        const auto events = json_lines(run.out);
        const auto finding = finding_of(events);
        ASSERT_TRUE(finding.is_object()) << run.out;
        EXPECT_EQ(finding["index"], 3);
        EXPECT_EQ(events.back()["sent"], 5);
        EXPECT_EQ(request_of(bytes_of_hex(finding["hex"])).zone, 9);
    }
    // The replay does what the finding says: the server that exits on it, exits.
    const FragileServer server("count", directory);
    ASSERT_TRUE(server.running());
    EXPECT_EQ(run_tool({"send", "127.0.0.1:" + server.port, "--raw", "000100010006000000000001"}).status, 0);
    bool stopped = false;
    for (int i = 0; i < 200 && !stopped; ++i) {
        stopped = !server.running();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stopped);
    // A session peer probed without its session: it answers nothing.
    const FragileServer lonely("session", directory);
    const auto command = with_option(probe_command(lonely, "json"), "--liveness", {"TimeRequest", "serial=1", "zone=61"});
    const ToolRun alone = run_tool(command);
    EXPECT_EQ(alone.status, 3);
    EXPECT_NE(alone.err.find("does not answer the liveness message before any input"), std::string::npos) << alone.err;
    std::filesystem::remove_all(directory);
}

// A crash on serials from 1500 to 1999, away from every edge and power of
// two, found in the default count, and shrunk to the least such serial.
TEST(ToolProbe, FindsACrashOnARangeOfValuesAwayFromTheEdges) {
    const std::string directory = own_directory("probe_range");
    for (const char* seed : {"1", "2"}) {
        SCOPED_TRACE(seed);
        const FragileServer server("range", directory);
        const ToolRun run = run_tool({"probe", "127.0.0.1:" + server.port, "--schema",
                                      VARNO_SOURCE_DIR "/examples/clock.schema", "--liveness", "Hello", "--seed", seed,
                                      "--rate", "20000", "--restart-command", server.restart(), "--format", "json",
                                      "--save", directory + seed});
        EXPECT_EQ(run.status, 1) << run.err;
        const auto finding = finding_of(json_lines(run.out));
        ASSERT_TRUE(finding.is_object()) << run.out;
        const Request r = request_of(bytes_of_hex(finding["hex"]));
        EXPECT_TRUE(r.whole);
        EXPECT_EQ(r.serial, 1500);
        EXPECT_EQ(r.zone, 0);
    }
    std::filesystem::remove_all(directory);
}

// A peer that goes silent after 50 malformed messages: no one input does
// it, and the finding says so; the inputs it had, sent again by the saved
// script to a fresh peer, silence it again.
TEST(ToolProbe, ReportsAFaultThatBuildsUpAsABuildUpWithTheSequenceThatReplaysIt) {
    const std::string directory = own_directory("probe_buildup");
    const FragileServer server("buildup", directory);
    auto command = probe_command(server, "json");
    command.insert(command.end(), {"--save", directory + "saved"});
    const ToolRun run = run_tool(command);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto finding = finding_of(json_lines(run.out));
    ASSERT_TRUE(finding.is_object()) << run.out;
    EXPECT_TRUE(finding["build_up"].get<bool>());
    EXPECT_FALSE(finding["fresh"].get<bool>());
    EXPECT_TRUE(finding["replayed"].get<bool>());
    EXPECT_GE(finding["sequence"].get<long>(), 50);
    const std::string saved = directory + "saved/finding-1";
    EXPECT_EQ(finding["replay"], "sh " + saved + "/replay.sh");
    EXPECT_EQ(line_count(slurp(saved + "/sequence.hex")), finding["sequence"].get<int>());
    // The script, run against a fresh server, silences it.
    ASSERT_EQ(run_shell(server.restart()).status, 0);
    for (int i = 0; i < 3000 && !server.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string tools = std::filesystem::path(VARNO_TOOL_FILE).parent_path().string();
    const std::string hello = "varno send 127.0.0.1:" + server.port + " --raw 000100000000 --wait-reply --timeout 1";
    // Asked again for as long as a loaded machine may take to start it.
    EXPECT_EQ(run_shell("PATH=" + quote(tools) + ":$PATH; " + hello + " --retries 20 >/dev/null").status, 0);
    EXPECT_EQ(run_shell("PATH=" + quote(tools) + ":$PATH; sh " + quote(saved + "/replay.sh") + " >/dev/null").status, 0);
    EXPECT_EQ(run_shell("PATH=" + quote(tools) + ":$PATH; " + hello + " >/dev/null").status, 1);
    std::filesystem::remove_all(directory);
}

#ifdef VARNO_FRAGILE_SERVER_ASAN
// The silent corruption, with the peer built under AddressSanitizer and run
// by probe: its report names the fault, and the input is the 17-byte zone.
TEST(ToolProbe, RunsThePeerItselfAndReportsWhatItsSanitizerSays) {
    const std::string directory = own_directory("probe_exec");
    const std::string port = free_port();
    const ToolRun run = run_tool({"probe", "127.0.0.1:" + port, "--schema", VARNO_SOURCE_DIR "/examples/clock.schema",
                                  "--message", "TimeRequest", "--liveness", "Hello", "--seed", "1", "--count", "2000",
                                  "--rate", "5000", "--format", "json", "--save", directory + "saved", "--exec",
                                  // Its own exit, whatever the suite's sanitizer options say.
                                  "/usr/bin/env", "ASAN_OPTIONS=abort_on_error=0:detect_leaks=0",
                                  VARNO_FRAGILE_SERVER_ASAN, "corrupt", port, directory + "pid"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto finding = finding_of(json_lines(run.out));
    ASSERT_TRUE(finding.is_object()) << run.out;
    const std::string signature = finding["signature"];
    EXPECT_TRUE(signature.starts_with("AddressSanitizer: stack-buffer-overflow in handle_zone fragile_server.c:"))
        << signature;
    EXPECT_EQ(finding["peer"], "exited with status 1");
    ASSERT_GE(finding["report"].size(), 2u);
    EXPECT_NE(finding["report"][0].get<std::string>().find("ERROR: AddressSanitizer: stack-buffer-overflow"),
              std::string::npos);
    EXPECT_TRUE(finding["fresh"].get<bool>());
    EXPECT_TRUE(finding["restarted"].get<bool>());
    const Request r = request_of(bytes_of_hex(finding["hex"]));
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.zone, 17);
    EXPECT_NE(slurp(directory + "saved/finding-1/peer.log").find("AddressSanitizer"), std::string::npos);
    // The folder's finding.json is the finding event, every field in it.
    const auto kept = json_lines(slurp(directory + "saved/finding-1/finding.json"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["signature"], signature);
    EXPECT_EQ(kept[0]["hex"], finding["hex"]);
    // Probe's child is gone with the run.
    EXPECT_NE(run_shell("kill -0 $(cat " + quote(directory + "pid") + ") 2>/dev/null").status, 0);
    // A peer that cannot be run is said so.
    const ToolRun missing = run_tool({"probe", "127.0.0.1:" + port, "--schema",
                                      VARNO_SOURCE_DIR "/examples/clock.schema", "--save", directory + "x", "--exec",
                                      directory + "no-such-peer"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("no-such-peer"), std::string::npos) << missing.err;
    std::filesystem::remove_all(directory);
}
#endif

#ifdef VARNO_SUM_SERVER_ASAN
// The guide's AddressSanitizer session with its shipped server, line for
// line: only the port, the process id, the addresses, the source's
// directory and the count of checks (each a matter of timing) may differ.
TEST(ToolProbe, TheGuidesSanitizerSessionPrintsWhatTheGuideShows) {
    const std::string guide = slurp(VARNO_SOURCE_DIR "/docs/guide.md");
    const auto marker = guide.find("<!-- guide-asan -->\n```console\n");
    ASSERT_NE(marker, std::string::npos);
    const auto start = guide.find('\n', guide.find("```console", marker)) + 1;
    std::istringstream block(guide.substr(start, guide.find("\n```", start) - start));
    std::string schema, shown, command;
    std::string* into = nullptr;
    for (std::string line; std::getline(block, line);) {
        if (line.starts_with("$ ")) {
            into = line == "$ cat sum.schema" ? &schema : line.starts_with("$ varno probe ") ? &shown : nullptr;
            if (line.starts_with("$ varno probe ")) command = line;
        } else if (into != nullptr) {
            *into += line + "\n";
        }
    }
    EXPECT_EQ(schema, slurp(VARNO_SOURCE_DIR "/examples/sum.schema"));
    EXPECT_EQ(command, "$ varno probe 127.0.0.1:47850 --schema sum.schema --liveness Ping --seed 1 --save found "
                       "--exec ./server-asan 47850");

    const std::string directory = own_directory("guide_asan");
    const std::string port = free_port();
    const ToolRun run = run_tool({"probe", "127.0.0.1:" + port, "--schema", VARNO_SOURCE_DIR "/examples/sum.schema",
                                  "--liveness", "Ping", "--seed", "1", "--save", directory + "found", "--exec",
                                  // Its own exit, whatever the suite's sanitizer options say.
                                  "/usr/bin/env", "ASAN_OPTIONS=abort_on_error=0:detect_leaks=0",
                                  VARNO_SUM_SERVER_ASAN, port});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto same = [](std::string text, const std::string& port_shown) {
        const std::pair<const char*, const char*> varying[] = {
            {R"(127\.0\.0\.1:)" "PORT", "127.0.0.1:P"}, {R"(==[0-9]+==)", "==N=="}, {R"(0x[0-9a-f]{8,})", "0xA"},
            {R"( /\S*/sum_server\.c)", " sum_server.c"}, {R"([0-9]+ checks)", "N checks"}};
        for (const auto& [from, to] : varying) {
            std::string pattern = from;
            if (const auto at = pattern.find("PORT"); at != std::string::npos) pattern.replace(at, 4, port_shown);
            text = std::regex_replace(text, std::regex(pattern), to);
        }
        return text;
    };
    std::string printed = run.out;
    for (auto at = printed.find(directory); at != std::string::npos; at = printed.find(directory))
        printed.erase(at, directory.size());
    EXPECT_EQ(same(printed, port), same(shown, "47850"));
    std::filesystem::remove_all(directory);
}
#endif

// With --keep-going the run goes on after a finding, restarting the peer,
// and the same fault again is counted, not reported twice.
TEST(ToolProbe, KeepsGoingAfterAFindingAndGroupsFindingsBySignature) {
    const std::string directory = own_directory("probe_keep_going");
    const FragileServer server("validate", directory);
    auto command = with_option(probe_command(server, "json"), "--count", {"400"});
    command.insert(command.end(), {"--keep-going", "3", "--save", directory + "saved"});
    const ToolRun run = run_tool(command);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto events = json_lines(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["findings"], 1);
    EXPECT_GE(events.back()["repeats"].get<int>(), 1);
    EXPECT_EQ(events.back()["sent"], 400);
    std::filesystem::remove_all(directory);
}

// Two faults, told apart by how the peer probe runs ends: each reported
// once, with the input its own bug needs.
TEST(ToolProbe, KeepsGoingToFindingsOfDistinctSignaturesEachWithItsOwnInput) {
    const std::string directory = own_directory("probe_two");
    const std::string port = free_port();
    const ToolRun run = run_tool({"probe", "127.0.0.1:" + port, "--schema", VARNO_SOURCE_DIR "/examples/clock.schema",
                                  "--liveness", "Hello", "--seed", "3", "--rate", "20000", "--keep-going", "5",
                                  "--format", "json", "--save", directory + "saved", "--exec", VARNO_FRAGILE_SERVER,
                                  "two", port, directory + "pid"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto events = json_lines(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["findings"], 2) << run.out.substr(0, 2000);
    std::map<std::string, Request> found;
    for (const auto& event : events) {
        if (event["type"] == "finding") found[event["signature"]] = request_of(bytes_of_hex(event["hex"]));
    }
    ASSERT_EQ(found.size(), 2u);
    ASSERT_EQ(found.count("the peer killed by SIGABRT"), 1u);
    ASSERT_EQ(found.count("the peer exited with status 3"), 1u);
    EXPECT_EQ(found["the peer killed by SIGABRT"].zone, 9);
    EXPECT_EQ(found["the peer exited with status 3"].serial, 1500);
    EXPECT_EQ(found["the peer exited with status 3"].zone, 0);
    std::filesystem::remove_all(directory);
}

// Text shows a long input by its first and last bytes and the count, and
// the replay reads it from the saved file, which holds every byte.
TEST(ToolProbe, TextSaysTheFindingAndTheCommandThatReplaysIt) {
    const std::string directory = own_directory("probe_text");
    {
        const FragileServer server("count", directory);
        auto command = probe_command(server, "text");
        command.insert(command.end(), {"--save", directory + "first"});
        const ToolRun run = run_tool(command);
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string expected =
            "probing 127.0.0.1:" + server.port +
            ": at most 2000 inputs and 60 s, at most 5000 datagrams a second, seed 1\n"
            "finding 1, after input 12 (count 24900 over what follows, TimeRequest, 12 bytes): the peer's port is "
            "unreachable (ICMP)\nsignature: no answer\n";
        EXPECT_EQ(run.out.substr(0, expected.size()), expected) << run.out;
        EXPECT_NE(run.out.find("it does it to a fresh peer: sent alone to the restarted peer, twice\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("field 2 zone (array8) runs past the end of the message\n"
                               "replay: varno send 127.0.0.1:" + server.port + " --raw 000100010006000000000001\n"),
                  std::string::npos)
            << run.out;
    }
    const FragileServer server("validate", directory);
    auto command = with_option(probe_command(server, "text"), "--count", {"3"});
    command.insert(command.end(), {"--save", directory + "saved", "--shrink-tries", "1"});
    const ToolRun run = run_tool(command);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string saved = directory + "saved/finding-1";
    const std::string hex = slurp(saved + "/input.hex");
    ASSERT_EQ(hex.size(), 2 * 8192 + 1) << run.out;
    EXPECT_NE(run.out.find(" tries): no smaller one did it within them; 8192 bytes: " + hex.substr(0, 32) + "..." +
                           hex.substr(hex.size() - 17, 16) + " (8168 bytes not shown, all in " + saved + ")\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("replay: varno send 127.0.0.1:" + server.port + " --raw - < " + saved + "/input.hex\n"),
              std::string::npos)
        << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 160u + saved.size()) << line;
    std::filesystem::remove_all(directory);
}

// The project's own example server reads every input as the library does:
// ten thousand of them stop nothing, while every core is busy.
TEST(ToolProbe, TheExampleServerAnswersAfterTenThousandInputs) {
    const std::string directory = own_directory("probe_example");
    const std::string out = directory + "server.out";
    // Idle for at most a minute: a loaded machine can leave it that long
    // between one run and the next.
    const std::string pid = directory + "server.pid";
    ASSERT_EQ(run_shell(quote(VARNO_EXAMPLE_SERVER) + " 0 -1 60 >" + quote(out) + " 2>/dev/null & echo $! >" + quote(pid))
                  .status,
              0);
    std::string port;
    // A sanitized server on a loaded machine can take seconds to start.
    for (int i = 0; i < 3000 && port.empty(); ++i) {
        const std::string text = slurp(out);
        if (text.find('\n') != std::string::npos) port = text.substr(text.rfind(':') + 1, text.find('\n') - text.rfind(':') - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(port.empty());
    // Every core busy until the run ends (a minute at most).
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        busy.emplace_back([&done] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            volatile std::uint64_t spin = 0;
            while (!done && std::chrono::steady_clock::now() < until) spin = spin + 1;
        });
    }
    // Its greeting request is clock.schema's TimeRequest: the liveness message.
    const ToolRun run = run_tool({"probe", "127.0.0.1:" + port, "--schema", VARNO_SOURCE_DIR "/examples/clock.schema",
                                  "--liveness", "TimeRequest", "serial=1", "zone=61", "--count", "10000", "--rate",
                                  "20000", "--timeout", "5", "--seed", "7", "--format", "json"});
    done = true;
    for (auto& thread : busy) thread.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto events = json_lines(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "summary");
    EXPECT_EQ(events.back()["sent"], 10000);
    EXPECT_EQ(events.back()["findings"], 0);
    EXPECT_EQ(events.back()["checks"], 10001);  // once before the first input, then after each
    std::set<std::string> kinds;
    for (const auto& event : events) {
        if (event["type"] == "input") kinds.insert(event["kind"].get<std::string>().substr(0, 5));
    }
    EXPECT_GE(kinds.size(), 10u) << "few kinds of input";
    // Never faster than the rate: 50 inputs and 51 checks at 200 a second
    // take half a second at least.
    const ToolRun paced = run_tool({"probe", "127.0.0.1:" + port, "--schema", VARNO_SOURCE_DIR "/examples/clock.schema",
                                    "--message", "TimeRequest", "--liveness", "TimeRequest", "serial=1", "zone=61",
                                    "--count", "50", "--rate", "200", "--timeout", "5", "--format", "json"});
    EXPECT_EQ(paced.status, 0) << paced.err;
    const auto paced_events = json_lines(paced.out);
    ASSERT_FALSE(paced_events.empty());
    EXPECT_EQ(paced_events.back()["checks"], 51);
    EXPECT_GE(paced_events.back()["seconds"].get<double>(), 0.49);
    // Stopped at random moments once it has begun (each run its own), it
    // says "interrupted", with status 1 and no finding.
    std::mt19937 random(std::random_device{}());
    for (int i = 0; i < 6; ++i) {
        const int after_ms = static_cast<int>(random() % 1500);
        SCOPED_TRACE(after_ms);
        const std::string probe = tool_command() + " probe 127.0.0.1:" + port + " --schema " +
                                  quote(VARNO_SOURCE_DIR "/examples/clock.schema") +
                                  " --liveness TimeRequest serial=1 zone=61 --count 100000 --rate 5000 --timeout 5 --format json";
        const std::string events_file = quote(directory + "events");
        const ToolRun stopped = run_shell(
            probe + " >" + events_file + " 2>" + quote(directory + "err") + " & pid=$!; i=0; while [ ! -s " +
            events_file + " ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; sleep " +
            std::to_string(after_ms / 1000.0) + "; kill -" + (i % 2 ? "TERM" : "INT") + " $pid; wait $pid; echo status $?");
        const auto stopped_events = json_lines(slurp(directory + "events"));
        // A machine too loaded to start the run within the wait (the signal
        // ended it before it began), or before it could end (its first line
        // waited for), has nothing to stop: not this test's case.
        if (stopped_events.empty() && (stopped.out == "status 143\n" || stopped.out == "status 130\n")) continue;
        ASSERT_FALSE(stopped_events.empty()) << stopped.out;
        if (stopped.out == "status 0\n" && stopped_events.back()["sent"] == 100000) continue;
        EXPECT_EQ(stopped.out, "status 1\n");
        EXPECT_TRUE(finding_of(stopped_events).is_null()) << stopped.out;
        EXPECT_EQ(stopped_events.back()["type"], "summary");
        EXPECT_TRUE(stopped_events.back()["interrupted"].get<bool>());
        EXPECT_EQ(stopped_events.back()["findings"], 0);
        EXPECT_NE(slurp(directory + "err").find("varno: interrupted after "), std::string::npos);
    }
    run_shell("kill $(cat " + quote(pid) + ") 2>/dev/null");
    std::filesystem::remove_all(directory);
}

// A stop while the restart command runs ends the command and the run.
TEST(ToolProbe, AStopWhileTheRestartCommandRunsEndsTheRun) {
    const std::string directory = own_directory("probe_restart_stop");
    const FragileServer server("count", directory);
    const std::string flag = directory + "restarting";
    auto command = probe_command(server, "json");
    command.back() = "json";
    const auto at = std::find(command.begin(), command.end(), "--restart-command");
    *(at + 1) = "touch " + quote(flag) + "; sleep 60";
    std::string line = tool_command();
    for (const auto& word : command) line += " " + quote(word);
    const ToolRun run = run_shell(line + " >" + quote(directory + "events") + " 2>" + quote(directory + "err") +
                                  " & pid=$!; i=0; while [ ! -e " + quote(flag) +
                                  " ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; kill -INT $pid;"
                                  " wait $pid; echo status $?");
    EXPECT_EQ(run.out, "status 1\n");
    const auto events = json_lines(slurp(directory + "events"));
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(finding_of(events).is_null()) << run.out;
    EXPECT_TRUE(events.back()["interrupted"].get<bool>());
    EXPECT_NE(slurp(directory + "err").find("varno: interrupted after "), std::string::npos);
    std::filesystem::remove_all(directory);
}

// Output gone, the run stops at once with status 3: a reader that left, a
// full disk.
TEST(ToolProbe, StopsAtOnceWhenItsOutputIsLost) {
    const std::string directory = own_directory("probe_lost");
    const FragileServer server("validate", directory);  // answers Hello for as long as it runs
    const std::string probe = tool_command() + " probe 127.0.0.1:" + server.port + " --schema " +
                              quote(VARNO_SOURCE_DIR "/examples/clock.schema") +
                              " --message Hello --liveness Hello --count 100000000 --seconds 86400 --rate 1000";
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        const ToolRun piped = run_shell("{ " + probe + " --format " + format + " 2>" + quote(directory + "err") +
                                        "; echo $? >" + quote(directory + "status") + "; } | head -1 >/dev/null");
        EXPECT_EQ(slurp(directory + "status"), "3\n");
        EXPECT_EQ(slurp(directory + "err"), "varno: cannot write to standard output: Broken pipe\n");
        const ToolRun full = run_shell(probe + " --format " + std::string(format) + " >/dev/full; echo $?");
        EXPECT_EQ(full.out, "3\n");
        EXPECT_EQ(full.err, "varno: cannot write to standard output: No space left on device\n");
    }
    std::filesystem::remove_all(directory);
}
#endif

// It sends to the one peer named, and says so when that is not one peer or
// no peer answers.
TEST(ToolProbe, SendsToOnePeerOnlyAndSaysWhyItCannotStart) {
    const std::string schema = VARNO_SOURCE_DIR "/examples/clock.schema";
    const std::vector<std::pair<std::string, std::string>> refused{
        {"255.255.255.255:9", "varno: probe sends to one peer, and 255.255.255.255:9 is the broadcast address\n"},
        {"224.0.0.1:9", "varno: probe sends to one peer, and 224.0.0.1:9 is a multicast group\n"},
        {"[ff02::1]:9", "varno: probe sends to one peer, and [ff02::1]:9 is a multicast group\n"},
        {"0.0.0.0:9", "varno: probe sends to one peer, and 0.0.0.0:9 is the unspecified address\n"},
    };
    for (const auto& [target, error] : refused) {
        const ToolRun run = run_tool({"probe", target, "--schema", schema});
        EXPECT_EQ(run.status, 2) << target;
        EXPECT_EQ(run.err, error);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run_tool({"probe", "127.0.0.1:9", "--schema", schema, "--message", "Nope"}).err,
              "varno: the schema has no message 'Nope'\n");
    EXPECT_EQ(run_tool({"probe", "127.0.0.1:9", "--schema", schema, "--count", "0"}).status, 2);
    EXPECT_EQ(run_tool({"probe", "127.0.0.1:9", "--schema", schema, "--exec"}).err,
              "varno: --exec needs the peer's command (try 'varno help probe')\n");
    EXPECT_EQ(run_tool({"probe", "127.0.0.1:9", "--schema", schema, "--restart-command", "true", "--exec", "peer"}).err,
              "varno: give --exec or --restart-command, not both (try 'varno help probe')\n");
#ifndef _WIN32
    // Nothing listens on a port just freed: the system says so at once.
    const ToolRun nobody = run_tool({"probe", "127.0.0.1:" + free_port(), "--schema", schema});
    EXPECT_EQ(nobody.status, 3);
    EXPECT_NE(nobody.err.find("does not answer the liveness message before any input: the peer's port is unreachable"),
              std::string::npos)
        << nobody.err;
#endif
}

#ifdef VARNO_TOOL_PCAP
using Bytes = std::vector<std::uint8_t>;

// Frames as they come off Ethernet: the header, then IPv4 or IPv6, then
// UDP (or another protocol), then the payload.
Bytes ip_frame(bool v6, std::uint8_t protocol, std::uint16_t from_port, std::uint16_t to_port, const Bytes& payload) {
    // The layers are put together by hand, so that a test can then damage single bytes. For the
    // twelve bytes of request the frame is 14 + 20 + 20 = 54 bytes over IPv4 and 14 + 40 + 20 = 74
    // over IPv6. Tests that change a byte count their offsets from these sizes.
    Bytes frame(12, 0x02);  // the two MAC addresses
    frame.push_back(v6 ? 0x86 : 0x08);
    frame.push_back(v6 ? 0xdd : 0x00);
    // The UDP length includes its own eight-byte header.
    const std::size_t udp_length = 8 + payload.size();
    if (v6) {
        // IPv6 gives the length of what follows its header, where IPv4 below gives the total with
        // its own 20 bytes included. The 64 is the hop limit.
        const Bytes header{0x60, 0, 0, 0, static_cast<std::uint8_t>(udp_length >> 8), static_cast<std::uint8_t>(udp_length),
                           protocol, 64};
        frame.insert(frame.end(), header.begin(), header.end());
        for (int i = 0; i < 2; ++i) {  // ::1 twice
            frame.insert(frame.end(), 15, 0);
            frame.push_back(1);
        }
    } else {
        const std::size_t total = 20 + udp_length;
        const Bytes header{0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0, 0, 0x40, 0,
                           64, protocol, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        frame.insert(frame.end(), header.begin(), header.end());
    }
    const Bytes udp{static_cast<std::uint8_t>(from_port >> 8), static_cast<std::uint8_t>(from_port),
                    static_cast<std::uint8_t>(to_port >> 8),   static_cast<std::uint8_t>(to_port),
                    static_cast<std::uint8_t>(udp_length >> 8), static_cast<std::uint8_t>(udp_length), 0, 0};
    frame.insert(frame.end(), udp.begin(), udp.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A pcap file of the frames, written by libpcap, captured snap bytes at most.
// Each record's time: 2025-12-24T00:00:00Z and a second more each, unless
// times gives them.
std::string write_capture(const std::string& name, const std::vector<Bytes>& frames, int snap = 65535,
                          const std::vector<timeval>& times = {}) {
    const std::string path = testing::TempDir() + name + "_" + std::to_string(process_id()) + ".pcap";
    // A dead handle captures nothing: it only tells libpcap the link type and snap length to write
    // into the file.
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, snap);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    // Not fatal, because the fatal form can be used only in functions that return nothing, and
    // this one returns the path.
    EXPECT_NE(dumper, nullptr) << pcap_geterr(dead);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        pcap_pkthdr record{};
        record.ts.tv_sec = 1766534400 + static_cast<long>(i);
        if (i < times.size()) record.ts = times[i];
        // len is the size the frame had and caplen the part that was kept. A caplen below len is
        // how a reader recognises a record that was cut short.
        record.len = static_cast<bpf_u_int32>(frames[i].size());
        record.caplen = std::min(record.len, static_cast<bpf_u_int32>(snap));
        // pcap_dump has the shape of a libpcap callback, so the dumper is passed as a byte
        // pointer. It writes caplen bytes of the frame.
        pcap_dump(reinterpret_cast<u_char*>(dumper), &record, frames[i].data());
    }
    // Closing writes out what is still buffered, so it has to happen before the path is returned
    // and read.
    pcap_dump_close(dumper);
    pcap_close(dead);
    return path;
}

const Bytes request{0, 1, 0, 2, 0, 6, 0x12, 0x34, 0, 2, 'a', 'b'};  // card16 4660, array8 "ab"

TEST(ToolCapture, DecodesTheUdpDatagramsAndSaysWhyOthersAreSkipped) {
    const std::string path = write_capture(
        "datagrams", {ip_frame(false, 17, 5000, 47806, request), ip_frame(true, 17, 47806, 5001, request),
                      ip_frame(false, 6, 5000, 47806, request), ip_frame(false, 17, 5000, 9999, request),
                      ip_frame(false, 17, 5000, 47806, Bytes{0, 1, 0, 2, 0, 6, 0x12, 0x34, 0, 9, 'a'})});
    // The port filter looks at both ends: record 2 has 47806 as its source and is kept. Record 3
    // has protocol 6, record 4 goes to another port, and record 5 claims six bytes after its
    // header while five follow.
    const ToolRun run = run_tool({"decode", "--pcap", path, "--port", "47806", "--fields", "card16,array8"});
    EXPECT_EQ(run.status, 1);  // the last one does not decode
    // Skipped records do not count as failures, so the error speaks of the three datagrams and not
    // of the five records.
    EXPECT_EQ(run.err, "varno: 1 of 3 datagrams did not decode\n");
    EXPECT_NE(run.out.find("record 1 at 2025-12-24T00:00:00.000000Z from 10.0.0.1:5000 to 10.0.0.2:47806: 12 bytes\n"
                           "header: version 1, opcode 2, length 6\nfield 1 card16: 4660 (0x1234)\n"
                           "field 2 array8: 2 bytes: 61 62 \"ab\"\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("record 2 at 2025-12-24T00:00:01.000000Z from [::1]:47806 to [::1]:5001: 12 bytes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("record 3: not UDP, skipped\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("record 4: another port, skipped\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the header's length is 6 but 5 bytes follow\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("5 records: 3 datagrams, 2 skipped\n"), std::string::npos) << run.out;

    const ToolRun json = run_tool({"decode", "--pcap", path, "--format", "json", "--fields", "card16,array8"});
    const auto lines = json_lines(json.out);
    // Without --port the one to 9999 is decoded too, so there are five records and the summary,
    // and four datagrams instead of three.
    ASSERT_EQ(lines.size(), 6u) << json.out;
    EXPECT_EQ(lines[0]["type"], "message");
    EXPECT_EQ(lines[0]["record"], 1);
    EXPECT_EQ(lines[0]["from"], "10.0.0.1:5000");
    EXPECT_EQ(lines[0]["fields"][1]["hex"], "6162");
    EXPECT_EQ(lines[2]["type"], "skipped");
    EXPECT_EQ(lines[2]["reason"], "not UDP");
    EXPECT_EQ(lines[3]["to"], "10.0.0.2:9999");  // no --port: every port
    EXPECT_EQ(run_tool({"decode", "--pcap", path, "--port", "0", "--format", "json", "--fields", "card16,array8"}).out,
              json.out);  // --port 0 is every port too
    EXPECT_EQ(lines[5]["type"], "summary");
    EXPECT_EQ(lines[5]["datagrams"], 4);

    // By a schema: each datagram as the message its opcode names.
    const std::string schema = write_file("capture.schema", "message Ask opcode 0x2\n id CARD16\n name array8\n");
    const ToolRun named = run_tool({"decode", "--pcap", path, "--port", "47806", "--schema", schema});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.out.find("header: version 1, opcode 2, length 6\nmessage Ask\nfield 1 id (card16): 4660 (0x1234)\n"
                             "field 2 name (array8): 2 bytes: 61 62 \"ab\"\n"),
              std::string::npos)
        << named.out;
    EXPECT_NE(named.out.find("the header's length is 6 but 5 bytes follow\n"), std::string::npos) << named.out;
    std::remove(schema.c_str());
    std::remove(path.c_str());
}

TEST(ToolCapture, RecordsCutShortAndDamagedFilesAreLinesNotCrashes) {
    // A snap length shorter than the datagram: captured, but not whole.
    const std::string cut = write_capture("snap", {ip_frame(false, 17, 5000, 47806, Bytes(100, 0))}, 60);
    const ToolRun snap = run_tool({"decode", "--pcap", cut});
    // A short record is the capture's choice and not a bad message, so it is skipped with status
    // 0.
    EXPECT_EQ(snap.status, 0) << snap.err;
    EXPECT_NE(snap.out.find("record 1: cut short in the capture (18 of 100 datagram bytes), skipped\n"),
              std::string::npos)
        << snap.out;
    std::remove(cut.c_str());

    // A file that ends inside its second record.
    const std::string whole = write_capture("whole", {ip_frame(false, 17, 5000, 47806, request),
                                                      ip_frame(false, 17, 5000, 47806, request)});
    std::string bytes = slurp(whole);
    // Ten bytes less ends the file inside the last frame, which tells a damaged file from one that
    // ends between records.
    std::ofstream(whole, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 10);
    const ToolRun damaged = run_tool({"decode", "--pcap", whole, "--fields", "card16,array8"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find("record 2: the capture is damaged from here ("), std::string::npos) << damaged.out;
    // The record before the damage was good and is printed. The error says after which record the
    // rest could not be read.
    EXPECT_EQ(damaged.err, "varno: the capture is damaged after record 1\n");
    std::remove(whole.c_str());

    const ToolRun none = run_tool({"decode", "--pcap", "/nonexistent.pcap"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(line_count(none.err), 1);
}

TEST(ToolCapture, IPv6ExtensionHeadersAreReadPastAndOddLengthsSaid) {
    // A hop-by-hop options header (8 bytes) between IPv6 and UDP.
    Bytes behind_options = ip_frame(true, 0, 5000, 47806, request);
    // Inserted between the IPv6 header, 14 + 40 bytes in, and UDP. 17 says that UDP comes next, 0
    // that the header has no more than its eight bytes, and the rest is padding. The frame was
    // built with protocol 0, which announces such a header.
    behind_options.insert(behind_options.begin() + 14 + 40, {17, 0, 1, 4, 0, 0, 0, 0});
    // The IPv6 length covers extension headers, so it grows by the same eight bytes, from 20 to
    // 28.
    behind_options[14 + 5] = static_cast<std::uint8_t>(behind_options[14 + 5] + 8);  // the payload length
    Bytes fragment = behind_options;
    fragment[14 + 6] = 44;  // the next header: a fragment header
    Bytes jumbo = ip_frame(true, 17, 5000, 47806, request);
    // A length of 0 is what a packet too large for the 16-bit field carries. The tool names it and
    // goes on to the next record.
    jumbo[14 + 4] = jumbo[14 + 5] = 0;
    Bytes overlong = ip_frame(false, 17, 5000, 47806, request);
    // Byte 5 of the UDP header is the low half of its length. It becomes 24 while the IP packet
    // still holds 20, so following it would read bytes that are not part of the packet.
    overlong[14 + 20 + 5] = static_cast<std::uint8_t>(overlong[14 + 20 + 5] + 4);  // UDP says 4 bytes more than IP
    const std::string path = write_capture("v6", {behind_options, fragment, jumbo, overlong});
    const ToolRun run = run_tool({"decode", "--pcap", path, "--fields", "card16,array8"});
    EXPECT_NE(run.out.find("record 1 at 2025-12-24T00:00:00.000000Z from [::1]:5000 to [::1]:47806: 12 bytes\n"
                           "header: version 1, opcode 2, length 6\nfield 1 card16: 4660 (0x1234)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("record 2: an IPv6 fragment, skipped\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("record 3: an IPv6 payload length of 0 (a jumbogram, not read), skipped\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("record 4: a UDP length of 24 past its IP packet's 20 bytes, skipped\n"), std::string::npos)
        << run.out;
    std::remove(path.c_str());
}

TEST(ToolCapture, RecordTimesAreNormalisedRfc3339) {
    // Microseconds of a million carry into the seconds; the largest field
    // (which libpcap may hand on as -1) too; no fraction is ever negative.
    const std::string path = write_capture("times", {ip_frame(false, 17, 5000, 47806, request),
                                                     ip_frame(false, 17, 5000, 47806, request)},
                                           65535, {timeval{4, 1000000}, timeval{4, static_cast<long>(0xffffffffu)}});
    const ToolRun run = run_tool({"decode", "--pcap", path, "--fields", "card16,array8"});
    // Four seconds and 1000000 microseconds are five seconds exactly, so the fraction must be zero
    // and the seconds must have gone up.
    EXPECT_NE(run.out.find("record 1 at 1970-01-01T00:00:05.000000Z from"), std::string::npos) << run.out;
    // The second record's time is checked for its shape alone, since its value depends on how
    // libpcap passes on so large a fraction.
    const std::regex rfc3339("record 2 at \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z from");
    EXPECT_TRUE(std::regex_search(run.out, rfc3339)) << run.out;
    const ToolRun json = run_tool({"decode", "--pcap", path, "--format", "json", "--fields", "card16,array8"});
    const auto lines = json_lines(json.out);
    ASSERT_GE(lines.size(), 2u) << json.out;
    EXPECT_EQ(lines[0]["time"], "1970-01-01T00:00:05.000000Z");
    std::remove(path.c_str());
}

// pcapng, which libpcap reads but does not write: a section, an Ethernet
// interface and one enhanced packet block, little-endian.
TEST(ToolCapture, ReadsPcapng) {
    // Lowest byte first: 0x1a2b3c4d is written 4d 3c 2b 1a. A reader learns the file's byte order
    // from that number in the section block.
    const auto u32 = [](Bytes& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto block = [&](std::uint32_t type, const Bytes& body) {
        Bytes b;
        // The 12 bytes are the type and the length, which stands at both ends of a block. The body
        // is rounded up to a multiple of four: the packet's 20 + 54 = 74 bytes become 76, and the
        // block is 88.
        const auto length = static_cast<std::uint32_t>(12 + (body.size() + 3) / 4 * 4);
        u32(b, type);
        u32(b, length);
        b.insert(b.end(), body.begin(), body.end());
        // Fills the body up to its rounded size with zeros, leaving the last four bytes for the
        // second length.
        b.resize(length - 4, 0);
        u32(b, length);
        return b;
    };
    Bytes section;
    u32(section, 0x1a2b3c4d);
    section.insert(section.end(), {1, 0, 0, 0});  // version 1.0
    section.insert(section.end(), 8, 0xff);       // section length unknown
    Bytes interface{1, 0, 0, 0};                  // Ethernet, reserved
    u32(interface, 65535);
    const Bytes frame = ip_frame(false, 17, 5000, 47806, request);
    Bytes packet;
    u32(packet, 0);  // interface 0
    u32(packet, 0);
    u32(packet, 0);  // time stamp
    u32(packet, static_cast<std::uint32_t>(frame.size()));
    u32(packet, static_cast<std::uint32_t>(frame.size()));
    packet.insert(packet.end(), frame.begin(), frame.end());
    Bytes file = block(0x0a0d0d0a, section);
    // The order is part of the format: the section first, then the interface, then the packet,
    // which refers to interface 0.
    for (const Bytes& b : {block(1, interface), block(6, packet)}) file.insert(file.end(), b.begin(), b.end());
    const std::string path = testing::TempDir() + "capture_" + std::to_string(process_id()) + ".pcapng";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const ToolRun run = run_tool({"decode", "--pcap", path, "--fields", "card16,array8"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("from 10.0.0.1:5000 to 10.0.0.2:47806: 12 bytes\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 record: 1 datagram, 0 skipped\n"), std::string::npos) << run.out;

    // Whole seconds as the time's unit (if_tsresol 0) and the largest time:
    // past any date, so given as seconds, never as a broken date.
    Bytes coarse = interface;
    // Option 9 with a length of 1, its value 0 and three bytes of padding, followed by four zeros
    // that end the options.
    coarse.insert(coarse.end(), {9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // if_tsresol 10^0, end of options
    Bytes late = packet;
    // Bytes 4 to 11 are the two halves of the time stamp, after the interface number. All ones is
    // the largest it can hold.
    std::fill(late.begin() + 4, late.begin() + 12, 0xff);
    Bytes far_file = block(0x0a0d0d0a, section);
    for (const Bytes& b : {block(1, coarse), block(6, late)}) far_file.insert(far_file.end(), b.begin(), b.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(far_file.data()), static_cast<std::streamsize>(far_file.size()));
    const ToolRun far = run_tool({"decode", "--pcap", path, "--fields", "card16,array8"});
    // Either form passes, a full date or seconds with six decimals. What it rules out is a date
    // with a field too many digits long or cut off.
    const std::regex time_shown("record 1 at (\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z|-?\\d+\\.\\d{6} s) from");
    EXPECT_TRUE(std::regex_search(far.out, time_shown)) << far.out;
    std::remove(path.c_str());
}

TEST(ToolCapture, ListenWritesWhatCameAndWentAsACaptureThatReadsBack) {
    const std::string path = testing::TempDir() + "listened_" + std::to_string(process_id()) + ".pcap";
    std::string port;
    FILE* listener = start_listener(
        "-c 2 -t 60 --fields card16,array8 --reply 8 card16,array8 \"@1 @2\" -w " + path, port);
    ASSERT_NE(listener, nullptr);
    for (const char* bytes : {"6162", ""}) {
        // The second request sends an empty array8, so the capture also holds an answer in which
        // the echoed array is empty.
        const ToolRun asked = run_tool({"send", "--reply-fields", "card16,array8", "--bind", "127.0.0.1:0",
                                        "127.0.0.1:" + port, "card16,array8", "4660", bytes});
        EXPECT_EQ(asked.status, 0) << asked.err;
    }
    int status = 0;
    finish_listener(listener, status);
    EXPECT_EQ(status, 0);

    // Each request, then its answer: from the sender to the listener, and back.
    const ToolRun read = run_tool({"decode", "--pcap", path, "--fields", "card16,array8", "--format", "json"});
    EXPECT_EQ(read.status, 0) << read.err;
    const auto records = json_lines(read.out);
    // Two requests, two answers and the summary.
    ASSERT_EQ(records.size(), 5u) << read.out;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& record = records[i];
        EXPECT_EQ(record["record"], i + 1);
        // Even records are requests and go to the listener, odd ones are answers and come from it.
        // The same test sorts the opcodes in the next line: 0 by default for send, 8 for the
        // reply.
        EXPECT_EQ(record[i % 2 == 0 ? "to" : "from"], "127.0.0.1:" + port);
        EXPECT_EQ(record["header"]["opcode"], i % 2 == 0 ? 0 : 8);
        EXPECT_EQ(record["fields"][1]["hex"], i < 2 ? "6162" : "");
    }
    EXPECT_EQ(records[0]["from"], records[1]["to"]);
    EXPECT_EQ(records[4]["datagrams"], 4);

    // And tshark, where it is installed, reads the same, checksums good.
    const ToolRun tshark = run_shell("command -v tshark >/dev/null || exit 77; tshark -r " + path +
                                     " -o udp.check_checksum:TRUE -o ip.check_checksum:TRUE"
                                     " -T fields -e udp.dstport -e udp.checksum.status -e ip.checksum.status");
    // The command exits with 77 when tshark is not installed, a number chosen to be told apart
    // from a failure of tshark itself.
    if (tshark.status != 77) {
        EXPECT_EQ(tshark.status, 0) << tshark.err;
        std::istringstream lines(tshark.out);
        std::string line;
        int seen = 0;
        for (; std::getline(lines, line); ++seen) {
            // From the first tab on, so the port before it, which differs between requests and
            // answers, is left out of the comparison.
            EXPECT_EQ(line.substr(line.find('\t')), "\t1\t1") << line;  // both checksums good
        }
        EXPECT_EQ(seen, 4) << tshark.out;
    }
    std::remove(path.c_str());
    EXPECT_EQ(run_tool({"listen", "-w", "/nonexistent/dir/x.pcap", "0"}).err,
              "varno: cannot write the capture '/nonexistent/dir/x.pcap': No such file or directory\n");
}

// The listener's port, from its first line.
std::string port_of_line(const std::string& first) {
    std::string line = first;
    if (line.starts_with("{")) line = nlohmann::json::parse(line)["address"].get<std::string>();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line.substr(line.rfind(':') + 1);
}

sockaddr_in loopback_port(const std::string& port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    return to;
}

std::string hex_of(const Bytes& bytes) {
    std::string hex;
    for (const auto byte : bytes) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

// The count of a pcap capture's records (LINKTYPE_RAW, IPv4 and UDP) whose
// IP header and UDP checksums are good, read apart from the tool: the
// one's complement sum over each, with the UDP pseudo-header, is 0xffff.
std::size_t capture_checksums_good(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto sum = [](const std::uint8_t* bytes, std::size_t count, std::uint32_t start) {
        std::uint32_t total = start;
        for (std::size_t i = 0; i < count; ++i) total += (i % 2 == 0) ? std::uint32_t{bytes[i]} << 8 : bytes[i];
        while (total >> 16 != 0) total = (total & 0xffff) + (total >> 16);
        return total;
    };
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 | std::uint32_t{file[at + 2]} << 16 |
               std::uint32_t{file[at + 3]} << 24;
    };
    std::size_t good = 0;
    for (std::size_t at = 24; at + 16 <= file.size();) {
        const std::size_t length = le32(at + 8);
        const std::uint8_t* packet = file.data() + at + 16;
        at += 16 + length;
        if (at > file.size() || length < 28 || (packet[0] >> 4) != 4 || packet[9] != 17) continue;
        const std::size_t ip_header = std::size_t{packet[0] & 0xfu} * 4;
        const std::size_t udp_length = std::size_t{packet[ip_header + 4]} << 8 | packet[ip_header + 5];
        if (ip_header + udp_length > length) continue;
        std::uint32_t pseudo = 17 + static_cast<std::uint32_t>(udp_length);
        for (std::size_t i = 12; i < 20; i += 2) pseudo += std::uint32_t{packet[i]} << 8 | packet[i + 1];
        if (sum(packet, ip_header, 0) == 0xffff && sum(packet + ip_header, udp_length, pseudo) == 0xffff) ++good;
    }
    return good;
}

TEST(ToolCapture, ListenKeepsEveryDatagramWithTheBytesThatCame) {
    // Shorter than a header, empty, cut by the header's length, and as
    // large as a UDP datagram over IPv4 goes.
    Bytes largest(65507);
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<Bytes> sent{
        {1, 2}, {}, {1, 2, 3, 4, 5}, {0, 1, 0, 2, 0, 0}, {0, 1, 0, 2, 0, 1, 0xff, 0xee, 0xdd, 0xcc}, largest};
    const std::string path = testing::TempDir() + "every_" + std::to_string(process_id()) + ".pcap";
    std::string port;
    FILE* listener = start_listener("-c " + std::to_string(sent.size()) + " -t 60 --format json -w " + path, port);
    ASSERT_NE(listener, nullptr);
    const int sender = open_loopback_udp();
    const sockaddr_in to = loopback_port(port);
    for (const Bytes& bytes : sent) {
        ASSERT_EQ(send_raw_bytes(sender, bytes.data(), bytes.size(), reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<long>(bytes.size()));
    }
    close_socket(sender);
    int status = 0;
    const auto heard = json_lines(finish_listener(listener, status));
    EXPECT_EQ(status, 1);  // all but one do not decode
    // What listen shows and what the capture holds are the bytes sent, each whole.
    const ToolRun read = run_tool({"decode", "--pcap", path, "--format", "json"});
    const auto records = json_lines(read.out);
    ASSERT_EQ(heard.size(), sent.size() + 1) << read.out;
    ASSERT_EQ(records.size(), sent.size() + 1) << read.out;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        for (const auto& line : {heard[i], records[i]}) {
            EXPECT_EQ(line["bytes"], sent[i].size()) << i;
            EXPECT_EQ(line["hex"], hex_of(sent[i])) << i;
            EXPECT_EQ(line["type"], sent[i].size() < 6 ? "datagram" : "message") << i;
        }
    }
    EXPECT_EQ(records[4]["error"], "the header's length is 1 but 4 bytes follow");
    // And tshark, where it is installed, sees the same lengths.
    const ToolRun tshark = run_shell("command -v tshark >/dev/null || exit 77; tshark -r " + path + " -T fields -e udp.length");
    if (tshark.status != 77) {
        EXPECT_EQ(tshark.status, 0) << tshark.err;
        EXPECT_EQ(tshark.out, "10\n8\n13\n14\n18\n65515\n");
    }
    // In text, a datagram that is no message is one line, its size and bytes.
    const ToolRun text = run_tool({"decode", "--pcap", path});
    EXPECT_NE(text.out.find(": 2 bytes, not a message (shorter than 6 bytes): 01 02\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(": 0 bytes, not a message (shorter than 6 bytes)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  00 01 00 02 00 01 ff ee dd cc\n"), std::string::npos) << text.out;
    // Every record's IPv4 and UDP checksums are good, by a computation of
    // their own: of odd lengths (5, 65507) and even alike.
    EXPECT_EQ(capture_checksums_good(path), sent.size());
    std::remove(path.c_str());
}

TEST(ToolCapture, ASecondWriterToTheFileIsRefusedWithOneLine) {
    const std::string path = testing::TempDir() + "locked_" + std::to_string(process_id()) + ".pcap";
    std::string port;
    FILE* first = start_listener("-c 1 -t 60 -w " + path, port);
    ASSERT_NE(first, nullptr);
    const ToolRun second = run_tool({"listen", "127.0.0.1:0", "-c", "1", "-t", "60", "-w", path});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "varno: cannot write the capture '" + path +
                              "': another program is writing it (the file is locked)\n");
    // The first writer's capture is untouched by the second's try.
    EXPECT_EQ(run_tool({"send", "127.0.0.1:" + port, "card8", "7"}).status, 0);
    int status = 0;
    finish_listener(first, status);
    EXPECT_EQ(status, 0);
    const ToolRun read = run_tool({"decode", "--pcap", path, "--fields", "card8"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("field 1 card8: 7 (0x07)\n1 record: 1 datagram, 0 skipped\n"), std::string::npos)
        << read.out;
    // Once it is done, the file is anyone's again.
    EXPECT_EQ(run_tool({"listen", "127.0.0.1:0", "-t", "1", "-w", path}).status, 0);
    std::remove(path.c_str());
}

// Runs a listener writing FILE in the directory the script made ($d), sends
// it 400-byte messages until it ends (at most 400), and prints its status,
// its error line, the kind of its JSON summary and how the capture reads
// back. setup runs before, in $d; limit is put before the listener, whose
// output and error line go through a pipe, past any file size limit.
std::string listen_until_it_fails(const std::string& setup, const std::string& limit, const std::string& file) {
    return run_script("d=$(mktemp -d); cd $d\n" + setup + "\n( (" + limit + " exec $TOOL listen 127.0.0.1:0 -t 60 -F json -w " +
                      file + " 2>&1; ) ; echo $? >st ) | cat >out &\n"
                      "i=0; while [ ! -s out ] && [ ! -s st ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "port=$(head -n1 out | sed 's/.*127[.]0[.]0[.]1:\\([0-9]*\\).*/\\1/')\n"
                      "h=$(printf '00010000018a%0788d' 0); j=0\n"
                      "while [ ! -s st ] && [ $j -lt 400 ]; do $TOOL send --raw $h 127.0.0.1:$port >/dev/null; j=$((j+1)); done\n"
                      "wait; echo status $(cat st); grep '^varno:' out; grep -o '\"type\":\"summary\"' out\n"
                      "$TOOL decode --pcap " + file + " >read 2>&1; echo read $?; grep -c damaged read\n"
                      "tail -n1 read | grep -o ' [0-9]* skipped'\n"
                      "cd /; " + (setup.find("mount") != std::string::npos ? "umount $d/small; " : "") + "rm -rf $d\n").out;
}

TEST(ToolCapture, AFileThatCannotTakeMoreEndsListeningWithWholeRecords) {
#ifdef VARNO_COVERAGE_BUILD
    GTEST_SKIP() << "a coverage build writes its profile at exit: past a size limit, or killed in the write, it spoils the profiles";
#endif
    if (!posix_shell) GTEST_SKIP() << "limits the tool from a POSIX shell";
    // Past a file size limit: the write fails (no SIGXFSZ), the record
    // that did not fit is taken off again.
    EXPECT_EQ(listen_until_it_fails("", "ulimit -f 4;", "capture.pcap"),
              "status 3\nvarno: cannot write the capture 'capture.pcap': File too large\n"
              "\"type\":\"summary\"\nread 0\n0\n 0 skipped\n");
    // Removed, with its directory, while listening goes on.
    const std::string once_it_holds_a_record =
        "(i=0; while [ \"$(cat sub/capture.pcap 2>/dev/null | wc -c)\" -le 24 ] && [ $i -lt 3000 ]; do sleep 0.01; "
        "i=$((i+1)); done; rm -rf sub) & ";
    EXPECT_EQ(listen_until_it_fails("mkdir sub", once_it_holds_a_record, "sub/capture.pcap"),
              "status 3\nvarno: cannot write the capture 'sub/capture.pcap': the file was removed\n"
              "\"type\":\"summary\"\nread 2\n0\n");
    // A device that is always full.
    EXPECT_EQ(listen_until_it_fails("", "", "/dev/full"),
              "status 3\nvarno: cannot write the capture '/dev/full': No space left on device\nread 2\n0\n");
}

TEST(ToolCapture, AFullDiskEndsListeningWithWholeRecords) {
    if (!posix_shell) GTEST_SKIP() << "mounts a small file system from a POSIX shell";
    // A file system of 16 KiB, where the test may mount one.
    const std::string small = "mkdir small; mount -t tmpfs -o size=16k varno-test $d/small 2>/dev/null || "
                              "{ cd /; rm -rf $d; exit 77; }";
    const std::string result = listen_until_it_fails(small, "", "small/capture.pcap");
    if (result.empty()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(result, "status 3\nvarno: cannot write the capture 'small/capture.pcap': No space left on device\n"
                      "\"type\":\"summary\"\nread 0\n0\n 0 skipped\n");
}

#ifndef _WIN32
TEST(ToolCapture, AKillAtAnyMomentUnderAFloodLeavesOnlyWholeRecords) {
#ifdef VARNO_COVERAGE_BUILD
    GTEST_SKIP() << "a coverage build writes its profile at exit: past a size limit, or killed in the write, it spoils the profiles";
#endif
    // Kills from a few milliseconds to a tenth of a second into a flood of
    // datagrams of every size to 9000 bytes (records over pages, which a
    // kill can cut inside one write); each capture must read back, once
    // its lock is free (the listener's keeper is done).
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const std::string path = testing::TempDir() + "killed_" + std::to_string(process_id()) + ".pcap";
    const bool tshark = run_shell("command -v tshark >/dev/null").status == 0;
    int records_seen = 0;
    for (int round = 0; round < 16; ++round) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            std::vector<std::string> words = tool_argv();
            // A field list, so that a datagram's line is short and writing
            // the capture is most of the listener's time.
            for (const char* word : {"listen", "127.0.0.1:0", "-t", "60", "--fields", "card8", "-w"}) words.emplace_back(word);
            words.push_back(path);
            std::vector<char*> argv;
            for (auto& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(ends[1]);
        FILE* lines = fdopen(ends[0], "r");
        char first[256] = {};
        ASSERT_NE(std::fgets(first, sizeof first, lines), nullptr);
        const sockaddr_in to = loopback_port(port_of_line(first));
        // Its output drained meanwhile, so that it never waits on the pipe.
        std::thread drain([lines] {
            char chunk[4096];
            while (std::fread(chunk, 1, sizeof chunk, lines) > 0) {
            }
        });
        const int sender = open_loopback_udp();
        Bytes bytes(9000);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 100000)(random));
        while (std::chrono::steady_clock::now() < until) {
            const auto size = std::uniform_int_distribution<std::size_t>(0, bytes.size())(random);
            (void)send_raw_bytes(sender, bytes.data(), size, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        kill(child, SIGKILL);
        int raw = 0;
        waitpid(child, &raw, 0);
        drain.join();
        std::fclose(lines);
        close_socket(sender);
        const int file = open(path.c_str(), O_RDONLY);
        ASSERT_GE(file, 0);
        ASSERT_EQ(flock(file, LOCK_EX), 0);
        close(file);
        const ToolRun read = run_tool({"decode", "--pcap", path, "--format", "json"});
        EXPECT_TRUE(read.status == 0 || read.status == 1) << "seed " << seed << ": " << read.err;
        EXPECT_EQ(read.out.find("\"damaged\""), std::string::npos) << "seed " << seed << " round " << round;
        const auto lines_read = json_lines(read.out);
        ASSERT_FALSE(lines_read.empty());
        records_seen += lines_read.back()["records"].get<int>();
        if (tshark) {
            const ToolRun whole = run_shell("tshark -r " + path + " >/dev/null 2>&1 && echo whole");
            EXPECT_EQ(whole.out, "whole\n") << "seed " << seed << " round " << round;
        }
    }
    EXPECT_GT(records_seen, 0);
    std::remove(path.c_str());
}
#endif

#ifndef _WIN32
TEST(ToolCapture, OnATerminalEachRecordsLinesGoOutAsTheyAreMade) {
    // The capture comes through a FIFO, a record at a time: the first
    // record's lines must reach the terminal while the tool waits for the
    // second, as they would not through a pipe (a batch waits for the
    // buffer to fill).
    const std::string whole = write_capture("tty", {ip_frame(false, 17, 5000, 47806, request)});
    const std::string bytes = slurp(whole);
    std::remove(whole.c_str());
    const std::string fifo = testing::TempDir() + "varno_tty_" + std::to_string(process_id());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminal here";
    const std::string side = ptsname(terminal);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int tty = open(side.c_str(), O_RDWR);
        if (tty < 0 || dup2(tty, STDOUT_FILENO) < 0) _exit(127);
        std::vector<std::string> words = tool_argv();
        for (const char* word : {"decode", "--pcap"}) words.emplace_back(word);
        words.push_back(fifo);
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    const int feed = open(fifo.c_str(), O_WRONLY);  // once the tool opens it
    ASSERT_GE(feed, 0);
    ASSERT_EQ(write(feed, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string seen;
    for (int waited = 0; waited < 300 && seen.find("length 6\r\n") == std::string::npos; ++waited) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1) continue;
        char chunk[4096];
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_NE(seen.find("header: version 1, opcode 2, length 6\r\n"), std::string::npos) << seen;
    close(feed);  // the end of the capture: the tool ends
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    close(terminal);
    std::remove(fifo.c_str());
}
#endif

TEST(ToolCapture, AFileSizeLimitIsAFailedWriteNotADeathBySignal) {
#ifdef VARNO_COVERAGE_BUILD
    GTEST_SKIP() << "a coverage build writes its profile at exit, past the limit";
#endif
    if (!posix_shell) GTEST_SKIP() << "limits the tool from a POSIX shell";
    // Standard error through a pipe, which the limit does not cut.
    const std::string capture = write_capture("limited", std::vector<Bytes>(2000, ip_frame(false, 17, 5000, 47806, request)));
    const ToolRun decode = run_script("d=$(mktemp -d); cd $d; ( (ulimit -f 8; $TOOL decode --pcap " + capture +
                                      " -F json >out; echo status $?) 2>&1 ) | cat; cd /; rm -rf $d\n");
    EXPECT_EQ(decode.out, "varno: cannot write to standard output: File too large\nstatus 3\n");
    // And no file is left half written.
    const ToolRun generate = run_script("d=$(mktemp -d); cd $d; ( (ulimit -f 1; $TOOL generate --schema " +
                                        std::string(VARNO_SOURCE_DIR) + "/examples/clock.schema --lang c++; "
                                        "echo status $?) 2>&1 ) | cat; ls; cd /; rm -rf $d\n");
    EXPECT_EQ(generate.out, "varno: cannot write './clock.varno.hpp': File too large\nstatus 3\n");
    std::remove(capture.c_str());
}

#ifdef VARNO_EXAMPLE_SERVER
TEST(ToolCapture, ProbeOutputPastAFileSizeLimitOrIntoAClosedPipeIsAFailedWrite) {
#ifdef VARNO_COVERAGE_BUILD
    GTEST_SKIP() << "a coverage build writes its profile at exit, past the limit";
#endif
    if (!posix_shell) GTEST_SKIP() << "limits the tool from a POSIX shell";
    const ToolRun run = run_script("d=$(mktemp -d); cd $d\n'" + std::string(VARNO_EXAMPLE_SERVER) +
                                   "' 0 >server 2>/dev/null & server=$!\n"
                                   "i=0; while [ ! -s server ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                   "port=$(head -n1 server); port=${port##*:}\n"
                                   "probe=\"$TOOL probe 127.0.0.1:$port --schema " VARNO_SOURCE_DIR
                                   "/examples/clock.schema --liveness TimeRequest serial=1 zone=61 --count 5000 "
                                   "--rate 20000 -F json\"\n"
                                   "( (ulimit -f 1; $probe >out; echo status $?) 2>&1 ) | cat\n"
                                   "( $probe 2>err; echo $? >st ) | head -c 10 >/dev/null; echo status $(cat st); cat err\n"
                                   "kill $server; wait $server; cd /; rm -rf $d\n");
    EXPECT_EQ(run.out, "varno: cannot write to standard output: File too large\nstatus 3\n"
                       "status 3\nvarno: cannot write to standard output: Broken pipe\n");
}
#endif

TEST(ToolFaults, ATransientSendFailureIsTriedAgainAndAShortSendNamedAsSuch) {
#ifdef VARNO_FAILING_RECEIVE
    const std::string preload = "LD_PRELOAD=" + std::string(VARNO_FAILING_RECEIVE) + " ";
    // Every second send fails with ENOBUFS: each answer is sent all the
    // same, and each request.
    const ToolRun answered = run_script(
        "d=$(mktemp -d); cd $d\n" + preload +
        "VARNO_SEND_ERRNO=ENOBUFS $TOOL listen 127.0.0.1:0 -c 20 -t 60 --fields card8 --reply 9 card8 @1 >out 2>err "
        "& pid=$!\n"
        "i=0; while [ ! -s out ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        "port=$(head -n1 out); port=${port##*:}; n=0\n"
        "for k in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do " + preload +
        "VARNO_SEND_ERRNO=ENOBUFS $TOOL send --reply-fields card8 127.0.0.1:$port card8 $k >/dev/null && n=$((n+1)); "
        "done\n"
        "wait $pid; echo status $?; echo answered $n; grep -c '^answered with 7 bytes' out; cat err; cd /; rm -rf $d\n");
    EXPECT_EQ(answered.out, "status 0\nanswered 20\n20\n");
    // A send that the system reports short, every time, says so.
    const ToolRun shorter = run_shell(preload + "VARNO_SEND_ERRNO=SHORT " + tool_command() + "send 127.0.0.1:9 card8 1");
    EXPECT_EQ(shorter.status, 3);
    EXPECT_EQ(shorter.err, "varno: sending to '127.0.0.1:9' failed: the system sent fewer than the datagram's 7 bytes\n");
    // Any other failure at once.
    const ToolRun refused = run_shell(preload + "VARNO_SEND_ERRNO=EPERM " + tool_command() + "send 127.0.0.1:9 card8 1");
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "varno: sending to '127.0.0.1:9' failed: Operation not permitted\n");
#else
    GTEST_SKIP() << "preloads a failing sendto into a native tool";
#endif
}

TEST(ToolFaults, AHeapThatRefusesIsOutOfMemoryNeverABadDatagramOrADamagedCapture) {
#if defined(VARNO_REFUSING_HEAP) && defined(VARNO_TOOL_PCAP)
    const std::string refuse = "LD_PRELOAD=" + std::string(VARNO_REFUSING_HEAP) + " VARNO_REFUSE_FROM=";
    // The storage listen and send receive into, 64 KiB.
    const ToolRun listen = run_shell(refuse + "65536 VARNO_REFUSE_TO=65536 " + tool_command() + "listen 127.0.0.1:0 -c 1 -t 5");
    EXPECT_EQ(listen.status, 3);
    EXPECT_EQ(listen.err, "varno: out of memory\n");
    EXPECT_EQ(listen.out, "");  // before it listens
    const ToolRun send =
        run_shell(refuse + "65536 VARNO_REFUSE_TO=65536 " + tool_command() + "send --reply-fields card8 127.0.0.1:9 card8 1");
    EXPECT_EQ(send.status, 3);
    EXPECT_EQ(send.err, "varno: out of memory\n");
    // libpcap's storage for a record of 9 KB (passed over: no UDP), at
    // opening or as the record comes.
    const std::string capture = write_capture("refused", {ip_frame(false, 6, 5000, 47806, Bytes(9000, 1))});
    ASSERT_EQ(run_tool({"decode", "--pcap", capture}).status, 0);
    const ToolRun decode = run_shell(refuse + "9000 VARNO_REFUSE_TO=300000 " + tool_command() + "decode --pcap " + capture);
    EXPECT_EQ(decode.status, 3) << decode.out;
    EXPECT_EQ(decode.err, "varno: out of memory\n");
    EXPECT_EQ(decode.out.find("damaged"), std::string::npos) << decode.out;
    std::remove(capture.c_str());
#else
    GTEST_SKIP() << "preloads a refusing heap into a native tool that reads captures";
#endif
}

// Every value tshark shows under a key, in order, wherever in the tree.
void flatten(const nlohmann::json& tree, std::map<std::string, std::vector<nlohmann::json>>& values) {
    for (const auto& [key, value] : tree.items()) {
        if (value.is_object()) {
            flatten(value, values);
        } else if (value.is_array()) {
            for (const auto& each : value) {
                if (each.is_object()) {
                    flatten(each, values);
                } else {
                    values[key].push_back(each);
                }
            }
        } else {
            values[key].push_back(value);
        }
    }
}

// Puts hex into the form tshark shows bytes in: "555443" becomes "55:54:43". Empty input gives
// empty output.
std::string colon_hex(const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) text += (i == 0 ? "" : ":") + hex.substr(i, 2);
    return text;
}

// The dissector varno generate writes, loaded into tshark, against varno
// decode on the same capture: header, message, every field, and the faults,
// datagram by datagram; and no datagram, however made, raises a Lua error.
TEST(ToolDissector, TsharkAgreesWithDecodeFieldByFieldAndNeverRaisesALuaError) {
    if (run_shell("command -v tshark >/dev/null").status != 0) GTEST_SKIP() << "tshark is not installed";
    const std::string schema = VARNO_SOURCE_DIR "/tests/data/every_field.schema";
    const std::string directory = own_directory("dissector");
    const ToolRun made = run_tool({"generate", "--schema", schema, "--lang", "wireshark", "--port", "47806", "--port",
                                   "47807", "-o", directory});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string script = directory + "every_field.lua";
    std::vector<Bytes> payloads{
        {0, 1, 0, 0, 0, 0},                                        // Empty
        {0, 1, 0, 1, 0, 7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},  // Cards at their largest
        {0, 3, 0, 2, 0, 25, 0, 3, 'a', 'b', 'c', 2, 0, 1, 0xff, 0xff, 1, 0, 0, 0, 7,
         3, 0, 1, 'x', 0, 0, 0, 2, 'y', 'z'},                      // Arrays
        {0, 3, 0, 2, 0, 6, 0, 0, 0, 0, 0, 0},                      // Arrays, all empty
        {0, 9, 0, 2, 0, 5, 0, 5, 0, 1, 'n'},                       // AnyVersion, version 9
        {0, 1, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6},                      // Cards: a field runs short
        {0, 1, 0, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7},                   // Cards: the length lies
        {0, 1, 0, 1, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9},             // Cards: bytes after the fields
        {0, 1, 0, 9, 0, 0},                                        // an unknown opcode
        {0, 3, 0, 2, 0, 2, 0xff, 0xff},                            // a count past the end
        {0, 1, 0},                                                 // not a message
    };
    std::mt19937 random(47806);
    const std::size_t known = payloads.size();
    for (int i = 0; i < 300; ++i) {
        Bytes payload = payloads[random() % known];
        switch (random() % 4) {
        case 0:  // random bytes, often with a header that fits them
            payload.assign(random() % 40, 0);
            for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
            if (payload.size() >= 6 && random() % 2 == 0) {
                payload[0] = 0;
                payload[1] = static_cast<std::uint8_t>(random() % 4);
                payload[2] = 0;
                payload[3] = static_cast<std::uint8_t>(random() % 4);
                payload[4] = 0;
                payload[5] = static_cast<std::uint8_t>(payload.size() - 6);
            }
            break;
        case 1:  // cut
            payload.resize(random() % (payload.size() + 1));
            break;
        case 2:  // bits flipped
            for (int flips = 1 + static_cast<int>(random() % 3); flips > 0 && !payload.empty(); --flips) {
                payload[random() % payload.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            }
            break;
        default:  // bytes added, the length made to say so
            for (int more = 1 + static_cast<int>(random() % 300); more > 0; --more) {
                payload.push_back(static_cast<std::uint8_t>(random()));
            }
            if (payload.size() >= 6) {
                payload[4] = static_cast<std::uint8_t>((payload.size() - 6) >> 8);
                payload[5] = static_cast<std::uint8_t>(payload.size() - 6);
            }
            break;
        }
        payloads.push_back(payload);
    }
    // The well-formed messages again, to a port the dissector is not
    // registered on: its heuristic takes them.
    const std::size_t on_ports = payloads.size();
    for (std::size_t i = 0; i < 5; ++i) payloads.push_back(payloads[i]);
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // From a port above the dissector's: UDP offers a datagram to the lower port's dissector first.
        const std::uint16_t to = i >= on_ports ? 40001 : i % 2 == 0 ? 47806 : 47807;
        frames.push_back(ip_frame(i % 3 == 0, 17, 50000, to, payloads[i]));
    }
    const std::string path = write_capture("dissector", frames);

    const ToolRun shown = run_shell("tshark -X lua_script:" + script + " -r " + path + " -V");
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("Lua Error"), std::string::npos) << shown.out.substr(shown.out.find("Lua Error"), 400);
    EXPECT_EQ(shown.err.find("Lua"), std::string::npos) << shown.err;
    const ToolRun dissected = run_shell("tshark -X lua_script:" + script + " -r " + path + " -T json --no-duplicate-keys");
    ASSERT_EQ(dissected.status, 0) << dissected.err;
    const auto packets = nlohmann::json::parse(dissected.out);
    const ToolRun decoded = run_tool({"decode", "--pcap", path, "--schema", schema, "--format", "json"});
    std::vector<nlohmann::json> records;
    for (const auto& line : json_lines(decoded.out)) {
        if (line.contains("record")) records.push_back(line);
    }
    ASSERT_EQ(records.size(), payloads.size()) << decoded.out;
    ASSERT_EQ(packets.size(), payloads.size());
    int faults = 0;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto& record = records[i];
        SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " + record.dump());
        const auto& layers = packets[i]["_source"]["layers"];
        if (payloads[i].empty()) continue;  // UDP hands no dissector an empty datagram
        ASSERT_TRUE(layers.contains("every_field_varno")) << layers.dump();
        std::map<std::string, std::vector<nlohmann::json>> shown_values;
        flatten(layers["every_field_varno"], shown_values);
        const auto one = [&](const std::string& key) {
            const auto found = shown_values.find("every_field_varno." + key);
            return found == shown_values.end() || found->second.size() != 1 ? nlohmann::json()
                                                                               : found->second[0];
        };
        const auto has = [&](const std::string& key) { return shown_values.count("every_field_varno." + key) != 0; };
        if (!record.contains("header")) {
            EXPECT_TRUE(has("not_a_message"));
            continue;
        }
        for (const char* part : {"version", "opcode", "length"}) {
            EXPECT_EQ(one(part), std::to_string(record["header"][part].get<int>())) << part;
        }
        const std::string error_text = record.value("error", "");
        faults += !error_text.empty();
        // One verdict: the first of the dissector's faults, in the order the tool tells them, is the tool's.
        std::string verdict;
        for (const char* fault : {"unknown_message", "bad_length", "short_field", "extra_bytes"}) {
            if (verdict.empty() && has(fault)) verdict = fault;
        }
        const std::pair<const char*, const char*> verdicts[] = {{"not in the schema", "unknown_message"},
                                                                {"header's length", "bad_length"},
                                                                {"runs past", "short_field"},
                                                                {"after the last field", "extra_bytes"}};
        std::string told = error_text.empty() ? "" : "(" + error_text + ")";
        // The first fault the tool names is its verdict.
        std::size_t first = std::string::npos;
        for (const auto& [text, fault] : verdicts) {
            const std::size_t at = error_text.find(text);
            if (at != std::string::npos && (first == std::string::npos || at < first)) {
                first = at;
                told = fault;
            }
        }
        EXPECT_EQ(verdict, told);
        EXPECT_EQ(has("bad_length"), record["header"]["length"].get<std::size_t>() + 6 != payloads[i].size());
        EXPECT_EQ(has("unknown_message"), error_text.find("not in the schema") != std::string::npos);
        if (error_text.find("runs past") != std::string::npos) {
            EXPECT_TRUE(has("short_field"));
        }
        if (has("short_field")) {
            EXPECT_FALSE(error_text.empty());
        }
        if (!record.contains("message")) {
            EXPECT_FALSE(has("message"));
            continue;
        }
        const std::string name = record["message"];
        EXPECT_EQ(one("message"), name);
        std::set<std::string> decoded_fields;
        for (const auto& field : record["fields"]) {
            const std::string key = name + "." + field["name"].get<std::string>();
            decoded_fields.insert(key);
            const std::string type = field["type"];
            if (type.starts_with("card")) {
                EXPECT_EQ(one(key), std::to_string(field["value"].get<std::uint32_t>())) << key;
            } else if (type == "array8") {
                const std::string hex = field["hex"];
                EXPECT_EQ(one(key), colon_hex(hex)) << key;
                EXPECT_EQ(one(key + ".count"), std::to_string(hex.size() / 2)) << key;
            } else {
                const auto& elements = field.contains("values") ? field["values"] : field["elements"];
                EXPECT_EQ(one(key + ".count"), std::to_string(elements.size())) << key;
                std::vector<std::string> expected, got;
                for (const auto& element : elements) {
                    expected.push_back(element.is_string() ? colon_hex(element) : std::to_string(element.get<std::uint32_t>()));
                }
                for (const auto& value : shown_values["every_field_varno." + key + ".element"]) got.push_back(value);
                EXPECT_EQ(got, expected) << key;
            }
        }
        // No field shown that decode did not read.
        for (const auto& [key, values] : shown_values) {
            const std::string prefix = "every_field_varno." + name + ".";
            if (!key.starts_with(prefix)) continue;
            const std::string field = key.substr(prefix.size(), key.find('.', prefix.size()) - prefix.size());
            EXPECT_EQ(decoded_fields.count(name + "." + field), 1u) << key;
        }
        const std::size_t unread = record.value("unread", std::size_t{0});
        EXPECT_EQ(has("unread"), unread > 0);
        if (unread > 0) {
            EXPECT_EQ(one("unread").get<std::string>().size(), 3 * unread - 1);
        }
    }
    EXPECT_GT(faults, 100) << "the mutations made few malformed datagrams";
    // And it is a "Decode As" choice for any port.
    const ToolRun chosen = run_shell("tshark -X lua_script:" + script + " -d udp.port==40001,every_field_varno -r " +
                                     path + " -Y every_field_varno -T fields -e every_field_varno.message");
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err.find("every_field"), std::string::npos) << chosen.err;
    std::remove(path.c_str());

    // Datagrams the capture cut at its snap length: skipped by decode, and
    // shown by the dissector as cut in the capture, not as malformed.
    std::vector<Bytes> long_frames;
    for (std::size_t i = 0; i < 3; ++i) long_frames.push_back(ip_frame(i == 1, 17, 50000, 47806, payloads[2]));
    const std::string cut_path = write_capture("dissector_cut", long_frames, 14 + 40 + 8 + 10);
    const ToolRun cut_decoded = run_tool({"decode", "--pcap", cut_path, "--schema", schema, "--format", "json"});
    const ToolRun cut_shown = run_shell("tshark -X lua_script:" + script + " -r " + cut_path + " -T json");
    ASSERT_EQ(cut_shown.status, 0) << cut_shown.err;
    const auto cut_packets = nlohmann::json::parse(cut_shown.out);
    ASSERT_EQ(cut_packets.size(), long_frames.size());
    int skipped = 0;
    for (const auto& line : json_lines(cut_decoded.out)) {
        skipped += line.dump().find("cut short in the capture") != std::string::npos;
    }
    EXPECT_EQ(skipped, 3) << cut_decoded.out;
    for (const auto& packet : cut_packets) {
        std::map<std::string, std::vector<nlohmann::json>> shown_values;
        flatten(packet["_source"]["layers"]["every_field_varno"], shown_values);
        EXPECT_EQ(shown_values.count("every_field_varno.cut_in_capture"), 1u) << packet.dump();
        for (const char* fault : {"bad_length", "short_field", "extra_bytes", "not_a_message", "message"}) {
            EXPECT_EQ(shown_values.count(std::string("every_field_varno.") + fault), 0u) << fault;
        }
    }
    std::remove(cut_path.c_str());
    std::filesystem::remove_all(directory);
}
#endif

TEST(ToolKeys, GenkeyPrintsFreshKeys) {
    const ToolRun first = run_tool({"genkey"});
    const ToolRun second = run_tool({"genkey"});
    EXPECT_EQ(first.status, 0);
    ASSERT_EQ(first.out.size(), 17u);  // 16 hex digits and a newline
    // The first character that is not a hex digit is at position 16, the newline. Capitals would
    // be found earlier and fail.
    EXPECT_EQ(first.out.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_NE(first.out, second.out);
}

TEST(ToolKeys, WrapAndUnwrapPublishedVector) {
    // From the wrapping vectors: a 9-byte string wraps to two blocks.
    const ToolRun wrapped = run_tool({"wrap", "d07cb4408d272aa2", "24dc1d244e6ae77d5f"});
    EXPECT_EQ(wrapped.status, 0) << wrapped.err;
    EXPECT_EQ(wrapped.out, "7be7983b7fa938f190f0c26a6634659b\n");
    const ToolRun unwrapped = run_tool({"unwrap", "d07cb4408d272aa2", "7be7983b7fa938f190f0c26a6634659b"});
    EXPECT_EQ(unwrapped.status, 0) << unwrapped.err;
    // Nine bytes go in and 16 come out, the last seven of them zeros. The wrapped form does not
    // record the original length, so unwrapping gives back the padding too.
    EXPECT_EQ(unwrapped.out, "24dc1d244e6ae77d5f00000000000000\n");
}

TEST(ToolKeys, KeyFromStandardInput) {
    if (!posix_shell) GTEST_SKIP() << "pipes a key in through a POSIX shell";
    const std::string command = "echo d07cb4408d272aa2 | " + tool_command() + "wrap - 24dc1d244e6ae77d5f";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int status = 0;
    const std::string out = finish_listener(pipe, status);
    EXPECT_EQ(status, 0);
    // The same vector as above, so taking the key from standard input, with its newline, gives the
    // same result as taking it from the command line.
    EXPECT_EQ(out, "7be7983b7fa938f190f0c26a6634659b\n");
}

TEST(ToolKeys, BadKeysAndInputAreOneLineAndExitTwo) {
    // A key must be 16 hex digits: one is too short, one too long and one has a letter outside
    // hex. Wrapped data comes in blocks of eight bytes, which 0011 does not fill.
    const std::vector<std::vector<std::string>> cases{
        {"genkey", "extra"},
        {"wrap", "0123", "00"},
        {"wrap", "0123456789abcdefaa", "00"},
        {"wrap", "0123456789abcdeg", "00"},
        {"wrap", "0123456789abcdef", "0"},
        {"unwrap", "0123456789abcdef", "0011"},
        {"unwrap", "0123456789abcdef"},
    };
    for (const auto& args : cases) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
        EXPECT_EQ(line_count(run.err), 1) << run.err;
    }
}

#ifndef _WIN32
// Runs the tool with standard output on the given descriptor and standard
// error in a string; the exit status, or -1 when it did not exit normally.
int run_tool_with_stdout(int out_fd, const std::vector<std::string>& args, std::string& err) {
    const std::string err_path = ::testing::TempDir() + "varno_tool_test.err." + std::to_string(getpid());
    // fork and exec are used here in place of a shell, because the test already holds the
    // descriptors it wants the tool to write to.
    const pid_t child = fork();
    if (child == 0) {
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit and not exit: the child is a copy of the test program and must not run its exit
        // handlers or write out its buffered output a second time. 127 is the number a shell gives
        // for a command it could not start.
        if (err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) _exit(127);
        std::vector<std::string> words = tool_argv();
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // execvp wants plain pointers, which point into words. words is not changed after this, so
        // they stay valid until the tool replaces the process.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    // Read after waitpid, so the tool has ended and its error text is complete.
    err = slurp(err_path);
    std::remove(err_path.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ToolOutput, LostOutputIsExitThreeWithOneLine) {
    // Short outputs on purpose: they can stay in a buffer until the tool exits, so the loss shows
    // up only if the last flush is checked as well.
    std::vector<std::vector<std::string>> commands{
        {"encode", "card8", "1"}, {"genkey"}, {"help"}, {"wrap", "d07cb4408d272aa2", "24dc1d244e6ae77d5f"}};
#ifdef VARNO_TOOL_PCAP
    // A capture's reading stops with its output, as any other command's.
    const std::string capture = write_capture("lost", std::vector<Bytes>(3, ip_frame(false, 17, 5000, 47806, request)));
    commands.push_back({"decode", "--pcap", capture, "--format", "json", "--fields", "card16,array8"});
#endif
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // nobody will read: every write fails with EPIPE
    for (const auto& args : commands) {
        // /dev/full refuses data for lack of space, while the pipe has no reader and would by
        // default kill a writer with SIGPIPE. In that case the helper returns -1, so the 3 also
        // shows that the signal does not end the tool.
        for (const int fd : {full, ends[1]}) {
            std::string err;
            EXPECT_EQ(run_tool_with_stdout(fd, args, err), 3) << args[0] << " fd " << fd;
            EXPECT_EQ(err, fd == full ? "varno: cannot write to standard output: No space left on device\n"
                                      : "varno: cannot write to standard output: Broken pipe\n")
                << args[0];
        }
    }
    close(full);
    close(ends[1]);
}
#else
TEST(ToolOutput, LostOutputIsExitThreeWithOneLine) { GTEST_SKIP() << "needs /dev/full and fork"; }
#endif

TEST(ToolOutput, ArgumentsInErrorsAreEscapedAndCut) {
    const std::string long_name(5000, 'x');
    // User text that reaches an error line could otherwise break it in two, send commands to the
    // terminal or bury the reason. The rows put line ends, escape sequences, bytes that are not
    // UTF-8 and a 5000-letter name into different arguments. The bell's literal is in two parts
    // because the b and e after \x07 would be read as more hex digits.
    const std::vector<std::vector<std::string>> cases{
        {"bad\ncommand\x1b[2J"},
        {"decode", "card8,\xff\xfe\r", "00"},
        {"decode", long_name, "00"},
        {"encode", "--\x07" "bell", "card8", "1"},
        {"encode", "card8", "1\n2"},
        {"send", "host\nname:1", "card8", "1"},
        {"listen", long_name},
    };
    for (const auto& args : cases) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2) << run.err;
        ASSERT_EQ(line_count(run.err), 1) << run.err;
        EXPECT_LT(run.err.size(), 200u) << run.err;
        // Stops before the last byte, which is the line's own newline. All others must be
        // printable ASCII, from space to ~, so what was dangerous has been written out as plain
        // characters.
        for (std::size_t i = 0; i + 1 < run.err.size(); ++i) {
            const auto byte = static_cast<unsigned char>(run.err[i]);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << i << " of " << run.err;
        }
    }
}

TEST(ToolKeys, KeyFromStandardInputReadsOneLineOnly) {
    if (!posix_shell) GTEST_SKIP() << "pipes a key in through a POSIX shell";
    // What follows the key's line is left for the next reader.
    const std::string tool = tool_command();
    FILE* pipe = popen(("printf 'd07cb4408d272aa2\\nrest\\n' | { " + tool + " wrap - 24dc1d244e6ae77d5f; cat; }").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int status = 0;
    // The tool and cat share one standard input. That cat still finds "rest" means the tool took
    // no more than its own line, so it cannot read ahead by blocks. The status checked next is
    // cat's, the last command in the group.
    EXPECT_EQ(finish_listener(pipe, status), "7be7983b7fa938f190f0c26a6634659b\nrest\n");
    EXPECT_EQ(status, 0);

    // No newline within a line's bound: refused without reading on.
    pipe = popen(("head -c 1000000 /dev/zero | tr '\\0' a | { " + tool + " wrap - 00 2>&1; wc -c; }").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const std::string out = finish_listener(pipe, status);
    EXPECT_NE(out.find("varno: KEY on standard input must be one line of 16 hex digits\n"), std::string::npos) << out;
    // The first line of output is the error and the second is what wc counted. More than 999000 of
    // 1000000 bytes left means that the tool gave up after fewer than 1000.
    EXPECT_GT(std::stol(out.substr(out.find('\n') + 1)), 999000) << out;
}

// ---- The documentation against the usage text ----------------------------

std::string source_file(const std::string& path) {
    std::ifstream in(std::string(VARNO_SOURCE_DIR) + "/" + path, std::ios::binary);
    // Names the file when it cannot be opened. The function then returns an empty text and the
    // checks that use it fail after it.
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns what the pattern's first group matched, each text once and in order, so every pattern
// passed here needs a group. The text and the pattern must live as long as the loop, which they do
// even when the caller passes temporaries.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (std::sregex_iterator i(text.begin(), text.end(), pattern), end; i != end; ++i) found.insert((*i)[1]);
    return found;
}

// The usage text is written once, in the tool; the README's section on the
// tool names every command and field type and no option the tool lacks, and
// varno(1) names exactly its commands, options and field types.
TEST(ToolUsage, TheReadmeAndTheManualPageNameWhatTheUsageTextDoes) {
    const ToolRun top = run_tool({"--help"});
    ASSERT_EQ(top.status, 0);
    const auto list_start = top.out.find("Subcommands:");
    ASSERT_NE(list_start, std::string::npos);
    const std::string commands_text = top.out.substr(list_start, top.out.find("\n\n", list_start) - list_start);
    const auto commands = matches(commands_text, std::regex(R"(\n  ([a-z]+) )"));
    ASSERT_GE(commands.size(), 8u);
    std::set<std::string> options = matches(top.out, std::regex(R"((--[a-z][a-z-]*))"));
    for (const auto& command : commands) {
        const ToolRun usage = run_tool({command, "--help"});
        ASSERT_EQ(usage.status, 0) << command;
        options.merge(matches(usage.out, std::regex(R"((--[a-z][a-z-]*))")));
    }

    const std::string readme = source_file("README.md");
    const auto section_start = readme.find("\n## The `varno` tool");
    ASSERT_NE(section_start, std::string::npos);
    const std::string section = readme.substr(section_start, readme.find("\n## ", section_start + 1) - section_start);
    // mdoc writes an option as ".Fl \-name", which shows as --name.
    const std::string page = std::regex_replace(source_file("docs/man/varno.1"), std::regex(R"(\\-)"), "-");

    for (const auto& command : commands) {
        EXPECT_NE(section.find("varno " + command), std::string::npos) << "the README lacks " << command;
        EXPECT_NE(page.find(".It Cm " + command), std::string::npos) << "varno(1) lacks " << command;
    }
    for (const auto& option : options) {
        EXPECT_NE(page.find("Fl " + option.substr(1)), std::string::npos) << "varno(1) lacks " << option;
    }
    // Both describe the syntax with a stand-in, --option.
    options.insert("--option");
    for (const auto& option : matches(section, std::regex(R"((--[a-z][a-z-]*))"))) {
        EXPECT_TRUE(options.count(option)) << "the README names " << option << ", which the tool does not know";
    }
    for (const auto& option : matches(page, std::regex(R"(Fl (-[a-z][a-z-]*))"))) {
        EXPECT_TRUE(options.count("-" + option)) << "varno(1) names -" << option << ", which the tool does not know";
    }
    for (const auto& field : varno_fields::field_types) {
        EXPECT_NE(top.out.find(field.name), std::string::npos) << field.name;
        EXPECT_NE(section.find(field.name), std::string::npos) << "the README lacks " << field.name;
        EXPECT_NE(page.find(field.name), std::string::npos) << "varno(1) lacks " << field.name;
    }
}

// The usage text's exit statuses are varno(1)'s EXIT STATUS, word for word.
TEST(ToolUsage, TheUsageTextGivesTheManualPagesExitStatuses) {
    const ToolRun top = run_tool({"--help"});
    ASSERT_EQ(top.status, 0);
    const auto start = top.out.find("Exit status: ");
    ASSERT_NE(start, std::string::npos);
    std::string usage = top.out.substr(start + std::string("Exit status: ").size());
    usage = std::regex_replace(usage.substr(0, usage.find(".\n")), std::regex(R"(\s+)"), " ");

    const std::string source = source_file("docs/man/varno.1");
    const auto section = source.find("\n.Sh EXIT STATUS\n");
    ASSERT_NE(section, std::string::npos);
    const std::string list = source.substr(section, source.find("\n.El", section) - section);
    std::map<std::string, std::string> page;  // status -> its text, macros dropped
    std::string status;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".It ")) {
            status = line.substr(4);
        } else if (!status.empty()) {
            line = std::regex_replace(line, std::regex(R"(^\.(Cm|Dv) )"), "");
            page[status] += (page[status].empty() ? "" : " ") + std::regex_replace(line, std::regex(" Ns 's"), "'s");
        }
    }
    ASSERT_EQ(page.size(), 4u);
    // Status 3's list is the page's to give in full; the usage text names its gist.
    for (const char* each : {"0", "1", "2"}) {
        const std::string item = std::string(each) + " " + page[each] + ", ";
        EXPECT_NE(usage.find(item), std::string::npos) << "usage: " << usage << "\nvarno(1): " << item;
    }
    EXPECT_NE(usage.find("3 a failed system call"), std::string::npos) << usage;
}

}  // namespace
