// torvik's interactive shell against bench drives, with scripted input: what the operator sees,
// the log, the exit status and what the drives received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "shell.h"
#include "test_bench.h"

using drivesim::CommandRecord;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

// A drive of the catalogue, with what the device list shows of it.
struct Drive {
    const char *node, *model, *fwRev, *serial;
    std::string keys;
};

const Drive kM300 = {"sda", "Vantrel SSD M300", "M3A10100", "VT300A0001234", benches::makerM300()};
const Drive kOther = {"sdb", "Orbis 860 EVO 500GB", "RVT04B6Q", "S3Z1NB0K123456", benches::anotherMaker()};
// The maker's drive known by its model text only.
const Drive kM310 = {"sdc", "Vantrel SSD M310", "M31A2050", "VT310B0005678", benches::makerM310()};

std::string benchOf(const std::vector<Drive> &drives, const std::string &faults = "")
{
    std::string text = benches::ahciMachine();
    int port = 0;
    for (const Drive &d : drives) text += benches::driveSection(d.node, d.keys + "sectors = 500118192\n", port++);
    return text + faults;
}

std::string bangs(size_t n) { return std::string(n, '!'); }

std::string tableRow(int id, const Drive &d)
{
    char line[200];
    snprintf(line, sizeof line, "%-5d %-40s %-8s %-20s %.2X:%.2X:%X   %-20s\n", id, d.model, d.fwRev, d.serial, 0,
             0x1F, 2, (std::string("/dev/") + d.node).c_str());
    return line;
}

// The device table of `list` (supported drives) or `devscan` (all), with the IDs given.
std::string table(const std::vector<std::pair<int, Drive>> &rows)
{
    char header[200];
    snprintf(header, sizeof header, "%-5s %-40s %-8s %-20s %-10s %-20s\n", "ID", "Model ID", "FW Rev", "Serial #", "PCI",
             "Name");
    std::string text = std::string(header) + std::string(99, '=') + "\n";
    for (const auto &[id, d] : rows) text += tableRow(id, d);
    return text + std::string(99, '=') + "\n\n";
}

std::string summary(const Drive &d)
{
    return std::string("Model[") + d.model + "] - F/W[" + d.fwRev + "] - S/N[" + d.serial + "]\n\n";
}

const std::string kPrompt = "torvik> ";
const std::string kSelectBox = "\n" + bangs(58) + "\n!! Please Use 'dev <ID>' To Select The Device To Access !!\n" +
                               bangs(58) + "\n\n";
const std::string kHelpHint = "\n" + bangs(62) + "\n!! Please Use 'help' Command To View List Of Valid Commands !!\n" +
                              bangs(62) + "\n\n";
const std::string kQuit = "\n\n";
const std::string kNeedDevice = "\n  !! Please Use 'dev <ID>' To Select The Device To Access !!\n";

std::string notSupported(const std::string &name)
{
    return "\n!! Command Not Supported. Command Name = " + name +
           " !!\n\n!! Please Use 'help' Command To View List Of Valid Commands !!\n\n";
}

std::string rangeMessage(int last)
{
    return "\n!! The Valid Range For Specifying Drive Number Is <0-" + std::to_string(last) + "> !!\n\n";
}

