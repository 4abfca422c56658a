// Device access against simulated machines: the real door bound in-process to a bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ata_cmds.h"
#include "bench_texts.h"
#include "in_process_bench.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace fs = std::filesystem;

namespace {

namespace benches = testsupport::benches;

const std::string kMachine = "clock = virtual\nboot = sdc1\n\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n\n" +
                             benches::driveSection("sdb", benches::makerM310()) + "\n" +
                             benches::driveSection("sda", benches::makerM300()) + R"(
[drive sdc]
controller = ahci0
model = Orbis 860 EVO 500GB
serial = S3Z1NB0K123456
firmware = RVT04B6Q
sectors = 976773168

[controller xhci0]
class = usb
pci = 0000:00:14.0

[drive sdd]
controller = xhci0
vendor = JMicron
model = Vantrel SSD M300
serial = VT300A0009999
firmware = M3A10100
sectors = 250069680

[drive sdf]
controller = xhci0
kind = scsi
removable = yes
vendor = Generic
model = Flash Disk
serial = 0123456789
firmware = 8.07
sectors = 15633408

[controller hba0]
class = raid
pci = 0000:02:00.0

[drive sde]
controller = hba0
kind = scsi
vendor = SEAGATE
model = ST600MM0009
serial = W0M1ABCD
firmware = N003
sectors = 1172123568
)";

class OnBench : public testsupport::WipexaBenchTest {
protected:
    void SetUp() override { open(kMachine); }
};

TEST_F(OnBench, EnumeratesTheFixedDisksSorted)
{
    VTRL_DEVICE_NAME names[32] = {};
    u32 count = 32;
    ASSERT_EQ(VTRLUtilsEnumerateDevices(names, &count), VTRL_STATUS_SUCCESS);
    std::vector<std::string> listed(names, names + count);
    EXPECT_EQ(listed, (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}));

    VTRL_DEVICE_NAME few[2] = {};
    count = 2;
    EXPECT_EQ(VTRLUtilsEnumerateDevices(few, &count), VTRL_STATUS_MORE_DEVICES_PRESENT);
    EXPECT_EQ(count, 2u);
}

