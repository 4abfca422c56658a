// torvik's "-se", "-sanitize" and "-trim" against bench drives: what the operator sees, what
// each drive receives, and whether its stored data is really gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_texts.h"
#include "test_bench.h"

using drivesim::CommandRecord;
using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

// The maker's drive at sda (the primary device), with its extra keys.
std::string primaryBench(const std::string &extra = "", const std::string &sectors = "500118192")
{
    return benches::oneMakerDrive(extra, std::stoull(sectors));
}

// The same drive on a machine that runs from a live image: nothing of the system is on it, so
// "-s" skips the confirmation.
std::string spareBench(const std::string &extra = "", const std::string &sectors = "500118192")
{
    return benches::ahciMachine("boot = none\n") + benches::driveSection("sda", benches::makerM300(std::stoull(sectors)) + extra, 0);
}

// Another maker's drive at sda, the maker's at sdb: not the primary device.
std::string secondaryBench(const std::string &extra = "") { return benches::anotherAndMaker(extra); }

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<int> opcodes(const std::vector<CommandRecord> &rec, std::initializer_list<int> wanted)
{
    std::vector<int> out;
    for (const CommandRecord &r : rec)
        for (int w : wanted)
            if (r.opcode() == w) out.push_back(r.opcode());
    return out;
}

const CommandRecord *lastOf(const std::vector<CommandRecord> &rec, int opcode)
{
    const CommandRecord *found = nullptr;
    for (const CommandRecord &r : rec)
        if (r.opcode() == opcode) found = &r;
    return found;
}

int countCommand(const std::vector<CommandRecord> &rec, int opcode, int feature = -1)
{
    int n = 0;
    for (const CommandRecord &r : rec) n += r.opcode() == opcode && (feature < 0 || r.feature() == feature);
    return n;
}

uint16_t word(const std::vector<uint8_t> &id, unsigned n) { return static_cast<uint16_t>(id[2 * n] | id[2 * n + 1] << 8); }

std::vector<uint8_t> pattern(uint8_t seed)
{
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    return data;
}

bool allZero(const std::vector<uint8_t> &data)
{
    for (uint8_t b : data)
        if (b) return false;
    return true;
}

// Writes recognisable sectors at the given LBAs.
void fill(const TestBench &bench, const std::string &drive, std::initializer_list<uint64_t> lbas)
{
    uint8_t seed = 0;
    for (uint64_t lba : lbas) bench.writeSectors(drive, lba, pattern(seed++));
}

void expectErased(const TestBench &bench, const std::string &drive, std::initializer_list<uint64_t> lbas)
{
    for (uint64_t lba : lbas) EXPECT_TRUE(allZero(bench.readSectors(drive, lba, 1))) << "LBA " << lba;
}

struct SignalledRun {
    int status = -1;  // the exit status; -1 when the process did not exit by itself
    std::string out;
};

