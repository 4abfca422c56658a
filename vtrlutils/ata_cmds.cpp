/*
 * Builds ATA taskfile commands for SATA drives and parses what they return. The commands cover
 * sanitize, security, identify, logs, native max, SMART, microcode download, sector reads and
 * writes, trusted send and receive, and TRIM. Each public entry point fills a stack ATA_COMMAND
 * through initCommand and, for data transfers, setData. It then hands the command to execute,
 * which sends it with VTRLExecuteSATACommand and writes trace lines chosen by a CommandTexts
 * value. When asked, execute passes the returned ERROR and STATUS registers to
 * convertSATAErrorCodeToZODErrorCode, whose status becomes the builder's. The security-bit,
 * capacity, log-directory, TRIM and microcode-mode helpers are built on these senders.
 */
#include "ata_cmds.h"

#include <cstdlib>
#include <cstring>

#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

// Exclusive bounds: an LBA below 2^28 (268435456) fits a 28-bit command, and one below 2^48 fits a
// 48-bit command.
constexpr u64 kLba28Limit = 1ull << 28;
constexpr u64 kLba48Limit = 1ull << 48;
// Size of each IDENTIFY, log page and TRIM block buffer used here.
constexpr u32 kSectorSize = 512;
// DEVICE bit 6: the LBA is a logical block address. Commands that carry or return an LBA set
// it in both forms; without it a device may take the address as cylinder, head and sector
// (QEMU's drives do, for 48-bit commands too) and read or write another sector.
constexpr u8 kDeviceLbaMode = 0x40;

// How a builder reports a failed send beyond its "Failed to execute" line.
enum class SecondLine { None,
                        // Message turns the status into text through vtrlGetErrorString for a %s;
                        // Hex prints the raw status number through %x.
                        Message,
                        Hex };

struct CommandTexts {
    const char *success;       // X of "Successfully executed X command"; null: no text of its own
    const char *failure;       // X of "Failed to execute X command"; null: no text of its own
    const char *secondFormat;  // the second failure line, with one %s or %x conversion
    // Selects which second-line form execute prints, if any.
    SecondLine second;
};

// Each format must match the SecondLine value it is paired with, since execute passes a string for
// Message and an unsigned number for Hex.
constexpr const char kReturnedMessage[] = "OSALExecuteSATACommand() returned = %s";
constexpr const char kReturnedHex[] = "OSALExecuteSATACommand() returned = 0x%x";
constexpr const char kVtrlReturnedHex[] = "VTRLExecuteSATACommand() returned = 0x%x";

// Uses x for both the success and failure names; a null x gives the generic lines without a
// command name.
CommandTexts texts(const char *x, const char *second = nullptr, SecondLine kind = SecondLine::None)
{
    return CommandTexts{x, x, second, kind};
}

// Reads the 16-bit little-endian word at index: bytes 256 = 0x01 and 257 = 0x80 give word 128 =
// 0x8001. No bounds check is made, so index must stay inside the buffer.
u16 word(const u8 *data, unsigned index)
{
    return static_cast<u16>(data[2 * index] | data[2 * index + 1] << 8);
}

// Rebuilds a 48-bit LBA from the extended registers, whose low bytes carry bits 23:0 and high
// bytes bits 47:24. For example, lowLBA 0x1234 contributes 0x34 at bits 7:0 and 0x12 at bits
// 31:24.
u64 getLba48(const ATA_REGS_EX &r)
{
    return static_cast<u64>(r.lowLBA & 0xff) | static_cast<u64>(r.midLBA & 0xff) << 8 |
           static_cast<u64>(r.highLBA & 0xff) << 16 | static_cast<u64>(r.lowLBA >> 8) << 24 |
           static_cast<u64>(r.midLBA >> 8) << 32 | static_cast<u64>(r.highLBA >> 8) << 40;
}

void initCommand(ATA_COMMAND &cmd, ATA_COMMAND_TYPE form, ATA_PROTOCOL_TYPE protocol, u8 opcode)
{
    // Zeroing leaves every register not set afterwards at 0, including DEVICE, the check-condition
    // flag and the buffer fields.
    memset(&cmd, 0, sizeof cmd);
    cmd.timeOutPeriodInSecs = ATA_DEFAULT_TIMEOUT_SECS;
    cmd.ataCmdType = form;
    cmd.ataProtocolType = protocol;
    // Non-data commands keep this value; setData switches it to the sector-count field.
    cmd.ataTrasferLenLoc = TRANSFER_LENGTH_NOT_AVAILABLE;
    // The opcode goes into the register set that matches the form, because execute reads it back
    // from that same set.
    if (form == EXTENDED_ATA_COMMAND)
        cmd.ataCmdRegs.ataRegsEx.command_status = opcode;
    else
        cmd.ataCmdRegs.ataRegs.command_status = opcode;
}

void setData(ATA_COMMAND &cmd, u8 *buffer, u32 length, ATA_DATA_TRANSFER_DIRECTION direction,
             ATA_BYTE_BLOCK_TYPE unit)
{
    cmd.dataBuffer = buffer;
    cmd.dataBufferlen = length;
    cmd.ataDataTransferDir = direction;
    cmd.ataBlkType = unit;
    // Every data command here takes its transfer length from the sector count register.
    cmd.ataTrasferLenLoc = TRASFER_LENGTH_IN_SECTOR_COUNT_FIELD;
}

