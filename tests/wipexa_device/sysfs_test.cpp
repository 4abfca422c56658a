// Disks as the kernel shows them: a small /sys, /dev and /etc/mtab under a temporary root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "scripted_door_wipexa.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace fs = std::filesystem;

namespace {

struct DiskSpec {
    std::string name;
    std::string hostPath = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    std::string vendor = "ATA     ";
    std::string removable = "0";
    std::string size = "1000215216";
    std::string maxKb = "512";
    std::string bus = "scsi";
    unsigned minor = 0;
};

class SysRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root / "sys/block");
        fs::create_directories(root / "dev");
        fs::create_directories(root / "etc");
        door.bindWipexa();
        door.answerAll(testsupport::Answer{});
    }

    static void write(const fs::path &p, const std::string &text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    // /sys/block/<name> -> ../devices/<hostPath>/block/<name>, the disk's attributes, its
    // SCSI device with vendor and subsystem link, and the device node.
    void addDisk(const DiskSpec &d)
    {
        const fs::path scsiDev = root / "sys/devices" / d.hostPath;
        const fs::path block = scsiDev / "block" / d.name;
        write(scsiDev / "vendor", d.vendor + "\n");
        fs::create_directories(root / "sys/bus" / d.bus);
        fs::create_symlink(fs::relative(root / "sys/bus" / d.bus, scsiDev), scsiDev / "subsystem");
        write(block / "removable", d.removable + "\n");
        write(block / "size", d.size + "\n");
        write(block / "queue/max_hw_sectors_kb", d.maxKb + "\n");
        fs::create_symlink("../../../" + fs::path(d.hostPath).filename().string(), block / "device");
        fs::create_symlink("../devices/" + d.hostPath + "/block/" + d.name, root / "sys/block" / d.name);
        write(root / "dev" / d.name, "");
        door.setNode("/dev/" + d.name, testsupport::ScriptedDoor::Node{S_IFBLK, 8, d.minor, 0});
    }

    void addOtherBlock(const std::string &name)
    {
        fs::create_directories(root / "sys/devices/virtual/block" / name);
        fs::create_symlink("../devices/virtual/block/" + name, root / "sys/block" / name);
    }

    std::vector<std::string> enumerate(u32 capacity, VTRL_STATUS &status)
    {
        std::vector<VTRL_DEVICE_NAME> names(capacity + 1);
        memset(names.data(), 0, names.size() * sizeof(VTRL_DEVICE_NAME));
        strcpy(names[capacity], "canary");
        u32 count = capacity;
        status = VTRLUtilsEnumerateDevices(names.data(), &count);
        EXPECT_STREQ(names[capacity], "canary");
        std::vector<std::string> out;
        for (u32 i = 0; i < count; ++i) out.push_back(names[i]);
        return out;
    }

    testsupport::ScriptedDoor door;
    const fs::path root{door.root};
};

