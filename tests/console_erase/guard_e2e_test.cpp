// Which disk the running system uses, on bench machines built as real ones are: the warning
// names the use, the primary-device box appears for the disk that holds the root or /boot
// whatever its name, and "-s" skips the question only for a disk nothing uses.
#include <gtest/gtest.h>

#include <string>

#include "bench_texts.h"
#include "test_bench.h"

using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

const char *kPrimaryLine = "  !! WARNING - EXECUTING FORMAT ON PRIMARY DEVICE                       !!\n";
const char *kConfirm = "  Type 'yes' to confirm Sanitize Device - 'no' to abort: ";

// Another maker's disk at sda, the maker's at sdb (two partitions); machine keys and volumes
// as the case gives them.
std::string machine(const std::string &keys, const std::string &volumes)
{
    return benches::ahciMachine(keys) + benches::driveSection("sda", benches::anotherMaker() + "partitions = 2\n", 0) +
           benches::driveSection("sdb", benches::makerM300() + "partitions = 2\n", 1) + volumes;
}

int sanitizeCommands(const TestBench &bench)
{
    int n = 0;
    for (const auto &r : bench.record("sdb")) n += r.opcode() == 0xB4;
    return n;
}

TEST(DiskGuard, TheWarningNamesWhatUsesTheDrive)
{
    struct Case {
        const char *name, *keys, *volumes;
        const char *use;  // the line that names the use; null: nothing uses the drive
        bool system;      // the drive holds the root or /boot
    } cases[] = {
        {"root shown as /dev/root", "boot = sdb1\nroot_source = /dev/root\n", "",
         "  !!   The Root File System (/) Is On /dev/sdb1\n", true},
        {"root on dm over a partition", "boot = dm-0\nroot_source = /dev/mapper/vg-root\n",
         "[volume dm-0]\nslaves = sdb2\nname = vg-root\n",
         "  !!   The Root File System (/) Is On /dev/dm-0 (vg-root) on /dev/sdb2\n", true},
        {"/boot alone", "boot = sda1\nmount_boot = sdb1\n", "", "  !!   /boot Is On /dev/sdb1\n", true},
        {"a mounted data partition", "boot = sda1\nmounts = sdb2 /srv/data\n", "",
         "  !!   /dev/sdb2 Is Mounted At /srv/data\n", false},
        {"swap", "boot = sda1\nswaps = sdb2\n", "", "  !!   /dev/sdb2 Is In Use As Swap\n", false},
        {"an md member", "boot = sda1\n", "[volume md0]\nslaves = sda2 sdb1\nlevel = raid1\n",
         "  !!   /dev/md0 (raid1) Is Built On /dev/sdb1\n", false},
        {"a mount the stale mtab lacks", "boot = sda1\nmtab = stale\nmounts = sdb1 /mnt\n", "",
         "  !!   /dev/sdb1 Is Mounted At /mnt\n", false},
        {"nothing", "boot = sda1\nmounts = sda2 /home\nswaps = sda2\n", "", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestBench bench(machine(c.keys, c.volumes));
        RunResult r = bench.runTorvik({"-s", "-sanitize"});  // no input: a question is answered "no"
        EXPECT_TRUE(contains(r.out, "  Drive: /dev/sdb - Model[Vantrel SSD M300] - S/N[VT300A0001234] - 256.1 GB "
                                    "(500118192 Sectors)\n"))
            << r.out;
        EXPECT_EQ(contains(r.out, kPrimaryLine), c.system) << r.out;
        if (c.use) {
            EXPECT_TRUE(contains(r.out, "\n  !! /dev/sdb Is In Use By The Running System:\n")) << r.out;
            EXPECT_TRUE(contains(r.out, c.use)) << r.out;
            // "-s" does not answer for the operator here.
            EXPECT_TRUE(contains(r.out, "  !! The Drive Is In Use: '-s' Does Not Skip This Question.\n" +
                                            std::string(kConfirm)))
                << r.out;
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_EQ(sanitizeCommands(bench), 0);
        } else {
            EXPECT_FALSE(contains(r.out, "In Use")) << r.out;
            EXPECT_FALSE(contains(r.out, kConfirm)) << r.out;
            EXPECT_EQ(r.exitCode, 0) << r.out;
        }
    }
}

// The operator who reads the warning and types "yes" still erases a disk in use.
TEST(DiskGuard, YesGoesAheadOnADiskInUse)
{
    TestBench bench(machine("boot = sda1\nmounts = sdb1 /mnt/old\n", ""));
    RunResult r = bench.runTorvik({"-s", "-sanitize"}, "yes\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "COMPLETE!\n")) << r.out;
}

// The node name alone makes no system disk: the machine boots from sdc, and sda is a data disk.
TEST(DiskGuard, SdaIsNotThePrimaryDeviceByName)
{
    TestBench bench(benches::ahciMachine("boot = sdc1\n") + benches::driveSection("sda", benches::makerM300(), 0) +
                    benches::driveSection("sdc", benches::anotherMaker(), 2));
    RunResult r = bench.runTorvik({"-se"}, "yes\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_FALSE(contains(r.out, kPrimaryLine)) << r.out;
    EXPECT_TRUE(contains(r.out, "  !! WARNING - YOU ARE ABOUT TO ERASE ALL USER DATA !!\n")) << r.out;
}

}  // namespace
