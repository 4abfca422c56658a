// wipexa's operations end to end: secure erase, sanitize, crypto erase and firmware update on bench
// drives, with what the operator sees, what each drive receives and what it stores afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

const std::vector<uint64_t> kLbas = {0, 4096, 500118191};
// Names the drive and confirms with Y; each test appends the answers for later prompts, mostly a
// final N to the question about another drive.
const std::string kErase = "/dev/sda\nY\n";
// The banner has no line breaks of its own: a row of 56 exclamation marks, the two message rows
// and another such row run together, with one newline at the end.
const std::string kNotSupported = std::string(56, '!') +
                                  "!! Security Erase Is Not Supported By SSD             !!"
                                  "!! Please Get Firmware With Security Erase Support    !!" +
                                  std::string(56, '!') + "\n";
// The prompt ends at the y/n question without a newline, so whatever wipexa prints after the
// answer follows it directly in the expected output.
const std::string kFrozenPrompt =
    "\nThe selected device is in a Security Frozen state. please follow steps below to unfreeze the drive"
    "\n  1) Disconnect the power cable to the device"
    "\n  2) Re-connect the power cable to the device and wait for 10 seconds"
    "  Type 'y' after HOT-PLUG - 'n' to abort: ";
// The listing's IDENTIFY and the one of the fresh look at the chosen drive come first: a hot-plug
// right after the second happens while wipexa waits at its prompts.
const std::string kHotplugAtPrompt = "[fault]\ndrive = sda\nopcode = 0xec\nskip = 1\neffect = hotplug";

// Fills and checks use the same three LBAs, so a drive that is erased or left alone is judged at
// the first LBA, one near the start and LBA 500118191.
void fillAll(const TestBench &bench, const std::string &drive) { fill(bench, drive, {0, 4096, 500118191}); }
void expectAllErased(const TestBench &bench, const std::string &drive) { expectErased(bench, drive, {0, 4096, 500118191}); }
void expectAllUntouched(const TestBench &bench, const std::string &drive)
{
    expectUntouched(bench, drive, {0, 4096, 500118191});
}

// Tests bit 1 of IDENTIFY word 128, which ATA defines as Security Enabled; the tests use it to see
// whether a password is still on the drive.
bool securityEnabled(const TestBench &bench, const std::string &drive) { return word(bench.identify(drive), 128) & 0x0002; }

// ---- secure erase ----

TEST(WipexaSecureErase, DriveWithoutSecurityIsRefusedUntouched)
{
    // With "security = 0" the drive reports no security feature set, so wipexa prints the banner
    // and goes straight to the question about another drive.
    TestBench bench(oneMakerDrive("security = 0\n"));
    fillAll(bench, "sda");
    RunResult r = bench.runWipexa({"se"}, kErase + "N\n");
    EXPECT_TRUE(contains(r.out, "\nSecure Erase for /dev/sda" + kNotSupported + "\nDo you want to Secure Erase another")) << r.out;
    // Not one destructive command reached the drive.
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    expectAllUntouched(bench, "sda");
}

TEST(WipexaSecureErase, FrozenDriveAnsweredNoOrStillFrozenIsNotErased)
{
    // Three runs on the same bench; with no hot-plug the drive stays frozen from one run to the
    // next.
    TestBench bench(oneMakerDrive("security_frozen = 1\n"));
    fillAll(bench, "sda");
    // "n" at the frozen prompt ends the erase at the operator's request.
    RunResult r = bench.runWipexa({"se"}, kErase + "n\nN\n");
    EXPECT_TRUE(contains(r.out, kFrozenPrompt + "\n  !! Terminating Security Erase At User's Request.\n\nDo you want")) << r.out;
    // "y" without a hot-plug: the drive is read again and is still frozen.
    r = bench.runWipexa({"se"}, kErase + "y\nN\n");
    EXPECT_TRUE(contains(r.out, kFrozenPrompt + "\nSecure Erase cannot be performed on the selected drive becasue it is "
                                                "Security Frozen\nDo you want"))
        << r.out;
    // The end of input at the prompt answers "n".
    r = bench.runWipexa({"se"}, kErase);
    EXPECT_TRUE(contains(r.out, "\n  !! Terminating Security Erase At User's Request.\n"));
    // Across all three runs the drive got no destructive command.
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    expectAllUntouched(bench, "sda");
}

