// The drive's user capacity (Host Protected Area, Accessible Max Address Configuration), the
// write cache and power management SET FEATURES, and STANDBY IMMEDIATE, as ACS defines them.
#include <gtest/gtest.h>

#include "drive/ata_drive.h"
#include "drive_test_support.h"

namespace drivesim::test {
namespace {

constexpr uint64_t kSectors = 500118192, kNativeMax = kSectors - 1;
constexpr uint8_t kAbrt = 0x04, kIdnf = 0x10;

struct CapacityFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    std::unique_ptr<Device> dev;

    void SetUp() override { profile.sectors = kSectors; }
    Device &drive()
    {
        if (!dev)
            dev = makeAtaDrive(profile, dir.path, clock);
        return *dev;
    }
    void key(const std::string &k, const std::string &v)
    {
        std::string error;
        ASSERT_TRUE(setProfileKey(profile, k, v, error)) << error;
    }
    // A non-data command with CK_COND: the descriptor sense carries the returned registers.
    ScsiResponse nonData(uint8_t command, uint16_t feature = 0, uint16_t count = 0, uint64_t lba = 0, bool ext = true)
    {
        return run(drive(), ata16(ext ? kNonData48 : kNonData, kCkCond, command, feature, count, lba, 0x40));
    }
    static bool failed(const ScsiResponse &r) { return (r.sense[21] & 0x01) != 0; }
    static uint8_t error(const ScsiResponse &r) { return r.sense[11]; }
    static uint64_t lba48(const ScsiResponse &r)
    {
        const uint8_t *s = r.sense;
        return uint64_t(s[15]) | uint64_t(s[17]) << 8 | uint64_t(s[19]) << 16 | uint64_t(s[14]) << 24 |
               uint64_t(s[16]) << 32 | uint64_t(s[18]) << 40;
    }
    std::vector<uint8_t> identify()
    {
        std::vector<uint8_t> id(512);
        run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id.data(), 512);
        return id;
    }
    uint64_t identifyCapacity()
    {
        std::vector<uint8_t> id = identify();
        uint64_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = n << 16 | idWord(id.data(), 100 + i);
        return n;
    }
    uint64_t readCapacityLast()
    {
        uint8_t cdb[16] = {0x9E, 0x10}, buf[32] = {};
        cdb[13] = sizeof buf;
        run(drive(), cdb, sizeof cdb, DataDir::FromDevice, buf, sizeof buf);
        uint64_t last = 0;
        for (int i = 0; i < 8; ++i)
            last = last << 8 | buf[i];
        return last;
    }
    // READ DMA EXT of one sector; the ERROR register, 0 when it worked.
    uint8_t readSector(uint64_t lba)
    {
        uint8_t buf[512];
        ScsiResponse r = run(drive(), ata16(kDma48, kFlagsIn, 0x25, 0, 1, lba, 0x40), DataDir::FromDevice, buf, 512);
        return r.status == 0 ? 0 : r.sense[11];
    }
    ScsiResponse setMax(uint64_t lba, bool keep)
    {
        EXPECT_FALSE(failed(nonData(0x27)));
        return nonData(0x37, 0, keep ? 1 : 0, lba);
    }
};

TEST_F(CapacityFixture, ReadNativeMaxOnlyWithTheHostProtectedArea)
{
    ScsiResponse r = nonData(0x27);
    EXPECT_TRUE(failed(r));
    EXPECT_EQ(error(r), kAbrt);

    dev.reset();
    key("hpa", "1");
    std::vector<uint8_t> id = identify();
    EXPECT_TRUE(idWord(id.data(), 82) & 0x0400);
    EXPECT_TRUE(idWord(id.data(), 85) & 0x0400);
    r = nonData(0x27);
    ASSERT_FALSE(failed(r));
    EXPECT_EQ(lba48(r), kNativeMax);
    EXPECT_EQ(r.sense[20] & 0x40, 0x40);
}

TEST_F(CapacityFixture, SetMaxAddressFollowsTheOrderingAndVolatilityRules)
{
    key("hpa", "1");
    // Not immediately after READ NATIVE MAX ADDRESS EXT: aborted, even with a command between.
    EXPECT_EQ(error(nonData(0x37, 0, 1, 1000)), kAbrt);
    ASSERT_FALSE(failed(nonData(0x27)));
    ASSERT_FALSE(failed(nonData(0xE5, 0, 0, 0, false)));
    EXPECT_EQ(error(nonData(0x37, 0, 1, 1000)), kAbrt);
    // Above the native maximum: IDNF.
    EXPECT_EQ(error(setMax(kNativeMax + 1, true)), kIdnf);
    EXPECT_EQ(identifyCapacity(), kSectors);

    // A kept setting: capacity, READ CAPACITY and the sectors follow it, over a power cycle.
    ASSERT_FALSE(failed(setMax(99999, true)));
    EXPECT_EQ(identifyCapacity(), 100000u);
    EXPECT_EQ(readCapacityLast(), 99999u);
    EXPECT_EQ(readSector(99999), 0);
    EXPECT_EQ(readSector(100000), kIdnf);
    // Only one kept setting per power-on.
    EXPECT_EQ(error(setMax(kNativeMax, true)), kIdnf);
    // A volatile one goes at the next power cycle, which brings back the kept one.
    ASSERT_FALSE(failed(setMax(49999, false)));
    EXPECT_EQ(identifyCapacity(), 50000u);
    drive().powerCycle();
    EXPECT_EQ(identifyCapacity(), 100000u);
    // Another process on the same machine (no power cycle) finds the drive as it was left.
    ASSERT_FALSE(failed(setMax(kNativeMax, true)));
    dev.reset();
    EXPECT_EQ(identifyCapacity(), kSectors);
    EXPECT_EQ(error(setMax(kNativeMax, true)), kIdnf);
}

