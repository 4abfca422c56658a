/*
 * Builds SCSI commands for the device library (INQUIRY, READ CAPACITY, MODE SELECT and MODE SENSE,
 * LOG SENSE, READ and WRITE BUFFER, REQUEST SENSE, SANITIZE, SEND DIAGNOSTIC, SECURITY PROTOCOL IN
 * and OUT) and sends each through execute. Each builder checks its arguments, fills a local
 * Command with the CDB, direction, data pointer, length and time-out, and calls execute, or
 * executeIn when the device returns data, which then reports the bytes received. A platform
 * failure is returned as it stands; any other status than GOOD goes through statusAfterFailure,
 * which decodes sense into a KCQ record. Builders without a KCQ argument use a local one that is
 * dropped on return, so only the returned status carries the outcome. Byte-order helpers and
 * checkStatusFormat follow the builders.
 */
#include "scsi_cmds.h"

#include <algorithm>
#include <cstring>

#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

// Sense bytes offered to the platform for every command except REQUEST SENSE.
constexpr u32 kSenseLen = 32;
// REQUEST SENSE asks for this much of its own sense; it also sizes execute's stack buffer, so a
// larger senseSize is cut to 252.
constexpr u32 kRequestSenseOwnSenseLen = 252;
constexpr u32 kMaxSenseData = 252;  // the most sense data SPC lets a device return
// Largest values of 2-byte and 3-byte CDB fields; each builder either cuts a length to these or
// rejects it, since putBe16 and putBe24 drop the higher bits.
constexpr u32 kField16Max = 0xFFFF;
constexpr u32 kField24Max = 0xFFFFFF;
// WRITE BUFFER gets 30 seconds instead of the platform default.
constexpr unsigned kWriteBufferTimeoutSecs = 30;
// A TCG TPer may finish a method's work (a Revert erases the drive) before it ends the
// command, as the ATA TRUSTED commands allow for with their time-out.
constexpr unsigned kSecurityProtocolTimeoutSecs = 120;
// Foreground self-tests hold the command until they finish: SPC asks a short one to finish in
// two minutes; an extended one may take as long as the control mode page can announce
// (65535 seconds).
constexpr unsigned kForegroundShortTimeoutSecs = 180;
// 65535 + 60 = 65595 seconds: the longest duration the control mode page can announce, plus one
// minute.
constexpr unsigned kForegroundExtendedTimeoutSecs = 65535 + 60;

// Masked SCSI status values (status byte >> 1), as the platform reports them.
constexpr int kMaskedBusy = 0x04;
// Status byte 0x28 shifted right by one gives 0x14, just as BUSY 0x08 gives 0x04.
constexpr int kMaskedTaskSetFull = 0x14;

// Writes the low 16 bits in big-endian order: 0x1234 becomes 12 34, and anything above bit 15 is
// lost.
void putBe16(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}

// Low 24 bits, big-endian: 0x0A0B0C becomes 0A 0B 0C.
void putBe24(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v >> 16);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v);
}

// Two big-endian halves: 0x01020304 becomes 01 02 03 04.
void putBe32(u8 *p, u32 v)
{
    putBe16(p, v >> 16);
    putBe16(p + 2, v);
}

