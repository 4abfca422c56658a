/*
 * Unit tests for the ATA pass-through layer: decoding of returned registers from several sense
 * layouts, the 16-byte CDBs each command builder produces, name and status lookups, and the send
 * path run against a ScriptedDoor that plays a drive. The decoding and CDB tests call pure
 * functions with byte vectors and hex strings. The SendTest fixture binds the door, moves into its
 * root, calls VtrlInit and opens an empty /dev/sda file. Each test then puts a lambda in
 * door.drives that builds an Answer (sense, data, errno or host status) for every command sent.
 * Results are checked through return codes, captured stdout, door.record and the log read after
 * VtrlExit.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "ata_sense.h"
#include "drivestate.h"
#include "output.h"
#include "scripted_door.h"
#include "vtrl_satacmnds.h"

using namespace testsupport;

namespace {

// ---- Returned registers in every sense layout -------------------------------------------

struct SenseCase {
    const char *name;
    std::vector<uint8_t> sense;
    // The layout the decoder is expected to report; None means every register field below must
    // stay zero.
    AtaSenseForm form;
    uint8_t error, status, device;
    uint16_t count;
    // Expected 64-bit LBA assembled from the layout's LBA bytes, e.g. in the first case bytes 15,
    // 17 and 19 (00h, 4Fh, C2h) give 0xC24F00.
    uint64_t lba;
};

TEST(AtaSense, DecodesEveryLayoutKernelsSend)
{
    // In the 48-bit descriptor case byte 10 is 01h and the LBA bytes 14..19 (44 11 55 22 66 33)
    // interleave high and low halves, giving 0x665544332211; the count is 12h:34h = 0x1234.
    const SenseCase cases[] = {
        {"descriptor, CK_COND success (kernels 6.1 and 6.12)",
         {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4f, 0x00,
          0xc2, 0x00, 0x50},
         AtaSenseForm::Descriptor,
         0x00,
         0x50,
         0x00,
         1,
         0xC24F00},
        {"descriptor, 48-bit registers",
         {0x72, 0x0b, 0, 0, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x01, 0x10, 0x12, 0x34, 0x44, 0x11, 0x55, 0x22, 0x66, 0x33,
          0x40, 0x51},
         AtaSenseForm::Descriptor,
         0x10,
         0x51,
         0x40,
         0x1234,
         0x665544332211ULL},
        {"descriptor, status return after another descriptor",
         {0x72, 0x0b, 0, 0, 0, 0, 0, 0x1a, 0x02, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x0c, 0x00, 0x04, 0x00,
          0x07, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03},
         AtaSenseForm::None,
         0,
         0,
         0,
         0,
         0},  // cut at 32 bytes: the descriptor does not fit, so nothing is read
        {"fixed as SAT, VALID set (kernel 6.12 abort)",
         {0xf0, 0x00, 0x0b, 0x04, 0x41, 0xa0, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0},
         AtaSenseForm::FixedSat,
         0x04,
         0x41,
         0xa0,
         0,
         0},
        {"fixed as SAT, VALID clear, LBA 7:0 15:8 23:16 at 9-11",
         {0x70, 0x00, 0x01, 0x00, 0x50, 0x40, 0x05, 0x0a, 0x00, 0x11, 0x22, 0x33, 0x00, 0x1d, 0, 0, 0, 0},
         AtaSenseForm::FixedSat,
         0x00,
         0x50,
         0x40,
         5,
         0x332211},
        {"fixed as kernel 6.1 (abort)",
         {0x70, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x04, 0x41, 0xa0, 0x00, 0, 0, 0, 0, 0, 0},
         AtaSenseForm::FixedLegacy,
         0x04,
         0x41,
         0xa0,
         0,
         0},
        {"fixed, no ATA registers (SCSI disk rejecting the CDB)",
         {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0, 0, 0, 0},
         AtaSenseForm::None,
         0,
         0,
         0,
         0,
         0},
        {"descriptor without status return descriptor",
         {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0x00},
         AtaSenseForm::None,
         0,
         0,
         0,
         0,
         0},
        {"unknown response code", {0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0x41}, AtaSenseForm::None, 0, 0, 0, 0, 0},
        // Deferred errors report an earlier command: nothing in them is this command's registers.
        {"fixed deferred (71h) shaped like SAT's registers",
         {0xf1, 0x00, 0x0b, 0x04, 0x41, 0xa0, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0},
         AtaSenseForm::None,
         0,
         0,
         0,
         0,
         0},
        {"descriptor deferred (73h) with a status return descriptor",
         {0x73, 0x0b, 0, 0, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x01, 0x10, 0x12, 0x34, 0x44, 0x11, 0x55, 0x22, 0x66, 0x33,
          0x40, 0x51},
         AtaSenseForm::None,
         0,
         0,
         0,
         0,
         0},
    };
    for (const SenseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // No case hands the decoder more than 32 bytes. The "after another descriptor" case is
        // exactly 32 long, and its status-return descriptor starts at byte 20 and needs 2+12
        // bytes, so it ends past the buffer and the decoder must return None.
        size_t len = c.sense.size() > 32 ? 32 : c.sense.size();
        // Every field is compared, including zeros, so a layout that is rejected must not leave
        // partial registers behind.
        AtaReturnRegs r = decodeAtaReturn(c.sense.data(), len);
        EXPECT_EQ(r.form, c.form);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.device, c.device);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.lba, c.lba);
    }
}

// What a reader of COUNT 15:8 (a sanitize's outcome bits) and of the LBA (its progress) can
// rely on in each layout, and the sense key the success test looks at.
TEST(AtaSense, HowMuchOfCountAndLbaEachLayoutCarries)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> sense;
        // Known when the layout holds COUNT 15:8 itself; ZeroOrNot when only a flag says whether
        // it is nonzero.
        CountHigh countHigh;
        bool nonZero;
        // How many low LBA bytes the layout actually carries: 6 in the descriptor, 3 in fixed SAT,
        // 1 in the legacy fixed layout.
        unsigned lbaBytes;
        // Expected from byte 1 in the descriptor layout and byte 2 in the fixed layouts, e.g. 01h
        // and 04h here.
        uint8_t senseKey;
    } cases[] = {
        {"descriptor, COUNT 80h:00h",
         {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x01, 0x00, 0x80, 0x00, 0, 0xff, 0, 0xff, 0, 0, 0x40, 0x50},
         CountHigh::Known,
         true,
         6,
         0x01},
        {"fixed as SAT, EXTEND and COUNT UPPER NONZERO",
         {0xf0, 0x00, 0x01, 0x00, 0x50, 0x40, 0x00, 0x0a, 0xc0, 0xff, 0xff, 0x00, 0x00, 0x1d, 0, 0, 0, 0},
         CountHigh::ZeroOrNot,
         true,
         3,
         0x01},
        {"fixed as SAT, EXTEND, COUNT 15:8 zero",
         {0xf0, 0x00, 0x01, 0x00, 0x50, 0x40, 0x00, 0x0a, 0x80, 0xff, 0xff, 0x00, 0x00, 0x1d, 0, 0, 0, 0},
         CountHigh::ZeroOrNot,
         false,
         3,
         0x01},
        {"fixed as kernel 6.1: LBA 7:0 only",
         {0x70, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x70, 0x40, 0x00, 0, 0, 0, 0, 0xc0, 0x12},
         CountHigh::ZeroOrNot,
         true,
         1,
         0x04},
    };
    // The two fixed-SAT cases differ only in byte 8 (C0h against 80h), and that single bit must
    // flip countHighNonZero.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AtaReturnRegs r = decodeAtaReturn(c.sense.data(), c.sense.size());
        EXPECT_EQ(r.countHigh, c.countHigh);
        EXPECT_EQ(r.countHighNonZero, c.nonZero);
        EXPECT_EQ(r.lbaBytes, c.lbaBytes);
        EXPECT_EQ(r.senseKey, c.senseKey);
    }
}

// Each buffer below would make a decoder that trusts length bytes read outside what was passed.
TEST(AtaSense, NeverReadsPastWrittenOrClaimedLength)
{
    // A descriptor that claims more than was written, and a header-only buffer.
    std::vector<uint8_t> s = {0x72, 0x0b, 0, 0, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x00, 0x04};
    // The header claims 0Bh more bytes (19 total) and the status-return descriptor claims 0Ch, but
    // only 12 bytes exist.
    EXPECT_EQ(decodeAtaReturn(s.data(), s.size()).form, AtaSenseForm::None);
    // Length 4 stops inside the header, before any descriptor.
    EXPECT_EQ(decodeAtaReturn(s.data(), 4).form, AtaSenseForm::None);
    // A null buffer of length zero must give None, not a dereference.
    EXPECT_EQ(decodeAtaReturn(nullptr, 0).form, AtaSenseForm::None);
    // Descriptor length byte of 0xff must not walk off the buffer.
    std::vector<uint8_t> loop = {0x72, 0x0b, 0, 0, 0, 0, 0, 0x10, 0x02, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
    // The first descriptor's length FFh points far past byte 17, so the walk has to stop and
    // report nothing.
    EXPECT_EQ(decodeAtaReturn(loop.data(), loop.size()).form, AtaSenseForm::None);
}

// ---- Taskfiles of the command operations --------------------------------------------------

std::string hex(const AtaCdb &c)
{
    // Builds a lowercase hex string, two digits per CDB byte, so expectations can be written as
    // one literal.
    std::string s;
    // Room for two hex digits and the terminating NUL written by snprintf.
    char b[4];
    for (uint8_t v : c) {
        snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// Each expectation is the 16-byte CDB in hex; for downloadMicrocode(0x20200, 7, 0) the 257 blocks
// (0x101) show as 01h at byte 6 and 01h at byte 8. 1000 bytes round up to 2 blocks, offset 0x1234
// lands as 34h at byte 10 and 12h at byte 12, and the CK_COND flag turns byte 2 from 06h into 26h.
TEST(AtaCommands, TaskfileOfEachOperation)
{
    //                                                  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5
    const std::pair<AtaCdb, const char *> cases[] = {
        {cdbs::identify(), "85080e00000001000000000000a0ec00"},
        {cdbs::dcoIdentify(), "85080e00c20001000000000000a0b100"},
        {cdbs::downloadMicrocode(0x20200, 7, 0), "850a0600070001000100000000a09200"},  // 257 blocks
        {cdbs::downloadMicrocode(1000, 3, 0x1234), "850a0600030002000000340012a09200"},
        {cdbs::downloadMicrocode(1000, 3, 0x1234, true), "850a2600030002000000340012a09200"},  // CK_COND
        // ACS: a 48-bit DMA command (as PIO it never completes on an IDE-mode controller).
        {cdbs::dataSetTrim(512), "850d0600010001000000000000400600"},
        {cdbs::securitySetPassword(), "850a0600000001000000000000a0f100"},
        {cdbs::securityErasePrepare(), "85060000000000000000000000a0f300"},
        {cdbs::securityEraseUnit(), "850a0600000001000000000000a0f400"},
        {cdbs::smartEnable(), "85060000d800000000004f00c200b000"},
        {cdbs::smartReturnStatus(), "85062000da00000000004f00c200b000"},
        {cdbs::smartReadData(), "85080e00d000010000004f00c2a0b000"},
        {cdbs::smartReadThresholds(), "85080e00d100010000004f00c2a0b000"},
        {cdbs::smartReadLog(0x06, 2), "85080e00d500020006004f00c200b000"},
        {cdbs::smartExecuteOffline(0x81), "85060200d400000081004f00c2a0b000"},
        {cdbs::readLogExt(0x04, 3, 0x0102, 0), "85090e00000102000400030000002f00"},
        {cdbs::sanitize(0x12, 1, 0x4672, 0x426b4572), "8507200012000142727245466ba0b400"},
    };
    // Structured binding over pairs; each builder's whole CDB is compared at once.
    for (const auto &[cdb, expected] : cases) {
        EXPECT_EQ(hex(cdb), expected);
    }
}

// One readDma/writeDma call and its expected outcome; cdb holds spaces for readability that are
// stripped before comparing.
struct DmaCase {
    bool write;
    // 0 selects the 28-bit form; 1 and 3 select 48-bit forms, with 3 giving opcode 3Dh where 1
    // gives 35h for a write.
    int extOrFlags;
    uint64_t lba;
    uint32_t count;
    bool fits;
    const char *cdb;
};

TEST(AtaCommands, DmaCarriesTheWholeLbaOrRefuses)
{
    // 0x0ABCDEF1 shows the 28-bit split: F1h, DEh, BCh go to bytes 8, 10, 12 and the top nibble
    // joins DEVICE as 4Ah. A count of 256 is encoded as 00h. The refused cases are an LBA above 28
    // bits, a range ending past 0x0FFFFFFF, counts of 0 or 257, and in 48-bit mode LBA 1<<48 or
    // count 0x10000.
    const DmaCase cases[] = {
        // 28-bit: LBA 27:24 rides in DEVICE with the LBA bit; reads set T_DIR (byte 2 bit 3).
        {false, 0, 0x0ABCDEF1, 8, true, "850c0e00000008 00f100de00bc4ac800"},
        {true, 0, 0x00000010, 256, true, "850c0600000000 00100000000040ca00"},
        {false, 0, 0x0FFFFFFF, 1, true, "850c0e00000001 00ff00ff00ff4fc800"},
        {false, 0, 0x10000000, 1, false, ""},
        {false, 0, 0x0FFFFFFF, 2, false, ""},
        {false, 0, 0, 257, false, ""},
        {false, 0, 0, 0, false, ""},
        // 48-bit: the full 48 bits, DEVICE 40h.
        {false, 1, 0x123456789ABCULL, 0x0102, true, "850d0e00000102 56bc349a12784025 00"},
        {true, 1, 5, 1, true, "850d0600000001 00050000000040 3500"},
        {true, 3, 5, 1, true, "850d0600000001 00050000000040 3d00"},
        {false, 1, 1ULL << 48, 1, false, ""},
        {false, 1, 0, 0x10000, false, ""},
    };
    for (const DmaCase &c : cases) {
        AtaCdb cdb{};
        // The builder reports whether the request fits; on false the CDB contents are not checked.
        bool ok = c.write ? cdbs::writeDma(c.extOrFlags, c.lba, c.count, cdb)
                          : cdbs::readDma(c.extOrFlags, c.lba, c.count, cdb);
        SCOPED_TRACE(testing::Message() << "lba " << c.lba << " count " << c.count);
        ASSERT_EQ(ok, c.fits);
        // A refused request has no CDB to compare, so only the fits flag is tested.
        if (!ok) continue;
        std::string want = c.cdb;
        // Drops the spaces used to group bytes in the expected strings.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        EXPECT_EQ(hex(cdb), want);
    }
}

TEST(AtaCommands, CommandNames)
{
    EXPECT_STREQ(get_SATA_Cmndstr(0xEC), "Identify Data");
    EXPECT_STREQ(get_SATA_Cmndstr(0x06), "Data Set Management");
    EXPECT_STREQ(get_SATA_Cmndstr(0xE8), "Write BUffer");
    EXPECT_STREQ(get_SATA_Cmndstr(0xB4), "Sanitize Device");
    EXPECT_STREQ(get_SATA_Cmndstr(0x00), "");
    // A value wider than one byte must not match any known command and yields the empty string,
    // like unknown 00h.
    EXPECT_STREQ(get_SATA_Cmndstr(0x12345), "");
    EXPECT_STREQ(TranslateHostStatus(5), "UNKNOWN");
    EXPECT_STREQ(TranslateHostStatus(3), "TIMED OUT");
    EXPECT_STREQ(TranslateScsiStatus(0x01), "CHECK CONDITION");
    EXPECT_STREQ(TranslateScsiStatus(0x03), "UNKNOWN");
}

// sgTimeoutMs multiplies seconds by 5000 in a wider type and clamps to UINT_MAX.
TEST(AtaCommands, TimeoutIsComputedWideAndClamped)
{
    EXPECT_EQ(sgTimeoutMs(20), 100000u);
    // 858993 x 5000 = 4294965000 still fits in 32 bits; 858994 x 5000 = 4294970000 exceeds
    // 4294967295, so it clamps.
    EXPECT_EQ(sgTimeoutMs(858993), 4294965000u);
    EXPECT_EQ(sgTimeoutMs(858994), UINT_MAX);  // x 5000 would wrap 32 bits
    EXPECT_EQ(sgTimeoutMs(0xFFFFFFFF), UINT_MAX);
}

// ---- The send routine against a scripted drive ---------------------------------------------

class SendTest : public testing::Test {
protected:
    void SetUp() override
    {
        door.bindTorvik();
        // Moves into the door's root before VtrlInit, so any relative paths it opens resolve under
        // the test root.
        ASSERT_EQ(chdir(door.root.c_str()), 0);
        ASSERT_TRUE(VtrlInit());
        // An empty regular file stands in for the device node; open only needs a valid descriptor
        // that the door intercepts.
        door.writeFile(door.root + "/dev/sda", "");
        fd = open((door.root + "/dev/sda").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }
    // Calls VtrlExit before reading torvik.log, so it belongs after the test's last command.
    std::string finishLog()
    {
        VtrlExit();
        return readFile(door.root + "/torvik.log");
    }
    ScriptedDoor door;
    int fd = -1;
};

// The same abort must produce identical console lines whichever sense layout carries ERROR 04h and
// STATUS 51h.
TEST_F(SendTest, AbortIsReportedFromEachSenseLayout)
{
    for (SenseForm form : {SenseForm::Descriptor, SenseForm::FixedSat, SenseForm::FixedLegacy}) {
        door.drives["/dev/sda"] = [form](const std::vector<uint8_t> &) {
            Answer a;
            // abortSense builds the sense bytes for the given layout with error 04h, status 51h
            // and zero LBA and count.
            a.sense = abortSense(form, 0x04, 0x51, 0, 0);
            return a;
        };
        uint8_t buf[560];
        StdoutCapture cap;
        EXPECT_EQ(VtrlGetId(fd, buf), kSataDeviceError);
        std::string out = cap.stop();
        EXPECT_NE(out.find("\n! 'Identify Data' COMMAND WAS ABORTED BY THE DEVICE !\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  **                  Status   0x51\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  **                  Error    0x04\n\n"), std::string::npos) << out;
    }
    std::string log = finishLog();
    EXPECT_NE(log.find("\nCDB: 0x85 0x08 0x0e 0x00 0x00 0x00 0x01 0x00 0x00 0x00 0x00 0x00 0x00 0xa0 0xec 0x00 "),
              std::string::npos);
    // Sense bytes 8 and 9 hold error then status, which matches the legacy layout's sense among
    // the three logged.
    EXPECT_NE(log.find("\nSense data: 0x70 0x00 0x0b 0x00 0x00 0x00 0x00 0x0a 0x04 0x51"), std::string::npos);
    EXPECT_NE(log.find("\nSCSI status=0x2(CHECK CONDITION)\n"), std::string::npos);
    // The trace row for the third command: opcode ECh with STATUS 51h and ERROR 04h, marked
    // FAILED.
    EXPECT_NE(log.find("0003 00EC 0000 000000000000 0001      51  04  000000000000  0000<==FAILED\n\n"),
              std::string::npos)
        << log;
}

TEST_F(SendTest, ErrorLineFollowsTheFirstErrorBitInOrder)
{
    // The message follows the first bit found in the order 04h, 80h, 10h, 40h: 84h reports an
    // abort although 80h is also set, 90h reports CRC over 10h, 50h reports ID NOT FOUND over 40h,
    // and 01h matches none and gives the generic line.
    const std::pair<uint8_t, const char *> cases[] = {
        {0x84, "\n! 'Read DMA' COMMAND WAS ABORTED BY THE DEVICE !\n"},
        {0x90, "\n! 'INTERFACE CRC' ERROR OCCURRED DURING 'Read DMA' !\n"},
        {0x50, "\n! 'ID NOT FOUND' ERROR OCCURRED DURING 'Read DMA' !\n"},
        {0x40, "\n! 'UECC' ERROR OCCURRED DURING 'Read DMA' !\n"},
        {0x01, "\n! 'Read DMA' COMMAND FAILED !\n"},
    };
    for (const auto &[error, line] : cases) {
        uint8_t err = error;
        door.drives["/dev/sda"] = [err](const std::vector<uint8_t> &) {
            Answer a;
            // Every case returns LBA 0x000123, yet the console shows 0xABCDE, the LBA the read was
            // sent with.
            a.sense = abortSense(SenseForm::FixedSat, err, 0x51, 0x000123, 0);
            return a;
        };
        uint8_t buf[512];
        StdoutCapture cap;
        EXPECT_EQ(VtrlReadDma(fd, 0, 0x0ABCDE, 1, buf), kSataDeviceError);
        std::string out = cap.stop();
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_NE(out.find("  **                  LBA      0xABCDE\n"), std::string::npos) << out;
    }
}

TEST_F(SendTest, TransportFailuresAreNotSuccess)
{
    door.drives["/dev/sda"] = [](const std::vector<uint8_t> &) {
        Answer a;
        a.ioctlErrno = EIO;
        return a;
    };
    uint8_t buf[560];
    StdoutCapture cap;
    EXPECT_EQ(VtrlGetId(fd, buf), kSataPassThroughFailed);
    std::string out = cap.stop();
    // errno 5 (EIO) is printed with its strerror text and nothing else goes to stdout.
    EXPECT_EQ(out, "\nIOCTL Failed With Error Code 5 : Input/output error!\n");

    door.drives["/dev/sda"] = [](const std::vector<uint8_t> &) {
        Answer a;
        // A host status with no sense bytes must count as a transport failure, not as success.
        a.hostStatus = 3;  // timed out, no sense
        return a;
    };
    EXPECT_EQ(VtrlGetId(fd, buf), kSataPassThroughFailed);
    int status = 7;
    EXPECT_NE(VtrlSmartReturnStatus(fd, &status), kSataOk);
    // The caller's status value is untouched when the command did not complete, so the sentinel 7
    // survives.
    EXPECT_EQ(status, 7);
    std::string log = finishLog();
    EXPECT_NE(log.find("\nHost_status=0x3(TIMED OUT)\n"), std::string::npos);
    EXPECT_EQ(log.find("Sense data"), std::string::npos);
}

// A deferred error answers for an earlier command; the one that got it was not carried out and
// goes out once more. Only a current ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE proves a
// device carries no ATA commands.
TEST_F(SendTest, DeferredErrorIsAnEarlierCommandsAndProvesNothing)
{
    // ASC 20h in the current (70h) form; the 71h and 73h vectors carry the same key and ASC in
    // deferred forms, and invalidField uses ASC 24h instead.
    const std::vector<uint8_t> invalidOpcode = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0};
    const std::vector<uint8_t> deferredInvalidOpcode = {0x71, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0};
    const std::vector<uint8_t> deferredDescriptor = {0x73, 0x05, 0x20, 0x00, 0, 0, 0, 0};
    const std::vector<uint8_t> invalidField = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0};
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> answers;  // in turn; an empty one is a good IDENTIFY
        int result;
        // How many commands the drive must see: 2 when one resend follows a deferred error.
        size_t sent;
        bool notAta;
    } cases[] = {
        {"deferred, then answered", {deferredInvalidOpcode, {}}, kSataOk, 2, false},
        {"deferred twice (descriptor)", {deferredDescriptor, deferredDescriptor}, kSataPassThroughFailed, 2, false},
        {"current invalid operation code", {invalidOpcode}, kSataDeviceError, 1, true},
        {"current invalid field", {invalidField}, kSataDeviceError, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t asked = 0;
        // Copied so the lambda owns its answers; asked is shared by reference so the test can read
        // the count.
        const auto answers = c.answers;
        door.drives["/dev/sda"] = [&asked, answers](const std::vector<uint8_t> &) {
            Answer a;
            // Past the end of the list the last answer repeats, so "deferred twice" keeps
            // answering deferred after the resend.
            const std::vector<uint8_t> &sense = answers[std::min(asked, answers.size() - 1)];
            ++asked;
            if (sense.empty()) {
                a.dataIn = std::vector<uint8_t>(512, 0);
            } else {
                a.sense = sense;
            }
            return a;
        };
        uint8_t buf[560];
        StdoutCapture cap;
        EXPECT_EQ(VtrlGetId(fd, buf), c.result);
        std::string out = cap.stop();
        EXPECT_EQ(asked, c.sent);
        // Only the current invalid-operation-code case may mark the device as not ATA; deferred
        // errors and ASC 24h must not.
        EXPECT_EQ(VtrlLastRefusedAsNotAta(), c.notAta);
        // The deferred-error line appears exactly when a resend happened, and both deferred forms
        // decode to key 5h, ASC 20h, ASCQ 00h.
        EXPECT_EQ(out.find("Deferred Error Of An Earlier Command Instead Of 'Identify Data': Sense Key 5h, ASC 20h, ASCQ "
                           "00h") != std::string::npos,
                  c.sent == 2)
            << out;
    }
}

TEST_F(SendTest, HeaderCarriesDirectionLengthAndTimeout)
{
    door.drives["/dev/sda"] = [](const std::vector<uint8_t> &) { return Answer{}; };
    uint8_t buf[512 * 4];
    // Four 512-byte sectors give a 2048-byte transfer; its timeout equals sgTimeoutMs(20).
    EXPECT_EQ(VtrlReadDma(fd, 1, 100, 4, buf), 0);
    EXPECT_EQ(VtrlWriteDma(fd, 0, 100, 1, buf), 0);
    EXPECT_EQ(VtrlSmartEnableOperations(fd), 0);
    EXPECT_EQ(VtrlSecurityErase(fd, buf), 0);
    // LBA 1<<28 does not fit a 28-bit read, so it is refused before reaching the drive.
    EXPECT_EQ(VtrlReadDma(fd, 0, 1u << 28, 1, buf), kSataRefused);
    sgTimeout = 0xFFFFFFFF;
    EXPECT_EQ(VtrlSmartEnableOperations(fd), 0);
    // Five calls reached the door: read, write, SMART enable, security erase and the second SMART
    // enable.
    ASSERT_EQ(door.record.size(), 5u);  // the refused read was never sent
    EXPECT_EQ(door.record[0].direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(door.record[0].length, 2048u);
    EXPECT_EQ(door.record[0].timeoutMs, 100000u);
    EXPECT_EQ(door.record[1].direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(door.record[2].direction, SG_DXFER_NONE);
    EXPECT_EQ(door.record[2].length, 0u);
    EXPECT_EQ(door.record[3].direction, SG_DXFER_TO_DEV);
    // sgTimeout of FFFFFFFFh clamps the header timeout to UINT_MAX rather than wrapping.
    EXPECT_EQ(door.record[4].timeoutMs, UINT_MAX);
}

TEST_F(SendTest, SmartReturnStatusReadsEveryLayout)
{
    struct Case {
        std::vector<uint8_t> sense;
        int expected;
    };
    // LBA bytes 4Fh:C2h mean a verdict of 0 and F4h:2Ch a verdict of 1; the two fixed-SAT rows
    // carry those pairs in bytes 10 and 11 (LBA 15:8 and 23:16), once with VALID clear and once
    // with it set.
    const Case cases[] = {
        {ckCondDescriptor(0x50, 0xC24F00, 0), 0},
        {ckCondDescriptor(0x50, 0x2CF400, 0), 1},
        {{0x70, 0x00, 0x01, 0x00, 0x50, 0x40, 0x00, 0x0a, 0x00, 0x00, 0xf4, 0x2c, 0x00, 0x1d, 0, 0, 0, 0}, 1},
        {{0xf0, 0x00, 0x01, 0x00, 0x50, 0x40, 0x00, 0x0a, 0x00, 0x00, 0x4f, 0xc2, 0x00, 0x1d, 0, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> sense = c.sense;
        door.drives["/dev/sda"] = [sense](const std::vector<uint8_t> &) {
            Answer a;
            a.sense = sense;
            return a;
        };
        int status = 7;
        EXPECT_EQ(VtrlSmartReturnStatus(fd, &status), kSataOk);
        EXPECT_EQ(status, c.expected);
    }
    // A drive that rejects the command: ERR set, so no verdict and a failure result.
    door.drives["/dev/sda"] = silentDrive();
    // Sentinel checked afterwards: a rejected command leaves status unchanged.
    int status = 7;
    StdoutCapture cap;
    EXPECT_EQ(VtrlSmartReturnStatus(fd, &status), kSataDeviceError);
    EXPECT_EQ(status, 7);
}

TEST_F(SendTest, IdentifyWithBadChecksumIsRefused)
{
    std::vector<uint8_t> id = makeIdentify({});
    // A5h in byte 510 announces a checksum in byte 511.
    id[510] = 0xA5;
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + id[i]);
    // Byte 511 is set so all 512 bytes sum to zero modulo 256; flipping bit 5 of byte 100 below
    // breaks that sum.
    id[511] = static_cast<uint8_t>(-sum);
    door.drives["/dev/sda"] = identifyDrive(id);
    uint8_t buf[560];
    EXPECT_EQ(VtrlGetId(fd, buf), kSataOk);
    id[100] ^= 0x20;  // one bit damaged on the way
    door.drives["/dev/sda"] = identifyDrive(id);
    StdoutCapture cap;
    EXPECT_EQ(VtrlGetId(fd, buf), kSataPassThroughFailed);
    EXPECT_EQ(cap.stop(), "\n! 'Identify Data' RETURNED DATA THAT FAILS ITS CHECKSUM !\n");
    // Without the A5h signature no checksum is checked, even though byte 511 no longer balances
    // the sum.
    id[510] = 0;  // no checksum offered: nothing to check
    door.drives["/dev/sda"] = identifyDrive(id);
    EXPECT_EQ(VtrlGetId(fd, buf), kSataOk);
}

TEST_F(SendTest, SanitizeHandsBackReturnedRegisters)
{
    door.drives["/dev/sda"] = [](const std::vector<uint8_t> &) {
        Answer a;
        a.sense = ckCondDescriptor(0x50, 0x123456, 0x4000);
        return a;
    };
    uint16_t count = 0;
    uint32_t lba = 0;
    // The count and LBA the drive returns under CK_COND are passed back to the caller through the
    // two pointers.
    EXPECT_EQ(satacmnd_sanitize_device(fd, 0x00, 0, 0, 0, &count, &lba), kSataOk);
    EXPECT_EQ(count, 0x4000);
    EXPECT_EQ(lba, 0x123456u);
}

TEST_F(SendTest, TraceRingWrapsAfterThirtyCommands)
{
    door.drives["/dev/sda"] = [](const std::vector<uint8_t> &) { return Answer{}; };
    for (int i = 0; i < 29; ++i) VtrlSmartEnableOperations(fd);
    // After 29 commands the index stands at 29; the 30th brings it back to 0, and the 31st command
    // lands in entry 1.
    EXPECT_EQ(Torvik_TrcTblNdx, 29u);
    VtrlSmartEnableOperations(fd);  // the 30th wraps to entry 0
    EXPECT_EQ(Torvik_TrcTblNdx, 0u);
    Torvik_TraceShow();
    VtrlSecurityErasePrepare(fd);
    EXPECT_EQ(Torvik_TrcTblNdx, 1u);
    // Entry 1 holds opcode F3h, the security erase prepare sent after the wrap.
    EXPECT_EQ(Torvik_TraceTable[1].command, 0xF3);
    Torvik_TraceShow();
    std::string log = finishLog();
    EXPECT_NE(log.find("\n--------- No Trace Available ---------\n"), std::string::npos);
    // The log must hold a No Trace Available block and a table whose only row is the F3h command,
    // numbered 0001 with zero registers.
    EXPECT_NE(log.find("Line Cmd  Fr   LBA          SC        ST  ER  LBA          SC        \n"
                       "---------------------------------------------------------------------\n"
                       "0001 00F3 0000 000000000000 0000      00  00  000000000000  0000\n\n"),
              std::string::npos)
        << log;
}

}  // namespace
