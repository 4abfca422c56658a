// The shell's SMART attribute table (sa) and captive self-tests (sst, est).
#include "smart.h"

#include <cstring>
#include <string>

#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "idwords.h"
#include "options.h"
#include "output.h"
#include "vtrl_satacmnds.h"

// The maker's attribute names, scanned in order by VtrlGetSmartTblInfo. The id-0 entry must stay
// last, because the scan stops there and its name becomes the answer for every id the table does
// not list.
const SmartInfoStruct SmartInfoStructTbl[] = {
    {1, "Raw Read Error Rate"},
    {2, "Throughput Performance"},
    {5, "Re-allocated Sector Count"},
    {9, "Power-On Hours Count"},
    {12, "Power Cycle Count"},
    {170, "Reserved Block / Page Count"},
    {171, "Program Fail Count"},
    {172, "Erase Fail Count"},
    {173, "Wear Leveling Count"},
    {174, "Unexpected Power Loss Count"},
    {183, "SATA Interface Downshift"},
    {184, "End/End Error Det/Cor Count"},
    {187, "Reported UECC Errors"},
    {188, "Command Timeout Count"},
    {195, "ECC-on-the-fly Count"},
    {196, "Re-allocated Sector Event"},
    {197, "Current Pending Sector Count"},
    {198, "Offline Scan UECC Count"},
    {199, "UDMA CRC Count"},
    {230, "% of Total Write/Erase Count"},
    {232, "% Spare Blocks Remaining"},
    {233, "Maximum Number of Writes"},
    {234, "Total % BC Write/Erase Count"},
    {241, "Total LBA's Written"},
    {242, "Total LBA's Read"},
    {0, "UNKNOWN ATTRIBUTE"},
};

namespace {

// The names the common tools give an SSD's attributes, for reports read beside theirs; ids an
// SSD does not use (spin-up, head flying) have none.
const SmartInfoStruct kStandardNames[] = {
    {1, "Raw_Read_Error_Rate"},
    {2, "Throughput_Performance"},
    {3, "Spin_Up_Time"},
    {4, "Start_Stop_Count"},
    {5, "Reallocated_Sector_Ct"},
    {9, "Power_On_Hours"},
    {12, "Power_Cycle_Count"},
    {13, "Read_Soft_Error_Rate"},
    {175, "Program_Fail_Count_Chip"},
    {176, "Erase_Fail_Count_Chip"},
    {177, "Wear_Leveling_Count"},
    {178, "Used_Rsvd_Blk_Cnt_Chip"},
    {179, "Used_Rsvd_Blk_Cnt_Tot"},
    {180, "Unused_Rsvd_Blk_Cnt_Tot"},
    {181, "Program_Fail_Cnt_Total"},
    {182, "Erase_Fail_Count_Total"},
    {183, "Runtime_Bad_Block"},
    {184, "End-to-End_Error"},
    {187, "Reported_Uncorrect"},
    {188, "Command_Timeout"},
    {190, "Airflow_Temperature_Cel"},
    {192, "Power-Off_Retract_Count"},
    {194, "Temperature_Celsius"},
    {195, "Hardware_ECC_Recovered"},
    {196, "Reallocated_Event_Count"},
    {197, "Current_Pending_Sector"},
    {198, "Offline_Uncorrectable"},
    {199, "UDMA_CRC_Error_Count"},
    {203, "Run_Out_Cancel"},
    {204, "Soft_ECC_Correction"},
    {205, "Thermal_Asperity_Rate"},
    {228, "Power-off_Retract_Count"},
    {232, "Available_Reservd_Space"},
    {233, "Media_Wearout_Indicator"},
    {241, "Total_LBAs_Written"},
    {242, "Total_LBAs_Read"},
    {250, "Read_Error_Retry_Rate"},
};

}  // namespace

// Linear scan of kStandardNames that returns null for an id it lacks, such as 170, so callers must
// test the result.
const char *VtrlSmartStandardName(uint8_t id)
{
    for (const SmartInfoStruct &e : kStandardNames)
        if (e.id == id) return e.name;
    return nullptr;
}