TEST(WipexaSecureErase, FrozenDriveHotPluggedIsErased)
{
    // The hot-plug fault clears the freeze while wipexa waits at its prompts, so after "y" the
    // drive is read again, named and erased.
    TestBench bench(oneMakerDrive("security_frozen = 1\n", kHotplugAtPrompt));
    fillAll(bench, "sda");
    RunResult r = bench.runWipexa({"se"}, kErase + "y\nN\n");
    EXPECT_TRUE(contains(r.out, kFrozenPrompt + "\nDrive /dev/sda  Model: Vantrel SSD M300  Serial Number: VT300A0001234\n"
                                                "\nSecure Erase Done successfully\n"))
        << r.out;
    expectAllErased(bench, "sda");
    // A finished erase leaves security disabled, so the password wipexa set for the erase is gone.
    EXPECT_FALSE(securityEnabled(bench, "sda"));
}

TEST(WipexaSecureErase, FrozenDriveReturningUnderAnotherNameIsFoundBySerial)
{
    // The name after "hotplug" makes the drive come back as sdf instead of sda.
    TestBench bench(oneMakerDrive("security_frozen = 1\n", kHotplugAtPrompt + " sdf\n"));
    fillAll(bench, "sda");
    RunResult r = bench.runWipexa({"se"}, kErase + "y\nN\n");
    EXPECT_TRUE(contains(r.out, "\nDrive /dev/sdf  Model: Vantrel SSD M300  Serial Number: VT300A0001234\n"
                                "\nSecure Erase Done successfully\n"))
        << r.out;
    // nodeName gives the node the bench drive sda is now reached through.
    EXPECT_EQ(bench.nodeName("sda"), "sdf");
    int erasedThroughSdf = 0;
    // Exactly one ERASE UNIT went through sdf: wipexa found the drive again by its serial number
    // and erased it under its new name.
    for (const CommandRecord &c : bench.record("sda")) erasedThroughSdf += c.opcode() == 0xF4 && c.node == "sdf";
    EXPECT_EQ(erasedThroughSdf, 1);
    expectAllErased(bench, "sda");
}

TEST(WipexaSecureErase, FrozenDriveThatIsGoneIsNotLookedForElsewhere)
{
    // Hot-plugged, but another drive came back at /dev/sda and the chosen one is not there at all.
    TestBench bench(oneMakerDrive("security_frozen = 1\n",
                                  "[drive sdf]\ncontroller = ahci0\nport = 4\nplugged = 0\nmodel = Vantrel SSD M300\n"
                                  "serial = VT300A0009999\n[fault]\ndrive = sda\nopcode = 0xec\nskip = 1\neffect = swap sdf\n"));
    // The drive that takes sda's place gets data at LBA 0 only, so any write to it would show.
    fill(bench, "sdf", {0});
    RunResult r = bench.runWipexa({"se"}, kErase + "y\nN\n");
    // Its serial number differs from the chosen drive's, so wipexa reports the drive as not found
    // and does not erase the drive now at /dev/sda.
    EXPECT_TRUE(contains(r.out, kFrozenPrompt + "\nDevice not found\nDo you want")) << r.out;
    EXPECT_EQ(destructiveCommands(bench.record("sdf")), 0);
    expectUntouched(bench, "sdf", {0});
}

TEST(WipexaSecureErase, CountExpiredIsReportedAndTheDriveRefusesTheErase)
{
    // The drive takes no ERASE UNIT until a power cycle resets its attempt counter (ACS-3); the
    // password set for the erase is removed again.
    TestBench bench(oneMakerDrive("security_count_expired = 1\n"));
    // Data on the drive, so a refused erase can be shown to leave it as it was.
    fillAll(bench, "sda");
    RunResult r = bench.runWipexa({"se"}, kErase + "N\n");
    EXPECT_TRUE(contains(r.out, "\nSecure Erase for /dev/sda\n  !! Security count Is expired !!"
                                "\n  **>> PLEASE HOT-PLUG THE DEVICE BEORE EXECUTING SECURITY ERASE. <<** \n"
                                "\nsecure erase Failed\n"))
        << r.out;
    // opcodes keeps only SET PASSWORD, ERASE PREPARE, ERASE UNIT and DISABLE PASSWORD; the refused
    // ERASE UNIT is followed by a DISABLE PASSWORD.
    EXPECT_EQ(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xF6}), (std::vector<int>{0xF1, 0xF3, 0xF4, 0xF6}));
    EXPECT_FALSE(securityEnabled(bench, "sda"));
    expectAllUntouched(bench, "sda");
}

