// The bench drive's self-tests and logs as the standards lay them out: timed background and
// captive self-tests, the directories, page ranges, checksums, the circular error logs and
// the SCT command transport.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_test_support.h"

namespace drivesim::test {
namespace {

struct SteppedClock : Clock {
    uint64_t ns = 1'000'000'000;
    uint64_t nowNs() override { return ns; }
};

constexpr uint64_t kMinute = 60ULL * 1'000'000'000ULL;

struct BenchLogs : ::testing::Test {
    SteppedClock clock;
    StateDir dir;
    DriveProfile profile;
    std::unique_ptr<Device> dev;
    Device &drive()
    {
        if (!dev) dev = makeAtaDrive(profile, dir.path, clock);
        return *dev;
    }
    ScsiResponse smart(uint8_t feature, uint8_t lbaLow = 0, uint8_t count = 0, std::vector<uint8_t> *data = nullptr)
    {
        uint64_t lba = 0xC24F00 | lbaLow;
        if (data)
            return run(drive(), ata16(kPioIn, kFlagsIn, 0xB0, feature, count, lba, 0xA0), DataDir::FromDevice,
                       data->data(), data->size());
        return run(drive(), ata16(kNonData, 0, 0xB0, feature, count, lba, 0xA0));
    }
    std::vector<uint8_t> smartData()
    {
        std::vector<uint8_t> d(512);
        EXPECT_EQ(smart(0xD0, 0, 1, &d).status, 0);
        return d;
    }
    ScsiResponse smartLog(uint8_t log, uint8_t count, std::vector<uint8_t> &out)
    {
        out.assign(512u * (count ? count : 1), 0);
        return smart(0xD5, log, count, &out);
    }
    ScsiResponse readLogExt(uint8_t log, uint16_t page, uint16_t count, std::vector<uint8_t> &out)
    {
        out.assign(512u * (count ? count : 1), 0);
        uint64_t lba = log | uint64_t(page & 0xFF) << 8 | uint64_t(page >> 8) << 32;
        return run(drive(), ata16(kPioIn48, kFlagsIn, 0x2F, 0, count, lba, 0xA0), DataDir::FromDevice, out.data(),
                   out.size());
    }
    static uint16_t word(const std::vector<uint8_t> &p, size_t off) { return uint16_t(p[off] | p[off + 1] << 8); }
    static bool checksumOk(const uint8_t *page)
    {
        uint8_t sum = 0;
        for (int i = 0; i < 512; ++i) sum = uint8_t(sum + page[i]);
        return sum == 0;
    }
};

TEST_F(BenchLogs, BackgroundSelfTestRunsOnTheClockAndIsLogged)
{
    profile.selfTestShortMinutes = 2;
    EXPECT_EQ(smart(0xD4, 0x01).status, 0);
    clock.ns += kMinute / 2;
    std::vector<uint8_t> d = smartData();
    EXPECT_EQ(d[363] >> 4, 0xF);             // in progress
    EXPECT_EQ(d[363] & 0x0F, 7);             // 75% left, in tenths rounded down
    EXPECT_NE(smart(0xD4, 0x02).status, 0);  // one test at a time
    clock.ns += 2 * kMinute;
    d = smartData();
    EXPECT_EQ(d[363], 0x00);
    EXPECT_EQ(d[372], 2);
    EXPECT_EQ(d[367] & 0x11, 0x11);  // EXECUTE OFF-LINE IMMEDIATE and self-test supported

    // A second test aborted by the host is logged as such; the log's index names the newest.
    EXPECT_EQ(smart(0xD4, 0x02).status, 0);
    EXPECT_EQ(smart(0xD4, 0x7F).status, 0);
    std::vector<uint8_t> log;
    ASSERT_EQ(smartLog(0x06, 1, log).status, 0);
    EXPECT_TRUE(checksumOk(log.data()));
    EXPECT_EQ(log[508], 2);
    EXPECT_EQ(log[2 + 0], 0x01);
    EXPECT_EQ(log[2 + 1], 0x00);
    EXPECT_EQ(log[2 + 24 + 0], 0x02);
    EXPECT_EQ(log[2 + 24 + 1], 0x10);
    ASSERT_EQ(readLogExt(0x07, 0, 1, log).status, 0);
    EXPECT_EQ(word(log, 2), 2);
    EXPECT_EQ(log[4 + 26 + 1], 0x10);
}

TEST_F(BenchLogs, CaptiveSelfTestHoldsTheCommandAndReportsFailure)
{
    profile.selfTestFails = true;
    profile.selfTestExtendedMinutes = 300;  // above FEh: given in bytes 375-376
    std::vector<uint8_t> d = smartData();
    EXPECT_EQ(d[373], 0xFF);
    EXPECT_EQ(word(d, 375), 300);
    ScsiResponse r = smart(0xD4, 0x82);
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(r.busyNs, 300 * kMinute);
    ASSERT_GE(r.senseLen, 22u);
    EXPECT_EQ(r.sense[21] & 0x01, 0x01);  // ERR
    EXPECT_EQ(r.sense[17], 0xF4);         // LBA 15:8
    EXPECT_EQ(r.sense[19], 0x2C);         // LBA 23:16
    std::vector<uint8_t> log;
    ASSERT_EQ(smartLog(0x06, 1, log).status, 0);
    EXPECT_EQ(log[2], 0x82);
    EXPECT_EQ(log[3], 0x79);  // read element failure, 90% left
    EXPECT_EQ(log[2 + 5] | log[2 + 6] << 8 | log[2 + 7] << 16 | uint32_t(log[2 + 8]) << 24, 0x0012D687u);
    ASSERT_EQ(readLogExt(0x07, 0, 1, log).status, 0);
    EXPECT_EQ(log[4 + 1], 0x79);
    EXPECT_EQ(log[4 + 5] | log[4 + 6] << 8 | log[4 + 7] << 16, 0x12D687);
}

TEST_F(BenchLogs, DirectoriesAndPageRanges)
{
    std::vector<uint8_t> gpl, sl, page;
    ASSERT_EQ(readLogExt(0x00, 0, 1, gpl).status, 0);
    ASSERT_EQ(smartLog(0x00, 1, sl).status, 0);
    struct Entry {
        uint8_t log;
        uint16_t gplPages, slPages;
    };
    const Entry entries[] = {{0x01, 0, 1}, {0x02, 0, 2}, {0x03, 2, 0}, {0x04, 8, 8}, {0x06, 0, 1}, {0x07, 1, 0}, {0x10, 1, 0}, {0x11, 1, 0}, {0xE0, 1, 1}, {0xE1, 1, 1}};
    for (const Entry &e : entries) {
        EXPECT_EQ(word(gpl, 2 * e.log), e.gplPages) << int(e.log);
        EXPECT_EQ(word(sl, 2 * e.log), e.slPages) << int(e.log);
    }
    EXPECT_EQ(word(gpl, 0), 1);
    // Inside the log: read; past its end, no count, or the wrong transport: aborted.
    EXPECT_EQ(readLogExt(0x04, 7, 1, page).status, 0);
    EXPECT_EQ(readLogExt(0x04, 1, 7, page).status, 0);
    EXPECT_NE(readLogExt(0x04, 8, 1, page).status, 0);
    EXPECT_NE(readLogExt(0x04, 0x100, 1, page).status, 0);  // page number above 255
    EXPECT_NE(readLogExt(0x03, 0, 3, page).status, 0);
    EXPECT_NE(readLogExt(0x01, 0, 1, page).status, 0);  // a SMART-only log
    EXPECT_NE(smartLog(0x03, 1, page).status, 0);       // a GPL-only log
    EXPECT_NE(smartLog(0x02, 0, page).status, 0);
    EXPECT_EQ(smartLog(0x02, 2, page).status, 0);
    EXPECT_TRUE(checksumOk(page.data()) && checksumOk(page.data() + 512));
}

TEST_F(BenchLogs, ErrorLogsAreCircularAndAgree)
{
    profile.errorHistory = 12;
    std::vector<uint8_t> summary, comprehensive, ext, ncq;
    ASSERT_EQ(smartLog(0x01, 1, summary).status, 0);
    ASSERT_EQ(smartLog(0x02, 2, comprehensive).status, 0);
    ASSERT_EQ(readLogExt(0x03, 0, 2, ext).status, 0);
    ASSERT_EQ(readLogExt(0x10, 0, 1, ncq).status, 0);
    // 12 errors: the summary's 5 slots wrap to index 2, the comprehensive's 10 to 2, the
    // extended log's 8 to 4; all count 12.
    EXPECT_EQ(summary[1], 2);
    EXPECT_EQ(comprehensive[1], 2);
    EXPECT_EQ(word(ext, 2), 4);
    EXPECT_EQ(word(summary, 452), 12);
    EXPECT_EQ(word(comprehensive, 452), 12);
    EXPECT_EQ(word(ext, 500), 12);
    for (const uint8_t *p : {summary.data(), comprehensive.data(), comprehensive.data() + 512, ext.data(),
                             ext.data() + 512, ncq.data()})
        EXPECT_TRUE(checksumOk(p));
    // The newest error is the same read in every log: LBA 0A351000h, READ FPDMA QUEUED.
    const uint8_t *s = summary.data() + 2 + 90 * 1;
    EXPECT_EQ(s[4 * 12 + 7], 0x60);
    EXPECT_EQ(s[60 + 3] | s[60 + 4] << 8 | s[60 + 5] << 16 | (s[60 + 6] & 0x0F) << 24, 0x0A351000);
    const uint8_t *e = ext.data() + 4 + 124 * 3;
    EXPECT_EQ(e[4 * 18 + 12], 0x60);
    const uint8_t *er = e + 90;  // register order: 7:0, 31:24, 15:8, 39:32, 23:16, 47:40
    EXPECT_EQ(er[4] | er[6] << 8 | er[8] << 16 | er[5] << 24, 0x0A351000);
    EXPECT_EQ(ncq[4] | ncq[5] << 8 | ncq[6] << 16 | ncq[8] << 24, 0x0A351000);
    EXPECT_EQ(ncq[0] & 0x80, 0);  // a queued command
}

TEST_F(BenchLogs, SctDataTransferOnlyWithinAnSctCommand)
{
    std::vector<uint8_t> page;
    EXPECT_NE(readLogExt(0xE1, 0, 1, page).status, 0);
    std::vector<uint8_t> key(512, 0);
    key[0] = 5, key[2] = 1, key[4] = 2;  // DATA TABLES, read, temperature history
    ScsiResponse w = run(drive(), ata16(kPioOut48, kFlagsOut, 0x3F, 0, 1, 0xE0, 0xA0), DataDir::ToDevice,
                         key.data(), key.size());
    ASSERT_EQ(w.status, 0);
    ASSERT_EQ(readLogExt(0xE1, 0, 1, page).status, 0);
    EXPECT_EQ(word(page, 0), 2);                        // table format version
    EXPECT_EQ(word(page, 30), 128);                     // entries
    EXPECT_NE(readLogExt(0xE1, 0, 1, page).status, 0);  // handed over once
    key[0] = 9;                                         // an action the drive does not offer
    EXPECT_NE(run(drive(), ata16(kPioOut48, kFlagsOut, 0x3F, 0, 1, 0xE0, 0xA0), DataDir::ToDevice, key.data(),
                  key.size())
                  .status,
              0);
    ASSERT_EQ(readLogExt(0xE0, 0, 1, page).status, 0);
    EXPECT_EQ(word(page, 14), 2);  // extended status: invalid action
    EXPECT_EQ(word(page, 16), 9);
    EXPECT_EQ(page[200], 33);  // the temperature of attribute 194
}

}  // namespace
}  // namespace drivesim::test
