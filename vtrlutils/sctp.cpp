/*
 * Carries vendor commands to an ATA drive through ordinary sector writes and reads at one fixed
 * LBA. A command sector goes out first, then an optional data phase moves whole sectors in one
 * direction, and last a status sector is read back and checked. A claim string in the device
 * handle gates every transport call: sctpClaimChannel sets it only on ATA handles,
 * sctpReleaseChannel clears it, and channelOpen refuses any call while it is empty.
 * sctpExecuteCommand checks the whole exchange up front, then runs initiate, data and status in
 * that order, with delay hooks between the steps.
 */
#include "sctp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ata_cmds.h"
#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

// Copied into bytes 0-31 of every command sector by sctpInitiateCommand.
const u8 sctpCommandSignature[32] = {0x2e, 0x2c, 0x50, 0xa6, 0xc8, 0xe6, 0x3d, 0x52, 0xa4, 0x2d, 0x3f,
                                     0x04, 0xa5, 0xa4, 0x7a, 0x2f, 0x7f, 0x6d, 0x7e, 0x23, 0xd8, 0xd5,
                                     0xc9, 0x79, 0x5a, 0x1f, 0x9c, 0x43, 0xd7, 0xd9, 0xa9, 0xd7};
const u8 sctpApplicationIdDiagnostic[32] = {0xc9, 0x4e, 0x27, 0xb1, 0xa0, 0x5d, 0x83, 0xf6, 0xe2, 0xb1, 0x7c,
                                            0x49, 0xd8, 0xa0, 0x6f, 0x35, 0xb7, 0xe1, 0xc2, 0x4a, 0x9f, 0x0d,
                                            0x6e, 0x83, 0xa5, 0xb2, 0xc7, 0x1f, 0x04, 0xe9, 0xd6, 0xa3};