// Three-step fallback: id 5 gets the maker's name, id 194 gets "Temperature_Celsius" from the
// common list, and an id in neither, such as 100, keeps the end entry's "UNKNOWN ATTRIBUTE" that
// VtrlGetSmartTblInfo stored in name.
const char *VtrlSmartAttributeName(uint8_t id)
{
    const char *name = nullptr;
    const int index = VtrlGetSmartTblInfo(id, &name);
    // The maker's names first; where they have none, the common one rather than no name.
    if (SmartInfoStructTbl[index].id != 0) return name;
    const char *standard = VtrlSmartStandardName(id);
    return standard ? standard : name;
}

namespace {

// Subcommands for SMART EXECUTE OFF-LINE IMMEDIATE. The shell runs the captive pair; short offline
// only joins the short case when the polling time is picked.
constexpr uint8_t kShortCaptive = 0x81;
constexpr uint8_t kExtendedCaptive = 0x82;
constexpr uint8_t kShortOffline = 0x01;

// Bit 0 of IDENTIFY word 85, taken from the global idData, so it reflects the last IDENTIFY read
// into that buffer.
bool smartEnabledInIdentify() { return (VtrlIdWord(idData, 85) & 0x0001) != 0; }

// Enables SMART when IDENTIFY says it is off; false (message printed) when that fails.
bool ensureSmartEnabled(int fd)
{
    if (smartEnabledInIdentify()) return true;
    if (VtrlSmartEnableOperations(fd) == kSataOk) return true;
    VtrlPrintStr("\n  !! SMART Feature Set Is Disabled.\n");
    return false;
}

// Prints prefix, then count copies of fill, then a newline; printRow('*', 79, "\n") puts a blank
// line before a 79-star rule.
void printRow(char fill, unsigned count, const char *prefix = "")
{
    VtrlFormat("%s%s", prefix, std::string(count, fill).c_str());
    VtrlPrint("\n");
}

// Polling time in minutes for the subcommand. An extended time of FFh means the drive gives
// it in bytes 375-376 instead.
unsigned pollingMinutes(const uint8_t *data, uint8_t subcommand)
{
    // Byte 372 holds the short polling time and byte 373 the extended one, both in minutes. For
    // example, 373 = 0x30 gives 48, while 0xFF sends the reader to the word at 375.
    if (subcommand == kShortCaptive || subcommand == kShortOffline) return data[372];
    if (data[373] != 0xFF) return data[373];
    return VtrlGetWord(data, 375);
}

// Reads a SMART data structure and checks its checksum: false (reported) when either fails.
bool readChecked(int fd, int (*read)(int, uint8_t *), uint8_t *page, const char *what)
{
    // The read callback fills page. A failing command returns false without a checksum message,
    // while a bad checksum is reported here under the caller's label; in both cases callers print
    // their own failure line.
    if (read(fd, page) != kSataOk) return false;
    if (VtrlStructureChecksumGood(page)) return true;
    VtrlReportChecksumFailure(what);
    return false;
}

}  // namespace

// Stops at the first matching id or at the id-0 end entry, so an id of 0 also lands on the end
// entry. name may be null when only the index is wanted.
int VtrlGetSmartTblInfo(uint8_t id, const char **name)
{
    int i = 0;
    while (SmartInfoStructTbl[i].id != 0 && SmartInfoStructTbl[i].id != id) ++i;
    if (name) *name = SmartInfoStructTbl[i].name;
    return i;
}

// Each threshold entry is kSmartEntrySize bytes from offset 2, with the id in its first byte and
// the threshold in its second. An absent id returns 0, the same value as a real threshold of 0.
uint8_t VtrlGetThresholdFromAttrId(uint8_t id, const uint8_t *thresholds)
{
    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const uint8_t *e = thresholds + 2 + i * kSmartEntrySize;
        if (e[0] == id) return e[1];
    }
    return 0;
}

