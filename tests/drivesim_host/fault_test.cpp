// Injected faults: each effect as the program sees it, and the skip/times counting.
#include <cerrno>
#include <cstring>

#include "drive/microcode.h"
#include "host_test_support.h"

using namespace drivesim;
using namespace drivesim::hosttest;

namespace {

struct Outcome {
    int rc, err;
    sg_io_hdr_t hdr;
    std::vector<uint8_t> data;
};

Outcome identify(OpenBench &b, int fd, unsigned timeoutMs = 20000)
{
    Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 512, timeoutMs);
    errno = 0;
    int rc = b.bench->sgio(fd, &x.hdr);
    return {rc, errno, x.hdr, x.data};
}

TEST(Faults, EachEffectAsTheProgramSeesIt)
{
    struct Case {
        const char *effect;
        int rc, err;
        int status, host, driver;
        int senseLen;
    } cases[] = {
        {"errno EIO", -1, EIO, 0, 0, 0, 0},
        {"errno EINTR", -1, EINTR, 0, 0, 0, 0},
        {"host 1", 0, 0, 0x00, 1, 0, 0},
        {"host 4", 0, 0, 0x00, 4, 0, 0},
        {"driver 1", 0, 0, 0x00, 0, 1, 0},
        {"ata 0x40 0x51", 0, 0, 0x02, 0, 0x08, 22},
        {"timeout", 0, 0, 0x00, 3, 0, 0},
        {"nosense", 0, 0, 0x00, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.effect);
        OpenBench b;
        b.tb.setFaults(std::string("[fault]\nopcode = 0xec\neffect = ") + c.effect + "\n");
        b.reopen();
        Fd fd(b.openNode("sda"));
        Outcome o = identify(b, fd.fd);
        EXPECT_EQ(o.rc, c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(o.err, c.err);
            continue;
        }
        EXPECT_EQ(o.hdr.status, c.status);
        EXPECT_EQ(o.hdr.host_status, c.host);
        EXPECT_EQ(o.hdr.driver_status, c.driver);
        EXPECT_EQ(o.hdr.sb_len_wr, c.senseLen);
        EXPECT_EQ(o.hdr.info & SG_INFO_CHECK, (c.status || c.host || c.driver) ? SG_INFO_CHECK : 0u);
        auto rec = b.tb.record("sda");
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_NE(rec[0].fault, "-");
        // The rule fires once by default: the next IDENTIFY is clean.
        Outcome next = identify(b, fd.fd);
        EXPECT_EQ(next.rc, 0);
        EXPECT_EQ(next.hdr.info & SG_INFO_CHECK, 0u);
    }
}

// lost: the drive runs the command, and the host times it out. repeat: the drive runs it twice,
// as a host retrying it would have it, and the program sees the second answer: an ERASE UNIT
// erases, then its repetition is refused (no ERASE PREPARE before it).
TEST(Faults, ALostAnswerAndARepeatedCommandStillReachTheDrive)
{
    for (const char *effect : {"lost", "repeat"}) {
        SCOPED_TRACE(effect);
        OpenBench b;
        b.tb.writeSectors("sda", 9, std::vector<uint8_t>(512, 0x77));
        ASSERT_TRUE(b.tb.setSecurityPassword("sda", "pw"));
        b.tb.setFaults(std::string("[fault]\nopcode = 0xf4\neffect = ") + effect + "\n");
        b.reopen();
        Fd fd(b.openNode("sda"));
        Exchange prepare(ata16(0x06, 0x00, 0xF3, 0, 0, 0, 0), SG_DXFER_NONE, 0);
        ASSERT_EQ(b.bench->sgio(fd.fd, &prepare.hdr), 0);
        // Two erases of the drive's two minutes fit the time-out.
        Exchange unit(ata16(0x0A, 0x06, 0xF4, 0, 1, 0, 0xA0), SG_DXFER_TO_DEV, 512, 600000);
        unit.data[2] = 'p', unit.data[3] = 'w';
        ASSERT_EQ(b.bench->sgio(fd.fd, &unit.hdr), 0);
        if (std::string(effect) == "lost") {
            EXPECT_EQ(unit.hdr.host_status, 3);
            EXPECT_EQ(unit.hdr.status, 0);
        } else {
            EXPECT_EQ(unit.hdr.host_status, 0);
            EXPECT_EQ(unit.hdr.status, 0x02) << "the repetition is refused";
        }
        EXPECT_EQ(b.tb.readSectors("sda", 9, 1), std::vector<uint8_t>(512, 0)) << "erased all the same";
        EXPECT_EQ(b.tb.record("sda").size(), 2u);
    }
}

