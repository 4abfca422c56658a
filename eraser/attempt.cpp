#include "attempt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dialogue.h"
#include "erase_record.h"
#include "firmware_record.h"
#include "usage.h"
#include "vtrl_front.h"

namespace {

WipexaExit gRunExit = WIPEXA_EXIT_DONE;
bool gOpen = false;
bool gSettled = false;
AttemptResult gResult = AttemptResult::Failed;

// Records: where they go, the machine they were made on (read once), and the open request's.
std::string gRecordsDir;
bool gHostKnown = false;
RecordHost gHost;
EraseRecord gRecord;
bool gHasDrive = false;
std::string gRecordStem;  // the open request's file name without its extension, once written
// A firmware update's request: its own record, and its outcome when done or failed.
bool gFirmware = false;
bool gFirmwareRun = false;  // the run's records are firmware records (for the messages)
FirmwareDetails gFirmwareDetails;
std::string gFirmwareOutcome;

const char *outcomeName(AttemptResult result)
{
    if (gFirmware) {
        if ((result == AttemptResult::Done || result == AttemptResult::Failed) && !gFirmwareOutcome.empty())
            return gFirmwareOutcome.c_str();
        if (result == AttemptResult::Done) return "updated";
        if (result == AttemptResult::NotVerified) return "failed";
    }
    switch (result) {
    case AttemptResult::Done:
        return "erased";
    case AttemptResult::NotVerified:
        return "not-verified";
    case AttemptResult::Declined:
        return "declined";
    case AttemptResult::Refused:
        return "refused";
    case AttemptResult::Failed:
        break;
    }
    return "failed";
}

const RecordHost &host()
{
    if (gHostKnown) return gHost;
    gHostKnown = true;
    VTRL_HOST_INFORMATION info;
    memset(&info, 0, sizeof info);
    vtrlGetHostInfo(&info);  // what it could read stays, the rest is empty
    gHost.manufacturer = printable(info.manufacturer, sizeof info.manufacturer);
    gHost.product = printable(info.model, sizeof info.model);
    char name[256] = "", release[256] = "";
    VtrlHostKernelNames(name, sizeof name, release, sizeof release);
    gHost.hostName = printable(name, sizeof name);
    gHost.kernel = printable(release, sizeof release);
    return gHost;
}

void sayUnwritable(const char *dir, int error)
{
    wxPrint("\nThe %s records directory %s cannot be written (%s); nothing was done.\n",
            gFirmwareRun ? "firmware" : "erase", dir, strerror(error));
}

// Writes the open request's record, JSON and text; the first write picks a name no earlier
// record has. 0, or the errno that stopped it.
int writeRecord()
{
    const std::string json = gFirmware ? firmwareRecordJson(gRecord, gFirmwareDetails, host(), wxVersion())
                                       : recordJson(gRecord, host(), wxVersion());
    const std::string text = gFirmware ? firmwareRecordText(gRecord, gFirmwareDetails, host(), wxVersion())
                                       : recordText(gRecord, host(), wxVersion());
    if (gRecordStem.empty()) {
        // A firmware record never takes the name of an erase record of the same drive and second.
        const std::string base =
            fileSafe(gRecord.serial) + "-" + stampUtc(VtrlHostUtcSeconds()) + (gFirmware ? "-firmware" : "");
        for (int n = 1; n < 1000; ++n) {
            const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
            const int error =
                VtrlHostWriteFileAtomic(gRecordsDir.c_str(), (stem + ".json").c_str(), json.data(), json.size(), false);
            if (error == EEXIST) continue;
            if (error != 0) return error;
            gRecordStem = stem;
            break;
        }
        if (gRecordStem.empty()) return EEXIST;
    } else {
        const int error = VtrlHostWriteFileAtomic(gRecordsDir.c_str(), (gRecordStem + ".json").c_str(), json.data(),
                                                  json.size(), true);
        if (error != 0) return error;
    }
    return VtrlHostWriteFileAtomic(gRecordsDir.c_str(), (gRecordStem + ".txt").c_str(), text.data(), text.size(), true);
}

}  // namespace