// Prints one row per attribute in drive order. The first slot with id 0 ends the list, so any slot
// after an empty one is never shown.
void VtrlProcessSmartAttrData(const uint8_t *data, const uint8_t *thresholds)
{
    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const uint8_t *e = data + 2 + i * kSmartEntrySize;
        if (e[0] == 0) break;
        const char *name = VtrlSmartAttributeName(e[0]);
        // Entry layout: id at 0, flags word at 1-2, current value at 3, worst at 4 and a six-byte
        // raw count at 5-10.
        unsigned flags = VtrlGetWord(e, 1);
        unsigned long long raw = 0;
        // Least significant byte first: bytes 5 and 6 of 10h and 02h, with the rest zero, give
        // 0x0210, printed as 528.
        for (int b = 5; b >= 0; --b) raw = raw << 8 | e[5 + b];
        VtrlFormat(" %03d | %-28s | 0x%02X | %03d | %03d | %03d | %llu", e[0], name, flags, e[3], e[4],
                   VtrlGetThresholdFromAttrId(e[0], thresholds), raw);
        VtrlPrint("\n");
    }
}

namespace {

const char *selfTestType(uint8_t subcommand)
{
    switch (subcommand) {
    case 0x01: return "short offline";
    case 0x02: return "extended offline";
    case 0x03: return "conveyance offline";
    case 0x04: return "selective offline";
    case 0x81: return "short captive";
    case 0x82: return "extended captive";
    case 0x83: return "conveyance captive";
    case 0x84: return "selective captive";
    }
    return "other";
}

// The high nibble picks the name, so 0x73 reads "read failure" and 0xF4 "in progress"; the low
// nibble is the remaining-work count.
const char *selfTestStatus(uint8_t status)
{
    static const char *const kNames[16] = {"completed", "aborted by host", "interrupted by reset",
                                           "fatal error", "unknown failure", "electrical failure",
                                           "servo failure", "read failure", "handling damage",
                                           "reserved", "reserved", "reserved",
                                           "reserved", "reserved", "reserved",
                                           "in progress"};
    return kNames[status >> 4];
}

// The SMART self-test log (address 06h), newest first: 21 entries of 24 bytes from byte 2 in
// a ring whose newest entry byte 508 names (1-21; 0: none yet). Null when it cannot be read.
JsonValue selfTestLog(int fd)
{
    uint8_t log[512];
    // A failed read or a bad checksum yields null, so the document shows an unreadable log apart
    // from an empty one.
    if (VtrlSmartReadLog(fd, 0x06, 1, log) != kSataOk || !VtrlStructureChecksumGood(log)) return JsonValue::null();
    JsonValue tests = JsonValue::array();
    const unsigned newest = log[508];
    if (newest < 1 || newest > 21) return tests;
    for (unsigned k = 0; k < 21; ++k) {
        // Walks back from the newest entry with wrap-around: with newest 3, k=0 reads slot 2, k=2
        // reads slot 0 and k=3 reads slot 20.
        const uint8_t *e = log + 2 + 24 * ((newest - 1 + 21 - k) % 21);
        bool empty = true;
        // An all-zero entry is an unused slot and is skipped, so fewer than 21 tests may be
        // listed.
        for (unsigned b = 0; b < 24; ++b) empty = empty && e[b] == 0;
        if (empty) continue;
        JsonValue t = JsonValue::object();
        t.set("type", JsonValue::string(selfTestType(e[0])));
        t.set("status", JsonValue::string(selfTestStatus(e[1])));
        t.set("status_code", JsonValue::number(e[1]));
        // The low nibble counts tenths of the test still to run: status 0xF3 gives 30.
        t.set("remaining_percent", JsonValue::number((e[1] & 0x0F) * 10u));
        t.set("lifetime_hours", JsonValue::number(VtrlGetWord(e, 2)));
        const uint32_t lba = VtrlGetLong(e, 5);
        // Only statuses 3 to 8 (fatal error through handling damage) carry a failing LBA, and an
        // all-ones LBA still means none.
        t.set("failing_lba", (e[1] >> 4) >= 3 && (e[1] >> 4) <= 8 && lba != 0xFFFFFFFF ? JsonValue::number(lba)
                                                                                       : JsonValue::null());
        tests.push(std::move(t));
    }
    return tests;
}

JsonValue health(int fd)
{
    // status starts at -1 because VtrlSmartReturnStatus leaves it unchanged when the returned pair
    // matches neither known signature. That case reads "unknown", with passed null.
    int status = -1;
    JsonValue h = JsonValue::object();
    const bool read = VtrlSmartReturnStatus(fd, &status) == kSataOk;
    h.set("passed", read && (status == 0 || status == 1) ? JsonValue::boolean(status == 0) : JsonValue::null());
    h.set("status", JsonValue::string(!read ? "not read" : status == 0 ? "normal"
                                                       : status == 1   ? "threshold exceeded"
                                                                       : "unknown"));
    return h;
}

JsonValue attributeDocument(int fd, const uint8_t *data, const uint8_t *thresholds)
{
    JsonValue attributes = JsonValue::array();
    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const uint8_t *e = data + 2 + i * kSmartEntrySize;
        if (e[0] == 0) break;
        const unsigned flags = VtrlGetWord(e, 1);
        uint64_t raw = 0;
        for (int b = 5; b >= 0; --b) raw = raw << 8 | e[5 + b];
        // The lookup gives 0 both for a real 0 and for an id missing from the threshold sector;
        // the listed scan below tells the two apart.
        const uint8_t threshold = VtrlGetThresholdFromAttrId(e[0], thresholds);
        // As the common tools judge it: a threshold of 0 never fails.
        const char *status = threshold != 0 && e[3] <= threshold   ? "failing now"
                             : threshold != 0 && e[4] <= threshold ? "failed in the past"
                                                                   : "ok";
        // Status example: threshold 10, value 100 and worst 5 give "failed in the past", and value
        // 9 gives "failing now".
        JsonValue a = JsonValue::object();
        a.set("id", JsonValue::number(e[0]));
        a.set("name", JsonValue::string(VtrlSmartAttributeName(e[0])));
        const char *standard = VtrlSmartStandardName(e[0]);
        a.set("standard_name", standard ? JsonValue::string(standard) : JsonValue::null());
        a.set("flags", JsonValue::number(flags));
        a.set("prefailure", JsonValue::boolean(flags & 1));
        a.set("value", JsonValue::number(e[3]));
        a.set("worst", JsonValue::number(e[4]));
        // No entry in the threshold sector: the table shows 000, the document says there is none.
        bool listed = false;
        for (unsigned t = 0; t < kSmartEntries && !listed; ++t) listed = thresholds[2 + t * kSmartEntrySize] == e[0];
        a.set("threshold", listed ? JsonValue::number(threshold) : JsonValue::null());
        a.set("raw", JsonValue::number(raw));
        a.set("status", JsonValue::string(status));
        attributes.push(std::move(a));
    }
    JsonValue body = JsonValue::object();
    JsonValue device = JsonValue::object();
    // A negative index means fd matched no entry in devList, and the node is then an empty string.
    const int index = VtrlEntryOfFd(fd);
    device.set("node", JsonValue::string(index >= 0 ? devList[index].devPath : ""));
    device.set("model", JsonValue::string(model));
    device.set("serial", JsonValue::string(serial));
    device.set("firmware", JsonValue::string(fw));
    body.set("device", std::move(device));
    // health and selfTestLog send further commands to the drive while the document is built, after
    // the table has printed.
    body.set("health", health(fd));
    body.set("attributes", std::move(attributes));
    body.set("self_tests", selfTestLog(fd));
    return body;
}

}  // namespace

