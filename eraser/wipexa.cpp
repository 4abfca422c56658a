#include "wipexa.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attempt.h"
#include "dialogue.h"
#include "drive_hold.h"
#include "flows.h"
#include "listing.h"
#include "properties.h"
#include "station.h"
#include "usage.h"
#include "verify.h"
#include "vtrl_front.h"

namespace {

const char kNotice[] = "Copyright (C) Vantrel. All rights reserved.";
const char kStars[] = "************************************************************************************";
static_assert(sizeof kStars - 1 == 84);

const char kWipexaStopped[] = "\nIncorrect option entered!!! Current execution of Wipexa is stoped.\n";
const char kFirmwareStopped[] = "\nIncorrect option entered!!! Current execution of Firmware Update is stoped.\n";

struct CommandWord {
    const char *word;
    COMMAND_TYPE type;
    const char *name;     // the banner's operation name
    const char *another;  // the question after each drive
};

const CommandWord kCommands[] = {
    {"se", COMMAND_SE, "Secure Erase", "\nDo you want to Secure Erase another drive (Y/N)?"},
    {"sanitize", COMMAND_SANITIZE, "Sanitize", "\nDo you want to Sanitize another drive (Y/N)?"},
    {"psid", COMMAND_PSID, "Crypto Erase", "\nDo you want to Crypto Erase another drive (Y/N)?"},
    {"ffu", COMMAND_FFU, "Firmware update", "\nDo you want to update Firmware on another drive (Y/N)?"},
    {"ml", COMMAND_MEDIA_LESS, "Firmware update", nullptr},
};

const CommandWord *commandOf(COMMAND_TYPE type)
{
    for (const CommandWord &c : kCommands)
        if (c.type == type) return &c;
    return nullptr;
}

// Copies an argument into a fixed field; false when it does not fit whole.
template <size_t N>
bool takeArgument(char (&field)[N], const char *argument)
{
    size_t length = strlen(argument);
    if (length >= N) return false;
    memcpy(field, argument, length + 1);
    return true;
}

bool isEraseCommand(COMMAND_TYPE type)
{
    return type == COMMAND_SE || type == COMMAND_SANITIZE || type == COMMAND_PSID;
}

void printBanner(COMMAND_TYPE type)
{
    if (type == COMMAND_PSID) {
        wxPrint("\nVantrel Crypto Erase Utility 1.03\n%s\n\n", kNotice);
        wxPrint("Crypto Erase is used to revert a Vantrel secure SSD back to an out-of-the-box\n");
        wxPrint("uninitialized, security-capable state. After a Crypto Erase, all user data will\n");
        wxPrint("be destroyed. To perform a Crypto Erase on a SSD, the drive's unique Physical \n");
        wxPrint("Security ID (PSID) is required. The PSID is a unique 32 character alphanumeric \n");
        wxPrint("string, which can be found on the drive label.\n\n");
    } else {
        wxPrint("\n%s\n%s\n", kNotice, commandOf(type)->name);
    }
    if (!isEraseCommand(type)) return;
    wxPrint("Warning: This utility will irrevocably destroy all data on your SSD.\n");
    wxPrint("%s\n", kStars);
    wxPrint("The serial number of the drive when this bootable was created is: %s", serialNumber);
    wxPrint("\n%s\n", kStars);
}

// The drive of row `row`, held for the job and opened afresh, so that what the operator is
// asked about is the drive that answers at that path now and no other job works on it. False
// (and a message) when another job has it or another drive answers there.
bool takeChosenDrive(int row, DriveHold &hold, VTRL_DEVICE_ASSET &asset)
{
    const int f = validDevIndex[row];
    if (!hold.take(devHandles[f], deviceList[f])) {
        attemptSettle(AttemptResult::Refused);
        return false;
    }
    VTRL_HANDLE fresh = nullptr;
    memset(&asset, 0, sizeof asset);
    if (vtrlOpenDevice(deviceList[f], &fresh) != VTRL_STATUS_SUCCESS ||
        vtrlGetDeviceAssetInfo(fresh, &asset) != VTRL_STATUS_SUCCESS) {
        if (fresh) vtrlCloseDevice(fresh);
        wxPrint("\nThe drive %s cannot be read any more\n", deviceList[f]);
        attemptSettle(AttemptResult::Failed);
        return false;
    }
    // The record names the drive that answers now, whatever follows.
    attemptDrive(deviceList[f], asset, geoInfo ? &geoInfo[f] : nullptr, fresh);
    const VTRL_DEVICE_ASSET &listed = assetInfo[f];
    if (strcmp(asset.serialNo, listed.serialNo) != 0 || strcmp(asset.productId, listed.productId) != 0) {
        wxPrint("\nThe drive at %s is no longer the drive listed (serial number %s, now %s); nothing was done\n",
                deviceList[f], printable(listed.serialNo, sizeof listed.serialNo).c_str(),
                printable(asset.serialNo, sizeof asset.serialNo).c_str());
        vtrlCloseDevice(fresh);
        attemptSettle(AttemptResult::Refused);
        return false;
    }
    if (devHandles[f]) vtrlCloseDevice(devHandles[f]);
    devHandles[f] = fresh;
    assetInfo[f] = asset;
    currDevIndex = f;
    currDevHandle = fresh;
    return true;
}

// The properties file's verdict on the drive's revision as it answers now; true when the
// update may go ahead. Said the same way for "ffu" and "ml".
bool updateAllowed(const VTRL_DEVICE_ASSET &asset, const char *lead)
{
    switch (updateStatusOfDrive(asset)) {
    case STATUS_CANNOT_UPDATE:
        wxPrint("%sThe selected SSD doesn't have the correct firmware for this update", lead);
        attemptSettle(AttemptResult::Refused);
        return false;
    case STATUS_UPTODATE:
        // Nothing to do is what was asked for.
        wxPrint("%sthe selected SSD has the latest firmware", lead);
        attemptFirmwareEnded("up-to-date", "", "");
        attemptSettle(AttemptResult::Done);
        return false;
    case STATUS_CANUPDATE:
        break;
    }
    return true;
}

// The boot-device warning, and the same warning for a disk the running system uses otherwise.
void warnAboutUse(COMMAND_TYPE type, const char *devPath)
{
    bootIndicator = VTRL_BOOT_INDICATOR_FALSE;
    if (vtrlIsBootDev(currDevHandle, &bootIndicator) == VTRL_STATUS_SUCCESS &&
        bootIndicator == VTRL_BOOT_INDICATOR_TRUE) {
        wxPrint("\nThis is a boot Device. Your System will crash\n");
        attemptWarning("This is a boot Device. Your System will crash");
    }
    if (!isEraseCommand(type)) return;
    char users[512] = "";
    char path[sizeof(VTRL_DEVICE_NAME)];
    snprintf(path, sizeof path, "%s", devPath);
    VTRL_STATUS status = VTRLGetDiskUsers(path, users, sizeof users);
    if (status != VTRL_STATUS_SUCCESS) {
        wxPrint("\nWhat uses this Device cannot be determined. Your System may crash\n");
        attemptWarning("What uses this Device cannot be determined. Your System may crash");
    } else if (users[0]) {
        wxPrint("\nThis Device is in use (%s). Your System will crash\n", users);
        attemptWarning(std::string("This Device is in use (") + users + "). Your System will crash");
    }
}

// Runs the command's operation on the chosen drive; security: the drive's TCG security, read
// for a crypto erase before the operator was asked.
void runOperation(COMMAND_TYPE type, const VTRL_DEVICE_SECURITY_INFO &security)
{
    char *path = deviceList[currDevIndex];
    switch (type) {
    case COMMAND_SE:
        wxPrint("\nSecure Erase for %s", drvName);
        perform_secure_erase(currDevHandle, path);
        break;
    case COMMAND_PSID:
        wxPrint("\nCrypto Erase for %s", drvName);
        perform_psid(currDevHandle, security);
        break;
    case COMMAND_SANITIZE:
        wxPrint("\nSanitize for %s", drvName);
        perform_sanitize_erase(currDevHandle);
        break;
    case COMMAND_FFU:
        // Judged on the revision the drive reports now, not the one the listing showed.
        if (updateAllowed(assetInfo[currDevIndex], "")) {
            wxPrint("\nFirmware Update for %s", drvName);
            perform_firmware_update(currDevHandle, drvName, fwFile);
        }
        break;
    case COMMAND_MEDIA_LESS:
        break;
    }
}

enum class Next { Another,
                  Stop };

// One pass of the loop: list, show, choose, confirm, run. Stop when the operator is done.
Next treatOneDrive(COMMAND_TYPE type)
{
    if (listvtrldevices(type) == 0) {
        if (modelName[0])
            wxPrint("\nThere are no SSDs on this system that match the model string of this update");
        else
            wxPrint("\nNo devices found");
        noteExit(WIPEXA_EXIT_REFUSED);
        return Next::Stop;
    }
    displayDriveInfo(type);
    wxPrint("\nEnter the Device Name (e.g., /dev/sda) : ");
    VTRL_BOOL fits = getString(drvName, kDrvNameSize - 1);
    if (!fits && wxEndOfInput()) {
        noteExit(WIPEXA_EXIT_DECLINED);
        return Next::Stop;
    }
    const int row = fits ? findRowByName(drvName) : -1;
    VTRL_DEVICE_ASSET asset;
    if (row < 0) {
        wxPrint("\nInvalid Device\n");
        noteExit(WIPEXA_EXIT_REFUSED);
    } else {
        DriveHold hold;
        attemptOpen();
        const int f = validDevIndex[row];
        attemptDrive(deviceList[f], assetInfo[f], geoInfo ? &geoInfo[f] : nullptr, devHandles[f]);
        recordMethod(type);
        if (takeChosenDrive(row, hold, asset)) {
            showDrive(deviceList[currDevIndex], asset);
            warnAboutUse(type, deviceList[currDevIndex]);
            // A drive that cannot be crypto-erased is named as such before the operator is asked.
            VTRL_DEVICE_SECURITY_INFO security;
            memset(&security, 0, sizeof security);
            const bool possible = type != COMMAND_PSID ||
                                  (securityKnown(vtrlGetSecurityInfo(currDevHandle, &security), security) &&
                                   psidRevertPossible(security));
            if (possible) {
                if (type != COMMAND_FFU) {
                    wxPrint("\nAll data will be erased. Do you want to continue (Y/N)?");
                    const bool yes = get_user_input() == VTRL_TRUE;
                    attemptAnswer(yes ? "Y" : wxEndOfInput() ? "end of input"
                                                             : "N");
                    if (!yes) {
                        attemptSettle(AttemptResult::Declined);
                        attemptClose();
                        return Next::Stop;
                    }
                }
                runOperation(type, security);
            } else {
                attemptSettle(AttemptResult::Refused);
            }
        }
        attemptClose();
    }
    wxPrint("%s", commandOf(type)->another);
    return get_user_input() == VTRL_TRUE ? Next::Another : Next::Stop;
}

}  // namespace

