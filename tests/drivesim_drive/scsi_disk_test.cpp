// The SCSI disk that is not an ATA device.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_test_support.h"

namespace drivesim::test {
namespace {

struct ScsiFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    ScsiFixture() {
        profile.scsi = true;
        profile.vendor = "ACMEDISK";
        profile.model = "AD600SAS";
        profile.firmware = "N003";
        profile.serial = "W0M0ABCD";
        profile.sectors = 1000;
    }
    std::unique_ptr<Device> make() { return makeScsiDisk(profile, dir.path, clock); }
};

std::array<uint8_t, 10> rw10(uint8_t op, uint32_t lba, uint16_t blocks) {
    return {op, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
            uint8_t(blocks >> 8), uint8_t(blocks), 0};
}

std::array<uint8_t, 16> rw16(uint8_t op, uint64_t lba, uint32_t blocks) {
    std::array<uint8_t, 16> c = {op};
    for (int i = 0; i < 8; ++i)
        c[2 + i] = uint8_t(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        c[10 + i] = uint8_t(blocks >> (24 - 8 * i));
    return c;
}

TEST_F(ScsiFixture, InquiryNamesTheVendorNotAta) {
    auto dev = make();
    uint8_t buf[96] = {};
    const std::array<uint8_t, 6> cdb = {0x12, 0, 0, 0, 96, 0};
    ScsiResponse r = run(*dev, cdb, DataDir::FromDevice, buf, 96);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.resid, 60);
    EXPECT_EQ(std::string((char *)buf + 8, 28), "ACMEDISKAD600SAS        N003");
    const std::array<uint8_t, 6> vpd80 = {0x12, 1, 0x80, 0, 96, 0};
    run(*dev, vpd80, DataDir::FromDevice, buf, 96);
    EXPECT_EQ(std::string((char *)buf + 4, buf[3]), "W0M0ABCD");
}

TEST_F(ScsiFixture, WritesAndReadsRoundTripAndPersist) {
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13);
    {
        auto dev = make();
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
    EXPECT_EQ(hex(cap, 8), "00 00 03 e7 00 00 02 00");
}

TEST_F(ScsiFixture, RefusalsUseFixedSense) {
    auto dev = make();
    std::vector<uint8_t> buf(1024);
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
        EXPECT_EQ(c.r.status, 0x02);
        EXPECT_EQ(c.r.driverStatus, 0x08);
        EXPECT_EQ(senseHex(c.r), c.sense);
    }
}

}  // namespace
}  // namespace drivesim::test
