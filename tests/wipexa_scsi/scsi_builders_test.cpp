// The SCSI command builders against a scripted kernel: the CDB, direction, length and time-out
// each one sends, the lengths it refuses before sending, and what each kind of answer becomes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scripted_door_wipexa.h"
#include "scsi_cmds.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a scripted kernel that records every command sent and answers from its script,
// plus a handle the builders accept as their device.
struct Fixture : ::testing::Test {
    testsupport::ScriptedDoor door;
    DEVHANDLE_LINUX handle = testsupport::scriptedHandle();
    void *h = &handle;
    VTRL_SENSE_KCQ kcq = {};
    // 128 KiB, more than the largest length any case asks for (70000 bytes).
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 17, 0);
    void SetUp() override
    {
        door.bindWipexa(false);
        // By default every command succeeds with no data and no sense.
        door.answerAll(testsupport::Answer{});
    }
    void TearDown() override { VtrlHostBind("", nullptr); }
};

// Status defaults to CHECK CONDITION (0x02); driver status 0x08 (DRIVER_SENSE in Linux sg) is set
// only when sense bytes come with it.
testsupport::Answer checkCondition(Bytes sense, uint8_t status = 0x02)
{
    testsupport::Answer a;
    a.status = status;
    a.driverStatus = sense.empty() ? 0 : 0x08;
    a.sense = std::move(sense);
    return a;
}

// Fixed-format sense: additional length 10 in byte 7 makes 8 + 10 = 18 bytes, with the key in byte
// 2 and ASC and ASCQ in bytes 12 and 13.
Bytes fixedSense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    Bytes s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 0x0A;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

