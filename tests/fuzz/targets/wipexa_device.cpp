// wipexa's ATA and SCSI pass-through and every ATA builder and decoder that reads what a
// drive returns, with the drive's answers from the input.
// Input: the adapter's transfer limit, then per operation a selector and its arguments,
// followed by the drive's answers (see fuzz_support.h). Arguments are read in their order
// before each call, never inside one (the order of evaluation of arguments is unspecified).
#include <cstring>

#include "ata_cmds.h"
#include "vtrl_device.h"
#include "wipexa_harness.h"

namespace {

const char *const kDev = "/dev/sda";

void runOperation(fuzz::Bytes &in, DEVHANDLE_LINUX &h)
{
    static u8 buf[64 * 1024];
    memset(buf, 0, sizeof buf);
    uint8_t op = in.u8();
    switch (op % 18) {
    case 0: sendATAIdentifyDeviceCommand(kDev, &h, buf, 512); break;
    case 1: {
        IdentifyDeviceSecurityFeatureBits bits;
        memset(&bits, 0, sizeof bits);
        cSSDSATAGetSecurityBitsFromIdentifyDevice(kDev, &h, &bits);
        break;
    }
    case 2: {
        IDDEVLOGCapacityPageValues values;
        memset(&values, 0, sizeof values);
        cSSDSATAGetLogIDDEVCapacity(kDev, &h, &values);
        break;
    }
    case 3: {
        VTRL_ATA_LOG_DIRECTORY dir;
        memset(&dir, 0, sizeof dir);
        cSSDSATAGetLogDirectory(kDev, &h, &dir);
        break;
    }
    case 4: {
        VTRL_SMART_STATUS status{};
        sendATASmartReturnStatusCommand(kDev, &h, &status);
        break;
    }
    case 5: {
        u8 idle = 0, running = 0, frozen = 0, good = 0;
        u16 progress = 0;
        sendATASendSanitizeStatusExtCommand(kDev, &h, &idle, &running, &frozen, &good, &progress);
        break;
    }
    case 6: {
        u64 max = 0;
        send_ATA7_ACS2_ReadNativeMaxAddressExtCommand(kDev, &h, &max);
        break;
    }
    case 7: {
        u64 max = 0;
        send_ATA8_ACS3_GetNativeMaxAddressExtCommand(kDev, &h, &max);
        break;
    }
    case 8: {
        u16 pages = in.u8() % 129;
        u8 address = in.u8();
        u16 page = in.u16();
        sendATASendReadLogExtCommand(kDev, &h, 0, pages, address, page, buf, pages * 512u);
        break;
    }
    case 9: {
        u64 faulty = 0;
        u16 blocks = in.u8() % 129;
        VTRL_BOOL dma = (in.u8() & 1) ? VTRL_TRUE : VTRL_FALSE;
        sendATAReadSectorsExtCommand(kDev, &h, dma, buf, blocks * 512u, blocks, &faulty);
        break;
    }
    case 10: {
        u64 faulty = 0;
        u8 blocks = in.u8() % 129;
        VTRL_BOOL dma = (in.u8() & 1) ? VTRL_TRUE : VTRL_FALSE;
        sendATAReadSectorsCommand(kDev, &h, dma, buf, blocks * 512u, blocks, &faulty);
        break;
    }
    case 11: {
        TRIM_LBA_RANGE_ENTRY ranges[80];
        memset(ranges, 0, sizeof ranges);
        u8 count = in.u8() % 81;
        for (u8 i = 0; i < count; ++i) {
            ranges[i].rangeLength = in.u16();
            ranges[i].lbaValue = in.u64() & 0xFFFFFFFFFFFFULL;
        }
        trimDevice(kDev, &h, ranges, count);
        break;
    }
    case 12: {
        in.take(buf, 512);
        VTRL_BOOL ef = VTRL_FALSE, m3 = VTRL_FALSE, m7 = VTRL_FALSE;
        getDownloadMicrocodeModeBits(kDev, &h, buf, &ef, &m3, &m7);
        break;
    }
    case 13: {
        unsigned char cdb[16] = {};
        in.take(cdb, sizeof cdb);
        unsigned int size = in.u16() % (sizeof buf + 1);
        unsigned char sense[32];
        unsigned int senseLen = in.u8() % (sizeof sense + 1);
        int scsiStatus = 0;
        DATA_XFER_TYPE dir = static_cast<DATA_XFER_TYPE>(in.u8() % 4);
        unsigned int cdbLength = 6 + in.u8() % 11;
        VTRLExecuteSCSICommand(&h, dir, cdb, cdbLength, buf, &size, &scsiStatus, sense, &senseLen);
        break;
    }
    case 14: sendATASmartReadDataCommand(kDev, &h, buf, 512); break;
    case 15: {
        u16 blocks = in.u8() % 65;
        u8 protocol = in.u8();
        u16 specific = in.u16();
        sendATATrustedReceiveCommand(kDev, &h, protocol, blocks, specific, buf, blocks * 512u);
        break;
    }
    case 16: {
        u16 blocks = in.u8() % 65;
        u8 subcommand = in.u8();
        u16 offset = in.u16();
        sendATADownloadMicrocodeCommand(kDev, &h, buf, blocks * 512u, subcommand, blocks, offset);
        break;
    }
    default: {
        ATA_COMMAND cmd;
        memset(&cmd, 0, sizeof cmd);
        cmd.dataBuffer = buf;
        cmd.dataBufferlen = (in.u8() % 65) * 512u;
        cmd.timeOutPeriodInSecs = in.u8();
        in.take(reinterpret_cast<uint8_t *>(&cmd.ataCmdRegs), sizeof cmd.ataCmdRegs);
        uint8_t f = in.u8();
        cmd.ataProtocolType = static_cast<ATA_PROTOCOL_TYPE>(in.u8() % 16);
        cmd.ataCmdType = static_cast<ATA_COMMAND_TYPE>(f & 1);
        cmd.ataChkCond = static_cast<ATA_CHECK_COND>((f >> 1) & 1);
        cmd.ataDataTransferDir = static_cast<ATA_DATA_TRANSFER_DIRECTION>((f >> 2) & 1);
        cmd.ataBlkType = static_cast<ATA_BYTE_BLOCK_TYPE>((f >> 3) & 1);
        cmd.ataTrasferLenLoc = static_cast<ATA_TRANSFER_LENGTH_IN_LOCATION>((f >> 4) & 3);
        VTRLExecuteSATACommand(&h, &cmd);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::wipexa::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    DEVHANDLE_LINUX h = fuzz::wipexa::handle(in.u32());
    fuzz::ScriptedDrive drive(in);
    fuzz::wipexa::answerWith(&drive);
    for (int i = 0; i < 8 && !in.empty(); ++i) runOperation(in, h);
    fuzz::wipexa::answerWith(nullptr);
    return 0;
}
