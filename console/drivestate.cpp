#include "drivestate.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "discovery.h"
#include "hostio.h"
#include "idwords.h"
#include "options.h"
#include "output.h"
#include "vtrl_satacmnds.h"

uint16_t portNum = kNoPort;
int deviceFd = -1;
uint8_t idData[kIdDataSize];
uint8_t isPrimary = 0;
uint8_t address_mode_48 = 0;
uint64_t max_addressable_sectors = 0;
char model[41], fw[9], serial[21];

namespace {

constexpr int kExitOk = 0;

// What the signal handler may touch besides the descriptors: a text, no stdio.
const char *volatile gStopNote = nullptr;

void writeRaw(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// Every signal that ends the process by default and that an operator's situation sends: Ctrl-C,
// kill, a terminal or SSH connection that drops, a reader of the output that went away.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

void selectEntry(uint32_t i, int fd)
{
    DeviceListEntry &e = devList[i];
    if (e.fd >= 0 && e.fd != fd) {
        if (e.fd == deviceFd) deviceFd = -1;
        hostClose(e.fd);
    }
    e.fd = fd;
    memcpy(idData, e.identifyData, kIdDataSize);
    isPrimary = e.isPrimary;
    deviceFd = fd;
}

// Opens entry i's node and selects it: the handle, or -1 (said why) when it cannot be opened.
int openAndSelect(uint32_t i)
{
    int fd = hostSysOpen(devList[i].devPath, O_RDONLY);
    if (fd < 0) {
        VtrlConsole("\r\nfailed to open file %s", devList[i].devPath);
        return -1;
    }
    selectEntry(i, fd);
    return fd;
}

// Opens a node and reads its IDENTIFY data; the handle when the drive there is the one wanted.
int openIfSameDrive(const char *devPath, const uint8_t *wanted, uint8_t *identify, int *identifyResult)
{
    int fd = hostSysOpen(devPath, O_RDONLY);
    if (fd < 0) return -1;
    int rc = VtrlGetId(fd, identify);
    if (rc == kSataOk && VtrlSameDrive(identify, wanted)) return fd;
    if (rc != kSataOk) *identifyResult = rc;
    hostClose(fd);
    return -1;
}

void adopt(int index, int fd, const uint8_t *identify)
{
    DeviceListEntry &e = devList[index];
    e.fd = fd;
    VtrlDescribeEntry(e, identify);
    memcpy(idData, identify, kIdDataSize);
    isPrimary = e.isPrimary;
    deviceFd = fd;
    if (portNum != kNoPort) portNum = static_cast<uint16_t>(index);  // the shell's selection follows
}

// A serial that two devices answer with names neither: whichever is taken, it may be the wrong
// one. Every device that answered counts, supported or not.
bool serialIsAmbiguous(const char *serialNumber)
{
    std::vector<const char *> nodes;
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i)
        if (devList[i].answered && strcmp(devList[i].serialStr, serialNumber) == 0) nodes.push_back(devList[i].devPath);
    if (nodes.size() < 2) return false;
    VtrlFormat("\n!! Serial Number %.20s Is Reported By More Than One Device:", serialNumber);
    VtrlPrint("\n");
    for (const char *node : nodes) {
        VtrlFormat("!!   %s", node);
        VtrlPrint("\n");
    }
    VtrlPrintStr("!! No Device Selected: Use '-d <ID>' With The ID That '-devscan' Shows !!\n");
    return true;
}

}  // namespace

void initDeviceProperties()
{
    if (VtrlIdBit(idData, 83, 10)) {
        address_mode_48 = 1;
        max_addressable_sectors = VtrlIdWords(idData, 100, 4);
    } else {
        address_mode_48 = 0;  // the drive selected before may have had it
        max_addressable_sectors = VtrlIdWords(idData, 60, 2);
    }
}

void VtrlPrintIdInfoSummary(const uint8_t *identify)
{
    VtrlIdentifyText(identify, model, sizeof model, kIdModel.byteOffset, kIdModel.length, false);
    VtrlIdentifyText(identify, serial, sizeof serial, kIdSerial.byteOffset, kIdSerial.length, true);
    VtrlIdentifyText(identify, fw, sizeof fw, kIdFirmware.byteOffset, kIdFirmware.length, false);
    VtrlRenderer().driveSummary({model, fw, serial});
}

int VtrlCheckIfSupported() { return VtrlCheckIfSupportedData(idData); }