TEST_F(CapacityFixture, AccessibleMaxAddressConfiguration)
{
    EXPECT_EQ(error(nonData(0x78, 0x0000)), kAbrt);
    dev.reset();
    key("amac", "1");
    std::vector<uint8_t> id = identify();
    EXPECT_TRUE(idWord(id.data(), 119) & 0x0100);
    EXPECT_TRUE(idWord(id.data(), 120) & 0x0100);
    EXPECT_FALSE(idWord(id.data(), 82) & 0x0400) << "ACS-3 drives with the configuration lack the HPA";
    ScsiResponse r = nonData(0x78, 0x0000);
    ASSERT_FALSE(failed(r));
    EXPECT_EQ(lba48(r), kNativeMax);
    EXPECT_EQ(error(nonData(0x78, 0x0001, 0, kNativeMax + 1)), kAbrt);
    ASSERT_FALSE(failed(nonData(0x78, 0x0001, 0, 1999)));  // no ordering rule here
    EXPECT_EQ(identifyCapacity(), 2000u);
    ASSERT_FALSE(failed(nonData(0x78, 0x0002)));
    EXPECT_EQ(error(nonData(0x78, 0x0001, 0, kNativeMax)), kAbrt);
    EXPECT_EQ(error(nonData(0x78, 0x0101)), kAbrt) << "FEATURE 15:8 are part of the subcommand";
    drive().powerCycle();
    EXPECT_EQ(identifyCapacity(), 2000u);  // always kept
    ASSERT_FALSE(failed(nonData(0x78, 0x0001, 0, kNativeMax)));
    EXPECT_EQ(identifyCapacity(), kSectors);
}

TEST_F(CapacityFixture, WriteCacheAndPowerManagementSettingsLastUntilPowerCycle)
{
    key("apm", "1");
    key("apm_level", "128");
    std::vector<uint8_t> id = identify();
    EXPECT_TRUE(idWord(id.data(), 85) & 0x0020);
    EXPECT_TRUE(idWord(id.data(), 83) & 0x0008);
    EXPECT_TRUE(idWord(id.data(), 86) & 0x0008);
    EXPECT_EQ(idWord(id.data(), 91), 128);

    EXPECT_FALSE(failed(nonData(0xEF, 0x82, 0, 0, false)));
    EXPECT_FALSE(failed(nonData(0xEF, 0x05, 0xFE, 0, false)));
    for (uint8_t reserved : {0x00, 0xFF})
        EXPECT_EQ(error(nonData(0xEF, 0x05, reserved, 0, false)), kAbrt) << int(reserved);
    id = identify();
    EXPECT_FALSE(idWord(id.data(), 85) & 0x0020);
    EXPECT_EQ(idWord(id.data(), 91), 0xFE);
    EXPECT_FALSE(failed(nonData(0xEF, 0x85, 0, 0, false)));
    EXPECT_FALSE(idWord(identify().data(), 86) & 0x0008);

    drive().powerCycle();
    id = identify();
    EXPECT_TRUE(idWord(id.data(), 85) & 0x0020);
    EXPECT_TRUE(idWord(id.data(), 86) & 0x0008);
    EXPECT_EQ(idWord(id.data(), 91), 128);
}

TEST_F(CapacityFixture, FeaturesADriveLacksAreAborted)
{
    key("identify_word.82", "0x0049");  // no volatile write cache
    for (uint8_t sub : {0x02, 0x82, 0x05, 0x85})
        EXPECT_EQ(error(nonData(0xEF, sub, 0x80, 0, false)), kAbrt) << int(sub);
    // Device automatic Partial to Slumber transitions: only a drive that reports them.
    EXPECT_EQ(error(nonData(0xEF, 0x10, 0x07, 0, false)), kAbrt);
    dev.reset();
    key("daps", "1");
    std::vector<uint8_t> id = identify();
    EXPECT_TRUE(idWord(id.data(), 76) & 0x4000);
    EXPECT_TRUE(idWord(id.data(), 78) & 0x0080);
    EXPECT_FALSE(idWord(id.data(), 79) & 0x0080);
    ASSERT_FALSE(failed(nonData(0xEF, 0x10, 0x07, 0, false)));
    EXPECT_TRUE(idWord(identify().data(), 79) & 0x0080);
}

TEST_F(CapacityFixture, StandbyImmediateUntilTheMediaIsNeeded)
{
    EXPECT_EQ(nonData(0xE5, 0, 0, 0, false).sense[13], 0xFF);
    ASSERT_FALSE(failed(nonData(0xE0, 0, 0, 0, false)));
    EXPECT_EQ(nonData(0xE5, 0, 0, 0, false).sense[13], 0x00);
    identify();  // needs no media
    EXPECT_EQ(nonData(0xE5, 0, 0, 0, false).sense[13], 0x00);
    EXPECT_EQ(readSector(0), 0);
    EXPECT_EQ(nonData(0xE5, 0, 0, 0, false).sense[13], 0xFF);
    ASSERT_FALSE(failed(nonData(0xE0, 0, 0, 0, false)));
    drive().powerCycle();
    EXPECT_EQ(nonData(0xE5, 0, 0, 0, false).sense[13], 0xFF);
}

}  // namespace
}  // namespace drivesim::test
