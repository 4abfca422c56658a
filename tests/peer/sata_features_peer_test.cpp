// Device Sleep, the IDENTIFY DEVICE data log and the maker's PHY configuration log of a bench
// drive, as hdparm and sg3_utils see and change them.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;

namespace {

const char *kHdparm = "/usr/sbin/hdparm";
const char *kSetFeatures = "/usr/bin/sg_sat_set_features";
const char *kReadGplog = "/usr/bin/sg_sat_read_gplog";

const char *kBench = R"(
[controller ahci0]
class = ahci
pci = 0000:00:1f.2
[drive sda]
controller = ahci0
model = Vantrel SSD M310 256GB
serial = VT310B0005678
firmware = M31A2050
sectors = 500118192
devslp = 1
phy_config_log = 1
)";

void requirePeers()
{
    for (const char *p : {kHdparm, kSetFeatures, kReadGplog})
        ASSERT_TRUE(std::filesystem::exists(p)) << p << " is missing: install hdparm and sg3-utils";
}

// hdparm marks an enabled feature with "*" in the column before its name.
std::string devslpLine(const TestBench &tb)
{
    RunResult r = tb.runPeer(kHdparm, {"-I", "/dev/sda"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    size_t at = r.out.find("Device Sleep (DEVSLP)");
    if (at == std::string::npos) return "";
    size_t start = r.out.rfind('\n', at);
    return r.out.substr(start + 1, at - start - 1 + 21);
}

TEST(PeerSataFeatures, SgSatSetFeaturesTurnsDeviceSleepOnAndOffAsHdparmShows)
{
    requirePeers();
    TestBench tb(kBench);
    EXPECT_EQ(devslpLine(tb), "\t    \tDevice Sleep (DEVSLP)");
    RunResult r = tb.runPeer(kSetFeatures, {"--feature=0x10", "--count=9", "/dev/sda"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(devslpLine(tb), "\t   *\tDevice Sleep (DEVSLP)");
    r = tb.runPeer(kSetFeatures, {"--feature=0x90", "--count=9", "/dev/sda"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(devslpLine(tb), "\t    \tDevice Sleep (DEVSLP)");
}

TEST(PeerSataFeatures, SgSatReadGplogReadsTheCapacityPageAndThePhyDefaults)
{
    requirePeers();
    TestBench tb(kBench);
    // Capacity page: header 0001h page 02h valid; capacity 500118192 (1DCF32B0h) valid.
    RunResult r = tb.runPeer(kReadGplog, {"--log=0x30", "--page=2", "--hex", "/dev/sda"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind(" 00     01 00 02 00 00 00 00 80  b0 32 cf 1d 00 00 00 80", 0), 0u) << r.out;
    // PHY defaults: version 1, then spread spectrum shift 0, enable 1, range 2.
    r = tb.runPeer(kReadGplog, {"--log=0xa2", "--page=1", "--hex", "/dev/sda"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind(" 00     01 00 00 00 00 00 00 00  01 00 00 00 02 00 00 00", 0), 0u) << r.out;
}

}  // namespace