TEST(Faults, MissingSenseKeepsTheCheckCondition)
{
    OpenBench b;
    b.tb.setFaults("[fault]\nopcode = 0xb0\nfeature = 0xda\neffect = nosense\n");
    b.reopen();
    Fd fd(b.openNode("sda"));
    Exchange x(smartStatusCdb(), SG_DXFER_NONE, 0);
    ASSERT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0);
    EXPECT_EQ(x.hdr.status, 0x02);
    EXPECT_EQ(x.hdr.driver_status, 0x08);
    EXPECT_EQ(x.hdr.sb_len_wr, 0);
}

TEST(Faults, TimeoutTakesTheWholeTimeOutAtLeastTheKernelsMinimum)
{
    struct Case {
        unsigned timeoutMs;
        uint64_t elapsedMs;
    } cases[] = {{20000, 20000}, {1000, 7000}, {0, 60000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        OpenBench b;
        b.tb.setFaults("[fault]\neffect = timeout\n");
        b.reopen();
        Fd fd(b.openNode("sda"));
        uint64_t before = b.bench->clock().nowNs();
        Outcome o = identify(b, fd.fd, c.timeoutMs);
        EXPECT_EQ(o.hdr.host_status, 3);
        EXPECT_EQ(b.bench->clock().nowNs() - before, c.elapsedMs * 1000000ULL);
        EXPECT_EQ(o.hdr.duration, c.elapsedMs);
    }
}

TEST(Faults, DelayIsDriveTimeUntilItPassesTheTimeOut)
{
    struct Case {
        const char *effect;
        uint16_t host;
        uint64_t atLeastMs, atMostMs;
    } cases[] = {{"delay 500", 0, 500, 600}, {"delay 30000", 3, 20000, 20000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.effect);
        OpenBench b;
        b.tb.setFaults(std::string("[fault]\nopcode = 0xec\neffect = ") + c.effect + "\n");
        b.reopen();
        Fd fd(b.openNode("sda"));
        uint64_t before = b.bench->clock().nowNs();
        Outcome o = identify(b, fd.fd, 20000);
        uint64_t tookMs = (b.bench->clock().nowNs() - before) / 1000000;
        EXPECT_EQ(o.hdr.host_status, c.host);
        EXPECT_GE(tookMs, c.atLeastMs);
        EXPECT_LE(tookMs, c.atMostMs);
    }
}

TEST(Faults, SkipAndTimesCountMatchingCommandsAcrossRuns)
{
    OpenBench b;
    b.tb.setFaults("[fault]\ndrive = sda\nopcode = 0xec\nskip = 1\ntimes = 2\neffect = host 4\n");
    std::vector<int> hosts;
    for (int run = 0; run < 2; ++run) {
        b.reopen();  // each open is a new program run; the counters carry over
        Fd fd(b.openNode("sda"));
        Fd other(b.openNode("sdb"));
        for (int i = 0; i < 2; ++i) {
            hosts.push_back(identify(b, fd.fd).hdr.host_status);
            EXPECT_EQ(identify(b, other.fd).hdr.host_status, 0) << "another drive";
            Exchange smart(smartStatusCdb(), SG_DXFER_NONE, 0);
            b.bench->sgio(fd.fd, &smart.hdr);
            EXPECT_EQ(smart.hdr.host_status, 0) << "another opcode";
        }
    }
    EXPECT_EQ(hosts, (std::vector<int>{0, 4, 4, 0}));
}

TEST(Faults, GarbageDataIsNotTheIdentifyData)
{
    OpenBench b;
    Fd fd(b.openNode("sda"));
    Outcome clean = identify(b, fd.fd);
    b.tb.setFaults("[fault]\nopcode = 0xec\neffect = garbage\n");
    b.reopen();
    Outcome dirty = identify(b, fd.fd);
    EXPECT_EQ(dirty.rc, 0);
    EXPECT_NE(dirty.data, clean.data);
}

// A repeated command runs twice on the drive, and the program sees the second answer: the last
// block of a firmware download completes it the first time and is refused the second, while the
// drive runs the new firmware.
TEST(Faults, RepeatRunsTheCommandTwiceAndAnswersTheSecond)
{
    OpenBench b;
    b.tb.setFaults("[fault]\nopcode = 0x92\nskip = 1\neffect = repeat\n");
    b.reopen();
    Fd fd(b.openNode("sda"));
    const std::vector<uint8_t> image = makeFirmwareImage("REPEAT01", 1024);
    for (uint32_t block = 0; block < 2; ++block) {
        // DOWNLOAD MICROCODE 03h, one block at offset `block`, PIO out, CK_COND.
        Exchange x(ata16(0x0A, 0x26, 0x92, 0x03, 1, block << 8, 0), SG_DXFER_TO_DEV, 512);
        memcpy(x.data.data(), image.data() + block * 512, 512);
        ASSERT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0);
        const std::vector<uint8_t> sense = x.senseWritten();
        ASSERT_GE(sense.size(), 22u);
        const uint8_t error = sense[11], count = sense[13];
        if (block == 0) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(count, 1);  // more expected
        } else {
            EXPECT_EQ(error, 0x04);  // the second run: no download in progress at that offset
        }
    }
    Outcome id = identify(b, fd.fd);
    ASSERT_EQ(id.rc, 0);
    Exchange shown(identifyCdb(), SG_DXFER_FROM_DEV, 512);
    shown.data = id.data;
    EXPECT_EQ(shown.identifyText(23, 4), "REPEAT01");
    const auto rec = b.tb.record("sda");
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[1].fault, "repeat");
}

