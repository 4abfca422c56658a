#include "guard.h"

#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "idwords.h"
#include "options.h"
#include "output.h"
#include "vtrl_satacmnds.h"

namespace {

constexpr int kRefused = 1;

std::string text(const uint8_t *identify, IdTextField field)
{
    char out[48];
    get_Identify_Str(identify, out, sizeof out, field.byteOffset, field.length);
    return out;
}

void printUses(const char *node, const DiskUseReport &uses)
{
    if (!uses.inUse()) return;
    VtrlPrintLine(std::string("\n  !! ") + node + " Is In Use By The Running System:");
    for (const std::string &line : VtrlDescribeDiskUses(uses)) VtrlPrintLine("  !!   " + line);
}

}  // namespace

std::string VtrlDriveDescription(const char *node, const uint8_t *identify)
{
    const uint64_t sectors = VtrlIdUserSectors(identify);
    const uint64_t bytes = sectors * VtrlIdLogicalSectorBytes(identify);
    return std::string(node) + " - Model[" + text(identify, kIdModel) + "] - S/N[" + text(identify, kIdSerial) + "] - " +
           VtrlCapacityText(bytes) + " (" + std::to_string(sectors) + " Sectors)";
}

DriveAtQuestion VtrlNameDriveAtQuestion(int fd)
{
    DriveAtQuestion d;
    const int index = VtrlEntryOfFd(fd);
    const char *node = index >= 0 ? devList[index].devPath : "(node unknown)";
    uint8_t fresh[kIdDataSize];
    const int rc = VtrlGetId(fd, fresh);
    if (rc != kSataOk) {
        VtrlPrintLine(std::string("\n  !! ") + node + " Did Not Answer IDENTIFY DEVICE: Nothing Is Done.");
        d.result = rc;
        return d;
    }
    if (!VtrlSameDrive(fresh, idData)) {
        VtrlPrintLine(std::string("\n  !! Another Drive Answers At ") + node + " Now: Model[" + text(fresh, kIdModel) +
                      "] S/N[" + text(fresh, kIdSerial) + "], Not Model[" + text(idData, kIdModel) + "] S/N[" +
                      text(idData, kIdSerial) + "]. Nothing Is Done.");
        d.result = kRefused;
        return d;
    }
    memcpy(idData, fresh, kIdDataSize);
    if (index >= 0) VtrlDescribeEntry(devList[index], fresh);
    initDeviceProperties();
    VtrlPrintLine("  Drive: " + VtrlDriveDescription(node, fresh));
    d.uses = VtrlDiskUses(node);
    isPrimary = d.holdsSystem() ? 1 : 0;
    if (index >= 0) devList[index].isPrimary = isPrimary;
    printUses(node, d.uses);
    return d;
}

bool VtrlConfirmForDrive(const char *prompt, const DriveAtQuestion &drive)
{
    if (silent) {
        if (!drive.inUse()) return true;
        VtrlPrintStr("  !! The Drive Is In Use: '-s' Does Not Skip This Question.");
    }
    VtrlConsole("%s", prompt);
    return getUsrConfYesNo() == 1;
}
