// hdparm against bench drives through the preload shim: its security, sanitize and TRIM
// commands drive the simulated drive's state machines as they would a real drive's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "test_bench.h"

using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

// SetUp skips every test when the tool is not at this path.
const char *kHdparm = "/usr/sbin/hdparm";

// One drive of the maker, with extra profile lines appended.
std::string bench(const std::string &extra = "")
{
    return benches::oneMakerDrive(extra);
}

// Word n of an IDENTIFY block, low byte first.
uint16_t word(const std::vector<uint8_t> &id, unsigned n) { return static_cast<uint16_t>(id[2 * n] | id[2 * n + 1] << 8); }

std::vector<uint8_t> sector(uint8_t value) { return std::vector<uint8_t>(512, value); }

// Also true for an empty buffer.
bool allZero(const std::vector<uint8_t> &data)
{
    for (uint8_t b : data)
        if (b) return false;
    return true;
}

class HdparmErase : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kHdparm)) GTEST_SKIP() << "hdparm is not installed";
    }
    // Takes args by value so it can append the device node; every call puts sda after the options.
    RunResult hdparm(const TestBench &b, std::vector<std::string> args)
    {
        args.push_back("/dev/sda");
        return b.runPeer(kHdparm, args);
    }
    // Word 128 from a fresh IDENTIFY of sda through the bench, read apart from hdparm.
    uint16_t security(const TestBench &b) { return word(b.identify("sda"), 128); }
};

