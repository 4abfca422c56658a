// The SCSI command builders against the bench's SCSI disk: what each command does to and
// reads from a disk that follows SPC/SBC, in both sense formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "in_process_bench.h"
#include "scsi_cmds.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The machine the bench builds for every test: one controller and one SCSI drive of 5860533168
// blocks that offers crypto and block sanitize only, 20 s per sanitize and 2 minutes per short
// self-test. openMachine appends its extra keys after the last line, so they land in the [drive
// sda] section.
const char kMachine[] = R"(clock = virtual
[controller hba0]
class = raid
pci = 0000:02:00.0

[drive sda]
controller = hba0
kind = scsi
vendor = SEAGATE
model = ST600MM0009
serial = W0M1ABCD
firmware = N003
sectors = 5860533168
sanitize = crypto,block
sanitize_seconds = 20
selftest_short_minutes = 2
)";

// Reads four bytes as a big-endian value: {0x00, 0x00, 0x02, 0x00} gives 512.
u32 be32(const u8 *p) { return static_cast<u32>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]); }
u16 be16(const u8 *p) { return static_cast<u16>(p[0] << 8 | p[1]); }

class ScsiDisk : public testsupport::WipexaBenchTest {
protected:
    // Every test starts on the plain machine; a test that needs other drive keys calls openMachine
    // again.
    void SetUp() override { openMachine(""); }
    void openMachine(const std::string &extraKeys)
    {
        // Closes whatever an earlier call opened, so one test can switch machines without leaking
        // the old one.
        TearDown();
        open(std::string(kMachine) + extraKeys);
        disk = openDisk("/dev/sda");
        // A failed ASSERT here returns only from openMachine, so the calling test keeps running
        // with a null disk and its own calls then fail.
        ASSERT_NE(disk, nullptr);
    }

    // A plain WRITE (10) or READ (10) of one block: no builder of the library moves user data.
    VTRL_STATUS block(bool write, u32 lba, Bytes &data)
    {
        // READ (10) is 0x28 and WRITE (10) is 0x2A, with the LBA big-endian in bytes 2 to 5 and a
        // transfer length of 1 block in byte 8; LBA 12345 (0x3039) gives bytes 0, 0, 0x30, 0x39.
        u8 cdb[10] = {static_cast<u8>(write ? 0x2A : 0x28), 0, static_cast<u8>(lba >> 24), static_cast<u8>(lba >> 16),
                      static_cast<u8>(lba >> 8), static_cast<u8>(lba), 0, 0, 1, 0};
        // One block of this disk is 512 bytes, so data must hold at least 512.
        unsigned len = 512;
        int status = 0;
        u8 sense[32];
        unsigned senseLen = sizeof sense;
        VTRL_STATUS r = VTRLExecuteSCSICommand(disk, write ? DXT_DATA_OUT : DXT_DATA_IN, cdb, sizeof cdb, data.data(),
                                               &len, &status, sense, &senseLen);
        // A transport failure is passed on as it is; otherwise any nonzero SCSI status becomes
        // VTRL_STATUS_SCSI_ERROR, and the sense is not decoded here.
        return r != VTRL_STATUS_SUCCESS ? r : status != 0 ? VTRL_STATUS_SCSI_ERROR
                                                          : VTRL_STATUS_SUCCESS;
    }

    void *disk = nullptr;
    // The sense record shared by the builders that take one; it keeps its last contents between
    // calls within a test.
    VTRL_SENSE_KCQ kcq = {};
};

