// The drive's capacity through the library: native maximum, SET MAX with its refusals and its
// restore, standby, and sector reads and writes.
#include <cstring>

#include "settings_bench.h"
#include "vtrllib.h"

namespace {

// kNativeMax is the last addressable LBA, one below the sector count. Every capacity check adds
// one back, so kNativeMax returned by the native read means the full kSectors are visible.
constexpr uint64_t kSectors = 500118192, kNativeMax = kSectors - 1;
const std::string kMaker = "Vantrel SSD M310 256GB";
// Each drive's extra keys are appended after this line, so the trailing newline starts them on a
// line of their own.
const std::string kSectorsKey = "sectors = " + std::to_string(kSectors) + "\n";
// These opcodes are compared against what the bench records as sent to the drive.
constexpr int kReadNativeMax = 0x27, kSetMax = 0x37, kAccessibleMax = 0x78, kStandby = 0xE0;

class Capacity : public SettingsBench {};

TEST_F(Capacity, SetMaxShrinksTheDriveAndZeroGivesItsCapacityBackAfterAPowerCycle)
{
    open(benchWith({{"sda", kMaker, kSectorsKey + "hpa = 1"}}));
    // The operator power-cycles the drive once the library has sent it to standby.
    setFaults("[fault]\ndrive = sda\nopcode = 0xE0\neffect = hotplug\n");
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    u64 native = 0;
    ASSERT_EQ(vtrlGetNativeMaxLBA(h, &native), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(native, kNativeMax);
    // The record is cleared after the native read here, so the expected list below shows that
    // vtrlSetMaxLBA issues its own READ NATIVE MAX rather than relying on this one.
    clearRecord("sda");

    // The value 7 shows that the library overwrites the flag with 1 instead of leaving the
    // caller's value.
    u8 powerCycle = 7;
    // A new maximum LBA of 99999 gives 99999 + 1 = 100000 sectors, which is the capacity checked
    // after reopening.
    ASSERT_EQ(vtrlSetMaxLBA(h, 99999, &powerCycle), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(powerCycle, 1);
    // Back to back, as the drive demands, the kept form (COUNT 1), then standby; nothing else.
    const std::vector<AtaSent> expected = {{kReadNativeMax, 0, 0, 0}, {kSetMax, 0, 1, 99999}, {kStandby, 0, 0, 0}};
    EXPECT_EQ(ataSent("sda"), expected);
    // The record counts every command of any kind, so three entries means nothing beyond the three
    // listed ATA commands reached the drive.
    EXPECT_EQ(record("sda").size(), 3u);
    // The handle is closed and the drive reopened, because after the hotplug only a fresh open
    // sees the shrunk drive.
    closeAll();

    h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(capacityNow(h), 100000u);
    ASSERT_EQ(vtrlGetNativeMaxLBA(h, &native), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(native, kNativeMax);
    powerCycle = 0;
    // A new maximum of 0 asks for the native capacity back. It still reports that a power cycle is
    // needed.
    ASSERT_EQ(vtrlSetMaxLBA(h, 0, &powerCycle), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(powerCycle, 1);
    EXPECT_EQ(capacityNow(h), kSectors);
}

TEST_F(Capacity, ASecondSetBeforeThePowerCycleFailsWithoutStandby)
{
    open(benchWith({{"sda", kMaker, kSectorsKey + "hpa = 1"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    u8 powerCycle = 0;
    ASSERT_EQ(vtrlSetMaxLBA(h, 99999, &powerCycle), VTRL_STATUS_SUCCESS);
    clearRecord("sda");
    powerCycle = 0;
    // No hotplug fault is set in this test, so the drive has not been power cycled since the first
    // SET MAX, and this second one must fail.
    EXPECT_NE(vtrlSetMaxLBA(h, 0, &powerCycle), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(powerCycle, 1);
    const std::vector<int> sent = {kReadNativeMax, kSetMax};
    // The failing SET MAX ends the sequence, so no standby follows it.
    EXPECT_EQ(opcodesSent("sda"), sent);
    // The first SET MAX remains in force: 99999 + 1 sectors.
    EXPECT_EQ(capacityNow(h), 100000u);
}

TEST_F(Capacity, RefusalsSendNothingThatChangesTheDrive)
{
    const struct {
        const char *name, *node, *model, *keys;
        u64 newMax;
        VTRL_STATUS status;
        // Refusals on a drive of this maker still set the flag to 1. The maker refusal and the
        // boot-drive refusal leave it as the caller had it.
        u8 powerCycle;  // 0: left as the caller had it
        std::vector<int> sent;
    } cases[] = {
        {"above the native maximum", "sda", "Vantrel SSD M310 256GB", "hpa = 1", kNativeMax + 1, VTRL_STATUS_CANNOT_SET_MAX_LBA_GREATER, 1, {kReadNativeMax}},
        {"equal to it", "sdb", "Vantrel SSD M310 256GB", "hpa = 1", kNativeMax, VTRL_STATUS_SUCCESS, 1, {kReadNativeMax, kSetMax, kStandby}},
        {"without the Host Protected Area", "sdc", "Vantrel SSD M310 256GB", "", 1000, VTRL_STATUS_LBA48_NOT_SUPPORTED, 1, {}},
        {"Accessible Max Address alone", "sdd", "Vantrel SSD M310 256GB", "amac = 1", 1000, VTRL_STATUS_LBA48_NOT_SUPPORTED, 1, {}},
        {"without 48-bit addressing", "sde", "Vantrel SSD M310 256GB", "hpa = 1\nidentify_word.83 = 0x7000", 1000, VTRL_STATUS_LBA48_NOT_SUPPORTED, 1, {}},
        {"another maker's drive", "sdf", "Orbis 860 EVO 500GB", "hpa = 1", 1000, VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED, 0, {}},
        {"the boot drive", "sdg", "Vantrel SSD M310 256GB", "hpa = 1", 1000, VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE, 0, {}},
    };
    std::vector<BenchDrive> drives;
    for (const auto &c : cases) drives.push_back({c.node, c.model, kSectorsKey + c.keys});
    // The boot drive is named by its partition, sdg1, and that marks the whole sdg drive as the
    // boot drive.
    open(benchWith(drives, "boot = sdg1\n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VTRL_HANDLE h = openDevice(std::string("/dev/") + c.node);
        ASSERT_NE(h, nullptr);
        clearRecord(c.node);
        u8 powerCycle = 0;
        EXPECT_EQ(vtrlSetMaxLBA(h, c.newMax, &powerCycle), c.status);
        EXPECT_EQ(powerCycle, c.powerCycle);
        EXPECT_EQ(opcodesSent(c.node), c.sent);
        u64 native = 0;
        // Cases refused before any command must also refuse the native-maximum read with the same
        // status. The boot-drive case is left out of this check.
        if (c.sent.empty() && c.status != VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE) {
            EXPECT_EQ(vtrlGetNativeMaxLBA(h, &native), c.status) << "the native maximum is refused alike";
        }
    }
}

TEST_F(Capacity, AccessibleMaxAddressDrivesUseItsCommands)
{
    // With both HPA and Accessible Max Address present, the set uses the Accessible Max Address
    // commands.
    open(benchWith({{"sda", kMaker, kSectorsKey + "hpa = 1\namac = 1"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    clearRecord("sda");
    u8 powerCycle = 0;
    ASSERT_EQ(vtrlSetMaxLBA(h, 1999, &powerCycle), VTRL_STATUS_SUCCESS);
    // The sequence mirrors the HPA one: a first command with no address, then one carrying 1999,
    // then standby. The capacity becomes 1999 + 1 = 2000 sectors.
    const std::vector<AtaSent> expected = {{kAccessibleMax, 0x0000, 0, 0}, {kAccessibleMax, 0x0001, 0, 1999}, {kStandby, 0, 0, 0}};
    EXPECT_EQ(ataSent("sda"), expected);
    EXPECT_EQ(capacityNow(h), 2000u);
}

TEST_F(Capacity, EachFailingCommandIsReportedAndStopsTheSequence)
{
    const struct {
        const char *fault;
        std::vector<int> sent;
    } cases[] = {
        {"opcode = 0x27\neffect = ata 0x04 0x51", {kReadNativeMax}},
        {"opcode = 0x37\neffect = ata 0x04 0x51", {kReadNativeMax, kSetMax}},
        {"opcode = 0xE0\neffect = ata 0x04 0x51", {kReadNativeMax, kSetMax, kStandby}},
        {"opcode = 0x37\neffect = errno EIO", {kReadNativeMax, kSetMax}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        // A bench left open by the previous case is torn down, so each fault starts from an
        // unchanged drive and an empty fault list.
        if (!dir().empty()) TearDown();
        open(benchWith({{"sda", kMaker, kSectorsKey + "hpa = 1"}}));
        setFaults(std::string("[fault]\n") + c.fault + "\n");
        VTRL_HANDLE h = openDevice("/dev/sda");
        ASSERT_NE(h, nullptr);
        clearRecord("sda");
        u8 powerCycle = 0;
        // Each case lists the command the fault hits as the last one sent, so no later command
        // goes out after a failure, whether it is an ATA error or an errno from the transport.
        const VTRL_STATUS status = vtrlSetMaxLBA(h, 99999, &powerCycle);
        EXPECT_NE(status, VTRL_STATUS_SUCCESS);
        // The power-cycle flag is set even when a command fails.
        EXPECT_EQ(powerCycle, 1);
        EXPECT_EQ(opcodesSent("sda"), c.sent);
    }
}

TEST_F(Capacity, ANativeMaximumBelowTheDrivesCapacityIsNoMaximum)
{
    // The drive claims more sectors in IDENTIFY than its native maximum allows.
    open(benchWith({{"sda", kMaker, kSectorsKey + "hpa = 1\nidentify_word.102 = 0x0100"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    clearRecord("sda");
    // The output is preset to 12345 to show that a refused native maximum leaves the caller's
    // value untouched.
    u64 native = 12345;
    EXPECT_EQ(vtrlGetNativeMaxLBA(h, &native), VTRL_STATUS_FAILURE);
    EXPECT_EQ(native, 12345u);
    u8 powerCycle = 0;
    EXPECT_EQ(vtrlSetMaxLBA(h, 0, &powerCycle), VTRL_STATUS_FAILURE);
    // One native read comes from vtrlGetNativeMaxLBA and one from vtrlSetMaxLBA. The set stops
    // after its own read, so no SET MAX is sent.
    const std::vector<int> sent = {kReadNativeMax, kReadNativeMax};
    EXPECT_EQ(opcodesSent("sda"), sent);
}

TEST_F(Capacity, StandbyOnlyOnTheMakersDrivesAndNeverOnTheBootDrive)
{
    // These drives have no hpa key, because standby does not depend on the Host Protected Area.
    open(benchWith({{"sda", kMaker, ""}, {"sdb", kMaker, ""}, {"sdc", "Orbis 860 EVO 500GB", ""}}, "boot = sdb1\n"));
    VTRL_HANDLE a = openDevice("/dev/sda"), boot = openDevice("/dev/sdb"), other = openDevice("/dev/sdc");
    ASSERT_TRUE(a && boot && other);
    for (const char *node : {"sda", "sdb", "sdc"}) clearRecord(node);
    EXPECT_EQ(vtrlIssueStandbyImmediate(a), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(powerMode(a), 0x00);
    EXPECT_EQ(vtrlIssueStandbyImmediate(boot), VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE);
    EXPECT_EQ(vtrlIssueStandbyImmediate(other), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_TRUE(record("sdb").empty());
    EXPECT_TRUE(record("sdc").empty());
    // With no drive named, the fault applies to every drive, so the standby to sda now fails with
    // the drive's error.
    setFaults("[fault]\nopcode = 0xE0\neffect = ata 0x04 0x51\n");
    EXPECT_EQ(vtrlIssueStandbyImmediate(a), kAborted);
}

class Sectors : public SettingsBench {
protected:
    void SetUp() override
    {
        // sdb is the boot drive and sdc is another maker's drive. The tests open them as they
        // need, and only sda's record is cleared here.
        open(benchWith({{"sda", kMaker, kSectorsKey}, {"sdb", kMaker, ""}, {"sdc", "Orbis 860 EVO 500GB", ""}},
                       "boot = sdb1\n"));
        a = openDevice("/dev/sda");
        ASSERT_NE(a, nullptr);
        clearRecord("sda");
    }
    VTRL_HANDLE a = nullptr;
};

TEST_F(Sectors, WrittenSectorsReadBackAsDmaExtCommands)
{
    std::vector<u8> data(3 * 512);
    // The pattern i * 7 + 1 makes bytes differ across the three sectors, so a sector stored at the
    // wrong address would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + 1);
    // The write covers the last three sectors: kNativeMax - 2 through kNativeMax. The last of them
    // holds bytes 1024 to 1535 of the buffer.
    ASSERT_EQ(vtrlWriteLBA(a, kNativeMax - 2, 3, data.data(), 3 * 512), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(storedSector("sda", kNativeMax), std::vector<u8>(data.begin() + 1024, data.end()));
    std::vector<u8> back(4 * 512, 0xEE);
    // A buffer longer than the count: only the count moves.
    ASSERT_EQ(vtrlReadLBA(a, kNativeMax - 2, 3, back.data(), static_cast<u32>(back.size())), VTRL_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(back[3 * 512], 0xEE);
    // Both commands carry count 3 at kNativeMax - 2, the write first and then the read.
    const std::vector<AtaSent> expected = {{0x35, 0, 3, kNativeMax - 2}, {0x25, 0, 3, kNativeMax - 2}};
    EXPECT_EQ(ataSent("sda"), expected);
    // The transfer length follows the count, 3 * 512 = 1536, not the 2048-byte buffer.
    for (const drivesim::CommandRecord &r : record("sda")) EXPECT_EQ(r.dxferLen, 3u * 512);

    // Past the end: the drive refuses, nothing is written.
    EXPECT_NE(vtrlWriteLBA(a, kNativeMax, 2, data.data(), 2 * 512), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(storedSector("sda", kNativeMax), std::vector<u8>(data.begin() + 1024, data.end()));
}

TEST_F(Sectors, CountsAndBuffersThatDoNotFitAreRefusedBeforeTheDrive)
{
    std::vector<u8> buffer(2 * 512);
    const struct {
        const char *name;
        u16 count;
        u8 *buffer;
        u32 length;
    } cases[] = {
        {"count 0 (65536 to the drive)", 0, buffer.data(), 2 * 512},
        {"buffer one byte short", 2, buffer.data(), 2 * 512 - 1},
        {"count above the buffer", 3, buffer.data(), 2 * 512},
        {"no buffer", 1, nullptr, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The plugin holds to it whoever calls its slots, not only through the library.
        EXPECT_EQ(slots(a).vtmiReadLBA(cssd(a), 0, c.count, c.buffer, c.length), VTRL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(slots(a).vtmiWriteLBA(cssd(a), 0, c.count, c.buffer, c.length), VTRL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(vtrlWriteLBA(a, 0, c.count, c.buffer, c.length), VTRL_STATUS_INVALID_PARAMETER);
    }
    // Every refusal happens before the drive, so sda's record stays empty.
    EXPECT_TRUE(record("sda").empty());
}

TEST_F(Sectors, TheBootDriveIsReadButNeverWritten)
{
    VTRL_HANDLE boot = openDevice("/dev/sdb"), other = openDevice("/dev/sdc");
    ASSERT_TRUE(boot && other);
    clearRecord("sdb");
    std::vector<u8> data(512, 0x5A);
    // Writes to the boot drive are refused before any command is sent. Reads are allowed and
    // return the bench's zeroed sectors.
    EXPECT_EQ(vtrlWriteLBA(boot, 0, 1, data.data(), 512), VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE);
    EXPECT_TRUE(record("sdb").empty());
    EXPECT_EQ(vtrlReadLBA(boot, 0, 1, data.data(), 512), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(data, std::vector<u8>(512, 0));
    EXPECT_EQ(vtrlReadLBA(other, 0, 1, data.data(), 512), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(vtrlWriteLBA(other, 0, 1, data.data(), 512), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
}

TEST_F(Sectors, ADriveSwappedInTheBayIsNotWritten)
{
    // The fixture's bench is replaced by one that also holds sdx, which is left unplugged until
    // the swap.
    TearDown();
    open(benchWith({{"sda", kMaker, ""}, {"sdx", kMaker, "plugged = 0"}}));
    a = openDevice("/dev/sda");
    ASSERT_NE(a, nullptr);
    // Right after this read the operator swaps another drive into sda's bay.
    setFaults("[fault]\ndrive = sda\nopcode = 0x25\neffect = swap sdx\n");
    std::vector<u8> data(512, 0x77);
    ASSERT_EQ(vtrlReadLBA(a, 0, 1, data.data(), 512), VTRL_STATUS_SUCCESS);
    data.assign(512, 0x77);
    // After the swap, the write into sda's bay must fail. Sector 0 stays zero on both drives, so
    // the data reached neither drive.
    EXPECT_NE(vtrlWriteLBA(a, 0, 1, data.data(), 512), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(storedSector("sdx", 0), std::vector<u8>(512, 0));
    EXPECT_EQ(storedSector("sda", 0), std::vector<u8>(512, 0));
}

}  // namespace
