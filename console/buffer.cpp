// The shell's buffer commands: sector reads and writes, fills, dumps, and loads of a log,
// the SMART data and the IDENTIFY data.
#include "buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "guard.h"
#include "idwords.h"
#include "logs.h"
#include "output.h"
#include "vtrl_satacmnds.h"

uint8_t writeProtected = 1;
uint16_t patterns[kMaxFillPatterns];

namespace {

constexpr int kDone = 1;
constexpr int kRefused = -1;

// SMART RETURN STATUS verdicts as the command layer reports them; the display starts from
// one that neither of them is, so a reply the layer could not judge never reads as NORMAL.
constexpr int kSmartNormal = 0;
constexpr int kSmartThresholdExceeded = 1;
constexpr int kSmartNotReported = -1;

const char *const kMemoryMessage = "!! Memory Allocation Failed Due To Insufficient System Memory !!\n";

enum class Arg { Missing,
                 NotNumber,
                 Number };

Arg nextArg(long long &value)
{
    char token[kTokenSize];
    value = 0;
    switch (parse(token, &value)) {
    case kParseNone:
        return Arg::Missing;
    case kParseNumber:
        return Arg::Number;
    default:
        return Arg::NotNumber;
    }
}

bool smartEnabled() { return VtrlIdBit(idData, 85, 0); }

bool resizeOrSay(size_t bytes)
{
    if (VtrlBufferResize(bytes)) return true;
    VtrlPrintText(kMemoryMessage);
    return false;
}

struct SectorTexts {
    const char *usage;
    const char *badLba;
    const char *badCount;
};

struct SectorRequest {
    uint64_t lba = 0;
    uint64_t count = 0;
};

// The <lba> <sc> arguments of `rd` and `wr`, checked against the drive in 64 bits; the count
// is cut so the request ends at the last addressable sector. False when refused (said why).
bool takeSectorRequest(const SectorTexts &texts, SectorRequest &out)
{
    long long lba = 0, count = 0;
    switch (nextArg(lba)) {
    case Arg::Missing:
        VtrlPrintStr("\n!! LBA Value Should Be Specified !!");
        VtrlPrintText(texts.usage);
        return false;
    case Arg::NotNumber:
        VtrlPrintText(texts.badLba);
        return false;
    case Arg::Number:
        break;
    }
    switch (nextArg(count)) {
    case Arg::Missing:
        VtrlPrintStr("\n!! Sector Count Value Should Be Specified !!");
        VtrlPrintText(texts.usage);
        return false;
    case Arg::NotNumber:
        VtrlPrintText(texts.badCount);
        return false;
    case Arg::Number:
        break;
    }
    uint64_t limit = VtrlSectorLimit();
    if (limit == 0) {  // no LBA is valid, and no range can be named
        VtrlPrintText("\n!! Drive Reports A Capacity Of 0 Sectors - Command Refused !!\n");
        return false;
    }
    if (lba < 0 || static_cast<uint64_t>(lba) >= limit) {
        VtrlFormat("\n!! Out Of Range LBA Value Specified. Valid Range 0-%lld !!\n", static_cast<long long>(limit) - 1);
        VtrlPrint("\n");
        return false;
    }
    if (count == 0) {
        VtrlPrintText("\n!! Invalid Sector Count Value Specified. Non-Zero Value Should Be Specified !!\n");
        return false;
    }
    if (count < 0) {
        VtrlPrintText("\n!! Invalid Sector Count Value Specified !!\n");
        return false;
    }
    out.lba = static_cast<uint64_t>(lba);
    out.count = static_cast<uint64_t>(count);
    if (out.count > limit - out.lba) out.count = limit - out.lba;
    return true;
}

void fillWith(uint8_t (*byteAt)(size_t))
{
    for (size_t i = 0; i < buffer_size; ++i) buffer[i] = byteAt(i);
}

// The directory's page count of a log address; the directory itself has none, nor has 0xFF.
uint16_t directoryPages(const uint8_t *directory, unsigned address)
{
    if (address == 0 || address == 0xFF) return 0;
    return VtrlGetWord(directory, 2 * address);
}

// Sectors the host's block layer passes in one request for the selected drive; 0 when it
// cannot be told. Larger SG_IO transfers fail there before the drive sees them.
uint32_t hostTransferLimit()
{
    if (portNum >= kMaxDevices) return 0;
    return VtrlHostTransferSectors(devList[portNum].devPath);
}

}  // namespace

