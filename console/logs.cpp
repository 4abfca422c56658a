// The shell's logs command: the General Purpose Log directory, the operator's choice of log,
// and the decoders of the SMART and general-purpose log pages.
#include "logs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivestate.h"
#include "hostio.h"
#include "idwords.h"
#include "output.h"
#include "vtrl_satacmnds.h"

// The logs the console can decode: address, SMART READ LOG flag, the present flag and page count
// that find_Log_Info fills in, name and handler. The 0xFF entry ends every loop over the table,
// and its name matches find_Log_Info's fallback text.
LogInfoStruct LogInfoStructTbl[] = {
    {0x01, 1, 0, 0, "Summary SMART Error", Summary_SMART_Error},
    {0x02, 1, 0, 0, "Comprehensive SMART Error", Comprehensive_SMART_Error},
    {0x03, 0, 0, 0, "Extended Comprehensive SMART Error", Extended_Comprehensive_SMART_Error_Log},
    {0x04, 0, 0, 0, "Device Statistics", Device_Statistics},
    {0x06, 1, 0, 0, "SMART Self-Test", SMART_Selftest},
    {0x07, 0, 0, 0, "Extended SMART Self-Test", Extended_SMART_Selftest},
    {0x09, 1, 0, 0, "Selective SMART Self-Test", Selective_SMART_Selftest},
    {0x10, 0, 0, 0, "NCQ Command Error", NCQ_Command_Error_Log},
    {0x11, 0, 0, 0, "SATA Phy Event Counters", SATA_Phy_Event_Counters_Log},
    {0xE0, 0, 0, 0, "SCT Command/Status", SCT_Command_Status},
    {0xE1, 0, 0, 0, "SCT Data Transfer", SCT_Data_Transfer},
    {0xFF, 0, 0, 0, "UNSUPPORTED LOG PAGE", nullptr},
};

// process_Logs reads a log's pages here, page p at byte p*512, and every handler decodes from this
// buffer.
uint8_t local_small_buf[kLocalSmallBufSize];