int getFd()
{
    if (fwDownloadDev) return VtrlGetFdFromSerialNum(fwDeviceName);
    if (portNum != kNoPort) return VtrlGetFdFromPortNum(portNum);
    return VtrlGetFirstSSD();
}

int VtrlGetFirstSSD()
{
    if (numSupportedDevices == 0) return -1;
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        if (!devList[i].isSupported) continue;
        return openAndSelect(i);
    }
    return -1;
}

// The whole serial must match: a longer argument that begins with a 20-character serial names
// no drive, so a typo never selects one to erase.
int VtrlGetFdFromSerialNum(const char *serialNumber)
{
    if (!serialNumber) {
        VtrlConsole("\r\nVtrlGetFdFromSerialNum: Invalid parmater");
        return -1;
    }
    if (serialIsAmbiguous(serialNumber)) return kSelectionAmbiguous;
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        if (!devList[i].isSupported || strcmp(devList[i].serialStr, serialNumber) != 0) continue;
        VtrlConsole("Found %s\n", serialNumber);
        return openAndSelect(i);
    }
    return -1;
}

int VtrlGetFdFromPortNum(uint32_t index)
{
    if (numDevices == 0 || index > numDevices - 1) {
        VtrlConsole("\r\nportNumber %u > %u", index, numDevices - 1);
        return -1;
    }
    if (!devList[index].answered) {
        VtrlConsole("\r\nDevice %u (%s) did not answer IDENTIFY DEVICE during the scan", index,
                    devList[index].devPath);
        return -1;
    }
    int fd = hostSysOpen(devList[index].devPath, O_RDONLY);
    if (fd < 0) {
        VtrlConsole("\r\nCan't open file %s, errno=%u", devList[index].devPath, static_cast<unsigned>(errno));
        return -1;
    }
    selectEntry(index, fd);
    return fd;
}

void VtrlPrintSelectedDrive(const char *lead)
{
    int index = VtrlEntryOfFd(deviceFd);
    char modelText[41], serialText[21];
    get_Identify_Str(idData, modelText, sizeof modelText, 54, 40);
    get_Identify_Str(idData, serialText, sizeof serialText, 20, 20);
    // The node may take most of the line buffer: each part is printed on its own.
    VtrlFormat("%s%s", lead, index >= 0 ? devList[index].devPath : "(node unknown)");
    VtrlPrint("");
    VtrlFormat(" - Model[%s] - S/N[%s]", modelText, serialText);
    VtrlPrint("\n");
}

// The scan closed every node it probed: whatever answers at the node now may be another drive
// (swapped in a bay, or given the name of one that left). Only the drive the scan listed
// there may be used.
int VtrlIdentifySelectedDrive()
{
    uint8_t fresh[kIdDataSize];
    int rc = VtrlGetId(deviceFd, fresh);
    if (rc != kSataOk) return rc;
    int index = VtrlEntryOfFd(deviceFd);
    if (index >= 0) {
        DeviceListEntry &e = devList[index];
        if (!VtrlSameDrive(fresh, e.identifyData)) {
            char found[21], foundModel[41];
            get_Identify_Str(fresh, found, sizeof found, 20, 20);
            get_Identify_Str(fresh, foundModel, sizeof foundModel, 54, 40);
            VtrlFormat("\n!! %s Now Holds Model[%s] S/N[%s], Not The Drive Listed There", e.devPath, foundModel, found);
            VtrlPrint("\n");
            VtrlFormat("!! (Model[%s] S/N[%s]): Nothing Is Sent To It !!\n", e.modelStr, e.serialStr);
            VtrlPrint("\n");
            if (strcmp(found, e.serialStr) == 0 && strcmp(foundModel, e.modelStr) == 0) {
                // A clone: only the World Wide Name tells the two apart.
                VtrlFormat("!! The Two Differ In Their World Wide Name: %016llX Now, %016llX Listed !!\n",
                           static_cast<unsigned long long>(VtrlIdWorldWideName(fresh)),
                           static_cast<unsigned long long>(VtrlIdWorldWideName(e.identifyData)));
                VtrlPrint("\n");
            }
            return kSelectionDriveChanged;
        }
        VtrlDescribeEntry(e, fresh);  // the firmware revision may have changed since the scan
    }
    memcpy(idData, fresh, kIdDataSize);
    return kSataOk;
}