// The status of a command the device did not end with GOOD. A CHECK CONDITION is its sense
// status; one whose sense is missing, unreadable or names no error is still a failure.
VTRL_STATUS statusAfterFailure(int scsiStatus, u8 *sense, unsigned senseLength, PVTRL_SENSE_KCQ kcq)
{
    // Stored before decoding, so the caller sees the status byte even when no sense is decoded.
    kcq->scsiStatus = static_cast<u8>(scsiStatus);
    if (senseLength != 0) {
        // A positive result is a status decoded from sense and is returned as it stands; a
        // negative one other than INVALID_PARAMETER is also returned; zero or INVALID_PARAMETER
        // (unreadable sense) falls through to the status-byte checks.
        VTRL_STATUS decoded = ePopulateSenseData(sense, senseLength, kcq);
        if (decoded > 0) return decoded;
        if (decoded < 0 && decoded != VTRL_STATUS_INVALID_PARAMETER) return decoded;
    }
    // BUSY or TASK SET FULL without usable sense gets its own status, apart from a generic SCSI
    // error.
    if (scsiStatus == kMaskedBusy || scsiStatus == kMaskedTaskSetFull) {
        UtilsTraceFunction(LEVEL_DEBUG, "Device busy, SCSI status 0x%x", static_cast<unsigned>(scsiStatus));
        return VTRL_STATUS_DEVICE_BUSY;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "SCSI status 0x%x without usable sense data", static_cast<unsigned>(scsiStatus));
    return VTRL_STATUS_SCSI_ERROR;
}

// The CDB starts zeroed, so reserved and control bytes are 0 and a bare Command is TEST UNIT READY
// (opcode 0x00).
struct Command {
    u8 cdb[16] = {};
    u32 cdbLength = 0;
    DATA_XFER_TYPE direction = DXT_NO_DATA;
    u8 *data = nullptr;
    u32 length = 0;            // bytes of the data phase; back: bytes received (data-in)
    unsigned timeoutSecs = 0;  // 0: the platform's default
    u32 senseSize = kSenseLen;
};

// Sends one command; the sense record receives the outcome of a CHECK CONDITION.
VTRL_STATUS execute(void *pDevHandle, Command &c, PVTRL_SENSE_KCQ kcq)
{
    // Sized for the largest senseSize; senseLength is passed by address, and its value after the
    // call is what statusAfterFailure decodes.
    u8 sense[kRequestSenseOwnSenseLen] = {};
    unsigned senseLength = std::min<u32>(c.senseSize, sizeof sense);
    int scsiStatus = 0;
    unsigned length = c.length;
    // A zero length always goes as no-data, whatever c.direction says; a data-in builder called
    // with *len 0 sends the command with no data phase.
    DATA_XFER_TYPE direction = length == 0 ? DXT_NO_DATA : c.direction;
    // A timeoutSecs of 0 picks the call that takes no time-out.
    VTRL_STATUS status =
        c.timeoutSecs == 0
            ? VTRLExecuteSCSICommand(pDevHandle, direction, c.cdb, c.cdbLength, c.data, &length, &scsiStatus, sense,
                                     &senseLength)
            : VTRLExecuteSCSICommandEx(pDevHandle, direction, c.cdb, c.cdbLength, c.data, &length, &scsiStatus,
                                       sense, &senseLength, c.timeoutSecs);
    // Only data-in reports bytes back; data-out and no-data leave 0.
    c.length = direction == DXT_DATA_IN ? length : 0;
    // A platform failure is returned without looking at sense or status, and no bytes are
    // reported.
    if (status != VTRL_STATUS_SUCCESS) {
        c.length = 0;
        return status;
    }
    // Any status other than GOOD clears the received count, so no partial data is reported as
    // received.
    if (scsiStatus != 0) {
        c.length = 0;
        return statusAfterFailure(scsiStatus, sense, senseLength, kcq);
    }
    return VTRL_STATUS_SUCCESS;
}

// The data-in builders: the device's data goes to buffer; *len is the bytes received.
VTRL_STATUS executeIn(void *pDevHandle, Command &c, u8 *buffer, u32 *len, PVTRL_SENSE_KCQ kcq)
{
    // c.length must already hold the allocation the caller set; *len is written even on failure,
    // then as 0.
    c.direction = DXT_DATA_IN;
    c.data = buffer;
    VTRL_STATUS status = execute(pDevHandle, c, kcq);
    *len = c.length;
    return status;
}

// A null buffer is allowed only when nothing is transferred.
bool mayTransfer(const u8 *buffer, u32 length) { return buffer || length == 0; }