namespace {

constexpr size_t kPage = 512;

// Indexed by the low nibble of a state byte, so all 16 values have an entry.
const char *const SMART_STATE[16] = {"UNKNOWN", "SLEEP  ", "STANDBY", "IDLE   ", "SMART  ", "RESERVD",
                                     "RESERVD", "RESERVD", "RESERVD", "RESERVD", "RESERVD", "V-SPEC",
                                     "V-SPEC", "V-SPEC", "V-SPEC", "V-SPEC"};

// Indexed by counter identifier; empty names are identifiers the standard reserves.
const char *const PHY_CNT_IDFYR[21] = {"No Counter val",
                                       "CMD Status Error",
                                       "R_ERR for DATA Fis",
                                       "R_ERR for D2H FIS",
                                       "R_ERR for H2D Fis",
                                       "R_ERR for non-DATA Fis",
                                       "R_ERR D2H Non-DATA FIS",
                                       "R_ERR H2D Non DATA Fis",
                                       "D2H Non DATA FIS retries",
                                       "PHYRDY to PHYRDYn",
                                       "D2H FIS due to COMREST",
                                       "CRC Error H2D FIS",
                                       "",
                                       "Non CRC Error H2D FIS",
                                       "",
                                       "R_ERR for H2D Data FIS CRC Err",
                                       "R_ERR for H2D DATA Fis non-CRC Err",
                                       "",
                                       "R_ERR for H2D non-Data CRC Err",
                                       "R_ERR for H2D non-Data non-CRC Err",
                                       "R_ERR for H2D non-Data non-CRC Err"};

// The log being decoded and how many of its pages the buffer holds.
const LogInfoStruct *gLog = nullptr;
// Set by VtrlSetDecodedLog just before a handler runs; the headers and error-log walks read them.
unsigned gPagesRead = 0;

// Both return 0 when the last decoded address has no table entry.
uint8_t logAddress() { return gLog ? gLog->address : 0; }
unsigned logPages() { return gLog ? gLog->pages : 0; }

// Prints without a newline; the text is formatted into the output line buffer.
__attribute__((format(printf, 1, 2))) void put(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts text longer than Log_FB instead of overrunning it.
    vsnprintf(Log_FB, sizeof Log_FB, format, ap);
    va_end(ap);
    VtrlPrint("");
}

// Prints as a line.
__attribute__((format(printf, 1, 2))) void line(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(Log_FB, sizeof Log_FB, format, ap);
    va_end(ap);
    VtrlPrint("\n");
}

std::string repeat(char c, unsigned n) { return std::string(n, c); }

uint64_t littleEndian(const uint8_t *buffer, size_t offset, unsigned length)
{
    uint64_t v = 0;
    // Reading from the highest byte down makes the first byte least significant: bytes 10 0E give
    // 0x0E10 = 3600.
    for (unsigned i = length; i-- > 0;) v = v << 8 | buffer[offset + i];
    return v;
}

enum TimeKind { kHours = 1,
                kMilliseconds = 4 };

// Milliseconds split into days, hours, minutes, seconds and milliseconds: 90061001 gives
// 001:01:01:01:001. Any other kind is treated as hours: 50 gives 002:02.
void DispTimeStamp(const uint8_t *buffer, size_t offset, unsigned length, int kind)
{
    uint64_t v = littleEndian(buffer, offset, length);
    if (kind == kMilliseconds) {
        put(" %03llu:%02llu:%02llu:%02llu:%03llu", static_cast<unsigned long long>(v / 86400000),
            static_cast<unsigned long long>(v / 3600000 % 24), static_cast<unsigned long long>(v / 60000 % 60),
            static_cast<unsigned long long>(v / 1000 % 60), static_cast<unsigned long long>(v % 1000));
    } else {
        put("%03llu:%02llu", static_cast<unsigned long long>(v / 24), static_cast<unsigned long long>(v % 24));
    }
}

std::string strcpy_with_dots(const char *label)
{
    std::string s = label;
    // Labels shorter than 50 characters are padded with dots. Longer labels are kept whole and
    // push the value right.
    if (s.size() < 50) s.resize(50, '.');
    return s + " ";
}

std::string strcpy_with_space(const char *label)
{
    std::string s = label;
    // The same padding with blanks to 36 characters, used for column text.
    if (s.size() < 36) s.resize(36, ' ');
    return s;
}

void header(const char *title, unsigned above, unsigned below)
{
    line("%s", "");
    line("%s", repeat('*', above).c_str());
    char text[100];
    // The title is itself the format, with the log address as its only argument. Each title passed
    // contains exactly one %x.
    snprintf(text, sizeof text, title, logAddress());
    line("%s", text);
    line("%s", repeat('*', below).c_str());
    line("%s", "");
}

const char *yesNo(bool v) { return v ? "Yes" : "No"; }

// --- SMART error logs (summary and comprehensive: 90-byte entries, five to a page) ---

constexpr unsigned kSmartErrorEntry = 90;
// Five 90-byte entries starting at byte 2 fill bytes 2-451, just before the error count at bytes
// 452-453.
constexpr unsigned kSmartErrorsPerPage = 5;

// An entry counts as used when any of its five command records has a nonzero byte at
// commandOffset.
bool entryHasCommands(const uint8_t *entry, unsigned recordSize, unsigned commandOffset)
{
    for (unsigned m = 0; m < 5; ++m)
        if (entry[m * recordSize + commandOffset] != 0) return true;
    return false;
}

void smartErrorEntry(const uint8_t *e, int number, bool mostRecent)
{
    // Command records are 12 bytes each, with the command byte at record byte 7. The error record
    // starts at entry byte 60.
    if (!entryHasCommands(e, 12, 7)) return;
    line("No.%d  DCR FE SC DEV CMD LBA    TIME(Days:Hrs:Min:Sec:ms)", number);
    for (unsigned m = 0; m < 5; ++m) {
        const uint8_t *r = e + 12 * m;
        put("CMD%u  ", m);
        // The LBA bytes are printed 5, 4, 3, most significant first.
        put("%02x  %02x %02x %02x  %02x  %02x%02x%02x ", r[0], r[1], r[2], r[6], r[7], r[5], r[4], r[3]);
        DispTimeStamp(r, 8, 4, kMilliseconds);
        line("%s", m == 4 ? (mostRecent ? " <--- Most Recent ERROR" : " <--- ERROR") : "");
    }
    line("      RES ERR SE DEV STS LBA    STATE   TIME(Days:Hrs)");
    const uint8_t *er = e + 60;
    put("ERR#  ");
    put("%02x  %02x  %02x %02x  %02x  %02x%02x%02x ", er[0], er[1], er[2], er[6], er[7], er[5], er[4], er[3]);
    // The state byte is at entry byte 87; only its low nibble indexes SMART_STATE.
    put("%s ", SMART_STATE[e[87] & 0x0F]);
    DispTimeStamp(e, 88, 2, kHours);
    put("\n%s\n", repeat('-', 56).c_str());
}

// The 48-bit LBAs of this log are in register order: 7:0, 31:24, 15:8, 39:32, 23:16, 47:40.
void extErrorEntry(const uint8_t *e, int number, bool mostRecent)
{
    // Command records are 18 bytes each, with the command byte at record byte 12. The error record
    // starts at entry byte 90.
    if (!entryHasCommands(e, 18, 12)) return;
    line("No.%d  DCR DEV CMD FEA  SC     LBA             (Days:Hrs:Min:Sec:MSec)", number);
    for (unsigned m = 0; m < 5; ++m) {
        const uint8_t *r = e + 18 * m;
        put("CMD%u  ", m);
        // Record bytes 5-10 hold LBA bits 7:0, 31:24, 15:8, 39:32, 23:16 and 47:40. Printing 10,
        // 8, 6 then 9, 7, 5 therefore gives 47:40 down to 7:0.
        put("%02x  %02x  %02x  %02x%02x %02x%02x  %02x%02x_%02x%02x%02x%02x  ", r[0], r[11], r[12], r[2], r[1],
            r[4], r[3], r[10], r[8], r[6], r[9], r[7], r[5]);
        DispTimeStamp(r, 14, 4, kMilliseconds);
        line("%s", m == 4 ? (mostRecent ? " <--- Recent ERROR" : " <--- ERROR") : "");
    }
    line("\n      ERR DEV STS SC   LBA           STATE  TIME(Days:Hrs)");
    const uint8_t *er = e + 90;
    put("ERR#  ");
    // The same LBA order, with the error record's LBA bytes at offsets 4-9.
    put("%02x  %02x  %02x  %02x%02x %02x%02x_%02x%02x%02x%02x ", er[1], er[10], er[11], er[3], er[2], er[9], er[7],
        er[5], er[8], er[6], er[4]);
    put("%s ", SMART_STATE[er[31] & 0x0F]);
    DispTimeStamp(er, 32, 2, kHours);
    put("\n%s\n", repeat('-', 67).c_str());
}

// The index a drive reports selects its newest entry; it must name an entry of the pages
// read, or no entry is shown.
bool indexInRange(unsigned index, unsigned entries)
{
    // Index 0 means the drive has logged no error; nothing is shown and no message is printed.
    if (index == 0) return false;
    if (index <= entries) return true;
    line("!! Error Log Index %u Is Beyond The %u Entries Read !!", index, entries);
    return false;
}

// Walks an error log from its newest entry to the oldest: down through the newest page, then
// the earlier pages from their last entry (wrapping to the last page), and finally the older
// entries of the newest page, so that every entry the log holds is shown once.
void walkErrorLog(unsigned index, unsigned perPage, unsigned firstEntryOffset, unsigned entrySize,
                  void (*show)(const uint8_t *, int, bool))
{
    // indexInRange has already required 1 <= index <= total, so total is never 0 in the modulo
    // below.
    const unsigned total = gPagesRead * perPage;
    for (unsigned k = 0; k < total; ++k) {
        // Adding total before subtracting k keeps the unsigned value from wrapping. Example: index
        // 7, five per page, two pages: k=0 gives slot 6, k=6 gives slot 0 and k=7 gives slot 9.
        // Slot 9 is page 1, entry 4, at byte 512 + 2 + 4*90 = 874.
        unsigned slot = (index - 1 + total - k) % total;
        show(local_small_buf + (slot / perPage) * kPage + firstEntryOffset + (slot % perPage) * entrySize,
             static_cast<int>(k), k == 0);
    }
}

void SMART_LOG_DISPLAY(const uint8_t *page, unsigned index)
{
    line("%s", repeat('-', 59).c_str());
    for (unsigned k = 0; k < kSmartErrorsPerPage; ++k) {
        // The same newest-first rotation within the single page. The caller has checked that index
        // is 1-5.
        unsigned pos = (index - 1 + kSmartErrorsPerPage - k) % kSmartErrorsPerPage;
        smartErrorEntry(page + 2 + pos * kSmartErrorEntry, static_cast<int>(k), k == 0);
    }
}

void COMPREHENSIVE_LOG_DISPLAY(unsigned index)
{
    line("%s", repeat('-', 59).c_str());
    walkErrorLog(index, kSmartErrorsPerPage, 2, kSmartErrorEntry, smartErrorEntry);
}

void EXT_COMPREHENSIVE_SMART_LOG_DISPLAY(unsigned index)
{
    line("%s", repeat('-', 67).c_str());
    // The extended log holds four 124-byte entries per page, starting at byte 4.
    walkErrorLog(index, 4, 4, 124, extErrorEntry);
}

void selfTestVendor(const uint8_t *v, const char *format)
{
    char text[120];
    // The format must consume exactly the fifteen bytes passed. The result is bounded by
    // text[120].
    snprintf(text, sizeof text, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
             v[12], v[13], v[14]);
    line("%s", text);
}

void SMART_SELF_TEST_DISPLAY(const uint8_t *page)
{
    for (int i = 0; i < 21; ++i) {
        // Twenty-one 24-byte descriptors starting at byte 2 fill bytes 2-505.
        const uint8_t *e = page + 2 + 24 * i;
        line("Self-Test Entry %d>", i);
        line("%s", repeat('=', 14).c_str());
        line("   LBA Content\t\t: 0x%x", e[0]);
        line("   Execution Status\t: 0x%x", e[1]);
        line("   ChkPoint Byte\t: 0x%x", e[4]);
        // Only a 32-bit failing LBA exists in this log, at descriptor byte 5.
        line("   Failing LBA\t\t: 0x%x", VtrlGetLong(e, 5));
        put("   TIME STAMP(Days:Hrs) : ");
        DispTimeStamp(e, 2, 2, kHours);
        line("%s", "");
        selfTestVendor(e + 9, "   Vendor Specific\t: 0x%x%x%x%x%x%x%x 0x%x%x%x%x%x%x%x%x");
        line("%s", "");
    }
}

// The published layout: 26-byte descriptors from byte 4, 48-bit failing LBA.
void EXT_SMART_SELF_TEST_DISPLAY(const uint8_t *page)
{
    for (int i = 0; i < 19; ++i) {
        // Nineteen 26-byte descriptors starting at byte 4 end at byte 497.
        const uint8_t *e = page + 4 + 26 * i;
        line("Self-Test Entry %d>", i);
        line("%s", repeat('=', 18).c_str());
        line("   LBA Content\t\t: 0x%x", e[0]);
        line("   Execution Status\t: 0x%x", e[1]);
        line("   ChkPoint Byte\t: 0x%x", e[4]);
        line("   Failing LBA Low\t: 0x%x", VtrlGetLong(e, 5));
        // Bits 47:32 of the failing LBA, at descriptor bytes 9-10.
        line("   Failing LBA High\t: 0x%x", VtrlGetWord(e, 9));
        put("   TIME STAMP(Days:Hrs) : ");
        DispTimeStamp(e, 2, 2, kHours);
        line("%s", "");
        selfTestVendor(e + 11, "   Vendor Specific\t: 0x%x%x%x%x%x%x%x_%x%x%x%x%x%x%x%x");
        line("%s", "");
    }
}

void SELECTIVE_SMART_SELF_TEST_DISPLAY(const uint8_t *page)
{
    static const char *const kStart[5] = {"START_LBA_TP1\t\t: 0x%x_%x", "START_LBA_TP2\t\t: 0x%x_%x",
                                          "START_LBA_TP3\t\t: 0x%x_%x", "START_LBA_TP4\t\t: 0x%x_%x",
                                          "START_LBA_TP5\t\t: 0x%x_%x"};
    static const char *const kEnd[5] = {"END_LBA_TP1\t\t: 0x%x_%x", "END_LBA_TP2\t\t: 0x%x_%x",
                                        "END_LBA_TP3\t\t: 0x%x_%x", "END_LBA_TP4\t\t: 0x%x_%x",
                                        "END_LBA_TP5\t\t: 0x%x_%x"};
    char text[80];
    for (unsigned i = 0; i < 5; ++i) {
        // Each 16-byte span holds the start LBA in bytes 0-7 and the end LBA in bytes 8-15. The
        // high long is printed before the low one.
        const uint8_t *span = page + 2 + 16 * i;
        snprintf(text, sizeof text, kStart[i], VtrlGetLong(span, 4), VtrlGetLong(span, 0));
        line("%s", text);
        snprintf(text, sizeof text, kEnd[i], VtrlGetLong(span, 12), VtrlGetLong(span, 8));
        line("%s", text);
    }
    // The current LBA, span and flags sit at page bytes 492-503.
    line("LBA UNDER TEST\t\t: 0x%x_%x", VtrlGetLong(page, 496), VtrlGetLong(page, 492));
    line("SPAN UNDER TEST\t\t: 0x%x", VtrlGetWord(page, 500));
    line("FEATURE FLAGS\t\t: 0x%x", VtrlGetWord(page, 502));
}

void bitLines(uint8_t value, const char *const (&labels)[8])
{
    // labels[0] names bit 7, so the bits print from most significant down.
    for (int bit = 7; bit >= 0; --bit)
        line("   %s%s", strcpy_with_dots(labels[7 - bit]).c_str(), yesNo(value & (1u << bit)));
}

void NCQ_CMD_ERR_LOG(const uint8_t *page)
{
    static const char *const kStatus[8] = {"Busy", "Device Ready", "Device Fault", "Deferered Write Error",
                                           "Data Request", "Alignment Error", "Sense Data Available", "Error"};
    static const char *const kError[8] = {"Interface CRC", "Uncorrectable Error", "Obselete", "ID Not Found",
                                          "Obselete", "Abort", "End of Media", "Illegal Length Indicator"};
    // The tag is shown only when bit 7 of byte 0 is clear; its five low bits give tags 0-31.
    if ((page[0] & 0x80) == 0) {
        line("%sYes", strcpy_with_dots("NCQ TAG VALID").c_str());
        line("%s0x%x", strcpy_with_dots("NCQ TAG").c_str(), page[0] & 0x1F);
    }
    line("STATUS >");
    bitLines(page[2], kStatus);
    line("ERROR >");
    bitLines(page[3], kError);
    static const struct {
        const char *label;
        unsigned offset;
    } kLba[] = {{"LBA (0:7)", 4}, {"LBA (15:8)", 5}, {"LBA (23:16)", 6}, {"LBA (31:24)", 8}, {"LBA (39:32)", 9}, {"LBA (47:40)", 10}};
    for (const auto &l : kLba) line("%s0x%x/%d", strcpy_with_dots(l.label).c_str(), page[l.offset], page[l.offset]);
    line("%s0x%x", strcpy_with_dots("COUNT").c_str(), VtrlGetWord(page, 12));
}

std::string phyCounterName(unsigned id)
{
    // Identifiers beyond the table and reserved (empty) names are shown by number: 0x00C gives
    // "Unknown Counter 0x00C".
    if (id < 21 && PHY_CNT_IDFYR[id][0] != '\0') return PHY_CNT_IDFYR[id];
    char text[40];
    snprintf(text, sizeof text, "Unknown Counter 0x%03X", id);
    return text;
}

// Counters run from byte 4 to the end marker (id 0); none may reach the checksum byte.
void PHY_EVENT_COUNTER(const uint8_t *page)
{
    line("%s", repeat('=', 58).c_str());
    line("#  %s VALUE\tSIZE(Bytes)", strcpy_with_space("COUNTER_IDENTIFIER").c_str());
    line("%s", repeat('=', 58).c_str());
    size_t offset = 4;
    int number = 1;
    // The loop never reads an identifier that would reach byte 511.
    while (offset + 2 <= kPage - 1) {
        uint16_t identifier = VtrlGetWord(page, offset);
        unsigned id = identifier & 0x0FFF;
        // Bits 11:0 are the counter identifier and bits 14:12 the value size in words, so the size
        // can be 0-7.
        unsigned words = (identifier >> 12) & 0x7;
        // A counter has one to four words; an identifier without a size is no counter.
        if (id == 0 || words == 0) break;
        size_t end = offset + 2 + 2 * size_t(words);
        // A counter that would run into the checksum byte ends the listing.
        if (end > kPage - 1) break;
        // Values wider than 64 bits keep their low 64 bits.
        uint64_t value = littleEndian(page, offset + 2, words > 4 ? 8 : 2 * words);
        line("%d  %s 0x%llx\t%x", number++, strcpy_with_space(phyCounterName(id).c_str()).c_str(),
             static_cast<unsigned long long>(value), 2 * words);
        offset = end;
    }
}

const char *driveState(uint8_t state)
{
    static const char *const kStates[] = {"Active Waiting for command", "Stand-by",
                                          "Sleep", "DST executing in background",
                                          "SMART Off-line Data Collection", "SCT Cmd executng in background"};
    // States 0-5 have names; every higher value prints as reserved.
    return state < 6 ? kStates[state] : " Reserved";
}

void SCT_CMD_STATUS_LOG(const uint8_t *page, unsigned number)
{
    line("Page #%u:", number);
    line("========\n");
    line("Byte\tField Name\t\t%s ", strcpy_with_space("Value").c_str());
    line("======\t===========\t\t=======\n");
    line("%d\t%s\t\t%x", 0, "Format Version", VtrlGetWord(page, 0));
    line("%d\t%s\t\t%x", 2, "SCT Version", VtrlGetWord(page, 2));
    line("%d\t%s\t\t%x", 4, "SCT Spec.", VtrlGetWord(page, 4));
    line("%d\t%s\t\t%u", 6, "Status Flags", VtrlGetLong(page, 6));
    line("%d\t%s\t\t%s", 10, "Drive State", driveState(page[10]));
    line("%d\t%s\t\t%x%x", 11, "Reserved", page[11], page[12]);
    line("%d\t%s\t\t%x", 14, "Ext Status Code", VtrlGetWord(page, 14));
    line("%d\t%s\t\t%x", 16, "Action code", VtrlGetWord(page, 16));
    line("%d\t%s\t\t%x", 18, "Function code", VtrlGetWord(page, 18));
    // The 64-bit LBA at bytes 40-47 is printed as four words, highest first.
    line("%d\t%s\t\t\t%02x%02x_%02x%02x", 40, "LBA", VtrlGetWord(page, 46), VtrlGetWord(page, 44), VtrlGetWord(page, 42),
         VtrlGetWord(page, 40));
    line("%d\t%s\t\t%x", 200, "HDA Temp", page[200]);
    line("%d\t%s\t\t%x", 201, "Min Temp", page[201]);
    line("%d\t%s\t\t%x", 202, "Max Temp", page[202]);
    line("%d\t%s\t\t%x", 203, "Life Min Temp", page[203]);
    line("%d\t%s\t\t%x", 204, "Life Max Temp", page[204]);
    line("%d\t%s\t%x", 206, "Over Limit Count", VtrlGetLong(page, 206));
    line("%d\t%s\t%x", 210, "Under Limit Count", VtrlGetLong(page, 210));
}

int smartErrorLog(bool comprehensive)
{
    const uint8_t *p0 = local_small_buf;
    // The summary and comprehensive logs keep their 1-based current index in byte 1.
    unsigned index = p0[1];
    if (comprehensive) {
        header("** COMPREHENSIVE SMART ERROR LOG INFORMATION [# 0x%x] **", 55, 55);
        line("Data Structure Revision\t\t\t: %u", p0[0]);
        line("Current Error Log Index\t\t\t: %u", index);
        line("Device Error Count\t\t\t: %u", VtrlGetWord(p0, 452));
        line("No of SMART Error Log Pages\t\t: %u\n", logPages());
    } else {
        header("** SUMMARY SMART ERROR LOG [# 0x%x]  **", 38, 38);
        line("Data Structure Revision\t\t: %u", p0[0]);
        line("Current Error Log Index\t\t: %u", index);
        line("Device Error Count\t\t: %u", VtrlGetWord(p0, 452));
        line("No of SMART Error Log Pages\t: %u\n", logPages());
    }
    if (index != 0) line("NOTE: LOGS Displayed from Most Recent Error to Oldest Error");
    // The summary log holds one page of five entries whatever the directory says.
    bool valid = indexInRange(index, comprehensive ? gPagesRead * kSmartErrorsPerPage : kSmartErrorsPerPage);
    if (comprehensive) {
        if (valid) COMPREHENSIVE_LOG_DISPLAY(index);
    } else if (valid) {
        SMART_LOG_DISPLAY(local_small_buf, index);
    }
    line("%s", "");
    return 0;
}

}  // namespace

