// ATA command builders: one function per ATA command the device library sends, each filling an
// ATA_COMMAND and handing it to VTRLExecuteSATACommand; plus the IDENTIFY and log decoders, the
// TRIM packer and the General Purpose Log directory reader.
#pragma once

#include "ata_command.h"
#include "vtrl_public.h"
#include "vtrl_types.h"

// Security facts taken from IDENTIFY DEVICE data: the master password identifier, two erase-time
// words, and one-bit flags packed as bit-fields inside u16 units.
typedef struct _IdentifyDeviceSecurityFeatureBits {
    u16 masterPasswordID;
    // The eight flags from here to eSecurityEraseTimeFormatBit form one group of bit-fields; the
    // group from nSecurityEraseTimeFormatBit through spareBits is also eight bits, padded by the
    // two spare bits.
    u16 securitySupportedBit : 1;
    u16 masterPasswordCapabilityBit : 1;
    u16 enhancedSecurityEraseSuppBit : 1;
    u16 securityCountExpiredBit : 1;
    u16 securityFrozenBit : 1;
    u16 securityLockedBit : 1;
    u16 securityEnabledBit : 1;
    u16 eSecurityEraseTimeFormatBit : 1;
    u16 eSecurityEraseTime;
    u16 nSecurityEraseTime;
    u16 nSecurityEraseTimeFormatBit : 1;
    u16 blockEraseSupportedBit : 1;
    u16 overwriteSupportedBit : 1;
    u16 cryptoScrambleSupportedBit : 1;
    u16 sanitizeSupportedBit : 1;
    u16 encryptAllSupportedBit : 1;
    u16 spareBits : 2;
} IdentifyDeviceSecurityFeatureBits;

// The four members cover every value from 0 to 3, so any two-bit code has a member.
typedef enum _ALIGNMENT_ERROR_REPORTING_TYPE {
    LONG_PHYSICAL_SECTOR_ALIGMENT_ERROR_REPORTING_DISABLED = 0,
    LONG_PHYSICAL_SECTOR_ALIGMENT_ERROR_REPORTING_ENABLEDb = 1,
    DEVICE_SHALL_REPORT_CMD_ABORTED_IF_ALIGNMENT_ERR_OCCURS = 2,
    VENDOR_SPECIFIC = 3
} ALIGNMENT_ERROR_REPORTING_TYPE;

// Values taken from the Capacity page of the IDENTIFY DEVICE data log, as
// cSSDSATAGetLogIDDEVCapacity fills them.
typedef struct _IDDEVLOGCapacityPageValues {
    u64 accessibleCapacity;
    u16 reserved;
    // Two one-bit flags share this u8; logicalToPhysicalSecRel beside them is a whole byte.
    u8 logicalToPhysicalSecRelSupp : 1;
    u8 logicalSectorSizeSupp : 1;
    u8 logicalToPhysicalSecRel;
    ALIGNMENT_ERROR_REPORTING_TYPE alignErrRepType;
    u16 logicalSectorOffsetField;
    // Held in 32 bits, wider than the 16-bit logicalSectorOffsetField above.
    u32 logicalSectorSize;
    u64 nominalBufferSize;
} IDDEVLOGCapacityPageValues;

// One TRIM range as callers give it: length in bits 15:0, LBA in bits 63:16.
typedef struct _TRIM_LBA_RANGE_ENTRY {
    u64 rangeLength : 16;
    u64 lbaValue : 48;
} TRIM_LBA_RANGE_ENTRY;
// The 16-bit and 48-bit fields must pack into one 8-byte unit: 64 such entries then make exactly
// 512 bytes (64 × 8), the block that TRIM_MAX_RANGES_PER_BLOCK counts.
static_assert(sizeof(TRIM_LBA_RANGE_ENTRY) == 8);

// The most ranges one 512-byte DATA SET MANAGEMENT block holds.
constexpr u32 TRIM_MAX_RANGES_PER_BLOCK = 64;

// SANITIZE DEVICE
VTRL_STATUS sendATASendSanitizeStatusExtCommand(const char *device, void *pDevHandle, u8 *IsNoOperationInProgess,
                                                u8 *IsSanitizeOpInProgress, u8 *IsDevInSanitizeFrozenState,
                                                u8 *HasSanitizeOpCompletedWOErr, u16 *SanitizeProgressPercent);
// invertPattern and the 32-bit overwritePattern are the only choices a caller gives for the
// overwrite; the crypto scramble and block erase forms below take none.
VTRL_STATUS sendATASendOverwriteExtCommand(const char *device, void *pDevHandle, u8 invertPattern,
                                           u32 overwritePattern);
