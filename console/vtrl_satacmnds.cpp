/*
 * Builds ATA PASS-THROUGH command blocks, sends them to a drive through the SG_IO header and
 * judges the outcome. A command passes through a cdbs builder, then VtrlPrepareSataExchange, then
 * VtrlRunSataExchange, which resends once when the first answer is a deferred error of an earlier
 * command. Last comes VtrlFinishSataExchange, which copies header and sense into the globals
 * io_hdr, sense_buffer and lastAtaReturn for satacmnd_check_results. VtrlSendSataCommand runs
 * these steps in order, while IDENTIFY exposes them separately. VtrlLastReturnGood and the other
 * readers of those globals describe only the latest command, so they must run before the next one
 * is sent.
 */
#include "vtrl_satacmnds.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "ata_sense.h"
#include "hostio.h"
#include "idwords.h"
#include "output.h"

// Header and sense of the latest command, copied in by VtrlFinishSataExchange. The status readers
// below take their answers from these and from lastAtaReturn.
sg_io_hdr_t io_hdr;
uint8_t sense_buffer[kSenseBufferSize];
// Timeout in 5-second units (see sgTimeoutMs): 20 gives 100 s to every exchange prepared while it
// holds.
uint32_t sgTimeout = 20;
AtaReturnRegs lastAtaReturn;
uint8_t dcoIDData[512];
// Ring of command traces. The first command lands in slot 1, and Torvik_TrcTblNdx is the slot of
// the latest one.
TraceEntry Torvik_TraceTable[kTraceEntries];
uint32_t Torvik_TrcTblNdx = 0;