int VtrlDisplaySMARTAttributes(int fd)
{
    VtrlPrintIdInfoSummary(idData);
    if (!ensureSmartEnabled(fd)) return 1;
    // Thresholds are read before data, and both must pass their checksum before any row prints, so
    // a failed read never leaves a partial table.
    uint8_t thresholds[512], data[512];
    if (!readChecked(fd, VtrlSmartReadThresholds, thresholds, "SMART Read Attribute Thresholds")) {
        VtrlPrintStr("\n  !! SMART Read Attribute Thresholds failed.\n");
        return 1;
    }
    if (!readChecked(fd, VtrlSmartReadData, data, "SMART Read Data")) {
        VtrlPrintStr("\n  !! SMART Read Data failed.\n");
        return 1;
    }
    printRow('*', 79, "\n");
    VtrlPrintStr(" ID# | ATTRIBUTE DESCRIPTION        | FLAG |VALUE|WORST|THRES| RAW VALUE");
    VtrlPrintStr("*****|******************************|******|*****|*****|*****|*****************");
    VtrlProcessSmartAttrData(data, thresholds);
    printRow('*', 79);
    if (VtrlRenderer().wantsDocument()) VtrlRenderer().document("torvik-smart/1", attributeDocument(fd, data, thresholds));
    return 0;
}