// MODE SENSE(10): DBD is byte 1 bit 3, LLBAA bit 4; byte 2 holds page control in bits 7:6 and the
// page code in 5:0, so page control 1 with page 0x08 gives 0x48; callers cut allocation to 0xFFFF
// first.
void fillModeSense10(Command &c, u8 dbd, u8 llba, u8 pageCode, u8 subPageCode, MODE_SENSE_PAGE_CONTROL pageControl,
                     u32 allocation)
{
    c.cdbLength = 10;
    c.cdb[0] = 0x5A;
    c.cdb[1] = static_cast<u8>((dbd ? 0x08 : 0) | (llba ? 0x10 : 0));
    c.cdb[2] = static_cast<u8>((pageControl & 0x03) << 6 | (pageCode & 0x3F));
    c.cdb[3] = subPageCode;
    putBe16(c.cdb + 7, allocation);
    c.length = allocation;
}

// The transfer length counts bytes (INC_512 clear): libata's translation reads INC_512 from
// other bits of byte 4 than SPC defines, and a byte count means the same to both.
void fillSecurityProtocol(Command &c, bool out, u8 securityProtocol, u16 spSpecific, u32 length)
{
    // SECURITY PROTOCOL OUT is 0xB5 and IN is 0xA2; the 4-byte length in bytes 6 to 9 carries any
    // u32, so no cut is needed.
    c.cdbLength = 12;
    c.cdb[0] = out ? 0xB5 : 0xA2;
    c.cdb[1] = securityProtocol;
    putBe16(c.cdb + 2, spSpecific);
    putBe32(c.cdb + 6, length);
    c.length = length;
    c.timeoutSecs = kSecurityProtocolTimeoutSecs;
}

}  // namespace

VTRL_STATUS eSSDSendInquiryCommand(void *pDevHandle, u8 evpd, u8 pageCode, u8 *dataBuffer, u32 *dataBuffLen,
                                   PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !senseData || !mayTransfer(dataBuffer, *dataBuffLen))
        return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 6;
    c.cdb[0] = 0x12;
    c.cdb[1] = evpd;
    // The page code is set only when EVPD is set; a standard INQUIRY keeps it 0.
    if (evpd) c.cdb[2] = pageCode;
    // The allocation is cut to 16 bits: a 100000-byte buffer asks for 65535.
    c.length = std::min(*dataBuffLen, kField16Max);
    putBe16(c.cdb + 3, c.length);
    VTRL_STATUS status = executeIn(pDevHandle, c, dataBuffer, dataBuffLen, senseData);
    // Only standard INQUIRY data is dumped to the debug trace, at most 32 bytes.
    if (status == VTRL_STATUS_SUCCESS && !evpd) {
        UtilsTraceFunction(LEVEL_DEBUG, "Dumping Std. Induiry data");
        dumpData(dataBuffer, std::min<u32>(*dataBuffLen, 32));
    }
    return status;
}

// READ CAPACITY(10) has no allocation field; c.length only sizes the data phase for the device's
// 8-byte reply.
VTRL_STATUS eSSDReadCapacity10Command(void *pDevHandle, u8 *dataBuffer, u32 *dataBuffLen)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !mayTransfer(dataBuffer, *dataBuffLen)) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 10;
    c.cdb[0] = 0x25;
    c.length = *dataBuffLen;
    VTRL_SENSE_KCQ kcq = {};
    return executeIn(pDevHandle, c, dataBuffer, dataBuffLen, &kcq);
}

VTRL_STATUS eSSDReadCapacity16Command(void *pDevHandle, u8 *dataBuffer, u32 *dataBuffLen)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !mayTransfer(dataBuffer, *dataBuffLen)) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 16;
    c.cdb[0] = 0x9E;
    // SERVICE ACTION IN(16) with service action 0x10; the full u32 allocation fits bytes 10 to 13.
    c.cdb[1] = 0x10;
    c.length = *dataBuffLen;
    putBe32(c.cdb + 10, c.length);
    VTRL_SENSE_KCQ kcq = {};
    return executeIn(pDevHandle, c, dataBuffer, dataBuffLen, &kcq);
}