namespace {

struct CommandName {
    uint32_t opcode;
    const char *name;
};

// Maps opcodes to names for messages. The {0, ""} entry ends the scan, and the static_assert pins
// the count, so an added entry must update it.
const CommandName satacmnd_str[] = {
    {0x06, "Data Set Management"},
    {0xB1, "Device Configuration Overlay"},
    {0x92, "Download Microcode"},
    {0x90, "Drive Diagnostic"},
    {0xE7, "Flush Cache"},
    {0xEA, "Flush Cache Ext"},
    {0xEC, "Identify Data"},
    {0xE3, "Idle"},
    {0xE1, "Idle Immediate"},
    {0x91, "Initialize Drive Parameters"},
    {0xE4, "Read Buffer"},
    {0xC8, "Read DMA"},
    {0x25, "Read DMA Ext"},
    {0x2F, "Read Log Ext"},
    {0xC4, "Read Multiple"},
    {0x29, "Read Multiple Ext"},
    {0xF8, "Read Native Max Address"},
    {0x27, "Read Native Max Address Ext"},
    {0x20, "Read Sectors"},
    {0x24, "Read Sectors Ext"},
    {0x40, "Read Verify Sectors"},
    {0x42, "Read Verify Sectors Ext"},
    {0x10, "Recalibrate"},
    {0xF1, "Security Set Password"},
    {0xF2, "Security Unlock"},
    {0xF3, "Security Erase Prepare"},
    {0xF4, "Security Erase Unit"},
    {0xF5, "Security Freeze Lock"},
    {0xF6, "Security Disable Password"},
    {0x70, "Seek"},
    {0xEF, "Set Features"},
    {0xF9, "Set Max Address"},
    {0x37, "Set Max Address Ext"},
    {0xC6, "Set Multiple"},
    {0xE6, "Sleep"},
    {0xB0, "SMART"},
    {0xE2, "Standby"},
    {0xE0, "Standby Immediate"},
    {0xE8, "Write BUffer"},
    {0xCA, "Write DMA"},
    {0x35, "Write DMA Ext"},
    {0x3D, "Write DMA FUA Ext"},
    {0x3F, "Write Log Ext"},
    {0xC5, "Write Multiple"},
    {0x39, "Write Multiple Ext"},
    {0xCE, "Write Multiple FUA Ext"},
    {0x30, "Write Sectors"},
    {0x34, "Write Sectors Ext"},
    {0x45, "Write Uncorrectable Ext"},
    {0x3C, "Write Verify"},
    {0xB4, "Sanitize Device"},
    {0x78, "Accessible Max Address Configuration"},
    {0, ""},
};
static_assert(sizeof satacmnd_str / sizeof satacmnd_str[0] == 53);

// ATA status and error bits and SCSI sense keys used when judging returned registers.
constexpr uint8_t kAtaStatusErr = 0x01;
constexpr uint8_t kAtaStatusDf = 0x20;
constexpr uint8_t kAtaStatusBsy = 0x80;
constexpr uint8_t kSenseNoSense = 0x0;
constexpr uint8_t kSenseRecoveredError = 0x1;
constexpr uint8_t kSenseIllegalRequest = 0x5;
constexpr uint8_t kAtaErrorAbrt = 0x04;
constexpr uint8_t kAtaErrorIcrc = 0x80;
constexpr uint8_t kAtaErrorIdnf = 0x10;
constexpr uint8_t kAtaErrorUnc = 0x40;

// The LBA mid/high pair every SMART command carries. SMART RETURN STATUS hands the same pair back
// when no threshold is exceeded.
constexpr uint8_t kSmartLbaMid = 0x4F;
constexpr uint8_t kSmartLbaHigh = 0xC2;

// The DRIVER_SENSE flag says only that sense data came back; the other driver bits mean
// the exchange itself went wrong.
constexpr unsigned kDriverSense = 0x08;

// The CDB's low three LBA bytes (8, 10, 12) and its 16-bit count (5 high, 6 low), as traces and
// error reports show them; LBA bits above 23 are left out.
uint32_t cdbLba24(const AtaCdb &cdb) { return uint32_t(cdb[12]) << 16 | uint32_t(cdb[10]) << 8 | cdb[8]; }
uint16_t cdbCount(const AtaCdb &cdb) { return static_cast<uint16_t>(cdb[5] << 8 | cdb[6]); }

// Writes bytes as "0x%02x " to the log, in pieces that fit Log_FB.
void logHexBytes(const char *prefix, const uint8_t *bytes, size_t n)
{
    VtrlFormat("%s", prefix);
    for (size_t i = 0; i < n; ++i) {
        // Each item "0x%02x " is five characters, so Log_FB is flushed with VtrlLog once it could
        // not hold one more item and its terminator.
        if (strlen(Log_FB) + 6 >= kLogBufferSize) VtrlLog();
        VtrlAppend("0x%02x ", bytes[i]);
    }
    VtrlLog();
}

void printCommandError(const AtaCdb &cdb, const char *name, const AtaReturnRegs &regs)
{
    uint8_t err = regs.error;
    // Only the first set bit in this order names the failure, so an error of 0x44 (ABRT and UNC)
    // reads as aborted.
    if (err & kAtaErrorAbrt)
        VtrlFormat("\n! '%s' COMMAND WAS ABORTED BY THE DEVICE !", name);
    else if (err & kAtaErrorIcrc)
        VtrlFormat("\n! 'INTERFACE CRC' ERROR OCCURRED DURING '%s' !", name);
    else if (err & kAtaErrorIdnf)
        VtrlFormat("\n! 'ID NOT FOUND' ERROR OCCURRED DURING '%s' !", name);
    else if (err & kAtaErrorUnc)
        VtrlFormat("\n! 'UECC' ERROR OCCURRED DURING '%s' !", name);
    else
        VtrlFormat("\n! '%s' COMMAND FAILED !", name);
    VtrlPrint("\n");
    VtrlPrintStr("\n****> COMMAND ERROR");
    VtrlFormat("  **> SATA Command  : Command  0x%.2X", cdb[14]);
    VtrlPrint("\n");
    VtrlFormat("  **                  Feature  0x%.2X", cdb[4]);
    VtrlPrint("\n");
    VtrlFormat("  **                  LBA      0x%X", cdbLba24(cdb));
    VtrlPrint("\n");
    VtrlFormat("  **                  Count    0x%X", cdbCount(cdb));
    VtrlPrint("\n");
    VtrlFormat("  **                  Status   0x%.2X", regs.status);
    VtrlPrint("\n");
    VtrlFormat("  **                  Error    0x%.2X\n", regs.error);
    VtrlPrint("\n");
}

// Returns a zeroed CDB with the pass-through opcode, the protocol in byte 1, the transfer flags in
// byte 2 and the command in byte 14. Builders fill feature (4), count (5-6), LBA (7-12) and device
// (13).
AtaCdb baseCdb(uint8_t protocol, uint8_t flags, uint8_t command)
{
    AtaCdb c{};
    c[0] = atapt::kOpcode;
    c[1] = protocol;
    c[2] = flags;
    c[14] = command;
    return c;
}

constexpr uint8_t kInFlags = atapt::kTDir | atapt::kBytBlok | atapt::kTLengthInCount;  // 0x0E
constexpr uint8_t kOutFlags = atapt::kBytBlok | atapt::kTLengthInCount;                // 0x06

// Every SMART command is B0h with its subcommand in FEATURE and the 4Fh/C2h pair in LBA mid/high.
AtaCdb smartCdb(uint8_t protocol, uint8_t flags, uint8_t feature)
{
    AtaCdb c = baseCdb(protocol, flags, 0xB0);
    c[4] = feature;
    c[10] = kSmartLbaMid;
    c[12] = kSmartLbaHigh;
    return c;
}

// Whole sectors, rounded up: kSectorSize + 1 bytes give 2 blocks, and 0 bytes give 0.
uint32_t blocksFor(uint32_t bytes) { return bytes / kSectorSize + (bytes % kSectorSize ? 1 : 0); }

// The low three LBA bytes go in 8, 10 and 12 and the upper three in 7, 9 and 11; bits above 47 are
// dropped.
void setLba48(AtaCdb &c, uint64_t lba)
{
    c[8] = lba & 0xFF;
    c[10] = (lba >> 8) & 0xFF;
    c[12] = (lba >> 16) & 0xFF;
    c[7] = (lba >> 24) & 0xFF;
    c[9] = (lba >> 32) & 0xFF;
    c[11] = (lba >> 40) & 0xFF;
}

// Shared by the DMA read and write: false when LBA or count does not fit the form. flags
// carry T_DIR: SAT translators other than libata take the transfer direction from it.
bool dmaCdb(bool ext, uint8_t flags, uint8_t command, uint64_t lba, uint32_t count, AtaCdb &out)
{
    if (count == 0) return false;
    if (ext) {
        // In the 48-bit form, both the LBA and the end lba + count must stay within 2^48, and the
        // count must fit 16 bits.
        if (lba >> 48 || count > 0xFFFF || lba + count > (uint64_t(1) << 48)) return false;
        out = baseCdb(atapt::kDmaExt, flags, command);
        out[5] = (count >> 8) & 0xFF;
        out[6] = count & 0xFF;
        setLba48(out, lba);
        out[13] = atapt::kDeviceLba;
        return true;
    }
    // 28-bit: a count of 256 travels as 0; LBA 27:24 rides in DEVICE.
    if (lba + count > (uint64_t(1) << 28) || count > 256) return false;
    out = baseCdb(atapt::kDma, flags, command);
    out[6] = count & 0xFF;
    out[8] = lba & 0xFF;
    out[10] = (lba >> 8) & 0xFF;
    out[12] = (lba >> 16) & 0xFF;
    out[13] = static_cast<uint8_t>(atapt::kDeviceLba | ((lba >> 24) & 0x0F));
    return true;
}

}  // namespace

