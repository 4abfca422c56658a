// SCSI command builders for SCSI-attached drives: one function per SPC/SBC command, each
// filling a CDB, sending it with VTRLExecuteSCSICommand and turning a CHECK CONDITION into a
// sense status; plus byte-order helpers.
//
// Lengths: `*dataBuffLen` (or `*buffLen`) is the size of the caller's buffer on entry and the
// number of bytes the device returned on exit (data-in commands; 0 after a failure). An
// allocation length never exceeds its CDB field or the caller's buffer.
#pragma once

#include "vtrl_device.h"
#include "vtrl_sense.h"
#include "vtrl_types.h"

typedef enum _MODE_SENSE_PAGE_CONTROL {
    PAGE_CONTROL_CURRENT = 0,
    PAGE_CONTROL_CHANGEABLE = 1,
    PAGE_CONTROL_DEFAULT = 2,
    PAGE_CONTROL_SAVED = 3
} MODE_SENSE_PAGE_CONTROL;

typedef enum _ESSD_MODE_PARAMETER_SAVE_PAGE {
    ESSD_MODE_PARAMETER_NO_SAVE = 0,
    ESSD_MODE_PARAMETER_SAVE = 1
} ESSD_MODE_PARAMETER_SAVE_PAGE;

// The mode parameter header of MODE SENSE (10) / MODE SELECT (10).
constexpr u32 ESSD_MODE_HEADER10_LEN = 8;

VTRL_STATUS eSSDSendInquiryCommand(void *pDevHandle, u8 evpd, u8 pageCode, u8 *dataBuffer, u32 *dataBuffLen,
                                   PVTRL_SENSE_KCQ senseData);
VTRL_STATUS eSSDReadCapacity10Command(void *pDevHandle, u8 *dataBuffer, u32 *dataBuffLen);
VTRL_STATUS eSSDReadCapacity16Command(void *pDevHandle, u8 *dataBuffer, u32 *dataBuffLen);
VTRL_STATUS eSSDModeSelect(void *pDevHandle, u8 pageFormat, ESSD_MODE_PARAMETER_SAVE_PAGE savepage, u8 *dataBuffer,
                           u32 *dataBuffLen);
// The mode data without its 8-byte header: *dataBuffLen bytes are asked for (header included)
// and the header is dropped, so at most *dataBuffLen - 8 bytes come back.
VTRL_STATUS eSSDModeSense(void *pDevHandle, u8 dbd, u8 pageCode, u8 subPageCode, MODE_SENSE_PAGE_CONTROL pageControl,
                          u8 *dataBuffer, u32 *dataBuffLen);
VTRL_STATUS eSSDModeSenseWithHeaderAndlLBA(void *pDevHandle, u8 dbd, u8 llba, u8 pageCode, u8 subPageCode,
                                           MODE_SENSE_PAGE_CONTROL pageControl, u8 *dataBuffer, u32 *dataBuffLen);
VTRL_STATUS eSSDModeSenseWithHeader(void *pDevHandle, u8 dbd, u8 pageCode, u8 subPageCode,
                                    MODE_SENSE_PAGE_CONTROL pageControl, u8 *dataBuffer, u32 *dataBuffLen);
VTRL_STATUS eSSDTestUnitReady(void *pDevHandle);
// allocationLen is cut to the 24-bit field and to *buffLen.
VTRL_STATUS eSSDReadBuffer(void *pDevHandle, u8 mode, u8 buffId, u32 bufferOffset, u32 allocationLen, u8 *dataBuffer,
                           u32 *buffLen, PVTRL_SENSE_KCQ senseData);
// paramLength bytes of dataBuffer are sent; more than the buffer holds or than 24 bits carry
// is refused.
VTRL_STATUS eSSDWriteBuffer(void *pDevHandle, u8 mode, u8 buffId, u32 bufferOffset, u32 paramLength, u8 *dataBuffer,
                            u32 *buffLen, PVTRL_SENSE_KCQ senseData);
VTRL_STATUS eSSDLogSense(void *pDevHandle, u8 pageCode, u8 subPageCode, u16 parameterPointer, u8 *dataBuffer,
                         u32 *dataBuffLen);
VTRL_STATUS eSSDGetLogPageLength(void *pDevHandle, u8 pageCode, u8 subPageCode, u16 parameterPointer,
                                 u32 *puLength);
VTRL_STATUS eSSDRequestSense(void *pDevHandle, u8 *senseBuffer, unsigned int senseBufferLen,
                             PVTRL_SENSE_KCQ senseData);
VTRL_STATUS eSSDSendSanitizeCommand(void *pDevHandle, u8 actionCode, PVTRL_SENSE_KCQ senseData);
// selfTestCode is already in bits 7-5 (SPC SELF-TEST CODE).
VTRL_STATUS eSSDSendDiagnosticCommand(void *pDevHandle, u8 selfTestCode, u8 selfTestBit, PVTRL_SENSE_KCQ senseData);
VTRL_STATUS eSSDSendDiagnosticPhyTest(void *pDevHandle, u8 *buffer, u32 bufferLength, PVTRL_SENSE_KCQ senseData);

// SECURITY PROTOCOL IN / OUT (SPC): *dataBuffLen bytes of the security protocol's data, the
// SECURITY PROTOCOL SPECIFIC field (a TCG ComID) as given. IN: *dataBuffLen comes back as the
// bytes received.
VTRL_STATUS eSSDSecurityProtocolIn(void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *dataBuffer,
                                   u32 *dataBuffLen, PVTRL_SENSE_KCQ senseData);
VTRL_STATUS eSSDSecurityProtocolOut(void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *dataBuffer,
                                    u32 *dataBuffLen, PVTRL_SENSE_KCQ senseData);

// Reverses every whole 4-byte word in place; a trailing 1-3 bytes stay as they are.
void swapLword(u8 *buffer, u32 buffLen);
// The low three (all four) bytes of the little-endian 32-bit value at `value`, big-endian at p.
VTRL_STATUS SCSI_LwordTo3Byte(u8 *p, u8 *value);
VTRL_STATUS SCSI_LwordTo4Byte(u8 *p, u8 *value);
// 0 for the format statuses (medium format corrupted, format command failed), else status.
VTRL_STATUS checkStatusFormat(VTRL_STATUS status);