// gLog becomes null for an address missing from the table. The page count is capped at
// kLogBufferPages before any handler loops over it.
void VtrlSetDecodedLog(uint8_t address, unsigned pagesRead)
{
    gLog = nullptr;
    for (const LogInfoStruct *e = LogInfoStructTbl; e->address != 0xFF; ++e)
        if (e->address == address) gLog = e;
    gPagesRead = pagesRead < kLogBufferPages ? pagesRead : kLogBufferPages;
}

int Summary_SMART_Error() { return smartErrorLog(false); }

int Comprehensive_SMART_Error() { return smartErrorLog(true); }

int Extended_Comprehensive_SMART_Error_Log()
{
    header("** EXTENDED COMPREHENSIVE SMART ERROR LOG [# 0x%x] **", 52, 52);
    const uint8_t *p0 = local_small_buf;
    // The extended log's index is a 16-bit word at bytes 2-3, and its error count is at bytes
    // 500-501.
    unsigned index = VtrlGetWord(p0, 2);
    line("Data Structure Revision\t\t: %u", p0[0]);
    line("Current Error Log Index\t\t: %u", index);
    line("Device Error Count\t\t: %u", VtrlGetWord(p0, 500));
    line("No of SMART Error Log Pages\t: %u\n", logPages());
    if (index != 0) {
        line("NOTE: LOGS Displayed from Most Recent Error to Oldest Error");
        // Four entries per page, matching EXT_COMPREHENSIVE_SMART_LOG_DISPLAY.
        if (indexInRange(index, gPagesRead * 4)) EXT_COMPREHENSIVE_SMART_LOG_DISPLAY(index);
    }
    line("%s", "");
    return 0;
}