// Multiplies in 64 bits and clamps to UINT_MAX, so any unit count fits the millisecond field: 20
// gives 100000.
unsigned sgTimeoutMs(uint32_t timeoutUnits)
{
    uint64_t ms = uint64_t(timeoutUnits) * 5000u;
    return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned>(ms);
}

const char *get_SATA_Cmndstr(uint32_t opcode)
{
    // The scan ends at the entry with opcode 0 and an empty name. An unknown opcode returns "", so
    // messages then show an empty name.
    for (const CommandName *e = satacmnd_str; e->opcode != 0 || e->name[0] != '\0'; ++e)
        if (e->opcode == opcode) return e->name;
    return "";
}

// Text for the SG_IO host_status; 5 and any code above 11 read "UNKNOWN".
const char *TranslateHostStatus(unsigned hostStatus)
{
    switch (hostStatus) {
    case 0: return "NO error";
    case 1: return "Couldn't connect before timeout period";
    case 2: return "BUS stayed busy through time out period";
    case 3: return "TIMED OUT";
    case 4: return "BAD target, device not responding?";
    case 6: return "Parity error.";
    case 7: return "Internal error detected in the host adapter.";
    case 8: return "The bus (or this device) has been reset";
    case 9: return "Got an interrupt we weren't expecting";
    case 10: return "Force command past mid-layer";
    case 11: return "The low level driver wants a retry";
    default: return "UNKNOWN";
    }
}

// Text for the header's masked_status, the SCSI status shifted right by one bit.
const char *TranslateScsiStatus(unsigned maskedStatus)
{
    switch (maskedStatus) {
    case 0x01: return "CHECK CONDITION";
    case 0x02: return "CONDITION GOOD";
    case 0x04: return "BUSY";
    case 0x08: return "INTERMEDIATE GOOD";
    case 0x0A: return "INTERMEDIATE_C_GOOD";
    case 0x0C: return "RESERVATION CONFLICT";
    case 0x11: return "COMMAND TERMINATED";
    case 0x14: return "QUEUE FULL";
    default: return "UNKNOWN";
    }
}

void Torvik_Trace(int kind, uint8_t command, uint8_t feature, uint16_t count, uint32_t lba, uint8_t status,
                  uint8_t error)
{
    // kind 0 opens a new entry with the CDB fields, and kind 1 writes returned registers into the
    // entry opened last. That entry describes the same command only while no other kind-0 call has
    // come between.
    if (kind == 0) {
        // Advances the slot, wrapping to 0 after kTraceEntries - 1.
        Torvik_TrcTblNdx = Torvik_TrcTblNdx + 1 > kTraceEntries - 1 ? 0 : Torvik_TrcTblNdx + 1;
        TraceEntry &e = Torvik_TraceTable[Torvik_TrcTblNdx];
        e.command = command;
        e.feature = feature;
        e.count = count;
        e.lba = lba;
        // A reused entry must not show the outcome of the command it held before the wrap.
        e.status = 0;
        e.error = 0;
        e.statusCount = 0;
        e.statusLba = 0;
    } else if (kind == 1) {
        TraceEntry &e = Torvik_TraceTable[Torvik_TrcTblNdx];
        e.status = status;
        e.error = error;
        e.statusCount = count;
        e.statusLba = lba;
    }
}

namespace {

// n digits of v, as "%.nX" (or "%.nd" with base 10) prints a value that fits in them.
char *putDigits(char *out, uint64_t v, int n, unsigned base)
{
    // Fills from the right, so a value too wide keeps only its low n digits: 0x1F with n 4 and
    // base 16 gives "001F", and 0x12345 gives "2345".
    for (int i = n - 1; i >= 0; --i, v /= base) out[i] = "0123456789ABCDEF"[v % base];
    return out + n;
}

char *putText(char *out, const char *text)
{
    size_t n = strlen(text);
    memcpy(out, text, n);
    return out + n;
}

}  // namespace

// The table follows every DOWNLOAD MICROCODE, so it is built by hand and written at once: the
// bytes are those of "%.4d %.4X %.4X %.12X %.4X      %.2X  %.2X  %.12X  %.4X" per line.
void Torvik_TraceShow()
{
    // Discards any partial line still in Log_FB, even when no log file is open.
    Log_FB[0] = '\0';
    if (!Log_FP) return;  // the table goes to the log only
    if (Torvik_TrcTblNdx == 0) {
        VtrlLogText("\n--------- No Trace Available ---------\n");
        return;
    }
    // A row is 64 characters, 75 with "<==FAILED" and both newlines, and each header is under 96,
    // so the buffer cannot overrun.
    constexpr size_t kLine = 96;  // 64 characters, "<==FAILED" and two newlines
    char table[3 * kLine + kTraceEntries * kLine];
    char *p = table;
    p = putText(p, "\n----------- Command Info ------------ ------- Status Info -----------\n");
    p = putText(p, "Line Cmd  Fr   LBA          SC        ST  ER  LBA          SC        \n");
    p = putText(p, "---------------------------------------------------------------------\n");
    // Rows run from slot 1 up to the current index. After the ring wraps the index restarts low,
    // so only slots up to it are shown.
    for (uint32_t i = 1; i <= Torvik_TrcTblNdx && i < kTraceEntries; ++i) {
        const TraceEntry &e = Torvik_TraceTable[i];
        p = putDigits(p, i, 4, 10);
        *p++ = ' ';
        p = putDigits(p, e.command, 4, 16);
        *p++ = ' ';
        p = putDigits(p, e.feature, 4, 16);
        *p++ = ' ';
        p = putDigits(p, e.lba, 12, 16);
        *p++ = ' ';
        p = putDigits(p, e.count, 4, 16);
        p = putText(p, "      ");
        p = putDigits(p, e.status, 2, 16);
        p = putText(p, "  ");
        p = putDigits(p, e.error, 2, 16);
        p = putText(p, "  ");
        p = putDigits(p, e.statusLba, 12, 16);
        p = putText(p, "  ");
        p = putDigits(p, e.statusCount, 4, 16);
        // A row is marked failed by the ERR bit or by any nonzero error register.
        if ((e.status & kAtaStatusErr) || e.error != 0) p = putText(p, "<==FAILED");
        p = putText(p, "\n\n");
    }
    VtrlLogText(std::string_view(table, static_cast<size_t>(p - table)));
}