// Sends the command and traces its outcome; with errorHook, a successful command's returned
// ERROR and STATUS go through the error hook, whose result becomes the builder's.
VTRL_STATUS execute(const char *device, void *pDevHandle, ATA_COMMAND &cmd, const CommandTexts &t, bool errorHook)
{
    // Read before sending, because after the send execute treats command_status as the returned
    // STATUS.
    const bool extended = cmd.ataCmdType == EXTENDED_ATA_COMMAND;
    const u8 opcode = extended ? cmd.ataCmdRegs.ataRegsEx.command_status : cmd.ataCmdRegs.ataRegs.command_status;
    VTRL_STATUS status = VTRLExecuteSATACommand(pDevHandle, &cmd);
    // A failed send returns its status unchanged; the error hook runs only for sends that
    // succeeded.
    if (status != VTRL_STATUS_SUCCESS) {
        if (t.failure)
            UtilsTraceFunction(LEVEL_DEBUG, "Failed to execute %s command", t.failure);
        else
            UtilsTraceFunction(LEVEL_DEBUG, "Failed to execute command");
        if (t.second == SecondLine::Message) {
            char message[32];
            vtrlGetErrorString(status, message, sizeof message);
            UtilsTraceFunction(LEVEL_DEBUG, t.secondFormat, message);
        } else if (t.second == SecondLine::Hex) {
            UtilsTraceFunction(LEVEL_DEBUG, t.secondFormat, static_cast<unsigned>(status));
        }
        return status;
    }
    if (t.success)
        UtilsTraceFunction(LEVEL_DEBUG, "Successfully executed %s command", t.success);
    else
        UtilsTraceFunction(LEVEL_DEBUG, "Successfully executed command");
    // Without the hook, the send's success is the result whatever the returned registers hold.
    if (!errorHook) return status;
    u16 error = extended ? cmd.ataCmdRegs.ataRegsEx.feature_error : cmd.ataCmdRegs.ataRegs.feature_error;
    u16 ataStatus = extended ? cmd.ataCmdRegs.ataRegsEx.command_status : cmd.ataCmdRegs.ataRegs.command_status;
    // As defined in this file the hook returns success for every input, so a hooked successful
    // command still reports success.
    return convertSATAErrorCodeToZODErrorCode(device, error, ataStatus, opcode);
}

// Sends a sanitize action under opcode 0xB4, the same opcode SANITIZE STATUS EXT uses below.
// feature picks the action, and count and lba carry the values that action takes; the result goes
// through the error hook.
VTRL_STATUS sendSanitizeAction(const char *device, void *pDevHandle, u16 feature, u16 count, u64 lba,
                               const char *text)
{
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, ACTION_NON_DATA, 0xB4);
    cmd.ataCmdRegs.ataRegsEx.feature_error = feature;
    cmd.ataCmdRegs.ataRegsEx.sectorCount = count;
    ataRegsExSetLba(cmd.ataCmdRegs.ataRegsEx, lba);
    return execute(device, pDevHandle, cmd, texts(text), true);
}

// Non-extended PIO data-out of one block. The timeout and DEVICE come from the caller, so the
// erase-unit path can set both; the error hook is not used.
VTRL_STATUS sendSecurityDataOut(const char *device, void *pDevHandle, u8 opcode, u8 *buffer, u16 length,
                                const char *text, u64 timeoutSecs, u8 deviceReg)
{
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_OUT, opcode);
    cmd.timeOutPeriodInSecs = timeoutSecs;
    cmd.ataCmdRegs.ataRegs.sectorCount = 1;
    cmd.ataCmdRegs.ataRegs.device = deviceReg;
    setData(cmd, buffer, length, APPLICATION_CLIENT_TO_ATA_DEVICE, TRANSFER_IN_BLOCKS);
    CommandTexts t = texts(text);
    return execute(device, pDevHandle, cmd, t, false);
}

VTRL_STATUS sendLogExt(const char *device, void *pDevHandle, u8 opcode, ATA_PROTOCOL_TYPE protocol,
                       ATA_DATA_TRANSFER_DIRECTION direction, u16 subCmd, u16 logPagesCount, u8 logAddress,
                       u16 logPageNumber, u8 *logBuffer, u32 logBufferLen, const char *text)
{
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, protocol, opcode);
    ATA_REGS_EX &r = cmd.ataCmdRegs.ataRegsEx;
    r.feature_error = subCmd;
    r.sectorCount = logPagesCount;
    // LBA(7:0) log address, LBA(15:8) page bits 7:0, LBA(39:32) page bits 15:8.
    r.lowLBA = logAddress;
    // The expression rebuilds logPageNumber unchanged. Its high byte sits in midLBA bits 15:8,
    // which getLba48 reads as LBA 39:32, and its low byte becomes LBA 15:8; page 0x0102 gives
    // midLBA 0x0102.
    r.midLBA = static_cast<u16>((logPageNumber >> 8) << 8 | (logPageNumber & 0xff));
    setData(cmd, logBuffer, logBufferLen, direction, TRANSFER_IN_BYTES);
    return execute(device, pDevHandle, cmd, texts(text, kReturnedMessage, SecondLine::Message), true);
}

VTRL_STATUS sendNativeMax(const char *device, void *pDevHandle, u8 opcode, u16 feature, u64 *currentMaxLBA,
                          const char *text)
{
    // Checked before sending so a returned LBA always has a destination.
    if (!currentMaxLBA) return VTRL_STATUS_INVALID_PARAMETER;
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, ACTION_NON_DATA, opcode);
    cmd.ataCmdRegs.ataRegsEx.feature_error = feature;
    cmd.ataCmdRegs.ataRegsEx.device = kDeviceLbaMode;
    cmd.ataDataTransferDir = ATA_DEVICE_TO_APPLICATION_CLIENT;
    // Check-condition asks for the registers back; the maximum LBA is read from them after the
    // send.
    cmd.ataChkCond = CHECK_COND_BIT_ON;
    VTRL_STATUS status = execute(device, pDevHandle, cmd, texts(text, kVtrlReturnedHex, SecondLine::Hex), true);
    // Stored only on success; on failure *currentMaxLBA keeps its previous value.
    if (status == VTRL_STATUS_SUCCESS) *currentMaxLBA = getLba48(cmd.ataCmdRegs.ataRegsEx);
    return status;
}

VTRL_STATUS sendSetMax(const char *device, void *pDevHandle, u8 opcode, u16 feature, u16 count, u64 newMaxLBA,
                       const char *text)
{
    // Rejects values at or above 2^48 before building, since the register layout holds only 48
    // bits.
    if (newMaxLBA >= kLba48Limit) {
        UtilsTraceFunction(LEVEL_DEBUG, "[Error] New Maximum LBA can not be more than 48 bits");
        return VTRL_STATUS_FAILURE;
    }
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, ACTION_NON_DATA, opcode);
    cmd.ataCmdRegs.ataRegsEx.feature_error = feature;
    cmd.ataCmdRegs.ataRegsEx.sectorCount = count;
    ataRegsExSetLba(cmd.ataCmdRegs.ataRegsEx, newMaxLBA);
    cmd.ataCmdRegs.ataRegsEx.device = kDeviceLbaMode;
    VTRL_STATUS status = execute(device, pDevHandle, cmd, texts(text, kReturnedHex, SecondLine::Hex), true);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // After the drive accepts the new maximum, the disk properties are refreshed. A failure here
    // becomes the result even though the drive has already taken the new value.
    status = VTRLUtilsExecuteDeviceIOCTLCommand(pDevHandle, nullptr, 0, nullptr, 0, DISK_UPDATE_PROPERTIES_COMMAND);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to execute OSALExecuteDeviceIOCTLCommand DISK_UPDATE_PROPERTIES_COMMAND");
    return status;
}

