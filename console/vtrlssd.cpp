#include "vtrlssd.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "erase.h"
#include "ffu.h"
#include "hostio.h"
#include "identify.h"
#include "idwords.h"
#include "options.h"
#include "output.h"
#include "shell.h"
#include "smart.h"
#include "usage.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitMissingArgument = 6;
constexpr int kExitBadOption = 7;
constexpr int kExitFileError = 12;
constexpr int kExitNotSupported = 19;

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
        const int rc = VtrlDisplayIDSummary(idData);
        // The selection by serial or the first supported drive leaves portNum unset: the handle tells.
        const int index = VtrlEntryOfFd(deviceFd);
        if (rc == 0 && VtrlRenderer().wantsDocument())
            VtrlRenderer().document("torvik-identify/1",
                                    VtrlIdentifyDocument(index >= 0 ? devList[index].devPath : nullptr, idData));
        return rc;
    }
    if (smartAttributesCommand) return VtrlDisplaySMARTAttributes(deviceFd);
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
    get_Identify_Str(identify, text, sizeof text, kIdModel.byteOffset, kIdModel.length);
    return strncmp(text, kVantrelModelPrefix, strlen(kVantrelModelPrefix)) == 0;
}

}  // namespace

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
        } else if (strcmp(arg, "-sa") == 0) {
            smartAttributesCommand = 1;
        } else if (strcmp(arg, "--json") == 0) {
            jsonOutput = 1;
        } else {
            VtrlConsole("Unknown Option Specified on Command Line. Option = %s\n\n", arg);
            return kExitBadOption;
        }
    }
    return 0;
}

namespace {

int runMain(int argc, char **argv);

bool wantsJson(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--json") == 0) return true;
    return false;
}

// A JSON document is made by the reports only: an operation's questions must reach the operator.
bool jsonFitsTheRun()
{
    const bool report = doDevscan || idSummaryCommand || smartAttributesCommand;
    const bool operation = fwDownload || secureErase || do_Perform_Sanitize_Device || do_trim_all;
    if (report && !operation) return true;
    VtrlPrintStr("\n!! '--json' Goes With -devscan, -ids Or -sa, Without An Operation That Changes The Drive !!\n");
    return false;
}

}  // namespace

int torvikMain(int argc, char **argv)
{
    int rc = 0;
    if (argc > 1 && VtrlInfoOption(argv[1], &rc)) return rc;
    // Chosen before the first message, so that nothing but the document reaches standard output.
    const bool json = wantsJson(argc, argv);
    VtrlSelectOutput(json ? OutputFormat::Json : OutputFormat::Text);
    rc = runMain(argc, argv);
    VtrlRenderer().finish(rc);
    return rc;
}

namespace {

int runMain(int argc, char **argv)
{
    int rc = 0;
    VtrlSetShellMode(argc <= 1);
    VtrlInstallSignalHandlers();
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
    if (jsonOutput && !displayUsage && !jsonFitsTheRun()) {
        VtrlExit();
        return kExitBadOption;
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

}  // namespace
