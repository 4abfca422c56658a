// Diagnostic commands of the maker's drive firmware, each a 16-byte command block sent to the
// diagnostic application over the vendor command channel (sctp.h). Multi-byte parameters in
// the block are little-endian. Like the channel, they refuse a drive nobody claimed.
#pragma once

#include "sctp.h"
#include "vtrl_types.h"

typedef struct _DIAG_FBCC_CDB {
    unsigned char cdb[16];
} DIAG_FBCC_CDB;
static_assert(sizeof(DIAG_FBCC_CDB) == 16);

typedef enum _DIAG_GET_FW_PARAM_SUB_OPCODE {
    READ_CONTROL_BLOCK_ADDRESS = 1,
    READ_CONFIGURATION_PARAMETERS = 2,
    READ_MML_PARAMETERS = 3,
    READ_SCRAMBLER_PARAMETERS = 4,
    READ_BOOT_PAGE_DATA = 5,
    TRANSLATE_META_TO_PHYSICAL = 6,
    READ_FOLD_COUNTERS = 7,
    READ_ONLY_MODE_STATUS = 8
} DIAG_GET_FW_PARAM_SUB_OPCODE;

typedef enum _DIAG_GET_HOT_COUNTS_SUB_OPCODE {
    WL_INFORMATION = 0,
    HOT_COUNTS_FOR_GAT_ENTRIES = 1,
    HOT_COUNTS_FOR_SGAT_ENTRIES = 2,
    HOT_COUNTS_FOR_BOOT_AND_FS_BLOCKS = 3,
    HOT_COUNTS_BC_BLOCKS = 4,
    HOT_COUNTS_FOR_BLOCKS_IN_UM = 5,
    HOT_COUNTS_FOR_GAT_BLOCKS = 6,
    HOT_COUNTS_FOR_BLOCKS_IN_SAFE_ZONE = 7,
    HOT_COUNTS_FOR_BLOCKS_IN_THE_GAT_DELTA = 8,
    HOT_COUNTS_FOR_BLOCKS_IN_FBL = 9,
    GET_HOT_COUNT_FOR_A_SPECIFIC_LG = 10,
    GET_HOT_COUNT_OFFSET_AND_REDUCTION_VALUES = 11
} DIAG_GET_HOT_COUNTS_SUB_OPCODE;

VTRL_STATUS diagGetFirmwareParameter(s8 *device, void *pDevHandle, DIAG_GET_FW_PARAM_SUB_OPCODE subOpCode,
                                     u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS diagGetFirmwareParameters(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength,
                                      u8 readParam);
VTRL_STATUS diagGetHotCounts(s8 *device, void *pDevHandle, DIAG_GET_HOT_COUNTS_SUB_OPCODE subOpCode, u8 mode,
                             u8 transactionSize, u8 transactionNumber, u8 bankNumber, u8 blockType, u8 *dataBuffer,
                             u32 dataBufferLength);
VTRL_STATUS diagGetIdentifyDevice(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS diagJumpCommand(s8 *device, void *pDevHandle);
VTRL_STATUS diagJumpIdleCommand(s8 *device, void *pDevHandle);
VTRL_STATUS diagDownloadAndExecuteDLE(s8 *device, void *pDevHandle, u8 mode, u32 portAddress, u8 *dataBuffer,
                                      u32 dataBufferLength);
VTRL_STATUS diagSecureEndDLE(s8 *device, void *pDevHandle);
VTRL_STATUS diagWriteFileSystem(s8 *device, void *pDevHandle, u8 mode, u16 fileId, u32 sectorCount, u8 *dataBuffer,
                                u32 dataBufferLength);
VTRL_STATUS diagReadFileSystem(s8 *device, void *pDevHandle, u8 mode, u16 fileId, u32 sectorCount, u8 *dataBuffer,
                               u32 dataBufferLength);
// Reads a file's information (its sector count in the first 32-bit word) into dataBuffer,
// then the whole file into diag_req_buf, which holds diagReqBufLength bytes: a file the drive
// says is larger is refused (-3) without reading it.
VTRL_STATUS diagReadFileSystems(s8 *device, void *pDevHandle, u8 *dataBuffer, u32 dataBufferLength, u16 fileId,
                                u8 *diag_req_buf, u32 diagReqBufLength);
VTRL_STATUS diagFormatDevice(s8 *device, void *pDevHandle, u8 mode, u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS diagGetFormatStatus(s8 *device, void *pDevHandle, u8 mode, u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS diagGetGeometryInfo(s8 *device, void *pDevHandle, u8 chipPosition, u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS diagReadFlashId(s8 *device, void *pDevHandle, u8 chipPosition, u8 *dataBuffer, u32 dataBufferLength,
                            u8 chipNumber);
// The flash-sequence commands take seven bytes from the caller's array, in reverse order.
VTRL_STATUS diagSendFlashCommands(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfCommandBytes,
                                  u8 *commandBytes);
VTRL_STATUS diagSendFlashAddress(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfAddressBytes,
                                 u8 *addressBytes);
VTRL_STATUS diagSendFlashData(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfDataBytes, u8 *dataBytes);
VTRL_STATUS diagReadBytesFromFlash(s8 *device, void *pDevHandle, u8 chipNumber, u8 noOfDataBytes, u8 *dataBuffer,
                                   u32 dataBufferLength);
VTRL_STATUS diagReadPort(s8 *device, void *pDevHandle, u32 address, u8 *dataBuffer, u32 dataBufferLength);
VTRL_STATUS diagGetBEerrLogs(s8 *device, void *pDevHandle, u8 subOpcode, u8 *dataBuffer, u32 dataBufferLength);