TEST_F(SysRoot, EnumerationSortsWholeDisksAndLeavesOutTheRest)
{
    DiskSpec sdb{"sdb"}, sda{"sda"}, sdc{"sdc"}, sdaa{"sdaa"}, stick{"sdd"};
    sdaa.removable = "1";  // found as "sda" by a substring match, it would hide sda
    stick.removable = "1";
    for (DiskSpec *d : {&sdb, &sda, &sdc, &sdaa, &stick}) {
        d->hostPath = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:" + d->name + ":0";
        addDisk(*d);
    }
    for (const char *other : {"loop0", "sr0", "dm-0", "md127", "ram0", "fd0"}) addOtherBlock(other);
    VTRL_STATUS status;
    EXPECT_EQ(enumerate(32, status), (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc"}));
    EXPECT_EQ(status, VTRL_STATUS_SUCCESS);
}

TEST_F(SysRoot, EnumerationBeyondCapacityReportsMoreDevices)
{
    for (const char *name : {"sdc", "sda", "sdb"}) {
        DiskSpec d{name};
        d.hostPath = std::string("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:") + name + ":0";
        addDisk(d);
    }
    VTRL_STATUS status;
    std::vector<std::string> names = enumerate(2, status);
    EXPECT_EQ(status, VTRL_STATUS_MORE_DEVICES_PRESENT);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_LT(names[0], names[1]);
}

TEST_F(SysRoot, EnumerationWithoutSysBlockFindsNothing)
{
    fs::remove_all(root / "sys");
    VTRL_STATUS status;
    EXPECT_TRUE(enumerate(32, status).empty());
    EXPECT_EQ(status, VTRL_STATUS_SUCCESS);
}

TEST_F(SysRoot, OpenRefusesWhatIsNotAWholeDisk)
{
    addDisk(DiskSpec{"sda"});
    write(root / "dev/sda1", "");
    door.setNode("/dev/sda1", testsupport::ScriptedDoor::Node{S_IFBLK, 8, 1, 0});
    write(root / "dev/notes", "");
    door.setNode("/dev/locked", testsupport::ScriptedDoor::Node{S_IFBLK, 8, 32, EACCES});
    door.setNode("/dev/gone", testsupport::ScriptedDoor::Node{S_IFBLK, 8, 48, ENODEV});
    // The node looks like a disk but vanished before open: nothing may be created in its place.
    door.setNode("/dev/sdz", testsupport::ScriptedDoor::Node{S_IFBLK, 65, 160, 0});

    const struct {
        const char *name;
        VTRL_STATUS status;
    } cases[] = {
        {"/dev/sda1", VTRL_STATUS_INVALID_DEVICE},
        {"/dev/notes", VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED},
        {"/dev/nothing", VTRL_STATUS_INVALID_DEVICE},
        {"/dev/locked", VTRL_STATUS_ACCESS_DENIED},
        {"/dev/gone", VTRL_STATUS_INVALID_DEVICE},
        {"/dev/sdz", VTRL_STATUS_INVALID_DEVICE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        void *handle = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(VTRLOpenDevice(const_cast<char *>(c.name), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &handle), c.status);
        EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
    }
    EXPECT_FALSE(fs::exists(root / "dev/sdz"));
    EXPECT_FALSE(fs::exists(root / "dev/nothing"));

    // A name longer than a device name holds is refused, not cut down to another node's name.
    const std::string fits = "/dev/" + std::string(250, 'x');
    write(root / fits.substr(1), "");
    door.setNode(fits, testsupport::ScriptedDoor::Node{S_IFBLK, 8, 64, 0});
    std::string tooLong = fits + "-part";
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(VTRLOpenDevice(tooLong.data(), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &handle), VTRL_STATUS_INVALID_DEVICE);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
    EXPECT_EQ(VTRLOpenDevice(nullptr, SIOFM_READWRITE, ACCESS_SYNCHRONOUS, nullptr), VTRL_STATUS_INVALID_PARAMETER);
}

TEST_F(SysRoot, OpenFollowsASymbolicLinkToTheDisk)
{
    addDisk(DiskSpec{"sda"});
    fs::create_directories(root / "dev/disk/by-id");
    fs::create_symlink("../../sda", root / "dev/disk/by-id/ata-Bench_SSD");
    void *handle = nullptr;
    char name[] = "/dev/disk/by-id/ata-Bench_SSD";
    ASSERT_EQ(VTRLOpenDevice(name, SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &handle), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(static_cast<PDEVHANDLE_LINUX>(handle)->osDeviceName, name);
    EXPECT_EQ(VTRLCloseDevice(handle), VTRL_STATUS_SUCCESS);
}

TEST_F(SysRoot, ResolvedPathsNeverLeaveTheRoot)
{
    // A sibling directory whose name merely starts with the root's is outside it.
    const fs::path sibling = root.string() + "-elsewhere";
    fs::create_directories(sibling / "bus/scsi");
    fs::create_directories(root / "sys/bus/scsi");
    fs::create_symlink(sibling / "bus/scsi", root / "sys/outside");
    fs::create_symlink(root / "sys/bus/scsi", root / "sys/inside");
    char out[PATH_MAX];
    EXPECT_EQ(VtrlHostRealpath("/sys/outside", out), nullptr);
    ASSERT_NE(VtrlHostRealpath("/sys/inside", out), nullptr);
    EXPECT_STREQ(out, "/sys/bus/scsi");
    fs::remove_all(sibling);
}

struct ClassCase {
    const char *name;
    std::string hostPath, vendor, bus;
    bool identifyWorks;
    VTRL_DEVICE_INTERFACE dev;
    VTRL_HOST_INTERFACE host;
};

TEST_F(SysRoot, InterfaceClassification)
{
    const std::vector<ClassCase> cases = {
        {"sata behind ahci", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "ATA     ", "scsi", true,
         VTRL_DEVICE_INTERFACE_ATA, VTRL_HOST_INTERFACE_SCSI},
        {"usb bridge with sat", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "JMicron ",
         "scsi", true, VTRL_DEVICE_INTERFACE_ATA, VTRL_HOST_INTERFACE_USB},
        {"usb stick without sat", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "Generic ",
         "scsi", false, VTRL_DEVICE_INTERFACE_UNKNOWN, VTRL_HOST_INTERFACE_UNKNOWN},
        {"ata host, other vendor text", "pci0000:00/0000:00:1f.1/ata3/host2/target2:0:0/2:0:0:0", "Bench   ", "scsi",
         true, VTRL_DEVICE_INTERFACE_ATA, VTRL_HOST_INTERFACE_ATA},
        {"sas disk", "pci0000:00/0000:03:00.0/host1/port-1:0/end_device-1:0/target1:0:0/1:0:0:0", "SEAGATE ", "scsi",
         true, VTRL_DEVICE_INTERFACE_SAS, VTRL_HOST_INTERFACE_SCSI},
        {"not on a scsi bus", "virtual/block/vda-host", "", "virtio", true, VTRL_DEVICE_INTERFACE_UNKNOWN,
         VTRL_HOST_INTERFACE_UNKNOWN},
    };
    int n = 0;
    for (const ClassCase &c : cases) {
        SCOPED_TRACE(c.name);
        DiskSpec d;
        d.name = "sd" + std::string(1, static_cast<char>('a' + n++));
        d.hostPath = c.hostPath;
        d.vendor = c.vendor;
        d.bus = c.bus;
        addDisk(d);
        testsupport::Answer answer;
        if (c.identifyWorks) {
            answer.dataIn.assign(512, 0x11);
        } else {
            answer.status = 0x02;
            answer.driverStatus = 0x08;
            answer.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x20, 0x00};
        }
        door.answerAll(answer);
        std::string path = "/dev/" + d.name;
        void *handle = nullptr;
        ASSERT_EQ(VTRLOpenDevice(path.data(), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &handle), VTRL_STATUS_SUCCESS);
        VTRL_DEVICE_INTERFACE dev;
        ASSERT_EQ(VTRLUtilsGetDeviceInterface(handle, &dev), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(dev, c.dev);
        EXPECT_EQ(VTRLGetHostInterfaceForDevice(handle), c.host);
        EXPECT_EQ(getHostInterfaceForDevice(handle), c.host);
        VTRLCloseDevice(handle);
    }
}

TEST_F(SysRoot, TransferLimitComesFromTheQueue)
{
    const struct {
        const char *text;
        u64 bytes;
    } cases[] = {{"1", 512}, {"512", 262144}, {"0x10", 8192}, {"32767", 32767ull * 512}, {"junk", 0}, {"", 0}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        DiskSpec d;
        d.name = "sd" + std::string(1, static_cast<char>('a' + n++));
        d.hostPath = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:" + d.name + ":0";
        d.maxKb = c.text;
        addDisk(d);
        std::string path = "/dev/" + d.name;
        void *handle = nullptr;
        ASSERT_EQ(VTRLOpenDevice(path.data(), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &handle), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(static_cast<PDEVHANDLE_LINUX>(handle)->maxTransferLen, c.bytes);
        VTRLCloseDevice(handle);
    }
}

TEST_F(SysRoot, DeviceSizeInBytes)
{
    DiskSpec big{"sda"};
    big.size = "4294967296";  // 2 TiB in sectors: above 2^31
    addDisk(big);
    DEVHANDLE_LINUX h = testsupport::scriptedHandle();
    u64 size = 0;
    char sda[] = "/dev/sda";
    ASSERT_EQ(VTRLUtilsGetDeviceSize(&h, sda, &size), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(size, 4294967296ull * 512);

    write(root / "sys/block/sda/size", "12x\n");
    EXPECT_EQ(VTRLUtilsGetDeviceSize(&h, sda, &size), VTRL_STATUS_FAILURE);
    write(root / "sys/block/sda/size", "99999999999999999999\n");
    EXPECT_EQ(VTRLUtilsGetDeviceSize(&h, sda, &size), VTRL_STATUS_FAILURE);
    char missing[] = "/dev/sdq", shortName[] = "sda", traversal[] = "/dev/../../etc";
    EXPECT_EQ(VTRLUtilsGetDeviceSize(&h, missing, &size), VTRL_STATUS_FAILURE);
    EXPECT_EQ(VTRLUtilsGetDeviceSize(&h, shortName, &size), VTRL_STATUS_FAILURE);
    EXPECT_EQ(VTRLUtilsGetDeviceSize(&h, traversal, &size), VTRL_STATUS_FAILURE);
    EXPECT_EQ(VTRLUtilsGetDeviceSize(nullptr, sda, &size), VTRL_STATUS_FAILURE);
}

TEST(DeviceNames, FriendlyAndDisplayNames)
{
    char out[256];
    char sda[] = "/dev/sda", bare[] = "sda";
    ASSERT_EQ(VTRLGetFriendlyName(sda, out), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(out, "sda");
    EXPECT_EQ(VTRLGetFriendlyName(bare, out), VTRL_STATUS_INVALID_PARAMETER);
    std::string longName = "/dev/" + std::string(400, 'x');
    ASSERT_EQ(VTRLGetOSName(out, longName.data()), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(strlen(out), 255u);
    char upper[] = "/dev/SDA";
    EXPECT_EQ(VTRLCompareDisplayNames(upper, sda), 0);
}

}  // namespace