// The maker's drive with data on it, then a user password.
void passwordDrive(TestBench &bench, const std::string &password)
{
    // The user password is set on the bench before wipexa runs, so the drive comes to wipexa with
    // security enabled.
    fillAll(bench, "sda");
    ASSERT_TRUE(bench.setSecurityPassword("sda", password));
}

TEST(WipexaSecureErase, DriveWithAUserPassword)
{
    // 32 characters is the longest password wipexa takes; 33 is refused below.
    const std::string password32(32, 'p');
    struct Case {
        const char *what;
        // answer is typed at the password prompt and may hold several lines, one per attempt.
        std::string password, answer;
        bool erased;
        const char *said;
    } cases[] = {
        {"right password", "secret", "secret", true, "\nSecure Erase Done successfully\n"},
        // A 32-character password fills its field whole.
        {"32 characters", password32, password32, true, "\nSecure Erase Done successfully\n"},
        {"wrong password", "secret", "wrong", false, "\nsecure erase Failed\n\n\nReason: Command aborted.\n"},
        // A password not taken is asked again; nothing else (the master password) is ever tried.
        {"too long, then right", "secret", std::string(33, 'x') + "\nsecret", true,
         "\nThe password is longer than 32 characters and was not taken.\n\nplease enter secure user password "
         "\nSecure Erase Done successfully\n"},
        {"a NUL, then right", "secret", std::string("sec\0ret\nsecret", 14), true,
         "\nThe password contains a NUL character and was not taken.\n\nplease enter secure user password "
         "\nSecure Erase Done successfully\n"},
    };
    // Each case gets a fresh bench with its own password.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(oneMakerDrive());
        passwordDrive(bench, c.password);
        // The answer lines come after the device name and the confirmation; the final N answers
        // the question about another drive.
        RunResult r = bench.runWipexa({"se"}, kErase + c.answer + "\nN\n");
        // The prompt ends in a space with no newline, so what wipexa says next follows it
        // directly.
        EXPECT_TRUE(contains(r.out, "\nplease enter secure user password " + std::string(c.said))) << r.out;
        // The plugin neither sets nor removes a password the drive had.
        EXPECT_EQ(opcodes(bench.record("sda"), {0xF1, 0xF6}), std::vector<int>{});
        // An erase with the user password also leaves security disabled; after a wrong one the
        // drive keeps its password.
        if (c.erased) {
            expectAllErased(bench, "sda");
            EXPECT_FALSE(securityEnabled(bench, "sda"));
        } else {
            EXPECT_TRUE(securityEnabled(bench, "sda"));
        }
    }
    // The end of input at the password, straight away or after one not taken, ends the flow
    // without an erase, also at security level Maximum (where the master password only erases).
    for (const std::string &script : {std::string(), std::string(40, 'x') + "\n"}) {
        // Here the password comes from the bench text, at security level Maximum.
        TestBench bench(oneMakerDrive("security_password = secret\nsecurity_level = maximum\n"));
        // The script is either empty or one 40-character password that is refused, so input ends
        // at the password prompt.
        RunResult r = bench.runWipexa({"se"}, kErase + script);
        EXPECT_TRUE(contains(r.out, "\nplease enter secure user password \n  !! Terminating Security Erase At User's "
                                    "Request.\n"))
            << r.out;
        // No destructive command, and the drive still has its password.
        EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
        EXPECT_TRUE(securityEnabled(bench, "sda"));
    }
}