// SMART commands carry 0x4F and 0xC2 in mid and high LBA; sendATASmartReturnStatusCommand treats
// the same pair coming back as GOOD.
void setSmartSignature(ATA_REGS &r, u8 feature)
{
    r.feature_error = feature;
    r.midLBA = 0x4F;
    r.highLBA = 0xC2;
}

VTRL_STATUS sendSmartRead(const char *device, void *pDevHandle, u8 feature, u8 *buffer, u32 length,
                          const CommandTexts &t, const char *notSupported)
{
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_IN, 0xB0);
    setSmartSignature(cmd.ataCmdRegs.ataRegs, feature);
    cmd.ataCmdRegs.ataRegs.sectorCount = 1;
    setData(cmd, buffer, length, ATA_DEVICE_TO_APPLICATION_CLIENT, TRANSFER_IN_BYTES);
    VTRL_STATUS status = execute(device, pDevHandle, cmd, t, true);
    // A first word of zero is taken to mean the page is unsupported; a null buffer, or one shorter
    // than two bytes, skips the check.
    if (status == VTRL_STATUS_SUCCESS && buffer && length >= 2 && word(buffer, 0) == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "%s", notSupported);
        return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    }
    return status;
}

// The 28-bit sector commands: LBA(23:0) in the LBA registers, LBA(27:24) in DEVICE with the
// LBA addressing bit, as the 28-bit taskfile defines them.
VTRL_STATUS sendSectors28(const char *device, void *pDevHandle, bool write, VTRL_BOOL useDMAMode, u8 *dataBuffer,
                          u32 dataBuffLen, u8 blkCount, u64 *start)
{
    if (!start) return VTRL_STATUS_INVALID_PARAMETER;
    // Checked before any register is filled, so an address that is too large is rejected rather
    // than truncated.
    if (*start >= kLba28Limit) {
        UtilsTraceFunction(LEVEL_DEBUG, "LBA 0x%llx does not fit a 28-bit command",
                           static_cast<unsigned long long>(*start));
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    const bool dma = useDMAMode == VTRL_TRUE;
    // Four opcodes, chosen by the read or write and DMA or PIO flags.
    const u8 opcode = write ? (dma ? 0xCA : 0x30) : (dma ? 0xC8 : 0x20);
    const ATA_PROTOCOL_TYPE protocol = dma ? ACTION_DMA : write ? ACTION_PIO_DATA_OUT
                                                                : ACTION_PIO_DATA_IN;
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, protocol, opcode);
    ATA_REGS &r = cmd.ataCmdRegs.ataRegs;
    r.sectorCount = blkCount;
    // Example: start 0x0ABCDEF1 gives lowLBA 0xF1, midLBA 0xDE, highLBA 0xBC and DEVICE 0x4A (0x40
    // plus bits 27:24, which are 0xA).
    r.lowLBA = static_cast<u8>(*start);
    r.midLBA = static_cast<u8>(*start >> 8);
    r.highLBA = static_cast<u8>(*start >> 16);
    r.device = static_cast<u8>(kDeviceLbaMode | ((*start >> 24) & 0x0f));
    setData(cmd, dataBuffer, dataBuffLen, write ? APPLICATION_CLIENT_TO_ATA_DEVICE : ATA_DEVICE_TO_APPLICATION_CLIENT,
            TRANSFER_IN_BYTES);
    // Only writes request the returned registers.
    if (write) cmd.ataChkCond = CHECK_COND_BIT_ON;
    // One trace name covers both the PIO and DMA forms of each direction.
    const char *text = write ? "WRITE SECTORS COMMAND or WRITE DMA COMMAND" : "READ SECTORS COMMAND or READ DMA COMMAND";
    return execute(device, pDevHandle, cmd, texts(text, kReturnedHex, SecondLine::Hex), true);
}

VTRL_STATUS sendSectors48(const char *device, void *pDevHandle, bool write, VTRL_BOOL useDMAMode, u8 *dataBuffer,
                          u32 dataBuffLen, u16 blkCount, u64 *start)
{
    if (!start) return VTRL_STATUS_INVALID_PARAMETER;
    if (*start >= kLba48Limit) {
        UtilsTraceFunction(LEVEL_DEBUG, "LBA 0x%llx does not fit a 48-bit command",
                           static_cast<unsigned long long>(*start));
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    const bool dma = useDMAMode == VTRL_TRUE;
    const u8 opcode = write ? (dma ? 0x35 : 0x34) : (dma ? 0x25 : 0x24);
    const ATA_PROTOCOL_TYPE protocol = dma ? ACTION_DMA : write ? ACTION_PIO_DATA_OUT
                                                                : ACTION_PIO_DATA_IN;
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, protocol, opcode);
    cmd.ataCmdRegs.ataRegsEx.sectorCount = blkCount;
    ataRegsExSetLba(cmd.ataCmdRegs.ataRegsEx, *start);
    // The 48-bit address lives wholly in the extended LBA registers, so DEVICE carries only the
    // LBA bit.
    cmd.ataCmdRegs.ataRegsEx.device = kDeviceLbaMode;
    setData(cmd, dataBuffer, dataBuffLen, write ? APPLICATION_CLIENT_TO_ATA_DEVICE : ATA_DEVICE_TO_APPLICATION_CLIENT,
            TRANSFER_IN_BYTES);
    CommandTexts t = write ? texts("WRITE SECTORS EXT COMMAND or WRITE DMA EXT COMMAND", kReturnedHex, SecondLine::Hex)
                           : texts(nullptr, kReturnedHex, SecondLine::Hex);
    return execute(device, pDevHandle, cmd, t, true);
}