void VtrlPrepareSataExchange(SataExchange &ex, const AtaCdb &cdb, uint32_t length, void *data)
{
    // A value-initialised exchange starts with zero sense, deferred-sense length and results.
    ex = SataExchange();
    ex.cdb = cdb;  // the header wants a mutable pointer
    sg_io_hdr_t &h = ex.hdr;
    h.interface_id = 'S';
    h.cmd_len = static_cast<unsigned char>(ex.cdb.size());
    h.cmdp = ex.cdb.data();
    h.sbp = ex.sense;
    h.mx_sb_len = sizeof ex.sense;
    h.timeout = sgTimeoutMs(sgTimeout);
    // A data phase is set only when both a length and a buffer are given; otherwise dxfer_len
    // stays 0.
    if (length != 0 && data != nullptr) {
        h.dxfer_len = length;
        h.dxferp = data;
    }
    // Bits 4:1 of byte 1 hold the protocol (3 non-data, 4 PIO in, 5 PIO out, 6 DMA); any other
    // value leaves the zeroed direction.
    switch ((cdb[1] >> 1) & 0x0F) {
    case 3: h.dxfer_direction = SG_DXFER_NONE; break;
    case 4: h.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case 5: h.dxfer_direction = SG_DXFER_TO_DEV; break;
    case 6:
        // DMA carries its direction in T_DIR, as the CDB tells the translator.
        h.dxfer_direction = (cdb[2] & atapt::kTDir) ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        break;
    default: break;
    }
}

namespace {

bool answeredWithDeferredError(const SataExchange &ex)
{
    // Only a completed ioctl with a nonzero SCSI status can carry a deferred error; the sense
    // length is capped at the buffer's size.
    if (ex.ioctlResult < 0 || ex.hdr.masked_status == 0) return false;
    size_t len = ex.hdr.sb_len_wr < sizeof ex.sense ? ex.hdr.sb_len_wr : sizeof ex.sense;
    return senseCodesOf(ex.sense, len).deferred;
}

}  // namespace

void VtrlRunSataExchange(int fd, SataExchange &ex)
{
    // The ioctl writes status, sense length and resid into the header, so a resend must start
    // again from the prepared copy.
    const sg_io_hdr_t asPrepared = ex.hdr;
    for (int attempt = 0;; ++attempt) {
        ex.ioctlResult = hostSgio(fd, &ex.hdr);
        ex.ioctlErrno = ex.ioctlResult < 0 ? errno : 0;
        // At most two sends. The loop returns after the second whatever it says, or after the
        // first when that is not a deferred error, and the saved deferred sense is left for
        // VtrlFinishSataExchange.
        if (attempt > 0 || !answeredWithDeferredError(ex)) return;
        ex.deferredSenseLen = ex.hdr.sb_len_wr < sizeof ex.sense ? ex.hdr.sb_len_wr : sizeof ex.sense;
        memcpy(ex.deferredSense, ex.sense, sizeof ex.sense);
        memset(ex.sense, 0, sizeof ex.sense);
        ex.hdr = asPrepared;
    }
}

namespace {

// Reported on the console and in the log: an earlier command (a write the drive had cached,
// say) failed, and the operator must know, though nothing in it is this command's outcome.
void reportDeferredError(const uint8_t *sense, size_t len, const char *name)
{
    SenseCodes c = senseCodesOf(sense, len);
    VtrlFormat("\n! Device Reported A Deferred Error Of An Earlier Command Instead Of '%s': Sense Key %Xh, "
               "ASC %.2Xh, ASCQ %.2Xh !",
               name, c.key, c.asc, c.ascq);
    VtrlPrint("\n");
    logHexBytes("Deferred sense data: ", sense, len);
    VtrlFormat("\n");
    VtrlLog();
}

}  // namespace

namespace {

// A read that delivered less than it asked for.
bool shortRead(const sg_io_hdr_t &hdr)
{
    // resid is how far the transfer fell short: 512 asked with resid 12 means only 500 arrived.
    return hdr.dxfer_direction == SG_DXFER_FROM_DEV && hdr.dxfer_len && hdr.resid > 0;
}

// What the judgement below counts as success: the ioctl went through, no status byte is set,
// and a read delivered all it asked for.
bool exchangeCompleted(int ioctlResult, const sg_io_hdr_t &hdr)
{
    // A CHECK CONDITION (SG_INFO_CHECK) and a short read both count as failure.
    return ioctlResult >= 0 && (hdr.info & SG_INFO_CHECK) == 0 && !shortRead(hdr);
}

}  // namespace

bool VtrlSataExchangeGood(const SataExchange &ex) { return exchangeCompleted(ex.ioctlResult, ex.hdr); }

int VtrlFinishSataExchange(SataExchange &ex)
{
    // A deferred error caught by the resend is reported under this command's name, before its own
    // outcome.
    if (ex.deferredSenseLen > 0) reportDeferredError(ex.deferredSense, ex.deferredSenseLen, get_SATA_Cmndstr(ex.cdb[14]));
    Torvik_Trace(0, ex.cdb[14], ex.cdb[4], cdbCount(ex.cdb), cdbLba24(ex.cdb), 0, 0);
    // Cleared so a command that returns no sense leaves no registers from the one before.
    lastAtaReturn = {};
    io_hdr = ex.hdr;
    io_hdr.sbp = sense_buffer;
    memcpy(sense_buffer, ex.sense, sizeof sense_buffer);
    // errno is set back to the ioctl's value so satacmnd_check_results reports that error.
    errno = ex.ioctlErrno;
    int result = satacmnd_check_results(ex.ioctlResult, ex.cdb);
    io_hdr.cmdp = nullptr;  // the exchange's CDB may not outlive the call
    return result;
}

