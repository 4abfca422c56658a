// The CDB of every ATA builder and the registers it reads back, against a scripted SG_IO.
#include <gtest/gtest.h>

#include <functional>

#include "ata_cmds.h"
#include "scripted_door_wipexa.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

using testsupport::Answer;
using testsupport::SenseForm;

namespace {

class AtaBuilders : public ::testing::Test {
protected:
    void SetUp() override
    {
        door.bindWipexa(false);
        door.answerAll(testsupport::Answer{});
    }
    testsupport::ScriptedDoor door;
    DEVHANDLE_LINUX handle = testsupport::scriptedHandle();
    u8 buf[512] = {};
};

struct CdbCase {
    const char *name;
    std::function<VTRL_STATUS(void *, u8 *)> call;
    std::vector<uint8_t> cdb;
    int direction;
    unsigned length;
    unsigned timeoutMs;
};

std::vector<uint8_t> cdb(std::initializer_list<std::pair<int, uint8_t>> bytes, uint8_t b1, uint8_t b2, uint8_t opcode)
{
    std::vector<uint8_t> c(16, 0);
    c[0] = 0x85;
    c[1] = b1;
    c[2] = b2;
    c[14] = opcode;
    for (auto [i, v] : bytes) c[i] = v;
    return c;
}

constexpr int kNone = SG_DXFER_NONE, kIn = SG_DXFER_FROM_DEV, kOut = SG_DXFER_TO_DEV;

TEST_F(AtaBuilders, EveryBuilderSendsItsExactCdb)
{
    u64 lba28 = 0x0ABCDEF1, lba48 = 0x123456789ABC, lbaSmall = 5;
    const std::vector<CdbCase> cases = {
        {"sanitize status", [](void *h, u8 *) { u8 a, b, c, d; u16 p; return sendATASendSanitizeStatusExtCommand("d", h, &a, &b, &c, &d, &p); },
         cdb({}, 0x07, 0x20, 0xB4), kNone, 0, 120000},
        {"overwrite", [](void *h, u8 *) { return sendATASendOverwriteExtCommand("d", h, 0, 0x11223344); },
         cdb({{4, 0x14}, {6, 0x01}, {7, 0x11}, {8, 0x44}, {9, 0x57}, {10, 0x33}, {11, 0x4F}, {12, 0x22}}, 0x07, 0x00, 0xB4), kNone, 0, 120000},
        {"crypto scramble", [](void *h, u8 *) { return sendATASendCryptoScrambleExtCommand("d", h); },
         cdb({{4, 0x11}, {7, 0x43}, {8, 0x70}, {10, 0x79}, {12, 0x72}}, 0x07, 0x00, 0xB4), kNone, 0, 120000},
        {"block erase", [](void *h, u8 *) { return sendATASendBlockEraseExtCommand("d", h); },
         cdb({{4, 0x12}, {7, 0x42}, {8, 0x72}, {10, 0x45}, {12, 0x6B}}, 0x07, 0x00, 0xB4), kNone, 0, 120000},
        {"security set password", [](void *h, u8 *b) { return sendATASendSecuritySetPasswordCommand("d", h, b, 512); },
         cdb({{6, 0x01}}, 0x0A, 0x06, 0xF1), kOut, 512, 120000},
        {"security unlock", [](void *h, u8 *b) { return sendATASendSecurityUnlockCommand("d", h, b, 512); },
         cdb({{6, 0x01}}, 0x0A, 0x06, 0xF2), kOut, 512, 120000},
        {"security erase prepare", [](void *h, u8 *) { return sendATASendSecurityErasePrepareCommand("d", h); },
         cdb({}, 0x06, 0x00, 0xF3), kNone, 0, 120000},
        {"security erase unit", [](void *h, u8 *b) { return sendATASendSecurityEraseUnitCommand("d", h, 7200, b, 512); },
         cdb({{6, 0x01}, {13, 0xA0}}, 0x0A, 0x06, 0xF4), kOut, 512, 7200000},
        {"security disable", [](void *h, u8 *b) { return sendATASendSecurityDisableCommand("d", h, b, 512); },
         cdb({{6, 0x01}}, 0x0A, 0x06, 0xF6), kOut, 512, 120000},
        {"dco identify", [](void *h, u8 *b) { return sendATADeviceConfigurationIdentifyCommand("d", h, 0xC2, b, 512); },
         cdb({{4, 0xC2}}, 0x08, 0x0A, 0xB1), kIn, 512, 120000},
        {"identify", [](void *h, u8 *b) { return sendATAIdentifyDeviceCommand("d", h, b, 512); },
         cdb({{6, 0x01}}, 0x08, 0x0A, 0xEC), kIn, 512, 120000},
        {"data set management", [](void *h, u8 *b) { return sendATADataSetManagementExtCommand("d", h, 1, 1, b, 512); },
         cdb({{4, 0x01}, {6, 0x01}}, 0x0D, 0x06, 0x06), kOut, 512, 120000},
        {"write log ext", [](void *h, u8 *b) { return sendATASendWriteLogExtCommand("d", h, 0, 1, 0xE0, 0x0102, b, 512); },
         cdb({{6, 0x01}, {8, 0xE0}, {9, 0x01}, {10, 0x02}}, 0x0B, 0x02, 0x3F), kOut, 512, 120000},
        {"read log ext", [](void *h, u8 *b) { return sendATASendReadLogExtCommand("d", h, 0, 1, 0x30, 0x0003, b, 512); },
         cdb({{6, 0x01}, {8, 0x30}, {10, 0x03}}, 0x09, 0x0A, 0x2F), kIn, 512, 120000},
        {"set features", [](void *h, u8 *) { return sendATASetFeaturesCommand("d", h, 0x02, 0x05, nullptr, 0); },
         cdb({{4, 0x02}, {6, 0x05}}, 0x06, 0x08, 0xEF), kNone, 0, 120000},
        {"read native max", [](void *h, u8 *) { u64 m; return send_ATA7_ACS2_ReadNativeMaxAddressExtCommand("d", h, &m); },
         cdb({{13, 0x40}}, 0x07, 0x28, 0x27), kNone, 0, 120000},
        {"set max address ext", [](void *h, u8 *) { return send_ATA7_ACS2_SetMaxAddressExtCommand("d", h, 1, 0x12345678); },
         cdb({{6, 0x01}, {7, 0x12}, {8, 0x78}, {10, 0x56}, {12, 0x34}, {13, 0x40}}, 0x07, 0x00, 0x37), kNone, 0, 120000},
        {"get native max", [](void *h, u8 *) { u64 m; return send_ATA8_ACS3_GetNativeMaxAddressExtCommand("d", h, &m); },
         cdb({{13, 0x40}}, 0x07, 0x28, 0x78), kNone, 0, 120000},
        {"set accessible max", [](void *h, u8 *) { return send_ATA8_ACS3_SetMaxAddressExtCommand("d", h, (1ull << 48) - 1); },
         cdb({{4, 0x01}, {7, 0xFF}, {8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}, {12, 0xFF}, {13, 0x40}}, 0x07, 0x00, 0x78), kNone, 0, 120000},
        {"standby immediate", [](void *h, u8 *) { return sendATAStandbyImmediateCommand("d", h); },
         cdb({}, 0x06, 0x00, 0xE0), kNone, 0, 120000},
        {"smart read data", [](void *h, u8 *b) { return sendATASmartReadDataCommand("d", h, b, 512); },
         cdb({{4, 0xD0}, {6, 0x01}, {10, 0x4F}, {12, 0xC2}}, 0x08, 0x0A, 0xB0), kIn, 512, 120000},
        {"smart thresholds", [](void *h, u8 *b) { return sendATASmartReadAttributeThresholdDataCommand("d", h, b, 512); },
         cdb({{4, 0xD1}, {6, 0x01}, {10, 0x4F}, {12, 0xC2}}, 0x08, 0x0A, 0xB0), kIn, 512, 120000},
        {"smart return status", [](void *h, u8 *) { VTRL_SMART_STATUS s; return sendATASmartReturnStatusCommand("d", h, &s); },
         cdb({{4, 0xDA}, {10, 0x4F}, {12, 0xC2}}, 0x06, 0x20, 0xB0), kNone, 0, 120000},
        {"smart short self-test", [](void *h, u8 *) { return sendATASmartOfflineSelfTestCommand("d", h, VTRL_SELF_TEST_SHORT); },
         cdb({{4, 0xD4}, {8, 0x01}, {10, 0x4F}, {12, 0xC2}}, 0x06, 0x00, 0xB0), kNone, 0, 120000},
        {"smart extended self-test", [](void *h, u8 *) { return sendATASmartOfflineSelfTestCommand("d", h, VTRL_SELF_TEST_EXTENDED); },
         cdb({{4, 0xD4}, {8, 0x02}, {10, 0x4F}, {12, 0xC2}}, 0x06, 0x00, 0xB0), kNone, 0, 120000},
        {"download microcode", [](void *h, u8 *b) { return sendATADownloadMicrocodeCommand("d", h, b, 512, 0x03, 0x0180, 0x0300); },
         cdb({{4, 0x03}, {6, 0x80}, {8, 0x01}, {12, 0x03}}, 0x0A, 0x06, 0x92), kOut, 512, 120000},
        {"read sectors", [&](void *h, u8 *b) { return sendATAReadSectorsCommand("d", h, VTRL_FALSE, b, 512, 1, &lba28); },
         cdb({{6, 0x01}, {8, 0xF1}, {10, 0xDE}, {12, 0xBC}, {13, 0x4A}}, 0x08, 0x0A, 0x20), kIn, 512, 120000},
        {"read dma", [&](void *h, u8 *b) { return sendATAReadSectorsCommand("d", h, VTRL_TRUE, b, 512, 1, &lba28); },
         cdb({{6, 0x01}, {8, 0xF1}, {10, 0xDE}, {12, 0xBC}, {13, 0x4A}}, 0x0C, 0x0A, 0xC8), kIn, 512, 120000},
        {"write sectors", [&](void *h, u8 *b) { return sendATAWriteSectorsCommand("d", h, VTRL_FALSE, b, 512, 1, &lbaSmall); },
         cdb({{6, 0x01}, {8, 0x05}, {13, 0x40}}, 0x0A, 0x22, 0x30), kOut, 512, 120000},
        {"write dma", [&](void *h, u8 *b) { return sendATAWriteSectorsCommand("d", h, VTRL_TRUE, b, 512, 1, &lbaSmall); },
         cdb({{6, 0x01}, {8, 0x05}, {13, 0x40}}, 0x0C, 0x22, 0xCA), kOut, 512, 120000},
        {"read sectors ext", [&](void *h, u8 *b) { return sendATAReadSectorsExtCommand("d", h, VTRL_FALSE, b, 512, 8, &lba48); },
         cdb({{6, 0x08}, {7, 0x56}, {8, 0xBC}, {9, 0x34}, {10, 0x9A}, {11, 0x12}, {12, 0x78}, {13, 0x40}}, 0x09, 0x0A, 0x24), kIn, 512, 120000},
        {"read dma ext", [&](void *h, u8 *b) { return sendATAReadSectorsExtCommand("d", h, VTRL_TRUE, b, 512, 8, &lba48); },
         cdb({{6, 0x08}, {7, 0x56}, {8, 0xBC}, {9, 0x34}, {10, 0x9A}, {11, 0x12}, {12, 0x78}, {13, 0x40}}, 0x0D, 0x0A, 0x25), kIn, 512, 120000},
        {"write sectors ext", [&](void *h, u8 *b) { return sendATAWriteSectorsExtCommand("d", h, VTRL_FALSE, b, 512, 8, &lba48); },
         cdb({{6, 0x08}, {7, 0x56}, {8, 0xBC}, {9, 0x34}, {10, 0x9A}, {11, 0x12}, {12, 0x78}, {13, 0x40}}, 0x0B, 0x02, 0x34), kOut, 512, 120000},
        {"write dma ext", [&](void *h, u8 *b) { return sendATAWriteSectorsExtCommand("d", h, VTRL_TRUE, b, 512, 8, &lba48); },
         cdb({{6, 0x08}, {7, 0x56}, {8, 0xBC}, {9, 0x34}, {10, 0x9A}, {11, 0x12}, {12, 0x78}, {13, 0x40}}, 0x0D, 0x02, 0x35), kOut, 512, 120000},
        {"trusted send", [](void *h, u8 *b) { return sendATATrustedSendCommand("d", h, 0x01, 0x0102, 0x0304, b, 512); },
         cdb({{4, 0x01}, {6, 0x02}, {8, 0x01}, {10, 0x04}, {12, 0x03}}, 0x0A, 0x02, 0x5E), kOut, 512, 120000},
        {"trusted receive", [](void *h, u8 *b) { return sendATATrustedReceiveCommand("d", h, 0x01, 0x0102, 0x0304, b, 512); },
         cdb({{4, 0x01}, {6, 0x02}, {8, 0x01}, {10, 0x04}, {12, 0x03}}, 0x08, 0x0A, 0x5C), kIn, 512, 120000},
    };
    for (const CdbCase &c : cases) {
        SCOPED_TRACE(c.name);
        door.record.clear();
        c.call(&handle, buf);
        ASSERT_EQ(door.record.size(), 1u);
        const testsupport::Sent &s = door.record[0];
        EXPECT_EQ(s.cdb, c.cdb);
        EXPECT_EQ(s.direction, c.direction);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(s.timeoutMs, c.timeoutMs);
        EXPECT_EQ(s.maxSense, 32u);
    }
}

TEST_F(AtaBuilders, AddressesThatDoNotFitAreRefusedBeforeAnythingIsSent)
{
    u64 beyond28 = 1ull << 28, beyond48 = 1ull << 48;
    EXPECT_NE(sendATAReadSectorsCommand("d", &handle, VTRL_FALSE, buf, 512, 1, &beyond28), VTRL_STATUS_SUCCESS);
    EXPECT_NE(sendATAWriteSectorsCommand("d", &handle, VTRL_TRUE, buf, 512, 1, &beyond28), VTRL_STATUS_SUCCESS);
    EXPECT_NE(sendATAReadSectorsExtCommand("d", &handle, VTRL_FALSE, buf, 512, 1, &beyond48), VTRL_STATUS_SUCCESS);
    EXPECT_NE(sendATAWriteSectorsExtCommand("d", &handle, VTRL_TRUE, buf, 512, 1, &beyond48), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(send_ATA7_ACS2_SetMaxAddressExtCommand("d", &handle, 0, beyond48), VTRL_STATUS_FAILURE);
    EXPECT_EQ(send_ATA8_ACS3_SetMaxAddressExtCommand("d", &handle, beyond48), VTRL_STATUS_FAILURE);
    TRIM_LBA_RANGE_ENTRY ranges[65] = {};
    EXPECT_EQ(trimDevice("d", &handle, ranges, 65), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(door.record.empty());
}

TEST_F(AtaBuilders, TrimPacksRangesAsLittleEndianQuadwords)
{
    TRIM_LBA_RANGE_ENTRY ranges[64] = {};
    ranges[0].lbaValue = 0;
    ranges[0].rangeLength = 0xFFFF;
    ranges[63].lbaValue = 0x123456789ABCull;
    ranges[63].rangeLength = 8;
    ASSERT_EQ(trimDevice("d", &handle, ranges, 64), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(door.record.size(), 1u);
    const std::vector<uint8_t> &block = door.record[0].dataOut;
    ASSERT_EQ(block.size(), 512u);
    const std::vector<uint8_t> first = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const std::vector<uint8_t> last = {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8), first);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 504, block.end()), last);
    EXPECT_TRUE(std::all_of(block.begin() + 8, block.begin() + 504, [](uint8_t b) { return b == 0; }));
}

TEST_F(AtaBuilders, DownloadMicrocodeSendsACopyOfTheCallersData)
{
    for (int i = 0; i < 512; ++i) buf[i] = static_cast<u8>(i);
    ASSERT_EQ(sendATADownloadMicrocodeCommand("d", &handle, buf, 512, 0x03, 1, 0), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(door.record[0].dataOut, std::vector<uint8_t>(buf, buf + 512));
}

// The registers a CK_COND builder decodes, in every sense form a SAT layer sends.
struct DecodeCase {
    SenseForm form;
    const char *name;
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class CheckConditionForms : public AtaBuilders, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(CheckConditionForms, SmartReturnStatusReadsTheSignature)
{
    const SenseForm form = GetParam().form;
    VTRL_SMART_STATUS smart = VTRL_SMART_STATUS_UNKNOWN;
    door.answerAll(testsupport::checkCondition(form, 0x00, 0x50, 0x00, 0, 0xC24F00));
    VTRL_STATUS good = sendATASmartReturnStatusCommand("d", &handle, &smart);
    if (form == SenseForm::FixedOldKernel) {
        // That placement carries no LBA: a guess would be a wrong verdict.
        EXPECT_NE(good, VTRL_STATUS_SUCCESS);
        return;
    }
    ASSERT_EQ(good, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(smart, VTRL_SMART_STATUS_GOOD);
    door.answerAll(testsupport::checkCondition(form, 0x00, 0x50, 0x00, 0, 0x2CF400));
    ASSERT_EQ(sendATASmartReturnStatusCommand("d", &handle, &smart), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(smart, VTRL_SMART_STATUS_BAD);
}

TEST_P(CheckConditionForms, AbortedCommandIsAFailureWithItsRegisters)
{
    door.answerAll(testsupport::checkCondition(GetParam().form, 0x04, 0x51, 0xA0));
    VTRL_SMART_STATUS smart = VTRL_SMART_STATUS_GOOD;
    EXPECT_NE(sendATASmartReturnStatusCommand("d", &handle, &smart), VTRL_STATUS_SUCCESS);
    u64 max = 77;
    door.answerAll(testsupport::checkCondition(GetParam().form, 0x04, 0x51, 0xA0, 0, 0, true));
    EXPECT_NE(send_ATA7_ACS2_ReadNativeMaxAddressExtCommand("d", &handle, &max), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(max, 77u);
    u8 a = 9, b = 9, c = 9, d = 9;
    u16 p = 9;
    EXPECT_NE(sendATASendSanitizeStatusExtCommand("d", &handle, &a, &b, &c, &d, &p), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(a, 9);
}

// DOWNLOAD MICROCODE asked for its COUNT sets CK_COND and reads it in every form (a 28-bit
// command's COUNT fits each); an answer without registers gives no COUNT and no success.
TEST_P(CheckConditionForms, DownloadMicrocodeReturnsTheDrivesCount)
{
    for (uint16_t count : {0, 1, 2, 3}) {
        door.answerAll(testsupport::checkCondition(GetParam().form, 0x00, 0x50, 0x00, count));
        u8 returned = 0x77;
        VTRL_STATUS status = sendATADownloadMicrocodeCommand("d", &handle, buf, 512, 0x03, 1, 0, &returned);
        EXPECT_EQ(door.record.back().cdb[2] & 0x20, 0x20);
        if (GetParam().form == SenseForm::FixedOldKernel) {
            // Kernels send that placement only for failures; a success in it is no answer to trust.
            EXPECT_NE(status, VTRL_STATUS_SUCCESS);
            continue;
        }
        ASSERT_EQ(status, VTRL_STATUS_SUCCESS);
        EXPECT_EQ(returned, count);
    }
    door.answerAll(testsupport::checkCondition(GetParam().form, 0x04, 0x51, 0x00, 1));
    u8 returned = 0x77;
    EXPECT_NE(sendATADownloadMicrocodeCommand("d", &handle, buf, 512, 0x03, 1, 0, &returned), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(returned, 0);
    door.answerAll(testsupport::Answer{});  // GOOD, nothing returned
    returned = 0x77;
    EXPECT_NE(sendATADownloadMicrocodeCommand("d", &handle, buf, 512, 0x03, 1, 0, &returned), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(returned, 0);
}

TEST_P(CheckConditionForms, DeviceFaultIsAFailureEvenWithoutErr)
{
    door.answerAll(testsupport::checkCondition(GetParam().form, 0x00, 0x70));
    VTRL_SMART_STATUS smart;
    EXPECT_NE(sendATASmartReturnStatusCommand("d", &handle, &smart), VTRL_STATUS_SUCCESS);
}

TEST_P(CheckConditionForms, SanitizeProgressThatFitsTheLowBytes)
{
    const SenseForm form = GetParam().form;
    door.answerAll(testsupport::checkCondition(form, 0x00, 0x50, 0x00, 0x0000, 0x8000, true));
    u8 idle = 9, inProgress = 9, frozen = 9, done = 9;
    u16 percent = 0;
    VTRL_STATUS status = sendATASendSanitizeStatusExtCommand("d", &handle, &idle, &inProgress, &frozen, &done, &percent);
    if (form == SenseForm::FixedOldKernel) {
        EXPECT_NE(status, VTRL_STATUS_SUCCESS);
        return;
    }
    ASSERT_EQ(status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(idle, 0);
    EXPECT_EQ(done, 0);
}

INSTANTIATE_TEST_SUITE_P(AllForms, CheckConditionForms,
                         ::testing::Values(DecodeCase{SenseForm::Descriptor, "Descriptor"},
                                           DecodeCase{SenseForm::FixedSat, "FixedSat"},
                                           DecodeCase{SenseForm::FixedSatNoValid, "FixedSatNoValid"},
                                           DecodeCase{SenseForm::FixedOldKernel, "FixedOldKernel"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AtaBuilders, DescriptorSenseCarriesTheWholeFortyEightBitRegisters)
{
    u64 max = 0;
    door.answerAll(testsupport::checkCondition(SenseForm::Descriptor, 0, 0x50, 0x40, 0, 0x00001DCF32AFull, true));
    ASSERT_EQ(send_ATA7_ACS2_ReadNativeMaxAddressExtCommand("d", &handle, &max), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(max, 0x00001DCF32AFull);
    door.answerAll(testsupport::checkCondition(SenseForm::Descriptor, 0, 0x50, 0x40, 0, 0xFFFFFFFFFFFFull, true));
    ASSERT_EQ(send_ATA8_ACS3_GetNativeMaxAddressExtCommand("d", &handle, &max), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(max, 0xFFFFFFFFFFFFull);

    u8 idle, inProgress, frozen, done;
    u16 percent;
    door.answerAll(testsupport::checkCondition(SenseForm::Descriptor, 0, 0x50, 0, 0x8000, 0xFFFF, true));
    ASSERT_EQ(sendATASendSanitizeStatusExtCommand("d", &handle, &idle, &inProgress, &frozen, &done, &percent),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(inProgress, 0);
    EXPECT_EQ(frozen, 0);
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(percent, 99);
    door.answerAll(testsupport::checkCondition(SenseForm::Descriptor, 0, 0x50, 0, 0x6000, 0x4000, true));
    ASSERT_EQ(sendATASendSanitizeStatusExtCommand("d", &handle, &idle, &inProgress, &frozen, &done, &percent),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(inProgress, 1);
    EXPECT_EQ(frozen, 1);
    EXPECT_EQ(percent, 25);
}

TEST_F(AtaBuilders, FixedSenseThatLostUpperBytesIsNotReadAsAValue)
{
    // A native max above 2^24 cannot be told from fixed sense; reading only its low bytes
    // would shrink the drive.
    u64 max = 0;
    door.answerAll(testsupport::checkCondition(SenseForm::FixedSat, 0, 0x50, 0x40, 0, 0x00001DCF32AFull, true));
    EXPECT_NE(send_ATA7_ACS2_ReadNativeMaxAddressExtCommand("d", &handle, &max), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(max, 0u);
    door.answerAll(testsupport::checkCondition(SenseForm::FixedSat, 0, 0x50, 0x40, 0, 0x00ABCDEF, true));
    ASSERT_EQ(send_ATA7_ACS2_ReadNativeMaxAddressExtCommand("d", &handle, &max), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(max, 0x00ABCDEFu);
}

TEST_F(AtaBuilders, CheckConditionCommandWithoutReturnedRegistersFails)
{
    // GOOD status (a SAT layer that ignores CK_COND), or sense without the registers.
    VTRL_SMART_STATUS smart = VTRL_SMART_STATUS_GOOD;
    door.answerAll(Answer{});
    EXPECT_NE(sendATASmartReturnStatusCommand("d", &handle, &smart), VTRL_STATUS_SUCCESS);
    Answer noDescriptor;
    noDescriptor.status = 0x02;
    noDescriptor.driverStatus = 0x08;
    noDescriptor.sense = {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0};
    door.answerAll(noDescriptor);
    EXPECT_NE(sendATASmartReturnStatusCommand("d", &handle, &smart), VTRL_STATUS_SUCCESS);
    // A descriptor cut short by the sense length.
    Answer truncated = testsupport::checkCondition(SenseForm::Descriptor, 0, 0x50, 0, 0, 0xC24F00);
    truncated.sense.resize(16);
    door.answerAll(truncated);
    EXPECT_NE(sendATASmartReturnStatusCommand("d", &handle, &smart), VTRL_STATUS_SUCCESS);
}

TEST_F(AtaBuilders, SmartDataWithAZeroFirstWordIsNotSupported)
{
    Answer a;
    a.dataIn.assign(512, 0);
    a.dataIn[2] = 1;
    door.answerAll(a);
    EXPECT_EQ(sendATASmartReadDataCommand("d", &handle, buf, 512), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(sendATASmartReadAttributeThresholdDataCommand("d", &handle, buf, 512), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    a.dataIn[0] = 0x10;
    door.answerAll(a);
    EXPECT_EQ(sendATASmartReadDataCommand("d", &handle, buf, 512), VTRL_STATUS_SUCCESS);
}

std::vector<uint8_t> identifyWith(std::initializer_list<std::pair<int, uint16_t>> words)
{
    std::vector<uint8_t> data(512, 0);
    for (auto [w, v] : words) {
        data[2 * w] = static_cast<uint8_t>(v);
        data[2 * w + 1] = static_cast<uint8_t>(v >> 8);
    }
    return data;
}

TEST_F(AtaBuilders, SecurityBitsFromIdentify)
{
    Answer a;
    a.dataIn = identifyWith({{128, 0x012B}, {89, 0x8123}, {90, 0x0345}, {92, 0xFFFE}, {69, 0x0010}, {59, 0xD000}});
    door.answerAll(a);
    IdentifyDeviceSecurityFeatureBits bits = {};
    ASSERT_EQ(cSSDSATAGetSecurityBitsFromIdentifyDevice("d", &handle, &bits), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(bits.securitySupportedBit, 1);
    EXPECT_EQ(bits.securityEnabledBit, 1);
    EXPECT_EQ(bits.securityLockedBit, 0);
    EXPECT_EQ(bits.securityFrozenBit, 1);
    EXPECT_EQ(bits.securityCountExpiredBit, 0);
    EXPECT_EQ(bits.enhancedSecurityEraseSuppBit, 1);
    EXPECT_EQ(bits.eSecurityEraseTimeFormatBit, 0);
    EXPECT_EQ(bits.eSecurityEraseTime, 0x45);
    EXPECT_EQ(bits.masterPasswordCapabilityBit, 1);
    EXPECT_EQ(bits.masterPasswordID, 0xFFFE);
    EXPECT_EQ(bits.nSecurityEraseTimeFormatBit, 1);
    EXPECT_EQ(bits.nSecurityEraseTime, 0x0123);
    EXPECT_EQ(bits.encryptAllSupportedBit, 1);
    EXPECT_EQ(bits.sanitizeSupportedBit, 1);
    EXPECT_EQ(bits.cryptoScrambleSupportedBit, 0);
    EXPECT_EQ(bits.overwriteSupportedBit, 1);
    EXPECT_EQ(bits.blockEraseSupportedBit, 1);

    a.dataIn = identifyWith({{128, 0x0000}});
    door.answerAll(a);
    EXPECT_EQ(cSSDSATAGetSecurityBitsFromIdentifyDevice("d", &handle, &bits), VTRL_STATUS_FAILURE);
}

TEST_F(AtaBuilders, IdentifyThatFailsInTransitIsNeverReadAsData)
{
    // A time-out after an erase used to hand back a buffer that read as "security disabled".
    Answer timedOut;
    timedOut.hostStatus = 0x03;
    timedOut.dataIn = identifyWith({{128, 0x0001}});
    door.answerAll(timedOut);
    IdentifyDeviceSecurityFeatureBits bits = {};
    EXPECT_NE(cSSDSATAGetSecurityBitsFromIdentifyDevice("d", &handle, &bits), VTRL_STATUS_SUCCESS);
    Answer shortRead;
    shortRead.resid = 512;
    door.answerAll(shortRead);
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(sendATAIdentifyDeviceCommand("d", &handle, buf, 512), VTRL_STATUS_PARTIAL_DATA);
}

TEST_F(AtaBuilders, CapacityPageAndLogDirectory)
{
    Answer a;
    a.dataIn.assign(512, 0);
    a.dataIn[0] = 1;
    const uint8_t capacity[8] = {0x00, 0x20, 0x30, 0x40, 0x50, 0x60, 0x00, 0x80};
    memcpy(&a.dataIn[8], capacity, 8);
    door.answerAll(a);
    IDDEVLOGCapacityPageValues values = {};
    ASSERT_EQ(cSSDSATAGetLogIDDEVCapacity("d", &handle, &values), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(values.accessibleCapacity, 0x605040302000ull);
    EXPECT_EQ(door.record.back().cdb[8], 0x30);
    EXPECT_EQ(door.record.back().cdb[10], 0x02);
    a.dataIn[15] = 0;  // capacity not valid: field untouched
    door.answerAll(a);
    values.accessibleCapacity = 7;
    ASSERT_EQ(cSSDSATAGetLogIDDEVCapacity("d", &handle, &values), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(values.accessibleCapacity, 7u);
    a.dataIn[0] = 0;
    door.answerAll(a);
    EXPECT_EQ(cSSDSATAGetLogIDDEVCapacity("d", &handle, &values), VTRL_STATUS_OPERATION_NOT_SUPPORTED);

    Answer dir;
    dir.dataIn = identifyWith({{0, 0x0001}, {1, 0x0001}, {0x30, 0x0008}, {255, 0x0010}});
    door.answerAll(dir);
    static VTRL_ATA_LOG_DIRECTORY directory = {};
    ASSERT_EQ(cSSDSATAGetLogDirectory("d", &handle, &directory), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(directory.numOfSupportedLogs, 255);
    EXPECT_EQ(directory.logEntry[0].logAddress, 1);
    EXPECT_EQ(directory.logEntry[0].noOflogPages, 1);
    EXPECT_EQ(directory.logEntry[0x2F].logAddress, 0x30);
    EXPECT_EQ(directory.logEntry[0x2F].noOflogPages, 8);
    EXPECT_EQ(directory.logEntry[254].logAddress, 255);
    EXPECT_EQ(directory.logEntry[254].noOflogPages, 0x10);
}

TEST_F(AtaBuilders, DownloadModesFromLogAndIdentify)
{
    u8 identify[512] = {};
    identify[2 * 83] = 0x01;
    identify[2 * 119] = 0x10;
    VTRL_BOOL modeEF = VTRL_TRUE, mode3 = VTRL_FALSE, mode7 = VTRL_FALSE;
    Answer failing;
    failing.ioctlErrno = EIO;
    door.answerAll(failing);
    getDownloadMicrocodeModeBits("d", &handle, identify, &modeEF, &mode3, &mode7);
    EXPECT_EQ(modeEF, VTRL_FALSE);
    EXPECT_EQ(mode3, VTRL_TRUE);
    EXPECT_EQ(mode7, VTRL_TRUE);

    // Pages 00h and 03h answer the same data here: page list {0, 3} and download byte 04h.
    Answer pages;
    pages.dataIn.assign(512, 0);
    pages.dataIn[8] = 2;
    pages.dataIn[9] = 0x00;
    pages.dataIn[10] = 0x03;
    pages.dataIn[20] = 0x04;
    door.answerAll(pages);
    u8 blank[512] = {};
    getDownloadMicrocodeModeBits("d", &handle, blank, &modeEF, &mode3, &mode7);
    EXPECT_EQ(modeEF, VTRL_TRUE);
    EXPECT_EQ(mode3, VTRL_FALSE);
    EXPECT_EQ(mode7, VTRL_FALSE);
    ASSERT_EQ(door.record.size(), 3u);
    EXPECT_EQ(door.record[2].cdb[10], 0x03);
}

}  // namespace