VTRL_STATUS eSSDModeSelect(void *pDevHandle, u8 pageFormat, ESSD_MODE_PARAMETER_SAVE_PAGE savepage, u8 *dataBuffer,
                           u32 *dataBuffLen)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !mayTransfer(dataBuffer, *dataBuffLen)) return VTRL_STATUS_INVALID_PARAMETER;
    // A parameter list cut to fit the field would change the mode pages the device is given.
    if (*dataBuffLen > kField16Max) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 10;
    c.cdb[0] = 0x55;
    // SP is byte 1 bit 0, set only for ESSD_MODE_PARAMETER_SAVE; PF is bit 4.
    c.cdb[1] = static_cast<u8>((savepage == ESSD_MODE_PARAMETER_SAVE ? 0x01 : 0) | (pageFormat ? 0x10 : 0));
    putBe16(c.cdb + 7, *dataBuffLen);
    c.direction = DXT_DATA_OUT;
    c.data = dataBuffer;
    c.length = *dataBuffLen;
    VTRL_SENSE_KCQ kcq = {};
    return execute(pDevHandle, c, &kcq);
}

// Returns the mode data without its 10-byte-form header; only the header is removed, so any block
// descriptors the device sends stay at the front.
VTRL_STATUS eSSDModeSense(void *pDevHandle, u8 dbd, u8 pageCode, u8 subPageCode, MODE_SENSE_PAGE_CONTROL pageControl,
                          u8 *dataBuffer, u32 *dataBuffLen)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !mayTransfer(dataBuffer, *dataBuffLen)) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    fillModeSense10(c, dbd, 0, pageCode, subPageCode, pageControl, std::min(*dataBuffLen, kField16Max));
    VTRL_SENSE_KCQ kcq = {};
    u32 received = 0;
    VTRL_STATUS status = executeIn(pDevHandle, c, dataBuffer, &received, &kcq);
    // On failure the caller's length is cleared, and nothing is moved.
    if (status != VTRL_STATUS_SUCCESS) {
        *dataBuffLen = 0;
        return status;
    }
    // The header's MODE DATA LENGTH counts the bytes after itself; some adapters report no
    // residual, so it also bounds what counts as received.
    if (received < ESSD_MODE_HEADER10_LEN ||
        static_cast<u32>(dataBuffer[0] << 8 | dataBuffer[1]) + 2 < ESSD_MODE_HEADER10_LEN) {
        UtilsTraceFunction(LEVEL_DEBUG, "Mode parameter header incomplete: %u bytes", received);
        memset(dataBuffer, 0, received);
        *dataBuffLen = 0;
        return VTRL_STATUS_PARTIAL_DATA;
    }
    // The count kept is the smaller of the bytes received and MODE DATA LENGTH + 2: 200 received
    // with MODE DATA LENGTH 70 keeps min(200, 72) = 72, minus the header length.
    u32 available = std::min<u32>(received, (dataBuffer[0] << 8 | dataBuffer[1]) + 2u);
    u32 pageBytes = available - ESSD_MODE_HEADER10_LEN;
    memmove(dataBuffer, dataBuffer + ESSD_MODE_HEADER10_LEN, pageBytes);
    // Zeroes from the end of the moved data up to the bytes received, so no stale header or tail
    // bytes stay in the buffer; received is never below pageBytes.
    memset(dataBuffer + pageBytes, 0, received - pageBytes);
    *dataBuffLen = pageBytes;
    return VTRL_STATUS_SUCCESS;
}

