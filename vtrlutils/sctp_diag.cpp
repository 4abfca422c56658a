#include "sctp_diag.h"

#include <cstring>

#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

constexpr u8 kOpGetFirmwareParameter = 0x65;
constexpr u8 kOpGetHotCounts = 0x61;
constexpr u8 kOpIdentify = 0xEC;
constexpr u8 kOpJump = 0x90;
constexpr u8 kOpDownloadDle = 0x8C;
constexpr u8 kOpSecureEndDle = 0x93;
constexpr u8 kOpWriteFileSystem = 0x8B;
constexpr u8 kOpReadFileSystem = 0x8A;
constexpr u8 kOpFormat = 0x8F;
constexpr u8 kOpFormatStatus = 0x70;
constexpr u8 kOpGeometry = 0xB8;
constexpr u8 kOpFlash = 0xF8;
constexpr u8 kOpReadPort = 0x8D;
constexpr u8 kOpBackEndErrorLogs = 0x64;

constexpr u8 kFlashCommands = 0x00;
constexpr u8 kFlashAddress = 0x02;
constexpr u8 kFlashData = 0x04;
constexpr u8 kFlashReadBytes = 0x10;
constexpr u8 kFlashSequenceBytes = 7;

constexpr u8 kReadFileInformation = 1;
constexpr u8 kReadFileData = 0;

struct Block {
    DIAG_FBCC_CDB block = {};
    Block(u8 opcode) { block.cdb[0] = opcode; }
    Block &at(unsigned index, u8 value)
    {
        block.cdb[index] = value;
        return *this;
    }
    Block &le16(unsigned index, u16 value)
    {
        block.cdb[index] = static_cast<u8>(value);
        block.cdb[index + 1] = static_cast<u8>(value >> 8);
        return *this;
    }
    Block &le32(unsigned index, u32 value)
    {
        for (unsigned i = 0; i < 4; ++i) block.cdb[index + i] = static_cast<u8>(value >> (8 * i));
        return *this;
    }
};

// One diagnostic command: frameDirection is what the drive is told, hostDirection and length
// what the host moves.
VTRL_STATUS send(s8 *device, void *pDevHandle, const Block &b, SCTP_DATA_DIRECTION frameDirection,
                 SCTP_DATA_DIRECTION hostDirection, u8 *buffer, u32 length)
{
    SCTP_COMMAND_FRAME frame;
    memset(&frame, 0, sizeof frame);
    SCTP_STATUS_FRAME status;
    memset(&status, 0, sizeof status);
    memcpy(frame.AppSignature, sctpApplicationIdDiagnostic, sizeof frame.AppSignature);
    frame.CtrlFlag1 = frameDirection;
    frame.TransferLengthInBytes = length;
    memcpy(frame.AppSpecificData, b.block.cdb, sizeof b.block.cdb);
    frame.AppSpecificDataLength = sizeof b.block.cdb;
    return sctpExecuteCommand(device, pDevHandle, frame, buffer, length, &status, hostDirection);
}

VTRL_STATUS sendRead(s8 *device, void *pDevHandle, const Block &b, u8 *buffer, u32 length)
{
    return send(device, pDevHandle, b, SCTP_READ, SCTP_READ, buffer, length);
}

VTRL_STATUS sendWrite(s8 *device, void *pDevHandle, const Block &b, u8 *buffer, u32 length)
{
    return send(device, pDevHandle, b, SCTP_WRITE, SCTP_WRITE, buffer, length);
}

VTRL_STATUS sendNoData(s8 *device, void *pDevHandle, const Block &b)
{
    return send(device, pDevHandle, b, SCTP_NONE, SCTP_NONE, nullptr, 0);
}

