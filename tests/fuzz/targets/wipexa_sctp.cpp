// The vendor command channel with the drive's answers from the input: the status sector (its
// marker, status and the copied fields), the data phase in chunks at the adapter's limit, and
// the diagnostic commands, the two-step file read with the sector count the drive reports
// among them. Callers' buffers are allocated at exactly the length given, so a byte moved past
// one is seen.
// Input: the adapter's transfer limit, then per operation a selector and its arguments,
// followed by the drive's answers (see fuzz_support.h).
#include <cstring>
#include <vector>

#include "sctp.h"
#include "sctp_diag.h"
#include "wipexa_harness.h"

namespace {

s8 kDev[] = "/dev/sda";
constexpr unsigned kMaxLength = 3 * SCTP_MAX_CHUNK_BYTES + 700;

u32 length(fuzz::Bytes &in) { return in.u32() % (kMaxLength + 1); }

void runOperation(fuzz::Bytes &in, DEVHANDLE_LINUX &h)
{
    const uint8_t op = in.u8();
    switch (op % 9) {
    case 0: {
        SCTP_STATUS_FRAME status;
        memset(&status, 0, sizeof status);
        sctpReceiveStatus(kDev, &h, &status);
        break;
    }
    case 1: {
        SCTP_COMMAND_FRAME frame;
        memset(&frame, 0, sizeof frame);
        in.take(frame.AppSignature, sizeof frame.AppSignature);
        frame.CtrlFlag1 = in.u8();
        const u32 n = length(in);
        const uint8_t flags = in.u8();
        frame.TransferLengthInBytes = flags & 1 ? in.u32() : n;
        frame.AppSpecificDataLength = in.u16() % 512;
        in.take(frame.AppSpecificData, in.u8() % (sizeof frame.AppSpecificData + 1));
        std::vector<u8> data(n);
        SCTP_STATUS_FRAME status;
        memset(&status, 0, sizeof status);
        sctpExecuteCommand(kDev, &h, frame, flags & 2 ? nullptr : data.data(), n, &status,
                           static_cast<SCTP_DATA_DIRECTION>(flags >> 2 & 3));
        break;
    }
    case 2: {
        std::vector<u8> data(length(in));
        if (in.u8() & 1)
            sctpSendData(kDev, &h, data.data(), static_cast<u32>(data.size()));
        else
            sctpReceiveData(kDev, &h, data.data(), static_cast<u32>(data.size()));
        break;
    }
    case 3: {
        std::vector<u8> info(in.u16() % 1025);
        std::vector<u8> file(length(in));
        const u16 fileId = in.u16();
        diagReadFileSystems(kDev, &h, info.data(), static_cast<u32>(info.size()), fileId, file.data(),
                            static_cast<u32>(file.size()));
        break;
    }
    case 4: {
        std::vector<u8> data(length(in));
        const uint8_t which = in.u8();
        const uint8_t arg = in.u8();
        const u32 n = static_cast<u32>(data.size());
        const u32 address = in.u32();
        switch (which % 9) {
        // The enumerations hold only their named values; any byte goes through the u8 form.
        case 0:
            diagGetFirmwareParameter(kDev, &h, static_cast<DIAG_GET_FW_PARAM_SUB_OPCODE>(arg % 8 + 1), data.data(),
                                     n);
            break;
        case 8: diagGetFirmwareParameters(kDev, &h, data.data(), n, arg); break;
        case 1:
            diagGetHotCounts(kDev, &h, static_cast<DIAG_GET_HOT_COUNTS_SUB_OPCODE>(arg % 12), arg, 1, 2, 3, 4,
                             data.data(), n);
            break;
        case 2: diagGetIdentifyDevice(kDev, &h, data.data(), n); break;
        case 3: diagGetFormatStatus(kDev, &h, arg, data.data(), n); break;
        case 4: diagGetGeometryInfo(kDev, &h, arg, data.data(), n); break;
        case 5: diagReadFlashId(kDev, &h, arg, data.data(), n, arg); break;
        case 6: diagReadPort(kDev, &h, address, data.data(), n); break;
        default: diagGetBEerrLogs(kDev, &h, arg, data.data(), n); break;
        }
        break;
    }
    case 5: {
        std::vector<u8> data(length(in));
        const uint8_t which = in.u8();
        const uint8_t mode = in.u8();
        const u32 n = static_cast<u32>(data.size());
        const u16 fileId = in.u16();
        const u32 number = in.u32();  // port address or sector count
        in.take(data.data(), data.size());
        switch (which % 4) {
        case 0: diagDownloadAndExecuteDLE(kDev, &h, mode, number, data.data(), n); break;
        case 1: diagWriteFileSystem(kDev, &h, mode, fileId, number, data.data(), n); break;
        case 2: diagFormatDevice(kDev, &h, mode, data.data(), n); break;
        default: diagReadFileSystem(kDev, &h, mode, fileId, number, data.data(), n); break;
        }
        break;
    }
    case 6: {
        u8 bytes[7];
        memset(bytes, 0, sizeof bytes);
        in.take(bytes, sizeof bytes);
        const uint8_t which = in.u8();
        const uint8_t chip = in.u8();
        const uint8_t count = in.u8();
        switch (which % 4) {
        case 0: diagSendFlashCommands(kDev, &h, chip, count, bytes); break;
        case 1: diagSendFlashAddress(kDev, &h, chip, count, bytes); break;
        case 2: diagSendFlashData(kDev, &h, chip, count, bytes); break;
        default: {
            std::vector<u8> data(length(in));
            diagReadBytesFromFlash(kDev, &h, chip, count, data.data(), static_cast<u32>(data.size()));
            break;
        }
        }
        break;
    }
    case 7: {
        const uint8_t which = in.u8();
        switch (which % 3) {
        case 0: diagJumpCommand(kDev, &h); break;
        case 1: diagJumpIdleCommand(kDev, &h); break;
        default: diagSecureEndDLE(kDev, &h); break;
        }
        break;
    }
    default: {
        // The channel given up and claimed again, or claimed with an odd tag.
        char tag[20] = {};
        in.take(reinterpret_cast<uint8_t *>(tag), in.u8() % sizeof tag);
        sctpReleaseChannel(&h);
        sctpClaimChannel(&h, tag);
        if (!sctpChannelClaimed(&h)) sctpClaimChannel(&h, "M_K");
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
    static const u64 kLimits[] = {SCTP_MAX_CHUNK_BYTES, 512, 65536, 4096 + 100, 511, 128 * 1024, 0, 32767 * 1024};
    DEVHANDLE_LINUX h = fuzz::wipexa::handle(kLimits[in.u8() % 8]);
    sctpClaimChannel(&h, "M_K");
    fuzz::ScriptedDrive drive(in);
    fuzz::wipexa::answerWith(&drive);
    for (int i = 0; i < 8 && !in.empty(); ++i) runOperation(in, h);
    fuzz::wipexa::answerWith(nullptr);
    return 0;
}