int VtrlSendSataCommand(int fd, const AtaCdb &cdb, uint32_t length, void *data)
{
    SataExchange ex;
    VtrlPrepareSataExchange(ex, cdb, length, data);
    VtrlRunSataExchange(fd, ex);
    return VtrlFinishSataExchange(ex);
}

int satacmnd_check_results(int ioctlResult, const AtaCdb &cdb)
{
    int savedErrno = errno;
    const char *name = get_SATA_Cmndstr(cdb[14]);
    if (ioctlResult < 0) {
        VtrlFormat("\nIOCTL Failed With Error Code %d : %s!\n", savedErrno, strerror(savedErrno));
        VtrlPrint("");
        return kSataPassThroughFailed;
    }
    size_t senseLen = io_hdr.sb_len_wr < sizeof sense_buffer ? io_hdr.sb_len_wr : sizeof sense_buffer;
    // Registers are decoded before success is judged, so lastAtaReturn holds what a CK_COND
    // command returned even on the good path.
    if (senseLen > 0) lastAtaReturn = decodeAtaReturn(sense_buffer, senseLen);
    if (exchangeCompleted(ioctlResult, io_hdr)) return kSataOk;
    if ((io_hdr.info & SG_INFO_CHECK) == 0) {
        // A drive or bridge that delivered less than was asked leaves the rest of the buffer as
        // it was: no caller may take that for the drive's data.
        unsigned got = static_cast<unsigned>(io_hdr.resid) < io_hdr.dxfer_len
                           ? io_hdr.dxfer_len - static_cast<unsigned>(io_hdr.resid)
                           : 0;
        // Example: 512 bytes asked with resid 12 prints "RETURNED 500 OF 512 BYTES", and a resid
        // at or above the length prints 0.
        VtrlFormat("\n! '%s' RETURNED %u OF %u BYTES !", name, got, io_hdr.dxfer_len);
        VtrlPrint("\n");
        return kSataPassThroughFailed;
    }

    // Stays kSataPassThroughFailed when the check condition carries no SCSI status, as with a host
    // or driver error alone.
    int result = kSataPassThroughFailed;
    logHexBytes("\nCDB: ", cdb.data(), cdb.size());
    if (senseLen > 0) {
        logHexBytes("\nSense data: ", sense_buffer, senseLen);
        VtrlFormat("\n");
        VtrlLog();
        const AtaReturnRegs &r = lastAtaReturn;
        // Adds the returned registers to the trace entry VtrlFinishSataExchange opened for this
        // command.
        Torvik_Trace(1, 0, 0, r.count, static_cast<uint32_t>(r.lba), r.status, r.error);
        if (r.status & kAtaStatusErr) printCommandError(cdb, name, r);
    }
    // A command sent with CK_COND comes back as CHECK CONDITION even when it succeeded, so it gets
    // kSataDeviceError here. Its callers judge success by VtrlLastReturnGood instead.
    if (io_hdr.masked_status != 0) {
        VtrlFormat("\nSCSI status=0x%x(%s)\n", io_hdr.status, TranslateScsiStatus(io_hdr.masked_status));
        VtrlLog();
        result = kSataDeviceError;
    }
    // The drive said nothing about this command, which it did not carry out.
    if (lastAtaReturn.deferred) {
        reportDeferredError(sense_buffer, senseLen, name);
        result = kSataPassThroughFailed;
    }
    // Host and driver status are only logged and do not change result.
    if (io_hdr.host_status != 0) {
        VtrlFormat("\nHost_status=0x%x(%s)\n", io_hdr.host_status, TranslateHostStatus(io_hdr.host_status));
        VtrlLog();
    }
    if (io_hdr.driver_status != 0) {
        VtrlFormat("\ndriver_status=0x%x\n", io_hdr.driver_status);
        VtrlLog();
    }
    // The trace table and the buffered log are written on every failed exchange that reaches this
    // point.
    Torvik_TraceShow();
    VtrlRenderer().flushLog();
    return result;
}

bool VtrlLastReturnGood()
{
    // A device fault or a busy drive ends a command without ERR, yet nothing it returns holds.
    const uint8_t failedStatus = kAtaStatusErr | kAtaStatusDf | kAtaStatusBsy;
    const uint8_t key = lastAtaReturn.senseKey;
    // A CK_COND success and a real failure both arrive as CHECK CONDITION, so every field must
    // agree. That means sense present, no host error, a driver status of at most DRIVER_SENSE, a
    // recognised register form, none of ERR/DF/BSY, and a key of NO SENSE or RECOVERED ERROR.
    return io_hdr.sb_len_wr > 0 && io_hdr.host_status == 0 && (io_hdr.driver_status & ~kDriverSense) == 0 &&
           lastAtaReturn.form != AtaSenseForm::None && (lastAtaReturn.status & failedStatus) == 0 &&
           (key == kSenseNoSense || key == kSenseRecoveredError);
}

