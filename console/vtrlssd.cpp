#include "vtrlssd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery.h"
#include "erase.h"
#include "ffu.h"
#include "hostio.h"
#include "identify.h"
#include "shell.h"
#include "usage.h"
#include "vtrl_satacmnds.h"

uint8_t displayUsage = 0;
uint8_t silent = 0;
uint8_t idSummaryCommand = 0;
uint8_t secureErase = 0;
uint8_t fwDownload = 0;
uint8_t fwDownloadMode = 7;
char fwFileName[128] = "";
uint8_t fwDownloadDev = 0;
char fwDeviceName[128] = "";
uint16_t portNum = kNoPort;
uint8_t doDevscan = 0;
uint8_t do_Perform_Sanitize_Device = 0;
uint8_t do_trim_all = 0;

int deviceFd = -1;
uint8_t idData[kIdDataSize];
uint8_t address_mode_48 = 0;
uint64_t max_addressable_sectors = 0;

char model[41], fw[9], serial[21];

namespace {

// What the signal handler may touch: plain descriptors, no stdio.
volatile sig_atomic_t gShellMode = 0;
const char *volatile gStopNote = nullptr;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitMissingArgument = 6;
constexpr int kExitBadOption = 7;
constexpr int kExitFileError = 12;
constexpr int kExitNotSupported = 19;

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

void installSignalHandlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = signal_handler;
    sa.sa_mask = stopSignals();
    for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

// Copies an argument into a fixed field; false when it does not fit.
bool copyArgument(char *field, size_t fieldSize, const char *arg)
{
    size_t len = strlen(arg);
    if (len >= fieldSize) return false;
    memcpy(field, arg, len + 1);
    return true;
}

int parseFirmwareOption(const char *path, bool segmented)
{
    if (!path) {
        VtrlPrintStr(segmented ? "Internal error: Firmware update file not found\n"
                               : "Internal error: Firmware update file not found.\n");
        return kExitMissingArgument;
    }
    if (!copyArgument(fwFileName, sizeof fwFileName, path)) {
        VtrlConsole("\nFirmware file path is longer than %zu characters.\n\n", sizeof fwFileName - 1);
        return kExitFileError;
    }
    int fd = hostFileOpen(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        VtrlConsole("\nError Opening the File '%s'. Please Check If File Exists In Given Path.\n\n", path);
        return kExitFileError;
    }
    hostClose(fd);
    fwDownload = 1;
    if (segmented) fwDownloadMode = 3;
    return 0;
}

// A run that changes a drive names it first, on the console and in the log: the drive the
// index or serial selected is the one that will be changed, and the log keeps which it was.
void nameTheDriveToBeChanged()
{
    if (fwDownload || secureErase || do_Perform_Sanitize_Device || do_trim_all) VtrlPrintSelectedDrive("Selected Drive: ");
}

int runOperation()
{
    nameTheDriveToBeChanged();
    if (fwDownload) {
        VtrlConsole("Starting Download\n");
        return VtrlDoFwDownload(deviceFd, fwFileName, fwDownloadMode);
    }
    if (idSummaryCommand) {
        return VtrlDisplayIDSummary(idData);
    }
    if (secureErase) {
        int rc = VtrlDoSecurityEraseUnit(deviceFd, 0, 1);
        // Sanitize runs in its place only when the erase plainly did not happen and left the
        // drive as it was: not after the operator's "no", nor with an outcome or a password in
        // doubt.
        if (rc != 0 && !securityEraseBarsFallback) rc = do_Sanitize_Device(deviceFd);
        return rc;
    }
    if (do_Perform_Sanitize_Device) return do_Sanitize_Device(deviceFd);
    if (do_trim_all) return do_Trim_All(deviceFd);
    return 0;
}

bool modelHasMakerPrefix(const uint8_t *identify)
{
    char text[41];
    get_Identify_Str(identify, text, sizeof text, 54, 40);
    return strncmp(text, kVantrelModelPrefix, strlen(kVantrelModelPrefix)) == 0;
}

}  // namespace

void VtrlSetShellMode(bool on) { gShellMode = on ? 1 : 0; }
bool VtrlShellMode() { return gShellMode != 0; }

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
    if (const char *note = gStopNote) {
        size_t len = 0;
        while (note[len] != '\0') ++len;
        writeRaw(STDOUT_FILENO, note, len);
        if (logFd >= 0) writeRaw(logFd, note, len);
    }
    if (logFd >= 0) close(logFd);
    writeRaw(STDOUT_FILENO, "\n\n", 2);
    // A command-line operation cut short has not succeeded: say so in the exit status.
    _exit(gShellMode ? kExitOk : 128 + sig);
}

void VtrlPrintUsage() { VtrlPrintStr("\nThis option is not supported."); }

int VtrlParseCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "-help") == 0) {
            displayUsage = 1;
            return 0;
        } else if (strcmp(arg, "-s") == 0) {
            silent = 1;
        } else if (strcmp(arg, "-ids") == 0) {
            idSummaryCommand = 1;
        } else if (strcmp(arg, "-se") == 0) {
            secureErase = 1;
        } else if (strcmp(arg, "-dev") == 0) {
            // Without a serial the run would go on with the default drive: refused like "-d".
            if (!next || *next == '\0') {
                VtrlPrintStr("!! Please Specify The Serial Number Of The Device To Be Selected !!\n");
                VtrlPrintStr("Usage: torvik <option> [-dev <serial number>]\n");
                return kExitMissingArgument;
            }
            ++i;
            // A serial number has 20 characters; a longer argument is cut to the field.
            snprintf(fwDeviceName, sizeof fwDeviceName, "%s", next);
            VtrlConsole("Using Device %s\n", fwDeviceName);
            fwDownloadDev = 1;
        } else if (strcmp(arg, "-ffu") == 0 || strcmp(arg, "-ffuseg") == 0) {
            int rc = parseFirmwareOption(next, strcmp(arg, "-ffuseg") == 0);
            if (rc != 0) return rc;
            ++i;
        } else if (strcmp(arg, "-sanitize") == 0) {
            do_Perform_Sanitize_Device = 1;
        } else if (strcmp(arg, "-trim") == 0) {
            do_trim_all = 1;
        } else if (strcmp(arg, "-d") == 0) {
            if (!next || *next == '\0') {  // "" would read as drive 0
                VtrlPrintStr("!! Please Specify Device-ID To Be Selected !!\n");
                VtrlPrintStr("Usage: torvik <option> [-d <device/port>]\n");
                return kExitMissingArgument;
            }
            ++i;
            long long n = VtrlGetNumber(next);
            if (n < 0 || n > 31) {
                VtrlConsole("\nInvalid drive number %s specified!\n", next);
                return kExitBadOption;
            }
            portNum = static_cast<uint16_t>(n);
        } else if (strcmp(arg, "-devscan") == 0) {
            doDevscan = 1;
        } else {
            VtrlConsole("Unknown Option Specified on Command Line. Option = %s\n\n", arg);
            return kExitBadOption;
        }
    }
    return 0;
}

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

int getFd()
{
    if (fwDownloadDev) return VtrlGetFdFromSerialNum(fwDeviceName);
    if (portNum != kNoPort) return VtrlGetFdFromPortNum(portNum);
    return VtrlGetFirstSSD();
}

void VtrlPrintIdInfoSummary(const uint8_t *identify)
{
    VtrlIdentifyText(identify, model, sizeof model, 27 * 2, 40, false);
    VtrlIdentifyText(identify, serial, sizeof serial, 10 * 2, 20, true);
    VtrlIdentifyText(identify, fw, sizeof fw, 23 * 2, 8, false);
    VtrlRenderer().driveSummary({model, fw, serial});
}

int torvikMain(int argc, char **argv)
{
    int rc = 0;
    if (argc > 1 && VtrlInfoOption(argv[1], &rc)) return rc;
    VtrlSelectOutput(OutputFormat::Text);
    gShellMode = argc <= 1 ? 1 : 0;
    installSignalHandlers();
    if (hostGetuid() != 0) {
        VtrlPrintStr("\nError: This utility must be run as root.\n");
        return kExitFailed;
    }
    if (!VtrlInit()) {
        VtrlConsole("\n! ERROR: Unable to create log file %s !", kLogFileName);
        return kExitFailed;
    }
    if (argc <= 1) {
        // The shell returns only when it could not start: that is no success.
        rc = process_main();
        VtrlExit();
        return rc;
    }
    rc = VtrlParseCommandLine(argc, argv);
    if (rc != 0) {
        VtrlExit();
        return rc;
    }
    if (displayUsage) {
        VtrlPrintUsage();
        VtrlExit();
        return kExitOk;
    }
    VtrlBuildDeviceList();
    if (doDevscan) {
        display_device_list(0);
        VtrlExit();
        return kExitOk;
    }
    int selected = getFd();
    if (selected < 0) {
        if (selected != kSelectionAmbiguous) VtrlPrintStr("\nError: No supported device found.");
        VtrlExit();
        return kExitFailed;
    }
    rc = VtrlIdentifySelectedDrive();
    if (rc == kSelectionDriveChanged) {
        VtrlExit();
        return kExitFailed;
    }
    if (rc != 0) {
        VtrlPrintStr("Device not found. Please attach a supported SSD before running the command.\n");
        VtrlExit();
        return kExitFailed;
    }
    initDeviceProperties();
    if (VtrlCheckIfSupported() != 0 && !modelHasMakerPrefix(idData)) {
        VtrlPrintStr("Error: Device is not a supported SSD.\n");
        VtrlExit();
        return kExitNotSupported;
    }
    rc = runOperation();
    VtrlExit();
    return rc;
}