// CRYPTO SCRAMBLE EXT and BLOCK ERASE EXT carry no data and take only the device; the outputs of
// the sanitize status command above report their progress.
VTRL_STATUS sendATASendCryptoScrambleExtCommand(const char *device, void *pDevHandle);
VTRL_STATUS sendATASendBlockEraseExtCommand(const char *device, void *pDevHandle);

// Security feature set
VTRL_STATUS sendATASendSecuritySetPasswordCommand(const char *device, void *pDevHandle, u8 *setPasswdBuffer,
                                                  u16 setPasswdBufferLen);
// Takes the same buffer and u16 length pair as SET PASSWORD, and keeps the parameter name
// setPasswdBuffer.
VTRL_STATUS sendATASendSecurityUnlockCommand(const char *device, void *pDevHandle, u8 *setPasswdBuffer,
                                             u16 setPasswdBufferLen);
// ATA requires SECURITY ERASE PREPARE to come immediately before SECURITY ERASE UNIT, so a caller
// sends the two back to back.
VTRL_STATUS sendATASendSecurityErasePrepareCommand(const char *device, void *pDevHandle);
// The only builder with its own time-out argument: an erase can outlast ATA_DEFAULT_TIMEOUT_SECS
// (120 seconds), which every other command uses.
VTRL_STATUS sendATASendSecurityEraseUnitCommand(const char *device, void *pDevHandle, u64 timeoutPeriodInSecs,
                                                u8 *eraseUnitBuffer, u16 eraseUnitBufferLen);
// The password data for SECURITY DISABLE PASSWORD comes in through the eraseUnitBuffer parameter.
VTRL_STATUS sendATASendSecurityDisableCommand(const char *device, void *pDevHandle, u8 *eraseUnitBuffer,
                                              u16 eraseUnitBufferLen);

// subCmd picks the DEVICE CONFIGURATION OVERLAY operation; DCOBuffer and its u16 length carry that
// operation's data.
VTRL_STATUS sendATADeviceConfigurationIdentifyCommand(const char *device, void *pDevHandle, u8 subCmd,
                                                      u8 *DCOBuffer, u16 DCOBufferLen);
// IDENTIFY DEVICE returns 512 bytes; the buffer length given here is a u16.
VTRL_STATUS sendATAIdentifyDeviceCommand(const char *device, void *pDevHandle, u8 *identifyDeviceBuffer,
                                         u16 identifyDeviceBufferLen);
// trimBitValue, the count of 512-byte range blocks and the packed entry buffer go to the command
// as given; trimDevice below is where TRIM_LBA_RANGE_ENTRY values are packed into such a buffer.
VTRL_STATUS sendATADataSetManagementExtCommand(const char *device, void *pDevHandle, u16 trimBitValue,
                                               u16 numOf512ByteBlocks, u8 *lbaRangeEntryBuff,
                                               u32 lbaRangeEntryBuffLen);
// Read and write take the same parameters: a log address, a page number inside that log and a
// count of pages, each page being 512 bytes in the General Purpose Log feature set.
VTRL_STATUS sendATASendWriteLogExtCommand(const char *device, void *pDevHandle, u16 subCmd, u16 logPagesCount,
                                          u8 logAddress, u16 logPageNumber, u8 *logBuffer, u32 logBufferLen);
VTRL_STATUS sendATASendReadLogExtCommand(const char *device, void *pDevHandle, u16 subCmd, u16 logPagesCount,
                                         u8 logAddress, u16 logPageNumber, u8 *logBuffer, u32 logBufferLen);
// SET FEATURES takes its subcommand and a count byte; logBuffer and its length come with it.
VTRL_STATUS sendATASetFeaturesCommand(const char *device, void *pDevHandle, u8 subCmd, u8 sectorCount,
                                      u8 *logBuffer, u32 logBufferLen);

// Capacity
VTRL_STATUS send_ATA7_ACS2_ReadNativeMaxAddressExtCommand(const char *device, void *pDevHandle, u64 *currentMaxLBA);
// Two forms of the same query: READ NATIVE MAX ADDRESS EXT (ATA7/ACS-2, host protected area) and
// GET NATIVE MAX ADDRESS EXT (ACS-3, accessible max address); each writes its LBA into
// currentMaxLBA.
VTRL_STATUS send_ATA8_ACS3_GetNativeMaxAddressExtCommand(const char *device, void *pDevHandle, u64 *currentMaxLBA);
// The ATA7/ACS-2 form takes volatileValue; the ACS-3 form below has no such flag.
VTRL_STATUS send_ATA7_ACS2_SetMaxAddressExtCommand(const char *device, void *pDevHandle, u8 volatileValue,
                                                   u64 newMaxLBA);
VTRL_STATUS send_ATA8_ACS3_SetMaxAddressExtCommand(const char *device, void *pDevHandle, u64 newMaxLBA);

VTRL_STATUS sendATAStandbyImmediateCommand(const char *device, void *pDevHandle);