namespace {

// Command sector layout.
constexpr u32 kSectorSignature = 0;
constexpr u32 kSectorAppSignature = 32;
// The frame's CtrlFlag1 goes here, and the transfer length follows at 76 as four bytes, least
// significant first.
constexpr u32 kSectorCtrlFlag1 = 74;
constexpr u32 kSectorTransferLength = 76;
constexpr u32 kSectorAppData = 80;
static_assert(kSectorAppData + SCTP_APP_SPECIFIC_DATA_MAX == SCTP_SECTOR_SIZE);

// Status sector layout.
constexpr u32 kStatusAppSignature = 32;
constexpr u32 kStatusTag = 64;
// The four ASCII bytes "STAT" must appear here for a status sector to count as valid.
constexpr u32 kStatusMarker = 72;
// A non-zero byte here marks a failed command; SCTPCommandStatus is copied from this offset.
constexpr u32 kStatusCommandStatus = 76;

PDEVHANDLE_LINUX handleOf(void *pDevHandle) { return static_cast<PDEVHANDLE_LINUX>(pDevHandle); }

// Every transport call starts here: nothing reaches LBA 256 of a drive nobody claimed.
VTRL_STATUS channelOpen(const s8 *device, void *pDevHandle)
{
    if (!pDevHandle) return VTRL_STATUS_INVALID_PARAMETER;
    // A non-null handle is still refused until a claim is made on an ATA interface.
    if (sctpChannelClaimed(pDevHandle) != VTRL_TRUE) {
        UtilsTraceFunction(LEVEL_DEBUG, "Vendor command channel not claimed on %s", device ? device : "(unnamed)");
        return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    }
    return VTRL_STATUS_SUCCESS;
}

// The largest chunk the adapter takes, in whole sectors (0 when not even one sector fits).
u32 chunkLimit(void *pDevHandle)
{
    u64 adapter = handleOf(pDevHandle)->maxTransferLen;
    u64 limit = std::min<u64>(SCTP_MAX_CHUNK_BYTES, adapter);
    // The smaller of the two limits is rounded down to whole sectors. A limit of 2.5 sectors gives
    // two sectors' worth of bytes, and a limit below one sector gives 0.
    return static_cast<u32>(limit - limit % SCTP_SECTOR_SIZE);
}

VTRL_STATUS sectorCommand(s8 *device, void *pDevHandle, bool write, u8 *buffer, u32 sectors)
{
    // Both directions address the same LBA. It is a local because the ATA helpers take its
    // address.
    u64 lba = SCTP_LBA;
    return write ? sendATAWriteSectorsCommand(device, pDevHandle, VTRL_TRUE, buffer, sectors * SCTP_SECTOR_SIZE,
                                              static_cast<u8>(sectors), &lba)
                 : sendATAReadSectorsCommand(device, pDevHandle, VTRL_TRUE, buffer, sectors * SCTP_SECTOR_SIZE,
                                             static_cast<u8>(sectors), &lba);
}

// The data phase: whole sectors at LBA 256, at most one adapter-sized chunk per command. A
// length that is not a multiple of the sector size moves its last chunk through a zeroed
// bounce buffer, so no byte is lost and none is read or written past the caller's buffer.
VTRL_STATUS moveData(s8 *device, void *pDevHandle, bool write, u8 *dataBuffer, u32 dataBufferLength)
{
    // A zero length succeeds before the null check, so a null buffer with no data is accepted.
    if (dataBufferLength == 0) return VTRL_STATUS_SUCCESS;
    if (!dataBuffer) return VTRL_STATUS_INVALID_PARAMETER;
    const u32 limit = chunkLimit(pDevHandle);
    if (limit == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "Adapter transfer limit below one sector");
        return VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT;
    }
    u32 done = 0;
    while (done < dataBufferLength) {
        const u32 chunk = std::min(dataBufferLength - done, limit);
        // A length of 2.5 sectors with a two-sector limit gives a first chunk of 2 exact sectors.
        // It then gives a half-sector chunk, which is rounded up to 1 sector and goes through the
        // bounce buffer.
        const u32 sectors = (chunk + SCTP_SECTOR_SIZE - 1) / SCTP_SECTOR_SIZE;
        VTRL_STATUS status;
        if (chunk % SCTP_SECTOR_SIZE == 0) {
            status = sectorCommand(device, pDevHandle, write, dataBuffer + done, sectors);
        } else {
            // calloc zeroes the buffer, so a partial write pads the sector with zeros, and a
            // partial read copies back only `chunk` bytes.
            u8 *bounce = static_cast<u8 *>(calloc(sectors, SCTP_SECTOR_SIZE));
            if (!bounce) return VTRL_STATUS_INSUFFICIENT_MEMORY;
            if (write) memcpy(bounce, dataBuffer + done, chunk);
            status = sectorCommand(device, pDevHandle, write, bounce, sectors);
            // Bytes are copied back only on success, so a failed read leaves the caller's buffer
            // untouched.
            if (status == VTRL_STATUS_SUCCESS && !write) memcpy(dataBuffer + done, bounce, chunk);
            free(bounce);
        }
        if (status != VTRL_STATUS_SUCCESS) return status;
        // The hook also runs after the last chunk.
        sctpDelayBetweenDataChunks();
        done += chunk;
    }
    return VTRL_STATUS_SUCCESS;
}

}  // namespace

VTRL_STATUS sctpClaimChannel(void *pDevHandle, const s8 *extensionTag)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !extensionTag) return VTRL_STATUS_INVALID_PARAMETER;
    PDEVHANDLE_LINUX handle = handleOf(pDevHandle);
    // strnlen stops at the claim field's size, so an unterminated tag is never scanned past it.
    const size_t tagLength = strnlen(extensionTag, sizeof handle->vendorChannelClaim);
    if (tagLength == 0 || tagLength >= sizeof handle->vendorChannelClaim) return VTRL_STATUS_INVALID_PARAMETER;
    // The channel is carried by ATA sector commands: a SCSI disk or a file cannot speak it.
    if (handle->devInterface != VTRL_DEVICE_INTERFACE_ATA) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    memcpy(handle->vendorChannelClaim, extensionTag, tagLength);
    handle->vendorChannelClaim[tagLength] = '\0';
    UtilsTraceFunction(LEVEL_DEBUG, "Vendor command channel of %s claimed by %s", handle->osDeviceName,
                       handle->vendorChannelClaim);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS sctpReleaseChannel(void *pDevHandle)
{
    TraceScope scope(__func__);
    if (!pDevHandle) return VTRL_STATUS_INVALID_PARAMETER;
    // Clearing the whole field makes sctpChannelClaimed return false until the next claim.
    memset(handleOf(pDevHandle)->vendorChannelClaim, 0, sizeof handleOf(pDevHandle)->vendorChannelClaim);
    return VTRL_STATUS_SUCCESS;
}

