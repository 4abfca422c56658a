// The SG_IO transport: how every errno, host, driver and SCSI outcome becomes a status, and
// what reaches the caller's buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "ata_cmds.h"
#include "scripted_door_wipexa.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

using testsupport::Answer;

namespace {

class Transport : public ::testing::Test {
protected:
    void SetUp() override
    {
        door.bindWipexa(false);
        door.answerAll(testsupport::Answer{});
    }

    VTRL_STATUS scsiIn(unsigned char *data, unsigned *size, int *status)
    {
        unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
        unsigned senseLen = sizeof sense;
        return VTRLExecuteSCSICommand(&handle, DXT_DATA_IN, cdb, sizeof cdb, data, size, status, sense, &senseLen);
    }

    testsupport::ScriptedDoor door;
    DEVHANDLE_LINUX handle = testsupport::scriptedHandle();
    unsigned char sense[32] = {};
};

TEST_F(Transport, IoctlErrnoMapsToItsStatus)
{
    const struct {
        int err;
        VTRL_STATUS status;
        const char *logged;
    } cases[] = {
        {EINTR, VTRL_STATUS_DEVICE_BUSY, "VTRL-Linux: ioctl failed, system call interrupt"},
        {EBADF, VTRL_STATUS_INVALID_DEVICE, "VTRL-Linux: ioctl failed, invalid file descriptor"},
        {EFAULT, VTRL_STATUS_INVALID_PARAMETER, "VTRL-Linux: ioctl failed, inaccessible memory area"},
        {EINVAL, VTRL_STATUS_INVALID_PARAMETER, "VTRL-Linux: ioctl failed, invalid argument"},
        {ENOTTY, VTRL_STATUS_INVALID_DEVICE,
         "VTRL-Linux: ioctl failed, file descriptor not associated with a character special device"},
        {EIO, VTRL_STATUS_FAILURE, "VTRL-Linux: ioctl failed, unknown reason -1, 5"},
        {ENODEV, VTRL_STATUS_FAILURE, "VTRL-Linux: ioctl failed, unknown reason -1, 19"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        Answer a;
        a.ioctlErrno = c.err;
        door.answerAll(a);
        u8 identify[512];
        memset(identify, 0xEE, sizeof identify);
        EXPECT_EQ(sendATAIdentifyDeviceCommand("d", &handle, identify, sizeof identify), c.status);
        EXPECT_EQ(identify[0], 0xEE);
        ASSERT_FALSE(door.syslog.empty());
        EXPECT_EQ(door.syslog.back(), c.logged);
    }
}

TEST_F(Transport, HostAndDriverFailuresAreFailuresAndCopyNothing)
{
    const struct {
        uint16_t host, driver;
        VTRL_STATUS status;
    } cases[] = {
        {0x01, 0x00, VTRL_STATUS_INVALID_DEVICE},  // DID_NO_CONNECT: the drive is gone
        {0x04, 0x00, VTRL_STATUS_INVALID_DEVICE},  // DID_BAD_TARGET
        {0x02, 0x00, VTRL_STATUS_DEVICE_BUSY},     // DID_BUS_BUSY
        {0x0d, 0x00, VTRL_STATUS_DEVICE_BUSY},     // DID_REQUEUE
        {0x03, 0x00, VTRL_STATUS_DRIVER_ERROR},    // DID_TIME_OUT
        {0x07, 0x08, VTRL_STATUS_DRIVER_ERROR},    // DID_ERROR, even with sense
        {0x00, 0x01, VTRL_STATUS_DRIVER_BUSY},     // DRIVER_BUSY
        {0x00, 0x06, VTRL_STATUS_DRIVER_ERROR},    // DRIVER_TIMEOUT
        {0x00, 0x03, VTRL_STATUS_DRIVER_ERROR},    // DRIVER_MEDIA: a value, not a busy bit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "host " << c.host << " driver " << c.driver);
        Answer a;
        a.hostStatus = c.host;
        a.driverStatus = c.driver;
        a.dataIn.assign(36, 0x5A);
        door.answerAll(a);
        unsigned char data[36];
        memset(data, 0xEE, sizeof data);
        unsigned size = sizeof data;
        int status = -1;
        EXPECT_EQ(scsiIn(data, &size, &status), c.status);
        EXPECT_EQ(data[0], 0xEE);
        EXPECT_EQ(data[35], 0xEE);
    }
}

TEST_F(Transport, DataInIsCopiedOnlyAfterGoodStatus)
{
    Answer a;
    a.dataIn.assign(36, 0x5A);
    door.answerAll(a);
    unsigned char data[36] = {};
    unsigned size = sizeof data;
    int status = -1;
    ASSERT_EQ(scsiIn(data, &size, &status), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data[35], 0x5A);
    EXPECT_EQ(size, 36u);

    a.status = 0x02;
    a.driverStatus = 0x08;
    a.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0x00};
    door.answerAll(a);
    memset(data, 0xEE, sizeof data);
    unsigned senseLen = sizeof sense;
    unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
    ASSERT_EQ(VTRLExecuteSCSICommand(&handle, DXT_DATA_IN, cdb, 6, data, &size, &status, sense, &senseLen),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status, 1);  // CHECK CONDITION, masked
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(size, 0u);  // nothing was handed over, whatever the device sent
    EXPECT_EQ(senseLen, 14u);
    EXPECT_EQ(sense[12], 0x24);
}

TEST_F(Transport, ShortTransferReportsItsLengthAndStaleBytesNeverLeak)
{
    // The driver moves 8 of 36 bytes; the rest must be zero, not what the buffer held.
    Answer a;
    a.dataIn.assign(8, 0x5A);
    a.resid = 28;
    door.answerAll(a);
    unsigned char data[36];
    memset(data, 0xEE, sizeof data);
    unsigned size = sizeof data;
    int status = -1;
    ASSERT_EQ(scsiIn(data, &size, &status), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(data[7], 0x5A);
    EXPECT_EQ(data[8], 0x00);
    EXPECT_EQ(data[35], 0x00);
}

TEST_F(Transport, TimeOutsAreSentInMillisecondsAndClamped)
{
    unsigned char cdb[6] = {};
    unsigned size = 0, senseLen = sizeof sense;
    int status;
    VTRLExecuteSCSICommand(&handle, DXT_NO_DATA, cdb, 6, nullptr, &size, &status, sense, &senseLen);
    EXPECT_EQ(door.record.back().timeoutMs, 5000u);
    VTRLExecuteSCSICommandEx(&handle, DXT_NO_DATA, cdb, 6, nullptr, &size, &status, sense, &senseLen, 30);
    EXPECT_EQ(door.record.back().timeoutMs, 30000u);
    // The longest security erase times (in minutes in IDENTIFY) overflow milliseconds.
    u8 password[512] = {};
    sendATASendSecurityEraseUnitCommand("d", &handle, 508u * 2 * 60 * 60 * 24, password, sizeof password);
    EXPECT_EQ(door.record.back().timeoutMs, UINT_MAX);
    sendATASendSecurityEraseUnitCommand("d", &handle, UINT64_MAX, password, sizeof password);
    EXPECT_EQ(door.record.back().timeoutMs, UINT_MAX);
}

TEST_F(Transport, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    unsigned char cdb[6] = {};
    unsigned size = 0, senseLen = sizeof sense;
    int status;
    EXPECT_EQ(VTRLExecuteSCSICommand(&handle, static_cast<DATA_XFER_TYPE>(9), cdb, 6, nullptr, &size, &status, sense,
                                     &senseLen),
              VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VTRLExecuteSCSICommand(nullptr, DXT_NO_DATA, cdb, 6, nullptr, &size, &status, sense, &senseLen),
              VTRL_STATUS_INVALID_PARAMETER);
    size = 10;
    EXPECT_EQ(VTRLExecuteSCSICommand(&handle, DXT_DATA_IN, cdb, 6, nullptr, &size, &status, sense, &senseLen),
              VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VTRLExecuteSATACommand(nullptr, nullptr), VTRL_STATUS_INVALID_PARAMETER);
    ATA_COMMAND cmd = {};
    EXPECT_EQ(VTRLExecuteSATACommand(&handle, nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VTRLExecuteSATACommand(nullptr, &cmd), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(door.record.empty());
}

TEST_F(Transport, TransfersAboveTheAdapterLimitAreRefused)
{
    DEVHANDLE_LINUX small = testsupport::scriptedHandle(512);
    u8 data[1024] = {};
    u64 lba = 0;
    EXPECT_EQ(sendATAReadSectorsExtCommand("d", &small, VTRL_FALSE, data, 1024, 2, &lba),
              VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT);
    EXPECT_TRUE(door.record.empty());
    EXPECT_EQ(sendATAReadSectorsExtCommand("d", &small, VTRL_FALSE, data, 512, 1, &lba), VTRL_STATUS_SUCCESS);
    DEVHANDLE_LINUX unknown = testsupport::scriptedHandle(0);
    EXPECT_EQ(sendATAIdentifyDeviceCommand("d", &unknown, data, 512), VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT);
    EXPECT_EQ(sendATAStandbyImmediateCommand("d", &unknown), VTRL_STATUS_SUCCESS);
}

TEST_F(Transport, AtaFailureWithoutCheckConditionIsTheSenseStatus)
{
    door.answerAll(testsupport::checkCondition(testsupport::SenseForm::FixedSat, 0x04, 0x51, 0xA0));
    EXPECT_EQ(sendATAStandbyImmediateCommand("d", &handle), 0x0B0000);
    door.answerAll(testsupport::checkCondition(testsupport::SenseForm::FixedOldKernel, 0x04, 0x51, 0xA0));
    EXPECT_EQ(sendATAStandbyImmediateCommand("d", &handle), 0x0B0000);
    door.answerAll(testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x04, 0x51, 0xA0));
    EXPECT_EQ(sendATAStandbyImmediateCommand("d", &handle), 0x0B0000);
    // CHECK CONDITION with no sense at all, or sense that names no error.
    Answer noSense;
    noSense.status = 0x02;
    door.answerAll(noSense);
    EXPECT_EQ(sendATAStandbyImmediateCommand("d", &handle), VTRL_STATUS_SCSI_ERROR);
    Answer emptyKey = noSense;
    emptyKey.sense = {0x70, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0, 0};
    door.answerAll(emptyKey);
    EXPECT_EQ(sendATAStandbyImmediateCommand("d", &handle), VTRL_STATUS_SCSI_ERROR);
}

TEST(ReturnRegisters, DecodedFromEveryPlacement)
{
    VTRL_ATA_RETURN_REGS r;
    // Kernel 6.12, an aborted command: SAT placement with VALID.
    const u8 sat[] = {0xf0, 0x00, 0x0b, 0x04, 0x41, 0xa0, 0x00, 0x0a, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(VTRLDecodeAtaReturnRegisters(sat, sizeof sat, &r));
    EXPECT_EQ(r.error, 0x04);
    EXPECT_EQ(r.status, 0x41);
    EXPECT_EQ(r.device, 0xa0);
    // Kernel 6.1: the same registers at bytes 8-11.
    const u8 old[] = {0x70, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x04, 0x41,
                      0xa0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(VTRLDecodeAtaReturnRegisters(old, sizeof old, &r));
    EXPECT_EQ(r.error, 0x04);
    EXPECT_EQ(r.status, 0x41);
    EXPECT_EQ(r.device, 0xa0);
    EXPECT_TRUE(r.lbaUnknown);
    // SAT placement with VALID clear and LBA(7:0) non-zero: still SAT, STATUS is at byte 4.
    const u8 satNoValid[] = {0x70, 0x00, 0x01, 0x00, 0x50, 0x40, 0x05, 0x0a, 0x00, 0x4f, 0xc2, 0x00, 0x00, 0x1d};
    ASSERT_TRUE(VTRLDecodeAtaReturnRegisters(satNoValid, sizeof satNoValid, &r));
    EXPECT_EQ(r.status, 0x50);
    EXPECT_EQ(r.count, 0x05);
    EXPECT_EQ(r.lba, 0xc24fu);
    // Descriptor sense whose ATA descriptor follows another descriptor.
    const u8 desc[] = {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x1a, 0x00, 0x0a, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                       0x09, 0x0c, 0x01, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x40, 0x50};
    ASSERT_TRUE(VTRLDecodeAtaReturnRegisters(desc, sizeof desc, &r));
    EXPECT_EQ(r.count, 0x1234);
    EXPECT_EQ(r.lba, 0xde9a56f0bc78ull);
    EXPECT_EQ(r.status, 0x50);
    // Bytes beyond the sense length are not there, whatever the buffer holds.
    EXPECT_FALSE(VTRLDecodeAtaReturnRegisters(desc, 30, &r));
    EXPECT_FALSE(VTRLDecodeAtaReturnRegisters(sat, 10, &r));
    const u8 unknownFormat[18] = {0x7f};
    EXPECT_FALSE(VTRLDecodeAtaReturnRegisters(unknownFormat, sizeof unknownFormat, &r));
    // A descriptor length byte that points past the end does not run away.
    const u8 runaway[] = {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0xff, 0x00, 0xff};
    EXPECT_FALSE(VTRLDecodeAtaReturnRegisters(runaway, sizeof runaway, &r));
}

}  // namespace

namespace {

TEST_F(Transport, ReturnedRegistersAreWrittenIntoTheRecord)
{
    ATA_COMMAND cmd = {};
    cmd.ataCmdType = EXTENDED_ATA_COMMAND;
    cmd.ataProtocolType = ACTION_NON_DATA;
    cmd.ataChkCond = CHECK_COND_BIT_ON;
    cmd.ataCmdRegs.ataRegsEx.command_status = 0x27;
    cmd.timeOutPeriodInSecs = 10;
    door.answerAll(
        testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x00, 0x50, 0x40, 0x0102, 0x00001DCF32AFull, true));
    ASSERT_EQ(VTRLExecuteSATACommand(&handle, &cmd), VTRL_STATUS_SUCCESS);
    const ATA_REGS_EX &r = cmd.ataCmdRegs.ataRegsEx;
    EXPECT_EQ(r.lowLBA, 0x1DAF);
    EXPECT_EQ(r.midLBA, 0x0032);
    EXPECT_EQ(r.highLBA, 0x00CF);
    EXPECT_EQ(r.sectorCount, 0x0102);
    EXPECT_EQ(r.device, 0x40);
    EXPECT_EQ(r.command_status, 0x50);
    EXPECT_EQ(r.feature_error, 0x00);

    ATA_COMMAND small = {};
    small.ataCmdType = NORMAL_ATA_COMMAND;
    small.ataProtocolType = ACTION_NON_DATA;
    small.ataChkCond = CHECK_COND_BIT_ON;
    small.ataCmdRegs.ataRegs.command_status = 0xB0;
    door.answerAll(testsupport::checkCondition(testsupport::SenseForm::FixedSat, 0x00, 0x50, 0xA0, 0x05, 0xC24F11));
    ASSERT_EQ(VTRLExecuteSATACommand(&handle, &small), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(small.ataCmdRegs.ataRegs.lowLBA, 0x11);
    EXPECT_EQ(small.ataCmdRegs.ataRegs.midLBA, 0x4F);
    EXPECT_EQ(small.ataCmdRegs.ataRegs.highLBA, 0xC2);
    EXPECT_EQ(small.ataCmdRegs.ataRegs.sectorCount, 0x05);
    EXPECT_EQ(small.ataCmdRegs.ataRegs.device, 0xA0);
    EXPECT_EQ(small.ataCmdRegs.ataRegs.command_status, 0x50);
}

}  // namespace

namespace {

// A data-in command that comes back with CHECK CONDITION delivers no data to the caller, so
// good registers in its sense data must not make it a success over a buffer never filled.
TEST_F(Transport, DataInHeldBackByCheckConditionIsNeverASuccess)
{
    auto readLog = [](ATA_CHECK_COND checkCondition) {
        ATA_COMMAND cmd = {};
        cmd.ataCmdType = EXTENDED_ATA_COMMAND;
        cmd.ataProtocolType = ACTION_PIO_DATA_IN;
        cmd.ataDataTransferDir = ATA_DEVICE_TO_APPLICATION_CLIENT;
        cmd.ataTrasferLenLoc = TRASFER_LENGTH_IN_SECTOR_COUNT_FIELD;
        cmd.ataChkCond = checkCondition;
        cmd.ataCmdRegs.ataRegsEx.command_status = 0x2F;
        cmd.ataCmdRegs.ataRegsEx.sectorCount = 1;
        cmd.timeOutPeriodInSecs = 10;
        return cmd;
    };
    u8 page[512];
    const struct {
        const char *name;
        ATA_CHECK_COND checkCondition;
        Answer answer;
    } cases[] = {
        // libata answers every CK_COND command with CHECK CONDITION and the registers.
        {"check condition asked for", CHECK_COND_BIT_ON,
         testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x00, 0x50, 0x40)},
        // Sense that names no error, beside registers of a good command.
        {"sense without a key", CHECK_COND_BIT_OFF,
         [] {
             Answer a = testsupport::checkCondition(testsupport::SenseForm::FixedSat, 0x00, 0x50, 0x40);
             a.sense[2] = 0x00;
             a.sense[13] = 0x00;
             return a;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = c.answer;
        a.dataIn.assign(sizeof page, 0x5A);
        door.answerAll(a);
        memset(page, 0xEE, sizeof page);
        ATA_COMMAND cmd = readLog(c.checkCondition);
        cmd.dataBuffer = page;
        cmd.dataBufferlen = sizeof page;
        EXPECT_NE(VTRLExecuteSATACommand(&handle, &cmd), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(page[0], 0xEE);
    }

    // Without data the same answer is a plain success: the registers are all it returns.
    door.answerAll(testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x00, 0x50, 0x40));
    ATA_COMMAND nonData = readLog(CHECK_COND_BIT_ON);
    nonData.ataProtocolType = ACTION_NON_DATA;
    nonData.ataTrasferLenLoc = TRANSFER_LENGTH_NOT_AVAILABLE;
    EXPECT_EQ(VTRLExecuteSATACommand(&handle, &nonData), VTRL_STATUS_SUCCESS);
}

}  // namespace