bool VtrlLastRefusedAsNotAta()
{
    constexpr uint8_t kInvalidCommandOperationCode = 0x20;
    size_t senseLen = io_hdr.sb_len_wr < sizeof sense_buffer ? io_hdr.sb_len_wr : sizeof sense_buffer;
    SenseCodes c = senseCodesOf(sense_buffer, senseLen);
    // True only when the layer below refused the pass-through opcode itself: a SCSI status,
    // ILLEGAL REQUEST with ASC 20h and ASCQ 0, and no ATA registers in the sense.
    return io_hdr.host_status == 0 && io_hdr.masked_status != 0 && lastAtaReturn.form == AtaSenseForm::None &&
           c.valid && !c.deferred && c.key == kSenseIllegalRequest && c.asc == kInvalidCommandOperationCode &&
           c.ascq == 0;
}

namespace cdbs {

// IDENTIFY DEVICE: one sector in by PIO, with A0h in DEVICE as in the other legacy commands here.
AtaCdb identify()
{
    AtaCdb c = baseCdb(atapt::kPioIn, kInFlags, 0xEC);
    c[6] = 1;
    c[13] = 0xA0;
    return c;
}

AtaCdb dcoIdentify()
{
    AtaCdb c = baseCdb(atapt::kPioIn, kInFlags, 0xB1);
    // C2h in FEATURE selects the DCO IDENTIFY form of B1h, which returns one sector.
    c[4] = 0xC2;
    c[6] = 1;
    c[13] = 0xA0;
    return c;
}

AtaCdb downloadMicrocode(uint32_t bytes, uint8_t subcommand, uint16_t offset, bool checkCondition)
{
    uint32_t blocks = blocksFor(bytes);
    // checkCondition adds CK_COND so the drive's registers come back even on success.
    AtaCdb c = baseCdb(atapt::kPioOut, static_cast<uint8_t>(kOutFlags | (checkCondition ? atapt::kCkCond : 0)), 0x92);
    c[4] = subcommand;
    // The block count is split over COUNT (low byte) and LBA low (high byte), and the offset over
    // LBA mid and high. A 2-block piece at offset 3 gives c[6]=2, c[8]=0, c[10]=3 and c[12]=0.
    c[6] = blocks & 0xFF;
    c[8] = (blocks >> 8) & 0xFF;
    c[10] = offset & 0xFF;
    c[12] = (offset >> 8) & 0xFF;
    c[13] = 0xA0;
    return c;
}

// ACS defines DATA SET MANAGEMENT as a 48-bit DMA command; an IDE-mode controller set up for
// PIO never sees its data phase complete.
AtaCdb dataSetTrim(uint32_t bytes)
{
    uint32_t blocks = blocksFor(bytes);
    AtaCdb c = baseCdb(atapt::kDmaExt, kOutFlags, 0x06);
    // FEATURE bit 0 requests TRIM, and the count gives the range data in blocks.
    c[4] = 0x01;
    c[5] = (blocks >> 8) & 0xFF;
    c[6] = blocks & 0xFF;
    c[13] = atapt::kDeviceLba;
    return c;
}

AtaCdb securitySetPassword()
{
    AtaCdb c = baseCdb(atapt::kPioOut, kOutFlags, 0xF1);
    c[6] = 1;
    c[13] = 0xA0;
    return c;
}

AtaCdb securityErasePrepare()
{
    AtaCdb c = baseCdb(atapt::kNonData, 0, 0xF3);
    c[13] = 0xA0;
    return c;
}

AtaCdb securityEraseUnit()
{
    AtaCdb c = baseCdb(atapt::kPioOut, kOutFlags, 0xF4);
    c[6] = 1;
    c[13] = 0xA0;
    return c;
}

AtaCdb smartEnable() { return smartCdb(atapt::kNonData, 0, 0xD8); }
// CK_COND is set because the answer lies only in the returned LBA mid/high registers.
AtaCdb smartReturnStatus() { return smartCdb(atapt::kNonData, atapt::kCkCond, 0xDA); }

AtaCdb smartReadData()
{
    AtaCdb c = smartCdb(atapt::kPioIn, kInFlags, 0xD0);
    c[6] = 1;
    c[13] = 0xA0;
    return c;
}

AtaCdb smartReadThresholds()
{
    AtaCdb c = smartCdb(atapt::kPioIn, kInFlags, 0xD1);
    c[6] = 1;
    c[13] = 0xA0;
    return c;
}

AtaCdb smartReadLog(uint8_t log, uint8_t count)
{
    AtaCdb c = smartCdb(atapt::kPioIn, kInFlags, 0xD5);
    c[6] = count;
    // The log address goes in LBA low, and COUNT gives the number of sectors to read.
    c[8] = log;
    return c;
}

AtaCdb smartExecuteOffline(uint8_t subcommand)
{
    AtaCdb c = smartCdb(atapt::kNonData, 0x02, 0xD4);
    c[8] = subcommand;
    c[13] = 0xA0;
    return c;
}

AtaCdb readLogExt(uint8_t log, uint8_t page, uint16_t count, uint8_t feature)
{
    AtaCdb c = baseCdb(atapt::kPioInExt, kInFlags, 0x2F);
    c[4] = feature;
    c[5] = (count >> 8) & 0xFF;  // counts above 255 would otherwise read the wrong amount
    c[6] = count & 0xFF;
    // The log address goes in LBA low and the page in LBA mid.
    c[8] = log;
    c[10] = page;
    return c;
}

bool readDma(int ext, uint64_t lba, uint32_t count, AtaCdb &out)
{
    return dmaCdb(ext != 0, kInFlags, ext ? 0x25 : 0xC8, lba, count, out);
}

bool writeDma(int flags, uint64_t lba, uint32_t count, AtaCdb &out)
{
    // Bit 0 selects the 48-bit form, and with it bit 1 picks the FUA command: 0 gives CAh, 1 gives
    // 35h and 3 gives 3Dh, while bit 1 alone is ignored.
    bool ext = (flags & 0x01) != 0;
    uint8_t command = ext ? ((flags & 0x02) ? 0x3D : 0x35) : 0xCA;
    return dmaCdb(ext, kOutFlags, command, lba, count, out);
}

AtaCdb sanitize(uint8_t feature, uint16_t count, uint16_t lbaHigh, uint32_t lba)
{
    // CK_COND brings back the count and LBA that satacmnd_sanitize_device hands out; only the low
    // byte of count is sent.
    AtaCdb c = baseCdb(atapt::kNonDataExt, atapt::kCkCond, 0xB4);
    c[4] = feature;
    c[6] = count & 0xFF;
    setLba48(c, uint64_t(lbaHigh) << 32 | lba);
    c[13] = 0xA0;
    return c;
}

constexpr uint8_t kReadNativeMaxExt = 0x27, kSetMaxExt = 0x37, kAccessibleMaxAddress = 0x78;
constexpr uint8_t kGetNativeMax = 0x00, kSetAccessibleMax = 0x01;

AtaCdb readNativeMax(bool accessibleMax)
{
    // The native max arrives in the returned LBA registers, hence CK_COND. With accessibleMax, 78h
    // with GET NATIVE MAX in FEATURE replaces 27h.
    AtaCdb c = baseCdb(atapt::kNonDataExt, atapt::kCkCond, accessibleMax ? kAccessibleMaxAddress : kReadNativeMaxExt);
    c[4] = accessibleMax ? kGetNativeMax : 0;
    c[13] = atapt::kDeviceLba;
    return c;
}

AtaCdb setMax(bool accessibleMax, uint64_t maxLba)
{
    AtaCdb c = baseCdb(atapt::kNonDataExt, 0, accessibleMax ? kAccessibleMaxAddress : kSetMaxExt);
    c[4] = accessibleMax ? kSetAccessibleMax : 0;
    c[6] = 0;  // SET MAX ADDRESS EXT: Volatile Value clear, the value lasts until the next power cycle
    setLba48(c, maxLba);
    c[13] = atapt::kDeviceLba;
    return c;
}

}  // namespace cdbs

