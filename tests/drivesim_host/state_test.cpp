// What outlives a run: the clock, stored sectors, the record.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "host_test_support.h"
#include "record.h"

using namespace drivesim;
using namespace drivesim::hosttest;

namespace {

TEST(Clock, VirtualTimeAdvancesBySleepAndCarriesOverToTheNextRun)
{
    OpenBench b("realtime = 1800000000\n" + std::string(kSmallBench));
    struct timespec t0, t1, wall;
    b.bench->monotonic(&t0);
    struct timespec nap = {3600, 500};
    b.bench->sleepFor(&nap);  // an hour, at once
    b.bench->monotonic(&t1);
    EXPECT_EQ(t1.tv_sec - t0.tv_sec, 3600);
    EXPECT_EQ(t1.tv_nsec - t0.tv_nsec, 500);
    b.bench->realtime(&wall);
    EXPECT_EQ(wall.tv_sec, 1800000000 + 3600);
    uint64_t before = b.bench->clock().nowNs();
    b.reopen();
    EXPECT_EQ(b.bench->clock().nowNs(), before);
    EXPECT_EQ(b.tb.clockNs(), before);
}

TEST(Clock, RealClockFollowsTheMachine)
{
    OpenBench b("clock = real\n" + std::string(kSmallBench));
    struct timespec bench, machine;
    b.bench->monotonic(&bench);
    clock_gettime(CLOCK_MONOTONIC, &machine);
    EXPECT_LE(std::abs(machine.tv_sec - bench.tv_sec), 1);
    struct timespec nap = {0, 20000000};
    b.bench->sleepFor(&nap);
    struct timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE((after.tv_sec - machine.tv_sec) * 1000000000LL + (after.tv_nsec - machine.tv_nsec), 20000000LL);
}

// A command ends at its arrival plus the drive's time: the work the bench does before the wait
// falls inside it, and a deadline already passed costs no wait at all.
TEST(Clock, RealWaitEndsAtItsDeadline)
{
    BenchClock clock(false, 0, 0);
    uint64_t deadline = clock.nowNs() + 30000000;
    struct timespec work = {0, 60000000};
    nanosleep(&work, nullptr);
    uint64_t before = clock.nowNs();
    clock.waitUntil(deadline);
    EXPECT_LT(clock.nowNs() - before, 20000000u) << "waited although the deadline had passed";
    deadline = clock.nowNs() + 40000000;
    clock.waitUntil(deadline);
    EXPECT_GE(clock.nowNs(), deadline);
}

// Opening a bench is what every run and every peer process does first: when nothing changed,
// it must write nothing.
TEST(Clock, OpeningTheBenchAgainWritesNothing)
{
    OpenBench b;
    auto stamp = [&](const char *file) {
        struct stat st {};
        EXPECT_EQ(stat((b.tb.dir() + "/" + file).c_str(), &st), 0) << file;
        return std::make_pair(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    };
    const char *files[] = {"state/names", "state/clock", "state/root.stamp", "bench.conf"};
    std::vector<std::pair<ino_t, long long>> before;
    for (const char *f : files) before.push_back(stamp(f));
    struct timespec pause = {0, 20000000};  // beyond the file system's time stamp granularity
    nanosleep(&pause, nullptr);
    b.reopen();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(stamp(files[i]), before[i]) << files[i];
}

TEST(Persistence, SectorsWrittenInOneRunAreReadInTheNext)
{
    OpenBench b;
    std::vector<uint8_t> pattern(1024);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + 1);
    for (const char *drive : {"sda", "sdd"}) {
        SCOPED_TRACE(drive);
        b.tb.writeSectors(drive, 12345, pattern);
        EXPECT_EQ(b.tb.readSectors(drive, 12345, 2), pattern);
        EXPECT_EQ(b.tb.readSectors(drive, 12347, 1), std::vector<uint8_t>(512, 0));
    }
    // Through the transport, in a later "run".
    b.reopen();
    Fd fd(b.openNode("sda"));
    Exchange x(ata16(0x0D, 0x06, 0x25, 0, 2, 12345, 0x40), SG_DXFER_FROM_DEV, 1024);
    x.cdb[6] = 2;
    ASSERT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0);
    EXPECT_EQ(x.hdr.status, 0);
    EXPECT_EQ(x.data, pattern);
}

TEST(Record, OneLinePerCommandWithWhatWentAndWhatCameBack)
{
    std::string text = kSmallBench;
    text.insert(text.find("[drive sdb]"), "latency_us = 1500\n");
    OpenBench b(text);
    Fd fd(b.openNode("sda"));
    Exchange id(identifyCdb(), SG_DXFER_FROM_DEV, 512, 100000);
    ASSERT_EQ(b.bench->sgio(fd.fd, &id.hdr), 0);
    Exchange smart(smartStatusCdb(), SG_DXFER_NONE, 0);
    ASSERT_EQ(b.bench->sgio(fd.fd, &smart.hdr), 0);
    auto rec = b.tb.record("sda");
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].cdb, std::vector<uint8_t>(id.cdb.begin(), id.cdb.end()));
    EXPECT_EQ(rec[0].opcode(), 0xEC);
    EXPECT_EQ(rec[0].dir, "from");
    EXPECT_EQ(rec[0].dxferLen, 512u);
    EXPECT_EQ(rec[0].timeoutMs, 100000u);
    EXPECT_EQ(rec[0].status, 0);
    EXPECT_EQ(rec[0].node, "sda");
    // The drive's own time is recorded, and the virtual clock moved on by it.
    EXPECT_GE(rec[0].busyNs, 1500000u);
    EXPECT_EQ(rec[1].timeNs - rec[0].timeNs, rec[0].busyNs);
    EXPECT_EQ(rec[1].opcode(), 0xB0);
    EXPECT_EQ(rec[1].feature(), 0xDA);
    EXPECT_EQ(rec[1].dir, "none");
    EXPECT_EQ(rec[1].status, 0x02);
    EXPECT_EQ(rec[1].driverStatus, 0x08);
    EXPECT_EQ(rec[1].sense, smart.senseWritten());
    EXPECT_GE(rec[1].timeNs, rec[0].timeNs);
    EXPECT_TRUE(b.tb.record("sdb").empty());

    // The line format reads back field for field.
    CommandRecord r;
    r.timeNs = 5;
    r.node = "sdq3";
    r.cdb = {0x12, 0, 0, 0, 0x24, 0};
    r.dir = "-5";
    r.err = EIO;
    r.hostStatus = 3;
    r.busyNs = 123456789012ULL;
    r.endNs = 223456789017ULL;
    r.sense = {0x70, 0x00};
    r.fault = "errno 5";
    CommandRecord back;
    ASSERT_TRUE(parseRecord(formatRecord(r), back));
    EXPECT_EQ(formatRecord(back), formatRecord(r));
    EXPECT_EQ(back.endNs, r.endNs);
    EXPECT_EQ(back.opcode(), 0x12);
    EXPECT_EQ(back.feature(), -1);
    EXPECT_FALSE(parseRecord("t=1 node=sda", back));
    // Lines written before the end time was recorded still read.
    std::string line = formatRecord(r);
    line.erase(line.find(" end="), line.find(" sense=") - line.find(" end="));
    ASSERT_TRUE(parseRecord(line, back)) << line;
    EXPECT_EQ(back.endNs, 0u);
    EXPECT_EQ(back.busyNs, r.busyNs);
}

}  // namespace