WipexaExit exitOf(AttemptResult result)
{
    switch (result) {
    case AttemptResult::Done:
        return WIPEXA_EXIT_DONE;
    case AttemptResult::NotVerified:
        return WIPEXA_EXIT_NOT_VERIFIED;
    case AttemptResult::Declined:
        return WIPEXA_EXIT_DECLINED;
    case AttemptResult::Refused:
        return WIPEXA_EXIT_REFUSED;
    case AttemptResult::Failed:
        break;
    }
    return WIPEXA_EXIT_FAILED;
}

void resetRun()
{
    gRunExit = WIPEXA_EXIT_DONE;
    gOpen = gSettled = false;
    gRecordsDir.clear();
}

bool recordsUse(const char *dir, bool firmware)
{
    gFirmwareRun = firmware;
    const int error = VtrlHostPrepareDirectory(dir);
    if (error != 0) {
        sayUnwritable(dir, error);
        return false;
    }
    gRecordsDir = dir;
    return true;
}

void noteExit(WipexaExit status) { gRunExit = std::max(gRunExit, status); }

WipexaExit runExit() { return gRunExit; }

void attemptOpen()
{
    if (gOpen) attemptClose();
    gOpen = true;
    gSettled = false;
    gRecord = EraseRecord();
    gRecord.started = isoUtc(VtrlHostUtcSeconds());
    gRecord.driveOutcome = "not sent";
    gHasDrive = false;
    gRecordStem.clear();
    gFirmware = false;
    gFirmwareDetails = FirmwareDetails();
    gFirmwareOutcome.clear();
}

void attemptFirmware(const char *command, const char *image, const char *targetRevision)
{
    if (!gOpen) return;
    gFirmware = true;
    gFirmwareDetails.command = command ? command : "";
    gFirmwareDetails.image = image ? image : "";
    gFirmwareDetails.targetRevision = targetRevision ? printable(targetRevision, strlen(targetRevision)) : "";
    gFirmwareDetails.imageRead =
        digestImage(image, gFirmwareDetails.imageBytes, gFirmwareDetails.imageSha256);
}

void attemptFirmwareEnded(const char *outcome, const std::string &newRevision, const std::string &mode)
{
    if (!gOpen || !gFirmware) return;
    gFirmwareOutcome = outcome ? outcome : "";
    gFirmwareDetails.newRevision = newRevision;
    gFirmwareDetails.mode = mode;
}

void attemptDrive(const char *node, const VTRL_DEVICE_ASSET &asset, const VTRL_DEVICE_GEOMETRY_INFO *geometry,
                  VTRL_HANDLE handle)
{
    if (!gOpen) return;
    gHasDrive = true;
    gRecord.node = node ? node : "";
    gRecord.model = printable(asset.productId, sizeof asset.productId);
    gRecord.serial = printable(asset.serialNo, sizeof asset.serialNo);
    gRecord.firmware = printable(asset.firmwareRevision, sizeof asset.firmwareRevision);
    char wwn[24] = "";
    if (asset.WWNLUN) snprintf(wwn, sizeof wwn, "0x%016llX", static_cast<unsigned long long>(asset.WWNLUN));
    gRecord.wwn = wwn;
    if (geometry && geometry->size) {
        gRecord.capacityBytes = geometry->size;
        gRecord.logicalSectorSize = geometry->blockSize;
    }
    VTRL_DEVICE_INTERFACE interface = VTRL_DEVICE_INTERFACE_UNKNOWN;
    if (handle) vtrlGetDeviceInterface(handle, &interface);
    static const char *const kNames[] = {"unknown", "NVMe", "SOP", "SAS", "ATA", "AHCI", "RAID", "file"};
    gRecord.interface = interface >= 0 && interface <= VTRL_DEVICE_INTERFACE_FILE ? kNames[interface] : "unknown";
}

void attemptMethod(const char *command, const char *mode, const char *category)
{
    gRecord.command = command;
    gRecord.mode = mode;
    gRecord.category = category;
}