uint64_t VtrlSectorLimit()
{
    const uint64_t form = address_mode_48 ? uint64_t(1) << 48 : uint64_t(1) << 28;
    return max_addressable_sectors < form ? max_addressable_sectors : form;
}

int satacmnd_rd()
{
    static const SectorTexts texts = {"!! USAGE: rd <lba> <sc> !!\n", "\n!! Invalid LBA Value Specified !!\n",
                                      "\n!! Invalid Sector Count Value Specified !!\n"};
    SectorRequest req;
    if (!takeSectorRequest(texts, req)) return kRefused;
    const uint32_t most = address_mode_48 ? kMaxSectorsExt : kMaxSectors28;
    if (req.count > most) {
        VtrlFormat("\n!! Sector Count Too Large. At Most %u Sectors Can Be Read At Once !!\n", most);
        VtrlPrint("");
        return kRefused;
    }
    const auto count = static_cast<uint32_t>(req.count);
    if (!resizeOrSay(size_t(count) * kSectorSize)) return kRefused;
    // One command, unless the host passes fewer sectors at once: then as many as it takes.
    uint32_t step = hostTransferLimit();
    if (step == 0 || step > count) step = count;
    for (uint32_t done = 0; done < count; done += step) {
        uint32_t n = count - done < step ? count - done : step;
        if (VtrlReadDma(deviceFd, address_mode_48, req.lba + done, n, buffer + size_t(done) * kSectorSize) != kSataOk) {
            VtrlPrintText("\n!! Read Failure !!\n");
            return kRefused;
        }
    }
    return kDone;
}

int satacmnd_wr()
{
    static const SectorTexts texts = {
        "!! USAGE: wr <lba> <sc> !!\n", "\n!! Invalid LBA Value Specified. Numeric Value Should Be Specified !!\n",
        "\n!! Invalid Sector Count Value Specified. Numeric Value Should Be Specified !!\n"};
    if (writeProtected) {
        VtrlPrintBangRow(78, "\n");
        VtrlPrintStr("!! Device Is Write Protected. Please Use 'wp 0' To Disable Write Protection !!");
        VtrlPrintBangRow(78, "", "\n");
        return kRefused;
    }
    SectorRequest req;
    if (!takeSectorRequest(texts, req)) return kRefused;
    StopEndsAsFailure stopFails;  // a stop between two sectors leaves the write half done
    const int flags = address_mode_48 ? 0x01 : 0x00;
    for (uint64_t i = 0; i < req.count; ++i) {
        if (VtrlWriteDma(deviceFd, flags, req.lba + i, 1, buffer) != kSataOk) {
            VtrlPrintText("\n!! Write Failure !!\n");
            return kRefused;
        }
    }
    return kDone;
}

int satacmnd_wp()
{
    long long value = 0;
    Arg arg = nextArg(value);
    if (arg == Arg::Missing) {
        VtrlPrintStr("\n!! Missing Argument !!");
        VtrlPrintText("!! USAGE: wp < 0 | 1 >!!\n");
        return kRefused;
    }
    if (arg != Arg::Number || (value != 0 && value != 1)) {
        VtrlPrintText("\n!! Valid Values Are [0 | 1] !!\n");
        return kRefused;
    }
    if (value == 1) {
        writeProtected = 1;
        return kDone;
    }
    VtrlPrintBangRow(52, "\n");
    VtrlPrintStr("!! WARNING - DISABLING WRITE PROTECTION           !!");
    VtrlPrintStr("!!           WRITE COULD DAMAGE INSTALLED OS DATA !!");
    VtrlPrintBangRow(52, "", "\n");
    // The protection is lifted for this drive only (selecting another protects again): the
    // drive is named as it answers now, with what the system uses it for.
    const DriveAtQuestion drive = VtrlNameDriveAtQuestion(deviceFd);
    if (drive.result != 0) return kRefused;
    VtrlConsole("  Type 'yes' to confirm - 'no' to abort: ");
    if (getUsrConfYesNo() == 1) writeProtected = 0;
    return kDone;
}