// Runs torvik-sim on the bench (the shell when args is empty, fed input through a pipe that stays
// open), waits until the drive's record satisfies ready, then sends sig.
SignalledRun runAndSignal(const TestBench &bench, const std::vector<std::string> &args, const std::string &input,
                          const std::function<bool(const std::vector<CommandRecord> &)> &ready, int sig)
{
    SignalledRun result;
    const std::string outPath = bench.dir() + "/signalled.out";
    int in[2];
    if (pipe(in) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(in[0], 0);
        close(in[1]);
        if (chdir(bench.workDir().c_str()) != 0) _exit(126);
        std::string path = testsupport::buildPath("torvik-sim");
        std::vector<const char *> argv = {path.c_str(), "--bench", bench.dir().c_str()};
        for (const std::string &a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(path.c_str(), const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        // the child reads what arrived; a short write only shortens the session
    }
    for (int i = 0; i < 1000 && !ready(bench.record("sda")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = bench.readFile("signalled.out");
    return result;
}

bool sent(const std::vector<CommandRecord> &rec, int opcode, int feature = -1) { return countCommand(rec, opcode, feature) > 0; }

const std::string kNormalWarning = "\n  " + std::string(52, '!') +
                                   "\n  !! WARNING - YOU ARE ABOUT TO ERASE ALL USER DATA !!\n  " +
                                   std::string(52, '!') + "\n\n";
const std::string kPrimaryWarning =
    "\n  " + std::string(71, '!') +
    "\n  !! WARNING - EXECUTING FORMAT ON PRIMARY DEVICE                       !!\n"
    "  !!           WILL RESULT IN WIPING OUT OPERATING SYSTEM FROM THE DISK !!\n  " +
    std::string(72, '!') + "\n\n";
const std::string kFrozen = "\n  !! Security Is 'Frozen' !!\n"
                            "\n  **>> PLEASE HOT-PLUG THE DEVICE BEORE EXECUTING SECURITY ERASE. <<** \n\n";
const char *kHotplugPrompt = "  Type 'yes' after HOT-PLUG - 'no' to abort: ";
const std::string kSecurityInternalErrorText = "\n  !! Internal error occured during Security Erase.\n\n";
const char *kSecurityConfirm = "  Type 'yes' to confirm Security Erase - 'no' to abort: ";
const char *kSanitizeConfirm = "  Type 'yes' to confirm Sanitize Device - 'no' to abort: ";
const std::string kSanitizeLead = "\n  Issuing Sanitize Device Command....";
// The maker's drive named as it answers before the question.
const std::string kDriveLine = "Model[Vantrel SSD M300] - S/N[VT300A0001234] - 256.1 GB (500118192 Sectors)\n";
// The first two IDENTIFY commands are discovery's and the selection's; a hot-plug right after
// the second happens while the tool waits at its prompt.
const std::string kHotplugAtPrompt = "[fault]\ndrive = sda\nopcode = 0xec\nskip = 1\neffect = hotplug";

// ---- security erase ----

TEST(SecurityErase, ErasesTheDataOfASecondaryDrive)
{
    TestBench bench(secondaryBench("security_erase_word = 3\n"));
    fill(bench, "sdb", {0, 4096, 500118191});
    RunResult r = bench.runTorvik({"-se"}, "yes\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Model[Vantrel SSD M300] - F/W[M3A10100] - S/N[VT300A0001234]\n\n  Drive: /dev/sdb - " +
                                    kDriveLine + kNormalWarning +
                                    kSecurityConfirm + "\n  Issuing 'Normal' Security Erase [<=6 min]...COMPLETE!\n"))
        << r.out;
    std::string log = bench.readFile("work/torvik.log");
    EXPECT_TRUE(contains(log, "Issuing 'Normal' Security Erase [<=6 min]...COMPLETE!\n")) << log;
    EXPECT_FALSE(contains(log, kSecurityConfirm));
    auto rec = bench.record("sdb");
    EXPECT_EQ(opcodes(rec, {0xF1, 0xF3, 0xF4, 0xF6, 0xB4}), (std::vector<int>{0xF1, 0xF3, 0xF4}));
    // The erase took the drive's 6 minutes; the tool waited for it with a time-out above that.
    const CommandRecord *erase = lastOf(rec, 0xF4);
    ASSERT_NE(erase, nullptr);
    EXPECT_EQ(erase->timeoutMs, (3u * 120 + 10) * 5000);
    // Afterwards the drive's own state said the erase was done.
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back().opcode(), 0xEC);
    expectErased(bench, "sdb", {0, 4096, 500118191});
    EXPECT_EQ(word(bench.identify("sdb"), 128) & 0x0007, 0x0001);  // supported, not enabled, not locked
}

TEST(SecurityErase, PrimaryDriveGetsTheStrongerWarning)
{
    TestBench bench(primaryBench());
    RunResult r = bench.runTorvik({"-se"}, "yes\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, kPrimaryWarning + kSecurityConfirm)) << r.out;
}

TEST(SecurityErase, EraseTimeWordInBothFormats)
{
    struct Case {
        const char *word89;
        const char *shown;
        uint32_t timeoutMs;
    } cases[] = {
        // No time reported: the estimate shows 0, but the erase may take hours and keeps them.
        {"0", "[<=0 min]", 24u * 3600 * 1000},
        {"255", "[<=510 min]", (255 * 120 + 10) * 5000},
        {"0x8123", "[<=582 min]", (0x123 * 120 + 10) * 5000},  // extended format, bits 14:0
    };
    for (const Case &c : cases) {
        TestBench bench(spareBench(std::string("security_erase_word = ") + c.word89 + "\n"));
        RunResult r = bench.runTorvik({"-s", "-se"});
        EXPECT_TRUE(contains(r.out, std::string("Security Erase ") + c.shown + "...")) << c.word89 << r.out;
        const auto rec = bench.record("sda");
        const CommandRecord *erase = lastOf(rec, 0xF4);
        ASSERT_NE(erase, nullptr);
        EXPECT_EQ(erase->timeoutMs, c.timeoutMs) << c.word89;
    }
}

TEST(SecurityErase, NotSupportedFallsBackToSanitize)
{
    TestBench bench(primaryBench("security = 0\nsanitize = block\n"));
    fill(bench, "sda", {7});
    RunResult r = bench.runTorvik({"-se"}, "yes\n");
    std::string box = std::string(56, '!') + "\n!! Security Erase Is Not Supported By SSD             !!\n"
                                             "!! Please Get Firmware With Security Erase Support    !!\n" +
                      std::string(56, '!') + "\n\n";
    EXPECT_TRUE(contains(r.out, "S/N[VT300A0001234]\n\n" + box)) << r.out;
    EXPECT_TRUE(contains(r.out, kSanitizeConfirm + kSanitizeLead)) << r.out;
    EXPECT_TRUE(contains(r.out, kSanitizeLead + "COMPLETE!\n"))
        << r.out;
    EXPECT_EQ(r.exitCode, 0);
    auto rec = bench.record("sda");
    EXPECT_TRUE(opcodes(rec, {0xF1, 0xF2, 0xF3, 0xF4, 0xF6}).empty());
    EXPECT_EQ(countCommand(rec, 0xB4, 0x12), 1);
    expectErased(bench, "sda", {7});
}

TEST(SecurityErase, CountExpiredStopsBeforeAnyCommand)
{
    TestBench bench(spareBench("security_count_expired = 1\nsanitize = none\n"));
    RunResult r = bench.runTorvik({"-s", "-se"});
    EXPECT_TRUE(contains(r.out, "\n  !! Security count Is expired !!\n"
                                "\n  **>> PLEASE HOT-PLUG THE DEVICE BEORE EXECUTING SECURITY ERASE. <<** \n\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n  !! Sanitize Feature Set Is Not Supported By SSD.\n"));
    EXPECT_EQ(r.exitCode, 255);  // the sanitize's -1
    EXPECT_TRUE(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xB4}).empty());
}

TEST(SecurityErase, FrozenDriveHotPluggedByTheOperator)
{
    TestBench bench(primaryBench("security_frozen = 1\n" + kHotplugAtPrompt + "\n"));
    fill(bench, "sda", {12});
    RunResult r = bench.runTorvik({"-se"}, "yes\nyes\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(occurrences(r.out, kFrozen + kHotplugPrompt), 1u) << r.out;
    EXPECT_TRUE(contains(r.out, kPrimaryWarning + kSecurityConfirm));
    EXPECT_TRUE(contains(r.out, "COMPLETE!\n"));
    expectErased(bench, "sda", {12});
}

TEST(SecurityErase, FrozenDriveComesBackUnderAnotherName)
{
    TestBench bench(primaryBench("security_frozen = 1\n" + kHotplugAtPrompt + " sdd\n"));
    RunResult r = bench.runTorvik({"-se"}, "yes\nyes\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Under its new name it is no longer the primary device.
    EXPECT_TRUE(contains(r.out, kNormalWarning + kSecurityConfirm)) << r.out;
    auto rec = bench.record("sda");
    for (const CommandRecord &c : rec) {
        if (c.opcode() == 0xF1 || c.opcode() == 0xF3 || c.opcode() == 0xF4) {
            EXPECT_EQ(c.node, "sdd");
        }
    }
    EXPECT_EQ(opcodes(rec, {0xF1, 0xF3, 0xF4}), (std::vector<int>{0xF1, 0xF3, 0xF4}));
}

TEST(SecurityErase, DriveThatDoesNotComeBackIsNotAddressedAgain)
{
    // The drive answers the selection, the operator hot-plugs it, and it is gone when the tool
    // looks for it again.
    TestBench bench(spareBench("security_frozen = 1\nsanitize = none\n[fault]\ndrive = sda\nopcode = 0xec\n"
                               "skip = 2\neffect = vanish\n"));
    RunResult r = bench.runTorvik({"-se"}, "yes\n");
    EXPECT_TRUE(contains(r.out, "\n  !! Drive S/N[VT300A0001234] Not Found After HOT-PLUG.\n\n")) << r.out;
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4}).empty());
}

// The operator's "no" (or the end of input) at a prompt ends the run: the sanitize fall-back
// would erase what they declined to erase, and with "-s" it would not even ask.
TEST(SecurityErase, OperatorsRefusalEndsTheRunWithoutTheSanitizeFallBack)
{
    struct Case {
        std::vector<std::string> args;
        const char *input;
        size_t frozenPrompts;
        const char *extra;
    } cases[] = {
        {{"-se"}, "no\n", 1, "security_frozen = 1\n"},
        {{"-se", "-s"}, "no\n", 1, "security_frozen = 1\n"},
        {{"-se", "-s"}, "", 1, "security_frozen = 1\n"},  // end of input answers "no"
        {{"-se"}, "yes\nyes\nno\n", 3, "security_frozen = 1\n"},
        {{"-se"}, "no\n", 0, ""},  // the erase confirmation
    };
    for (const Case &c : cases) {
        TestBench bench(spareBench(std::string(c.extra) + "sanitize = crypto,block\n"));
        fill(bench, "sda", {3});
        RunResult r = bench.runTorvik(c.args, c.input);
        EXPECT_EQ(occurrences(r.out, kFrozen + kHotplugPrompt), c.frozenPrompts) << r.out;
        EXPECT_TRUE(contains(r.out, "\n  !! Terminating Security Erase At User's Request.\n\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "Sanitize")) << r.out;
        EXPECT_FALSE(contains(r.out, "COMPLETE!")) << r.out;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xB4}).empty());
        EXPECT_FALSE(allZero(bench.readSectors("sda", 3, 1)));
    }
}

