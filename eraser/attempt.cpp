#include "attempt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dialogue.h"
#include "erase_record.h"
#include "firmware_record.h"
#include "usage.h"
#include "vtrl_front.h"

namespace {

// Drives of an unattended run settle on threads of their own.
std::atomic<int> gRunExit{WIPEXA_EXIT_DONE};
Attempt gRunAttempt;
thread_local Attempt *tCurrent = nullptr;

Attempt &current() { return tCurrent ? *tCurrent : gRunAttempt; }

// Records: where they go (set before any request opens) and the machine they were made on
// (read once, by whichever request writes first).
std::string gRecordsDir;
std::once_flag gHostOnce;
RecordHost gHost;
// Whether the run's records are firmware records (for the messages); set before any request.
bool gFirmwareRun = false;

const char *outcomeName(const Attempt &a, AttemptResult result)
{
    if (a.firmware) {
        if ((result == AttemptResult::Done || result == AttemptResult::Failed) && !a.firmwareOutcome.empty())
            return a.firmwareOutcome.c_str();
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

// Firmware pads its texts with blanks (ATA strings fill their fields so), and a blank serial
// number is none.
std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void readHost()
{
    VTRL_HOST_INFORMATION info;
    memset(&info, 0, sizeof info);
    vtrlGetHostInfo(&info);  // what it could read stays, the rest is empty
    gHost.manufacturer = trimmed(printable(info.manufacturer, sizeof info.manufacturer));
    gHost.product = trimmed(printable(info.model, sizeof info.model));
    gHost.serial = trimmed(printable(info.serialNumber, sizeof info.serialNumber));
    char name[256] = "", release[256] = "";
    VtrlHostKernelNames(name, sizeof name, release, sizeof release);
    gHost.hostName = printable(name, sizeof name);
    // The kernel's name for a machine that was never given one.
    if (gHost.hostName == "(none)") gHost.hostName.clear();
    gHost.kernel = printable(release, sizeof release);
}

const RecordHost &host()
{
    std::call_once(gHostOnce, readHost);
    return gHost;
}

void sayUnwritable(const char *dir, int error)
{
    wxPrint("\nThe %s records directory %s cannot be written (%s); nothing was done.\n",
            gFirmwareRun ? "firmware" : "erase", dir, strerror(error));
}

// Writes the open request's record, JSON and text; the first write picks a name no earlier
// record has. 0, or the errno that stopped it.
int writeRecord(Attempt &a)
{
    const EraseRecord &record = a.record;
    std::string &stem = a.recordStem;
    const std::string json = a.firmware ? firmwareRecordJson(record, a.firmwareDetails, host(), wxVersion())
                                        : recordJson(record, host(), wxVersion());
    const std::string text = a.firmware ? firmwareRecordText(record, a.firmwareDetails, host(), wxVersion())
                                        : recordText(record, host(), wxVersion());
    if (stem.empty()) {
        // A firmware record never takes the name of an erase record of the same drive and second.
        const std::string base =
            fileSafe(record.serial) + "-" + stampUtc(VtrlHostUtcSeconds()) + (a.firmware ? "-firmware" : "");
        for (int n = 1; n < 1000; ++n) {
            const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
            const int error =
                VtrlHostWriteFileAtomic(gRecordsDir.c_str(), (name + ".json").c_str(), json.data(), json.size(), false);
            if (error == EEXIST) continue;
            if (error != 0) return error;
            stem = name;
            break;
        }
        if (stem.empty()) return EEXIST;
    } else {
        const int error = VtrlHostWriteFileAtomic(gRecordsDir.c_str(), (stem + ".json").c_str(), json.data(),
                                                  json.size(), true);
        if (error != 0) return error;
    }
    return VtrlHostWriteFileAtomic(gRecordsDir.c_str(), (stem + ".txt").c_str(), text.data(), text.size(), true);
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

AttemptScope::AttemptScope(Attempt &attempt) : previous_(tCurrent) { tCurrent = &attempt; }

AttemptScope::~AttemptScope() { tCurrent = previous_; }

void resetRun()
{
    gRunExit = WIPEXA_EXIT_DONE;
    gRunAttempt = Attempt();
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

void noteExit(WipexaExit status)
{
    int now = gRunExit.load();
    while (now < status && !gRunExit.compare_exchange_weak(now, status)) {
    }
}

WipexaExit runExit() { return static_cast<WipexaExit>(gRunExit.load()); }

void attemptOpen()
{
    if (current().open) attemptClose();
    Attempt &a = current();
    a = Attempt();
    a.open = true;
    a.record.started = isoUtc(VtrlHostUtcSeconds());
    a.record.driveOutcome = "not sent";
}

void attemptFirmware(const char *command, const char *image, const char *targetRevision)
{
    Attempt &a = current();
    if (!a.open) return;
    a.firmware = true;
    FirmwareDetails &fw = a.firmwareDetails;
    fw.command = command ? command : "";
    fw.image = image ? image : "";
    fw.targetRevision = targetRevision ? printable(targetRevision, strlen(targetRevision)) : "";
    fw.imageRead = digestImage(image, fw.imageBytes, fw.imageSha256);
}

void attemptFirmwareEnded(const char *outcome, const std::string &newRevision, const std::string &mode)
{
    Attempt &a = current();
    if (!a.open || !a.firmware) return;
    a.firmwareOutcome = outcome ? outcome : "";
    a.firmwareDetails.newRevision = newRevision;
    a.firmwareDetails.mode = mode;
}

void attemptDrive(const char *node, const VTRL_DEVICE_ASSET &asset, const VTRL_DEVICE_GEOMETRY_INFO *geometry,
                  VTRL_HANDLE handle)
{
    Attempt &a = current();
    if (!a.open) return;
    a.hasDrive = true;
    EraseRecord &r = a.record;
    r.node = node ? node : "";
    r.model = trimmed(printable(asset.productId, sizeof asset.productId));
    r.serial = trimmed(printable(asset.serialNo, sizeof asset.serialNo));
    r.firmware = trimmed(printable(asset.firmwareRevision, sizeof asset.firmwareRevision));
    char wwn[24] = "";
    if (asset.WWNLUN) snprintf(wwn, sizeof wwn, "0x%016llX", static_cast<unsigned long long>(asset.WWNLUN));
    r.wwn = wwn;
    if (geometry && geometry->size) {
        r.capacityBytes = geometry->size;
        r.logicalSectorSize = geometry->blockSize;
    }
    VTRL_DEVICE_INTERFACE interface = VTRL_DEVICE_INTERFACE_UNKNOWN;
    if (handle) vtrlGetDeviceInterface(handle, &interface);
    static const char *const kNames[] = {"unknown", "NVMe", "SOP", "SAS", "ATA", "AHCI", "RAID", "file"};
    r.interface = interface >= 0 && interface <= VTRL_DEVICE_INTERFACE_FILE ? kNames[interface] : "unknown";
}

void attemptMethod(const char *command, const char *mode, const char *category)
{
    EraseRecord &r = current().record;
    r.command = command;
    r.mode = mode;
    r.category = category;
}

void attemptShown(const std::string &driveLine) { current().record.driveShown = driveLine; }

void attemptWarning(const std::string &text) { current().record.warnings.push_back(text); }

void attemptAnswer(const char *answer) { current().record.confirmation = answer; }

void attemptDriveSaid(const std::string &text) { current().record.driveOutcome = text; }

void attemptVerified(const char *result, uint64_t sampled, const std::string &seed, const std::vector<uint64_t> &failed,
                     const char *scope, uint64_t read, uint64_t failedCount)
{
    EraseRecord &r = current().record;
    r.verification = result;
    r.blocksSampled = sampled;
    r.seed = seed;
    r.failedLbas = failed;
    r.verificationScope = scope;
    r.blocksRead = read;
    r.failedCount = failedCount;
}

bool attemptBeforeErase()
{
    Attempt &a = current();
    if (!a.open || gRecordsDir.empty() || !a.hasDrive) return true;
    a.record.outcome = "incomplete";
    // What the record says if nothing replaces it: the erase went out and nobody saw its end.
    a.record.driveOutcome = "sent; no outcome recorded";
    const int error = writeRecord(a);
    if (error == 0) return true;
    sayUnwritable(gRecordsDir.c_str(), error);
    attemptSettle(AttemptResult::Refused);
    return false;
}

void attemptSettle(AttemptResult result)
{
    Attempt &a = current();
    if (!a.open || a.settled) return;
    a.settled = true;
    a.result = result;
}

bool attemptSettled() { return current().open && current().settled; }

void attemptClose()
{
    Attempt &a = current();
    if (!a.open) return;
    const AttemptResult result = a.settled ? a.result : AttemptResult::Failed;
    a.result = result;
    noteExit(exitOf(result));
    if (!gRecordsDir.empty() && a.hasDrive) {
        a.record.outcome = outcomeName(a, result);
        a.record.ended = isoUtc(VtrlHostUtcSeconds());
        if (const int error = writeRecord(a)) {
            // The erase stands as the drive did it; its proof is missing, which the status says.
            wxPrint("\nThe %s record of %s could not be written to %s (%s).\n", a.firmware ? "firmware" : "erase",
                    a.record.node.c_str(), gRecordsDir.c_str(), strerror(error));
            noteExit(WIPEXA_EXIT_FAILED);
        }
    }
    a.open = a.settled = false;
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
