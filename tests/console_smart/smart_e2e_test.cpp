// The shell's sa, sst, est, logs and ahci against bench drives: what the operator sees (held
// against golden files), what the drive receives, and the faults fixed on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench_texts.h"
#include "test_bench.h"

using drivesim::CommandRecord;
using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

// The maker's drive on sdb (the shell selects it: the only supported one); sda, the primary
// device, is another maker's.
std::string bench(const std::string &makerExtra = "", const std::string &controllers = "")
{
    return "clock = virtual\nboot = sda1\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n" + controllers +
           benches::driveSection("sda", benches::anotherMaker(), 0) +
           benches::driveSection("sdb", benches::makerM300() + makerExtra, 1);
}

// The maker's drive alone, on sda: the primary device.
std::string primaryBench(const std::string &extra = "")
{
    return benches::oneMakerDrive(extra);
}

// What one command printed: the text between its prompt and the next.
std::string commandOutput(const std::string &out, int index)
{
    const std::string prompt = "torvik> ";
    size_t at = 0;
    for (int i = 0; i <= index; ++i) {
        at = out.find(prompt, at);
        if (at == std::string::npos) return "<no prompt " + std::to_string(index) + ">";
        at += prompt.size();
    }
    size_t end = out.find(prompt, at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compares with tests/console_smart/golden/<name>.txt; VT_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string &name, const std::string &actual)
{
    const std::string path = std::string(VT_SOURCE_DIR) + "/tests/console_smart/golden/" + name + ".txt";
    if (getenv("VT_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, readText(path)) << "golden file " << path;
}

std::vector<CommandRecord> withOpcode(const std::vector<CommandRecord> &rec, int opcode, int feature = -1)
{
    std::vector<CommandRecord> out;
    for (const CommandRecord &r : rec)
        if (r.opcode() == opcode && (feature < 0 || r.feature() == feature)) out.push_back(r);
    return out;
}

constexpr int kSmart = 0xB0, kExecuteOffline = 0xD4, kSmartReadLog = 0xD5, kReadLogExt = 0x2F;
constexpr uint64_t kNsPerMinute = 60ULL * 1000000000ULL;

TEST(SmartE2E, AttributeTableWithNamesAndThresholds)
{
    TestBench b(bench());
    RunResult r = b.runTorvik({}, "sa\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectGolden("sa", commandOutput(r.out, 0));
    // The log holds what the console showed.
    EXPECT_TRUE(contains(b.readFile("work/torvik.log"), commandOutput(r.out, 0)));
}

TEST(SmartE2E, SmartDisabledOrSelfTestUnsupported)
{
    // IDENTIFY word 85 bit 0 clear: SMART is enabled first; word 84 bit 1 clear: no self-test.
    struct Case {
        const char *name, *extra, *faults, *input, *message;
        std::vector<int> smartFeatures;  // SMART subcommands the drive received, in order
    };
    const std::string disabled = "\n  !! SMART Feature Set Is Disabled.\n\n";
    const Case cases[] = {
        {"enabled first", "identify_word.85 = 0x0068\n", "", "sa\n", " 005 | Re-allocated", {0xD8, 0xD1, 0xD0}},
        {"enable fails", "identify_word.85 = 0x0068\n", "[fault]\nopcode = 0xB0\nfeature = 0xD8\neffect = ata 0x04 0x51\n", "sa\n", "", {0xD8}},
        {"self-test enable fails", "identify_word.85 = 0x0068\n", "[fault]\nopcode = 0xB0\nfeature = 0xD8\neffect = ata 0x04 0x51\n", "sst\n", "", {0xD8}},
        {"no self-test", "identify_word.84 = 0x4061\n", "", "est\n", "\n  !! SMART Self-Test Is Not Supported By SSD.\n\n", {}},
        {"threshold read fails", "", "[fault]\nopcode = 0xB0\nfeature = 0xD1\neffect = ata 0x04 0x51\n", "sa\n", "\n  !! SMART Read Attribute Thresholds failed.\n\n", {0xD1}},
        {"data read fails", "", "[fault]\nopcode = 0xB0\nfeature = 0xD0\neffect = ata 0x04 0x51\n", "sst\n", "\n  !! SMART Read Data failed.\n\n", {0xD0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestBench b(bench(c.extra));
        b.setFaults(c.faults);
        RunResult r = b.runTorvik({}, std::string(c.input) + "q\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string out = commandOutput(r.out, 0);
        const std::string message = *c.message ? c.message : disabled;
        EXPECT_TRUE(contains(out, message)) << out;
        std::vector<int> features;
        for (const auto &rec : withOpcode(b.record("sdb"), kSmart)) features.push_back(rec.feature());
        EXPECT_EQ(features, c.smartFeatures);
    }
}

TEST(SmartE2E, ShortSelfTestPassesAfterItsDuration)
{
    for (unsigned minutes : {3u, 0u}) {
        SCOPED_TRACE(minutes);
        TestBench b(bench("selftest_short_minutes = " + std::to_string(minutes) + "\n"));
        uint64_t before = b.clockNs();
        RunResult r = b.runTorvik({}, "sst\nq\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string out = commandOutput(r.out, 0);
        if (minutes == 3) expectGolden("sst_pass", out);
        EXPECT_TRUE(contains(out, "[<=" + std::to_string(minutes) + " min]...COMPLETE!\n")) << out;
        auto exec = withOpcode(b.record("sdb"), kSmart, kExecuteOffline);
        ASSERT_EQ(exec.size(), 1u);
        EXPECT_EQ(exec[0].cdb[8], 0x81);                            // short, captive
        EXPECT_EQ(exec[0].timeoutMs, (minutes * 120 + 10) * 5000);  // polling time x 120 + 10, in 5 s units
        EXPECT_EQ(exec[0].busyNs, minutes * kNsPerMinute);          // the drive held the command for the test
        EXPECT_GE(b.clockNs() - before, minutes * kNsPerMinute);
    }
}

TEST(SmartE2E, ExtendedSelfTestThatFailsIsReportedAsFailure)
{
    TestBench b(bench("selftest = fail\nselftest_extended_minutes = 300\n"));
    RunResult r = b.runTorvik({}, "est\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = commandOutput(r.out, 0);
    expectGolden("est_fail", out);
    EXPECT_FALSE(contains(out, "PASS"));
    // Polling time FFh in byte 373: the 300 minutes come from bytes 375-376.
    EXPECT_TRUE(contains(out, "[<=300 min]"));
    auto exec = withOpcode(b.record("sdb"), kSmart, kExecuteOffline);
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0].cdb[8], 0x82);
    EXPECT_EQ(exec[0].timeoutMs, (300u * 120 + 10) * 5000);
}

// A long command's time-out is its own: the commands after a self-test or an erase get the
// default 100 seconds again, not the 20 minutes or hours of the long one.
TEST(SmartE2E, TimeOutsBelongToOneCommand)
{
    TestBench b(bench("selftest_extended_minutes = 20\nsecurity_erase_word = 3\n"));
    RunResult r = b.runTorvik({}, "est\nsmrs\nse\nyes\nsa\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "COMPLETE!")) << r.out;
    size_t longOnes = 0;
    for (const CommandRecord &c : b.record("sdb")) {
        if (c.opcode() == kSmart && c.feature() == kExecuteOffline) {
            EXPECT_EQ(c.timeoutMs, (20u * 120 + 10) * 5000);
            ++longOnes;
        } else if (c.opcode() == 0xF4) {
            EXPECT_EQ(c.timeoutMs, (3u * 120 + 10) * 5000);
            ++longOnes;
        } else {
            EXPECT_EQ(c.timeoutMs, 100000u) << std::hex << c.opcode();
        }
    }
    EXPECT_EQ(longOnes, 2u);
}

TEST(SmartE2E, SelfTestOnThePrimaryDeviceAsksFirst)
{
    struct Case {
        const char *name, *input;
        size_t executes;
    };
    const Case cases[] = {
        {"sst_primary_declined", "sst\nno\nq\n", 0},
        {"sst_primary_confirmed", "sst\nyes\nq\n", 1},
    };
    for (const Case &c : cases) {
        TestBench b(primaryBench());
        RunResult r = b.runTorvik({}, c.input);
        ASSERT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
        expectGolden(c.name, commandOutput(r.out, 0));
        EXPECT_EQ(withOpcode(b.record("sda"), kSmart, kExecuteOffline).size(), c.executes) << c.name;
    }
}

TEST(SmartE2E, LogsAllDecodesEveryPresentLogInTableOrder)
{
    TestBench b(bench("error_history = 12\n"));
    RunResult r = b.runTorvik({}, "sst\nlogs\na\n\nq\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = commandOutput(r.out, 1);
    expectGolden("logs_all", out);
    auto rec = b.record("sdb");
    // Each SMART log is read in one command of all its pages; GPL logs a page at a time; the
    // SCT data transfer log is not read outside an SCT command.
    auto smartLogs = withOpcode(rec, kSmart, kSmartReadLog);
    std::vector<std::pair<int, int>> smartReads;
    for (const auto &c : smartLogs) smartReads.push_back({c.cdb[8], c.cdb[6]});
    EXPECT_EQ(smartReads, (std::vector<std::pair<int, int>>{{0x00, 1}, {0x01, 1}, {0x02, 2}, {0x06, 1}, {0x00, 1}}));
    for (const auto &c : smartLogs) EXPECT_EQ(c.dxferLen, 512u * c.cdb[6]);
    std::vector<int> gplLogs;
    for (const auto &c : withOpcode(rec, kReadLogExt)) gplLogs.push_back(c.cdb[8]);
    EXPECT_EQ(gplLogs, (std::vector<int>{0x00, 0x03, 0x03, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x07,
                                         0x10, 0x11, 0xE0, 0x00}));
}

TEST(SmartE2E, LogsSingleAddressAndEveryInvalidInput)
{
    TestBench b(bench("error_history = 3\n"));
    // 0x11 alone; then too long, wrong length, a one-letter word and a four-letter word that
    // is no address are asked again; an address that is not present shows nothing; q ends.
    RunResult r = b.runTorvik({}, "logs\n0x11\n\n12345\n0x1\nb\nzzzz\n\n0x55\n\nq\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectGolden("logs_single_and_invalid", commandOutput(r.out, 0));
    std::vector<int> gplLogs;
    for (const auto &c : withOpcode(b.record("sdb"), kReadLogExt)) gplLogs.push_back(c.cdb[8]);
    EXPECT_EQ(gplLogs, (std::vector<int>{0x00, 0x11, 0x00, 0x00}));
}

TEST(SmartE2E, EndOfInputAtTheLogMenuEndsTheCommand)
{
    for (const char *input : {"logs\n", "logs\n0x11\n"}) {
        TestBench b(bench());
        RunResult r = b.runTorvik({}, input, 20);
        EXPECT_FALSE(r.timedOut) << input;
        EXPECT_EQ(r.signal, 0) << input;
        // One directory read per menu shown: the command did not loop.
        EXPECT_EQ(withOpcode(b.record("sdb"), kReadLogExt, -1).front().cdb[8], 0x00);
        EXPECT_LE(withOpcode(b.record("sdb"), kReadLogExt).size(), 2u) << input;
    }
}

TEST(SmartE2E, FailedPageReadEndsTheWalkAndTheMenuGoesOn)
{
    TestBench b(bench("error_history = 2\n"));
    // The second page of the extended error log fails; with "a" the walk stops there, and the
    // menu comes back; a failed directory read then ends the command.
    b.setFaults("[fault]\ndrive = sdb\nopcode = 0x2F\nskip = 2\neffect = ata 0x04 0x51\n"
                "[fault]\ndrive = sdb\nopcode = 0x2F\nskip = 2\neffect = errno EIO\n");  // counts what it saw
    RunResult r = b.runTorvik({}, "logs\na\n\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = commandOutput(r.out, 0);
    EXPECT_TRUE(contains(out, "COMPREHENSIVE SMART ERROR LOG INFORMATION")) << out;
    EXPECT_FALSE(contains(out, "EXTENDED COMPREHENSIVE SMART ERROR LOG")) << out;
    EXPECT_TRUE(contains(out, "! 'Read Log Ext' COMMAND WAS ABORTED BY THE DEVICE !")) << out;
    EXPECT_TRUE(contains(out, "...Press ENTER To Continue...")) << out;
    EXPECT_TRUE(contains(out, "!! Read LOG_DIRECTORY Failed !!\n")) << out;
    std::vector<int> gplLogs;
    for (const auto &c : withOpcode(b.record("sdb"), kReadLogExt)) gplLogs.push_back(c.cdb[8]);
    EXPECT_EQ(gplLogs, (std::vector<int>{0x00, 0x03, 0x03, 0x00}));
}

// The screen is cleared before the pages are read: a failed read says which log failed, also
// when the failure (a host's) reaches the console nowhere else.
TEST(SmartE2E, FailedPageReadSaysWhichLogFailed)
{
    for (const char *effect : {"host 3", "errno EIO", "ata 0x04 0x51", "timeout"}) {
        SCOPED_TRACE(effect);
        TestBench b(bench("error_history = 2\n"));
        b.setFaults(std::string("[fault]\ndrive = sdb\nopcode = 0x2F\nskip = 1\neffect = ") + effect + "\n");
        RunResult r = b.runTorvik({}, "logs\n0x03\n\nq\nq\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string out = commandOutput(r.out, 0);
        EXPECT_TRUE(contains(out, "\n!! Failed Reading Log Page 0x03 (Extended Comprehensive SMART Error) !!\n")) << out;
        EXPECT_FALSE(contains(out, "EXTENDED COMPREHENSIVE SMART ERROR LOG")) << out;
    }
}

// Each directory read decides which logs are present: none is left over from another drive.
TEST(SmartE2E, LogTableFollowsEachDirectoryRead)
{
    std::string text = bench() + "[drive sdc]\ncontroller = ahci0\nport = 2\nmodel = Vantrel SSD M310\n"
                                 "serial = VT310B0005678\nfirmware = M31A2050\nwwn = 0x5001B44EC0FFEE01\n";
    TestBench b(text);
    // The second maker's drive without SMART: its SMART-only logs (01h, 02h, 06h) are absent.
    auto id = b.identify("sdc");
    unsigned word82 = unsigned(id[164] | id[165] << 8) & ~1u;
    b.setBenchText(text + "identify_word.82 = " + std::to_string(word82) + "\n");
    RunResult scan = b.runTorvik({"-devscan"});
    auto idOf = [&](const char *node) {
        size_t at = scan.out.find(std::string(" /dev/") + node + " ");
        return atoi(scan.out.c_str() + scan.out.rfind('\n', at) + 1);
    };
    b.clearRecord("sdc");
    RunResult r = b.runTorvik({}, "dev " + std::to_string(idOf("sdb")) + "\nlogs\na\n\nq\ndev " +
                                      std::to_string(idOf("sdc")) + "\nlogs\na\n\nq\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(commandOutput(r.out, 1), "SUMMARY SMART ERROR LOG")) << r.out;
    std::string second = commandOutput(r.out, 3);
    EXPECT_FALSE(contains(second, "SUMMARY SMART ERROR LOG")) << second;
    EXPECT_FALSE(contains(second, "\n** SMART SELF TEST ERROR LOG [")) << second;
    EXPECT_TRUE(contains(second, "SATA PHY EVENT COUNTER")) << second;
    EXPECT_TRUE(withOpcode(b.record("sdc"), kSmart, kSmartReadLog).empty());
}

// A NUL byte in the answer is no answer: it would cut the text short and leave the rest of the
// line (or the next one) to be misread.
TEST(SmartE2E, NulByteAtTheLogMenuIsRefused)
{
    TestBench b(bench());
    static const char kInput[] = "logs\n0x11\0zz\nq\nq\n";
    RunResult r = b.runTorvik({}, std::string(kInput, sizeof kInput - 1));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = commandOutput(r.out, 0);
    EXPECT_TRUE(contains(out, "ERROR : ENTER Input in correct Format !!! \n")) << out;
    EXPECT_FALSE(contains(out, "out of range")) << out;
    EXPECT_FALSE(contains(out, "SATA PHY EVENT COUNTER")) << out;
    EXPECT_EQ(withOpcode(b.record("sdb"), kReadLogExt).size(), 1u);  // the directory only
}

// SMART data, thresholds and log pages carry a checksum: data that fails it is not shown as
// the drive's.
TEST(SmartE2E, DataThatFailsItsChecksumIsNotShown)
{
    struct Case {
        const char *input, *fault, *message;
        const char *notShown;
    } cases[] = {
        {"sa\nq\n", "opcode = 0xB0\nfeature = 0xD0\neffect = garbage",
         "\n! 'SMART Read Data' RETURNED DATA THAT FAILS ITS CHECKSUM !\n", " ID# | ATTRIBUTE"},
        {"sa\nq\n", "opcode = 0xB0\nfeature = 0xD1\neffect = garbage",
         "\n! 'SMART Read Attribute Thresholds' RETURNED DATA THAT FAILS ITS CHECKSUM !\n", " ID# | ATTRIBUTE"},
        {"sst\nq\n", "opcode = 0xB0\nfeature = 0xD0\neffect = garbage",
         "\n! 'SMART Read Data' RETURNED DATA THAT FAILS ITS CHECKSUM !\n", "Issuing"},
        {"logs\n0x11\n\nq\nq\n", "opcode = 0x2F\nskip = 1\neffect = garbage",
         "\n! Log 0x11 Page 0 RETURNED DATA THAT FAILS ITS CHECKSUM !\n", "COUNTER_IDENTIFIER"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        TestBench b(bench());
        b.setFaults(std::string("[fault]\ndrive = sdb\n") + c.fault + "\n");
        RunResult r = b.runTorvik({}, c.input);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_FALSE(contains(r.out, c.notShown)) << r.out;
    }
}

TEST(SmartE2E, ErrorLogWithoutErrorsShowsTheFieldsOnly)
{
    TestBench b(bench());
    RunResult r = b.runTorvik({}, "logs\n0x03\n\nq\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = commandOutput(r.out, 0);
    EXPECT_TRUE(contains(out, "Current Error Log Index\t\t: 0\nDevice Error Count\t\t: 0\n")) << out;
    EXPECT_FALSE(contains(out, "NOTE: LOGS Displayed")) << out;
    EXPECT_FALSE(contains(out, "No.0")) << out;
}

const char *kSecondController = "[controller ahci1]\nclass = ahci\npci = 0000:03:00.0\nvendor = 0x1b21\n"
                                "device = 0x0612\nabar = 0xf7b10100\ncap = 0x40000000\nvs = 0x00000905\n"
                                "ghc = 0x00000001\ncap2 = 0\nem_ctl = 0x0f0f0000\n";

TEST(SmartE2E, AhciOneAndTwoControllers)
{
    {
        TestBench b(bench());
        RunResult r = b.runTorvik({}, "ahci\nq\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        expectGolden("ahci_one", commandOutput(r.out, 0));
    }
    {
        // The second's register block starts 100h into its page.
        TestBench b(bench("", kSecondController));
        RunResult r = b.runTorvik({}, "ahci\nq\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string out = commandOutput(r.out, 0);
        expectGolden("ahci_two", out);
        // Registers from ABAR itself, not from the start of its page (which holds zeros).
        size_t second = out.find("Vendor ID.................................. 1B21h");
        ASSERT_NE(second, std::string::npos) << out;
        EXPECT_NE(out.find("Native Command Queuing (SNCQ)............ Supported", second), std::string::npos);
        EXPECT_NE(out.find("AHCI Version............................... 0.95", second), std::string::npos);
        // CAP 0: no interface speed line.
        EXPECT_EQ(out.find("Interface Speed Support (ISS)", second), std::string::npos);
    }
}

TEST(SmartE2E, AhciWithoutControllersOrWithoutDevMem)
{
    {
        // A SATA controller in IDE mode is no AHCI controller.
        TestBench b("clock = virtual\n[controller ide0]\nclass = ide\npci = 0000:00:1f.2\n"
                    "[drive sda]\ncontroller = ide0\nmodel = Vantrel SSD M300\nserial = VT1\n");
        RunResult r = b.runTorvik({}, "ahci\nahci\nq\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string notFound = "!! AHCI Controller Not Found in the System !!\n\n"
                                     "!! Please Make Sure Controller Is Configured In AHCI Mode In BIOS !!\n\n";
        EXPECT_EQ(commandOutput(r.out, 0), notFound);
        EXPECT_EQ(commandOutput(r.out, 1), notFound);
    }
    {
        TestBench b(bench());
        ASSERT_EQ(b.runTorvik({}, "q\n").exitCode, 0);  // lays the root out
        ASSERT_EQ(std::remove((b.root() + "/dev/mem").c_str()), 0);
        RunResult r = b.runTorvik({}, "ahci\nq\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(commandOutput(r.out, 0), "!! Failed to Open /dev/mem Device !!\n");
    }
}

TEST(SmartE2E, AhciControllerWithoutRegisterBlockIsSkipped)
{
    TestBench b(bench("", kSecondController));
    ASSERT_EQ(b.runTorvik({}, "q\n").exitCode, 0);
    // BAR 5 of the first controller unassigned (0): nothing is mapped for it.
    const std::string config = b.root() + "/sys/bus/pci/devices/0000:00:1f.2/config";
    std::string bytes = readText(config);
    ASSERT_EQ(bytes.size(), 256u);
    bytes.replace(0x24, 4, std::string(4, '\0'));
    std::ofstream(config, std::ios::binary) << bytes;
    RunResult r = b.runTorvik({}, "ahci\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string out = commandOutput(r.out, 0);
    EXPECT_EQ(out.find("!! Failed to Read AHCI Configuration !!\n"), 0u) << out;
    EXPECT_TRUE(contains(out, "1B21h")) << out;  // the second is still shown
    EXPECT_EQ(out.find("AHCI CONFIGURATION DISPLAY"), out.rfind("AHCI CONFIGURATION DISPLAY"));
}

}  // namespace