int cmnd_fillb()
{
    uint16_t values[kMaxFillPatterns];
    unsigned n = 0;
    long long value = 0;
    for (Arg arg; (arg = nextArg(value)) != Arg::Missing;) {
        // "fillb zz" must not pass for a fill that left the buffer as it was.
        if (arg == Arg::NotNumber) {
            VtrlPrintText("\n!! Values Should Be Numeric, e.g. 0xAA !!\n");
            return kRefused;
        }
        if (n == kMaxFillPatterns) {
            VtrlFormat("\n!! At Most %u Values Can Be Specified !!\n", kMaxFillPatterns);
            VtrlPrint("");
            return kRefused;
        }
        if (value < 0 || value > 0xFFFF) {
            VtrlPrintText("\n!! Values Should Be Within Range <0000h-FFFFh> !!\n");
            return kRefused;
        }
        values[n++] = static_cast<uint16_t>(value);
    }
    if (!resizeOrSay(kSectorSize)) return kRefused;
    if (n == 0) return kDone;
    memcpy(patterns, values, n * sizeof values[0]);
    for (size_t word = 0; word < kSectorSize / 2; ++word) {
        uint16_t v = patterns[word % n];
        buffer[2 * word] = v & 0xFF;
        buffer[2 * word + 1] = v >> 8;
    }
    return kDone;
}

int cmnd_filldec()
{
    if (!resizeOrSay(kSectorSize)) return kRefused;
    fillWith([](size_t i) { return static_cast<uint8_t>(0xFF - (i & 0xFF)); });
    return kDone;
}

int cmnd_fillinc()
{
    if (!resizeOrSay(kSectorSize)) return kRefused;
    fillWith([](size_t i) { return static_cast<uint8_t>(i & 0xFF); });
    return kDone;
}

int cmnd_fillrnd()
{
    if (!resizeOrSay(kSectorSize)) return kRefused;
    // Never seeded on purpose: every run produces the same sequence.
    fillWith([](size_t) { return static_cast<uint8_t>(rand() & 0xFF); });
    return kDone;
}

int cmnd_dmp()
{
    for (size_t line = 0; line < buffer_size; line += 16) {
        char left[96];
        char chars[17];
        int used = snprintf(left, sizeof left, "%4x\\%04zx  ", 0u, line);
        for (size_t j = 0; j < 16; ++j) {
            uint8_t b = buffer[line + j];
            used += snprintf(left + used, sizeof left - used, "%02x ", b);
            chars[j] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
        }
        chars[16] = '\0';
        VtrlFormat("%-62s%s\n", left, chars);
        VtrlPrint("");
    }
    return kDone;
}

int satacmnd_id()
{
    memcpy(buffer, idData, kSectorSize);
    return kDone;
}

int satacmnd_smrdd()
{
    if (!smartEnabled() && VtrlSmartEnableOperations(deviceFd) != kSataOk) {
        VtrlPrintText("\n  !! SMART Feature Set Is Disabled.\n");
        return kRefused;
    }
    if (buffer_size != kSectorSize && !resizeOrSay(kSectorSize)) return kRefused;
    if (VtrlSmartReadData(deviceFd, buffer) != kSataOk) {
        VtrlPrintText("\n  !! SMART Read Data failed.\n");
        return kRefused;
    }
    // The raw data stays for 'dmp', flagged as damaged.
    if (!VtrlStructureChecksumGood(buffer)) VtrlReportChecksumFailure("SMART Read Data");
    return kDone;
}

