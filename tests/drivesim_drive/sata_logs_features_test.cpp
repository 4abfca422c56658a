// The IDENTIFY DEVICE data log (30h), the maker's SATA PHY configuration log (A2h) and the SATA
// features SET FEATURES enables and disables (Device Sleep and its neighbours).
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>

#include "drive/ata_drive.h"
#include "drive_test_support.h"

namespace drivesim::test {
namespace {

// Tests the simulated ATA drive's IDENTIFY DEVICE data log, its optional PHY configuration log and
// its SATA feature enables by sending ATA PASS-THROUGH (16) commands through run() and checking
// the bytes that come back. The fixture builds the drive lazily on the first drive() call from
// profile, dir and clock. A test therefore edits profile first. It calls dev.reset() to make the
// next call build a drive with new settings, or to stand in for another process over the same
// state directory. readLog, writeLog, setFeatures and identifyWord each reduce one command's
// outcome to a buffer, a pass/fail flag or a single word.
struct LogsFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    std::unique_ptr<Device> dev;
    Device &drive()
    {
        if (!dev)
            dev = makeAtaDrive(profile, dir.path, clock);
        return *dev;
    }
    // READ LOG EXT of one page; empty when the drive aborts it.
    std::vector<uint8_t> readLog(uint8_t address, uint16_t page)
    {
        std::vector<uint8_t> buf(512);
        // Splits the page number across the 48-bit LBA: the log address goes in bits 7:0, the
        // page's low byte in bits 15:8 and its high byte in bits 39:32. Log 30h, page 0102h gives
        // 0x1'0000'0230.
        uint64_t lba = address | uint64_t(page & 0xFF) << 8 | uint64_t(page >> 8) << 32;
        ScsiResponse r = run(drive(), ata16(kPioIn48, kFlagsIn, 0x2F, 0, 1, lba), DataDir::FromDevice, buf.data(), 512);
        return r.status == 0 ? buf : std::vector<uint8_t>{};
    }
    bool writeLog(uint8_t address, uint16_t page, std::vector<uint8_t> data, uint16_t count = 1)
    {
        uint64_t lba = address | uint64_t(page & 0xFF) << 8 | uint64_t(page >> 8) << 32;
        // count and data.size() are passed independently, so a caller can send two pages' worth
        // (count 2, 1024 bytes) to check that the drive refuses it.
        return run(drive(), ata16(kPioOut48, kFlagsOut, 0x3F, 0, count, lba), DataDir::ToDevice, data.data(),
                   data.size())
                   .status == 0;
    }
    bool setFeatures(uint8_t subcommand, uint8_t count)
    {
        // SET FEATURES puts the subcommand in the feature field and the SATA feature number in the
        // count field. For example, 10h/09h enables Device Sleep and 90h/09h disables it.
        return run(drive(), ata16(kNonData, 0, 0xEF, subcommand, count, 0, 0xA0)).status == 0;
    }
    uint16_t identifyWord(int w)
    {
        std::vector<uint8_t> id(512);
        // Status is not checked. A failed IDENTIFY leaves id zero-filled, so the word reads as 0.
        run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id.data(), 512);
        return idWord(id.data(), w);
    }
    static uint64_t qword(const std::vector<uint8_t> &p, size_t offset)
    {
        uint64_t v = 0;
        // Assembles eight little-endian bytes from the top byte down. Bytes 01 00 02 00 00 00 00
        // 80 at offset 0 give 0x8000000000020001.
        for (int b = 7; b >= 0; --b)
            v = v << 8 | p[offset + b];
        return v;
    }
};

TEST_F(LogsFixture, IdentifyDataLogListsItsPagesAndReportsCapacityAndDownloadModes)
{
    profile.sectors = 500118192;
    profile.microcodeMaxBlocks = 200;
    // The log directory holds two bytes per log address, so log 30h's page count sits at byte 60h.
    std::vector<uint8_t> directory = readLog(0x00, 0);
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory[2 * 0x30], 7);  // pages 00h-06h; page 00h says which of them the drive has

    std::vector<uint8_t> list = readLog(0x30, 0x00);
    ASSERT_FALSE(list.empty());
    // Page 00h is the supported-pages list: a count at byte 8, followed by the page numbers.
    EXPECT_EQ(hex(list.data() + 8, 5), "04 00 01 02 03");

    std::vector<uint8_t> capacity = readLog(0x30, 0x02);
    ASSERT_FALSE(capacity.empty());
    EXPECT_EQ(qword(capacity, 0), 0x8000000000020001ULL);
    // The capacity page carries the sector count in the low bits of its second qword, with bit 63
    // set.
    EXPECT_EQ(qword(capacity, 8), 0x8000000000000000ULL | 500118192);

    std::vector<uint8_t> caps = readLog(0x30, 0x03);
    ASSERT_FALSE(caps.empty());
    // Offsets deferred (34), immediate (33), offsets immediate (32); largest and smallest segment.
    EXPECT_EQ(qword(caps, 16), 0x8000000700000000ULL | 200u << 16 | 1u);

    std::vector<uint8_t> copy = readLog(0x30, 0x01), id(512);
    run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id.data(), 512);
    // Page 01h must equal a fresh IDENTIFY DEVICE response byte for byte.
    EXPECT_EQ(copy, id);
    std::vector<uint8_t> absent = readLog(0x30, 0x04);  // within the log, not listed: zeroes
    ASSERT_FALSE(absent.empty());
    EXPECT_EQ(std::count(absent.begin(), absent.end(), 0), 512);
    // Page 07h lies past the seven pages the directory reports, so the read aborts instead of
    // returning zeroes.
    EXPECT_TRUE(readLog(0x30, 0x07).empty());
}