VTRL_STATUS sendTrusted(const char *device, void *pDevHandle, bool send, u8 securityProtocol, u16 transferLength,
                        u16 spSpecific, u8 *dataBuffer, u32 dataBufferLen)
{
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, send ? ACTION_PIO_DATA_OUT : ACTION_PIO_DATA_IN, send ? 0x5E : 0x5C);
    ATA_REGS &r = cmd.ataCmdRegs.ataRegs;
    r.feature_error = securityProtocol;
    // transferLength is split across COUNT (bits 7:0) and LBA 7:0 (bits 15:8), and spSpecific
    // across mid and high LBA. For example, transferLength 0x0102 gives sectorCount 0x02 and
    // lowLBA 0x01.
    r.sectorCount = static_cast<u8>(transferLength);
    r.lowLBA = static_cast<u8>(transferLength >> 8);
    r.midLBA = static_cast<u8>(spSpecific);
    r.highLBA = static_cast<u8>(spSpecific >> 8);
    setData(cmd, dataBuffer, dataBufferLen, send ? APPLICATION_CLIENT_TO_ATA_DEVICE : ATA_DEVICE_TO_APPLICATION_CLIENT,
            TRANSFER_IN_BYTES);
    // Trusted commands do not go through the error hook.
    return execute(device, pDevHandle, cmd, texts(send ? "TRUSTED SEND" : "TRUSTED RECEIVE", kReturnedHex, SecondLine::Hex),
                   false);
}

}  // namespace

// Returns success for every input; execute relays that as the command's status.
VTRL_STATUS convertSATAErrorCodeToZODErrorCode(const char *, u16, u16, u8)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS sendATASendSanitizeStatusExtCommand(const char *device, void *pDevHandle, u8 *IsNoOperationInProgess,
                                                u8 *IsSanitizeOpInProgress, u8 *IsDevInSanitizeFrozenState,
                                                u8 *HasSanitizeOpCompletedWOErr, u16 *SanitizeProgressPercent)
{
    TraceScope scope(__func__);
    // All five outputs are required; a null in any of them returns INVALID_PARAMETER before
    // anything is sent.
    if (!IsNoOperationInProgess || !IsSanitizeOpInProgress || !IsDevInSanitizeFrozenState ||
        !HasSanitizeOpCompletedWOErr || !SanitizeProgressPercent)
        return VTRL_STATUS_INVALID_PARAMETER;
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, ACTION_NON_DATA, 0xB4);
    // Check-condition brings back COUNT and LBA, which carry the status bits and the progress.
    cmd.ataChkCond = CHECK_COND_BIT_ON;
    VTRL_STATUS status = execute(device, pDevHandle, cmd, texts("SANITIZE STATUS EXT"), true);
    // A drive whose last sanitize failed aborts the query with its registers (ERR and ABRT, the
    // reason in LBA 7:0): that is its answer, however the SATL framed the sense around it.
    const bool abortedByDrive = (cmd.ataCmdRegs.ataRegsEx.command_status & 0x01) != 0 &&
                                (cmd.ataCmdRegs.ataRegsEx.feature_error & 0x04) != 0;
    if (status != VTRL_STATUS_SUCCESS && abortedByDrive) status = VTRL_STATUS_ATA_ABORTED;
    if (status != VTRL_STATUS_SUCCESS) return status;
    const u16 count = cmd.ataCmdRegs.ataRegsEx.sectorCount;
    // Progress is LBA 15:0 as a fraction of 65536: 0x8000 gives 32768*100>>16 = 50 percent. 0xFFFF
    // marks no operation in progress and would compute to 99.
    const u16 progress = static_cast<u16>(getLba48(cmd.ataCmdRegs.ataRegsEx) & 0xffff);
    *HasSanitizeOpCompletedWOErr = (count >> 15) & 1;
    *IsSanitizeOpInProgress = (count >> 14) & 1;
    *IsDevInSanitizeFrozenState = (count >> 13) & 1;
    *IsNoOperationInProgess = progress == 0xffff ? 1 : 0;
    *SanitizeProgressPercent = static_cast<u16>((static_cast<u32>(progress) * 100) >> 16);
    return status;
}

VTRL_STATUS sendATASendOverwriteExtCommand(const char *device, void *pDevHandle, u8 invertPattern,
                                           u32 overwritePattern)
{
    TraceScope scope(__func__);
    // COUNT: INVERT PATTERN in bit 7, one overwrite pass.
    const u16 count = static_cast<u16>(0x0001 | (invertPattern ? 0x0080 : 0));
    // The caller's pattern fills LBA 31:0, and a fixed value fills LBA 47:32.
    return sendSanitizeAction(device, pDevHandle, 0x0014, count, static_cast<u64>(0x4F57) << 32 | overwritePattern,
                              "OVERWRITE EXT");
}

VTRL_STATUS sendATASendCryptoScrambleExtCommand(const char *device, void *pDevHandle)
{
    TraceScope scope(__func__);
    // Takes no pattern: COUNT is 0 and a fixed value goes into the LBA registers.
    return sendSanitizeAction(device, pDevHandle, 0x0011, 0, 0x43727970, "CRYPTO SCRAMBLE EXT");
}

VTRL_STATUS sendATASendBlockEraseExtCommand(const char *device, void *pDevHandle)
{
    TraceScope scope(__func__);
    // Built inline rather than through sendSanitizeAction, so it skips the error hook; COUNT stays
    // 0 from initCommand.
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, ACTION_NON_DATA, 0xB4);
    cmd.ataCmdRegs.ataRegsEx.feature_error = 0x0012;
    ataRegsExSetLba(cmd.ataCmdRegs.ataRegsEx, 0x426B4572);
    return execute(device, pDevHandle, cmd, texts("BLOCK ERASE EXT"), false);
}

VTRL_STATUS sendATASendSecuritySetPasswordCommand(const char *device, void *pDevHandle, u8 *setPasswdBuffer,
                                                  u16 setPasswdBufferLen)
{
    TraceScope scope(__func__);
    // Sends the password buffer as one block with DEVICE 0 and the default timeout.
    return sendSecurityDataOut(device, pDevHandle, 0xF1, setPasswdBuffer, setPasswdBufferLen, "SECURITY SET PASSWORD",
                               ATA_DEFAULT_TIMEOUT_SECS, 0);
}

VTRL_STATUS sendATASendSecurityUnlockCommand(const char *device, void *pDevHandle, u8 *setPasswdBuffer,
                                             u16 setPasswdBufferLen)
{
    TraceScope scope(__func__);
    // Built inline because, unlike set password, it goes through the error hook.
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_OUT, 0xF2);
    cmd.ataCmdRegs.ataRegs.sectorCount = 1;
    setData(cmd, setPasswdBuffer, setPasswdBufferLen, APPLICATION_CLIENT_TO_ATA_DEVICE, TRANSFER_IN_BLOCKS);
    return execute(device, pDevHandle, cmd, texts("SECURITY UNLOCK COMMAND"), true);
}

