// The drive keys of the bench file.
#include <gtest/gtest.h>

#include "drive/drive_factory.h"

namespace drivesim {
namespace {

// Every pair is applied to one profile, and then the parsed fields are checked. Sectors accepts a
// 0x prefix, wwn accepts bare hex digits, "yes" reads as true and "fixed-6.1" selects
// FixedKernel61. The last two lines show that a later value for a key replaces the earlier one.
TEST(DriveProfileKeys, AcceptedValues)
{
    DriveProfile p;
    std::string err;
    struct {
        const char *key, *value;
    } ok[] = {
        {"model", "Vantrel SSD M300"},
        {"serial", "12345678901234567890"},
        {"firmware", "VT1.0.0"},
        {"vendor", "ACMEDISK"},
        {"sectors", "0x1D1C5970"},
        {"wwn", "50025F3000000002"},
        {"sense", "fixed-6.1"},
        {"smart_threshold_exceeded", "yes"},
        {"latency_us", "250"},
        {"throughput_mbps", "550"},
        {"kind", "scsi"},
        {"allow_tpm", "0"},
    };
    for (const auto &c : ok)
        EXPECT_TRUE(setProfileKey(p, c.key, c.value, err)) << c.key << ": " << err;
    EXPECT_EQ(p.sectors, 0x1D1C5970u);
    EXPECT_EQ(p.wwn, 0x50025F3000000002ULL);
    EXPECT_EQ(p.senseForm, SenseForm::FixedKernel61);
    EXPECT_TRUE(p.smartThresholdExceeded);
    EXPECT_EQ(p.latencyUs, 250u);
    EXPECT_EQ(p.throughputMBps, 550u);
    EXPECT_TRUE(p.scsi);
    EXPECT_FALSE(p.allowTpm);
    EXPECT_TRUE(setProfileKey(p, "sectors", "1000", err));
    EXPECT_EQ(p.sectors, 1000u);
}

// Each refused pair starts from a fresh profile. setProfileKey must return false and fill err, and
// model and sectors must still equal a default profile's, so a rejected value leaves nothing
// half-written. Limits seen here include a model over 40 characters, a serial over 20, firmware
// over 8, sectors of 0 or of 2^48 and more, trailing junk, and an unknown key.
TEST(DriveProfileKeys, RefusedValuesKeepTheProfile)
{
    struct {
        const char *key, *value;
    } bad[] = {
        {"model", "this model name is longer than forty characters"},
        {"serial", "123456789012345678901"},
        {"firmware", "123456789"},
        {"model", ""},
        {"serial", "tab\there"},
        {"sectors", "0"},
        {"sectors", "0x1000000000000"},  // beyond 48-bit addressing
        {"sectors", "12abc"},
        {"wwn", "0x1FFFFFFFFFFFFFFFF"},
        {"wwn", "xyz"},
        {"sense", "fixed"},
        {"smart_threshold_exceeded", "maybe"},
        {"latency_us", "-1"},
        {"throughput_mbps", "4294967296"},
        {"kind", "nvme"},
        {"colour", "blue"},
    };
    for (const auto &c : bad) {
        DriveProfile p;
        std::string err;
        EXPECT_FALSE(setProfileKey(p, c.key, c.value, err)) << c.key << "=" << c.value;
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(p.model, DriveProfile{}.model);
        EXPECT_EQ(p.sectors, DriveProfile{}.sectors);
    }
}

}  // namespace
}  // namespace drivesim