TEST(SecurityErase, SilentSkipsTheConfirmationButNotTheHotPlugPrompt)
{
    TestBench bench(spareBench("security_frozen = 1\n" + kHotplugAtPrompt + "\n"));
    RunResult r = bench.runTorvik({"-s", "-se"}, "yes\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, kHotplugPrompt));
    EXPECT_FALSE(contains(r.out, kSecurityConfirm));
}

TEST(SecurityErase, UnknownUserPasswordFailsWithoutTouchingThePassword)
{
    // Enabled with the operator's own password (and locked since power-on): the zero password
    // cannot erase it, the fall-back sanitize is refused by the locked drive, and nothing says
    // COMPLETE.
    TestBench bench(spareBench("security_password = operator-secret\nsanitize = block\n"));
    RunResult r = bench.runTorvik({"-s", "-se"});
    EXPECT_TRUE(contains(r.out, "Security Erase [<=2 min]...")) << r.out;
    EXPECT_TRUE(contains(r.out, "FAILED!\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "COMPLETE!")) << r.out;
    EXPECT_NE(r.exitCode, 0);
    auto rec = bench.record("sda");
    EXPECT_EQ(opcodes(rec, {0xF1, 0xF3, 0xF4, 0xF6}), (std::vector<int>{0xF3, 0xF4}));
    EXPECT_EQ(word(bench.identify("sda"), 128) & 0x0006, 0x0006);  // still enabled and locked
}

TEST(SecurityErase, FailureAfterSettingThePasswordRemovesIt)
{
    struct Case {
        int failingOpcode;
        const char *message;
    } cases[] = {
        {0xF3, "\n  !! Internal error occured during Security Erase.\n\n"},
        {0xF4, "FAILED!\n"},
    };
    for (const Case &c : cases) {
        TestBench bench(spareBench("sanitize = none\n[fault]\ndrive = sda\nopcode = " +
                                   std::to_string(c.failingOpcode) + "\neffect = ata 0x04 0x51\n"));
        RunResult r = bench.runTorvik({"-s", "-se"});
        EXPECT_TRUE(contains(r.out, std::string(c.message) +
                                        "\n  Security Password Set For The Erase Was Removed (Security Disabled).\n"))
            << r.out;
        auto ops = opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xF6});
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.front(), 0xF1);
        EXPECT_EQ(ops.back(), 0xF6);
        EXPECT_EQ(word(bench.identify("sda"), 128) & 0x0002, 0) << "security still enabled";
    }
}

// The drive keeps the password the tool set: it will lock at its next power-on, which is said
// plainly with the way out, and no sanitize follows to end the run as if all were well.
TEST(SecurityErase, PasswordThatCannotBeRemovedIsReported)
{
    TestBench bench(spareBench("sanitize = block\n[fault]\ndrive = sda\nopcode = 0xf4\neffect = ata\n"
                               "[fault]\ndrive = sda\nopcode = 0xf6\neffect = ata\n"));
    RunResult r = bench.runTorvik({"-s", "-se"});
    EXPECT_TRUE(contains(r.out, "\n  !! Unable To Remove The Security Password Set For The Erase.\n"
                                "  !! The Drive Will Lock At Its Next Power-On: Its User Password Is 32 Zero Bytes.\n"
                                "  !! To Unlock It: SECURITY UNLOCK, Then SECURITY DISABLE PASSWORD, Each With That "
                                "Password\n"))
        << r.out;
    EXPECT_EQ(r.exitCode, 11) << r.out;
    EXPECT_FALSE(contains(r.out, "Sanitize")) << r.out;
    EXPECT_EQ(countCommand(bench.record("sda"), 0xB4), 0);
    EXPECT_EQ(word(bench.identify("sda"), 128) & 0x0002, 0x0002);
}