int VtrlDoSMARTSelfTest(int fd, uint8_t subcommand)
{
    VtrlPrintIdInfoSummary(idData);
    // Bit 1 of IDENTIFY word 84 reports self-test support; without it no command is sent.
    if ((VtrlIdWord(idData, 84) & 0x0002) == 0) {
        VtrlPrintStr("\n  !! SMART Self-Test Is Not Supported By SSD.\n");
        return 1;
    }
    if (!ensureSmartEnabled(fd)) return 1;
    uint8_t data[512];
    if (!readChecked(fd, VtrlSmartReadData, data, "SMART Read Data")) {
        VtrlPrintStr("\n  !! SMART Read Data failed.\n");
        return 1;
    }
    // The warning appears only for the primary drive. silent skips the question, and a "no"
    // returns kSelfTestDeclined (8) before the test is issued.
    if (isPrimary) {
        VtrlPrintBangRow(63, "\n  ");
        VtrlPrintStr("  !! WARNING - EXECUTING SELF-TEST ON PRIMARY DEVICE           !!");
        VtrlPrintStr("  !!           OS MAY NOT RESPOND UNTILL SELF-TEST IS COMPLETE !!");
        VtrlPrintBangRow(63, "  ", "\n");
        if (!silent) {
            VtrlConsole("  Type 'yes' to confirm Self-Test - 'no' to abort: ");
            if (!getUsrConfYesNo()) {
                VtrlPrintStr("\n  !! Terminating Self-Test At User's Request.\n");
                return kSelfTestDeclined;
            }
        }
    }
    unsigned minutes = pollingMinutes(data, subcommand);
    VtrlFormat(subcommand == kShortCaptive || subcommand == kShortOffline
                   ? "\n  Issuing 'Short' SMART Self-Test [<=%u min]..."
                   : "\n  Issuing 'Extended' SMART Self-Test [<=%u min]...",
               minutes);
    VtrlPrint("");
    int rc;
    {
        // A captive test holds the drive until it ends, so the timeout grows with the polling
        // time: 2 minutes give 2*120+10 = 250. The braces end the guard right after this one
        // command.
        CommandTimeout captiveTest(minutes * 120 + 10);
        rc = VtrlSmartExecuteOfflineImmed(fd, subcommand);
    }
    // Any code other than kSataOk prints FAIL, and that same code is returned.
    if (rc != kSataOk) {
        VtrlFormat("FAILED!\n");
        VtrlPrint("");
        VtrlFormat("  ** FAIL ** FAIL ** FAIL ** FAIL ** FAIL **\n");
        VtrlPrint("");
    } else {
        VtrlFormat("COMPLETE!\n");
        VtrlPrint("");
        VtrlFormat("  ** PASS ** PASS ** PASS ** PASS ** PASS **\n");
        VtrlPrint("");
    }
    return rc;
}

// Each handler acts on the drive open in deviceFd.
int satacmnd_sa() { return VtrlDisplaySMARTAttributes(deviceFd); }
int satacmnd_sst() { return VtrlDoSMARTSelfTest(deviceFd, kShortCaptive); }
int satacmnd_est() { return VtrlDoSMARTSelfTest(deviceFd, kExtendedCaptive); }
