// Which disks hold the running system, on bench machines that mount their root and /boot in
// the ways real ones do. Every erase refuses a disk this test names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"
#include "wipexa_door.h"

namespace fs = std::filesystem;

namespace {

// Three SATA drives, two partitions each; the bench-wide lines say what is mounted.
std::string machine(const std::string &mounts, const std::string &volumes = "")
{
    std::string text = "clock = virtual\n" + mounts + "\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n";
    for (const char *d : {"sda", "sdb", "sdc"}) {
        text += std::string("[drive ") + d + "]\ncontroller = ahci0\npartitions = 3\nsectors = 2000000\nserial = SN-" +
                d + "\n";
    }
    return text + volumes;
}

class BootDevice : public ::testing::Test {
protected:
    void open(const std::string &benchText)
    {
        dir = fs::path(VT_BUILD_DIR) / "wipexa_boot_benches" /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "bench.conf") << benchText;
        std::string error;
        bench = drivesim::Bench::open(dir.string(), error);
        ASSERT_TRUE(bench) << error;
        drivesim::bindWipexaDoor(bench.get());
    }
    void TearDown() override
    {
        VtrlHostBind("", nullptr);
        drivesim::bindBench(nullptr);
        bench.reset();
        fs::remove_all(dir);
    }

    fs::path root() const { return fs::path(bench->root()); }

    // The verdict for every drive, as "sda=1 sdb=0 sdc=0".
    std::string verdicts()
    {
        std::string out;
        for (const char *d : {"sda", "sdb", "sdc"}) {
            std::string name = std::string("/dev/") + d;
            unsigned char bootable = 7;
            EXPECT_EQ(VTRLIsBootDevice(name.data(), &bootable), VTRL_STATUS_SUCCESS);
            out += (out.empty() ? "" : " ") + std::string(d) + "=" + std::to_string(bootable);
        }
        return out;
    }

    fs::path dir;
    std::unique_ptr<drivesim::Bench> bench;
};

TEST_F(BootDevice, RootAndBootAreFoundHoweverTheyAreMounted)
{
    const struct {
        const char *what, *mounts, *volumes, *expected;
    } cases[] = {
        {"root on a partition", "boot = sdb1", "", "sda=0 sdb=1 sdc=0"},
        // Every kernel booted without an initramfs names its root this way; no such node exists.
        {"root shown as /dev/root", "boot = sdb2\nroot_source = /dev/root", "", "sda=0 sdb=1 sdc=0"},
        {"root on a dm volume over a partition", "boot = dm-0\nroot_source = /dev/mapper/vg-root",
         "[volume dm-0]\nname = vg-root\nslaves = sdc2\n", "sda=0 sdb=0 sdc=1"},
        {"root on LVM over dm-crypt, named by its dm node", "boot = dm-1",
         "[volume dm-0]\nname = crypt-root\nslaves = sda3\n[volume dm-1]\nname = vg-root\nslaves = dm-0\n",
         "sda=1 sdb=0 sdc=0"},
        {"root on a software RAID over two drives", "boot = md0",
         "[volume md0]\nslaves = sda1 sdc1\n", "sda=1 sdb=0 sdc=1"},
        {"a live image: root in memory over the optical medium", "boot = none", "", "sda=0 sdb=0 sdc=0"},
        {"/boot alone on a drive", "boot = none\nmount_boot = sdc1", "", "sda=0 sdb=0 sdc=1"},
        {"root and /boot on two drives", "boot = sda2\nmount_boot = sdb1", "", "sda=1 sdb=1 sdc=0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(machine(c.mounts, c.volumes));
        EXPECT_EQ(verdicts(), c.expected);
        TearDown();
    }
}

TEST_F(BootDevice, WithoutAMountTableTheRootIsStillFoundByItsDevice)
{
    open(machine("boot = sdb1"));
    fs::remove(root() / "etc/mtab");
    EXPECT_EQ(verdicts(), "sda=0 sdb=1 sdc=0");
}

TEST_F(BootDevice, TheSourceNameStillSaysYesWhereNumbersDisagree)
{
    // A mount table left over from another boot: /dev/sda1 by name, sdb1 by the root's device.
    open(machine("boot = sdb1"));
    std::ofstream(root() / "etc/mtab") << "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n";
    EXPECT_EQ(verdicts(), "sda=1 sdb=1 sdc=0");
}

TEST_F(BootDevice, WhatCannotBeFollowedCountsAsTheSystemsDisk)
{
    const struct {
        const char *what, *mounts;
        void (*tamper)(const fs::path &root);
    } cases[] = {
        {"the root's device has no sysfs entry", "boot = sdb1",
         [](const fs::path &r) { fs::remove(r / "sys/dev/block/8:17"); }},
        {"a slave of the root's volume cannot be read", "boot = md0",
         [](const fs::path &r) { fs::remove(r / "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1/dev"); }},
        {"root on a file system whose disk nobody can name", "boot = none",
         [](const fs::path &r) { std::ofstream(r / "etc/mtab") << "rpool/ROOT / zfs rw 0 0\n"; }},
        {"the live image's file was deleted under its loop device", "boot = none",
         [](const fs::path &r) {
             std::ofstream(r / "sys/devices/virtual/block/loop0/loop/backing_file")
                 << "/run/live/medium/live/filesystem.squashfs (deleted)\n";
         }},
        {"an overlay root without layers", "boot = none",
         [](const fs::path &r) { std::ofstream(r / "etc/mtab") << "overlay / overlay rw,noatime 0 0\n"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(machine(c.mounts, "[volume md0]\nslaves = sda1 sdc1\n"));
        c.tamper(root());
        EXPECT_EQ(verdicts(), "sda=1 sdb=1 sdc=1");
        TearDown();
    }
}

TEST_F(BootDevice, ADriveThatCannotBeExaminedCountsAsTheSystemsDisk)
{
    open(machine("boot = sdb1"));
    unsigned char bootable = 7;
    char missing[] = "/dev/sdq";
    EXPECT_EQ(VTRLIsBootDevice(missing, &bootable), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(bootable, 1);
    EXPECT_EQ(VTRLIsBootDevice(nullptr, &bootable), VTRL_STATUS_INVALID_PARAMETER);
}

}  // namespace