// An answer lost or contradicted somewhere between SET PASSWORD and the end of the erase is
// settled by the drive's security state (IDENTIFY word 128), found again by its serial when it
// was replugged meanwhile: an erase the drive ran is complete, one it did not run has failed and
// leaves no password behind, and only then may the sanitize fall-back run (here the drive has
// none, so the exit status tells which way it went).
TEST(SecurityErase, UnclearAnswersAreSettledByTheDrivesState)
{
    const std::string kRemoved = "\n  Security Password Set For The Erase Was Removed (Security Disabled).\n";
    struct Case {
        int opcode;
        const char *effect;
        bool erased;
        int exitCode;
        std::string message;
        bool unlocked;  // a power-cycled drive had locked and was unlocked before the password went
    } cases[] = {
        // SET PASSWORD ran, its answer was lost: the password goes again.
        {0xF1, "driver 6", false, 255, kSecurityInternalErrorText + kRemoved, false},
        // A drive that answers GOOD without having erased.
        {0xF4, "ignored", false, 255,
         "...FAILED!\n\n  !! The Drive Answered The Erase As Done, But Security Is Still Enabled: Its Data Was Not "
         "Erased.\n" +
             kRemoved,
         false},
        // The erase ran; its answer was lost, or the drive was hot-plugged right after it.
        {0xF4, "driver 6", true, 0,
         "COMPLETE!\n\n  The Answer To The Erase Was Lost; The Drive's Security State Shows It Completed.\n", false},
        {0xF4, "hotplug sdd", true, 0, "...COMPLETE!\n", false},
        // Replugged (power-cycled, so locked) before the drive took the command: found by its
        // serial under its new name, unlocked, its password removed.
        {0xF4, "replug sdd", false, 255, "FAILED!\n" + kRemoved, true},
        {0xF3, "replug sdd", false, 255, kSecurityInternalErrorText + kRemoved, true},
        {0xF3, "hotplug sdd", false, 255, "FAILED!\n" + kRemoved, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.opcode) + " " + c.effect);
        TestBench bench(spareBench("sanitize = none\n[fault]\ndrive = sda\nopcode = " + std::to_string(c.opcode) +
                                   "\neffect = " + c.effect + "\n"));
        fill(bench, "sda", {0, 4096});
        RunResult r = bench.runTorvik({"-s", "-se"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_EQ(allZero(bench.readSectors("sda", 4096, 1)), c.erased);
        EXPECT_EQ(word(bench.identify("sda"), 128) & 0x0006, 0) << "security still enabled or locked";
        EXPECT_EQ(contains(r.out, "Sanitize Feature Set Is Not Supported"), c.exitCode == 255) << r.out;
        EXPECT_EQ(countCommand(bench.record("sda"), 0xF2) > 0, c.unlocked);
    }
}

// A security erase whose outcome the drive does not let the tool read again says so, with its
// own exit status; no sanitize follows, and the password it may have left is named.
TEST(SecurityErase, OutcomeThatCannotBeReadIsUnknown)
{
    // The drive goes away for good right after the erase command.
    TestBench bench(spareBench("sanitize = block\n[fault]\ndrive = sda\nopcode = 0xf4\neffect = vanish\n"));
    RunResult r = bench.runTorvik({"-s", "-se"});
    EXPECT_EQ(r.exitCode, 21) << r.out;
    EXPECT_TRUE(contains(r.out, "...OUTCOME UNKNOWN!\n\n  !! The Drive's Security State Cannot Be Read After The "
                                "Erase: Whether It Erased Its Data Is Not Known.\n"
                                "  !! The Drive May Lock At Its Next Power-On: Its User Password Is 32 Zero Bytes.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Sanitize")) << r.out;
}

// Ctrl-C while the drive holds the password the tool set for the erase: the stop waits until
// the password is removed, and the run still ends as stopped.
// Ctrl-C, kill, a dropped terminal or SSH connection, a reader of the output that went away:
// each waits until the password the tool set is removed again, or the drive would lock at its
// next power-on with a password the operator never chose.
TEST(SecurityErase, InterruptAfterSettingThePasswordRemovesIt)
{
    for (int sig : {SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(sig);
        std::string text = spareBench("sanitize = none\n[fault]\ndrive = sda\nopcode = 0xf3\neffect = delay 1500\n");
        text.replace(text.find("clock = virtual"), 15, "clock = real");
        TestBench bench(text);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (chdir(bench.workDir().c_str()) != 0) _exit(126);
            std::string path = testsupport::buildPath("torvik-sim");
            execl(path.c_str(), path.c_str(), "--bench", bench.dir().c_str(), "-s", "-se", static_cast<char *>(nullptr));
            _exit(127);
        }
        // SET PASSWORD is recorded once it is done; SECURITY ERASE PREPARE then runs for 1.5 s.
        bool passwordSet = false;
        for (int i = 0; i < 500 && !passwordSet; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const CommandRecord &c : bench.record("sda")) passwordSet = passwordSet || c.opcode() == 0xF1;
        }
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(passwordSet);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xF6}), (std::vector<int>{0xF1, 0xF3, 0xF6}));
        EXPECT_EQ(word(bench.identify("sda"), 128) & 0x0002, 0) << "security still enabled";
        std::string log = bench.readFile("work/torvik.log");
        EXPECT_TRUE(contains(log, "\n  !! Terminating Security Erase At User's Request.\n\n"
                                  "\n  Security Password Set For The Erase Was Removed (Security Disabled).\n"))
            << log;
    }
}

// ---- sanitize ----

TEST(Sanitize, MethodChosenByIdentifyWord59)
{
    struct Case {
        const char *methods;
        int feature;
    } cases[] = {
        {"block", 0x12},
        {"overwrite", 0x14},
        {"crypto", 0x11},
        {"crypto,overwrite,block", 0x12},
        {"crypto,overwrite", 0x14},
    };
    for (const Case &c : cases) {
        TestBench bench(secondaryBench(std::string("sanitize = ") + c.methods + "\nsanitize_seconds = 9\n"));
        fill(bench, "sdb", {0, 99999});
        RunResult r = bench.runTorvik({"-sanitize"}, "yes\n");
        EXPECT_EQ(r.exitCode, 0) << c.methods << r.out;
        EXPECT_TRUE(contains(r.out, kNormalWarning.substr(1) + kSanitizeConfirm + kSanitizeLead))
            << r.out;
        EXPECT_TRUE(contains(r.out, kSanitizeLead + "COMPLETE!\n"))
            << r.out;
        auto rec = bench.record("sdb");
        EXPECT_EQ(countCommand(rec, 0xB4, c.feature), 1) << c.methods;
        EXPECT_EQ(countCommand(rec, 0xB4), countCommand(rec, 0xB4, 0x00) + 1);  // one start, the rest status
        // One status before the start, then one every 2 s until the 9 s are over.
        EXPECT_GE(countCommand(rec, 0xB4, 0x00), 6);
        EXPECT_LE(countCommand(rec, 0xB4, 0x00), 7);
        expectErased(bench, "sdb", {0, 99999});
    }
}

TEST(Sanitize, CompletesInEverySenseForm)
{
    for (const char *form : {"descriptor", "fixed-sat", "fixed-6.1", "fixed-always"}) {
        TestBench bench(spareBench(std::string("sense = ") + form + "\nsanitize_seconds = 5\n"));
        fill(bench, "sda", {42});
        RunResult r = bench.runTorvik({"-s", "-sanitize"}, "", 60);
        EXPECT_EQ(r.exitCode, 0) << form << r.out;
        EXPECT_TRUE(contains(r.out, "Issuing Sanitize Device Command....COMPLETE!\n")) << form << r.out;
        EXPECT_LE(countCommand(bench.record("sda"), 0xB4, 0x00), 5) << form;
        expectErased(bench, "sda", {42});
    }
}

TEST(Sanitize, NotSupportedFrozenAndRefusedStates)
{
    struct Case {
        const char *extra;
        int exitCode;
        const char *message;
    } cases[] = {
        {"sanitize = none\n", 255, "\n  !! Sanitize Feature Set Is Not Supported By SSD.\n"},
        {"sanitize_frozen = 1\n", 2,
         "\n  !!  Device Is In Sanitize Frozen State.\n"
         "  **>> PLEASE HOT-PLUG THE DEVICE BEORE EXECUTING SANITIZE COMMAND. <<**\n"},
        // The drive rejects the start: no COMPLETE.
        {"[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0x12\neffect = ata\n", 255,
         "COMMAND WAS ABORTED BY THE DEVICE !\n\n****> COMMAND ERROR"},
        // The operation fails inside the drive.
        {"sanitize_fail = 1\n", 11, "FAILED!\n"},
        // ... and the drive says so only by not setting "completed without error".
        {"sanitize_fail = 1\nsanitize_fail_quiet = 1\n", 11,
         "\n  !! Sanitize Operation Did Not Complete Without Error.\nFAILED!\n"},
        // Status without its registers is no completion, nor a failure: the drive may still be at it.
        {"[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0\nskip = 1\ntimes = 0\neffect = nosense\n", 21,
         "Issuing Sanitize Device Command....\n  !! Device Stopped Answering The Sanitize Status; It May Still Be "
         "Executing It.\nOUTCOME UNKNOWN!\n"},
    };
    for (const Case &c : cases) {
        TestBench bench(spareBench(c.extra));
        RunResult r = bench.runTorvik({"-s", "-sanitize"});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.extra << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << c.extra << r.out;
        EXPECT_FALSE(contains(r.out, "COMPLETE!")) << c.extra << r.out;
    }
}