// IDENTIFY word 255: signature A5h in the low byte means the high byte makes the sum of all
// 512 bytes zero. Data that fails it was damaged on the way and must not be used.
bool VtrlStructureChecksumGood(const uint8_t *block512)
{
    // An 8-bit wrapping sum of all 512 bytes, which is 0 only when the last byte balances the
    // rest.
    uint8_t sum = 0;
    for (size_t i = 0; i < 512; ++i) sum = static_cast<uint8_t>(sum + block512[i]);
    return sum == 0;
}

// Without the A5h signature in byte 510 the data carries no checksum and passes.
bool identifyChecksumGood(const uint8_t *id) { return id[510] != 0xA5 || VtrlStructureChecksumGood(id); }

void VtrlReportChecksumFailure(const char *what)
{
    VtrlFormat("\n! '%s' RETURNED DATA THAT FAILS ITS CHECKSUM !", what);
    VtrlPrint("\n");
}

void VtrlPrepareIdentify(SataExchange &ex, uint8_t *buf560)
{
    // The whole kIdDataSize buffer is cleared, though only 512 bytes transfer, so bytes past the
    // sector read as zero.
    memset(buf560, 0, kIdDataSize);
    VtrlPrepareSataExchange(ex, cdbs::identify(), 512, buf560);
}

bool VtrlIdentifyGood(const SataExchange &ex, const uint8_t *buf560)
{
    return VtrlSataExchangeGood(ex) && identifyChecksumGood(buf560);
}

int VtrlFinishIdentify(SataExchange &ex, const uint8_t *buf560)
{
    int rc = VtrlFinishSataExchange(ex);
    // A checksum failure turns a good exchange into kSataPassThroughFailed so the damaged data
    // goes unused.
    if (rc == kSataOk && !identifyChecksumGood(buf560)) {
        VtrlReportChecksumFailure("Identify Data");
        return kSataPassThroughFailed;
    }
    return rc;
}

int VtrlGetId(int fd, uint8_t *buf560)
{
    SataExchange ex;
    VtrlPrepareIdentify(ex, buf560);
    VtrlRunSataExchange(fd, ex);
    return VtrlFinishIdentify(ex, buf560);
}

int VtrlGetDCOId(int fd)
{
    memset(dcoIDData, 0, sizeof dcoIDData);
    return VtrlSendSataCommand(fd, cdbs::dcoIdentify(), sizeof dcoIDData, dcoIDData);
}

int VtrlDownloadMicrocode(int fd, uint32_t bytes, void *data, uint8_t subcommand, uint16_t offset)
{
    if (blocksFor(bytes) > 0xFFFF) return kSataRefused;  // the block count has 16 bits
    int rc = VtrlSendSataCommand(fd, cdbs::downloadMicrocode(bytes, subcommand, offset), bytes, data);
    // The trace is written after every download, whatever the outcome.
    Torvik_TraceShow();
    return rc;
}

int VtrlDownloadMicrocodeChecked(int fd, uint32_t bytes, void *data, uint8_t subcommand, uint16_t offset,
                                 int *returnedCount)
{
    *returnedCount = -1;
    if (blocksFor(bytes) > 0xFFFF) return kSataRefused;
    int rc = VtrlSendSataCommand(fd, cdbs::downloadMicrocode(bytes, subcommand, offset, true), bytes, data);
    if ((io_hdr.info & SG_INFO_CHECK) == 0) Torvik_TraceShow();  // else the check has shown it
    // A translator that ignores CK_COND answers GOOD without registers: no indication.
    if (rc == kSataOk) return kSataOk;
    // With CK_COND a good return still comes back as an error code. When the registers are good,
    // their count's low byte is handed out and the call counts as success.
    if (!VtrlLastReturnGood()) return rc;
    *returnedCount = lastAtaReturn.count & 0xFF;
    return kSataOk;
}

