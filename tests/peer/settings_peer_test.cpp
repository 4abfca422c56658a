// The Host Protected Area, the write cache, Advanced Power Management and standby of a bench
// drive, as hdparm reads and changes them.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;

namespace {

// Both tests stop at once, before building a bench, when hdparm is not installed at this path.
const char *kHdparm = "/usr/sbin/hdparm";

// One drive, sda, on a single AHCI controller; hpa = 1 and apm = 1 are the keys the -N and -B
// checks below depend on, and 500118192 is the native maximum that every -N line reports after the
// slash.
const char *kBench = R"(
[controller ahci0]
class = ahci
pci = 0000:00:1f.2
[drive sda]
controller = ahci0
model = Vantrel SSD M310 256GB
serial = VT310B0005678
sectors = 500118192
hpa = 1
apm = 1
)";

// Takes the list by value so the device node can be appended after the options, where hdparm
// expects it; every call here targets /dev/sda.
RunResult hdparm(const TestBench &tb, std::vector<std::string> args)
{
    args.push_back("/dev/sda");
    return tb.runPeer(kHdparm, args);
}

TEST(PeerSettings, HdparmSetsTheMaximumPermanentlyOncePerPowerOn)
{
    ASSERT_TRUE(std::filesystem::exists(kHdparm)) << "install hdparm";
    TestBench tb(kBench);
    RunResult r = hdparm(tb, {"-N"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("max sectors   = 500118192/500118192, HPA is disabled"), std::string::npos) << r.out;

    // The p prefix makes the new maximum permanent; hdparm refuses any -N change without the
    // confirmation flag.
    r = hdparm(tb, {"-Np400000000", "--yes-i-know-what-i-am-doing"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("max sectors   = 400000000/500118192, HPA is enabled"), std::string::npos) << r.out;
    // Word 100 holds the low 16 bits, 8400h, stored low byte first, so byte 200 reads 00h and byte
    // 201 reads 84h.
    EXPECT_EQ(tb.identify("sda")[200], 0x00) << "IDENTIFY words 100-103 follow: 400000000 = 17D78400h";
    EXPECT_EQ(tb.identify("sda")[201], 0x84);

    // A second permanent change needs a power cycle first; a temporary one does not.
    r = hdparm(tb, {"-Np500118192", "--yes-i-know-what-i-am-doing"});
    // Restoring the full size permanently must fail within the same power-on, while the temporary
    // change that follows must succeed.
    EXPECT_NE(r.exitCode, 0) << r.out;
    r = hdparm(tb, {"-N450000000", "--yes-i-know-what-i-am-doing"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("max sectors   = 450000000/500118192, HPA is enabled"), std::string::npos) << r.out;
}

TEST(PeerSettings, HdparmTurnsTheWriteCacheAndPowerManagementAndSendsTheDriveToStandby)
{
    ASSERT_TRUE(std::filesystem::exists(kHdparm)) << "install hdparm";
    TestBench tb(kBench);
    EXPECT_NE(hdparm(tb, {"-W"}).out.find("write-caching =  1 (on)"), std::string::npos);
    EXPECT_NE(hdparm(tb, {"-W0"}).out.find("write-caching =  0 (off)"), std::string::npos);
    EXPECT_NE(hdparm(tb, {"-B"}).out.find("APM_level\t= 128"), std::string::npos);
    EXPECT_NE(hdparm(tb, {"-B", "200"}).out.find("APM_level\t= 200"), std::string::npos);
    // An APM level of 255 is reported as off rather than as a number.
    EXPECT_NE(hdparm(tb, {"-B", "255"}).out.find("APM_level\t= off"), std::string::npos);

    EXPECT_NE(hdparm(tb, {"-C"}).out.find("drive state is:  active/idle"), std::string::npos);
    // The drive is sent to standby between the two -C queries, so their order matters: the second
    // query must see the changed state.
    ASSERT_EQ(hdparm(tb, {"-y"}).exitCode, 0);
    EXPECT_NE(hdparm(tb, {"-C"}).out.find("drive state is:  standby"), std::string::npos);
}

}  // namespace