TEST(WipexaSecureErase, FailedEraseRemovesTheTemporaryPassword)
{
    // failing is the command the drive aborts; sent is the expected order of the four security
    // commands.
    struct Case {
        int failing;
        std::vector<int> sent;
    } cases[] = {{0xF3, {0xF1, 0xF3, 0xF6}}, {0xF4, {0xF1, 0xF3, 0xF4, 0xF6}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        // 96 bytes hold the formatted fault text, which is under 60 characters.
        char fault[96];
        snprintf(fault, sizeof fault, "[fault]\ndrive = sda\nopcode = 0x%x\neffect = ata 0x04 0x51\n", c.failing);
        TestBench bench(oneMakerDrive("", fault));
        fillAll(bench, "sda");
        RunResult r = bench.runWipexa({"se"}, kErase + "N\n");
        EXPECT_TRUE(contains(r.out, "\nsecure erase Failed\n\n\nReason: Command aborted.\n")) << r.out;
        EXPECT_EQ(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xF6}), c.sent);
        // In both cases the temporary password is removed and the data stays.
        EXPECT_FALSE(securityEnabled(bench, "sda"));
        expectAllUntouched(bench, "sda");
    }
}

TEST(WipexaSecureErase, PasswordTheFailedEraseCouldNotRemoveIsNamed)
{
    // ERASE UNIT is aborted and so is SECURITY DISABLE PASSWORD: the drive keeps the password the
    // erase gave it and would lock with it at its next power-on. A frozen drive gets no second
    // attempt then: with the password left on it, that would go with the master password.
    const std::string aborted = "[fault]\ndrive = sda\nopcode = 0xf4\neffect = ata 0x04 0x51\n"
                                "[fault]\ndrive = sda\nopcode = 0xf6\neffect = ata 0x04 0x51\n";
    // Both cases expect one ERASE UNIT: the frozen drive gets no second attempt after this
    // failure.
    struct Case {
        bool frozen;
        std::vector<int> sent;
    } cases[] = {{false, {0xF1, 0xF3, 0xF4, 0xF6}}, {true, {0xF1, 0xF3, 0xF4, 0xF6}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frozen);
        // The frozen case needs the hot-plug to get past the freeze and has a master password on
        // the drive.
        TestBench bench(c.frozen ? oneMakerDrive("security_frozen = 1\nsecurity_master_password = factory\n",
                                                 kHotplugAtPrompt + "\n" + aborted)
                                 : oneMakerDrive("", aborted));
        fillAll(bench, "sda");
        // Only the frozen case has the extra "y" for the hot-plug prompt.
        RunResult r = bench.runWipexa({"se"}, kErase + (c.frozen ? "y\n" : "") + "N\n");
        EXPECT_TRUE(contains(r.out, "\nsecure erase Failed\n\n\nReason: Security erase failed; the drive keeps the user "
                                    "password qvz482 it was given. Disable it before power-off.\n"))
            << r.out;
        EXPECT_EQ(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xF6}), c.sent);
        // Security stays enabled because the drive refused to give up the password.
        EXPECT_TRUE(securityEnabled(bench, "sda"));
        expectAllUntouched(bench, "sda");
    }
}

TEST(WipexaSecureErase, FrozenDriveThatFailsIsTriedOnceMore)
{
    // After the hot-plug the first ERASE UNIT fails; the second, five seconds later, erases.
    TestBench bench(oneMakerDrive("security_frozen = 1\n",
                                  kHotplugAtPrompt + "\n[fault]\ndrive = sda\nopcode = 0xf4\neffect = ata 0x04 0x51\n"));
    fillAll(bench, "sda");
    // bench.clockNs is the bench's clock; the wait between the two attempts is measured on it.
    const uint64_t before = bench.clockNs();
    RunResult r = bench.runWipexa({"se"}, kErase + "y\nN\n");
    EXPECT_TRUE(contains(r.out, "\nSecure Erase Done successfully\n")) << r.out;
    // Two ERASE UNIT commands: the failed one and the retry.
    EXPECT_EQ(countCommand(bench.record("sda"), 0xF4), 2);
    // The retry came at least 5 seconds after the run started.
    EXPECT_GE(bench.clockNs() - before, 5000000000ull);
    expectAllErased(bench, "sda");
}

