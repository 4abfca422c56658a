// The SCSI disk that is not an ATA device.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_test_support.h"

namespace drivesim::test {
namespace {

// Tests the simulated SCSI disk built by makeScsiDisk, covering INQUIRY and the serial-number VPD
// page, READ/WRITE (10) and (16) round trips that persist in the state directory, and READ
// CAPACITY. It also checks fixed-format sense for refusals, MODE SELECT of the control page with
// current and saved values, and SANITIZE holding off media commands while reporting progress.
// Making a second device over the same directory stands in for another process. ScsiTaskFixture
// uses a clock the test advances by hand, so sanitize progress can be sampled at known points.
struct ScsiFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    ScsiFixture()
    {
        profile.scsi = true;
        profile.vendor = "ACMEDISK";
        profile.model = "AD600SAS";
        profile.firmware = "N003";
        profile.serial = "W0M0ABCD";
        profile.sectors = 1000;
    }
    std::unique_ptr<Device> make() { return makeScsiDisk(profile, dir.path, clock); }
};

std::array<uint8_t, 10> rw10(uint8_t op, uint32_t lba, uint16_t blocks)
{
    // Puts the LBA big-endian in bytes 2-5 and the transfer length in bytes 7-8; LBA 998 becomes
    // 00 00 03 e6.
    return {op, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
            uint8_t(blocks >> 8), uint8_t(blocks), 0};
}

std::array<uint8_t, 16> rw16(uint8_t op, uint64_t lba, uint32_t blocks)
{
    std::array<uint8_t, 16> c = {op};
    // Puts the LBA in bytes 2-9 and the block count in bytes 10-13, most significant byte first.
    // Every other byte stays zero from the initializer.
    for (int i = 0; i < 8; ++i)
        c[2 + i] = uint8_t(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        c[10 + i] = uint8_t(blocks >> (24 - 8 * i));
    return c;
}

TEST_F(ScsiFixture, InquiryNamesTheVendorNotAta)
{
    auto dev = make();
    uint8_t buf[96] = {};
    const std::array<uint8_t, 6> cdb = {0x12, 0, 0, 0, 96, 0};
    ScsiResponse r = run(*dev, cdb, DataDir::FromDevice, buf, 96);
    ASSERT_EQ(r.status, 0);
    // resid 60 means only 36 of the 96 requested bytes came back.
    EXPECT_EQ(r.resid, 60);
    // Bytes 8-35 hold the 8-byte vendor, the 16-byte space-padded product and the 4-byte revision.
    EXPECT_EQ(std::string((char *)buf + 8, 28), "ACMEDISKAD600SAS        N003");
    const std::array<uint8_t, 6> vpd80 = {0x12, 1, 0x80, 0, 96, 0};
    run(*dev, vpd80, DataDir::FromDevice, buf, 96);
    // Page 80h gives the serial's length in byte 3 and the serial itself from byte 4.
    EXPECT_EQ(std::string((char *)buf + 4, buf[3]), "W0M0ABCD");
}

TEST_F(ScsiFixture, WritesAndReadsRoundTripAndPersist)
{
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13);
    {
        auto dev = make();
        // Writes the last two of the 1000 blocks.
        ASSERT_EQ(run(*dev, rw10(0x2A, 998, 2), DataDir::ToDevice, data.data(), 1024).status, 0);
    }
    auto dev = make();
    std::vector<uint8_t> back(1024);
    ScsiResponse r = run(*dev, rw16(0x88, 998, 2), DataDir::FromDevice, back.data(), 1024);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(back, data);

    uint8_t cap[8];
    const std::array<uint8_t, 10> rc10 = {0x25};
    run(*dev, rc10, DataDir::FromDevice, cap, 8);
    // Reports last LBA 999 (0x3e7) and a block length of 512 (0x200).
    EXPECT_EQ(hex(cap, 8), "00 00 03 e7 00 00 02 00");
}

TEST_F(ScsiFixture, RefusalsUseFixedSense)
{
    auto dev = make();
    std::vector<uint8_t> buf(1024);
    // All three commands run, in order, while the array is initialised. Fixed sense carries the
    // key in byte 2 and the ASC in byte 12. Reading blocks 999-1000 of a 1000-block disk gives
    // 05h/21h, and a 512-byte buffer for a two-block write gives 0Bh/4Bh.
    struct {
        const char *name;
        ScsiResponse r;
        const char *sense;
    } cases[] = {
        {"ATA PASS-THROUGH is not translated",
         run(*dev, ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, buf.data(), 512),
         "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00"},
        {"read past the end", run(*dev, rw10(0x28, 999, 2), DataDir::FromDevice, buf.data(), 1024),
         "70 00 05 00 00 00 00 0a 00 00 00 00 21 00 00 00 00 00"},
        {"write with too little data", run(*dev, rw10(0x2A, 0, 2), DataDir::ToDevice, buf.data(), 512),
         "70 00 0b 00 00 00 00 0a 00 00 00 00 4b 00 00 00 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Status 02h is CHECK CONDITION.
        EXPECT_EQ(c.r.status, 0x02);
        EXPECT_EQ(c.r.driverStatus, 0x08);
        EXPECT_EQ(senseHex(c.r), c.sense);
    }
}

struct SteppingClock : Clock {
    // Starts at one second, in nanoseconds, and moves only when a test adds to now.
    uint64_t now = 1'000'000'000;
    uint64_t nowNs() override { return now; }
};

struct ScsiTaskFixture : ::testing::Test {
    SteppingClock clock;
    StateDir dir;
    DriveProfile profile;
    ScsiTaskFixture()
    {
        profile.scsi = true;
        profile.sectors = 1000;
        // Makes a sanitize take ten seconds of clock time.
        profile.extra = "sanitize_seconds=10\n";
    }
    std::unique_ptr<Device> make() { return makeScsiDisk(profile, dir.path, clock); }
};

std::array<uint8_t, 10> modeSense10(uint8_t pageControl, uint8_t page)
{
    // Byte 1 bit 3 drops block descriptors. Byte 2 holds the page control in bits 7:6 above the
    // page code, and byte 8 allows 64 bytes back.
    return {0x5A, 0x08, uint8_t(pageControl << 6 | page), 0, 0, 0, 0, 0, 64, 0};
}

// The control page's D_SENSE bit as MODE SENSE (10) shows it for a page control.
bool dsense(Device &dev, uint8_t pageControl)
{
    uint8_t buf[64] = {};
    EXPECT_EQ(run(dev, modeSense10(pageControl, 0x0A), DataDir::FromDevice, buf, 64).status, 0);
    // With no block descriptor, the page starts right after the 8-byte header, and D_SENSE is bit
    // 2 of the page's byte 2.
    return buf[8 + 2] & 0x04;
}

ScsiResponse selectControl(Device &dev, bool dsenseOn, bool save)
{
    // An 8-byte zero header comes first, then the control page (code 0Ah, length 0Ah), with
    // D_SENSE as bit 2 of list byte 10.
    uint8_t list[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0A, uint8_t(dsenseOn ? 0x04 : 0), 0, 0, 0, 0, 0, 0, 0, 0x04, 0xB0};
    // Byte 1 sets PF, plus SP when save is true; byte 8 gives the 20-byte list length.
    const std::array<uint8_t, 10> cdb = {0x55, uint8_t(0x10 | (save ? 1 : 0)), 0, 0, 0, 0, 0, 0, 20, 0};
    return run(dev, cdb, DataDir::ToDevice, list, sizeof list);
}

TEST_F(ScsiTaskFixture, ModeSelectChangesCurrentValuesAndSavesOnlyWhenAsked)
{
    auto dev = make();
    ASSERT_EQ(selectControl(*dev, true, false).status, 0);
    // Page control 0 reads current values and 3 reads saved ones, so an unsaved select shows only
    // in the first.
    EXPECT_TRUE(dsense(*dev, 0));
    EXPECT_FALSE(dsense(*dev, 3));
    // Descriptor sense now, for any failure.
    uint8_t buf[512];
    ScsiResponse r = run(*dev, rw10(0x28, 999, 2), DataDir::FromDevice, buf, 1024);
    // Descriptor format 72h puts key 05h and ASC 21h directly in bytes 1 and 2.
    EXPECT_EQ(senseHex(r), "72 05 21 00 00 00 00 00");
    dev->powerCycle();
    EXPECT_FALSE(dsense(*dev, 0)) << "not saved: gone at power-on";

    ASSERT_EQ(selectControl(*dev, true, true).status, 0);
    dev->powerCycle();
    EXPECT_TRUE(dsense(*dev, 0));
    auto again = make();  // another process finds the disk as it was left
    EXPECT_TRUE(dsense(*again, 0));
    EXPECT_TRUE(dsense(*again, 3));
    // Page control 2 reads the defaults, which stay off.
    EXPECT_FALSE(dsense(*again, 2));

    // A bit the page does not let change: refused with the parameter pointed at, nothing taken.
    uint8_t list[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0A, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x04, 0xB0};
    const std::array<uint8_t, 10> cdb = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0};
    r = run(*again, cdb, DataDir::ToDevice, list, sizeof list);
    // ASC 26h comes back, and the sense-key specific descriptor's field pointer 000Bh names byte
    // 11 of the parameter list, the byte set to 0x80.
    EXPECT_EQ(senseHex(r), "72 05 26 00 00 00 00 08 02 06 00 00 80 00 0b 00");
    EXPECT_TRUE(dsense(*again, 0));
}

TEST_F(ScsiTaskFixture, SanitizeHoldsOffMediaCommandsAndReportsProgress)
{
    auto dev = make();
    std::vector<uint8_t> data(512, 0x5A);
    ASSERT_EQ(run(*dev, rw10(0x2A, 7, 1), DataDir::ToDevice, data.data(), 512).status, 0);
    // Byte 1 is IMMED plus service action 2 (block erase), so the command returns at once and the
    // erase then runs against the clock.
    const std::array<uint8_t, 10> blockErase = {0x48, 0x82};
    ASSERT_EQ(run(*dev, blockErase).status, 0);
    clock.now += 5'000'000'000;

    const std::array<uint8_t, 6> tur = {0};
    // Not ready, 02h/04h/1Bh. Bytes 15-17 are 80 80 00: SKSV, then progress 8000h, which is 32768
    // of 65536 at 5 of the 10 seconds.
    EXPECT_EQ(senseHex(run(*dev, tur)), "70 00 02 00 00 00 00 0a 00 00 00 00 04 1b 00 80 80 00");
    uint8_t inq[36];
    const std::array<uint8_t, 6> inquiry = {0x12, 0, 0, 0, 36, 0};
    EXPECT_EQ(run(*dev, inquiry, DataDir::FromDevice, inq, 36).status, 0) << "INQUIRY is still served";
    // REQUEST SENSE in either format carries the progress (half of 10 s).
    uint8_t sense[32] = {};
    const std::array<uint8_t, 6> fixed = {0x03, 0, 0, 0, 32, 0}, descriptor = {0x03, 1, 0, 0, 32, 0};
    ScsiResponse r = run(*dev, fixed, DataDir::FromDevice, sense, 32);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(sense, 18), "70 00 02 00 00 00 00 0a 00 00 00 00 04 1b 00 80 80 00");
    r = run(*dev, descriptor, DataDir::FromDevice, sense, 32);
    // The descriptor form carries the same progress in a sense-key specific descriptor of type 02h
    // and length 06h.
    EXPECT_EQ(hex(sense, 16), "72 02 04 1b 00 00 00 08 02 06 00 00 80 80 00 00");

    clock.now += 5'000'000'000;
    EXPECT_EQ(run(*dev, tur).status, 0);
    ASSERT_EQ(run(*dev, rw10(0x28, 7, 1), DataDir::FromDevice, data.data(), 512).status, 0);
    // After the full ten seconds, the block written with 5Ah reads back as zeroes.
    EXPECT_EQ(data, std::vector<uint8_t>(512, 0));

    const std::array<uint8_t, 10> overwriteWithoutList = {0x48, 0x81};
    // The profile is edited before make(), so only the new device sees the overwrite setting.
    profile.extra += "sanitize=overwrite\n";
    auto overwriting = make();
    // Overwrite (service action 1) with no parameter list is refused with 05h/24h. The field
    // pointer C0 00 07 has SKSV and C/D set and points at CDB byte 7.
    EXPECT_EQ(senseHex(run(*overwriting, overwriteWithoutList)), "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 07");
}

}  // namespace
}  // namespace drivesim::test
