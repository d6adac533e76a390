// The varno tool as a user runs it: output, one-line errors, exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status;  // exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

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

// Arguments are single-quoted for the shell; none of the cases holds a quote.
ToolRun run_tool(const std::vector<std::string>& args) {
    // CTest runs test processes side by side: each takes files of its own.
    static int runs = 0;
    const std::string base = ::testing::TempDir() + "varno_tool_test." + std::to_string(getpid()) +
                             "." + std::to_string(++runs);
    std::string command = std::string("'") + VARNO_TOOL_FILE + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    command += " >" + base + ".out 2>" + base + ".err";
    const int raw = std::system(command.c_str());
    ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base + ".out"), slurp(base + ".err")};
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

int line_count(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(ToolDecode, PrintsHeaderAndFields) {
    const ToolRun run = run_tool({"decode", "card16,array8,arrayofarray8,card32",
                              "0001 0002 0015 1234 00026162 0200026162 0000 01020304 ff"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "header: version 1, opcode 2, length 21\n"
              "field 1 card16: 4660 (0x1234)\n"
              "field 2 array8: 2 bytes: 61 62 \"ab\"\n"
              "field 3 arrayofarray8: 2 elements: [2 bytes: 61 62 \"ab\"], [0 bytes]\n"
              "field 4 card32: 16909060 (0x01020304)\n"
              "unread: 1 byte\n");
    EXPECT_EQ(run.err, "");
}

TEST(ToolDecode, ArraysOfValues) {
    const ToolRun run = run_tool({"decode", "CARD8,array16,array32", "000100020000 ff 021234abcd 0101020304"});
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
    const std::vector<Case> cases{
        {{"decode", "card16,array8", "000100020000 1234 0005 61"}, 1, "field 2 (array8) runs past the end"},
        {{"decode", "", "0001000200"}, 1, "header runs past the end"},
        {{"decode", "card16", "00010002000x"}, 2, "hex"},
        {{"decode", "card16", "0001000200000"}, 2, "hex"},
        {{"decode", "card16,float", "000100020000"}, 2, "unknown field type 'float'"},
        {{"decode", "card16,", "000100020000"}, 2, "unknown field type ''"},
        {{"decode", "card16"}, 2, "decode takes"},
        {{"nonsense"}, 2, "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, c.want_status);
        EXPECT_NE(run.err.find(c.want_in_error), std::string::npos) << run.err;
        EXPECT_EQ(line_count(run.err), 1) << run.err;
    }
}

TEST(ToolDecode, FieldsDecodedBeforeTheShortOneArePrinted) {
    const ToolRun run = run_tool({"decode", "card16,array8", "000100020000 1234 0005 61"});
    EXPECT_EQ(run.out, "header: version 1, opcode 2, length 0\nfield 1 card16: 4660 (0x1234)\n");
}

}  // namespace
