// One ATA pass-through request: the taskfile, the protocol and the data buffer, as the builders
// fill it and the device access carries it to the drive (VTRLExecuteSATACommand), which writes
// the returned registers back into it.
#pragma once

#include "vtrl_public.h"
#include "vtrl_types.h"

typedef enum _ATA_PROTOCOL_TYPE {
    ACTION_HARD_RESET = 0,
    ACTION_SRST = 1,
    ACTION_RESERVED = 2,
    ACTION_NON_DATA = 3,
    ACTION_PIO_DATA_IN = 4,
    ACTION_PIO_DATA_OUT = 5,
    ACTION_DMA = 6,
    ACTION_DMA_QUEUED = 7,
    ACTION_DEVICE_DIAGNOSTIC = 8,
    ACTION_DEVICE_RESET = 9,
    ACTION_UDMA_DATA_IN = 10,
    ACTION_UDMA_DATA_OUT = 11,
    ACTION_FPDMA = 12,
    ACTION_RESERVED1 = 13,
    ACTION_RESERVED2 = 14,
    ACTION_RETURN_RESPONSE_INFORMATION = 15
} ATA_PROTOCOL_TYPE;

typedef enum _ATA_COMMAND_TYPE { NORMAL_ATA_COMMAND = 0,
                                 EXTENDED_ATA_COMMAND = 1 } ATA_COMMAND_TYPE;

typedef enum _ATA_CHECK_COND { CHECK_COND_BIT_OFF = 0,
                               CHECK_COND_BIT_ON = 1 } ATA_CHECK_COND;

typedef enum _ATA_DATA_TRANSFER_DIRECTION {
    APPLICATION_CLIENT_TO_ATA_DEVICE = 0,
    ATA_DEVICE_TO_APPLICATION_CLIENT = 1
} ATA_DATA_TRANSFER_DIRECTION;

typedef enum _ATA_BYTE_BLOCK_TYPE { TRANSFER_IN_BYTES = 0,
                                    TRANSFER_IN_BLOCKS = 1 } ATA_BYTE_BLOCK_TYPE;

typedef enum _ATA_TRANSFER_LENGTH_IN_LOCATION {
    TRANSFER_LENGTH_NOT_AVAILABLE = 0,
    TRASFER_LENGTH_IN_FEATURE_FIELD = 1,
    TRASFER_LENGTH_IN_SECTOR_COUNT_FIELD = 2,
    TRASFER_LENGTH_IN_STPSIU = 3
} ATA_TRANSFER_LENGTH_IN_LOCATION;

// 28-bit taskfile.
typedef struct _ATA_REGS {
    u8 feature_error;
    u8 sectorCount;
    u8 lowLBA;
    u8 midLBA;
    u8 highLBA;
    u8 device;
    u8 command_status;
    u8 reserverd;
} ATA_REGS;
static_assert(sizeof(ATA_REGS) == 8);

// 48-bit taskfile: each register holds the "current" byte low and the "previous" byte high.
typedef struct _ATA_REGS_EX {
    u16 feature_error;
    u16 sectorCount;
    u16 lowLBA;   // LBA(31:24) << 8 | LBA(7:0)
    u16 midLBA;   // LBA(39:32) << 8 | LBA(15:8)
    u16 highLBA;  // LBA(47:40) << 8 | LBA(23:16)
    u8 device;
    u8 command_status;
    u8 reserverd;
} ATA_REGS_EX;
static_assert(sizeof(ATA_REGS_EX) == 14);

// Spreads LBA(47:0) over the paired 48-bit registers, as the layout above says.
inline void ataRegsExSetLba(ATA_REGS_EX &r, u64 lba)
{
    auto byteOf = [&](int shift) { return static_cast<u16>((lba >> shift) & 0xff); };
    r.lowLBA = static_cast<u16>(byteOf(24) << 8 | byteOf(0));
    r.midLBA = static_cast<u16>(byteOf(32) << 8 | byteOf(8));
    r.highLBA = static_cast<u16>(byteOf(40) << 8 | byteOf(16));
}

typedef union _ataCommandRegisters {
    ATA_REGS ataRegs;
    ATA_REGS_EX ataRegsEx;
} ataCommandRegisters;

typedef struct _ATA_COMMAND {
    u8 *dataBuffer;
    u32 dataBufferlen;
    u64 timeOutPeriodInSecs;
    u8 ataMultipleCntVal;
    ataCommandRegisters ataCmdRegs;
    ATA_PROTOCOL_TYPE ataProtocolType;
    ATA_COMMAND_TYPE ataCmdType;
    ATA_CHECK_COND ataChkCond;
    ATA_DATA_TRANSFER_DIRECTION ataDataTransferDir;
    ATA_BYTE_BLOCK_TYPE ataBlkType;
    ATA_TRANSFER_LENGTH_IN_LOCATION ataTrasferLenLoc;
} ATA_COMMAND, *PATA_COMMAND;

// The default time-out of every command but SECURITY ERASE UNIT.
constexpr u64 ATA_DEFAULT_TIMEOUT_SECS = 120;