TEST_F(LogsFixture, WithoutOffsetDownloadsOnlyTheImmediateModeIsListed)
{
    profile.microcodeOffsets = false;
    std::vector<uint8_t> caps = readLog(0x30, 0x03);
    ASSERT_FALSE(caps.empty());
    // The upper 32 bits are 0x80000002, which keeps only bit 63 and bit 33 (immediate); both
    // offset modes drop out.
    EXPECT_EQ(qword(caps, 16) >> 32, 0x80000002ULL);
}

TEST_F(LogsFixture, PhyConfigurationLogIsTheMakersOnly)
{
    // With phyConfigLog left false, the directory reports no pages for A2h, and both reading and
    // writing it abort.
    EXPECT_EQ(readLog(0x00, 0)[2 * 0xA2], 0);
    EXPECT_TRUE(readLog(0xA2, 0).empty());
    EXPECT_FALSE(writeLog(0xA2, 0, std::vector<uint8_t>(512)));
}

TEST_F(LogsFixture, PhyConfigurationPageZeroKeepsWhatWasWrittenAndTheDefaultsStay)
{
    profile.phyConfigLog = true;
    // The log has two pages: 00h holds the working settings and 01h the defaults.
    EXPECT_EQ(readLog(0x00, 0)[2 * 0xA2], 2);
    std::vector<uint8_t> defaults = readLog(0xA2, 1);
    ASSERT_FALSE(defaults.empty());
    uint8_t sum = 0;
    // Sums every byte modulo 256; a valid page totals 0.
    for (uint8_t b : defaults)
        sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0) << "checksum";
    EXPECT_EQ(defaults[0], 1) << "page version";
    EXPECT_EQ(readLog(0xA2, 0), defaults) << "the drive runs its defaults until told otherwise";

    std::vector<uint8_t> changed = defaults;
    changed[4 + 4 * 2] = 3;  // ssrange
    changed[4 + 4 * 2 + 3] = 0x80;
    ASSERT_TRUE(writeLog(0xA2, 0, changed));
    EXPECT_EQ(readLog(0xA2, 0), changed);
    // Writing page 00h leaves the defaults page untouched.
    EXPECT_EQ(readLog(0xA2, 1), defaults);

    EXPECT_FALSE(writeLog(0xA2, 1, changed)) << "defaults are read only";
    EXPECT_FALSE(writeLog(0xA2, 0, std::vector<uint8_t>(1024, 0x55), 2)) << "one page at a time";
    EXPECT_FALSE(writeLog(0xA2, 2, changed)) << "no such page";
    // powerCycle followed by dev.reset makes the next drive() build a new device over the same
    // directory, so page 00h must come back from stored state.
    drive().powerCycle();
    dev.reset();
    EXPECT_EQ(readLog(0xA2, 0), changed) << "kept across power cycles and processes";
}

TEST_F(LogsFixture, DeviceSleepIsEnabledAndDisabledOnlyWhereSupported)
{
    // Word 78 bit 8 (Device Sleep supported) is clear on the default profile, so enabling the
    // feature aborts.
    EXPECT_EQ(identifyWord(78) & 0x0100, 0);
    EXPECT_FALSE(setFeatures(0x10, 0x09));

    profile.devslp = true;
    // The old device was built with devslp off; the reset lets the next drive() pick up the new
    // setting.
    dev.reset();
    EXPECT_EQ(identifyWord(78) & 0x0100, 0x0100);
    // Word 79 is the enabled set. Device Sleep is supported but stays off until SET FEATURES turns
    // it on.
    EXPECT_EQ(identifyWord(79) & 0x0100, 0);
    ASSERT_TRUE(setFeatures(0x10, 0x09));
    EXPECT_EQ(identifyWord(79) & 0x0100, 0x0100);
    ASSERT_TRUE(setFeatures(0x90, 0x09));
    EXPECT_EQ(identifyWord(79) & 0x0100, 0);

    // Software settings preservation is reported and can be turned off; unknown features abort.
    EXPECT_EQ(identifyWord(79) & 0x0040, 0x0040);
    ASSERT_TRUE(setFeatures(0x90, 0x06));
    EXPECT_EQ(identifyWord(79) & 0x0040, 0);
    EXPECT_FALSE(setFeatures(0x10, 0x07));
    EXPECT_FALSE(setFeatures(0x10, 0x05)) << "not reported in word 78";
}

TEST_F(LogsFixture, APowerCycleRestoresThePowerOnSettings)
{
    profile.devslp = true;
    profile.devslpEnabled = true;
    // devslpEnabled makes Device Sleep start out on at power-on.
    EXPECT_EQ(identifyWord(79) & 0x0100, 0x0100);
    ASSERT_TRUE(setFeatures(0x90, 0x09));
    dev.reset();  // another process, same power-on
    EXPECT_EQ(identifyWord(79) & 0x0100, 0);
    drive().powerCycle();
    // Mask 0x0140 checks that both Device Sleep (bit 8) and software settings preservation (bit 6)
    // are back on after the power cycle.
    EXPECT_EQ(identifyWord(79) & 0x0140, 0x0140);
}

}  // namespace
}  // namespace drivesim::test