VTRL_BOOL sctpChannelClaimed(void *pDevHandle)
{
    if (!pDevHandle) return VTRL_FALSE;
    PDEVHANDLE_LINUX handle = handleOf(pDevHandle);
    // Both a non-empty claim and an ATA interface are required.
    return handle->vendorChannelClaim[0] != '\0' && handle->devInterface == VTRL_DEVICE_INTERFACE_ATA ? VTRL_TRUE
                                                                                                      : VTRL_FALSE;
}

VTRL_STATUS sctpExecuteCommand(s8 *device, void *pDevHandle, SCTP_COMMAND_FRAME sctpCommandFrame, u8 *dataBuffer,
                               u32 dataBufferLength, PSCTP_STATUS_FRAME sctpStatusFrameRef,
                               SCTP_DATA_DIRECTION sctpDataDirection)
{
    TraceScope scope(__func__);
    VTRL_STATUS status = channelOpen(device, pDevHandle);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // Everything is checked before the command sector goes out: a drive left waiting for a
    // data phase that never comes would take the next command's sectors as its data.
    const bool hasData = sctpDataDirection != SCTP_NONE && dataBufferLength != 0;
    // The frame's transfer length must equal the buffer length, or be 0 for SCTP_NONE. For
    // example, a 1024-byte READ whose frame says 1000 is refused before anything is sent.
    if (!sctpStatusFrameRef ||
        (sctpDataDirection != SCTP_WRITE && sctpDataDirection != SCTP_READ && sctpDataDirection != SCTP_NONE) ||
        sctpCommandFrame.AppSpecificDataLength > SCTP_APP_SPECIFIC_DATA_MAX ||
        sctpCommandFrame.TransferLengthInBytes != (sctpDataDirection == SCTP_NONE ? 0 : dataBufferLength) ||
        (hasData && !dataBuffer)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Invalid vendor command: direction %u, length %u, frame length %u",
                           sctpDataDirection, dataBufferLength, sctpCommandFrame.TransferLengthInBytes);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    // Checked here so moveData cannot fail on the adapter limit after the drive has already
    // received the command sector.
    if (hasData && chunkLimit(pDevHandle) == 0) return VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT;

    sctpDelayBeforeCommand();
    status = sctpInitiateCommand(device, pDevHandle, sctpCommandFrame);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // For SCTP_NONE no data moves, and status still holds success from channelOpen.
    if (sctpDataDirection == SCTP_WRITE) {
        sctpDelayBeforeData();
        status = sctpSendData(device, pDevHandle, dataBuffer, dataBufferLength);
    } else if (sctpDataDirection == SCTP_READ) {
        sctpDelayBeforeData();
        status = sctpReceiveData(device, pDevHandle, dataBuffer, dataBufferLength);
    }
    if (status != VTRL_STATUS_SUCCESS) return status;
    sctpDelayBeforeStatus();
    // The exchange's result is whatever the status sector reports.
    return sctpReceiveStatus(device, pDevHandle, sctpStatusFrameRef);
}