// SMART
VTRL_STATUS sendATASmartReadDataCommand(const char *device, void *pDevHandle, u8 *smartReadDataBuffer,
                                        u32 smartReadDataBufferLen);
// Reads the threshold data into a caller buffer with a u32 length, as SMART READ DATA above does.
VTRL_STATUS sendATASmartReadAttributeThresholdDataCommand(const char *device, void *pDevHandle,
                                                          u8 *smartReadAttributeThresholdBuffer,
                                                          u32 smartReadAttributeThresholdBufferLen);
// The result comes back as a VTRL_SMART_STATUS out value, not in a data buffer.
VTRL_STATUS sendATASmartReturnStatusCommand(const char *device, void *pDevHandle, VTRL_SMART_STATUS *smartStatus);
// selftestType picks the offline or self-test routine the drive runs.
VTRL_STATUS sendATASmartOfflineSelfTestCommand(const char *device, void *pDevHandle,
                                               VTRL_SELF_TEST_TYPE selftestType);

// With returnedCount, the command asks for the returned registers (CK_COND) and, when it
// succeeds, gives the drive's COUNT (7:0): 0 no indication, 1 more data expected, 2 applied,
// 3 saved for activation (ACS). A success without readable registers is a failure then.
VTRL_STATUS sendATADownloadMicrocodeCommand(const char *device, void *pDevHandle, u8 *dataBuffer, u32 dataBuffLen,
                                            u8 subCmd, u16 blkCnt, u16 buffOffset, u8 *returnedCount = nullptr);

// Sector access
VTRL_STATUS sendATAReadSectorsCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode, u8 *dataBuffer,
                                      u32 dataBuffLen, u8 blkCount, u64 *start_faulty_LBA);
// The 28-bit forms take a u8 block count and the EXT forms below a u16 one; useDMAMode chooses
// between DMA and PIO for each.
VTRL_STATUS sendATAWriteSectorsCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode, u8 *dataBuffer,
                                       u32 dataBuffLen, u8 blkCount, u64 *start_faulty_LBA);
VTRL_STATUS sendATAReadSectorsExtCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode,
                                         u8 *dataBuffer, u32 dataBuffLen, u16 blkCount, u64 *start_faulty_LBA);
VTRL_STATUS sendATAWriteSectorsExtCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode,
                                          u8 *dataBuffer, u32 dataBuffLen, u16 blkCount, u64 *start_faulty_LBA);

// Trusted computing
VTRL_STATUS sendATATrustedSendCommand(const char *device, void *pDevHandle, u8 securityProtocol,
                                      u16 transferLength, u16 spSpecific, u8 *dataBuffer, u32 dataBufferLen);
// Mirrors TRUSTED SEND: transferLength and spSpecific are 16-bit, and the buffer length is given
// separately as a u32.
VTRL_STATUS sendATATrustedReceiveCommand(const char *device, void *pDevHandle, u8 securityProtocol,
                                         u16 transferLength, u16 spSpecific, u8 *dataBuffer, u32 dataBufferLen);

// The single place where returned ERROR and STATUS would become library statuses.
VTRL_STATUS convertSATAErrorCodeToZODErrorCode(const char *device, u16 error, u16 status, u8 ataCmdVal);

// Decoders
VTRL_STATUS cSSDSATAGetSecurityBitsFromIdentifyDevice(const char *device, void *pDevHandle,
                                                      IdentifyDeviceSecurityFeatureBits *securityFeatureBits);
// Reads the Capacity page of the IDENTIFY DEVICE data log and decodes it into pageValues.
VTRL_STATUS cSSDSATAGetLogIDDEVCapacity(const char *device, void *pDevHandle, IDDEVLOGCapacityPageValues *pageValues);
// Reads the General Purpose Log directory into a single VTRL_ATA_LOG_DIRECTORY.
VTRL_STATUS cSSDSATAGetLogDirectory(const char *device, void *pDevHandle, VTRL_ATA_LOG_DIRECTORY *dirEntry);
// A u8 count allows up to 255 entries, more than the 64 one block holds: 255 entries span four
// 512-byte blocks (64 + 64 + 64 + 63).
VTRL_STATUS trimDevice(const char *device, void *pDevHandle, TRIM_LBA_RANGE_ENTRY *lbaRangeEntries,
                       u8 numOfLBARangeEntries);
// Works on an IDENTIFY DEVICE buffer the caller already holds and returns void, so it reports no
// failure; each VTRL_BOOL tells whether DOWNLOAD MICROCODE mode 0Eh/0Fh, 3 or 7 is supported.
void getDownloadMicrocodeModeBits(const char *device, void *pDevHandle, u8 *identifyDeviceBuffer,
                                  VTRL_BOOL *Mode_E_F, VTRL_BOOL *Mode_3, VTRL_BOOL *Mode_7);