TEST_F(ScsiDisk, IdentityAndCapacity)
{
    Bytes buf(96, 0);
    u32 len = 96;
    // With EVPD clear the page code is ignored, and the standard reply is 36 bytes even though 96
    // were offered.
    ASSERT_EQ(eSSDSendInquiryCommand(disk, 0, 0x80, buf.data(), &len, &kcq), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(len, 36u);
    // Vendor (8), product (16) and revision (4) fields lie back to back from byte 8, each padded
    // with spaces.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&buf[8]), 28), "SEAGATE ST600MM0009     N003");
    len = 96;
    // VPD page 0x80 holds the unit serial number: byte 3 gives its length and the text starts at
    // byte 4.
    ASSERT_EQ(eSSDSendInquiryCommand(disk, 1, 0x80, buf.data(), &len, &kcq), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&buf[4]), buf[3]), "W0M1ABCD");

    // A 3 TB disk: READ CAPACITY (10) can only say that it is too large.
    len = 8;
    ASSERT_EQ(eSSDReadCapacity10Command(disk, buf.data(), &len), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(be32(&buf[0]), 0xFFFFFFFFu);
    EXPECT_EQ(be32(&buf[4]), 512u);
    len = 32;
    ASSERT_EQ(eSSDReadCapacity16Command(disk, buf.data(), &len), VTRL_STATUS_SUCCESS);
    // READ CAPACITY (16) returns the last LBA, not the block count, hence one less than sectors.
    EXPECT_EQ(static_cast<u64>(be32(&buf[0])) << 32 | be32(&buf[4]), 5860533168ull - 1);
    EXPECT_EQ(be32(&buf[8]), 512u);
    EXPECT_EQ(eSSDTestUnitReady(disk), VTRL_STATUS_SUCCESS);
}