TEST(WipexaSecureErase, StopAfterThePasswordWasSetRemovesItAndErasesNothing)
{
    // The same cleanup must happen for each of the three signals.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // On the real clock a 1.5 s delay on ERASE PREPARE leaves time to send the signal after
        // SET PASSWORD and before the erase.
        TestBench bench(realClock(oneMakerDrive("", "[fault]\ndrive = sda\nopcode = 0xf3\neffect = delay 1500\n")));
        fillAll(bench, "sda");
        // runAndSignal sends sig once the drive's record shows SET PASSWORD; readyBeforeEnd says
        // that happened before wipexa ended.
        Interrupted run = runAndSignal(bench, {"se"}, kErase + "N\n", sig, [](const std::vector<CommandRecord> &rec) {
            return countCommand(rec, 0xF1) > 0;
        });
        ASSERT_TRUE(run.readyBeforeEnd) << run.out;
        // After its cleanup wipexa ends by the same signal it got.
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == sig) << run.status;
        EXPECT_TRUE(contains(run.out, "\nsecure erase Failed\n\n\nReason: User cancelled the operation, Command Terminated.\n"))
            << run.out;
        EXPECT_TRUE(contains(run.out, "Stop requested"));
        // The stop came after ERASE PREPARE began: no ERASE UNIT is sent, and DISABLE PASSWORD
        // removes the password.
        EXPECT_EQ(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xF6}), (std::vector<int>{0xF1, 0xF3, 0xF6}));
        EXPECT_FALSE(securityEnabled(bench, "sda"));
        expectAllUntouched(bench, "sda");
    }
}

