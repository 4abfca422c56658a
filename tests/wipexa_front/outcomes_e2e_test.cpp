// What wipexa says after an erase is what the drive says: drives whose answers are lost, repeated
// or untrue, drives slower than their estimates, failed and frozen sanitizes, the system disk
// under a crypto erase and the ATA password a revert leaves behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

const std::string kErase = "/dev/sda\nY\n";
const std::string kPsid = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const std::initializer_list<uint64_t> kLbas = {0, 4096, 500118191};

bool securityEnabled(const TestBench &bench) { return word(bench.identify("sda"), 128) & 0x0002; }

std::string driveState(const TestBench &bench, const std::string &key)
{
    std::ifstream in(bench.dir() + "/drives/sda/state.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

std::string fault(const std::string &rule) { return "[fault]\ndrive = sda\n" + rule + "\n"; }

// A security erase says what the drive reads afterwards: erased when security is disabled (also
// when the answer to the erase was lost, or came late), failed when it is still enabled (then the
// password the erase set is taken off again, and said when it cannot be).
TEST(WipexaOutcomes, SecureEraseSaysWhatTheDriveReadsAfterwards)
{
    struct Case {
        const char *what, *keys;
        std::string faults;
        const char *said;
        bool erased;
    } cases[] = {
        // The drive took 40 s more than the two minutes it announced: no time-out, no failure.
        {"slower than its estimate", "security_erase_word = 1\n", fault("opcode = 0xf4\neffect = delay 40000"),
         "\nSecure Erase Done successfully\n", true},
        {"the erase's answer lost", "", fault("opcode = 0xf4\neffect = lost"), "\nSecure Erase Done successfully\n",
         true},
        {"one IDENTIFY lost after the erase", "", fault("opcode = 0xec\nskip = 4\neffect = errno EIO"),
         "\nSecure Erase Done successfully\n", true},
        {"the erase answered as done, nothing erased", "erase_lies = 1\n", "",
         "\nsecure erase Failed\n\n\nReason: The drive answered the erase as done but still has its security enabled: "
         "nothing was erased.\n",
         false},
        {"SET PASSWORD's answer lost", "", fault("opcode = 0xf1\neffect = lost"), "\nsecure erase Failed\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(oneMakerDrive(c.keys, c.faults));
        fill(bench, "sda", kLbas);
        RunResult r = bench.runWipexa({"se"}, kErase + "N\n");
        EXPECT_TRUE(contains(r.out, c.said)) << r.out;
        EXPECT_FALSE(contains(r.out, "qvz482")) << "no password is named that the drive does not keep\n"
                                                << r.out;
        EXPECT_FALSE(securityEnabled(bench));
        if (c.erased)
            expectErased(bench, "sda", kLbas);
        else
            expectUntouched(bench, "sda", kLbas);
    }
}

// The drive cannot be read after its erase: neither success nor failure is claimed, and the
// password it may keep is named.
TEST(WipexaOutcomes, ADriveThatCannotBeReadAfterTheEraseHasAnUnknownOutcome)
{
    TestBench bench(oneMakerDrive("", fault("opcode = 0xec\nskip = 4\ntimes = 0\neffect = errno EIO")));
    fill(bench, "sda", kLbas);
    RunResult r = bench.runWipexa({"se"}, kErase + "N\n");
    EXPECT_TRUE(contains(r.out, "\nSecure Erase outcome unknown\n\nReason: The drive could not be read again: it may keep "
                                "the user password qvz482 it was given. Check it before power-off.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Done successfully"));
    EXPECT_FALSE(contains(r.out, "Failed"));
}

// A status query that fails is no outcome: the sanitize is followed on; one the drive does not
// answer for ten minutes has an unknown outcome, and the next run follows it to its end instead
// of starting another.
TEST(WipexaOutcomes, ASanitizeIsFollowedThroughLostStatusQueries)
{
    {
        TestBench bench(oneMakerDrive("", fault("opcode = 0xb4\nfeature = 0\nskip = 2\neffect = errno EIO")));
        fill(bench, "sda", kLbas);
        RunResult r = bench.runWipexa({"sanitize"}, kErase + "N\n");
        EXPECT_TRUE(contains(r.out, "\nSanitize Done successfully\n")) << r.out;
        expectErased(bench, "sda", kLbas);
    }
    TestBench bench(oneMakerDrive("sanitize_seconds = 3600\n",
                                  fault("opcode = 0xb4\nfeature = 0\nskip = 1\ntimes = 0\neffect = errno EIO")));
    fill(bench, "sda", kLbas);
    RunResult r = bench.runWipexa({"sanitize"}, kErase + "N\n");
    EXPECT_TRUE(contains(r.out, "\nThe drive has not answered for 10 minutes; wipexa stops waiting for it.\n"
                                "\nSanitize outcome unknown: the drive may still be sanitizing. Run Sanitize on it "
                                "again to follow it to its end.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Sanitize Failed"));
    EXPECT_EQ(driveState(bench, "san_phase"), "running");
    bench.setBenchText(oneMakerDrive("sanitize_seconds = 3600\n"));
    r = bench.runWipexa({"sanitize"}, kErase + "N\n");
    EXPECT_TRUE(contains(r.out, "\nSanitize Done successfully\n")) << r.out;
    EXPECT_EQ(countCommand(bench.record("sda"), 0xB4, 0x12), 1) << "one sanitize, followed to its end";
    expectErased(bench, "sda", kLbas);
}

// A failed sanitize leaves the drive refusing its data until one succeeds: the operator is told,
// and the next sanitize brings the drive back. A frozen sanitize gets the hot-plug steps.
TEST(WipexaOutcomes, FailedAndFrozenSanitizesAreExplained)
{
    TestBench bench(oneMakerDrive("sanitize_fail = 1\n"));
    fill(bench, "sda", kLbas);
    RunResult r = bench.runWipexa({"sanitize"}, kErase + "N\n");
    EXPECT_TRUE(contains(r.out, "\nSanitize Failed\n\nThe drive stays in the Sanitize Operation Failed state and refuses "
                                "access to its data until a sanitize completes without error: run Sanitize again.\n"))
        << r.out;
    EXPECT_EQ(driveState(bench, "san_phase"), "failed");
    bench.setBenchText(oneMakerDrive());
    r = bench.runWipexa({"sanitize"}, kErase + "N\n");
    EXPECT_TRUE(contains(r.out, "\nSanitize Done successfully\n")) << r.out;
    EXPECT_EQ(driveState(bench, "san_phase"), "done");

    // Frozen: the steps, then "y" after the drive was power-cycled (here by the bench, right after
    // wipexa first read its sanitize state) and the sanitize runs.
    TestBench frozen(oneMakerDrive("sanitize_frozen = 1\n", fault("opcode = 0xb4\nfeature = 0\neffect = hotplug")));
    fill(frozen, "sda", kLbas);
    r = frozen.runWipexa({"sanitize"}, kErase + "y\nN\n");
    EXPECT_TRUE(contains(r.out, "\nThe selected device is in a Sanitize Frozen state. please follow steps below to "
                                "unfreeze the drive\n  1) Disconnect the power cable to the device\n  2) Re-connect "
                                "the power cable to the device and wait for 10 seconds  Type 'y' after HOT-PLUG - 'n' "
                                "to abort: \nDrive /dev/sda  Model: Vantrel SSD M300  Serial Number: VT300A0001234\n"
                                "\nSanitize Done successfully\n"))
        << r.out;
    expectErased(frozen, "sda", kLbas);
}

// The drive that holds the running system is refused by the crypto erase as by the others, and a
// revert that leaves an ATA user password behind says so.
TEST(WipexaOutcomes, CryptoEraseOfTheSystemDiskAndWhatARevertLeaves)
{
    TestBench boot(benchText(kMakerSda + "opal = 1\n" + kOtherSdc, "boot = sda1\nroot_source = /dev/root\n"));
    RunResult r = boot.runWipexa({"psid"}, kErase + kPsid + "\nN\n");
    EXPECT_TRUE(contains(r.out, "\nThis is a boot Device. Your System will crash\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nErasing Device....\nCrypto Erase Failed\nReason: Not allowed in boot device.\n"))
        << r.out;
    EXPECT_EQ(driveState(boot, "tcg_reverts"), "");

    const std::string kept =
        "\nThe Device still has an ATA user password set: it will be locked at the next power-on. Disable the "
        "password before power-off.\n";
    for (bool cleared : {false, true}) {
        SCOPED_TRACE(cleared);
        TestBench bench(oneMakerDrive(std::string("opal = 1\n") + (cleared ? "opal_revert_clears_ata = 1\n" : "")));
        ASSERT_TRUE(bench.setSecurityPassword("sda", "secret"));
        r = bench.runWipexa({"psid"}, kErase + kPsid + "\nN\n");
        EXPECT_TRUE(contains(r.out, "Crypto Erase Done successfully\n")) << r.out;
        EXPECT_EQ(contains(r.out, kept), !cleared) << r.out;
        EXPECT_EQ(securityEnabled(bench), !cleared);
    }
}

}  // namespace