int Device_Statistics()
{
    header("** LOG DEVICE STATISTICS [# 0x%x] **", 35, 35);
    line("Currently Not Supported !!!\n");
    return 0;
}

int SMART_Selftest()
{
    header("** SMART SELF TEST ERROR LOG [# 0x%x] **", 39, 39);
    line("Data Structure Revision\t\t: %u", VtrlGetWord(local_small_buf, 0));
    // The self-test index is the byte at 508 of the first page.
    line("Self-test Index\t\t\t: %u", local_small_buf[508]);
    line("No of Self-test Log Pages\t: %u\n", logPages());
    for (unsigned p = 0; p < gPagesRead; ++p) {
        SMART_SELF_TEST_DISPLAY(local_small_buf + p * kPage);
        line("%s", "");
    }
    return 0;
}

int Extended_SMART_Selftest()
{
    header("** EXTENDED SMART SELF TEST ERROR LOG [# 0x%x] **", 48, 48);
    line("Data Structure Revision\t: %u", local_small_buf[0]);
    line("Self-test Index\t\t: %u", VtrlGetWord(local_small_buf, 2));
    line("No of SMART Log Pages\t: %u\n", logPages());
    for (unsigned p = 0; p < gPagesRead; ++p) {
        EXT_SMART_SELF_TEST_DISPLAY(local_small_buf + p * kPage);
        line("%s", "");
    }
    return 0;
}