VTRL_STATUS sendATASendSecurityErasePrepareCommand(const char *device, void *pDevHandle)
{
    TraceScope scope(__func__);
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0xF3);
    return execute(device, pDevHandle, cmd, texts("SECURITY ERASE PREPARE"), false);
}

VTRL_STATUS sendATASendSecurityEraseUnitCommand(const char *device, void *pDevHandle, u64 timeoutPeriodInSecs,
                                                u8 *eraseUnitBuffer, u16 eraseUnitBufferLen)
{
    TraceScope scope(__func__);
    // The only security command that takes the caller's timeout, and it sets DEVICE to 0xA0 where
    // the other security data-out commands use 0.
    return sendSecurityDataOut(device, pDevHandle, 0xF4, eraseUnitBuffer, eraseUnitBufferLen, "SECURITY ERASE UNIT",
                               timeoutPeriodInSecs, 0xA0);
}

VTRL_STATUS sendATASendSecurityDisableCommand(const char *device, void *pDevHandle, u8 *eraseUnitBuffer,
                                              u16 eraseUnitBufferLen)
{
    TraceScope scope(__func__);
    // A null name makes both trace lines generic.
    return sendSecurityDataOut(device, pDevHandle, 0xF6, eraseUnitBuffer, eraseUnitBufferLen, nullptr,
                               ATA_DEFAULT_TIMEOUT_SECS, 0);
}

VTRL_STATUS sendATADeviceConfigurationIdentifyCommand(const char *device, void *pDevHandle, u8 subCmd,
                                                      u8 *DCOBuffer, u16 DCOBufferLen)
{
    TraceScope scope(__func__);
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_IN, 0xB1);
    // The sub-command selects the overlay action; COUNT stays 0.
    cmd.ataCmdRegs.ataRegs.feature_error = subCmd;
    setData(cmd, DCOBuffer, DCOBufferLen, ATA_DEVICE_TO_APPLICATION_CLIENT, TRANSFER_IN_BYTES);
    return execute(device, pDevHandle, cmd, texts("DEVICE CONFIGURATION OVERLAY"), true);
}

VTRL_STATUS sendATAIdentifyDeviceCommand(const char *device, void *pDevHandle, u8 *identifyDeviceBuffer,
                                         u16 identifyDeviceBufferLen)
{
    TraceScope scope(__func__);
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_IN, 0xEC);
    // COUNT 1 asks for one block; cSSDSATAGetSecurityBitsFromIdentifyDevice passes a 512-byte
    // buffer.
    cmd.ataCmdRegs.ataRegs.sectorCount = 1;
    setData(cmd, identifyDeviceBuffer, identifyDeviceBufferLen, ATA_DEVICE_TO_APPLICATION_CLIENT, TRANSFER_IN_BYTES);
    return execute(device, pDevHandle, cmd, texts("IDENTIFY DEVICE"), false);
}

VTRL_STATUS sendATADataSetManagementExtCommand(const char *device, void *pDevHandle, u16 trimBitValue,
                                               u16 numOf512ByteBlocks, u8 *lbaRangeEntryBuff,
                                               u32 lbaRangeEntryBuffLen)
{
    TraceScope scope(__func__);
    ATA_COMMAND cmd;
    initCommand(cmd, EXTENDED_ATA_COMMAND, ACTION_DMA, 0x06);
    // trimBitValue goes to FEATURE and numOf512ByteBlocks to COUNT; trimDevice passes 1 and 1 for
    // a single block of range entries.
    cmd.ataCmdRegs.ataRegsEx.feature_error = trimBitValue;
    cmd.ataCmdRegs.ataRegsEx.sectorCount = numOf512ByteBlocks;
    setData(cmd, lbaRangeEntryBuff, lbaRangeEntryBuffLen, APPLICATION_CLIENT_TO_ATA_DEVICE, TRANSFER_IN_BLOCKS);
    return execute(device, pDevHandle, cmd, texts("DATA SET MANAGEMENT EXT", kReturnedMessage, SecondLine::Message),
                   true);
}

VTRL_STATUS sendATASendWriteLogExtCommand(const char *device, void *pDevHandle, u16 subCmd, u16 logPagesCount,
                                          u8 logAddress, u16 logPageNumber, u8 *logBuffer, u32 logBufferLen)
{
    TraceScope scope(__func__);
    return sendLogExt(device, pDevHandle, 0x3F, ACTION_PIO_DATA_OUT, APPLICATION_CLIENT_TO_ATA_DEVICE, subCmd,
                      logPagesCount, logAddress, logPageNumber, logBuffer, logBufferLen, "WRITE LOG EXT");
}

VTRL_STATUS sendATASendReadLogExtCommand(const char *device, void *pDevHandle, u16 subCmd, u16 logPagesCount,
                                         u8 logAddress, u16 logPageNumber, u8 *logBuffer, u32 logBufferLen)
{
    TraceScope scope(__func__);
    return sendLogExt(device, pDevHandle, 0x2F, ACTION_PIO_DATA_IN, ATA_DEVICE_TO_APPLICATION_CLIENT, subCmd,
                      logPagesCount, logAddress, logPageNumber, logBuffer, logBufferLen, "READ LOG EXT");
}

VTRL_STATUS sendATASetFeaturesCommand(const char *device, void *pDevHandle, u8 subCmd, u8 sectorCount, u8 *, u32)
{
    TraceScope scope(__func__);
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0xEF);
    cmd.ataCmdRegs.ataRegs.feature_error = subCmd;
    cmd.ataCmdRegs.ataRegs.sectorCount = sectorCount;
    cmd.ataDataTransferDir = ATA_DEVICE_TO_APPLICATION_CLIENT;
    // No command name appears in the trace; a failure's second line is the status text.
    return execute(device, pDevHandle, cmd, texts(nullptr, kReturnedMessage, SecondLine::Message), true);
}

VTRL_STATUS send_ATA7_ACS2_ReadNativeMaxAddressExtCommand(const char *device, void *pDevHandle, u64 *currentMaxLBA)
{
    TraceScope scope(__func__);
    // ATA7-ACS2 form: its own opcode with FEATURE 0.
    return sendNativeMax(device, pDevHandle, 0x27, 0, currentMaxLBA, "READ NATIVE MAX ADDRESS EXT ATA7-ACS2");
}