TEST(Faults, VanishedDriveLeavesTheTreeAndAnswersNoConnect)
{
    OpenBench b;
    b.tb.setFaults("[fault]\ndrive = sdb\nopcode = 0xb0\neffect = vanish\n");
    b.reopen();
    Fd fd(b.openNode("sdb"));
    Exchange smart(smartStatusCdb(), SG_DXFER_NONE, 0);
    ASSERT_EQ(b.bench->sgio(fd.fd, &smart.hdr), 0);
    EXPECT_EQ(smart.hdr.host_status, 1);
    EXPECT_FALSE(b.tb.exists("root/dev/sdb"));
    EXPECT_FALSE(b.tb.exists("root/sys/block/sdb"));
    EXPECT_FALSE(b.tb.exists("root/sys/bus/pci/devices/0000:00:1f.2/ata3/host2/target2:0:0"));
    EXPECT_TRUE(b.tb.exists("root/sys/bus/pci/devices/0000:00:1f.2/ata3/host2"));
    Outcome later = identify(b, fd.fd);
    EXPECT_EQ(later.rc, 0);
    EXPECT_EQ(later.hdr.host_status, 1);
    EXPECT_EQ(later.hdr.info & SG_INFO_CHECK, SG_INFO_CHECK);
    EXPECT_EQ(b.tb.record("sdb").size(), 2u);
    // The next run finds the drive still gone, until it is plugged in again.
    b.reopen();
    EXPECT_FALSE(b.tb.exists("root/dev/sdb"));
    EXPECT_EQ(b.tb.nodeName("sdb"), "");
    b.tb.setNodeName("sdb", "sdg");
    EXPECT_EQ(b.tb.readFile("root/sys/block/sdg/size"), "2000000\n");
    b.reopen();
    Fd back(b.openNode("sdg"));
    EXPECT_EQ(identify(b, back.fd).hdr.host_status, 0);
}

TEST(Faults, ReplugBringsTheDriveBackUnderAnotherName)
{
    OpenBench b;
    b.tb.setFaults("[fault]\ndrive = sdb\nopcode = 0xb0\neffect = replug sdf\n");
    b.reopen();
    Fd old(b.openNode("sdb"));
    Exchange smart(smartStatusCdb(), SG_DXFER_NONE, 0);
    ASSERT_EQ(b.bench->sgio(old.fd, &smart.hdr), 0);
    EXPECT_EQ(smart.hdr.host_status, 1);
    EXPECT_FALSE(b.tb.exists("root/dev/sdb"));
    EXPECT_EQ(b.tb.readFile("root/sys/block/sdf/size"), "2000000\n");
    EXPECT_EQ(identify(b, old.fd).hdr.host_status, 1) << "the old handle stays dead";
    Fd renewed(b.openNode("sdf"));
    Outcome o = identify(b, renewed.fd);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.hdr.host_status, 0);
    Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 512);
    x.data = o.data;
    EXPECT_EQ(x.identifyText(10, 10), "S3Z1");
    EXPECT_EQ(b.tb.record("sdb").back().node, "sdf");
    b.reopen();
    EXPECT_TRUE(b.tb.exists("root/dev/sdf"));

    // A name that another drive holds is not handed out twice.
    b.tb.setFaults("[fault]\ndrive = sdb\nopcode = 0xb0\neffect = replug sda\n");
    b.reopen();
    Fd again(b.openNode("sdf"));
    Exchange smart2(smartStatusCdb(), SG_DXFER_NONE, 0);
    ASSERT_EQ(b.bench->sgio(again.fd, &smart2.hdr), 0);
    EXPECT_EQ(b.tb.readFile("state/names"), "sda sda\nsdb sdb\nsdc sdc\nsdd sdd\n");
}

