// wipexa's exit status end to end on bench drives: what each kind of outcome comes to, and that
// the worst outcome of a run with several drives stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

// A fault on sda that answers every SECURITY ERASE UNIT (0xF4) with an abort, which wipexa reports
// as a failed erase with status 4.
const std::string kAbortErase = "[fault]\ndrive = sda\nopcode = 0xF4\neffect = ata 0x04 0x51\n";
// The same abort, but only for the sanitize command whose feature is 0x12; other sanitize
// commands, such as a status query with feature 0, pass untouched.
const std::string kAbortSanitize = "[fault]\ndrive = sda\nopcode = 0xB4\nfeature = 0x12\neffect = ata 0x04 0x51\n";
// Data at LBA 0, 4096 and 500118191, the same three LBAs the erased and untouched checks read
// back, so an erase shows and a refusal can be told apart from it.
void fillSda(const TestBench &bench) { fill(bench, "sda", {0, 4096, 500118191}); }

TEST(WipexaExitStatus, EachOutcomeHasItsStatus)
{
    // One run per case: said is a piece of the output that must appear, status the exit code,
    // erased whether the three filled LBAs must read back erased.
    struct Case {
        const char *what;
        std::string bench;
        std::vector<std::string> args;
        std::string script, said;
        int status;
        bool erased;
    } cases[] = {
        {"a good secure erase", oneMakerDrive(), {"se"}, "/dev/sda\nY\nN\n", "\nSecure Erase Done successfully\n", 0, true},
        {"a good sanitize", oneMakerDrive(), {"sanitize"}, "/dev/sda\nY\nN\n", "\nSanitize Done successfully\n", 0, true},
        {"a command word in capitals", oneMakerDrive(), {"SE"}, "/dev/sda\nY\nN\n", "Current execution of Wipexa", 1, false},
        {"\"N\" at the confirmation", oneMakerDrive(), {"se"}, "/dev/sda\nN\n", kConfirm, 2, false},
        {"the end of input at the device name", oneMakerDrive(), {"sanitize"}, "", kNameQuestion, 2, false},
        {"the boot drive", benchText(kMakerSda + kOtherSdc, "boot = sda1\n"), {"se"}, "/dev/sda\nY\nN\n", "\nThis is a boot Device. Your System will crash\n", 3, false},
        {"a drive without the Sanitize feature set", oneMakerDrive("sanitize = none\n"), {"sanitize"}, "/dev/sda\nY\nN\n", "\nthe drive doesnt support sanitize", 3, false},
        {"a crypto erase of a drive without a TPer", oneMakerDrive(), {"psid"}, "/dev/sda\nY\nN\n", "\nThis is a unsecured Device. Crypto Erase not allowed\n", 3, false},
        {"a name that matches no drive", oneMakerDrive(), {"se"}, "/dev/sdz\nN\n", "\nInvalid Device\n", 3, false},
        {"a drive that aborts the erase", oneMakerDrive("", kAbortErase), {"se"}, "/dev/sda\nY\nN\n", "\nsecure erase Failed\n", 4, false},
        {"a drive that aborts the sanitize", oneMakerDrive("", kAbortSanitize), {"sanitize"}, "/dev/sda\nY\nN\n", "\nSanitize Failed\n", 4, false},
    };
    // Each case gets a fresh bench, so no case sees a drive that an earlier one erased or changed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(c.bench);
        fillSda(bench);
        RunResult r = bench.runWipexa(c.args, c.script);
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.said)) << r.out;
        // Status 1, a command word that is not recognised, is the one outcome where the closing
        // text is not required.
        if (c.status != 1) {
            EXPECT_TRUE(contains(r.out, kClosing)) << r.out;
        }
        // Every outcome that is not a success must leave the data as it was, which shows refusals
        // and failures wrote nothing to the drive.
        if (c.erased) {
            expectErased(bench, "sda", {0, 4096, 500118191});
        } else {
            expectUntouched(bench, "sda", {0, 4096, 500118191});
        }
    }
}

// Two drives in one run: a failure is not hidden by a later success, nor a refusal by an earlier
// one; a success after a success stays 0.
TEST(WipexaExitStatus, TheWorstOutcomeOfTheRunStands)
{
    // Appended to the bench text, the abort hits only sda, which is the first drive each script
    // erases.
    const std::string abortOnSda = kAbortErase;
    // Each script erases sda, answers Y to erase another drive, then names sdb and answers its
    // confirmation; status is the worst outcome of the two.
    struct Case {
        const char *what;
        std::string bench, script;
        int status;
    } cases[] = {
        {"two good erases", benchText(kMakerSda + kMakerSdb + kOtherSdc), "/dev/sda\nY\nY\n/dev/sdb\nY\nN\n", 0},
        {"a failed erase, then a good one", benchText(kMakerSda + kMakerSdb + kOtherSdc + abortOnSda),
         "/dev/sda\nY\nY\n/dev/sdb\nY\nN\n", 4},
        {"a good erase, then the boot drive", benchText(kMakerSda + kMakerSdb + kOtherSdc, "boot = sdb1\n"),
         "/dev/sda\nY\nY\n/dev/sdb\nY\nN\n", 3},
        {"a failed erase, then the boot drive", benchText(kMakerSda + kMakerSdb + kOtherSdc + abortOnSda, "boot = sdb1\n"),
         "/dev/sda\nY\nY\n/dev/sdb\nY\nN\n", 4},
        {"a good erase, then a \"N\"", benchText(kMakerSda + kMakerSdb + kOtherSdc), "/dev/sda\nY\nY\n/dev/sdb\nN\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(c.bench);
        // No data is filled here; only the exit status and the closing text are checked.
        RunResult r = bench.runWipexa({"se"}, c.script);
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, kClosing)) << r.out;
    }
}

}  // namespace