// Keeps the header as the device sent it; a nonzero llba sets LLBAA, which lets the device return
// long LBA block descriptors.
VTRL_STATUS eSSDModeSenseWithHeaderAndlLBA(void *pDevHandle, u8 dbd, u8 llba, u8 pageCode, u8 subPageCode,
                                           MODE_SENSE_PAGE_CONTROL pageControl, u8 *dataBuffer, u32 *dataBuffLen)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !mayTransfer(dataBuffer, *dataBuffLen)) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    fillModeSense10(c, dbd, llba, pageCode, subPageCode, pageControl, std::min(*dataBuffLen, kField16Max));
    VTRL_SENSE_KCQ kcq = {};
    return executeIn(pDevHandle, c, dataBuffer, dataBuffLen, &kcq);
}

// The same command with LLBAA clear.
VTRL_STATUS eSSDModeSenseWithHeader(void *pDevHandle, u8 dbd, u8 pageCode, u8 subPageCode,
                                    MODE_SENSE_PAGE_CONTROL pageControl, u8 *dataBuffer, u32 *dataBuffLen)
{
    TraceScope scope(__func__);
    return eSSDModeSenseWithHeaderAndlLBA(pDevHandle, dbd, 0, pageCode, subPageCode, pageControl, dataBuffer,
                                          dataBuffLen);
}

// Opcode 0x00 comes from the zeroed CDB; the command has no data phase.
VTRL_STATUS eSSDTestUnitReady(void *pDevHandle)
{
    TraceScope scope(__func__);
    if (!pDevHandle) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 6;
    VTRL_SENSE_KCQ kcq = {};
    return execute(pDevHandle, c, &kcq);
}

VTRL_STATUS eSSDReadBuffer(void *pDevHandle, u8 mode, u8 buffId, u32 bufferOffset, u32 allocationLen, u8 *dataBuffer,
                           u32 *buffLen, PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !buffLen || !senseData || !mayTransfer(dataBuffer, *buffLen))
        return VTRL_STATUS_INVALID_PARAMETER;
    // The buffer offset must fit 24 bits; a larger one is rejected, not cut.
    if (bufferOffset > kField24Max) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 10;
    c.cdb[0] = 0x3C;
    c.cdb[1] = mode;
    c.cdb[2] = buffId;
    putBe24(c.cdb + 3, bufferOffset);
    // The device may send up to the allocation length: never more than the buffer holds.
    c.length = std::min({allocationLen, *buffLen, kField24Max});
    putBe24(c.cdb + 6, c.length);
    return executeIn(pDevHandle, c, dataBuffer, buffLen, senseData);
}

VTRL_STATUS eSSDWriteBuffer(void *pDevHandle, u8 mode, u8 buffId, u32 bufferOffset, u32 paramLength, u8 *dataBuffer,
                            u32 *buffLen, PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !buffLen || !senseData || !mayTransfer(dataBuffer, *buffLen))
        return VTRL_STATUS_INVALID_PARAMETER;
    // The device takes exactly paramLength bytes: a buffer that holds fewer, or a length the
    // field cannot carry, would send it something other than the caller's data.
    if (paramLength > *buffLen || paramLength > kField24Max || bufferOffset > kField24Max)
        return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 10;
    c.cdb[0] = 0x3B;
    c.cdb[1] = mode;
    c.cdb[2] = buffId;
    putBe24(c.cdb + 3, bufferOffset);
    putBe24(c.cdb + 6, paramLength);
    c.direction = DXT_DATA_OUT;
    c.data = dataBuffer;
    c.length = paramLength;
    c.timeoutSecs = kWriteBufferTimeoutSecs;
    VTRL_STATUS status = execute(pDevHandle, c, senseData);
    // A positive status comes from sense decoding, so the stored SCSI status is traced as well.
    if (status > 0) UtilsTraceFunction(LEVEL_DEBUG, "SCSI Status :0x%x", senseData->scsiStatus);
    return status;
}