VTRL_STATUS send_ATA8_ACS3_GetNativeMaxAddressExtCommand(const char *device, void *pDevHandle, u64 *currentMaxLBA)
{
    TraceScope scope(__func__);
    // ACS3 form: opcode 0x78 with FEATURE 0 for get, while the ACS3 set below uses FEATURE 0x0001.
    return sendNativeMax(device, pDevHandle, 0x78, 0x0000, currentMaxLBA, "GET NATIVE MAX ADDRESS EXT ATA8-ACS3");
}

VTRL_STATUS send_ATA7_ACS2_SetMaxAddressExtCommand(const char *device, void *pDevHandle, u8 volatileValue,
                                                   u64 newMaxLBA)
{
    TraceScope scope(__func__);
    // Only a volatileValue of exactly 1 sets COUNT to 1; any other value, 2 included, sends 0.
    return sendSetMax(device, pDevHandle, 0x37, 0, volatileValue == 1 ? 1 : 0, newMaxLBA,
                      "SET MAX ADDRESS EXT ATA7-ACS2");
}

VTRL_STATUS send_ATA8_ACS3_SetMaxAddressExtCommand(const char *device, void *pDevHandle, u64 newMaxLBA)
{
    TraceScope scope(__func__);
    // Shares opcode 0x78 with the ACS3 get and is told apart by FEATURE 0x0001; COUNT is 0.
    return sendSetMax(device, pDevHandle, 0x78, 0x0001, 0, newMaxLBA, "SET MAX ADDRESS EXT ATA8-ACS3");
}

VTRL_STATUS sendATAStandbyImmediateCommand(const char *device, void *pDevHandle)
{
    TraceScope scope(__func__);
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0xE0);
    return execute(device, pDevHandle, cmd, texts("STANDBY IMMEDIATE", kReturnedHex, SecondLine::Hex), true);
}

VTRL_STATUS sendATASmartReadDataCommand(const char *device, void *pDevHandle, u8 *smartReadDataBuffer,
                                        u32 smartReadDataBufferLen)
{
    TraceScope scope(__func__);
    return sendSmartRead(device, pDevHandle, 0xD0, smartReadDataBuffer, smartReadDataBufferLen,
                         texts("SMART READ DATA", kReturnedHex, SecondLine::Hex),
                         "SMART READ DATA Log Page is not supported");
}

VTRL_STATUS sendATASmartReadAttributeThresholdDataCommand(const char *device, void *pDevHandle,
                                                          u8 *smartReadAttributeThresholdBuffer,
                                                          u32 smartReadAttributeThresholdBufferLen)
{
    TraceScope scope(__func__);
    const CommandTexts t{"SMART READ ATTRIBUTE THRESHOLD DATA", "ATTRIBUTE THRESHOLD DATA",
                         "OSALExecuteSATACommand() returned = ox%x", SecondLine::Hex};
    return sendSmartRead(device, pDevHandle, 0xD1, smartReadAttributeThresholdBuffer,
                         smartReadAttributeThresholdBufferLen, t,
                         "SMART READ ATTRIBUTE THRESHOLD DATA Log Page is not supported");
}

VTRL_STATUS sendATASmartReturnStatusCommand(const char *device, void *pDevHandle, VTRL_SMART_STATUS *smartStatus)
{
    TraceScope scope(__func__);
    if (!smartStatus) return VTRL_STATUS_INVALID_PARAMETER;
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0xB0);
    // FEATURE 0xDA selects the status query, and the answer returns in mid and high LBA, hence
    // check-condition.
    setSmartSignature(cmd.ataCmdRegs.ataRegs, 0xDA);
    cmd.ataChkCond = CHECK_COND_BIT_ON;
    VTRL_STATUS status =
        execute(device, pDevHandle, cmd, texts("SMART RETURN STATUS", kReturnedHex, SecondLine::Hex), true);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const u8 mid = cmd.ataCmdRegs.ataRegs.midLBA;
    const u8 high = cmd.ataCmdRegs.ataRegs.highLBA;
    // Any pair other than the two known ones, including registers the transport did not fill,
    // becomes UNKNOWN.
    if (mid == 0xF4 && high == 0x2C)
        *smartStatus = VTRL_SMART_STATUS_BAD;
    else if (mid == 0x4F && high == 0xC2)
        *smartStatus = VTRL_SMART_STATUS_GOOD;
    else
        *smartStatus = VTRL_SMART_STATUS_UNKNOWN;
    return status;
}

VTRL_STATUS sendATASmartOfflineSelfTestCommand(const char *device, void *pDevHandle, VTRL_SELF_TEST_TYPE selftestType)
{
    TraceScope scope(__func__);
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0xB0);
    setSmartSignature(cmd.ataCmdRegs.ataRegs, 0xD4);
    // Any type other than VTRL_SELF_TEST_SHORT sends 2 in LBA 7:0.
    cmd.ataCmdRegs.ataRegs.lowLBA = selftestType == VTRL_SELF_TEST_SHORT ? 1 : 2;
    return execute(device, pDevHandle, cmd, texts(nullptr, kReturnedHex, SecondLine::Hex), true);
}

VTRL_STATUS sendATADownloadMicrocodeCommand(const char *device, void *pDevHandle, u8 *dataBuffer, u32 dataBuffLen,
                                            u8 subCmd, u16 blkCnt, u16 buffOffset, u8 *returnedCount)
{
    TraceScope scope(__func__);
    // A nonzero length needs a buffer; a zero length sends no data and needs none.
    if (dataBuffLen != 0 && !dataBuffer) return VTRL_STATUS_INVALID_PARAMETER;
    u8 *copy = nullptr;
    // The segment is copied into a heap buffer owned here and freed after the send whatever the
    // outcome; the caller's buffer is only read.
    if (dataBuffLen != 0) {
        copy = static_cast<u8 *>(malloc(dataBuffLen));
        if (!copy) return VTRL_STATUS_INSUFFICIENT_MEMORY;
        memcpy(copy, dataBuffer, dataBuffLen);
    }
    ATA_COMMAND cmd;
    initCommand(cmd, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_OUT, 0x92);
    ATA_REGS &r = cmd.ataCmdRegs.ataRegs;
    r.feature_error = subCmd;
    // blkCnt is split across COUNT (low byte) and LBA 7:0 (high byte), and buffOffset across mid
    // and high LBA. For example, blkCnt 0x0140 gives COUNT 0x40 and lowLBA 0x01.
    r.sectorCount = static_cast<u8>(blkCnt);
    r.lowLBA = static_cast<u8>(blkCnt >> 8);
    r.midLBA = static_cast<u8>(buffOffset);
    r.highLBA = static_cast<u8>(buffOffset >> 8);
    setData(cmd, copy, dataBuffLen, APPLICATION_CLIENT_TO_ATA_DEVICE, TRANSFER_IN_BLOCKS);
    // The COUNT the drive returns says what it made of the segment (ACS: 1 more expected, 2 applied,
    // 3 saved for activation); it comes back only when asked for.
    if (returnedCount) cmd.ataChkCond = CHECK_COND_BIT_ON;
    VTRL_STATUS status = execute(device, pDevHandle, cmd,
                                 texts("DOWNLOAD MICROCODE", "VTRLExecuteSATACommand() returned = %s", SecondLine::Message),
                                 true);
    // On failure, a requested count is reported as 0.
    if (returnedCount) *returnedCount = status == VTRL_STATUS_SUCCESS ? cmd.ataCmdRegs.ataRegs.sectorCount : 0;
    free(copy);
    return status;
}