int Selective_SMART_Selftest()
{
    header("** SELECTIVE SMART SELF TEST ERROR LOG [# 0x%x] **", 48, 49);
    line("Data Structure Revision\t: %u", VtrlGetWord(local_small_buf, 0));
    line("No of SMART Log Pages\t: %u\n", logPages());
    for (unsigned p = 0; p < gPagesRead; ++p) {
        SELECTIVE_SMART_SELF_TEST_DISPLAY(local_small_buf + p * kPage);
        line("%s", "");
    }
    return 0;
}

int NCQ_Command_Error_Log()
{
    header("** NCQ COMMAND ERROR LOG [# 0x%x] **", 36, 36);
    for (unsigned p = 0; p < gPagesRead; ++p) {
        NCQ_CMD_ERR_LOG(local_small_buf + p * kPage);
        line("%s", "");
    }
    return 0;
}

int SATA_Phy_Event_Counters_Log()
{
    header("** SATA PHY EVENT COUNTER [# 0x%x] **", 37, 37);
    for (unsigned p = 0; p < gPagesRead; ++p) {
        PHY_EVENT_COUNTER(local_small_buf + p * kPage);
        line("%s", "");
    }
    return 0;
}

int SCT_Command_Status()
{
    header("** SCT COMMAND STATUS [# 0x%x] **", 33, 33);
    for (unsigned p = 0; p < gPagesRead; ++p) {
        SCT_CMD_STATUS_LOG(local_small_buf + p * kPage, p + 1);
        line("%s", "");
    }
    return 0;
}

