// SG_IO as the block layer answers it on a disk node: header checks, status fields, sense copy.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host_test_support.h"

using namespace drivesim;
using namespace drivesim::hosttest;

namespace {

TEST(Transport, IdentifyReachesTheDriveOfTheNode)
{
    OpenBench b;
    struct Case {
        const char *node, *model, *serial;
    } cases[] = {{"sda", "Vantrel SSD M300", "VT0001"}, {"sdb", "Orbis 860 EVO 500GB", "S3Z1"}, {"sda1", "Vantrel SSD M300", "VT0001"}, {"sdc", "Vantrel SSD M310", "VT0003"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        Fd fd(b.openNode(c.node, O_RDONLY));
        ASSERT_GE(fd.fd, 0);
        Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 512);
        ASSERT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0) << strerror(errno);
        EXPECT_EQ(x.hdr.status, 0);
        EXPECT_EQ(x.hdr.info & SG_INFO_CHECK, 0u);
        EXPECT_EQ(x.hdr.sb_len_wr, 0);
        // The model occupies words 27 to 46 and the serial words 10 to 19.
        EXPECT_EQ(x.identifyText(27, 20), c.model);
        EXPECT_EQ(x.identifyText(10, 10), c.serial);
    }
}

TEST(Transport, CheckConditionFillsStatusFieldsAndBoundsTheSense)
{
    OpenBench b;
    Fd fd(b.openNode("sda"));
    // Sense room of 32, 8 and 0 bytes against a 22-byte descriptor sense, so sb_len_wr is
    // min(room, 22). For example, room 8 gives 8.
    for (unsigned char room : {32, 8, 0}) {
        SCOPED_TRACE(int(room));
        Exchange x(smartStatusCdb(), SG_DXFER_NONE, 0);
        x.hdr.mx_sb_len = room;
        ASSERT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0);
        EXPECT_EQ(x.hdr.status, 0x02);
        // masked_status is status shifted right by one: 0x02 becomes 0x01.
        EXPECT_EQ(x.hdr.masked_status, 0x01);
        EXPECT_EQ(x.hdr.driver_status, 0x08);
        EXPECT_EQ(x.hdr.host_status, 0);
        EXPECT_EQ(x.hdr.info & SG_INFO_CHECK, SG_INFO_CHECK);
        EXPECT_EQ(x.hdr.sb_len_wr, std::min<int>(room, 22));
        if (room >= 22) {
            EXPECT_EQ(x.senseWritten(), hexBytes("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"));
        }
        // sense is zero-initialized, so any nonzero byte past room means the bench wrote beyond
        // mx_sb_len.
        for (size_t i = room; i < x.sense.size(); ++i) EXPECT_EQ(x.sense[i], 0) << "byte " << i << " beyond mx_sb_len";
    }
}

TEST(Transport, HeaderChecksFailLikeTheBlockLayer)
{
    OpenBench b;
    Fd fd(b.openNode("sda"));
    struct Case {
        const char *what;
        void (*spoil)(Exchange &);
        int err;
    } cases[] = {
        {"interface id", [](Exchange &x) { x.hdr.interface_id = 'Q'; }, EINVAL},
        {"short cdb", [](Exchange &x) { x.hdr.cmd_len = 5; }, EMSGSIZE},
        {"long cdb", [](Exchange &x) { x.hdr.cmd_len = 33; }, EINVAL},
        {"data with no direction", [](Exchange &x) { x.hdr.dxfer_direction = SG_DXFER_NONE; }, EINVAL},
        {"data with direction left zero", [](Exchange &x) { x.hdr.dxfer_direction = 0; }, EINVAL},
        {"data beyond max_hw_sectors_kb", [](Exchange &x) {
             // resize may move the buffer, so dxferp is set again. 32768 KiB is one KiB over sda's
             // 32767 limit, which gives EIO.
             x.data.resize(32768 * 1024);
             x.hdr.dxferp = x.data.data();
             x.hdr.dxfer_len = 32768 * 1024;
         },
         EIO},
        {"no cdb", [](Exchange &x) { x.hdr.cmdp = nullptr; }, EFAULT},
        {"no buffer", [](Exchange &x) { x.hdr.dxferp = nullptr; }, EFAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 512);
        c.spoil(x);
        errno = 0;
        EXPECT_EQ(b.bench->sgio(fd.fd, &x.hdr), -1);
        EXPECT_EQ(errno, c.err);
    }
    // Nothing of these reached the drive, but each is in the record with its errno.
    auto rec = b.tb.record("sda");
    // Each rejected call still adds one record, so the record count equals the number of cases.
    ASSERT_EQ(rec.size(), std::size(cases));
    EXPECT_EQ(rec[0].err, EINVAL);
    EXPECT_EQ(rec[1].err, EMSGSIZE);

    // A direction is not looked at when nothing moves.
    Exchange none(smartStatusCdb(), 0, 0);
    EXPECT_EQ(b.bench->sgio(fd.fd, &none.hdr), 0);
}