int VtrlReopenSelectedDrive(int *fd, bool quiet)
{
    char serialWanted[21];
    get_Identify_Str(idData, serialWanted, sizeof serialWanted, 20, 20);
    uint8_t wanted[kIdDataSize];
    memcpy(wanted, idData, kIdDataSize);
    int index = VtrlEntryOfFd(*fd);
    if (*fd >= 0) hostClose(*fd);
    if (deviceFd == *fd) deviceFd = -1;
    *fd = -1;
    uint8_t identify[kIdDataSize];
    int identifyResult = 1;
    if (index >= 0) {
        devList[index].fd = -1;
        int newFd = openIfSameDrive(devList[index].devPath, wanted, identify, &identifyResult);
        if (newFd >= 0) {
            adopt(index, newFd, identify);
            *fd = newFd;
            return 0;
        }
    }
    VtrlBuildDeviceList();
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        if (!devList[i].answered || !VtrlSameDrive(devList[i].identifyData, wanted)) continue;
        int newFd = openIfSameDrive(devList[i].devPath, wanted, identify, &identifyResult);
        if (newFd < 0) continue;
        adopt(static_cast<int>(i), newFd, identify);
        *fd = newFd;
        return 0;
    }
    if (!quiet) {
        VtrlFormat("\n  !! Drive S/N[%s] Not Found After HOT-PLUG.\n", serialWanted);
        VtrlPrint("\n");
    }
    return identifyResult;
}

bool VtrlRereadSelectedDrive(int *fd)
{
    uint8_t fresh[kIdDataSize];
    if (*fd >= 0 && VtrlGetId(*fd, fresh) == kSataOk && VtrlSameDrive(fresh, idData)) {
        memcpy(idData, fresh, kIdDataSize);
        int index = VtrlEntryOfFd(*fd);
        if (index >= 0) VtrlDescribeEntry(devList[index], fresh);
        return true;
    }
    return VtrlReopenSelectedDrive(fd, true) == 0;
}

void VtrlInstallSignalHandlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = signal_handler;
    sa.sa_mask = stopSignals();
    for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

StopEndsAsFailure::StopEndsAsFailure() : previous_(VtrlShellMode()) { VtrlSetShellMode(false); }
StopEndsAsFailure::~StopEndsAsFailure() { VtrlSetShellMode(previous_); }

StopNote::StopNote(const char *text) : previous_(gStopNote) { gStopNote = text; }
StopNote::~StopNote() { gStopNote = previous_; }

StopSignalsDeferred::StopSignalsDeferred()
{
    sigset_t held = stopSignals();
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

// A stop that came in meanwhile is delivered here, and the handler ends the process.
StopSignalsDeferred::~StopSignalsDeferred() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

bool StopSignalsDeferred::stopRequested() const
{
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return false;
    for (int sig : kStopSignals)
        if (sigismember(&pending, sig) == 1) return true;
    return false;
}

void VtrlExit()
{
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        DeviceListEntry &e = devList[i];
        if (e.fd >= 0) {
            if (e.fd == deviceFd) deviceFd = -1;
            hostClose(e.fd);
            e.fd = -1;
        }
    }
    if (deviceFd >= 0) {
        hostClose(deviceFd);
        deviceFd = -1;
    }
    VtrlCloseLog();
}

void signal_handler(int sig)
{
    if (sig == 0) {
        // The shell's quit: an ordinary call, so the orderly close is safe.
        VtrlExit();
        VtrlPrintStr("\n");
        exit(kExitOk);
    }
    // Only async-signal-safe calls from here on: the signal may have interrupted stdio.
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i)
        if (devList[i].fd >= 0 && devList[i].fd != deviceFd) close(devList[i].fd);
    if (deviceFd >= 0) close(deviceFd);
    const int logFd = VtrlLogFdForSignal();
    // With --json standard output carries one document, the error one prepared for this signal.
    const char *document = VtrlStopDocumentForSignal(sig);
    if (const char *note = gStopNote) {
        size_t len = 0;
        while (note[len] != '\0') ++len;
        if (!document) writeRaw(STDOUT_FILENO, note, len);
        if (logFd >= 0) writeRaw(logFd, note, len);
    }
    if (logFd >= 0) close(logFd);
    if (document) {
        size_t len = 0;
        while (document[len] != '\0') ++len;
        writeRaw(STDOUT_FILENO, document, len);
    } else {
        writeRaw(STDOUT_FILENO, "\n\n", 2);
    }
    // A command-line operation cut short has not succeeded: say so in the exit status.
    _exit(VtrlShellMode() ? kExitOk : 128 + sig);
}