int SCT_Data_Transfer()
{
    header("** SCT Data Transfer [# 0x%x] **", 33, 33);
    line("Currently Not Supported !!!\n");
    return 0;
}

// Addresses the table lacks return the fallback name and mark nothing present, so process_Logs
// never reads them.
const char *find_Log_Info(uint8_t address, uint16_t pages)
{
    for (LogInfoStruct *e = LogInfoStructTbl; e->address != 0xFF; ++e) {
        if (e->address != address) continue;
        e->present = 1;
        // A count above 255 keeps the most the table holds rather than wrapping to a few.
        e->pages = pages > 0xFF ? 0xFF : static_cast<uint8_t>(pages);
        return e->name;
    }
    return "UNSUPPORTED LOG PAGE";
}

// The flag is 1 for logs read with SMART READ LOG. Unknown addresses give 0xFF.
void find_Log_Type(uint8_t address, uint8_t *out)
{
    for (const LogInfoStruct *e = LogInfoStructTbl; e->address != 0xFF; ++e) {
        if (e->address == address) {
            *out = e->smartFlag;
            return;
        }
    }
    *out = 0xFF;
}

namespace {

// Logs whose every page ends in a checksum byte (ACS); the directory, device statistics and
// the SCT logs have none.
bool logHasChecksum(uint8_t address)
{
    switch (address) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x09:
    case 0x10:
    case 0x11: return true;
    default: return false;
    }
}

}  // namespace