TEST_F(Fixture, EveryBuilderSendsItsCdbDirectionLengthAndTimeout)
{
    struct Case {
        const char *name;
        std::function<VTRL_STATUS()> call;
        Bytes cdb;
        int direction;
        unsigned length;
        unsigned timeoutMs;
    };
    // Each lambda sets len before its call, so no case sees the length left by another.
    u32 len = 0;
    // Lengths are clamped to their fields, not wrapped: 65536 becomes 0xFFFF, and 256 for REQUEST
    // SENSE becomes 252, not 0. READ BUFFER asks for the smaller of len and its argument, and
    // WRITE BUFFER sends only the list length. LOG SENSE with page control argument 0 puts 0x40 |
    // 0x2F in byte 2, and the extended foreground self-test waits 65535 + 60 seconds.
    const Case cases[] = {
        {"standard INQUIRY ignores the page code",
         [&] { len = 96; return eSSDSendInquiryCommand(h, 0, 0x80, buffer.data(), &len, &kcq); },
         {0x12, 0, 0, 0, 96, 0},
         SG_DXFER_FROM_DEV,
         96,
         5000},
        {"VPD INQUIRY allocation length cut to its 16 bits",
         [&] { len = 65536; return eSSDSendInquiryCommand(h, 1, 0x83, buffer.data(), &len, &kcq); },
         {0x12, 1, 0x83, 0xFF, 0xFF, 0},
         SG_DXFER_FROM_DEV,
         65535,
         5000},
        {"READ CAPACITY (10)", [&] { len = 8; return eSSDReadCapacity10Command(h, buffer.data(), &len); }, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, 8, 5000},
        {"READ CAPACITY (16)", [&] { len = 32; return eSSDReadCapacity16Command(h, buffer.data(), &len); }, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, SG_DXFER_FROM_DEV, 32, 5000},
        {"MODE SELECT (10) saving, page format",
         [&] { len = 24; return eSSDModeSelect(h, 1, ESSD_MODE_PARAMETER_SAVE, buffer.data(), &len); },
         {0x55, 0x11, 0, 0, 0, 0, 0, 0, 24, 0},
         SG_DXFER_TO_DEV,
         24,
         5000},
        {"MODE SELECT (10) without either bit",
         [&] { len = 24; return eSSDModeSelect(h, 0, ESSD_MODE_PARAMETER_NO_SAVE, buffer.data(), &len); },
         {0x55, 0x00, 0, 0, 0, 0, 0, 0, 24, 0},
         SG_DXFER_TO_DEV,
         24,
         5000},
        {"MODE SENSE (10) saved values of all pages, no block descriptors",
         [&] { len = 256; return eSSDModeSenseWithHeader(h, 1, 0x3F, 0, PAGE_CONTROL_SAVED, buffer.data(), &len); },
         {0x5A, 0x08, 0xFF, 0, 0, 0, 0, 0x01, 0x00, 0},
         SG_DXFER_FROM_DEV,
         256,
         5000},
        {"MODE SENSE (10) long LBA, changeable values, subpage, length cut to 16 bits",
         [&] {
             // 70000 does not fit 16 bits; it is clamped to 0xFFFF rather than wrapped to 4464.
             len = 70000;
             // Changeable values put page control 1 in the top bits of byte 2: 0x40 | 0x0A = 0x4A,
             // with LLBAA as bit 0x10 of byte 1.
             return eSSDModeSenseWithHeaderAndlLBA(h, 0, 1, 0x0A, 0x01, PAGE_CONTROL_CHANGEABLE, buffer.data(), &len);
         },
         {0x5A, 0x10, 0x4A, 0x01, 0, 0, 0, 0xFF, 0xFF, 0},
         SG_DXFER_FROM_DEV,
         65535,
         5000},
        {"TEST UNIT READY", [&] { return eSSDTestUnitReady(h); }, {0, 0, 0, 0, 0, 0}, SG_DXFER_NONE, 0, 5000},
        {"READ BUFFER asks no more than the buffer holds",
         [&] { len = 0x800; return eSSDReadBuffer(h, 0x02, 0x01, 0x123456, 0x1000, buffer.data(), &len, &kcq); },
         {0x3C, 0x02, 0x01, 0x12, 0x34, 0x56, 0x00, 0x08, 0x00, 0},
         SG_DXFER_FROM_DEV,
         0x800,
         5000},
        {"WRITE BUFFER sends the parameter list, 30 s",
         [&] { len = 200; return eSSDWriteBuffer(h, 0x0A, 0, 0x10, 100, buffer.data(), &len, &kcq); },
         {0x3B, 0x0A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 100, 0},
         SG_DXFER_TO_DEV,
         100,
         30000},
        {"LOG SENSE cumulative values from a parameter",
         [&] { len = 64; return eSSDLogSense(h, 0x2F, 0, 0x0102, buffer.data(), &len); },
         {0x4D, 0x00, 0x6F, 0x00, 0x00, 0x01, 0x02, 0x00, 0x40, 0},
         SG_DXFER_FROM_DEV,
         64,
         5000},
        {"REQUEST SENSE allocation length cut to 252",
         [&] { return eSSDRequestSense(h, buffer.data(), 300, &kcq); },
         {0x03, 0, 0, 0, 252, 0},
         SG_DXFER_FROM_DEV,
         252,
         5000},
        {"REQUEST SENSE of 256 bytes does not wrap to 0",
         [&] { return eSSDRequestSense(h, buffer.data(), 256, &kcq); },
         {0x03, 0, 0, 0, 252, 0},
         SG_DXFER_FROM_DEV,
         252,
         5000},
        {"SANITIZE block erase, immediate", [&] { return eSSDSendSanitizeCommand(h, 0x02, &kcq); }, {0x48, 0x82, 0, 0, 0, 0, 0, 0, 0, 0}, SG_DXFER_NONE, 0, 5000},
        {"SEND DIAGNOSTIC background short self-test", [&] { return eSSDSendDiagnosticCommand(h, 0x20, 0, &kcq); }, {0x1D, 0x20, 0, 0, 0, 0}, SG_DXFER_NONE, 0, 5000},
        {"SEND DIAGNOSTIC default self-test runs in the foreground",
         [&] { return eSSDSendDiagnosticCommand(h, 0, 1, &kcq); },
         {0x1D, 0x04, 0, 0, 0, 0},
         SG_DXFER_NONE,
         0,
         180000},
        {"SEND DIAGNOSTIC foreground short self-test", [&] { return eSSDSendDiagnosticCommand(h, 0xA0, 0, &kcq); }, {0x1D, 0xA0, 0, 0, 0, 0}, SG_DXFER_NONE, 0, 180000},
        {"SEND DIAGNOSTIC foreground extended self-test, as long as the control page can announce",
         [&] { return eSSDSendDiagnosticCommand(h, 0xC0, 0, &kcq); },
         {0x1D, 0xC0, 0, 0, 0, 0},
         SG_DXFER_NONE,
         0,
         (65535 + 60) * 1000u},
        {"SEND DIAGNOSTIC phy test page", [&] { return eSSDSendDiagnosticPhyTest(h, buffer.data(), 32, &kcq); }, {0x1D, 0x10, 0, 0x00, 0x20, 0}, SG_DXFER_TO_DEV, 32, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        door.record.clear();
        EXPECT_EQ(c.call(), VTRL_STATUS_SUCCESS);
        // Exactly one command per builder, and record[0] must exist before it is read below.
        ASSERT_EQ(door.record.size(), 1u);
        const testsupport::Sent &s = door.record[0];
        EXPECT_EQ(s.cdb, c.cdb);
        EXPECT_EQ(s.direction, c.direction);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(s.timeoutMs, c.timeoutMs);
    }
}

TEST_F(Fixture, LengthsTheFieldsCannotCarryAreRefusedBeforeSending)
{
    u32 len = 0;
    // Each case breaks one field limit or passes a missing pointer: a list of 101 bytes with len
    // 100, 0x1000000 in a 24-bit field, a zero length, or a null handle, length, record or buffer.
    const struct {
        const char *name;
        std::function<VTRL_STATUS()> call;
    } cases[] = {
        {"MODE SELECT list over 16 bits",
         [&] { len = 70000; return eSSDModeSelect(h, 1, ESSD_MODE_PARAMETER_NO_SAVE, buffer.data(), &len); }},
        {"WRITE BUFFER longer than the buffer",
         [&] { len = 100; return eSSDWriteBuffer(h, 2, 0, 0, 101, buffer.data(), &len, &kcq); }},
        {"WRITE BUFFER over 24 bits",
         [&] { len = 0xFFFFFFFF; return eSSDWriteBuffer(h, 2, 0, 0, 0x1000000, buffer.data(), &len, &kcq); }},
        {"READ BUFFER offset over 24 bits",
         [&] { len = 16; return eSSDReadBuffer(h, 2, 0, 0x1000000, 16, buffer.data(), &len, &kcq); }},
        {"LOG SENSE of nothing", [&] { len = 0; return eSSDLogSense(h, 0, 0, 0, buffer.data(), &len); }},
        {"LOG SENSE without a buffer", [&] { len = 4; return eSSDLogSense(h, 0, 0, 0, nullptr, &len); }},
        {"phy test page over 16 bits", [&] { return eSSDSendDiagnosticPhyTest(h, buffer.data(), 65536, &kcq); }},
        {"no handle", [&] { return eSSDTestUnitReady(nullptr); }},
        {"no length", [&] { return eSSDReadCapacity10Command(h, buffer.data(), nullptr); }},
        {"no sense record", [&] { return eSSDSendSanitizeCommand(h, 2, nullptr); }},
        {"a length without a buffer", [&] { len = 8; return eSSDReadCapacity16Command(h, nullptr, &len); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), VTRL_STATUS_INVALID_PARAMETER);
    }
    // None of the refused calls reached the kernel.
    EXPECT_TRUE(door.record.empty());
}

TEST_F(Fixture, EveryAnswerBecomesAStatusAndNoFailureReadsAsSuccess)
{
    const struct {
        const char *name;
        testsupport::Answer answer;
        VTRL_STATUS status;
        // scsiStatus is the status byte shifted right by one (0x08 gives 4, 0x28 gives 0x14, 0x18
        // gives 0x0C); errorCode is the sense's response code, 0 when there is no sense or it is
        // in no known format.
        u8 scsiStatus, errorCode;
    } cases[] = {
        {"fixed sense", checkCondition(fixedSense(0x05, 0x24, 0x00)), 0x052400, 1, 0x70},
        {"fixed sense with VALID", checkCondition([] { Bytes s = fixedSense(0x03, 0x11, 0x00); s[0] = 0xF0; return s; }()),
         0x031100, 1, 0xF0},
        {"descriptor sense", checkCondition({0x72, 0x02, 0x04, 0x1B, 0, 0, 0, 0}), 0x02041B, 1, 0x72},
        {"deferred descriptor sense", checkCondition({0x73, 0x04, 0x44, 0x00, 0, 0, 0, 0}), 0x044400, 1, 0x73},
        {"CHECK CONDITION without sense", checkCondition({}), VTRL_STATUS_SCSI_ERROR, 1, 0},
        {"CHECK CONDITION whose sense names no error", checkCondition(fixedSense(0, 0, 0)), VTRL_STATUS_SCSI_ERROR, 1,
         0x70},
        {"sense of no known format", checkCondition(Bytes(18, 0)), VTRL_STATUS_SCSI_ERROR, 1, 0},
        {"BUSY", checkCondition({}, 0x08), VTRL_STATUS_DEVICE_BUSY, 4, 0},
        {"TASK SET FULL", checkCondition({}, 0x28), VTRL_STATUS_DEVICE_BUSY, 0x14, 0},
        {"RESERVATION CONFLICT", checkCondition({}, 0x18), VTRL_STATUS_SCSI_ERROR, 0x0C, 0},
        {"the ioctl fails", [] { testsupport::Answer a; a.ioctlErrno = EIO; return a; }(), VTRL_STATUS_FAILURE, 0, 0},
        {"the host adapter fails", [] { testsupport::Answer a; a.hostStatus = 0x03; return a; }(), VTRL_STATUS_DRIVER_ERROR, 0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        door.answerAll(c.answer);
        VTRL_SENSE_KCQ record = {};
        // Sanitize stands in for every builder that fills a record; 03/11/00 turns into 0x031100.
        EXPECT_EQ(eSSDSendSanitizeCommand(h, 0x03, &record), c.status);
        EXPECT_EQ(record.scsiStatus, c.scsiStatus);
        EXPECT_EQ(record.errorCode, c.errorCode);
        // The builders without a sense record give the same status.
        EXPECT_EQ(eSSDTestUnitReady(h), c.status);
    }
}

// The reply's mode data length of 18 plus its own 2 bytes makes 20; the block descriptor length in
// bytes 6 and 7 is 0, so the page starts at byte 8.
TEST_F(Fixture, ModeSenseDropsTheHeaderOnlyFromWhatTheDeviceReallySent)
{
    // Mode parameter header (mode data length 18: 20 bytes in all), then a 12-byte page.
    Bytes reply = {0x00, 0x12, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x0A, 0x04, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xB0};
    const struct {
        const char *name;
        Bytes data;
        u32 bufferLength;
        int resid;
        VTRL_STATUS status;
        // The received count is the buffer length minus resid, bounded by the header's length: a
        // 16-byte buffer leaves 16 - 8 = 8 page bytes, and a header claiming 1 + 2 = 3 bytes
        // cannot cover its own 8.
        u32 pageBytes;
    } cases[] = {
        {"a whole page", reply, 64, 64 - 20, VTRL_STATUS_SUCCESS, 12},
        {"no residual reported: the header's length bounds it", reply, 64, 0, VTRL_STATUS_SUCCESS, 12},
        {"the page cut by the allocation length", reply, 16, 0, VTRL_STATUS_SUCCESS, 8},
        {"fewer bytes than a header", Bytes(reply.begin(), reply.begin() + 5), 64, 64 - 5, VTRL_STATUS_PARTIAL_DATA, 0},
        {"a buffer smaller than a header", reply, 4, 0, VTRL_STATUS_PARTIAL_DATA, 0},
        {"a header whose length cannot hold itself", {0x00, 0x01, 0, 0, 0, 0, 0, 0}, 64, 56, VTRL_STATUS_PARTIAL_DATA, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::Answer a;
        a.dataIn = c.data;
        a.resid = c.resid;
        door.answerAll(a);
        Bytes out(c.bufferLength, 0xEE);
        u32 len = c.bufferLength;
        EXPECT_EQ(eSSDModeSense(h, 1, 0x0A, 0, PAGE_CONTROL_CURRENT, out.data(), &len), c.status);
        EXPECT_EQ(len, c.pageBytes);
        // The page is moved to the start of the caller's buffer.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.pageBytes, reply.begin() + 8));
        // Nothing past the page is left over from the header or the caller's old bytes.
        for (u32 i = c.pageBytes; i < std::min<u32>(c.bufferLength, 20); ++i) EXPECT_EQ(out[i], 0) << i;
        // The allocation length sent is the caller's whole buffer, not the page size.
        EXPECT_EQ(door.record.back().length, c.bufferLength);
    }

    door.answerAll(checkCondition(fixedSense(0x05, 0x24, 0x00)));
    Bytes out(64, 0xEE);
    u32 len = 64;
    EXPECT_EQ(eSSDModeSense(h, 1, 0x1C, 0, PAGE_CONTROL_CURRENT, out.data(), &len), 0x052400);
    EXPECT_EQ(len, 0u);
    // On failure the buffer is left untouched and the length set to 0.
    EXPECT_EQ(out, Bytes(64, 0xEE));
}

TEST_F(Fixture, DataInLengthsComeBackAsReceived)
{
    testsupport::Answer a;
    // A log page header whose bytes 2 and 3 give a page length of 12.
    a.dataIn = {0x0D, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x03, 0x02};
    a.resid = 64 - 8;
    door.answerAll(a);
    u32 len = 64;
    // 64 asked minus a residual of 56 leaves 8 received.
    EXPECT_EQ(eSSDLogSense(h, 0x0D, 0, 0, buffer.data(), &len), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(len, 8u);
    a.resid = 0;
    door.answerAll(a);
    u32 pageLength = 0;
    EXPECT_EQ(eSSDGetLogPageLength(h, 0x0D, 0, 0, &pageLength), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(pageLength, 12u);
    // Only the 4-byte header is read to learn the length.
    EXPECT_EQ(door.record.back().length, 4u);

    // A reply too short to carry the page length is no length at all.
    a.resid = 4 - 2;
    // 4 minus 2 leaves 2 bytes, too few to hold the length in bytes 2 and 3, so the output keeps
    // its old value.
    door.answerAll(a);
    pageLength = 99;
    EXPECT_EQ(eSSDGetLogPageLength(h, 0x0D, 0, 0, &pageLength), VTRL_STATUS_PARTIAL_DATA);
    EXPECT_EQ(pageLength, 99u);

    door.answerAll(checkCondition(fixedSense(0x05, 0x24, 0x00)));
    // A failure status passes through unchanged.
    EXPECT_EQ(eSSDGetLogPageLength(h, 0x33, 0, 0, &pageLength), 0x052400);
}

TEST(ScsiHelpers, ByteOrderAndFormatStatuses)
{
    u8 six[6] = {1, 2, 3, 4, 5, 6};
    // Each whole 4-byte group is reversed; trailing bytes that do not fill a group stay as they
    // are.
    swapLword(six, sizeof six);
    EXPECT_EQ(Bytes(six, six + 6), (Bytes{4, 3, 2, 1, 5, 6}));
    u8 nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    swapLword(nine, sizeof nine);
    EXPECT_EQ(Bytes(nine, nine + 9), (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9}));

    u8 value[4] = {0x78, 0x56, 0x34, 0x12};  // 0x12345678, little-endian
    u8 three[3] = {};
    u8 four[4] = {};
    // The low 24 bits are written big-endian; the high byte 0x12 is dropped.
    EXPECT_EQ(SCSI_LwordTo3Byte(three, value), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{0x34, 0x56, 0x78}));
    EXPECT_EQ(SCSI_LwordTo4Byte(four, value), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(SCSI_LwordTo3Byte(nullptr, value), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SCSI_LwordTo4Byte(four, nullptr), VTRL_STATUS_INVALID_PARAMETER);

    const struct {
        VTRL_STATUS in, out;
    } formats[] = {{0x023100, 0}, {0x033100, 0}, {0x033101, 0}, {0x033102, 0x033102}, {0x052400, 0x052400}, {-11, -11}};
    for (const auto &f : formats) EXPECT_EQ(checkStatusFormat(f.in), f.out) << std::hex << f.in;
}

}  // namespace