// Success is what the drive says, in whatever sense form the host returns it: SAT's fixed form
// carries only whether COUNT 15:8 (where "completed without error" is) is zero, and a STATUS
// with DF or BSY is no completion even without ERR.
TEST(Sanitize, FailureIsReadInEverySenseForm)
{
    for (const char *form : {"descriptor", "fixed-sat", "fixed-6.1", "fixed-always"}) {
        const std::string sense = std::string("sense = ") + form + "\n";
        struct Case {
            std::string extra;
            const char *message;
        } cases[] = {
            {sense + "sanitize_fail = 1\nsanitize_fail_quiet = 1\n", "\n  !! Sanitize Operation Did Not Complete Without Error.\n"},
            {sense + "[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0\nskip = 1\ntimes = 0\neffect = ata 0x00 0x70\n",
             "\n  !! Device Stopped Answering The Sanitize Status; It May Still Be Executing It.\nOUTCOME UNKNOWN!\n"},
            {sense + "[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0\nskip = 1\ntimes = 0\neffect = ata 0x00 0xd0\n",
             "\n  !! Device Stopped Answering The Sanitize Status; It May Still Be Executing It.\nOUTCOME UNKNOWN!\n"},
        };
        for (const Case &c : cases) {
            TestBench bench(spareBench(c.extra));
            RunResult r = bench.runTorvik({"-s", "-sanitize"});
            EXPECT_NE(r.exitCode, 0) << c.extra << r.out;
            EXPECT_TRUE(contains(r.out, c.message)) << c.extra << r.out;
            EXPECT_FALSE(contains(r.out, "COMPLETE!")) << c.extra << r.out;
        }
    }
}

// With SAT's fixed sense a state bit set before the start (here: the completion of an earlier
// sanitize) makes "COUNT 15:8 is not zero" at the end unreadable as success: said, not guessed,
// and not called a failure either, with a status of its own.
TEST(Sanitize, OutcomeThatCannotBeReadIsNoSuccess)
{
    TestBench bench(spareBench("sense = fixed-always\n"));
    EXPECT_EQ(bench.runTorvik({"-s", "-sanitize"}).exitCode, 0);
    RunResult r = bench.runTorvik({"-s", "-sanitize"});
    EXPECT_EQ(r.exitCode, 21) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  !! Sanitize Outcome Cannot Be Read From The Status This Host Returned.\n"
                                "OUTCOME UNKNOWN!\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "FAILED!")) << r.out;
}

TEST(Sanitize, PollingEndsWhenTheProgressStandsStill)
{
    TestBench bench(spareBench("sanitize_hang = 1\n"));
    uint64_t start = bench.clockNs();
    RunResult r = bench.runTorvik({"-s", "-sanitize"}, "", 60);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 21);
    EXPECT_TRUE(contains(r.out, "\n  !! Device Stopped Reporting Sanitize Progress; It May Still Be Executing It.\n"
                                "OUTCOME UNKNOWN!\n"))
        << r.out;
    // Thirty minutes of the bench clock, polled every 2 seconds.
    EXPECT_GE(bench.clockNs() - start, 30ULL * 60 * 1000000000ULL);
    EXPECT_LE(bench.clockNs() - start, 31ULL * 60 * 1000000000ULL);
    EXPECT_NEAR(countCommand(bench.record("sda"), 0xB4, 0x00), 902, 2);
}

// Whatever keeps the state from being read (the drive could be sanitizing or frozen already),
// nothing is started and the run fails; the data stays.
TEST(Sanitize, StatusThatCannotBeReadStartsNothing)
{
    struct Case {
        const char *effect;
        int exitCode;
    } cases[] = {
        {"errno EIO", 10},
        {"host 3", 10},
        {"timeout", 10},
        {"nosense", 11},        // completed, but without the registers
        {"ata 0x04 0x51", 11},  // aborted without a reason
        {"ata 0x00 0x70", 11},  // device fault
    };
    for (const Case &c : cases) {
        TestBench bench(spareBench(std::string("[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0\neffect = ") +
                                   c.effect + "\n"));
        fill(bench, "sda", {7});
        RunResult r = bench.runTorvik({"-s", "-sanitize"});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.effect << r.out;
        EXPECT_TRUE(contains(r.out, "\n  !!  Unable To Read The Sanitize Status Of The Device; Sanitize Not Started.\n"))
            << c.effect << r.out;
        EXPECT_FALSE(contains(r.out, "Issuing Sanitize")) << c.effect << r.out;
        EXPECT_FALSE(contains(r.out, "COMPLETE!")) << c.effect;
        EXPECT_EQ(countCommand(bench.record("sda"), 0xB4), 1) << c.effect;  // the status query only
        EXPECT_FALSE(allZero(bench.readSectors("sda", 7, 1))) << c.effect;
    }
}

// A drive whose last sanitize failed aborts the status query with reason 01h; only a new
// sanitize ends that state, so that one is started (and its own outcome reported).
TEST(Sanitize, AfterAFailedSanitizeANewOneIsStarted)
{
    for (const char *form : {"descriptor", "fixed-sat"}) {
        TestBench bench(spareBench(std::string("sense = ") + form + "\nsanitize_fail = 1\n"));
        EXPECT_EQ(bench.runTorvik({"-s", "-sanitize"}).exitCode, 11) << form;
        bench.setBenchText(spareBench(std::string("sense = ") + form + "\n"));
        bench.clearRecord("sda");
        RunResult r = bench.runTorvik({"-s", "-sanitize"});
        EXPECT_EQ(r.exitCode, 0) << form << r.out;
        EXPECT_TRUE(contains(r.out, "\n  !!  Last Sanitize Operation Of The Device Failed; Starting A New One.\n" +
                                        kSanitizeLead))
            << form << r.out;
        EXPECT_TRUE(contains(r.out, kSanitizeLead + "COMPLETE!\n"))
            << form << r.out;
        EXPECT_EQ(countCommand(bench.record("sda"), 0xB4, 0x12), 1) << form;
    }
}

// Progress that keeps moving without an end: polling stops at the start command's time-out
// (five times word 90's estimate plus 50 s), here above the thirty minutes any drive gets.
TEST(Sanitize, PollingEndsWhenTheDriveNeverCompletes)
{
    // Word 90: 10 units of 2 minutes; the limit is (10 x 120 + 10) x 5 s = 100 min 50 s.
    TestBench bench(spareBench("security_enhanced_erase_word = 10\nsanitize_seconds = 604800\n"));
    uint64_t start = bench.clockNs();
    RunResult r = bench.runTorvik({"-s", "-sanitize"}, "", 120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 21) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  !! Sanitize Did Not Complete Within 100 Minutes; The Device May Still Be "
                                "Executing It.\n"
                                "OUTCOME UNKNOWN!\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Stopped Reporting"));
    EXPECT_GE(bench.clockNs() - start, 6050ULL * 1000000000ULL);
    EXPECT_LE(bench.clockNs() - start, 6060ULL * 1000000000ULL);
    EXPECT_NEAR(countCommand(bench.record("sda"), 0xB4, 0x00), 3025 + 2, 2);
}