TEST_F(OnBench, OpenRefusesPartitionsFilesAndMissingNodes)
{
    std::ofstream(fs::path(bench->root()) / "dev/notes") << "not a disk\n";
    const struct {
        const char *name;
        VTRL_STATUS status;
    } cases[] = {
        {"/dev/sda1", VTRL_STATUS_INVALID_DEVICE},
        {"/dev/notes", VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED},
        {"/dev/sdz", VTRL_STATUS_INVALID_DEVICE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *h = nullptr;
        EXPECT_EQ(VTRLOpenDevice(const_cast<char *>(c.name), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &h), c.status);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_FALSE(fs::exists(fs::path(bench->root()) / "dev/sdz"));
}

TEST_F(OnBench, ClassifiesSataUsbAndScsiDisks)
{
    const struct {
        const char *name;
        VTRL_DEVICE_INTERFACE dev;
        VTRL_HOST_INTERFACE host;
    } cases[] = {
        {"/dev/sda", VTRL_DEVICE_INTERFACE_ATA, VTRL_HOST_INTERFACE_SCSI},
        {"/dev/sdd", VTRL_DEVICE_INTERFACE_ATA, VTRL_HOST_INTERFACE_USB},
        {"/dev/sde", VTRL_DEVICE_INTERFACE_SAS, VTRL_HOST_INTERFACE_SCSI},
        {"/dev/sdf", VTRL_DEVICE_INTERFACE_UNKNOWN, VTRL_HOST_INTERFACE_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *h = openDisk(c.name);
        ASSERT_NE(h, nullptr);
        VTRL_DEVICE_INTERFACE dev;
        VTRLUtilsGetDeviceInterface(h, &dev);
        EXPECT_EQ(dev, c.dev);
        EXPECT_EQ(VTRLGetHostInterfaceForDevice(h), c.host);
    }
    // Only the USB disk needed IDENTIFY to be told apart.
    EXPECT_TRUE(record("sda").empty());
    ASSERT_FALSE(record("sdd").empty());
    EXPECT_EQ(record("sdd").front().opcode(), 0xEC);
}

TEST_F(OnBench, IdentifyAndSizeOfABenchDrive)
{
    void *h = openDisk("/dev/sda");
    u8 identify[512] = {};
    ASSERT_EQ(sendATAIdentifyDeviceCommand("/dev/sda", h, identify, sizeof identify), VTRL_STATUS_SUCCESS);
    std::string model;
    for (int i = 27; i < 47; ++i) {
        model += static_cast<char>(identify[2 * i + 1]);
        model += static_cast<char>(identify[2 * i]);
    }
    EXPECT_EQ(model.substr(0, 16), "Vantrel SSD M300");
    u64 size = 0;
    char name[] = "/dev/sda";
    ASSERT_EQ(VTRLUtilsGetDeviceSize(h, name, &size), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(size, 500118192ull * 512);
    VTRL_SMART_STATUS smart = VTRL_SMART_STATUS_UNKNOWN;
    ASSERT_EQ(sendATASmartReturnStatusCommand("/dev/sda", h, &smart), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(smart, VTRL_SMART_STATUS_GOOD);
}

TEST_F(OnBench, BootDeviceIsTheDiskOfTheRootFileSystem)
{
    const struct {
        const char *name;
        unsigned char bootable;
    } cases[] = {{"/dev/sdc", 1}, {"/dev/sda", 0}, {"/dev/sdb", 0}};
    for (const auto &c : cases) {
        unsigned char bootable = 7;
        EXPECT_EQ(VTRLIsBootDevice(const_cast<char *>(c.name), &bootable), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(bootable, c.bootable) << c.name;
    }
}

TEST_F(OnBench, TransfersAboveTheAdapterLimitAreRefused)
{
    std::string text = kMachine;
    text.replace(text.find("[drive sda]\ncontroller = ahci0\n"), 31,
                 "[drive sda]\ncontroller = ahci0\nmax_hw_sectors_kb = 1\n");
    TearDown();
    open(text);
    void *h = openDisk("/dev/sda");
    u8 data[1024] = {};
    u64 lba = 0;
    EXPECT_EQ(sendATAReadSectorsExtCommand("/dev/sda", h, VTRL_TRUE, data, 1024, 2, &lba),
              VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT);
    EXPECT_TRUE(record("sda").empty());
    EXPECT_EQ(sendATAReadSectorsExtCommand("/dev/sda", h, VTRL_TRUE, data, 512, 1, &lba), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(record("sda").size(), 1u);
}

// Each failure the machine can produce, mapped to its status.
TEST_F(OnBench, TransportAndDriveFailuresMapToTheirStatus)
{
    const struct {
        const char *effect;
        VTRL_STATUS status;
    } cases[] = {
        {"errno EINTR", VTRL_STATUS_DEVICE_BUSY},
        {"errno EBADF", VTRL_STATUS_INVALID_DEVICE},
        {"errno EIO", VTRL_STATUS_FAILURE},
        {"host 1", VTRL_STATUS_INVALID_DEVICE},
        {"host 3", VTRL_STATUS_DRIVER_ERROR},
        {"driver 1", VTRL_STATUS_DRIVER_BUSY},
        {"driver 4", VTRL_STATUS_DRIVER_ERROR},
        {"ata 0x04 0x51", 0x0B0000},
        {"timeout", VTRL_STATUS_DRIVER_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.effect);
        std::string text = std::string(kMachine) + "\n[fault]\ndrive = sda\nopcode = 0x24\neffect = " + c.effect + "\n";
        TearDown();
        open(text);
        void *h = openDisk("/dev/sda");
        u8 data[512];
        memset(data, 0xEE, sizeof data);
        u64 lba = 0;
        EXPECT_EQ(sendATAReadSectorsExtCommand("/dev/sda", h, VTRL_FALSE, data, 512, 1, &lba), c.status);
        EXPECT_EQ(data[0], 0xEE) << "nothing is handed back from a failed command";
        EXPECT_EQ(sendATAReadSectorsExtCommand("/dev/sda", h, VTRL_FALSE, data, 512, 1, &lba), VTRL_STATUS_SUCCESS)
            << "the fault fires once";
    }
}

TEST_F(OnBench, IdentifyThatTimesOutIsAFailureNotZeros)
{
    std::string text = std::string(kMachine) + "\n[fault]\ndrive = sda\nopcode = 0xEC\neffect = timeout\n";
    TearDown();
    open(text);
    void *h = openDisk("/dev/sda");
    // The time-out is reported as such, not decoded as a drive without security (-1).
    IdentifyDeviceSecurityFeatureBits bits = {};
    EXPECT_EQ(cSSDSATAGetSecurityBitsFromIdentifyDevice("/dev/sda", h, &bits), VTRL_STATUS_DRIVER_ERROR);
    // The fault fires once; then the drive, which has the Security feature set, answers.
    EXPECT_EQ(cSSDSATAGetSecurityBitsFromIdentifyDevice("/dev/sda", h, &bits), VTRL_STATUS_SUCCESS);
}

// The returned registers of CK_COND commands in every sense form a machine may send.
TEST_F(OnBench, CheckConditionCommandsInEverySenseForm)
{
    for (const char *form : {"descriptor", "fixed-sat", "fixed-6.1", "fixed-always"}) {
        SCOPED_TRACE(form);
        std::string text = kMachine;
        text.replace(text.find("[drive sda]\ncontroller = ahci0\n"), 31,
                     std::string("[drive sda]\ncontroller = ahci0\nsense = ") + form + "\n");
        text.replace(text.find("[drive sdb]\ncontroller = ahci0\n"), 31,
                     std::string("[drive sdb]\ncontroller = ahci0\nsmart_threshold_exceeded = yes\nsense = ") + form +
                         "\n");
        text += "\n[fault]\ndrive = sda\nopcode = 0xB0\nfeature = 0xDA\neffect = ata 0x04 0x51\n";
        text += "\n[fault]\ndrive = sda\nopcode = 0x30\neffect = ata 0x10 0x51\n";
        TearDown();
        open(text);
        void *h = openDisk("/dev/sda");
        VTRL_SMART_STATUS smart = VTRL_SMART_STATUS_GOOD;
        EXPECT_NE(sendATASmartReturnStatusCommand("/dev/sda", h, &smart), VTRL_STATUS_SUCCESS);
        u8 sector[512];
        memset(sector, 0x5A, sizeof sector);
        u64 lba = 0x0123456;
        EXPECT_NE(sendATAWriteSectorsCommand("/dev/sda", h, VTRL_FALSE, sector, 512, 1, &lba), VTRL_STATUS_SUCCESS);
        // The faults fired once; the same commands now succeed and read their registers.
        ASSERT_EQ(sendATASmartReturnStatusCommand("/dev/sda", h, &smart), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(smart, VTRL_SMART_STATUS_GOOD);
        ASSERT_EQ(sendATAWriteSectorsCommand("/dev/sda", h, VTRL_TRUE, sector, 512, 1, &lba), VTRL_STATUS_SUCCESS);
        u8 back[512] = {};
        ASSERT_EQ(sendATAReadSectorsCommand("/dev/sda", h, VTRL_FALSE, back, 512, 1, &lba), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(back[511], 0x5A);

        void *tripped = openDisk("/dev/sdb");
        ASSERT_EQ(sendATASmartReturnStatusCommand("/dev/sdb", tripped, &smart), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(smart, VTRL_SMART_STATUS_BAD);
    }
}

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

// Which disks hold the running system, on machines that mount their root and /boot in the ways
// real ones do. Every erase refuses a disk named here.
class BootDevice : public OnBench {
protected:
    void reopen(const std::string &benchText)
    {
        TearDown();
        open(benchText);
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
        reopen(machine(c.mounts, c.volumes));
        EXPECT_EQ(verdicts(), c.expected);
    }
}

TEST_F(BootDevice, WithoutAMountTableTheRootIsStillFoundByItsDevice)
{
    reopen(machine("boot = sdb1"));
    fs::remove(root() / "etc/mtab");
    EXPECT_EQ(verdicts(), "sda=0 sdb=1 sdc=0");
}

TEST_F(BootDevice, TheSourceNameStillSaysYesWhereNumbersDisagree)
{
    // A mount table left over from another boot: /dev/sda1 by name, sdb1 by the root's device.
    reopen(machine("boot = sdb1"));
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
        // Walked level by level, twenty layers sixteen levels deep would never end.
        {"an overlay root whose layers are the root itself", "boot = none",
         [](const fs::path &r) {
             std::string layers = "/";
             for (int i = 0; i < 19; ++i) layers += ":/";
             std::ofstream(r / "etc/mtab") << "overlay / overlay rw,lowerdir=" << layers << ",upperdir=/ 0 0\n";
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reopen(machine(c.mounts, "[volume md0]\nslaves = sda1 sdc1\n"));
        c.tamper(root());
        EXPECT_EQ(verdicts(), "sda=1 sdb=1 sdc=1");
    }
}

TEST_F(BootDevice, ADriveThatCannotBeExaminedCountsAsTheSystemsDisk)
{
    reopen(machine("boot = sdb1"));
    unsigned char bootable = 7;
    char missing[] = "/dev/sdq";
    EXPECT_EQ(VTRLIsBootDevice(missing, &bootable), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(bootable, 1);
    EXPECT_EQ(VTRLIsBootDevice(nullptr, &bootable), VTRL_STATUS_INVALID_PARAMETER);
}

}  // namespace