VTRL_STATUS sctpInitiateCommand(s8 *device, void *pDevHandle, SCTP_COMMAND_FRAME sctpCommandFrame)
{
    TraceScope scope(__func__);
    VTRL_STATUS status = channelOpen(device, pDevHandle);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // Repeated here because this function can also be called on its own, outside
    // sctpExecuteCommand.
    if (sctpCommandFrame.AppSpecificDataLength > SCTP_APP_SPECIFIC_DATA_MAX) {
        UtilsTraceFunction(LEVEL_DEBUG, "Application data of %u bytes does not fit the command sector",
                           sctpCommandFrame.AppSpecificDataLength);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    // Zero-initialised, so every field not written below, and the tail of the application data,
    // goes out as zeros.
    u8 sector[SCTP_SECTOR_SIZE] = {};
    memcpy(sector + kSectorSignature, sctpCommandSignature, sizeof sctpCommandSignature);
    memcpy(sector + kSectorAppSignature, sctpCommandFrame.AppSignature, sizeof sctpCommandFrame.AppSignature);
    sector[kSectorCtrlFlag1] = sctpCommandFrame.CtrlFlag1;
    const u32 length = sctpCommandFrame.TransferLengthInBytes;
    // A length of 0x1234 is stored as bytes 34 12 00 00.
    for (u32 i = 0; i < 4; ++i) sector[kSectorTransferLength + i] = static_cast<u8>(length >> (8 * i));
    memcpy(sector + kSectorAppData, sctpCommandFrame.AppSpecificData, sctpCommandFrame.AppSpecificDataLength);
    // The command always occupies exactly one sector.
    return sectorCommand(device, pDevHandle, true, sector, 1);
}

VTRL_STATUS sctpSendData(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength)
{
    TraceScope scope(__func__);
    VTRL_STATUS status = channelOpen(device, pDevHandle);
    if (status != VTRL_STATUS_SUCCESS) return status;
    return moveData(device, pDevHandle, true, dataBuffer, dataBufferLength);
}

VTRL_STATUS sctpReceiveData(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength)
{
    TraceScope scope(__func__);
    VTRL_STATUS status = channelOpen(device, pDevHandle);
    if (status != VTRL_STATUS_SUCCESS) return status;
    return moveData(device, pDevHandle, false, dataBuffer, dataBufferLength);
}

VTRL_STATUS sctpReceiveStatus(s8 *device, void *pDevHandle, PSCTP_STATUS_FRAME sctpStatusFrameRef)
{
    TraceScope scope(__func__);
    VTRL_STATUS status = channelOpen(device, pDevHandle);
    if (status != VTRL_STATUS_SUCCESS) return status;
    if (!sctpStatusFrameRef) return VTRL_STATUS_INVALID_PARAMETER;
    u8 sector[SCTP_SECTOR_SIZE] = {};
    status = sectorCommand(device, pDevHandle, false, sector, 1);
    // A failed read is only traced here; the marker test below still sets the returned status.
    if (status != VTRL_STATUS_SUCCESS) UtilsTraceFunction(LEVEL_DEBUG, "Status read failed: %d", status);
    // A failed read left the sector zeroed, so it fails the marker test too.
    if (memcmp(sector + kStatusMarker, "STAT", 4) != 0) status = VTRL_STATUS_SCTP_STAT_SIGNATURE_MISSING;
    // A non-zero command status overrides the missing-marker status.
    if (sector[kStatusCommandStatus] != 0) status = VTRL_STATUS_SCTP_ERROR_IN_STATUS;
    // The frame is filled even on failure, so the caller can inspect the drive's reply.
    memcpy(sctpStatusFrameRef->AppSignature, sector + kStatusAppSignature, sizeof sctpStatusFrameRef->AppSignature);
    memcpy(sctpStatusFrameRef->Tag, sector + kStatusTag, sizeof sctpStatusFrameRef->Tag);
    memcpy(&sctpStatusFrameRef->SCTPCommandStatus, sector + kStatusCommandStatus,
           sizeof sctpStatusFrameRef->SCTPCommandStatus);
    return status;
}

// Called by sctpExecuteCommand right before the command sector is written. It returns success, so
// it never stops an exchange.
VTRL_STATUS sctpDelayBeforeCommand()
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

// Called before either data phase, read or write.
VTRL_STATUS sctpDelayBeforeData()
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

// Called after the data phase and before the status sector is read.
VTRL_STATUS sctpDelayBeforeStatus()
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

// Called by moveData after every successful chunk.
VTRL_STATUS sctpDelayBetweenDataChunks()
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}