int satacmnd_smrs()
{
    if (!smartEnabled() && VtrlSmartEnableOperations(deviceFd) != kSataOk)
        VtrlPrintText("\n  !! SMART Feature Set Is Disabled.\n");
    int status = kSmartNotReported;
    if (VtrlSmartReturnStatus(deviceFd, &status) != kSataOk) {
        VtrlPrintText("\n!! SMART Return Status Failed: The Drive's Verdict Could Not Be Read !!\n");
        return kRefused;
    }
    if (status == kSmartNormal)
        VtrlPrintText("\n!! NORMAL: Device Is Reporting Normal Operational Condition !!\n");
    else if (status == kSmartThresholdExceeded)
        VtrlPrintText("\n!! WARNING: Device Is Reporting Early-Warning Failure !!\n");
    else
        VtrlPrintText("\n!! WARNING: Device Is Reporting UKNOWN SMART Status !!\n");
    return kDone;
}

int satacmnd_rdlog()
{
    long long value = 0;
    switch (nextArg(value)) {
    case Arg::Missing:
        VtrlPrintStr("\n!! Log Address Should Be Specified For This Command !!");
        VtrlPrintText("!! USAGE: 'rdlog' <log addr> !!\n");
        return kRefused;
    case Arg::NotNumber:
        VtrlPrintStr("\n!! Log Address Should Be Numeric Value Within Range <00h-FFh> !!");
        VtrlPrintText("!! USAGE: 'rdlog' <log addr> !!\n");
        return kRefused;
    case Arg::Number:
        break;
    }
    if (value < 0 || value > 0xFF) {
        VtrlPrintText("\n!! Log Address Should Be Within Range <00h-FFh> !!\n");
        return kRefused;
    }
    const auto address = static_cast<uint8_t>(value);
    if (VtrlReadLog(deviceFd, 0, 0, 1, 0, buffer) != kSataOk) {
        VtrlPrintText("!! Read LOG_DIRECTORY Failed !!\n");
        return kRefused;
    }
    uint16_t pages = directoryPages(buffer, address);
    uint8_t smartLog = 0xFF;
    find_Log_Type(address, &smartLog);
    // Logs kept only for SMART READ LOG (summary and comprehensive error logs, self-test log)
    // have no pages in the general-purpose directory: their count is in the SMART one.
    if (smartLog == 1 && pages == 0 && VtrlSmartReadLog(deviceFd, 0, 1, buffer) == kSataOk)
        pages = directoryPages(buffer, address);
    if (smartLog == 0xFF || pages == 0) {
        VtrlPrintStr("\n!! Log Page Not Supported !!");
        VtrlPrintText("!! Please Check The List Of Supported Pages Using 'logs' Command !!\n");
        return kRefused;
    }
    // SMART READ LOG counts pages in 8 bits.
    if (smartLog == 1 && pages > 0xFF) {
        VtrlFormat("\n!! Log Page 0x%.2X Has %u Pages; At Most 255 Can Be Read !!\n", address, pages);
        VtrlPrint("");
        return kRefused;
    }
    if (!resizeOrSay(size_t(pages) * kSectorSize)) return kRefused;
    memset(buffer, 0, buffer_size);
    int rc = smartLog == 1 ? VtrlSmartReadLog(deviceFd, address, static_cast<uint8_t>(pages), buffer)
                           : VtrlReadLog(deviceFd, address, 0, pages, 0, buffer);
    if (rc == kSataOk) {
        VtrlFormat("\n!! SUCCESS: Read Log Page 0x%.2X. Execute 'dmp' To Check Log Data !!\n", address);
        VtrlPrint("\n");
        // The raw pages stay for 'dmp'; a damaged one is flagged.
        VtrlCheckLogPages(address, buffer, pages);
        return kDone;
    }
    VtrlFormat("\n!! Failed Reading Log Page 0x%.2X !!", address);
    VtrlPrint("\n");
    VtrlPrintText("!! Please Check If The Page Is Supported using 'logs' Command !!\n");
    return kRefused;
}