VTRL_STATUS sendATAReadSectorsCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode, u8 *dataBuffer,
                                      u32 dataBuffLen, u8 blkCount, u64 *start_faulty_LBA)
{
    TraceScope scope(__func__);
    return sendSectors28(device, pDevHandle, false, useDMAMode, dataBuffer, dataBuffLen, blkCount, start_faulty_LBA);
}

VTRL_STATUS sendATAWriteSectorsCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode, u8 *dataBuffer,
                                       u32 dataBuffLen, u8 blkCount, u64 *start_faulty_LBA)
{
    TraceScope scope(__func__);
    return sendSectors28(device, pDevHandle, true, useDMAMode, dataBuffer, dataBuffLen, blkCount, start_faulty_LBA);
}

VTRL_STATUS sendATAReadSectorsExtCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode,
                                         u8 *dataBuffer, u32 dataBuffLen, u16 blkCount, u64 *start_faulty_LBA)
{
    TraceScope scope(__func__);
    return sendSectors48(device, pDevHandle, false, useDMAMode, dataBuffer, dataBuffLen, blkCount, start_faulty_LBA);
}

VTRL_STATUS sendATAWriteSectorsExtCommand(const char *device, void *pDevHandle, VTRL_BOOL useDMAMode,
                                          u8 *dataBuffer, u32 dataBuffLen, u16 blkCount, u64 *start_faulty_LBA)
{
    TraceScope scope(__func__);
    return sendSectors48(device, pDevHandle, true, useDMAMode, dataBuffer, dataBuffLen, blkCount, start_faulty_LBA);
}

VTRL_STATUS sendATATrustedSendCommand(const char *device, void *pDevHandle, u8 securityProtocol,
                                      u16 transferLength, u16 spSpecific, u8 *dataBuffer, u32 dataBufferLen)
{
    TraceScope scope(__func__);
    return sendTrusted(device, pDevHandle, true, securityProtocol, transferLength, spSpecific, dataBuffer,
                       dataBufferLen);
}

VTRL_STATUS sendATATrustedReceiveCommand(const char *device, void *pDevHandle, u8 securityProtocol,
                                         u16 transferLength, u16 spSpecific, u8 *dataBuffer, u32 dataBufferLen)
{
    TraceScope scope(__func__);
    return sendTrusted(device, pDevHandle, false, securityProtocol, transferLength, spSpecific, dataBuffer,
                       dataBufferLen);
}

