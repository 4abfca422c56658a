// sg3_utils and smartctl against the bench's SCSI disk: its mode pages, log pages, self-tests
// and sanitize must be what those tools expect of a disk that follows SPC and SBC.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;

namespace {

const char *kSmartctl = "/usr/sbin/smartctl";
const char *kSgModes = "/usr/bin/sg_modes";
const char *kSgWrMode = "/usr/bin/sg_wr_mode";
const char *kSgLogs = "/usr/bin/sg_logs";
const char *kSgSenddiag = "/usr/bin/sg_senddiag";
const char *kSgSanitize = "/usr/bin/sg_sanitize";
const char *kSgRequests = "/usr/bin/sg_requests";
const char *kSgTurs = "/usr/bin/sg_turs";

// benchKeys go before the controller section as machine-wide keys. driveKeys come after sda's
// keys, so they apply to that drive.
std::string disk(const std::string &benchKeys = "", const std::string &driveKeys = "")
{
    return benchKeys +
           "[controller hba]\nclass = raid\npci = 0000:03:00.0\n[drive sda]\ncontroller = hba\nkind = scsi\n"
           "vendor = SEAGATE\nmodel = ST600MM0009\nserial = W0M1ABCD\nfirmware = N003\nsectors = 1172123568\n" +
           driveKeys;
}

void requirePeers(std::initializer_list<const char *> paths)
{
    for (const char *p : paths)
        ASSERT_TRUE(std::filesystem::exists(p)) << p << " is missing: install smartmontools and sg3-utils";
}

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

TEST(PeerScsiDisk, ModePagesReadAndWrittenBySgModesAndSgWrMode)
{
    requirePeers({kSgModes, kSgWrMode});
    TestBench tb(disk());
    RunResult r = tb.runPeer(kSgModes, {"/dev/sda"});
    EXPECT_TRUE(has(r.out, "Block descriptor length=8")) << r.out;
    // 88h is the Caching page code 08h with the PS (savable) bit set, and 8Ah is the Control page
    // 0Ah with it set.
    EXPECT_TRUE(has(r.out, ">> Caching, page_control: current\n 00     88 12 04")) << r.out;
    // The last two bytes, 04B0h, are 1200: the extended self-test time that smartctl reports
    // further down.
    EXPECT_TRUE(has(r.out, ">> Control, page_control: current\n 00     8a 0a 00 00 00 00 00 00  00 00 04 b0")) << r.out;
    EXPECT_TRUE(has(r.out, ">> Informational exceptions control")) << r.out;

    // D_SENSE set and saved; the changeable mask allows exactly that bit.
    r = tb.runPeer(kSgWrMode, {"-p", "0xa", "-c", "0a,0a,04,0,0,0,0,0,0,0,4,b0", "-s", "/dev/sda"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Page control 0 is current and 3 is saved. After -s both must show D_SENSE.
    for (const char *control : {"0", "3"}) {
        r = tb.runPeer(kSgModes, {"-c", control, "-p", "0xa", "/dev/sda"});
        EXPECT_TRUE(has(r.out, "8a 0a 04 00")) << control << r.out;
    }
    r = tb.runPeer(kSgModes, {"-c", "1", "-p", "0xa", "/dev/sda"});
    // Page control 1 is the changeable mask. Only D_SENSE may be changed, so even the self-test
    // time bytes read zero.
    EXPECT_TRUE(has(r.out, "8a 0a 04 00 00 00 00 00  00 00 00 00")) << r.out;
    // FFh in byte 3 touches bits the mask forbids, so the MODE SELECT must be refused.
    r = tb.runPeer(kSgWrMode, {"-p", "0xa", "-c", "0a,0a,04,ff,0,0,0,0,0,0,4,b0", "/dev/sda"});
    EXPECT_NE(r.exitCode, 0) << "a bit the page cannot change";
}

TEST(PeerScsiDisk, LogPagesAndSelfTestsAsSgLogsAndSmartctlSeeThem)
{
    requirePeers({kSgLogs, kSmartctl, kSgSenddiag});
    TestBench tb(disk());
    RunResult r = tb.runPeer(kSgLogs, {"/dev/sda"});
    for (const char *line : {"0x00        Supported log pages", "0x0d        Temperature", "0x10        Self test results",
                             "0x2f        Informational exceptions"})
        EXPECT_TRUE(has(r.out, line)) << line << r.out;
    r = tb.runPeer(kSmartctl, {"-d", "scsi", "-a", "/dev/sda"});
    EXPECT_TRUE(has(r.out, "SMART Health Status: OK")) << r.out;
    EXPECT_TRUE(has(r.out, "Current Drive Temperature:     35 C")) << r.out;

    // The default self-test runs in the foreground and must end GOOD on a healthy disk.
    r = tb.runPeer(kSgSenddiag, {"-t", "/dev/sda"});
    EXPECT_TRUE(has(r.out, "Default self-test returned GOOD status")) << r.out << r.err;
    r = tb.runPeer(kSmartctl, {"-d", "scsi", "-t", "short", "/dev/sda"});
    EXPECT_TRUE(has(r.out, "Short Background Self Test has begun")) << r.out;
    r = tb.runPeer(kSmartctl, {"-d", "scsi", "-l", "selftest", "/dev/sda"});
    // A short background test shows up in the self-test log as entry 1 while it runs.
    EXPECT_TRUE(has(r.out, "# 1  Background short  Self test in progress")) << r.out;
    EXPECT_TRUE(has(r.out, "Long (extended) Self-test duration: 1200 seconds")) << r.out;
    // -X aborts the background test. Its own output is not checked, only the log entry it leaves.
    tb.runPeer(kSmartctl, {"-d", "scsi", "-X", "/dev/sda"});
    r = tb.runPeer(kSmartctl, {"-d", "scsi", "-l", "selftest", "/dev/sda"});
    EXPECT_TRUE(has(r.out, "# 1  Background short  Aborted (by user command)")) << r.out;

    // With "selftest = fail" the same default self-test must end with an error.
    TestBench failing(disk("", "selftest = fail\n"));
    r = failing.runPeer(kSgSenddiag, {"-t", "/dev/sda"});
    EXPECT_NE(r.exitCode, 0) << r.out;
}

TEST(PeerScsiDisk, SanitizeAsSgSanitizeRunsAndPollsIt)
{
    requirePeers({kSgSanitize, kSgRequests, kSgTurs});
    // Real time on the bench clock, with a one-second sanitize, is what the sleep below relies on.
    TestBench tb(disk("clock = real\n", "sanitize = crypto,block\nsanitize_seconds = 1\n"));
    // --early returns once the drive accepts the IMMED command, and --quick skips sg_sanitize's
    // countdown before it starts.
    RunResult r = tb.runPeer(kSgSanitize, {"--block", "--quick", "--early", "/dev/sda"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = tb.runPeer(kSgRequests, {"--progress", "/dev/sda"});
    EXPECT_TRUE(has(r.out, "Progress indication: ")) << r.out << r.err;
    r = tb.runPeer(kSgTurs, {"/dev/sda"});
    EXPECT_NE(r.exitCode, 0) << "not ready while it runs";
    // A little more than the one-second sanitize, so the disk must be ready again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(tb.runPeer(kSgTurs, {"/dev/sda"}).exitCode, 0);

    // Without IMMED the command ends with the operation.
    r = tb.runPeer(kSgSanitize, {"--crypto", "--quick", "--wait", "/dev/sda"}, 30);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tb.runPeer(kSgTurs, {"/dev/sda"}).exitCode, 0);
    r = tb.runPeer(kSgSanitize, {"--overwrite", "--quick", "--wait", "--zero", "/dev/sda"}, 30);
    // The disk was set up with crypto and block only.
    EXPECT_NE(r.exitCode, 0) << "overwrite is not among this disk's methods";
}

}  // namespace