int VtrlDataSet(int fd, uint32_t bytes, void *data)
{
    if (blocksFor(bytes) > 0xFF) return kSataRefused;  // only COUNT 7:0 is sent
    int rc = VtrlSendSataCommand(fd, cdbs::dataSetTrim(bytes), bytes, data);
    Torvik_TraceShow();
    return rc;
}

int VtrlSecuritySetPassword(int fd, void *data512)
{
    return VtrlSendSataCommand(fd, cdbs::securitySetPassword(), 512, data512);
}

int VtrlSecurityErasePrepare(int fd) { return VtrlSendSataCommand(fd, cdbs::securityErasePrepare(), 0, nullptr); }

int VtrlSecurityErase(int fd, void *data512)
{
    return VtrlSendSataCommand(fd, cdbs::securityEraseUnit(), 512, data512);
}

int VtrlSmartEnableOperations(int fd) { return VtrlSendSataCommand(fd, cdbs::smartEnable(), 0, nullptr); }

int VtrlSmartReturnStatus(int fd, int *out)
{
    int rc = VtrlSendSataCommand(fd, cdbs::smartReturnStatus(), 0, nullptr);
    // Judged by the registers rather than rc, since the CK_COND answer arrives as a check
    // condition.
    if (!VtrlLastReturnGood()) return rc;
    uint8_t mid = (lastAtaReturn.lba >> 8) & 0xFF;
    uint8_t high = (lastAtaReturn.lba >> 16) & 0xFF;
    if (out) {
        // The pair 2Ch/F4h means a threshold was exceeded (1) and C2h/4Fh means normal (0). Any
        // other pair leaves *out as the caller set it, yet still returns kSataOk.
        if (high == 0x2C && mid == 0xF4)
            *out = 1;
        else if (high == kSmartLbaHigh && mid == kSmartLbaMid)
            *out = 0;
    }
    return kSataOk;
}

int VtrlSmartReadData(int fd, uint8_t *buf512)
{
    // Cleared first so a failed read leaves zeros rather than older data.
    memset(buf512, 0, 512);
    return VtrlSendSataCommand(fd, cdbs::smartReadData(), 512, buf512);
}

int VtrlSmartReadThresholds(int fd, uint8_t *buf512)
{
    memset(buf512, 0, 512);
    return VtrlSendSataCommand(fd, cdbs::smartReadThresholds(), 512, buf512);
}

int VtrlSmartReadLog(int fd, uint8_t log, uint8_t count, uint8_t *buf)
{
    // A count of 0 is refused; buf must hold count sectors.
    if (count == 0) return kSataRefused;
    uint32_t bytes = uint32_t(count) * kSectorSize;
    memset(buf, 0, bytes);
    return VtrlSendSataCommand(fd, cdbs::smartReadLog(log, count), bytes, buf);
}

int VtrlSmartExecuteOfflineImmed(int fd, uint8_t subcommand)
{
    return VtrlSendSataCommand(fd, cdbs::smartExecuteOffline(subcommand), 0, nullptr);
}

int VtrlReadLog(int fd, uint8_t log, uint8_t page, uint16_t count, uint8_t feature, uint8_t *buf)
{
    if (count == 0) return kSataRefused;
    memset(buf, 0, kSectorSize);
    return VtrlSendSataCommand(fd, cdbs::readLogExt(log, page, count, feature), uint32_t(count) * kSectorSize, buf);
}

int VtrlReadDma(int fd, int ext, uint64_t lba, uint32_t count, void *buf)
{
    AtaCdb c;
    // Refused without sending when dmaCdb cannot encode the range; buf must hold count sectors.
    if (!cdbs::readDma(ext, lba, count, c)) return kSataRefused;
    return VtrlSendSataCommand(fd, c, count * uint32_t(kSectorSize), buf);
}

int VtrlWriteDma(int fd, int flags, uint64_t lba, uint32_t count, const void *buf)
{
    AtaCdb c;
    if (!cdbs::writeDma(flags, lba, count, c)) return kSataRefused;
    // The cast only fits the header's non-const pointer; the transfer direction is to the device.
    return VtrlSendSataCommand(fd, c, count * uint32_t(kSectorSize), const_cast<void *>(buf));
}

int VtrlReadNativeMaxAddress(int fd, bool accessibleMax, uint64_t *nativeMaxLba)
{
    int rc = VtrlSendSataCommand(fd, cdbs::readNativeMax(accessibleMax), 0, nullptr);
    // Needs good registers with a 48-bit LBA in them. A good rc without them still fails, as
    // kSataPassThroughFailed.
    if (!VtrlLastReturnGood() || lastAtaReturn.lbaBytes < 6) return rc != kSataOk ? rc : kSataPassThroughFailed;
    *nativeMaxLba = lastAtaReturn.lba;
    return kSataOk;
}

int VtrlSetMaxAddress(int fd, bool accessibleMax, uint64_t maxLba)
{
    // Values wider than 48 bits are refused before anything is sent.
    if (maxLba >> 48) return kSataRefused;
    return VtrlSendSataCommand(fd, cdbs::setMax(accessibleMax, maxLba), 0, nullptr);
}

int satacmnd_sanitize_device(int fd, uint8_t feature, uint16_t count, uint16_t lbaHigh, uint32_t lba,
                             uint16_t *outCount, uint32_t *outLba)
{
    int rc = VtrlSendSataCommand(fd, cdbs::sanitize(feature, count, lbaHigh, lba), 0, nullptr);
    // The returned count and the low 32 LBA bits are copied out whatever happened, so after a
    // failure they may be zero. Success follows VtrlLastReturnGood, not rc.
    if (outCount) *outCount = lastAtaReturn.count;
    if (outLba) *outLba = static_cast<uint32_t>(lastAtaReturn.lba);
    return VtrlLastReturnGood() ? kSataOk : rc;
}