bool VtrlCheckLogPages(uint8_t address, const uint8_t *pages, unsigned count)
{
    // Logs without a checksum pass without any check.
    if (!logHasChecksum(address)) return true;
    bool good = true;
    for (unsigned p = 0; p < count; ++p) {
        // Each 512-byte page is checked separately, and every failing page is reported before the
        // result is returned.
        if (VtrlStructureChecksumGood(pages + p * kPage)) continue;
        line("\n! Log 0x%02X Page %u RETURNED DATA THAT FAILS ITS CHECKSUM !", address, p);
        good = false;
    }
    return good;
}

int process_Logs(int fd, uint8_t address, int all)
{
    // The table is walked in its own order. With all set, every present log is read; otherwise
    // only the one address. An address that is not present does nothing and returns 0.
    clear_screen();
    for (LogInfoStruct *e = LogInfoStructTbl; e->address != 0xFF; ++e) {
        if (!e->present || (!all && e->address != address)) continue;
        // Pages beyond what local_small_buf holds are not read.
        unsigned pages = e->pages < kLogBufferPages ? e->pages : kLogBufferPages;
        if (pages == 0) continue;
        int rc = kSataOk;
        // For 0xE1, rc stays kSataOk, so its handler still prints its header and notice.
        if (e->address == 0xE1) {
            // Drives abort a read of the SCT data transfer log outside an SCT command, and
            // its handler decodes nothing: reading it would only report a failure.
        } else if (e->smartFlag) {
            // One command reads the whole log.
            rc = VtrlSmartReadLog(fd, e->address, static_cast<uint8_t>(pages), local_small_buf);
        } else {
            // Reading stops at the first page that fails.
            for (unsigned p = 0; p < pages && rc == kSataOk; ++p)
                rc = VtrlReadLog(fd, e->address, static_cast<uint8_t>(p), 1, 0, local_small_buf + p * kPage);
        }
        // Say what failed: the screen was just cleared, and a host's failure reaches only the log.
        if (rc != kSataOk) {
            line("\n!! Failed Reading Log Page 0x%02X (%s) !!", e->address, e->name);
            return rc;
        }
        // A checksum failure stops before decoding and skips the rest of the table.
        if (!VtrlCheckLogPages(e->address, local_small_buf, pages)) return kSataPassThroughFailed;
        // This must precede the handler, which reads gLog and gPagesRead for its header and page
        // loops.
        VtrlSetDecodedLog(e->address, pages);
        rc = e->handler();
        // A handler's failure also ends the walk.
        if (rc != 0) return rc;
    }
    return 0;
}