TEST(Transport, FilesThatAreNoBenchDiskAnswerLikeTheKernel)
{
    OpenBench b;
    Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 512);
    Fd file(::open((b.tb.root() + "/proc/meminfo").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(b.bench->sgio(file.fd, &x.hdr), -1);
    EXPECT_EQ(errno, ENOTTY);
    Fd loop(b.openNode("loop0"));
    EXPECT_EQ(b.bench->sgio(loop.fd, &x.hdr), -1);
    EXPECT_EQ(errno, ENOTTY);
    // A regular file and loop0 get ENOTTY, while descriptor -1 gets EBADF.
    EXPECT_EQ(b.bench->sgio(-1, &x.hdr), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Transport, ThreadsShareTheBench)
{
    OpenBench b;
    // sda appears twice, so two threads share one drive. With 25 commands each, that gives 100
    // successes in total, 50 records for sda and 25 for sdb.
    const char *nodes[] = {"sda", "sdb", "sdc", "sda"};
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (const char *node : nodes) {
        threads.emplace_back([&, node] {
            Fd fd(b.openNode(node));
            for (int i = 0; i < 25; ++i) {
                Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 512);
                struct timespec nap = {0, 1000000};
                b.bench->sleepFor(&nap);
                // A command counts only if it returns 0 with status 0 and byte 510 is 0xA5.
                if (b.bench->sgio(fd.fd, &x.hdr) == 0 && x.hdr.status == 0 && x.data[510] == 0xA5) ++good;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(good.load(), 100);
    EXPECT_EQ(b.tb.record("sda").size(), 50u);
    EXPECT_EQ(b.tb.record("sdb").size(), 25u);
    // Every line is whole.
    for (const auto &r : b.tb.record("sda")) EXPECT_EQ(r.cdb.size(), 16u);
}

TEST(Transport, ScatteredBuffersAreGatheredAndScatteredBack)
{
    OpenBench b;
    Fd fd(b.openNode("sda"));
    std::vector<uint8_t> a(50), c(462);
    sg_iovec_t iov[2] = {{a.data(), a.size()}, {c.data(), c.size()}};
    // len 0 leaves data empty, and the transfer is described only by the two-piece vector: 50 +
    // 462 = 512 bytes.
    Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 0);
    x.hdr.dxfer_len = 512;
    x.hdr.dxferp = iov;
    x.hdr.iovec_count = 2;
    ASSERT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0);
    // Model text starts at byte 54: in the second piece, two characters a word, high byte first.
    EXPECT_EQ(c[54 - 50 + 1], 'V');
    // Byte 54 falls at index 4 of the second piece. Its pair holds "Va", so index 5 is 'V' and
    // index 4 is 'a'.
    EXPECT_EQ(c[54 - 50], 'a');
    // The serial starts at word 10, which is byte 20, so "VT" puts 'V' at byte 21.
    EXPECT_EQ(a[20 + 1], 'V');  // the serial, in the first piece

    // A vector shorter than dxfer_len carries what fits, as the block layer truncates to it.
    std::fill(a.begin(), a.end(), 0);
    // dxfer_len stays at 512, but only the 50-byte first piece is offered. The call still
    // succeeds, and its record has err 0.
    x.hdr.iovec_count = 1;
    ASSERT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0);
    EXPECT_EQ(x.hdr.status, 0);
    EXPECT_EQ(a[20 + 1], 'V');
    EXPECT_EQ(b.tb.record("sda").back().err, 0);
}

TEST(Transport, SenseFormsAsEachKernelSendsThem)
{
    struct Case {
        const char *form, *aborted, *ckCond;
    } cases[] = {
        {"descriptor", "72 0b 00 00 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 a0 41",
         "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"},
        {"fixed-sat", "f0 00 0b 04 41 a0 00 0a 00 00 00 00 00 00 00 00 00 00",
         "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"},
        {"fixed-6.1", "70 00 0b 00 00 00 00 0a 04 41 a0 00 00 00 00 00 00 00",
         "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"},
        // SAT-4's fixed layout for a successful CK_COND command too: LBA 23:0 at bytes 9-11.
        {"fixed-always", "f0 00 0b 04 41 a0 00 0a 00 00 00 00 00 00 00 00 00 00",
         "f0 00 01 00 50 00 00 0a 00 00 4f c2 00 1d 00 00 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        std::string text = std::string(kSmallBench);
        // Inserted before "[drive sdb]", the sense key falls in sda's section.
        text.insert(text.find("[drive sdb]"), std::string("sense = ") + c.form + "\n");
        OpenBench b(text);
        // SECURITY ERASE PREPARE, failed with ERROR 04h STATUS 41h: COUNT and LBA are zero.
        b.tb.setFaults("[fault]\ndrive = sda\nopcode = 0xf3\neffect = ata 0x04 0x41\n");
        // The bench in this process is reopened after the faults are written and before any
        // command is sent.
        b.reopen();
        Fd fd(b.openNode("sda"));
        Exchange aborted(ata16(0x06, 0x00, 0xF3, 0, 0, 0, 0xA0), SG_DXFER_NONE, 0);
        ASSERT_EQ(b.bench->sgio(fd.fd, &aborted.hdr), 0);
        EXPECT_EQ(aborted.hdr.status, 0x02);
        EXPECT_EQ(aborted.senseWritten(), hexBytes(c.aborted));
        Exchange ck(smartStatusCdb(), SG_DXFER_NONE, 0);
        ASSERT_EQ(b.bench->sgio(fd.fd, &ck.hdr), 0);
        // Only "fixed-always" changes the CK_COND sense. The other three forms return the same
        // descriptor sense for it.
        EXPECT_EQ(ck.senseWritten(), hexBytes(c.ckCond));
    }
}

}  // namespace
