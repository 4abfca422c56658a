// Enumeration of a simulated machine's drives by type, the door bound in-process to a bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench_texts.h"
#include "in_process_bench.h"
#include "library_support.h"

namespace fs = std::filesystem;

namespace {

namespace benches = testsupport::benches;

// Two of the maker's models on SATA, one behind a USB bridge, another maker's SATA drive, a SAS
// disk on a RAID HBA and a removable stick that is never listed.
const std::string kMachine = "clock = virtual\nboot = sdc1\n\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n\n" +
                             benches::driveSection("sda", benches::makerM300()) + "\n" +
                             benches::driveSection("sdb", benches::makerM310()) + R"(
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
model = ST600MM0009
serial = W0M1ABCD
firmware = N003
sectors = 1172123568
)";

}  // namespace

class EnumerateOnBench : public testsupport::WipexaBenchTest {
protected:
    void SetUp() override
    {
        open(kMachine);
        testplugins::installBenchPlugins();
        ASSERT_EQ(vtrlLibraryInit(VTRL_LEVEL_SILENT, nullptr), VTRL_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(testplugins::openPluginHandles, 0) << "every device opened to learn its type was closed";
        vtrlLibraryCleanup();
        WipexaBenchTest::TearDown();
    }

    std::vector<std::string> list(VTRL_DEVICE_TYPE type, VTRL_STATUS expected, u32 capacity = 32)
    {
        VTRL_DEVICE_NAME names[32] = {};
        u32 count = capacity;
        EXPECT_EQ(vtrlEnumerateDevices(type, names, &count), expected);
        return std::vector<std::string>(names, names + std::min(count, capacity));
    }

    size_t commandsTo(const std::string &drive) { return record(drive).size(); }
};

TEST_F(EnumerateOnBench, AllTypesListsEveryFixedDiskWithoutOpeningAny)
{
    EXPECT_EQ(list(VTRL_DEVICE_TYPE_ALL, VTRL_STATUS_SUCCESS),
              (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}));
    for (const char *drive : {"sda", "sdb", "sdc", "sdd", "sde", "sdf"}) EXPECT_EQ(commandsTo(drive), 0u) << drive;
    EXPECT_FALSE(fs::exists(fs::path(bench->root()) / "tmp/VTRL_ESS_ZODsda"));
}

TEST_F(EnumerateOnBench, ATypeListsTheDrivesWithAllOfItsBits)
{
    const struct {
        VTRL_DEVICE_TYPE type;
        std::vector<std::string> drives;
    } cases[] = {
        {VTRL_DEVICE_TYPE_ATA_VANTREL_ALL, {"/dev/sda", "/dev/sdb", "/dev/sdd"}},
        {VTRL_DEVICE_TYPE_M_ALL, {"/dev/sda", "/dev/sdb", "/dev/sdd"}},
        {VTRL_DEVICE_TYPE_M310, {"/dev/sdb"}},
        {VTRL_DEVICE_TYPE_ATA_NOT_VANTREL, {"/dev/sdc"}},
        {VTRL_DEVICE_TYPE_ATA_ALL, {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}},
        {VTRL_DEVICE_TYPE_SCSI_NOT_VANTREL, {"/dev/sde"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(list(c.type, VTRL_STATUS_SUCCESS), c.drives);
    }
    EXPECT_EQ(list(VTRL_DEVICE_TYPE_W310, VTRL_STATUS_NO_DEVICES_FOUND), std::vector<std::string>{});
    EXPECT_EQ(commandsTo("sdf"), 0u) << "the removable stick is never opened";
}

TEST_F(EnumerateOnBench, TooSmallAListGetsTheFirstNamesAndTheFullCount)
{
    VTRL_DEVICE_NAME names[3] = {};
    u32 count = 2;
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ATA_VANTREL_ALL, names, &count), VTRL_STATUS_MORE_DEVICES_PRESENT);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(names[0], "/dev/sda");
    EXPECT_STREQ(names[1], "/dev/sdb");
    EXPECT_STREQ(names[2], "") << "nothing beyond the capacity is written";
}

TEST_F(EnumerateOnBench, CheckDeviceTypeMatchesByBits)
{
    EXPECT_EQ(checkDeviceType(const_cast<s8 *>("/dev/sdb"), VTRL_DEVICE_TYPE_M_ALL), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(checkDeviceType(const_cast<s8 *>("/dev/sdb"), VTRL_DEVICE_TYPE_M300), VTRL_STATUS_FAILURE);
    EXPECT_EQ(checkDeviceType(const_cast<s8 *>("/dev/sdc"), VTRL_DEVICE_TYPE_ATA_VANTREL_ALL), VTRL_STATUS_FAILURE);
    EXPECT_EQ(checkDeviceType(const_cast<s8 *>("/dev/sdz"), VTRL_DEVICE_TYPE_ATA_ALL), VTRL_STATUS_FAILURE);
    EXPECT_EQ(checkDeviceType(const_cast<s8 *>("/dev/sdz"), VTRL_DEVICE_TYPE_ALL), VTRL_STATUS_SUCCESS)
        << "no filter: nothing is opened";
}