namespace {

// Reads one line of at most outSize-1 characters; false at end of input. A longer line is
// consumed whole and its full length reported; a NUL byte makes the line unacceptable (it
// would end the text early and leave the rest of the line for the next question).
bool readMenuLine(char *out, size_t outSize, size_t *length, bool *hasNul)
{
    FILE *in = hostStdin();
    size_t len = 0;
    bool any = false;
    *hasNul = false;
    int c;
    while ((c = fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\0') *hasNul = true;
        // At most outSize-1 characters are stored, but len counts every character, so callers can
        // reject an overlong line.
        if (len + 1 < outSize) out[len] = static_cast<char>(c);
        ++len;
    }
    // The terminator goes right after the stored text, whatever len reached.
    out[len < outSize ? len : outSize - 1] = '\0';
    *length = len;
    // False only when input ends before any character; a last line without a newline is still
    // returned.
    return any;
}

}  // namespace

const char *getUsrInput()
{
    // Static storage: the returned text stays valid until the next call overwrites it.
    static char accepted[10];
    char text[80];
    VtrlConsole("\n");
    for (;;) {
        VtrlConsole("ENTER the LOG Address [e.g 0xAA ; q => quit ; a => all] : ");
        size_t len = 0;
        bool hasNul = false;
        // Passing one byte less than the buffer bounds stored text at 78 characters.
        if (!readMenuLine(text, sizeof text - 1, &len, &hasNul)) return nullptr;
        if (hasNul) {
            line("ERROR : ENTER Input in correct Format !!! ");
            continue;
        }
        // An empty line and lengths 2-3 reach the format error below. A single character other
        // than a or q, or four characters without "0x", just repeat the question.
        if (len > 4) {
            line("ERROR : Input out of range !!! ");
            continue;
        }
        if (len == 1) {
            if (text[0] == 'a' || text[0] == 'q') break;
            continue;
        }
        if (len == 4) {
            // Only the prefix is checked here. strtoul later stops at the first non-hex character,
            // so "0xZZ" selects address 0.
            if (strncmp(text, "0x", 2) == 0) break;
            continue;
        }
        line("ERROR : ENTER Input in correct Format !!! ");
    }
    // At most four characters were accepted.
    memcpy(accepted, text, 5);
    return accepted;
}

namespace {

// Page counts of the SMART log directory, for the logs the table reads with SMART READ
// LOG: many drives list those only there and leave them 0 in the general-purpose directory.
bool readSmartDirectory(int fd, uint8_t *dir)
{
    // Word 82 bit 0 (SMART supported) and word 85 bit 0 (SMART enabled) must both be set before
    // SMART READ LOG is tried.
    if (!VtrlIdBit(idData, 82, 0) || !VtrlIdBit(idData, 85, 0)) return false;
    return VtrlSmartReadLog(fd, 0, 1, dir) == kSataOk;
}

}  // namespace

int display_Logs(int fd)
{
    VtrlPrintIdInfoSummary(idData);
    // Static so the pages persist between rounds.
    static uint8_t directory[kPage];
    static uint8_t smartDirectory[kPage];
    for (;;) {
        // Read again every round, so each listing shows the directory as it is now.
        int rc = VtrlReadLog(fd, 0, 0, 1, 0, directory);
        if (rc != kSataOk) {
            VtrlPrintStr("!! Read LOG_DIRECTORY Failed !!");
            return rc;
        }
        bool haveSmartDirectory = readSmartDirectory(fd, smartDirectory);
        // What was present in an earlier directory (of this drive or another) says nothing now.
        for (LogInfoStruct *e = LogInfoStructTbl; e->address != 0xFF; ++e) e->present = e->pages = 0;
        line("\nLogging Version: %u\n", VtrlGetWord(directory, 0));
        line("LOG DIRECTORY");
        line("%s", repeat('*', 62).c_str());
        line("  LOG |  LEN | LOG DESCRIPTION");
        line("******|******|%s", repeat('*', 48).c_str());
        for (unsigned a = 1; a <= 254; ++a) {
            // Addresses 0x80-0xDF are never listed or marked present, so they can never be read.
            if (a >= 0x80 && a < 0xE0) continue;
            // Word a of the directory is the page count of log a.
            uint16_t pages = VtrlGetWord(directory, 2 * a);
            uint8_t smartFlag = 0;
            find_Log_Type(static_cast<uint8_t>(a), &smartFlag);
            // The SMART directory holds one count byte per address, at byte 2a. It is consulted
            // only for logs read with SMART READ LOG.
            if (pages == 0 && smartFlag == 1 && haveSmartDirectory) pages = smartDirectory[2 * a];
            if (pages == 0) continue;
            // find_Log_Info marks the entry present while it is listed, so only listed logs can be
            // read.
            line(" 0x%02X | 0x%02X | %s ", a, pages, find_Log_Info(static_cast<uint8_t>(a), pages));
        }
        line("%s", "");
        const char *input = getUsrInput();
        if (!input || strcmp(input, "q") == 0) return 0;
        bool all = strcmp(input, "a") == 0;
        uint8_t address = 0;
        if (!all) {
            // input+2 skips the "0x" that getUsrInput required.
            address = static_cast<uint8_t>(strtoul(input + 2, nullptr, 16));
            line("%s", "");
        }
        // The result is not used: failures have already been printed, and the menu comes back.
        process_Logs(fd, address, all);
        VtrlConsole("\n...Press ENTER To Continue...");
        int c = fgetc(hostStdin());
        while (c != EOF && c != '\n') c = fgetc(hostStdin());
        if (c == EOF) return 0;
        clear_screen();
    }
}

// Works on the drive open as deviceFd.
int satacmnd_logs() { return display_Logs(deviceFd); }