int perform_drive_erase(COMMAND_TYPE cmd_type)
{
    if (cmd_type == COMMAND_MEDIA_LESS) {
        int row = findDevice(serialNumber, COMMAND_FFU);
        if (row < 0) {
            wxPrint("\nSelected drive with %s not found", serialNumber);
            noteExit(WIPEXA_EXIT_REFUSED);
            return -1;
        }
        // The same rules as "ffu": the drive held for the job, read afresh, and updated only
        // from a version the properties file names.
        DriveHold hold;
        VTRL_DEVICE_ASSET asset;
        attemptOpen();
        recordMethod(cmd_type);
        int result = -1;
        if (takeChosenDrive(row, hold, asset)) {
            const UPDATE_STATUS verdict = updateStatusOfDrive(asset);
            if (!updateAllowed(asset, "\n"))
                result = verdict == STATUS_UPTODATE ? 0 : -1;
            else
                result = perform_firmware_update(currDevHandle, deviceList[currDevIndex], fwFile) == 1 ? 0 : -1;
        }
        attemptClose();
        return result;
    }
    while (treatOneDrive(cmd_type) == Next::Another) {
    }
    return 0;
}

namespace {

const char kDefaultRecords[] = "wipexa-records";

// Takes "NAME VALUE" (or "NAME=VALUE") out of the arguments, wherever it stands after the command
// word, so that the positions of the others stay as they were. False when VALUE is missing or
// empty, or the option is given twice.
bool takeValueOption(std::vector<char *> &args, const std::string &name, std::string &value)
{
    bool given = false;
    const std::string joinedLead = name + "=";
    for (size_t i = 2; i < args.size();) {
        const char *arg = args[i];
        const bool joined = strncmp(arg, joinedLead.c_str(), joinedLead.size()) == 0;
        if (!joined && name != arg) {
            ++i;
            continue;
        }
        if (given) return false;
        given = true;
        if (joined) {
            value = arg + joinedLead.size();
            args.erase(args.begin() + static_cast<long>(i));
        } else {
            if (i + 1 >= args.size()) return false;
            value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        }
        if (value.empty()) return false;
    }
    return true;
}

}  // namespace

