// The shell's SMART attribute table (sa) and captive self-tests (sst, est).
#include "smart.h"

#include <cstring>
#include <string>

#include "cmdline.h"
#include "drivestate.h"
#include "idwords.h"
#include "options.h"
#include "output.h"
#include "vtrl_satacmnds.h"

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

constexpr uint8_t kShortCaptive = 0x81;
constexpr uint8_t kExtendedCaptive = 0x82;
constexpr uint8_t kShortOffline = 0x01;

bool smartEnabledInIdentify() { return (VtrlIdWord(idData, 85) & 0x0001) != 0; }

// Enables SMART when IDENTIFY says it is off; false (message printed) when that fails.
bool ensureSmartEnabled(int fd)
{
    if (smartEnabledInIdentify()) return true;
    if (VtrlSmartEnableOperations(fd) == kSataOk) return true;
    VtrlPrintStr("\n  !! SMART Feature Set Is Disabled.\n");
    return false;
}

void printRow(char fill, unsigned count, const char *prefix = "")
{
    VtrlFormat("%s%s", prefix, std::string(count, fill).c_str());
    VtrlPrint("\n");
}

// Polling time in minutes for the subcommand. An extended time of FFh means the drive gives
// it in bytes 375-376 instead.
unsigned pollingMinutes(const uint8_t *data, uint8_t subcommand)
{
    if (subcommand == kShortCaptive || subcommand == kShortOffline) return data[372];
    if (data[373] != 0xFF) return data[373];
    return VtrlGetWord(data, 375);
}

// Reads a SMART data structure and checks its checksum: false (reported) when either fails.
bool readChecked(int fd, int (*read)(int, uint8_t *), uint8_t *page, const char *what)
{
    if (read(fd, page) != kSataOk) return false;
    if (VtrlStructureChecksumGood(page)) return true;
    VtrlReportChecksumFailure(what);
    return false;
}

}  // namespace

int VtrlGetSmartTblInfo(uint8_t id, const char **name)
{
    int i = 0;
    while (SmartInfoStructTbl[i].id != 0 && SmartInfoStructTbl[i].id != id) ++i;
    if (name) *name = SmartInfoStructTbl[i].name;
    return i;
}

uint8_t VtrlGetThresholdFromAttrId(uint8_t id, const uint8_t *thresholds)
{
    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const uint8_t *e = thresholds + 2 + i * kSmartEntrySize;
        if (e[0] == id) return e[1];
    }
    return 0;
}

void VtrlProcessSmartAttrData(const uint8_t *data, const uint8_t *thresholds)
{
    for (unsigned i = 0; i < kSmartEntries; ++i) {
        const uint8_t *e = data + 2 + i * kSmartEntrySize;
        if (e[0] == 0) break;
        const char *name = nullptr;
        VtrlGetSmartTblInfo(e[0], &name);
        unsigned flags = VtrlGetWord(e, 1);
        unsigned long long raw = 0;
        for (int b = 5; b >= 0; --b) raw = raw << 8 | e[5 + b];
        VtrlFormat(" %03d | %-28s | 0x%02X | %03d | %03d | %03d | %llu", e[0], name, flags, e[3], e[4],
                   VtrlGetThresholdFromAttrId(e[0], thresholds), raw);
        VtrlPrint("\n");
    }
}

int VtrlDisplaySMARTAttributes(int fd)
{
    VtrlPrintIdInfoSummary(idData);
    if (!ensureSmartEnabled(fd)) return 1;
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
    return 0;
}

int VtrlDoSMARTSelfTest(int fd, uint8_t subcommand)
{
    VtrlPrintIdInfoSummary(idData);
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
        CommandTimeout captiveTest(minutes * 120 + 10);
        rc = VtrlSmartExecuteOfflineImmed(fd, subcommand);
    }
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

int satacmnd_sa() { return VtrlDisplaySMARTAttributes(deviceFd); }
int satacmnd_sst() { return VtrlDoSMARTSelfTest(deviceFd, kShortCaptive); }
int satacmnd_est() { return VtrlDoSMARTSelfTest(deviceFd, kExtendedCaptive); }
