// --help and --version of both programs, end to end on a bench, and the manual pages held to the
// options, commands and shell commands the programs really take.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "test_bench.h"

using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

const std::string kBench =
    benches::ahciMachine() + benches::driveSection("sda", benches::makerM300() + "model = Vantrel SSD M300 256GB\n", 0);

std::string readSource(const std::string &relPath)
{
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/" + relPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mdoc name of an option: "-dev" is written "Fl dev", "--help" "Fl \-help".
std::string mdocFlag(const std::string &option)
{
    return option.rfind("--", 0) == 0 ? "Fl \\-" + option.substr(2) : "Fl " + option.substr(1);
}

// Whole-word presence of an mdoc macro and argument ("Fl d" must not be found in "Fl dev").
bool hasMacro(const std::string &page, const std::string &macro)
{
    std::regex word("(^|[ .])" + std::regex_replace(macro, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                        "($| |\n)",
                    std::regex::multiline);
    return std::regex_search(page, word);
}

TEST(Usage, HelpAndVersionAnswerWithoutRootLogOrDrive)
{
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string outStart;  // the answer's beginning (the whole answer for --version)
        bool whole;
    } cases[] = {
        {"torvik", {"--uid", "1000", "--help"}, "Usage: torvik [OPTION]...\n", false},
        {"torvik", {"--uid", "1000", "--version"}, "torvik " VT_PROJECT_VERSION "\n", true},
        // Only the first argument is looked at, as with -h.
        {"torvik", {"--help", "-se"}, "Usage: torvik [OPTION]...\n", false},
        {"wipexa", {"--help"}, "Usage: wipexa COMMAND [SERIAL [FIRMWARE-FILE]] [-v | --verbose]\n", false},
        {"wipexa", {"--version", "-v"}, "wipexa " VT_PROJECT_VERSION "\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " " + c.args.back());
        TestBench bench(kBench);
        RunResult r = c.program == "torvik" ? bench.runTorvik(c.args) : bench.runWipexa(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        if (c.whole)
            EXPECT_EQ(r.out, c.outStart);
        else
            EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        // Nothing reached a drive and nothing was written where the operator stands.
        EXPECT_TRUE(bench.record("sda").empty());
        EXPECT_FALSE(bench.exists("work/torvik.log"));
        EXPECT_FALSE(bench.exists("work/wipexa_log.txt"));
    }
}

// The texts the programs already had for a wrong word stay as they were.
TEST(Usage, ShortAndMisspeltHelpKeepTheirAnswers)
{
    TestBench bench(kBench);
    RunResult h = bench.runTorvik({"-h"});
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_EQ(h.out, "\nThis option is not supported.\n");
    RunResult torvikWrong = bench.runTorvik({"-help-me"});
    EXPECT_EQ(torvikWrong.exitCode, 7);
    EXPECT_EQ(torvikWrong.out, "Unknown Option Specified on Command Line. Option = -help-me\n\n");
    RunResult wipexaWrong = bench.runWipexa({"-h"});
    EXPECT_EQ(wipexaWrong.exitCode, 1);  // a usage error
    EXPECT_EQ(wipexaWrong.out, "\nIncorrect option entered!!! Current execution of Wipexa is stoped.\n");
}

// Every option torvik's parser takes is in --help and in torvik(8), and the page names no option
// the program does not have.
TEST(Usage, TorvikOptionsInHelpAndManualPage)
{
    const std::vector<std::string> options = {"-h", "-help", "-s", "-ids", "-se", "-dev", "-ffu",
                                              "-ffuseg", "-sanitize", "-trim", "-d", "-devscan", "-sa", "--json", "--help",
                                              "--version"};
    TestBench bench(kBench);
    const std::string help = bench.runTorvik({"--help"}).out;
    const std::string page = readSource("doc/torvik.8");
    for (const std::string &option : options) {
        EXPECT_TRUE(std::regex_search(help, std::regex("\n  (-[a-z-]+, )?" + option + "[ ,]"))) << option;
        EXPECT_TRUE(hasMacro(page, mdocFlag(option))) << option;
    }
    std::smatch m;
    std::string rest = page;
    while (std::regex_search(rest, m, std::regex(R"(Fl (\\-)?([a-z]+))"))) {
        const std::string named = (m[1].matched ? "--" : "-") + m[2].str();
        EXPECT_NE(std::find(options.begin(), options.end(), named), options.end()) << named << " is not an option";
        rest = m.suffix();
    }
}

// Every command the shell's help lists is described in torvik(8).
TEST(Usage, ShellCommandsInManualPage)
{
    TestBench bench(kBench);
    RunResult r = bench.runTorvik({}, "help\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string page = readSource("doc/torvik.8");
    std::set<std::string> commands;
    std::istringstream lines(r.out);
    std::string line;
    // A help line: the command (or "q | quit"), its arguments, a wide gap, the description.
    const std::regex helpLine(R"(^(?:torvik> )?([a-z]+)(?: \| ([a-z]+))?[ \t<])");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, helpLine)) continue;
        if (!contains(line, "  ") && !contains(line, "\t")) continue;
        commands.insert(m[1]);
        if (m[2].matched) commands.insert(m[2]);
    }
    EXPECT_GE(commands.size(), 25u) << r.out;
    for (const std::string &command : commands) EXPECT_TRUE(hasMacro(page, "Ic " + command)) << command;
}

// wipexa's command words and options are in --help and in wipexa(8).
TEST(Usage, WipexaCommandsInHelpAndManualPage)
{
    TestBench bench(kBench);
    const std::string help = bench.runWipexa({"--help"}).out;
    const std::string page = readSource("doc/wipexa.8");
    for (const char *word : {"se", "sanitize", "psid", "ffu", "ml"}) {
        EXPECT_TRUE(contains(help, std::string("\n  ") + word + " ")) << word;
        EXPECT_TRUE(hasMacro(page, std::string("Cm ") + word)) << word;
    }
    for (const char *option : {"-v", "--verbose", "--records", "--verify", "--help", "--version", "--yes", "--device", "--serial",
                               "--method", "--psid-file", "--wait-for"}) {
        EXPECT_TRUE(contains(help, option)) << option;
        EXPECT_TRUE(hasMacro(page, mdocFlag(option)) || contains(page, std::string("Fl v | \\-verbose"))) << option;
    }
}

}  // namespace