// The flash-sequence commands carry seven bytes, last first, and a count of those that count.
VTRL_STATUS sendFlashSequence(s8 *device, void *pDevHandle, u8 step, u8 chipNumber, u8 count, const u8 *bytes)
{
    if (!bytes || count > kFlashSequenceBytes) return VTRL_STATUS_INVALID_PARAMETER;
    Block b(kOpFlash);
    b.at(2, step).at(7, chipNumber).at(8, count);
    for (u8 i = 0; i < kFlashSequenceBytes; ++i) b.at(15 - i, bytes[i]);
    return send(device, pDevHandle, b, SCTP_NONE, SCTP_READ, nullptr, 0);
}

}  // namespace

VTRL_STATUS diagGetFirmwareParameter(s8 *device, void *pDevHandle, DIAG_GET_FW_PARAM_SUB_OPCODE subOpCode,
                                     u8 *dataBuffer, u32 dataBufferLength)
{
    return sendRead(device, pDevHandle, Block(kOpGetFirmwareParameter).at(2, static_cast<u8>(subOpCode)), dataBuffer,
                    dataBufferLength);
}

VTRL_STATUS diagGetFirmwareParameters(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength,
                                      u8 readParam)
{
    return sendRead(device, pDevHandle, Block(kOpGetFirmwareParameter).at(2, readParam), dataBuffer,
                    dataBufferLength);
}

VTRL_STATUS diagGetHotCounts(s8 *device, void *pDevHandle, DIAG_GET_HOT_COUNTS_SUB_OPCODE subOpCode, u8 mode,
                             u8 transactionSize, u8 transactionNumber, u8 bankNumber, u8 blockType, u8 *dataBuffer,
                             u32 dataBufferLength)
{
    Block b(kOpGetHotCounts);
    b.at(1, static_cast<u8>(subOpCode)).at(2, mode).at(4, transactionSize).at(5, transactionNumber);
    b.at(10, bankNumber).at(11, blockType);
    return sendRead(device, pDevHandle, b, dataBuffer, dataBufferLength);
}

VTRL_STATUS diagGetIdentifyDevice(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength)
{
    return sendRead(device, pDevHandle, Block(kOpIdentify).at(2, 1), dataBuffer, dataBufferLength);
}

VTRL_STATUS diagJumpCommand(s8 *device, void *pDevHandle)
{
    return sendNoData(device, pDevHandle, Block(kOpJump).at(2, 0));
}

VTRL_STATUS diagJumpIdleCommand(s8 *device, void *pDevHandle)
{
    return sendNoData(device, pDevHandle, Block(kOpJump).at(2, 1));
}

VTRL_STATUS diagDownloadAndExecuteDLE(s8 *device, void *pDevHandle, u8 mode, u32 portAddress, u8 *dataBuffer,
                                      u32 dataBufferLength)
{
    Block b(kOpDownloadDle);
    b.at(2, mode).le32(4, portAddress).le32(8, dataBufferLength);
    return sendWrite(device, pDevHandle, b, dataBuffer, dataBufferLength);
}

VTRL_STATUS diagSecureEndDLE(s8 *device, void *pDevHandle)
{
    return sendNoData(device, pDevHandle, Block(kOpSecureEndDle).at(2, 1));
}

VTRL_STATUS diagWriteFileSystem(s8 *device, void *pDevHandle, u8 mode, u16 fileId, u32 sectorCount, u8 *dataBuffer,
                                u32 dataBufferLength)
{
    Block b(kOpWriteFileSystem);
    b.at(2, mode).le16(4, fileId).le32(8, sectorCount);
    return sendWrite(device, pDevHandle, b, dataBuffer, dataBufferLength);
}

VTRL_STATUS diagReadFileSystem(s8 *device, void *pDevHandle, u8 mode, u16 fileId, u32 sectorCount, u8 *dataBuffer,
                               u32 dataBufferLength)
{
    Block b(kOpReadFileSystem);
    b.at(2, mode).le16(4, fileId).le32(8, sectorCount);
    return sendRead(device, pDevHandle, b, dataBuffer, dataBufferLength);
}