VTRL_STATUS eSSDLogSense(void *pDevHandle, u8 pageCode, u8 subPageCode, u16 parameterPointer, u8 *dataBuffer,
                         u32 *dataBuffLen)
{
    TraceScope scope(__func__);
    // Unlike the other data-in builders, this one rejects a null buffer or a zero length.
    if (!pDevHandle || !dataBuffer || !dataBuffLen || *dataBuffLen == 0) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 10;
    c.cdb[0] = 0x4D;
    // Page control 01 (cumulative values) in bits 7:6 with the page code; the parameter pointer
    // goes in bytes 5 and 6.
    c.cdb[2] = static_cast<u8>(0x40 | (pageCode & 0x3F));
    c.cdb[3] = subPageCode;
    putBe16(c.cdb + 5, parameterPointer);
    c.length = std::min(*dataBuffLen, kField16Max);
    putBe16(c.cdb + 7, c.length);
    VTRL_SENSE_KCQ kcq = {};
    return executeIn(pDevHandle, c, dataBuffer, dataBuffLen, &kcq);
}

// Reads only the 4-byte header; bytes 2 and 3 are PAGE LENGTH, the bytes after the header: 0x01
// 0x2C gives 300, so the whole page needs 304 bytes.
VTRL_STATUS eSSDGetLogPageLength(void *pDevHandle, u8 pageCode, u8 subPageCode, u16 parameterPointer, u32 *puLength)
{
    TraceScope scope(__func__);
    if (!puLength) return VTRL_STATUS_INVALID_PARAMETER;
    u8 header[4] = {};
    u32 length = sizeof header;
    VTRL_STATUS status = eSSDLogSense(pDevHandle, pageCode, subPageCode, parameterPointer, header, &length);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_ERROR, "Failed eSSDLogSense with status %d", status);
        return status;
    }
    if (length < sizeof header) {
        UtilsTraceFunction(LEVEL_DEBUG, "Log page header incomplete: %u bytes", length);
        return VTRL_STATUS_PARTIAL_DATA;
    }
    *puLength = static_cast<u32>(header[2] << 8 | header[3]);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS eSSDRequestSense(void *pDevHandle, u8 *senseBuffer, unsigned int senseBufferLen,
                             PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !senseBuffer || !senseData) return VTRL_STATUS_INVALID_PARAMETER;
    // The whole buffer is cleared first, so bytes past what the device sends read 0; the received
    // count is dropped and never reaches the caller.
    memset(senseBuffer, 0, senseBufferLen);
    Command c;
    c.cdbLength = 6;
    c.cdb[0] = 0x03;
    // The allocation is one byte (byte 4), so a 512-byte buffer asks for 252.
    c.length = std::min<u32>(senseBufferLen, kMaxSenseData);
    c.cdb[4] = static_cast<u8>(c.length);
    // A failing REQUEST SENSE may return up to 252 bytes of its own sense.
    c.senseSize = kRequestSenseOwnSenseLen;
    u32 received = 0;
    return executeIn(pDevHandle, c, senseBuffer, &received, senseData);
}

VTRL_STATUS eSSDSendSanitizeCommand(void *pDevHandle, u8 actionCode, PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !senseData) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 10;
    c.cdb[0] = 0x48;
    // 0x80 sets IMMED (byte 1 bit 7), so the command ends before the sanitize does; the action
    // code takes bits 4:0.
    c.cdb[1] = static_cast<u8>(actionCode | 0x80);
    return execute(pDevHandle, c, senseData);
}

VTRL_STATUS eSSDSendDiagnosticCommand(void *pDevHandle, u8 selfTestCode, u8 selfTestBit, PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !senseData) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 6;
    c.cdb[0] = 0x1D;
    // selfTestCode already sits in bits 7:5; 0x04 is the SelfTest bit.
    c.cdb[1] = static_cast<u8>(selfTestCode | (selfTestBit ? 0x04 : 0));
    // The default self-test and the foreground ones end only when the test has run; the
    // short default time-out would abort them (and reset the device).
    const u8 code = selfTestCode >> 5;
    // 0xC0 >> 5 = 6 (extended foreground) waits 65595 seconds; code 5 or the SelfTest bit with any
    // other code waits 180.
    if (code == 0x06)
        c.timeoutSecs = kForegroundExtendedTimeoutSecs;
    else if (code == 0x05 || selfTestBit)
        c.timeoutSecs = kForegroundShortTimeoutSecs;
    return execute(pDevHandle, c, senseData);
}