TEST(WipexaSecureErase, StopDuringTheEraseWaitsForItsOutcome)
{
    // ERASE UNIT takes 1.5 s on the real clock; word 0 gives it no time of its own.
    TestBench bench(realClock(oneMakerDrive("security_erase_word = 0\n", "[fault]\ndrive = sda\nopcode = 0xf4\neffect = delay 1500\n")));
    fillAll(bench, "sda");
    // The signal goes out once ERASE PREPARE is recorded, so it lands just before or during the
    // slow ERASE UNIT.
    Interrupted run = runAndSignal(bench, {"se"}, kErase + "N\n", SIGINT, [](const std::vector<CommandRecord> &rec) {
        return countCommand(rec, 0xF3) > 0;
    });
    ASSERT_TRUE(run.readyBeforeEnd);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT);
    // wipexa waits for the erase, reports its success and then ends by the signal without asking
    // about another drive.
    EXPECT_TRUE(contains(run.out, "\nSecure Erase Done successfully\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "another drive"));
    expectAllErased(bench, "sda");
    EXPECT_FALSE(securityEnabled(bench, "sda"));
}

// ---- sanitize ----

TEST(WipexaSanitize, MethodByWhatTheDriveSupports)
{
    // supported is the bench's sanitize list; feature is the sanitize command expected for it.
    struct Case {
        const char *supported;
        int feature;
    } cases[] = {{"crypto,block", 0x12}, {"crypto,overwrite", 0x14}, {"crypto", 0x11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.supported);
        TestBench bench(oneMakerDrive(std::string("sanitize = ") + c.supported + "\n"));
        fillAll(bench, "sda");
        const uint64_t before = bench.clockNs();
        RunResult r = bench.runWipexa({"sanitize"}, kErase + "N\n");
        EXPECT_TRUE(contains(r.out, "\nSanitize for /dev/sda\nSanitize Done successfully\n\nRead back: ")) << r.out;
        EXPECT_TRUE(contains(r.out, ": verified.\n\nDo you want to Sanitize another drive (Y/N)?")) << r.out;
        const auto rec = bench.record("sda");
        // One sanitize command with the chosen feature starts the work.
        EXPECT_EQ(countCommand(rec, 0xB4, c.feature), 1);
        // The drive works for 10 s; its status is asked about once a second meanwhile.
        const int polls = countCommand(rec, 0xB4, 0x00);
        // 9 to 13 status queries allow for rounding in the once-a-second polling over 10 s.
        EXPECT_GE(polls, 9);
        EXPECT_LE(polls, 13);
        // The run lasted at least the drive's 10 seconds on the bench clock.
        EXPECT_GE(bench.clockNs() - before, 10000000000ull);
        expectAllErased(bench, "sda");
    }
}

TEST(WipexaSanitize, UnsupportedAndFailingSanitize)
{
    struct Case {
        const char *keys;
        const char *said;
        bool sent;  // the sanitize command went to the drive
    } cases[] = {
        {"sanitize = none\n", "\nSanitize for /dev/sda\nthe drive doesnt support sanitize\nDo you want", false},
        {"sanitize_fail = 1\n", "\nSanitize Failed\n", true},
        // The drive shows the failure only by not saying it completed without error.
        {"sanitize_fail = 1\nsanitize_fail_quiet = 1\n", "\nSanitize Failed\n", true},
        // A frozen drive is refused with the steps that unfreeze it; "n" ends there.
        {"sanitize_frozen = 1\n",
         "\nThe selected device is in a Sanitize Frozen state. please follow steps below to unfreeze the drive"
         "\n  1) Disconnect the power cable to the device"
         "\n  2) Re-connect the power cable to the device and wait for 10 seconds"
         "  Type 'y' after HOT-PLUG - 'n' to abort: \n  !! Terminating Sanitize At User's Request.\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        TestBench bench(oneMakerDrive(c.keys));
        RunResult r = bench.runWipexa({"sanitize"}, kErase + "N\n");
        EXPECT_TRUE(contains(r.out, c.said)) << r.out;
        EXPECT_FALSE(contains(r.out, "Sanitize Done successfully"));
        // Only feature 0x12 is counted: the failing cases send a block erase, the refused ones
        // send none.
        EXPECT_EQ(countCommand(bench.record("sda"), 0xB4, 0x12) > 0, c.sent);
    }
}

TEST(WipexaSanitize, DriveWhoseProgressStandsStillIsNotWaitedForEver)
{
    // With sanitize_hang the drive's progress never moves.
    TestBench bench(oneMakerDrive("sanitize_hang = 1\n"));
    RunResult r = bench.runWipexa({"sanitize"}, kErase + "N\n");
    // wipexa stopped waiting by itself; the harness did not have to end the run.
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(contains(r.out, "\nThe drive has reported no progress for 3 hours; wipexa stops waiting for it.\n"
                                "\nSanitize outcome unknown: the drive may still be sanitizing."))
        << r.out;
    // At least one status query per second over 3 hours, 3 times 3600.
    EXPECT_GE(countCommand(bench.record("sda"), 0xB4, 0x00), 3 * 3600);
}

TEST(WipexaSanitize, DriveWhoseProgressGoesUpAndDownIsNotWaitedForEver)
{
    // With sanitize_wander progress rises and falls without reaching the end, which counts as no
    // progress too.
    TestBench bench(oneMakerDrive("sanitize_wander = 1\n"));
    RunResult r = bench.runWipexa({"sanitize"}, kErase + "N\n");
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(contains(r.out, "\nThe drive has reported no progress for 3 hours; wipexa stops waiting for it.\n"
                                "\nSanitize outcome unknown: the drive may still be sanitizing."))
        << r.out;
}

// ---- crypto erase and firmware update ----

TEST(WipexaCryptoErase, DriveWithoutSecurityProtocolsIsRefused)
{
    // Named before the operator is asked to confirm anything.
    TestBench bench(oneMakerDrive());
    // The script has only the device name and the N for another drive: no confirmation is asked
    // for.
    RunResult r = bench.runWipexa({"psid"}, "/dev/sda\nN\n");
    EXPECT_TRUE(contains(r.out, "Serial Number: VT300A0001234\n\nThis is a unsecured Device. Crypto Erase not allowed\n"
                                "\nDo you want to Crypto Erase another drive (Y/N)?"))
        << r.out;
    EXPECT_FALSE(contains(r.out, kConfirm));
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
}

// The update brings M3A10200 and applies only over M3A10100, for the model named here.
const char kProperties[] =
    "<update>\n<model>Vantrel SSD M3</model>\n<fwversion>M3A10200</fwversion>\n<dependency>M3A10100</dependency>\n</update>\n";

TEST(WipexaFirmware, RowsStatusesAndOutcomes)
{
    // sda runs a version the update applies over, sdb (M310) the new version, sdd one it does not
    // apply over; the other maker's drive and a model of another case are not listed.
    TestBench bench(benchText(kMakerSda + kMakerSdb.substr(0, kMakerSdb.find("firmware")) + "firmware = M3A10200\n" +
                              kOtherSdc +
                              "[drive sdd]\ncontroller = ahci0\nport = 3\nmodel = Vantrel SSD M300\nserial = VT300A0009999\n"
                              "firmware = M3A1 009\n[drive sde]\ncontroller = ahci0\nport = 4\nmodel = VANTREL SSD M300\n"
                              "serial = VT300A0007777\n"));
    // The description of the update used by the ffu and ml runs.
    bench.writeFile("work/device_properties.xml", kProperties);
    // sdb is up to date, sdd has a version the update does not apply over, sda is tried, then N
    // ends the run.
    RunResult r = bench.runWipexa({"ffu", "VT300A0001234", "fw.bin"}, "/dev/sdb\nY\n/dev/sdd\ny\n/dev/sda\nN\n");
    EXPECT_TRUE(contains(r.out, "\n/dev/sda  Vantrel SSD M300  M3A10100\n \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n/dev/sdb  Vantrel SSD M310  M3A10200  Up-To-Date\n \n"));
    // The listing shows sdd's version M3A1 009 without its space.
    EXPECT_TRUE(contains(r.out, "\n/dev/sdd  Vantrel SSD M300  M3A1009\n \n"));
    // sde's model differs only in case and is still not listed; sdc is the other maker's drive.
    EXPECT_FALSE(contains(r.out, "/dev/sde"));
    EXPECT_FALSE(contains(r.out, "/dev/sdc"));
    // The firmware flow asks for no confirmation.
    EXPECT_FALSE(contains(r.out, kConfirm));
    EXPECT_TRUE(contains(r.out, "the selected SSD has the latest firmware\nDo you want to update Firmware on another drive"));
    EXPECT_TRUE(contains(r.out, "The selected SSD doesn't have the correct firmware for this update\nDo you want"));
    // fw.bin is no image for this drive (its model names no capacity): the update fails, and says so.
    EXPECT_TRUE(contains(r.out, "\nFirmware Update for /dev/sda\nFirmware Update failed\nReason: "));
    EXPECT_FALSE(contains(r.out, "Firmware Update done successfully"));
    // Neither the up-to-date drive nor the one with the wrong version got a destructive command.
    EXPECT_EQ(destructiveCommands(bench.record("sdb")) + destructiveCommands(bench.record("sdd")), 0);
}

TEST(WipexaFirmware, SecurityEnabledDriveIsNotUpdated)
{
    TestBench bench(oneMakerDrive());
    // With a user password set, wipexa refuses the update before sending anything.
    ASSERT_TRUE(bench.setSecurityPassword("sda", "secret"));
    bench.writeFile("work/device_properties.xml", kProperties);
    RunResult r = bench.runWipexa({"ffu", "VT300A0001234", "fw.bin"}, "/dev/sda\nN\n");
    EXPECT_TRUE(contains(r.out, "\nFirmware Update for /dev/sda\nCannot update the device security is enabled\n"
                                "Firmware Update failed\nDo you want"))
        << r.out;
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
}

TEST(WipexaFirmware, MedialessUpdateByItsSerialNumber)
{
    TestBench bench(oneMakerDrive());
    bench.writeFile("work/device_properties.xml", kProperties);
    // An unknown serial number with no input gives exactly this output and nothing else.
    RunResult r = bench.runWipexa({"ml", "VT300A0009999", "fw.bin"}, "");
    EXPECT_EQ(r.out, "\nCopyright (C) Vantrel. All rights reserved.\nFirmware update\n"
                     "\nSelected drive with VT300A0009999 not found\nThe system will be shut down.");
    // The known serial runs the update, which fails on fw.bin.
    r = bench.runWipexa({"ml", "VT300A0001234", "fw.bin", "-v"}, "");
    EXPECT_TRUE(contains(r.out, "\nFirmware Update failed\nReason: ")) << r.out;
    const std::string closing = "\nThe system will be shut down.";
    // The output ends with the shutdown line, also after a failure.
    EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
    // The run leaves a log file in the work directory.
    EXPECT_TRUE(bench.exists("work/wipexa_log.txt"));
}

}  // namespace