int wipexaMain(int argc, char **argv, std::span<const VtrlPluginEntryPoint> plugins)
{
    memset(deviceList, 0, sizeof deviceList);
    resetRun();
    std::vector<char *> args(argv, argv + (argc > 0 ? argc : 0));
    std::string recordsDir = kDefaultRecords, verify = "sample";
    StationOptions station;
    std::string stationError;
    if (!takeValueOption(args, "--records", recordsDir) || !takeValueOption(args, "--verify", verify) ||
        (verify != "sample" && verify != "full") || !takeStationOptions(args, station, stationError)) {
        if (!stationError.empty()) wxPrint("\n%s", stationError.c_str());
        wxPrint("%s", kWipexaStopped);
        return WIPEXA_EXIT_USAGE;
    }
    setVerifyScope(verify == "full" ? VerifyScope::Full : VerifyScope::Sample);
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    if (argc < 2) {
        wxPrint("\nMore than one option entered!!! Current execution of Wipexa is stoped.\n\n");
        return WIPEXA_EXIT_USAGE;
    }
    if (wxInfoOption(argv[1])) return 0;
    const CommandWord *command = nullptr;
    for (const CommandWord &c : kCommands)
        if (strcmp(argv[1], c.word) == 0) command = &c;
    if (!command) {
        wxPrint("%s", kWipexaStopped);
        return WIPEXA_EXIT_USAGE;
    }
    const COMMAND_TYPE type = command->type;
    if (!stationOptionsFit(type, station, stationError)) {
        wxPrint("\n%s%s", stationError.c_str(), kWipexaStopped);
        return WIPEXA_EXIT_USAGE;
    }
    const bool firmware = type == COMMAND_FFU || type == COMMAND_MEDIA_LESS;
    const char *refusal = firmware ? kFirmwareStopped : kWipexaStopped;
    // "ml --yes" names its drives by option: its one argument is the firmware file.
    const bool manyUpdates = type == COMMAND_MEDIA_LESS && station.yes;
    if (argc > 2 && !manyUpdates && !takeArgument(serialNumber, argv[2])) {
        wxPrint("%s", refusal);
        return WIPEXA_EXIT_USAGE;
    }
    if ((type == COMMAND_FFU && argc != 4) || (type == COMMAND_MEDIA_LESS && argc < (manyUpdates ? 3 : 4))) {
        wxPrint("%s", kFirmwareStopped);
        return WIPEXA_EXIT_USAGE;
    }
    if (firmware) {
        if (!takeArgument(fwFile, argv[manyUpdates ? 2 : 3])) {
            wxPrint("%s", kFirmwareStopped);
            return WIPEXA_EXIT_USAGE;
        }
        char propertiesFile[] = "device_properties.xml";
        const char *model = readPropertiesFile(propertiesFile) ? getModelString() : nullptr;
        if (!model || !takeArgument(modelName, model)) {
            wxPrint("\nInvalid device_properties file found");
            cleanMemory();
            return WIPEXA_EXIT_REFUSED;
        }
    }
    const char *last = argv[argc - 1];
    logFlag = argc > 2 && (strcmp(last, "-v") == 0 || strcmp(last, "--verbose") == 0) ? 1 : 0;
    char traceFile[] = "wipexa_log.txt";
    // Every erase and every firmware update leaves a record: a directory that cannot take one
    // stops the run before any drive is touched.
    if (!recordsUse(recordsDir.c_str(), firmware)) {
        if (firmware) cleanMemory();
        return WIPEXA_EXIT_REFUSED;
    }
    vtrlSetPlugins(plugins.data(), static_cast<u32>(plugins.size()));
    vtrlLibraryInit(logFlag ? VTRL_LEVEL_DEBUG : VTRL_LEVEL_SILENT, traceFile);

    printBanner(type);
    if (station.yes)
        runStation(type, station);
    else
        perform_drive_erase(type);
    if (firmware) cleanMemory();
    if (type == COMMAND_MEDIA_LESS)
        wxPrint("\nThe system will be shut down.");
    else
        wxPrint("\nThe system will be shut down. Please remove the USB drive.");
    return runExit();
}