// A drive that comes back is powered on anew, also when this run had not used it yet: its
// enabled password locks it again.
TEST(Faults, ReplugPowersTheDriveOnAnew)
{
    std::string text = kSmallBench;
    const std::string sdaWwn = "wwn = 0x50025F3000000001\n";
    text.insert(text.find(sdaWwn) + sdaWwn.size(), "security_password = pw\n");
    OpenBench b(text);
    auto locked = [&](int fd) {
        Outcome o = identify(b, fd);
        return (o.data[2 * 128] & 0x04) != 0;
    };
    {
        Fd fd(b.openNode("sda"));
        ASSERT_TRUE(locked(fd.fd));
        Exchange unlock(ata16(0x0A, 0x06, 0xF2, 0, 1), SG_DXFER_TO_DEV, 512);
        unlock.data[2] = 'p', unlock.data[3] = 'w';
        ASSERT_EQ(b.bench->sgio(fd.fd, &unlock.hdr), 0);
        ASSERT_EQ(unlock.hdr.status, 0);
        ASSERT_FALSE(locked(fd.fd));
    }
    b.tb.setFaults("[fault]\ndrive = sda\nopcode = 0xec\neffect = replug\n");
    b.reopen();
    Fd fd(b.openNode("sda"));
    EXPECT_EQ(identify(b, fd.fd).hdr.host_status, 1);
    Fd back(b.openNode("sda"));
    EXPECT_TRUE(locked(back.fd));
}

// A drive added while a program runs: absent from the first run on, laid out right after the
// command the rule picks (under the name the rule asks for, unless another drive holds it),
// and present from then on.
TEST(Faults, PlugAddsAnAbsentDriveAfterTheChosenCommand)
{
    struct Case {
        const char *effect, *node;
    } cases[] = {{"plug sdd", "sdd"}, {"plug sdd sdk", "sdk"}, {"plug sdd sdb", "sdd"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.effect);
        OpenBench b(std::string(kSmallBench) + "plugged = 0\n");  // the SAS disk, last in the file
        EXPECT_EQ(b.tb.nodeName("sdd"), "");
        EXPECT_FALSE(b.tb.exists("root/sys/block/sdd"));
        EXPECT_FALSE(b.tb.exists("root/dev/sdd"));
        b.tb.setFaults(std::string("[fault]\ndrive = sda\nopcode = 0xec\nskip = 1\neffect = ") + c.effect + "\n");
        b.reopen();
        Fd fd(b.openNode("sda"));
        EXPECT_EQ(identify(b, fd.fd).hdr.host_status, 0);
        EXPECT_EQ(b.tb.nodeName("sdd"), "") << "not before the chosen command";
        Outcome chosen = identify(b, fd.fd);
        EXPECT_EQ(chosen.hdr.status, 0) << "the command itself runs";
        EXPECT_EQ(chosen.data[510], 0xA5);
        EXPECT_EQ(b.tb.record("sda").back().fault, c.effect);
        EXPECT_EQ(b.tb.nodeName("sdd"), c.node);
        EXPECT_EQ(b.tb.readFile(std::string("root/sys/block/") + c.node + "/size"), "3000000\n");
        Fd added(b.openNode(c.node));
        ASSERT_GE(added.fd, 0);
        EXPECT_EQ(identify(b, added.fd).hdr.host_status, 0);
        EXPECT_EQ(b.tb.record("sdd").back().node, c.node);
        b.reopen();
        EXPECT_EQ(b.tb.nodeName("sdd"), c.node) << "the next run still has it";
        EXPECT_EQ(b.tb.nodeName("sdb"), "sdb");
    }
}