TEST_F(ScsiDisk, ModePagesWithAndWithoutTheirHeader)
{
    Bytes buf(256, 0);
    u32 len = 256;
    // Without its header the reply starts at the page: the control page is its 2-byte head plus
    // the 10 bytes named in byte 1, 12 in all.
    ASSERT_EQ(eSSDModeSense(disk, 1, 0x0A, 0, PAGE_CONTROL_CURRENT, buf.data(), &len), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(len, 12u);
    EXPECT_EQ(buf[0] & 0x3F, 0x0A);
    EXPECT_EQ(buf[1], 0x0A);
    EXPECT_EQ(buf[2] & 0x04, 0) << "D_SENSE clear by default";
    // Bytes 10 and 11 of the control page give the time in seconds, 1200 here.
    EXPECT_EQ(be16(&buf[10]), 20 * 60) << "extended self-test completion time";

    // Header kept: an 8-byte block descriptor, or a 16-byte one with LONGLBA.
    len = 256;
    // DBD is 0, so an 8-byte header, an 8-byte block descriptor and the 20-byte caching page come
    // back.
    ASSERT_EQ(eSSDModeSenseWithHeader(disk, 0, 0x08, 0, PAGE_CONTROL_CURRENT, buf.data(), &len), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(len, 8u + 8 + 20);
    // The MODE SENSE (10) header gives the block descriptor length in bytes 6 and 7.
    EXPECT_EQ(be16(&buf[6]), 8);
    EXPECT_EQ(be32(&buf[8]), 0xFFFFFFFFu) << "the capacity does not fit the short descriptor";
    // The page follows the header and descriptor, at 8 + 8 = 16.
    EXPECT_EQ(buf[16] & 0x3F, 0x08);
    len = 256;
    // The second argument asks for long LBA descriptors; the reply marks that with LONGLBA in
    // header byte 4.
    ASSERT_EQ(eSSDModeSenseWithHeaderAndlLBA(disk, 0, 1, 0x08, 0, PAGE_CONTROL_CURRENT, buf.data(), &len),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(buf[4] & 0x01, 1);
    EXPECT_EQ(be16(&buf[6]), 16);
    // The 16-byte descriptor holds the full 64-bit block count, with no saturation and no minus
    // one.
    EXPECT_EQ(static_cast<u64>(be32(&buf[8])) << 32 | be32(&buf[12]), 5860533168ull);

    // All pages; a page the disk does not have is refused with its field pointed at.
    len = 256;
    // Page code 0x3F returns every page back to back with no header: 20 + 12 + 12 bytes here.
    ASSERT_EQ(eSSDModeSense(disk, 1, 0x3F, 0, PAGE_CONTROL_DEFAULT, buf.data(), &len), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(len, 20u + 12 + 12);
    len = 256;
    // A failure comes back as sense key << 16 | ASC << 8 | ASCQ: key 5, ASC 0x24 and ASCQ 0 give
    // 0x052400.
    EXPECT_EQ(eSSDModeSense(disk, 1, 0x19, 0, PAGE_CONTROL_CURRENT, buf.data(), &len), 0x052400);
    EXPECT_EQ(kcq.scsiStatus, 0);  // the builder without a record keeps its own
}

TEST_F(ScsiDisk, ModeSelectTurnsDescriptorSenseOnAndTheStatusesStayTheSame)
{
    // The control page as it is, D_SENSE set, sent back with its header; saved.
    Bytes page(64, 0);
    u32 len = 64;
    // DBD set, so only the 8-byte header precedes the 12-byte control page.
    ASSERT_EQ(eSSDModeSenseWithHeader(disk, 1, 0x0A, 0, PAGE_CONTROL_CURRENT, page.data(), &len), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(len, 8u + 12);
    page[0] = page[1] = 0;  // mode data length is reserved in MODE SELECT
    page[8] &= 0x3F;        // so is PS
    // The page starts at byte 8, so byte 10 is page byte 2, where D_SENSE is bit 0x04.
    page[10] |= 0x04;
    len = 20;
    // The first argument sets PF; NO_SAVE changes only the current values.
    ASSERT_EQ(eSSDModeSelect(disk, 1, ESSD_MODE_PARAMETER_NO_SAVE, page.data(), &len), VTRL_STATUS_SUCCESS);
    // Without the header, control[2] is page byte 2, the one that holds D_SENSE.
    auto dsense = [&](MODE_SENSE_PAGE_CONTROL pc) {
        Bytes control(64, 0);
        u32 n = 64;
        EXPECT_EQ(eSSDModeSense(disk, 1, 0x0A, 0, pc, control.data(), &n), VTRL_STATUS_SUCCESS);
        return (control[2] & 0x04) != 0;
    };
    EXPECT_TRUE(dsense(PAGE_CONTROL_CURRENT));
    // A select without SP leaves the saved values as they were.
    EXPECT_FALSE(dsense(PAGE_CONTROL_SAVED));
    len = 20;
    ASSERT_EQ(eSSDModeSelect(disk, 1, ESSD_MODE_PARAMETER_SAVE, page.data(), &len), VTRL_STATUS_SUCCESS);
    EXPECT_TRUE(dsense(PAGE_CONTROL_SAVED));
    // Saving never touches the default values.
    EXPECT_FALSE(dsense(PAGE_CONTROL_DEFAULT));

    Bytes buf(64, 0);
    len = 64;
    VTRL_SENSE_KCQ record = {};
    // With D_SENSE now on, the same refusal arrives as descriptor sense (response code 0x72) and
    // decodes to the same status.
    EXPECT_EQ(eSSDReadBuffer(disk, 0x1E, 0, 0, 16, buf.data(), &len, &record), 0x052400);
    EXPECT_EQ(record.errorCode, 0x72);
    // The record keeps the status byte shifted right by one, so CHECK CONDITION (0x02) reads as 1.
    EXPECT_EQ(record.scsiStatus, 1);
    // The bench's own log of the drive's traffic shows the raw sense byte 0 of the last command.
    EXPECT_EQ(WipexaBenchTest::record("sda").back().sense.at(0), 0x72);

    // A change the page does not allow is refused and changes nothing.
    page[11] = 0xFF;
    len = 20;
    // 0x052600 is ASC 0x26, a field in the parameter list; 0x052400 below is a field in the CDB.
    EXPECT_EQ(eSSDModeSelect(disk, 1, ESSD_MODE_PARAMETER_NO_SAVE, page.data(), &len), 0x052600);
    // Without the page format bit the list cannot be read.
    page[11] = 0;
    EXPECT_EQ(eSSDModeSelect(disk, 0, ESSD_MODE_PARAMETER_NO_SAVE, page.data(), &len), 0x052400);

    // The disk stays powered for the next process.
    reopen();
    // A fresh handle is opened after reopen, and the earlier one is not used again.
    disk = openDisk("/dev/sda");
    len = 64;
    // Descriptor sense is still in force, so the current D_SENSE value outlived the process.
    EXPECT_EQ(eSSDReadBuffer(disk, 0x1E, 0, 0, 16, buf.data(), &len, &record), 0x052400);
    EXPECT_EQ(record.errorCode, 0x72);
}

TEST_F(ScsiDisk, LogPagesAndTheirLength)
{
    u32 length = 0;
    // Page 0x00 lists the supported pages; the length returned is the page length field, here 4
    // page codes.
    ASSERT_EQ(eSSDGetLogPageLength(disk, 0x00, 0, 0, &length), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(length, 4u);
    Bytes buf(64, 0);
    u32 len = 64;
    ASSERT_EQ(eSSDLogSense(disk, 0x00, 0, 0, buf.data(), &len), VTRL_STATUS_SUCCESS);
    // The four supported page codes follow the 4-byte header.
    EXPECT_EQ(Bytes(buf.begin() + 4, buf.begin() + 8), (Bytes{0x00, 0x0D, 0x10, 0x2F}));

    len = 64;
    // A parameter pointer of 1 skips parameter 0, leaving one 6-byte parameter (a 4-byte header
    // and 2 data bytes) after the page header.
    ASSERT_EQ(eSSDLogSense(disk, 0x0D, 0, 0x0001, buf.data(), &len), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(len, 4u + 6) << "only the reference temperature, from parameter 1 on";
    EXPECT_EQ(be16(&buf[4]), 1);
    ASSERT_EQ(eSSDGetLogPageLength(disk, 0x10, 0, 0, &length), VTRL_STATUS_SUCCESS);
    // The self-test results page holds 20 entries of 20 bytes each, 400 in all.
    EXPECT_EQ(length, 20u * 20);
    // 0x15 is not among the listed pages, so the disk refuses it as an invalid CDB field.
    EXPECT_EQ(eSSDGetLogPageLength(disk, 0x15, 0, 0, &length), 0x052400);
}

TEST_F(ScsiDisk, BuffersKeepWhatWasWritten)
{
    Bytes data(300);
    // i * 7 truncated to a byte, so a misplaced or shifted byte would not compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
    u32 len = 300;
    // Mode 0x02 is data mode, buffer ID 0, written at offset 1000.
    ASSERT_EQ(eSSDWriteBuffer(disk, 0x02, 0, 1000, 300, data.data(), &len, &kcq), VTRL_STATUS_SUCCESS);
    Bytes back(300, 0);
    len = 300;
    ASSERT_EQ(eSSDReadBuffer(disk, 0x02, 0, 1000, 300, back.data(), &len, &kcq), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(len, 300u);
    EXPECT_EQ(back, data);

    Bytes descriptor(4, 0);
    len = 4;
    ASSERT_EQ(eSSDReadBuffer(disk, 0x03, 0, 0, 4, descriptor.data(), &len, &kcq), VTRL_STATUS_SUCCESS);
    // Mode 0x03 returns the descriptor: offset boundary 0, then a 24-bit capacity of 0x010000,
    // which is 65536 bytes.
    EXPECT_EQ(descriptor, (Bytes{0x00, 0x01, 0x00, 0x00}));
    // Past the buffer's 64 KiB: refused by the disk, with the sense the record shows.
    len = 300;
    // The write would run from 65436 to 65736, past the end at 65536.
    EXPECT_EQ(eSSDWriteBuffer(disk, 0x02, 0, 65536 - 100, 300, data.data(), &len, &kcq), 0x052400);
    EXPECT_EQ(kcq.senseKey, 0x05);
    EXPECT_EQ(kcq.asc, 0x24);
}

TEST_F(ScsiDisk, SanitizeRunsInTheBackgroundAndErasesTheMedia)
{
    Bytes data(512, 0x5A);
    // A known pattern at one LBA, so the erase can be seen later.
    ASSERT_EQ(block(true, 12345, data), VTRL_STATUS_SUCCESS);
    // The machine offers crypto and block only, so service action 0x01 is refused as an invalid
    // CDB field.
    EXPECT_EQ(eSSDSendSanitizeCommand(disk, 0x01, &kcq), 0x052400) << "overwrite is not offered by this disk";
    // Block erase; the builder sets IMMED, so the call returns at once while the disk keeps
    // working.
    ASSERT_EQ(eSSDSendSanitizeCommand(disk, 0x02, &kcq), VTRL_STATUS_SUCCESS);

    // Running: other commands hear so, REQUEST SENSE reports the progress.
    VtrlHostSleepMs(5000);
    // 02/04/1B: not ready, sanitize in progress.
    EXPECT_EQ(eSSDTestUnitReady(disk), 0x02041B);
    Bytes sense(252, 0xEE);
    ASSERT_EQ(eSSDRequestSense(disk, sense.data(), static_cast<unsigned>(sense.size()), &kcq), VTRL_STATUS_SUCCESS);
    // D_SENSE is clear, so REQUEST SENSE answers in fixed format.
    EXPECT_EQ(sense[0] & 0x7F, 0x70);
    EXPECT_EQ(sense[2] & 0x0F, 0x02);
    EXPECT_EQ(sense[12], 0x04);
    EXPECT_EQ(sense[13], 0x1B);
    // SKSV is set, so bytes 16 and 17 are progress out of 65536; 5 s of 20 is a quarter, 0x4000.
    EXPECT_EQ(sense[15] & 0x80, 0x80);
    const unsigned progress = be16(&sense[16]);
    EXPECT_NEAR(progress, 0x4000, 0x200) << "a quarter of 20 s";
    EXPECT_EQ(sense[20], 0) << "the caller's buffer is zeroed beyond the reply";

    // 5 s plus 16 s is past the 20 s a sanitize takes.
    VtrlHostSleepMs(16000);
    EXPECT_EQ(eSSDTestUnitReady(disk), VTRL_STATUS_SUCCESS);
    Bytes back(512, 0xEE);
    ASSERT_EQ(block(false, 12345, back), VTRL_STATUS_SUCCESS);
    // Block erase leaves zeros where the 0x5A pattern was written.
    EXPECT_EQ(back, Bytes(512, 0));
}

TEST_F(ScsiDisk, FailedSanitizeLeavesTheMediaRefusedUntilFailureModeIsLeft)
{
    // The extra key lands in the drive section, making every sanitize fail.
    openMachine("sanitize_fail = 1\n");
    ASSERT_EQ(eSSDSendSanitizeCommand(disk, 0x03, &kcq), VTRL_STATUS_SUCCESS);
    // 21 s, past the 20 s run, so the failure has already happened.
    VtrlHostSleepMs(21000);
    Bytes data(512, 0);
    EXPECT_EQ(block(false, 0, data), VTRL_STATUS_SCSI_ERROR);
    // Service action 0x1F is EXIT FAILURE MODE, after which the media reads again.
    EXPECT_EQ(eSSDSendSanitizeCommand(disk, 0x1F, &kcq), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(block(false, 0, data), VTRL_STATUS_SUCCESS);
}

TEST_F(ScsiDisk, SelfTestsAndTheirLog)
{
    // Self-test code 0x20 is a background short self-test, so the command returns before the test
    // ends.
    ASSERT_EQ(eSSDSendDiagnosticCommand(disk, 0x20, 0, &kcq), VTRL_STATUS_SUCCESS);  // background short
    // 02/04/09 reports that a self-test is already in progress.
    EXPECT_EQ(eSSDSendDiagnosticCommand(disk, 0x20, 0, &kcq), 0x020409) << "one at a time";
    Bytes log(512, 0);
    u32 len = 512;
    ASSERT_EQ(eSSDLogSense(disk, 0x10, 0, 0, log.data(), &len), VTRL_STATUS_SUCCESS);
    // Byte 8 is the first entry's code byte: the self-test code in its top three bits and the
    // result in its low four, where 0x0F means in progress.
    EXPECT_EQ(log[8], 0x20 | 0x0F) << "background short, in progress";
    // The machine's short self-test takes 2 minutes.
    VtrlHostSleepMs(2 * 60 * 1000);
    len = 512;
    ASSERT_EQ(eSSDLogSense(disk, 0x10, 0, 0, log.data(), &len), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(log[8], 0x20) << "completed without error";

    openMachine("selftest = fail\n");
    // With the selftest bit set the test runs in the foreground and its failure comes back as
    // 04/3E/03.
    EXPECT_EQ(eSSDSendDiagnosticCommand(disk, 0, 1, &kcq), 0x043E03) << "default self-test";
    EXPECT_EQ(eSSDSendDiagnosticCommand(disk, 0xA0, 0, &kcq), 0x043E03) << "foreground short";
    len = 512;
    ASSERT_EQ(eSSDLogSense(disk, 0x10, 0, 0, log.data(), &len), VTRL_STATUS_SUCCESS);
    // The first entry is the latest test, the foreground short one, with result code 7.
    EXPECT_EQ(log[8], 0xA0 | 0x07);
    // The entry's first-failure address fills bytes 12 to 19, so bytes 16 to 19 are its low half.
    EXPECT_EQ(be32(&log[16]), 1234567u) << "first failing LBA, low half";
    // Code 0x60 has no defined meaning, so the disk refuses it as an invalid CDB field.
    EXPECT_EQ(eSSDSendDiagnosticCommand(disk, 0x60, 0, &kcq), 0x052400) << "reserved code";
}

TEST_F(ScsiDisk, PhyTestPageIsCheckedByTheDisk)
{
    // SAS phy test function page: protocol 6 (SAS), 28 bytes after the header, phy 0,
    // transmit pattern.
    Bytes page(32, 0);
    // 0x3F is the protocol-specific diagnostic page.
    page[0] = 0x3F;
    page[1] = 0x06;
    // The page length is 28, so the whole page is 4 + 28 = 32 bytes.
    page[3] = 0x1C;
    page[5] = 0x01;
    page[6] = 0x12;
    EXPECT_EQ(eSSDSendDiagnosticPhyTest(disk, page.data(), 32, &kcq), VTRL_STATUS_SUCCESS);
    page[1] = 0x01;  // another protocol
    EXPECT_EQ(eSSDSendDiagnosticPhyTest(disk, page.data(), 32, &kcq), 0x052600);
    page[1] = 0x06;
    // 24 bytes of list cannot hold the 32 the page length announces, so the disk finds a parameter
    // list error.
    EXPECT_EQ(eSSDSendDiagnosticPhyTest(disk, page.data(), 24, &kcq), 0x052600) << "page length against the list";
}

TEST_F(ScsiDisk, TheSameFailureDecodesAlikeInBothSenseFormats)
{
    for (const char *form : {"fixed", "descriptor"}) {
        SCOPED_TRACE(form);
        // The scsi_sense key fixes the format the disk answers in, whatever the control page says.
        openMachine(std::string("scsi_sense = ") + form + "\n");
        Bytes buf(16, 0);
        u32 len = 16;
        VTRL_SENSE_KCQ record = {};
        EXPECT_EQ(eSSDReadBuffer(disk, 0x1E, 0, 0, 16, buf.data(), &len, &record), 0x052400);
        EXPECT_EQ(record.errorCode, std::string(form) == "fixed" ? 0x70 : 0x72);
        // A failed read reports no bytes received.
        EXPECT_EQ(len, 0u);
        ASSERT_EQ(eSSDSendSanitizeCommand(disk, 0x02, &kcq), VTRL_STATUS_SUCCESS);
        // The not-ready status decodes alike in both sense formats.
        EXPECT_EQ(eSSDTestUnitReady(disk), 0x02041B);
    }
}

}  // namespace
