// The maker's vendor command channel on LBA 256 of its SATA drives: a 512-byte command sector
// with the channel's signature, a data phase through the same LBA, and a status sector marked
// "STAT", all carried by ordinary DMA sector reads and writes.
//
// On any other drive LBA 256 is user data. The channel is therefore closed on every platform
// handle until the product-line extension that recognised the drive claims it
// (sctpClaimChannel, in the extension's open); every transport call refuses an unclaimed
// handle with -12 before anything is sent.
#pragma once

#include "vtrl_types.h"

typedef u8 SCTP_DATA_DIRECTION;
inline constexpr SCTP_DATA_DIRECTION SCTP_WRITE = 0;  // host to drive
inline constexpr SCTP_DATA_DIRECTION SCTP_READ = 1;   // drive to host
inline constexpr SCTP_DATA_DIRECTION SCTP_NONE = 2;   // no data

constexpr u32 SCTP_SECTOR_SIZE = 512;
constexpr u64 SCTP_LBA = 256;
constexpr u32 SCTP_APP_SPECIFIC_DATA_MAX = 432;
// The largest data chunk one sector command carries (120 sectors).
constexpr u32 SCTP_MAX_CHUNK_BYTES = 61440;

extern const u8 sctpCommandSignature[32];
extern const u8 sctpApplicationIdDiagnostic[32];

typedef struct _SCTP_COMMAND_FRAME {
    u8 AppSignature[32];
    u8 Tag[4];
    u8 OffsetData[2];
    u8 OffsetStatus[2];
    u8 CtrlFlag1;  // data direction as the drive sees it
    u8 CtrlFlag2;
    u32 TransferLengthInBytes;
    u8 AppSpecificData[SCTP_APP_SPECIFIC_DATA_MAX];
    u32 AppSpecificDataLength;  // at most 432
} SCTP_COMMAND_FRAME, *PSCTP_COMMAND_FRAME;

typedef struct _SCTP_STATUS_FRAME {
    u8 AppSignature[32];
    u8 Tag[4];
    u32 SCTPCommandStatus;
    u8 AppSpecificData[SCTP_APP_SPECIFIC_DATA_MAX];
    u32 AppSpecificDataLength;
} SCTP_STATUS_FRAME, *PSCTP_STATUS_FRAME;

// Opens the channel on a drive's platform handle for the product-line extension (extensionTag,
// 1-15 characters) that recognised the drive; only ATA drives qualify. Release closes it.
VTRL_STATUS sctpClaimChannel(void *pDevHandle, const s8 *extensionTag);
VTRL_STATUS sctpReleaseChannel(void *pDevHandle);
VTRL_BOOL sctpChannelClaimed(void *pDevHandle);

// One whole command: command sector, data phase of dataBufferLength bytes (which must equal the
// frame's TransferLengthInBytes), status sector. Arguments are checked before anything is sent.
VTRL_STATUS sctpExecuteCommand(s8 *device, void *pDevHandle, SCTP_COMMAND_FRAME sctpCommandFrame, u8 *dataBuffer,
                               u32 dataBufferLength, PSCTP_STATUS_FRAME sctpStatusFrameRef,
                               SCTP_DATA_DIRECTION sctpDataDirection);
VTRL_STATUS sctpInitiateCommand(s8 *device, void *pDevHandle, SCTP_COMMAND_FRAME sctpCommandFrame);
VTRL_STATUS sctpSendData(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS sctpReceiveData(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS sctpReceiveStatus(s8 *device, void *pDevHandle, PSCTP_STATUS_FRAME sctpStatusFrameRef);

// Pacing hooks: no wait in this system.
VTRL_STATUS sctpDelayBeforeCommand();
VTRL_STATUS sctpDelayBeforeData();
VTRL_STATUS sctpDelayBeforeStatus();
VTRL_STATUS sctpDelayBetweenDataChunks();