TEST_F(HdparmErase, SetPasswordEraseNormalAndEnhanced)
{
    // A new bench each pass, so both erase kinds start from a drive with no password.
    for (const char *erase : {"--security-erase", "--security-erase-enhanced"}) {
        // Erase word 2 is 2 units of 2 minutes, which hdparm shows as 4min; 0x8004, top bit aside,
        // is 4 units, shown as 8min.
        TestBench b(bench("security_erase_word = 2\nsecurity_enhanced_erase_word = 0x8004\n"));
        b.writeSectors("sda", 321, sector(0x5A));
        RunResult r = hdparm(b, {"--user-master", "u", "--security-set-pass", "pw"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(security(b) & 0x0007, 0x0003);  // supported, enabled, not locked
        RunResult info = hdparm(b, {"-I"});
        EXPECT_TRUE(contains(info.out, "\t\tenabled\n")) << info.out;
        EXPECT_TRUE(contains(info.out, "4min for SECURITY ERASE UNIT. 8min for ENHANCED SECURITY ERASE UNIT."))
            << info.out;
        // A wrong password is refused and costs an attempt; the data stays.
        r = hdparm(b, {"--user-master", "u", erase, "wrong"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(b.readSectors("sda", 321, 1), sector(0x5A));
        r = hdparm(b, {"--user-master", "u", erase, "pw"});
        EXPECT_EQ(r.exitCode, 0) << erase << r.out << r.err;
        EXPECT_TRUE(allZero(b.readSectors("sda", 321, 1))) << erase;
        EXPECT_EQ(security(b) & 0x0002, 0) << "erase leaves security disabled";
    }
}

TEST_F(HdparmErase, DisablePasswordAndFreezeLock)
{
    TestBench b(bench());
    ASSERT_EQ(hdparm(b, {"--security-set-pass", "pw"}).exitCode, 0);
    // DISABLE with a wrong password fails and leaves bit 1, enabled, set.
    EXPECT_NE(hdparm(b, {"--security-disable", "other"}).exitCode, 0);
    EXPECT_EQ(security(b) & 0x0002, 0x0002);
    EXPECT_EQ(hdparm(b, {"--security-disable", "pw"}).exitCode, 0);
    EXPECT_EQ(security(b) & 0x0002, 0);

    // Freeze comes after security is disabled, so word 128 shows frozen without enabled.
    RunResult r = hdparm(b, {"--security-freeze"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(security(b) & 0x0008, 0x0008);
    EXPECT_TRUE(contains(hdparm(b, {"-I"}).out, "\t\tfrozen\n"));
    // Frozen: no password can be set until a power cycle.
    EXPECT_NE(hdparm(b, {"--security-set-pass", "pw"}).exitCode, 0);
    EXPECT_EQ(security(b) & 0x0002, 0);
}

TEST_F(HdparmErase, LockedDriveCountsWrongPasswordsUntilAPowerCycle)
{
    TestBench b(bench("security_password = secret\n"));
    EXPECT_EQ(security(b) & 0x0006, 0x0006);  // enabled and locked from power-on
    // Five wrong UNLOCKs set bit 4, which hdparm shows as an expired security count.
    for (int i = 0; i < 5; ++i) EXPECT_NE(hdparm(b, {"--security-unlock", "guess"}).exitCode, 0);
    EXPECT_EQ(security(b) & 0x0010, 0x0010);
    EXPECT_TRUE(contains(hdparm(b, {"-I"}).out, "\t\texpired: security count\n"));
    // Even the right password is refused now; a hot-plug resets the counter, the drive stays locked.
    EXPECT_NE(hdparm(b, {"--security-unlock", "secret"}).exitCode, 0);
    // The bench hot-plugs sda on its next IDENTIFY; hdparm -i runs only to send one, and its
    // result is not checked.
    b.setFaults("[fault]\ndrive = sda\nopcode = 0xec\neffect = hotplug\n");
    hdparm(b, {"-i"});
    // Mask 0x0016: the count bit is clear again, while enabled and locked stay set.
    EXPECT_EQ(security(b) & 0x0016, 0x0006);
    EXPECT_EQ(hdparm(b, {"--security-unlock", "secret"}).exitCode, 0);
    EXPECT_EQ(security(b) & 0x0004, 0);
}

TEST_F(HdparmErase, SanitizeMethodsAndStatus)
{
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"--yes-i-know-what-i-am-doing", "--sanitize-block-erase"}},
        {{"--yes-i-know-what-i-am-doing", "--sanitize-crypto-scramble"}},
        {{"--yes-i-know-what-i-am-doing", "--sanitize-overwrite", "hex:00000000"}},
    };
    for (const Case &c : cases) {
        // Each method gets its own bench with all three methods offered, so the first status finds
        // an operation just started.
        TestBench b(bench("sanitize = crypto,overwrite,block\nsanitize_seconds = 30\n"));
        b.writeSectors("sda", 5, sector(0x77));
        RunResult r = hdparm(b, c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args[1] << r.out << r.err;
        RunResult status = hdparm(b, {"--sanitize-status"});
        EXPECT_TRUE(contains(status.out, "In Process")) << status.out;
        EXPECT_TRUE(contains(status.out, "Progress")) << status.out;
        // Each status command now takes 8 s of the bench clock (after it answered).
        b.setFaults("[fault]\ndrive = sda\nopcode = 0xb4\nfeature = 0\ntimes = 0\neffect = delay 8000\n");
        // Five delayed status calls add 40 s, past the 30 s duration, so the last one finds the
        // drive idle and sector 5 zeroed.
        for (int i = 0; i < 5; ++i) status = hdparm(b, {"--sanitize-status"});
        EXPECT_TRUE(contains(status.out, "Sanitize Idle")) << status.out;
        EXPECT_TRUE(contains(status.out, "Last Sanitize Operation Completed Without Error")) << status.out;
        EXPECT_TRUE(allZero(b.readSectors("sda", 5, 1))) << c.args[1];
    }
}

TEST_F(HdparmErase, TrimSectorRanges)
{
    TestBench b(bench());
    // Sectors on both sides of the range 100:10, which covers 100 to 109, so the edges show
    // whether anything spilled over.
    for (uint64_t lba : {99, 100, 109, 110}) b.writeSectors("sda", lba, sector(0x33));
    RunResult r = hdparm(b, {"--please-destroy-my-drive", "--trim-sector-ranges", "100:10"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(b.readSectors("sda", 99, 1), sector(0x33));
    EXPECT_TRUE(allZero(b.readSectors("sda", 100, 1)));
    EXPECT_TRUE(allZero(b.readSectors("sda", 109, 1)));
    EXPECT_EQ(b.readSectors("sda", 110, 1), sector(0x33));
    // The form torvik sends too: DMA EXT, to the device, length in COUNT, LBA bit in DEVICE.
    int dsm = 0;
    for (const auto &c : b.record("sda")) {
        if (c.opcode() != 0x06) continue;
        ++dsm;
        EXPECT_EQ(c.cdb[1], 0x0D);
        EXPECT_EQ(c.cdb[2], 0x06);
        EXPECT_EQ(c.cdb[13], 0x40);
        EXPECT_EQ(c.dir, "to");
    }
    // The single range goes out in a single command.
    EXPECT_EQ(dsm, 1);
    std::string info = hdparm(b, {"-I"}).out;
    // hdparm shows word 105 as the limit, which is 8 here without a trim_max_blocks key.
    EXPECT_TRUE(contains(info, "Data Set Management TRIM supported (limit 8 blocks)")) << info;
    EXPECT_TRUE(contains(info, "Deterministic read ZEROs after TRIM")) << info;
    // A range past the capacity is refused whole.
    r = hdparm(b, {"--please-destroy-my-drive", "--trim-sector-ranges", "500118190:10"});
    EXPECT_NE(r.exitCode, 0);
}

}  // namespace