VTRL_STATUS cSSDSATAGetSecurityBitsFromIdentifyDevice(const char *device, void *pDevHandle,
                                                      IdentifyDeviceSecurityFeatureBits *securityFeatureBits)
{
    TraceScope scope(__func__);
    if (!securityFeatureBits) return VTRL_STATUS_INVALID_PARAMETER;
    // Zero-filled so that a short transfer leaves any unset words at 0.
    u8 identify[kSectorSize] = {};
    VTRL_STATUS status = sendATAIdentifyDeviceCommand(device, pDevHandle, identify, sizeof identify);
    if (status != VTRL_STATUS_SUCCESS) return status;
    IdentifyDeviceSecurityFeatureBits &bits = *securityFeatureBits;
    const u16 w128 = word(identify, 128);
    bits.securitySupportedBit = w128 & 1;
    // Without bit 0 the function returns FAILURE after setting only securitySupportedBit; every
    // other field keeps what the caller left there.
    if (!bits.securitySupportedBit) {
        UtilsTraceFunction(LEVEL_DEBUG, "Security Feature Set is not supported for this device");
        return VTRL_STATUS_FAILURE;
    }
    bits.securityEnabledBit = (w128 >> 1) & 1;
    bits.securityLockedBit = (w128 >> 2) & 1;
    bits.securityFrozenBit = (w128 >> 3) & 1;
    bits.securityCountExpiredBit = (w128 >> 4) & 1;
    bits.enhancedSecurityEraseSuppBit = (w128 >> 5) & 1;
    if (bits.enhancedSecurityEraseSuppBit) {
        const u16 w90 = word(identify, 90);
        bits.eSecurityEraseTimeFormatBit = (w90 >> 15) & 1;
        // The time is 15 bits when bit 15 is set and 8 bits otherwise. w90 0x8123 gives format 1
        // and time 0x0123, while 0x0123 gives format 0 and time 0x23.
        bits.eSecurityEraseTime = (w90 & 0x8000) ? (w90 & 0x7fff) : (w90 & 0x00ff);
    }
    bits.masterPasswordCapabilityBit = (w128 >> 8) & 1;
    // masterPasswordID is written only when the capability bit is set; otherwise it keeps the
    // caller's value.
    if (bits.masterPasswordCapabilityBit) bits.masterPasswordID = word(identify, 92);
    const u16 w89 = word(identify, 89);
    bits.nSecurityEraseTimeFormatBit = (w89 >> 15) & 1;
    bits.nSecurityEraseTime = (w89 & 0x8000) ? (w89 & 0x7fff) : (w89 & 0x00ff);
    bits.encryptAllSupportedBit = (word(identify, 69) >> 4) & 1;
    const u16 w59 = word(identify, 59);
    bits.sanitizeSupportedBit = (w59 >> 12) & 1;
    bits.cryptoScrambleSupportedBit = (w59 >> 13) & 1;
    bits.overwriteSupportedBit = (w59 >> 14) & 1;
    bits.blockEraseSupportedBit = (w59 >> 15) & 1;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDSATAGetLogIDDEVCapacity(const char *device, void *pDevHandle, IDDEVLOGCapacityPageValues *pageValues)
{
    TraceScope scope(__func__);
    if (!pageValues) return VTRL_STATUS_INVALID_PARAMETER;
    u8 page[kSectorSize] = {};
    // Reads one page, page 0x02 of log 0x30, into a 512-byte buffer.
    VTRL_STATUS status = sendATASendReadLogExtCommand(device, pDevHandle, 0, 1, 0x30, 0x02, page, sizeof page);
    if (status != VTRL_STATUS_SUCCESS) return status;
    if (word(page, 0) == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "Requested Log Page is not supported");
        return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    }
    u64 capacity = 0;
    // Bytes 8 to 15 form a little-endian value: page[15] is shifted in first and ends up as the
    // top byte.
    for (int i = 7; i >= 0; --i) capacity = capacity << 8 | page[8 + i];
    // Bit 63 marks the value valid. Only then is the capacity stored, masked to its low 48 bits;
    // otherwise accessibleCapacity keeps the caller's value and the result is still SUCCESS.
    if (capacity >> 63) pageValues->accessibleCapacity = capacity & 0x0000ffffffffffffull;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDSATAGetLogDirectory(const char *device, void *pDevHandle, VTRL_ATA_LOG_DIRECTORY *dirEntry)
{
    TraceScope scope(__func__);
    if (!dirEntry) return VTRL_STATUS_INVALID_PARAMETER;
    u8 page[kSectorSize] = {};
    VTRL_STATUS status = sendATASendReadLogExtCommand(device, pDevHandle, 0, 1, 0x00, 0, page, sizeof page);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // Entry i describes log address i+1, and its page count is word i+1 of the directory page, so
    // word 0 is skipped.
    dirEntry->numOfSupportedLogs = 255;
    for (unsigned i = 0; i < 255; ++i) {
        dirEntry->logEntry[i].logAddress = static_cast<u16>(i + 1);
        dirEntry->logEntry[i].noOflogPages = word(page, i + 1);
    }
    return status;
}

VTRL_STATUS trimDevice(const char *device, void *pDevHandle, TRIM_LBA_RANGE_ENTRY *lbaRangeEntries,
                       u8 numOfLBARangeEntries)
{
    TraceScope scope(__func__);
    // One block holds 64 entries; more would run past it.
    if (numOfLBARangeEntries > TRIM_MAX_RANGES_PER_BLOCK || (numOfLBARangeEntries != 0 && !lbaRangeEntries)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Invalid TRIM range list (%u entries)", numOfLBARangeEntries);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    u8 block[kSectorSize] = {};
    // Each 8-byte entry packs the LBA in bits 47:0 and the length in bits 63:48, little-endian.
    // For example, LBA 0x1000 with length 8 gives bytes 00 10 00 00 00 00 08 00; slots past the
    // count stay zero.
    for (unsigned k = 0; k < numOfLBARangeEntries; ++k) {
        const u64 entry = static_cast<u64>(lbaRangeEntries[k].rangeLength) << 48 |
                          (static_cast<u64>(lbaRangeEntries[k].lbaValue) & 0x0000ffffffffffffull);
        for (int b = 0; b < 8; ++b) block[8 * k + b] = static_cast<u8>(entry >> (8 * b));
    }
    // FEATURE 1 and COUNT 1: one 512-byte block of ranges is sent whatever the entry count.
    return sendATADataSetManagementExtCommand(device, pDevHandle, 1, 1, block, sizeof block);
}

void getDownloadMicrocodeModeBits(const char *device, void *pDevHandle, u8 *identifyDeviceBuffer, VTRL_BOOL *Mode_E_F,
                                  VTRL_BOOL *Mode_3, VTRL_BOOL *Mode_7)
{
    TraceScope scope(__func__);
    // Null outputs return at once with nothing written; otherwise all three start false.
    if (!Mode_E_F || !Mode_3 || !Mode_7) return;
    *Mode_E_F = VTRL_FALSE;
    *Mode_3 = VTRL_FALSE;
    *Mode_7 = VTRL_FALSE;

    u8 list[kSectorSize] = {};
    if (sendATASendReadLogExtCommand(device, pDevHandle, 0, 1, 0x30, 0x00, list, sizeof list) == VTRL_STATUS_SUCCESS) {
        // Byte 8 of page 0x00 of log 0x30 is taken as the number of listed pages, which start at
        // byte 9; the scan also stops at the buffer's end.
        const unsigned count = list[8];
        for (unsigned i = 0; i < count && 9 + i < sizeof list; ++i) {
            // Looks only for page 0x03; once it is found, the loop breaks whether or not reading
            // that page succeeded.
            if (list[9 + i] != 0x03) continue;
            u8 caps[kSectorSize] = {};
            if (sendATASendReadLogExtCommand(device, pDevHandle, 0, 1, 0x30, 0x03, caps, sizeof caps) ==
                VTRL_STATUS_SUCCESS) {
                // Byte 20 holds the download-mode bits, checked in priority order: bit 2 sets
                // Mode_E_F, while bits 1 and 0 only write a trace line.
                const u8 download = caps[20];
                if (download & 0x04) {
                    *Mode_E_F = VTRL_TRUE;
                    UtilsTraceFunction(LEVEL_DEBUG,
                                       "Identify Device Data (log address 30h), Supported Capabilities (page 03h), "
                                       "says DM OFFSETS DEFERRED SUPPORTED bit i.e. Mode E & F is On");
                } else if (download & 0x02) {
                    UtilsTraceFunction(LEVEL_DEBUG,
                                       "Identify Device Data (log address 30h), Supported Capabilities (page 03h), "
                                       "says DM IMMEDIATE SUPPORTED bit i.e. Mode 7 is On");
                } else if (download & 0x01) {
                    UtilsTraceFunction(LEVEL_DEBUG,
                                       "Identify Device Data (log address 30h), Supported Capabilities (page 03h), "
                                       "says DM OFFSETS IMMEDIATE SUPPORTED bit i.e. Mode 3 is On");
                }
            }
            break;
        }
    }
    // IDENTIFY words can still set Mode_7 (word 83 bit 0) and Mode_3 (word 119 bit 4) after the
    // log check; the buffer must cover at least 240 bytes.
    if (identifyDeviceBuffer) {
        if (word(identifyDeviceBuffer, 83) & 0x0001) *Mode_7 = VTRL_TRUE;
        if (word(identifyDeviceBuffer, 119) & 0x0010) *Mode_3 = VTRL_TRUE;
    }
}