VTRL_STATUS diagReadFileSystems(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength, u16 fileId,
                                u8 *diag_req_buf, u32 diagReqBufLength)
{
    // The file information starts with the file's sector count.
    if (!dataBuffer || dataBufferLength < 4) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS status = diagReadFileSystem(device, pDevHandle, kReadFileInformation, fileId, 0, dataBuffer,
                                            dataBufferLength);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const u32 sectorCount = static_cast<u32>(dataBuffer[0]) | static_cast<u32>(dataBuffer[1]) << 8 |
                            static_cast<u32>(dataBuffer[2]) << 16 | static_cast<u32>(dataBuffer[3]) << 24;
    const u64 fileBytes = static_cast<u64>(sectorCount) * SCTP_SECTOR_SIZE;
    if (fileBytes > diagReqBufLength || (fileBytes != 0 && !diag_req_buf)) {
        UtilsTraceFunction(LEVEL_DEBUG, "File %u of %u sectors does not fit a buffer of %u bytes", fileId, sectorCount,
                           diagReqBufLength);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    return diagReadFileSystem(device, pDevHandle, kReadFileData, fileId, sectorCount, diag_req_buf,
                              static_cast<u32>(fileBytes));
}

VTRL_STATUS diagFormatDevice(s8 *device, void *pDevHandle, u8 mode, u8 *dataBuffer, u32 dataBufferLength)
{
    return sendWrite(device, pDevHandle, Block(kOpFormat).at(2, mode), dataBuffer, dataBufferLength);
}

VTRL_STATUS diagGetFormatStatus(s8 *device, void *pDevHandle, u8 mode, u8 *dataBuffer, u32 dataBufferLength)
{
    return sendRead(device, pDevHandle, Block(kOpFormatStatus).at(2, mode), dataBuffer, dataBufferLength);
}

VTRL_STATUS diagGetGeometryInfo(s8 *device, void *pDevHandle, u8 chipPosition, u8 *dataBuffer, u32 dataBufferLength)
{
    return sendRead(device, pDevHandle, Block(kOpGeometry).at(1, chipPosition), dataBuffer, dataBufferLength);
}

VTRL_STATUS diagReadFlashId(s8 *device, void *pDevHandle, u8 chipPosition, u8 *dataBuffer, u32 dataBufferLength,
                            u8 chipNumber)
{
    return sendRead(device, pDevHandle, Block(kOpFlash).at(1, chipPosition).at(7, chipNumber), dataBuffer,
                    dataBufferLength);
}

VTRL_STATUS diagSendFlashCommands(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfCommandBytes,
                                  u8 *commandBytes)
{
    return sendFlashSequence(device, pDevHandle, kFlashCommands, chipNumber, noOfCommandBytes, commandBytes);
}

VTRL_STATUS diagSendFlashAddress(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfAddressBytes, u8 *addressBytes)
{
    return sendFlashSequence(device, pDevHandle, kFlashAddress, chipNumber, noOfAddressBytes, addressBytes);
}

VTRL_STATUS diagSendFlashData(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfDataBytes, u8 *dataBytes)
{
    return sendFlashSequence(device, pDevHandle, kFlashData, chipNumber, noOfDataBytes, dataBytes);
}

VTRL_STATUS diagReadBytesFromFlash(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfDataBytes, u8 *dataBuffer,
                                   u32 dataBufferLength)
{
    Block b(kOpFlash);
    b.at(2, kFlashReadBytes).at(7, chipNumber).at(8, noOfDataBytes);
    return sendRead(device, pDevHandle, b, dataBuffer, dataBufferLength);
}

VTRL_STATUS diagReadPort(s8 *device, void *pDevHandle, u32 address, u8 *dataBuffer, u32 dataBufferLength)
{
    Block b(kOpReadPort);
    b.le32(4, address).le32(8, dataBufferLength);
    return sendRead(device, pDevHandle, b, dataBuffer, dataBufferLength);
}

VTRL_STATUS diagGetBEerrLogs(s8 *device, void *pDevHandle, u8 subOpcode, u8 *dataBuffer, u32 dataBufferLength)
{
    return sendRead(device, pDevHandle, Block(kOpBackEndErrorLogs).at(2, subOpcode), dataBuffer, dataBufferLength);
}