void attemptShown(const std::string &driveLine) { gRecord.driveShown = driveLine; }

void attemptWarning(const std::string &text) { gRecord.warnings.push_back(text); }

void attemptAnswer(const char *answer) { gRecord.confirmation = answer; }

void attemptDriveSaid(const std::string &text) { gRecord.driveOutcome = text; }

void attemptVerified(const char *result, uint64_t sampled, const std::string &seed, const std::vector<uint64_t> &failed,
                     const char *scope, uint64_t read, uint64_t failedCount)
{
    gRecord.verification = result;
    gRecord.blocksSampled = sampled;
    gRecord.seed = seed;
    gRecord.failedLbas = failed;
    gRecord.verificationScope = scope;
    gRecord.blocksRead = read;
    gRecord.failedCount = failedCount;
}

bool attemptBeforeErase()
{
    if (!gOpen || gRecordsDir.empty() || !gHasDrive) return true;
    gRecord.outcome = "incomplete";
    // What the record says if nothing replaces it: the erase went out and nobody saw its end.
    gRecord.driveOutcome = "sent; no outcome recorded";
    const int error = writeRecord();
    if (error == 0) return true;
    sayUnwritable(gRecordsDir.c_str(), error);
    attemptSettle(AttemptResult::Refused);
    return false;
}

void attemptSettle(AttemptResult result)
{
    if (!gOpen || gSettled) return;
    gSettled = true;
    gResult = result;
}

bool attemptSettled() { return gOpen && gSettled; }

void attemptClose()
{
    if (!gOpen) return;
    const AttemptResult result = gSettled ? gResult : AttemptResult::Failed;
    noteExit(exitOf(result));
    if (!gRecordsDir.empty() && gHasDrive) {
        gRecord.outcome = outcomeName(result);
        gRecord.ended = isoUtc(VtrlHostUtcSeconds());
        if (const int error = writeRecord()) {
            // The erase stands as the drive did it; its proof is missing, which the status says.
            wxPrint("\nThe %s record of %s could not be written to %s (%s).\n", gFirmware ? "firmware" : "erase",
                    gRecord.node.c_str(), gRecordsDir.c_str(), strerror(error));
            noteExit(WIPEXA_EXIT_FAILED);
        }
    }
    gOpen = gSettled = false;
}

bool isRefusal(VTRL_STATUS status)
{
    switch (status) {
    case VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE:
    case VTRL_STATUS_DEVICE_IN_USE:
    case VTRL_STATUS_DEVICE_HAS_VALID_PARTITIONS:
    case VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED:
    case VTRL_STATUS_NOT_A_SATA_DEVICE:
    case VTRL_STATUS_NOT_A_VANTREL_DEVICE:
    case VTRL_STATUS_OPERATION_NOT_SUPPORTED:
    case VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE:
    case VTRL_STATUS_SECURITY_NOT_SUPPORTED:
    case VTRL_STATUS_SECURITY_FROZEN:
    case VTRL_STATUS_SANITIZE_NOT_SUPPORTED:
    case VTRL_STATUS_SANITIZE_FROZEN:
    case VTRL_STATUS_ATA_TRUSTED_NOT_SUPPORTED:
    case VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED:
    case VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED:
    case VTRL_STATUS_TCG_BLOCKED_BY_HOST:
    case VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE:
    case VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE:
    case VTRL_STATUS_INVALID_FIRMWARE_IMAGE:
    case VTRL_STATUS_INVALID_IMAGE_FILE_TYPE:
    case VTRL_STATUS_BOT_FILE_NOT_SUPPORTED:
    case VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE:
    case VTRL_STATUS_UNABLE_TO_READ_FW_IMAGE:
    case VTRL_STATUS_FW_IMAGE_SIZE_ZERO:
    case VTRL_STATUS_FW_IMAGE_TOO_LARGE_WITHOUT_OFFSETS:
    case VTRL_STATUS_ACTIVATION_MODE_NOT_SUPPORTED:
        return true;
    default:
        return false;
    }
}