// Drive IDs follow the order in which sysfs lists the ports, as every run of this bench sees it.
int idOf(const TestBench &bench, const Drive &d)
{
    RunResult r = bench.runTorvik({"-devscan"});
    std::string node = std::string(" /dev/") + d.node + " ";
    size_t at = r.out.find(node);
    if (at == std::string::npos) return -1;
    size_t lineStart = r.out.rfind('\n', at);
    return atoi(r.out.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
}

size_t countOpcode(const std::vector<CommandRecord> &rec, int opcode)
{
    size_t n = 0;
    for (const CommandRecord &r : rec) n += r.opcode() == opcode;
    return n;
}

std::string withoutClear(std::string text)
{
    const std::string clear = "\033[H\033[2J\033[3J";
    for (size_t at; (at = text.find(clear)) != std::string::npos;) text.erase(at, clear.size());
    return text;
}

TEST(ShellE2E, OneSupportedDriveIsSelectedAtStart)
{
    TestBench bench(benchOf({kM300, kOther}));
    int id = idOf(bench, kM300);
    ASSERT_GE(id, 0);
    for (const char *drive : {"sda", "sdb"}) bench.clearRecord(drive);

    RunResult r = bench.runTorvik({}, "cls\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string list = table({{id, kM300}});
    std::string expected = list + kHelpHint + kPrompt + "\033[H\033[2J\033[3J" +
                           "\nVantrel firmware updater, version 01.20\n" + list + "==> Device In Use <==\n" +
                           summary(kM300) + kPrompt + kQuit;
    EXPECT_EQ(r.out, expected);
    // The log holds the same, without the screen clear and the lines after it was closed.
    std::string console = withoutClear(expected);
    EXPECT_EQ(bench.readFile("work/torvik.log"), console.substr(0, console.size() - kQuit.size()));
    // One IDENTIFY per drive at discovery, and one more when the drive is selected: the node
    // must still hold the drive the scan listed there.
    for (const char *drive : {"sda", "sdb"}) {
        auto rec = bench.record(drive);
        ASSERT_EQ(rec.size(), std::string(drive) == kM300.node ? 2u : 1u) << drive;
        EXPECT_EQ(countOpcode(rec, 0xEC), rec.size());
    }
}

TEST(ShellE2E, SeveralSupportedDrivesWaitForDev)
{
    TestBench bench(benchOf({kM300, kOther, kM310}));
    int idM300 = idOf(bench, kM300), idOther = idOf(bench, kOther), idM310 = idOf(bench, kM310);
    ASSERT_GE(idM300, 0);
    ASSERT_GE(idOther, 0);
    ASSERT_GE(idM310, 0);
    for (const char *drive : {"sda", "sdb", "sdc"}) bench.clearRecord(drive);

    // Every device command of this build is refused until a drive is selected; names not in
    // this build are unknown commands.
    const char *deviceCommands[] = {"ids", "idc", "dco", "ffu fw.bin", "ffuseg fw.bin", "se", "sanitize", "sa",
                                    "sst", "est", "logs", "id", "rd 0 1", "wr 0 1", "rdlog 0", "smrdd", "smrs", "wp 0"};
    std::string input, expectedRefusals;
    for (const char *line : deviceCommands) {
        std::string name = std::string(line).substr(0, std::string(line).find(' '));
        input += std::string(line) + "\n";
        const SymbolEntry *entry = sym_search(name.c_str());
        expectedRefusals += kPrompt + (entry ? kNeedDevice : notSupported(name));
    }
    input += "dev\ndev x\ndev 1e6\ndev 0x1G\ndev 99\ndev -1\ndev 4294967296\n";
    input += "dev " + std::to_string(idOther) + "\nids\n";
    input += "dev " + std::to_string(idM310) + "\ncls\n";
    input += "dev " + std::to_string(idM300) + "\ncls\nquit\n";
    RunResult r = bench.runTorvik({}, input);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    std::vector<std::pair<int, Drive>> supported = {{idM300, kM300}, {idM310, kM310}};
    if (idM310 < idM300) std::swap(supported[0], supported[1]);
    std::string list = table(supported);
    std::string unsupportedBox = bangs(66) + "\n!! Device is Not Supported                                      !!\n" +
                                 "!! Please Make Sure You Are Executing Command On Vantrel Device !!\n" + bangs(66) +
                                 "\n\n";
    std::string clsBanner = "\033[H\033[2J\033[3J\nVantrel firmware updater, version 01.20\n";
    const SymbolEntry *ids = sym_search("ids");
    std::string expected = list + kSelectBox + kHelpHint + expectedRefusals +
                           kPrompt + "\n!! Drive Number Not Specified !!\n" +
                           kPrompt + "\n!! Drive Number Should Be A Numeric Value !!\n" +
                           kPrompt + "\n!! Drive Number Should Be A Numeric Value !!\n" +
                           kPrompt + "\n!! Drive Number Should Be A Numeric Value !!\n" +
                           kPrompt + rangeMessage(2) + kPrompt + rangeMessage(2) + kPrompt + rangeMessage(2) +
                           // An unsupported drive leaves no drive selected.
                           kPrompt + unsupportedBox + kPrompt + (ids ? kNeedDevice : notSupported("ids")) +
                           kPrompt + summary(kM310) + kPrompt + clsBanner + list + "==> Device In Use <==\n" +
                           summary(kM310) +
                           kPrompt + summary(kM300) + kPrompt + clsBanner + list + "==> Device In Use <==\n" +
                           summary(kM300) + kPrompt + kQuit;
    EXPECT_EQ(r.out, expected);
    // Nothing reached a drive but discovery's IDENTIFY and the selections' (not the refused one's).
    for (const char *drive : {"sda", "sdb", "sdc"}) {
        auto rec = bench.record(drive);
        size_t expectedIdentify = std::string(drive) == kOther.node ? 1u : 2u;
        EXPECT_EQ(rec.size(), expectedIdentify) << drive;
        EXPECT_EQ(countOpcode(rec, 0xEC), expectedIdentify) << drive;
    }
}

// `dev` drops the selection before it looks at its argument: a mistyped one leaves none.
TEST(ShellE2E, ClsWithoutSelectionAsksForDev)
{
    TestBench bench(benchOf({kM300, kM310}));
    RunResult r = bench.runTorvik({}, "dev 0\ndev 7\ncls\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string blank = "!!" + std::string(54, ' ') + "!!\n";
    std::string box = "\n" + bangs(58) + "\n" + blank + "!! Please Use 'dev <ID>' To Select The Device To Access !!\n" +
                      blank + bangs(58) + "\n\n";
    size_t at = r.out.rfind("Vantrel firmware updater");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string tail = r.out.substr(at);
    EXPECT_NE(tail.find(box + kPrompt + kQuit), std::string::npos) << tail;
    EXPECT_EQ(tail.find("Device In Use"), std::string::npos);
    EXPECT_NE(r.out.find(rangeMessage(1)), std::string::npos);
}

TEST(ShellE2E, UnknownCommandsAndMisuseReturnToThePrompt)
{
    TestBench bench(benchOf({kM300}));
    std::string longLine(240, 'a');
    std::string input = "HELP\nHelp\nhelpme\nhelp-me\nquit!\n, list\n\n  \t \n-\n" + longLine + "\n" +
                        std::string(239 - 4, 'b').insert(0, "dev ") + "\ndev 1-2\ndev 0;1\nlist\r\n" +
                        std::string("li\0st\n", 6) + "quit\n";
    RunResult r = bench.runTorvik({}, input);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string list = table({{0, kM300}});
    std::string expected =
        list + kHelpHint + kPrompt + notSupported("HELP") + kPrompt + notSupported("Help") + kPrompt +
        notSupported("helpme") +
        // A command word cut by a character it may not hold names no command.
        kPrompt + notSupported("help-me") + kPrompt + notSupported("quit!") + kPrompt + notSupported("") +
        kPrompt + kPrompt + kPrompt + notSupported("-") +
        kPrompt + "\n!! Command Line Too Long. At Most 239 Characters Are Accepted !!\n" +
        // 239 characters are a line; its argument is longer than a token.
        kPrompt + "\n!! Argument Longer Than 64 Characters: '" + std::string(64, 'b') + "...' !!\n" +
        kPrompt + "\n!! Invalid Character '-' In Argument '1-2' !!\n" +
        kPrompt + "\n!! Invalid Character ';' In Argument '0;1' !!\n" +
        // A carriage return before the newline is no part of the command.
        kPrompt + list + kPrompt + "\n!! Command Line Holds A NUL Character !!\n" + kPrompt + kQuit;
    EXPECT_EQ(r.out, expected);
}

TEST(ShellE2E, EndOfInputEndsTheShellAsQuitDoes)
{
    TestBench bench(benchOf({kM300}));
    std::string list = table({{0, kM300}});
    RunResult none = bench.runTorvik({}, "");
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, list + kHelpHint + kPrompt + kQuit);
    // A last line without its newline still runs.
    RunResult partial = bench.runTorvik({}, "list");
    EXPECT_EQ(partial.exitCode, 0) << partial.err;
    EXPECT_EQ(partial.out, list + kHelpHint + kPrompt + list + kPrompt + kQuit);
    EXPECT_EQ(bench.readFile("work/torvik.log"), list + kHelpHint + kPrompt + list + kPrompt);
}

// A drive plugged in while the shell runs, after the first scan, joins at `devscan`; `list`
// shows it from then on, and the drive selected at start stays selected.
TEST(ShellE2E, DevscanFindsADriveThatJoinedAfterStart)
{
    TestBench bench(benchOf({kM300, kOther, kM310}));
    int idM300 = idOf(bench, kM300), idOther = idOf(bench, kOther), idM310 = idOf(bench, kM310);
    ASSERT_EQ(std::set<int>({idM300, idOther, idM310}), std::set<int>({0, 1, 2}));
    for (const char *drive : {"sda", "sdb", "sdc"}) bench.clearRecord(drive);
    bench.setNodeName("sdc", "");
    // The scan walks the ports and identifies each drive as it finds one, so the drive comes in
    // once the first scan has passed its port: at that scan's last IDENTIFY, or, when its port
    // is walked last, at the second scan's first.
    const int skip = idM310 == 2 ? 2 : 1;
    bench.setFaults("[fault]\nopcode = 0xEC\nskip = " + std::to_string(skip) + "\neffect = plug sdc\n");

    RunResult r = bench.runTorvik({}, "list\ndevscan\nlist\ncls\ndev 99\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Before the drive answered, the list has two entries: IDs by the walk order without it.
    int firstM300 = idM300 > idM310 ? idM300 - 1 : idM300;
    std::string before = table({{firstM300, kM300}});
    std::vector<std::pair<int, Drive>> all = {{idM300, kM300}, {idOther, kOther}, {idM310, kM310}};
    std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::pair<int, Drive>> supported;
    for (const auto &row : all)
        if (row.second.node != kOther.node) supported.push_back(row);
    std::string expected = before + kHelpHint + kPrompt + before + kPrompt +
                           "\rDevice Scan In Progress. Please Wait...\r" + std::string(39, ' ') + "\r" + table(all) +
                           kPrompt + table(supported) + kPrompt +
                           "\033[H\033[2J\033[3J\nVantrel firmware updater, version 01.20\n" + table(supported) +
                           "==> Device In Use <==\n" + summary(kM300) + kPrompt + rangeMessage(2) + kPrompt + kQuit;
    EXPECT_EQ(r.out, expected);
    // Only IDENTIFY reached the drives: from each scan that found the drive, and from the
    // selection of the only supported drive at start.
    for (const char *drive : {"sda", "sdb", "sdc"}) {
        auto rec = bench.record(drive);
        EXPECT_EQ(rec.size(), countOpcode(rec, 0xEC)) << drive;
        EXPECT_EQ(rec.size(), std::string(drive) == kM310.node ? 1u : std::string(drive) == kM300.node ? 3u
                                                                                                       : 2u)
            << drive;
    }
    EXPECT_EQ(bench.nodeName("sdc"), "sdc");
}

// A drive swapped into a bay after the scan is not the drive listed there: `dev` (and the
// selection at start) reads IDENTIFY again and refuses it, so `wr` cannot write to it under the
// listed drive's identity. A drive that is gone by then leaves nothing selected either.
TEST(ShellE2E, DevRefusesADriveSwappedInAfterTheScan)
{
    const Drive kSwapped = {"sdd", "Vantrel SSD M300", "M3A10100", "VT300A0009999",
                            benches::makerM300() + "serial = VT300A0009999\nplugged = 0\nwwn = 0x50025F3A1B2C3D49\n"};
    const std::string write = "wp 0\nyes\nfillinc\nwr 0 1\nids\nquit\n";
    struct Case {
        std::vector<Drive> drives;
        const char *fault;
        bool twoSupported;
        const char *message;
    } cases[] = {
        // One supported drive: the selection at start is refused.
        {{kM300, kSwapped}, "effect = swap sdd", false, "Now Holds Model[Vantrel SSD M300] S/N[VT300A0009999]"},
        // Two: `dev` is refused.
        {{kM300, kM310, kSwapped}, "effect = swap sdd", true, "Now Holds Model[Vantrel SSD M300] S/N[VT300A0009999]"},
        // The drive left: its node cannot be opened.
        {{kM300, kM310}, "effect = hotplug sdh", true, "Could Not Be Opened And Identified: No Device Selected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        TestBench bench(benchOf(c.drives));
        int id = idOf(bench, kM300);
        ASSERT_GE(id, 0);
        bench.setFaults(std::string("[fault]\ndrive = sda\nopcode = 0xEC\n") + c.fault + "\n");
        bench.clearRecord("sda");
        std::string input = c.twoSupported ? "dev " + std::to_string(id) + "\n" + write : write;
        RunResult r = bench.runTorvik({}, input);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(r.out.find(c.message) != std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(summary(kM300)), std::string::npos) << r.out;
        // `wr` and `ids` find no drive selected.
        EXPECT_NE(r.out.find(kPrompt + kNeedDevice + kPrompt + kNeedDevice + kPrompt + kQuit), std::string::npos)
            << r.out;
        for (const Drive &d : c.drives) {
            auto rec = bench.record(d.node);
            EXPECT_EQ(countOpcode(rec, 0x35) + countOpcode(rec, 0xCA), 0u) << d.node;
        }
    }
}

// A new scan that moves the selected drive to another index: the selection follows the drive,
// so that what the shell reads for "the selected drive" (here its node's transfer limit) is
// still the selected drive's, not that of the drive now listed at its old index.
TEST(ShellE2E, DevscanKeepsTheSelectionOnItsDrive)
{
    const std::string text = benchOf({kM300, kM310});
    TestBench bench(text);
    int idM300 = idOf(bench, kM300), idM310 = idOf(bench, kM310);
    ASSERT_EQ(std::set<int>({idM300, idM310}), std::set<int>({0, 1}));
    const Drive &joiner = idM300 == 0 ? kM300 : kM310, &selected = idM300 == 0 ? kM310 : kM300;
    // The drive listed first takes 120 sectors per request; it joins after the selection.
    std::string withLimit = text;
    const std::string section = std::string("[drive ") + joiner.node + "]\n";
    withLimit.insert(withLimit.find(section) + section.size(), "max_hw_sectors_kb = 60\n");
    bench.setBenchText(withLimit);
    bench.setNodeName(joiner.node, "");
    bench.setFaults(std::string("[fault]\ndrive = ") + selected.node + "\nopcode = 0xEC\nskip = 1\neffect = plug " +
                    joiner.node + "\n");
    bench.clearRecord(selected.node);
    bench.clearRecord(joiner.node);
    RunResult r = bench.runTorvik({}, "devscan\ncls\nrd 0 200\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(kPrompt + "\rDevice Scan In Progress. Please Wait...\r" + std::string(39, ' ') + "\r" +
                         table({{0, joiner}, {1, selected}})),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("==> Device In Use <==\n" + summary(selected)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Read Failure"), std::string::npos) << r.out;
    // One read: the selected drive's own node takes 200 sectors at once.
    auto reads = bench.record(selected.node);
    EXPECT_EQ(countOpcode(reads, 0x25), 1u);
    EXPECT_EQ(bench.record(joiner.node).size(), 1u);  // the rescan's IDENTIFY only
}

// `make demo` builds, then runs this script: the shell on the demo bench, fed from a pipe.
TEST(ShellE2E, DemoScriptRunsPipedCommandsOnTheDemoBench)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string source = VT_SOURCE_DIR;
    if (!fs::equivalent(VT_BUILD_DIR, source + "/build", ec)) GTEST_SKIP() << "the demo runs from " << source << "/build";
    RunResult r = testsupport::runProgram("/bin/bash", {source + "/scripts/demo.sh"}, "list\nquit\n", "/");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(kHelpHint + kPrompt), r.out.rfind(kHelpHint + kPrompt)) << r.out;
    std::string session = r.out.substr(r.out.find(kHelpHint + kPrompt) + kHelpHint.size() + kPrompt.size());
    for (const char *serial : {"VT300A0001234", "VT310B0005678", "VT300A0009999"})
        EXPECT_NE(session.find(serial), std::string::npos) << serial << "\n"
                                                           << r.out;
    EXPECT_EQ(session.find("S3Z1NB0K123456"), std::string::npos);  // `list` shows supported drives only
    EXPECT_EQ(session.substr(session.size() - kPrompt.size() - kQuit.size()), kPrompt + kQuit);
}

}  // namespace