// An operator's swap in a bay between two commands: the drive runs the command, leaves, and the
// drive put in answers at its node from then on; handles to the one that left stay dead.
TEST(Faults, SwapPutsAnotherDriveAtTheNode)
{
    OpenBench b(std::string(kSmallBench) + "plugged = 0\n");  // the SAS disk waits outside
    b.tb.setFaults("[fault]\ndrive = sda\nopcode = 0xec\neffect = swap sdd\n");
    b.reopen();
    Fd fd(b.openNode("sda"));
    Outcome first = identify(b, fd.fd);
    EXPECT_EQ(first.hdr.status, 0) << "the command itself runs";
    EXPECT_EQ(b.tb.record("sda").back().fault, "swap sdd");
    EXPECT_EQ(b.tb.nodeName("sda"), "");
    EXPECT_EQ(b.tb.nodeName("sdd"), "sda");
    EXPECT_EQ(identify(b, fd.fd).hdr.host_status, 1) << "the old handle stays dead";
    EXPECT_EQ(b.tb.readFile("root/sys/block/sda/size"), "3000000\n");
    Fd swapped(b.openNode("sda"));
    Exchange inquiry({0x12, 0, 0, 0, 96, 0}, SG_DXFER_FROM_DEV, 96);
    inquiry.hdr.cmd_len = 6;
    ASSERT_EQ(b.bench->sgio(swapped.fd, &inquiry.hdr), 0);
    EXPECT_EQ(std::string(inquiry.data.begin() + 16, inquiry.data.begin() + 27), "ST600MM0009");
    EXPECT_EQ(b.tb.record("sdd").back().node, "sda");
}

// How the translator takes the protocol and T_DIR: libata passes both on, an IDE-mode
// controller never completes a command sent in another protocol than ACS gives it, and a
// translator that honours T_DIR refuses a transfer T_DIR contradicts.
TEST(Faults, ProtocolAndTransferDirectionAsTheControllerTakesThem)
{
    // DATA SET MANAGEMENT as PIO data-out and as DMA EXT; READ DMA EXT with and without T_DIR.
    std::array<uint8_t, 16> dsmPio = ata16(0x0A, 0x06, 0x06, 0x01, 1, 0, 0x40);
    std::array<uint8_t, 16> dsmDma = ata16(0x0D, 0x06, 0x06, 0x01, 1, 0, 0x40);
    std::array<uint8_t, 16> readNoTdir = ata16(0x0D, 0x06, 0x25, 0, 1, 0, 0x40);
    std::array<uint8_t, 16> readTdir = ata16(0x0D, 0x0E, 0x25, 0, 1, 0, 0x40);
    struct Case {
        const char *controller, *driveKeys;
        bool pioDsmCompletes, readWithoutTdirPasses;
    } cases[] = {
        {"ahci", "", true, true},
        {"ide", "", false, true},
        {"ide", "protocol_check = 0\n", true, true},
        {"ahci", "protocol_check = 1\ntdir_check = 1\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.controller) + " " + c.driveKeys);
        OpenBench b(std::string("[controller c0]\nclass = ") + c.controller + "\npci = 0000:00:1f.1\n[drive sda]\n"
                                                                              "controller = c0\nsectors = 1000000\n" +
                    c.driveKeys);
        Fd fd(b.openNode("sda"));
        std::array<uint8_t, 32> sense{};
        auto run = [&](const std::array<uint8_t, 16> &cdb, int dir) {
            Exchange x(cdb, dir, 512);
            if (dir == SG_DXFER_TO_DEV) x.data[6] = 1;  // one range: LBA 0, one sector
            EXPECT_EQ(b.bench->sgio(fd.fd, &x.hdr), 0);
            sense = x.sense;
            sg_io_hdr_t h = x.hdr;
            h.sbp = sense.data();
            h.cmdp = nullptr;
            h.dxferp = nullptr;
            return h;
        };
        sg_io_hdr_t h = run(dsmPio, SG_DXFER_TO_DEV);
        EXPECT_EQ(h.host_status == 0 && h.status == 0, c.pioDsmCompletes);
        if (!c.pioDsmCompletes) {
            EXPECT_EQ(h.host_status, 3);  // the host's time-out ended it
            EXPECT_EQ(h.duration, 20000u);
        }
        h = run(dsmDma, SG_DXFER_TO_DEV);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.host_status, 0);
        h = run(readNoTdir, SG_DXFER_FROM_DEV);
        EXPECT_EQ(h.status == 0, c.readWithoutTdirPasses);
        if (!c.readWithoutTdirPasses) {
            ASSERT_GE(h.sb_len_wr, 4);
            EXPECT_EQ(h.sbp[0], 0x72);
            EXPECT_EQ(h.sbp[1], 0x05);  // ILLEGAL REQUEST, INVALID FIELD IN CDB
            EXPECT_EQ(h.sbp[2], 0x24);
        }
        h = run(readTdir, SG_DXFER_FROM_DEV);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.host_status, 0);
    }
}

}  // namespace