TEST(Sanitize, NoMethodStartedIsNoSuccess)
{
    // The feature set without any of its three methods: nothing is started.
    TestBench bench(spareBench("identify_word.59 = 0x1110\n"));
    RunResult r = bench.runTorvik({"-s", "-sanitize"});
    EXPECT_TRUE(contains(r.out, "\n  Issuing Sanitize Device Command....FAILED!\n")) << r.out;
    EXPECT_EQ(r.exitCode, 3);  // the status query's "none of these"
    EXPECT_EQ(countCommand(bench.record("sda"), 0xB4), 1);
}

TEST(Sanitize, AlreadyRunningIsLeftAlone)
{
    // Fixed sense does not carry the "in progress" bit; the progress indicator tells it.
    for (const char *form : {"descriptor", "fixed-always"}) {
        // The first run loses every status answer while polling; the sanitize goes on inside the drive.
        TestBench bench(spareBench(std::string("sense = ") + form +
                                   "\nsanitize_seconds = 7200\n[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0\n"
                                   "skip = 1\ntimes = 0\neffect = errno EIO\n"));
        RunResult first = bench.runTorvik({"-s", "-sanitize"});
        EXPECT_EQ(first.exitCode, 21) << first.out;
        bench.setFaults("");
        bench.setBenchText(spareBench(std::string("sense = ") + form + "\nsanitize_seconds = 7200\n"));
        bench.clearRecord("sda");
        RunResult second = bench.runTorvik({"-s", "-sanitize"});
        EXPECT_EQ(second.exitCode, 1) << form;
        EXPECT_TRUE(contains(second.out, "\n  !!  Device Already Executing Sanitize Operation.\n")) << second.out;
        EXPECT_EQ(countCommand(bench.record("sda"), 0xB4), 1) << form;  // the status query only
    }
}

// Answers lost around the sanitize are no outcome: a start whose answer was lost is judged by
// the status that follows (running, or plainly not started), and status queries that get no
// answer are repeated further and further apart (here 4, 8 and 16 s) while the drive goes on,
// even when it comes back under another name after a replug.
TEST(Sanitize, LostAnswersAreNoOutcome)
{
    struct Case {
        const char *fault;
        int exitCode;
        const char *message;
        bool erased;
    } cases[] = {
        {"feature = 0x12\neffect = driver 6\n", 0,
         "\n  !! The Answer To The Sanitize Command Was Lost; The Device's Status Tells Whether It Started.\n",
         true},
        {"feature = 0x12\neffect = nosense\n", 0, "Tells Whether It Started.\n", true},
        {"feature = 0x12\neffect = errno EIO\n", 10,
         "\n  !! The Device Did Not Start The Sanitize Operation.\nFAILED!\n", false},
        {"feature = 0\nskip = 2\ntimes = 3\neffect = errno EIO\n", 0, "Input/output error!\nCOMPLETE!\n", true},
        {"feature = 0\nskip = 2\neffect = replug sdd\n", 0, "Issuing Sanitize Device Command....COMPLETE!\n", true},
        {"feature = 0\nskip = 2\neffect = deferred\n", 0, "Issuing Sanitize Device Command....\n! Device Reported A "
                                                          "Deferred Error Of An Earlier Command",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        TestBench bench(spareBench(std::string("sanitize_seconds = 20\n[fault]\ndrive = sda\nopcode = 0xb4\n") + c.fault));
        fill(bench, "sda", {7});
        RunResult r = bench.runTorvik({"-s", "-sanitize"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_EQ(allZero(bench.readSectors("sda", 7, 1)), c.erased);
    }
    // The waits between status queries that found no answer.
    TestBench bench(spareBench("sanitize_seconds = 60\n[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0\nskip = 2\n"
                               "times = 3\neffect = errno EIO\n"));
    ASSERT_EQ(bench.runTorvik({"-s", "-sanitize"}).exitCode, 0);
    std::vector<uint64_t> failedAt;
    for (const CommandRecord &rec : bench.record("sda"))
        if (rec.opcode() == 0xB4 && rec.err != 0) failedAt.push_back(rec.timeNs);
    ASSERT_EQ(failedAt.size(), 3u);
    EXPECT_EQ((failedAt[1] - failedAt[0]) / 1000000000ULL, 4u);
    EXPECT_EQ((failedAt[2] - failedAt[1]) / 1000000000ULL, 8u);
}

// Word 90 = FFFFh asks for months; the wait is capped at a day, and then the operator is told
// the drive may still be working, with the status of an unknown outcome.
TEST(Sanitize, WaitIsCappedAtADay)
{
    TestBench bench(spareBench("security_enhanced_erase_word = 0xFFFF\nsanitize_seconds = 604800\n"));
    uint64_t start = bench.clockNs();
    RunResult r = bench.runTorvik({"-s", "-sanitize"}, "", 300);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 21) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  !! Sanitize Did Not Complete Within 1440 Minutes; The Device May Still Be "
                                "Executing It.\nOUTCOME UNKNOWN!\n  !! Keep The Device Powered"))
        << r.out;
    EXPECT_GE(bench.clockNs() - start, 24ULL * 3600 * 1000000000ULL);
    EXPECT_LE(bench.clockNs() - start, 24ULL * 3600 * 1000000000ULL + 60ULL * 1000000000ULL);
    const auto rec = bench.record("sda");
    EXPECT_EQ(countCommand(rec, 0xB4, 0x12), 1);
    for (const CommandRecord &c : rec)
        if (c.opcode() == 0xB4 && c.feature() == 0x12) {
            EXPECT_EQ(c.timeoutMs, 24u * 3600 * 1000);
        }
    // Polled every 2 seconds for the day.
    EXPECT_NEAR(countCommand(rec, 0xB4, 0x00), 43200, 3);
}

// A stop while the drive sanitizes: the operator is told that the drive goes on by itself and
// must stay powered (the last words, also in the log), and the run ends as stopped, from the
// command line and in the shell alike; a stop in the middle of `wr` ends the shell so too.
TEST(Signals, StopWhileTheDriveWorksEndsAsStoppedWithTheTruth)
{
    const std::string kNote = "\n  !! Stopped While The Device Sanitizes: It Goes On Sanitizing By Itself. Keep It "
                              "Powered Until The Sanitize Completes.\n\n\n";
    auto started = [](const std::vector<CommandRecord> &rec) { return sent(rec, 0xB4, 0x12); };
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int sig;
        std::string extra;
        std::function<bool(const std::vector<CommandRecord> &)> ready;
        bool note;
    } cases[] = {
        {"command line", {"-s", "-sanitize"}, "", SIGINT, "", started, true},
        {"shell sanitize", {}, "sanitize\nyes\n", SIGTERM, "", started, true},
        {"shell wr", {}, "fillinc\nwp 0\nyes\nwr 10 200\n", SIGTERM, "[fault]\ndrive = sda\nopcode = 0x35\ntimes = 0\neffect = delay 20\n", [](const std::vector<CommandRecord> &rec) { return sent(rec, 0x35); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = spareBench("sanitize_seconds = 60\n" + c.extra);
        text.replace(text.find("clock = virtual"), 15, "clock = real");
        TestBench bench(text);
        SignalledRun r = runAndSignal(bench, c.args, c.input, c.ready, c.sig);
        EXPECT_EQ(r.status, 128 + c.sig) << r.out;
        if (c.note) {
            ASSERT_GE(r.out.size(), kNote.size()) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - kNote.size()), kNote) << r.out;
            EXPECT_TRUE(contains(bench.readFile("work/torvik.log"), kNote.substr(0, kNote.size() - 2)));
        }
    }
}