VTRL_STATUS eSSDSendDiagnosticPhyTest(void *pDevHandle, u8 *buffer, u32 bufferLength, PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !senseData || !mayTransfer(buffer, bufferLength)) return VTRL_STATUS_INVALID_PARAMETER;
    if (bufferLength > kField16Max) return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    c.cdbLength = 6;
    c.cdb[0] = 0x1D;
    // 0x10 sets PF; the parameter list length goes in bytes 3 and 4, which is why lengths above
    // 0xFFFF are rejected.
    c.cdb[1] = 0x10;
    putBe16(c.cdb + 3, bufferLength);
    c.direction = DXT_DATA_OUT;
    c.data = buffer;
    c.length = bufferLength;
    return execute(pDevHandle, c, senseData);
}

VTRL_STATUS eSSDSecurityProtocolIn(void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *dataBuffer,
                                   u32 *dataBuffLen, PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !senseData || !mayTransfer(dataBuffer, *dataBuffLen))
        return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    fillSecurityProtocol(c, false, securityProtocol, spSpecific, *dataBuffLen);
    return executeIn(pDevHandle, c, dataBuffer, dataBuffLen, senseData);
}

VTRL_STATUS eSSDSecurityProtocolOut(void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *dataBuffer,
                                    u32 *dataBuffLen, PVTRL_SENSE_KCQ senseData)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !dataBuffLen || !senseData || !mayTransfer(dataBuffer, *dataBuffLen))
        return VTRL_STATUS_INVALID_PARAMETER;
    Command c;
    fillSecurityProtocol(c, true, securityProtocol, spSpecific, *dataBuffLen);
    c.direction = DXT_DATA_OUT;
    c.data = dataBuffer;
    return execute(pDevHandle, c, senseData);
}

// Reverses each whole 4-byte group in place; trailing bytes are left alone, so with 10 bytes two
// groups are swapped and the last two stay as they were.
void swapLword(u8 *buffer, u32 buffLen)
{
    if (!buffer) return;
    for (u32 i = 0; i + 4 <= buffLen; i += 4) {
        std::swap(buffer[i], buffer[i + 3]);
        std::swap(buffer[i + 1], buffer[i + 2]);
    }
}

// If value holds a little-endian u32, p receives its low 24 bits in big-endian order: bytes 0C 0B
// 0A become 0A 0B 0C.
VTRL_STATUS SCSI_LwordTo3Byte(u8 *p, u8 *value)
{
    if (!p || !value) return VTRL_STATUS_INVALID_PARAMETER;
    p[0] = value[2];
    p[1] = value[1];
    p[2] = value[0];
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS SCSI_LwordTo4Byte(u8 *p, u8 *value)
{
    if (!p || !value) return VTRL_STATUS_INVALID_PARAMETER;
    p[0] = value[3];
    p[1] = value[2];
    p[2] = value[1];
    p[3] = value[0];
    return VTRL_STATUS_SUCCESS;
}

// Three SENSE_STATUS values, each with 0x31 as the second argument, count as success; any other
// status is returned unchanged.
VTRL_STATUS checkStatusFormat(VTRL_STATUS status)
{
    switch (status) {
    case SENSE_STATUS(0x02, 0x31, 0x00):
    case SENSE_STATUS(0x03, 0x31, 0x00):
    case SENSE_STATUS(0x03, 0x31, 0x01): return VTRL_STATUS_SUCCESS;
    default: return status;
    }
}