// A stop held back while the erase runs takes effect once the outcome is known and said: the
// last words are the drive's outcome, and the run ends as stopped, in the shell too.
TEST(Signals, HeldStopEndsAfterTheOutcome)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {{{"-s", "-se"}, ""}, {{}, "se\nyes\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "shell" : "command line");
        // No erase time of its own (word 89 = 0): on the real clock the erase takes only the delay.
        std::string text = spareBench("sanitize = none\nsecurity_erase_word = 0\n[fault]\ndrive = sda\nopcode = 0xf4\n"
                                      "effect = delay 1500\n");
        text.replace(text.find("clock = virtual"), 15, "clock = real");
        TestBench bench(text);
        fill(bench, "sda", {9});
        SignalledRun r = runAndSignal(
            bench, c.args, c.input, [](const std::vector<CommandRecord> &rec) { return sent(rec, 0xF3); }, SIGINT);
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
        const std::string end = "Security Erase [<=0 min]...COMPLETE!\n\n\n";
        ASSERT_GE(r.out.size(), end.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
        // The operator hears at once that the stop waits for the drive.
        EXPECT_TRUE(contains(r.out, "\n  !! Stop Held: The Drive Finishes First, Then torvik Stops.\n")) << r.out;
        expectErased(bench, "sda", {9});
    }
}

TEST(Sanitize, SilentSkipsTheConfirmation)
{
    TestBench bench(spareBench());
    RunResult r = bench.runTorvik({"-s", "-sanitize"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(contains(r.out, kSanitizeConfirm));
    EXPECT_TRUE(contains(r.out, "COMPLETE!\n"));
}

TEST(Sanitize, DeclinedSendsNothing)
{
    TestBench bench(primaryBench());
    RunResult r = bench.runTorvik({"-sanitize"}, "no\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(countCommand(bench.record("sda"), 0xB4), 0);
}

TEST(Shell, SeAndSanitizeCommandsEraseTheSelectedDrive)
{
    TestBench bench(primaryBench("sanitize = crypto\n"));
    fill(bench, "sda", {3});
    RunResult r = bench.runTorvik({}, "se\nyes\nsanitize\nyes\nquit\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, kPrimaryWarning + kSecurityConfirm)) << r.out;
    EXPECT_TRUE(contains(r.out, "Security Erase [<=2 min]...COMPLETE!\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Issuing Sanitize Device Command....COMPLETE!\n")) << r.out;
    auto rec = bench.record("sda");
    EXPECT_EQ(opcodes(rec, {0xF1, 0xF3, 0xF4}), (std::vector<int>{0xF1, 0xF3, 0xF4}));
    EXPECT_EQ(countCommand(rec, 0xB4, 0x11), 1);
    expectErased(bench, "sda", {3});
}

// ---- TRIM ----

TEST(Trim, RangesCoverTheWholeCapacity)
{
    struct Case {
        uint64_t sectors;
        int ranges, commands;
    } cases[] = {
        {1, 1, 1},
        {65535ULL * 3, 3, 1},
        {65535ULL * 64 + 1, 65, 2},
        {65535ULL * 128, 128, 2},
    };
    for (const Case &c : cases) {
        TestBench bench(spareBench("", std::to_string(c.sectors)));
        uint64_t last = c.sectors - 1;
        fill(bench, "sda", {0, last});
        if (c.sectors > 65535) fill(bench, "sda", {65534, 65535, last - 1});
        RunResult r = bench.runTorvik({"-s", "-trim"});
        EXPECT_EQ(r.exitCode, 0) << c.sectors << r.out;
        EXPECT_TRUE(contains(r.out, " Sectors)\n" + kNormalWarning + "\n! countEntries = " +
                                        std::to_string(c.ranges) + "\n\n! numPerCmd = " +
                                        std::to_string(c.commands) + "\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "COMPLETE!\n"));
        EXPECT_EQ(countCommand(bench.record("sda"), 0x06), c.commands);
        expectErased(bench, "sda", {0, last});
        if (c.sectors > 65535) expectErased(bench, "sda", {65534, 65535, last - 1});
    }
}

// Trimming every sector loses the data as an erase does: without "-s" the operator is warned
// and asked, and a "no" or the end of input trims nothing.
TEST(Trim, AsksLikeTheErasesUnlessSilent)
{
    const char *kTrimConfirm = "  Type 'yes' to confirm TRIM - 'no' to abort: ";
    struct Case {
        bool primary;
        const char *input;
        bool trimmed;
    } cases[] = {{true, "no\n", false}, {true, "", false}, {false, "maybe\nno\n", false}, {false, "yes\n", true}};
    for (const Case &c : cases) {
        TestBench bench(c.primary ? primaryBench() : secondaryBench());
        const char *drive = c.primary ? "sda" : "sdb";
        fill(bench, drive, {5});
        RunResult r = bench.runTorvik({"-trim"}, c.input);
        EXPECT_TRUE(contains(r.out, "\n  !! TRIM is supported !!\n  Drive: /dev/" + std::string(drive) + " - " + kDriveLine))
            << r.out;
        EXPECT_TRUE(contains(r.out, (c.primary ? kPrimaryWarning : kNormalWarning) + kTrimConfirm))
            << r.out;
        EXPECT_EQ(countCommand(bench.record(drive), 0x06) > 0, c.trimmed) << c.input;
        EXPECT_EQ(allZero(bench.readSectors(drive, 5, 1)), c.trimmed);
        if (c.trimmed) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_TRUE(contains(r.out, "\n  !! Terminating TRIM At User's Request.\n\n")) << r.out;
        }
        EXPECT_FALSE(contains(bench.readFile("work/torvik.log"), kTrimConfirm));
    }
}

// Sectors the drive hides beyond the capacity it shows (a Host Protected Area set with SET MAX
// ADDRESS, or a smaller Accessible Max Address) are named before any question; lifting them is
// offered and done only on the operator's "yes" (for the HPA until the drive's next power
// cycle), and a TRIM that leaves them says so in its outcome.
TEST(Trim, HiddenAreaIsNamedAndLiftedOnlyByTheOperatorsChoice)
{
    const std::string kHpaNotice = "\n  !! Host Protected Area: The Drive Hides 200000 Sectors (LBA 1000000-1199999) "
                                   "Beyond The 1000000 It Shows.\n"
                                   "  !! TRIM Reaches Only The Sectors It Shows Unless The Hidden Area Is Lifted First.\n";
    const char *kOffer = "  Type 'yes' to lift the hidden area first";
    struct Case {
        const char *keys;
        std::vector<std::string> args;
        const char *input;
        bool offered, trimmed, hiddenTrimmed;
        int liftOpcode;  // the command that lifts the area, when it is lifted
    } cases[] = {
        {"hpa = 1\nhpa_sectors = 1000000\n", {"-s", "-trim"}, "", false, true, false, 0},
        {"hpa = 1\nhpa_sectors = 1000000\n", {"-trim"}, "no\nyes\n", true, true, false, 0},
        {"hpa = 1\nhpa_sectors = 1000000\n", {"-trim"}, "yes\nyes\n", true, true, true, 0x37},
        {"hpa = 1\nhpa_sectors = 1000000\n", {"-trim"}, "yes\nno\n", true, false, false, 0},
        {"amac = 1\namac_sectors = 1000000\n", {"-trim"}, "yes\nyes\n", true, true, true, 0x78},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keys) + c.input);
        // The hidden sectors are written before the area is set, and read after it is gone again.
        TestBench bench(spareBench("", "1200000"));
        fill(bench, "sda", {5, 999999, 1000000, 1199999});
        bench.setBenchText(spareBench(c.keys, "1200000"));
        RunResult r = bench.runTorvik(c.args, c.input);
        uint64_t shown = 0;
        std::vector<uint8_t> id = bench.identify("sda");
        for (int w = 3; w >= 0; --w) shown = shown << 16 | word(id, 100 + w);
        EXPECT_EQ(shown, c.liftOpcode ? 1200000u : 1000000u);
        auto rec = bench.record("sda");
        bench.setBenchText(spareBench("", "1200000"));
        if (std::string(c.keys).rfind("hpa", 0) == 0) {
            EXPECT_TRUE(contains(r.out, kHpaNotice + (c.offered ? kOffer : ""))) << r.out;
        }
        EXPECT_EQ(contains(r.out, kOffer) || contains(r.out, "  Type 'yes' to restore the whole native capacity"),
                  c.offered);
        EXPECT_EQ(allZero(bench.readSectors("sda", 5, 1)), c.trimmed);
        EXPECT_EQ(allZero(bench.readSectors("sda", 999999, 1)), c.trimmed);
        EXPECT_EQ(allZero(bench.readSectors("sda", 1000000, 1)), c.hiddenTrimmed);
        EXPECT_EQ(allZero(bench.readSectors("sda", 1199999, 1)), c.hiddenTrimmed);
        EXPECT_EQ(contains(r.out, "Hidden Sectors (LBA 1000000-1199999"), c.trimmed && !c.hiddenTrimmed) << r.out;
        EXPECT_EQ(countCommand(rec, 0x37) + countCommand(rec, 0x78, 0x01), c.liftOpcode ? 1 : 0);
        if (c.liftOpcode == 0x37) {
            for (const CommandRecord &cmd : rec) {
                if (cmd.opcode() == 0x37) {
                    EXPECT_EQ(cmd.cdb[6] & 0x01, 0) << "the lift lasts until a power cycle";
                }
            }
        }
    }
    // A drive without either feature set is not asked for its native capacity.
    TestBench plain(spareBench("", "1200000"));
    EXPECT_EQ(plain.runTorvik({"-s", "-trim"}).exitCode, 0);
    EXPECT_EQ(countCommand(plain.record("sda"), 0x27) + countCommand(plain.record("sda"), 0x78), 0);
}

TEST(Trim, RefusedWithoutSupport)
{
    TestBench bench(primaryBench("trim = 0\n"));
    RunResult r = bench.runTorvik({"-trim"});
    EXPECT_EQ(r.exitCode, 20) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  !! TRIM is not supported !!\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "COMPLETE!"));
    EXPECT_EQ(countCommand(bench.record("sda"), 0x06), 0);
}

TEST(Trim, CapacityOfZeroSectorsIsRefused)
{
    // A drive that reports no user sectors at all, in words 60-61 and 100-103.
    TestBench bench(primaryBench("identify_word.60 = 0\nidentify_word.61 = 0\nidentify_word.100 = 0\n"
                                 "identify_word.101 = 0\nidentify_word.102 = 0\nidentify_word.103 = 0\n"));
    RunResult r = bench.runTorvik({"-trim"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  !! Drive Reports A Capacity Of 0 Sectors - TRIM Refused !!\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "COMPLETE!"));
    EXPECT_EQ(countCommand(bench.record("sda"), 0x06), 0);
}

TEST(Trim, CommandFailureStopsTheTrim)
{
    TestBench bench(spareBench("[fault]\ndrive = sda\nopcode = 0x06\nskip = 1\neffect = ata\n", "20000000"));
    RunResult r = bench.runTorvik({"-s", "-trim"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "\n!! TRIM operation Failure !!\n\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "COMPLETE!"));
    EXPECT_EQ(countCommand(bench.record("sda"), 0x06), 2);  // of 5
}

// ACS defines DATA SET MANAGEMENT as a 48-bit DMA command. An IDE-mode controller runs a
// command only in its own protocol: sent as PIO data-out, the TRIM never completed there.
TEST(Trim, DataSetManagementGoesAsDmaAndWorksOnAnIdeController)
{
    for (const char *cls : {"ide", "ahci"}) {
        TestBench bench(std::string("clock = virtual\nboot = none\n[controller c0]\nclass = ") + cls + "\npci = 0000:00:1f.1\n" +
                        benches::driveSection("sda", benches::makerM300(8000000), 0, "c0"));
        fill(bench, "sda", {0, 7999999});
        RunResult r = bench.runTorvik({"-s", "-trim"});
        EXPECT_EQ(r.exitCode, 0) << cls << r.out;
        EXPECT_TRUE(contains(r.out, "COMPLETE!\n")) << cls << r.out;
        int dsm = 0;
        for (const CommandRecord &rec : bench.record("sda")) {
            if (rec.opcode() != 0x06) continue;
            ++dsm;
            ASSERT_EQ(rec.cdb.size(), 16u);
            EXPECT_EQ(rec.cdb[1], 0x0D) << cls;  // DMA, EXTEND
            EXPECT_EQ(rec.cdb[2], 0x06) << cls;  // to the device, length in COUNT, in blocks
            EXPECT_EQ(rec.cdb[4], 0x01) << cls;  // TRIM
            EXPECT_EQ(rec.cdb[5] << 8 | rec.cdb[6], 1) << cls;
            EXPECT_EQ(rec.cdb[13], 0x40) << cls;
            EXPECT_EQ(rec.dir, "to");
            EXPECT_EQ(rec.hostStatus, 0);
        }
        EXPECT_EQ(dsm, 2) << cls;
        expectErased(bench, "sda", {0, 7999999});
    }
}

}  // namespace
