// The "cssd" erase operations. Security erase and whole-drive TRIM run to their end inside the
// call; a sanitize only starts in the drive, whose progress the job queries read back later.
#include "cssd_erase.h"

#include <algorithm>
#include <cstring>

#include "ata_cmds.h"
#include "cssd_smart.h"
#include "trace_scope.h"
#include "utils_signals.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_host.h"
#include "vtrl_device.h"
#include "vtrl_plugin_job.h"
#include "vtrl_status.h"

namespace {

constexpr u32 kSectorSize = 512;
// The user password the plugin gives a drive whose security is not enabled, for the length of
// the erase only.
constexpr char kDefaultPassword[] = "qvz482";
constexpr u16 kControlMaster = 0x0001;
constexpr u16 kControlEnhanced = 0x0002;
constexpr u32 kTrimBlocksPerRange = 0xFFFF;
// How long the drive's state is read again after a command whose answer failed: briefly after
// the password commands, and after ERASE UNIT for the drive's own estimate and this much more.
constexpr u64 kShortReadWindowSecs = 3;
constexpr u64 kAfterEraseGraceSecs = 120;
constexpr u64 kLongestReadPauseSecs = 60;

bool wordBit(const cSSDPluginHandle *handle, unsigned word, unsigned bit)
{
    return (cSSDIdentifyWord(handle, word) >> bit) & 1;
}

void traceWithMessage(const char *format, VTRL_STATUS status)
{
    char message[80] = "";
    vtrlGetErrorString(status, message, sizeof message);
    UtilsTraceFunction(LEVEL_DEBUG, format, message);
}

VTRL_STATUS failToStart(VTRL_JOB job, VTRL_STATUS status)
{
    updateJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
    raiseJobCompletion(job);
    return status;
}

// The 512-byte sector of SECURITY SET PASSWORD and SECURITY DISABLE PASSWORD with the default
// password as user password (control word 0000h: user, high security).
void defaultPasswordSector(u8 (&sector)[kSectorSize])
{
    memset(sector, 0, sizeof sector);
    memcpy(sector + 2, kDefaultPassword, sizeof kDefaultPassword - 1);
}

VTRL_STATUS finishSecureErase(VTRL_JOB job, VTRL_STATUS status)
{
    if (status == VTRL_STATUS_SUCCESS) return updateJob(job, JOB_RESULT_IN_PROGRESS, 100, 0);
    VTRL_JOB_SNAPSHOT snapshot;
    readJobSnapshot(job, &snapshot);
    if (snapshot.jobStatus == JOB_RESULT_IN_PROGRESS)
        return updateJob(job, JOB_RESULT_FAILED, snapshot.percentCompleted, status);
    return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
}

// What the drive did cannot be read back: the job ends as neither success nor failure.
VTRL_STATUS finishUnknown(VTRL_JOB job, VTRL_STATUS status)
{
    VTRL_JOB_SNAPSHOT snapshot;
    readJobSnapshot(job, &snapshot);
    updateJob(job, JOB_RESULT_UNKNOWN, snapshot.percentCompleted, status);
    return raiseJobCompletion(job);
}

// ---- the drive's security as it answers now ----

enum class Security { Disabled,
                      Enabled,
                      Unknown };

// The checksum of IDENTIFY DEVICE data (word 255, when its signature says it carries one).
bool checksumRight(const u8 *identify)
{
    if (identify[510] != 0xA5) return true;
    u8 sum = 0;
    for (u32 i = 0; i < CSSD_IDENTIFY_SIZE; ++i) sum = static_cast<u8>(sum + identify[i]);
    return sum == 0;
}

// Word 128 from one IDENTIFY DEVICE of the same drive; a garbled answer (another identity, a
// wrong checksum, security gone) is no state.
Security securityOnce(const cSSDPluginHandle *handle)
{
    u8 identify[CSSD_IDENTIFY_SIZE] = {};
    if (cSSDCheckSameDrive(handle, identify) != VTRL_STATUS_SUCCESS || !checksumRight(identify))
        return Security::Unknown;
    const u16 w128 = static_cast<u16>(identify[256] | identify[257] << 8);
    if (!(w128 & 0x0001)) return Security::Unknown;
    return (w128 & 0x0002) ? Security::Enabled : Security::Disabled;
}

// Word 128 as the drive answers within windowSecs: a drive that stays silent is asked again,
// less and less often, since one lost answer says nothing about the drive.
Security securityWithin(const cSSDPluginHandle *handle, u64 windowSecs)
{
    u64 waited = 0;
    u64 pause = 1;
    for (;;) {
        const Security now = securityOnce(handle);
        if (now != Security::Unknown || waited >= windowSecs) return now;
        pause = std::min(pause, windowSecs - waited);
        UtilsSleep(static_cast<unsigned short>(pause));
        waited += pause;
        pause = std::min<u64>(pause * 2, kLongestReadPauseSecs);
    }
}

// Takes the temporary password off the drive again and says what the drive holds afterwards:
// the failure that led here when the password is gone, or that it stays (or may).
VTRL_STATUS removeTemporaryPassword(cSSDPluginHandle *handle, VTRL_STATUS failure)
{
    UtilsTraceFunction(LEVEL_DEBUG, "Unlocking the device");
    u8 sector[kSectorSize];
    defaultPasswordSector(sector);
    if (sendATASendSecurityDisableCommand(handle->devName, handle->vtrlutilsHandle, sector, sizeof sector) !=
        VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to disable the default password qvz482");
    // The answer to DISABLE PASSWORD may be lost or repeated: word 128 says whether it is gone.
    switch (securityWithin(handle, kShortReadWindowSecs)) {
    case Security::Disabled: return failure;
    case Security::Enabled: return VTRL_STATUS_TEMPORARY_PASSWORD_LEFT;
    default: return VTRL_STATUS_TEMPORARY_PASSWORD_UNKNOWN;
    }
}

// SET PASSWORD failed, but its answer may have been lost with the password taken: look before
// leaving, and take it off if it is there.
VTRL_STATUS afterFailedSetPassword(cSSDPluginHandle *handle, VTRL_STATUS failure)
{
    const Security now = securityWithin(handle, kShortReadWindowSecs);
    if (now == Security::Disabled) return failure;
    if (now == Security::Enabled)
        UtilsTraceFunction(LEVEL_DEBUG, "The drive took the password although SET PASSWORD failed; removing it");
    return removeTemporaryPassword(handle, failure);
}

// After SECURITY ERASE UNIT, whatever it answered: a successful erase leaves security disabled,
// and nothing else the plugin sends does, so word 128 tells whether the drive erased.
VTRL_STATUS settleSecureErase(cSSDPluginHandle *handle, VTRL_JOB job, VTRL_STATUS unitStatus, bool setDefaultPassword,
                              u64 estimatedSecs)
{
    switch (securityWithin(handle, estimatedSecs + kAfterEraseGraceSecs)) {
    case Security::Disabled:
        if (unitStatus != VTRL_STATUS_SUCCESS)
            UtilsTraceFunction(LEVEL_DEBUG, "The answer to ERASE UNIT failed, but security is now disabled: erased");
        setJobStartTimeForBlockedOperations(job);
        setJobEstimatedCompletionTimeForBlockedOperations(job, estimatedSecs);
        return finishSecureErase(job, VTRL_STATUS_SUCCESS);
    case Security::Enabled: {
        VTRL_STATUS status = unitStatus == VTRL_STATUS_SUCCESS ? VTRL_STATUS_ERASE_NOT_DONE : unitStatus;
        if (setDefaultPassword) status = removeTemporaryPassword(handle, status);
        return finishSecureErase(job, status);
    }
    default:
        UtilsTraceFunction(LEVEL_DEBUG, "The drive cannot be read after the erase");
        return finishUnknown(job, setDefaultPassword ? VTRL_STATUS_TEMPORARY_PASSWORD_UNKNOWN
                                                     : VTRL_STATUS_OUTCOME_UNKNOWN);
    }
}

VTRL_STATUS secureErase(cSSDPluginHandle *handle, VTRL_ERASE_MODE eraseMode, VTRL_ERASE_PARAMETERS params, VTRL_JOB job)
{
    IdentifyDeviceSecurityFeatureBits bits = {};
    VTRL_STATUS status = cSSDSATAGetSecurityBitsFromIdentifyDevice(handle->devName, handle->vtrlutilsHandle, &bits);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to obtain current security bits from IDENTIFY DEVICE call");
        return finishSecureErase(job, status);
    }
    if (cSSDIsOtherMakersDrive(handle)) return finishSecureErase(job, VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    if (bits.securityFrozenBit) {
        UtilsTraceFunction(LEVEL_DEBUG, "Security is in frozen state");
        return finishSecureErase(job, VTRL_STATUS_SECURITY_FROZEN);
    }
    const bool enhanced = eraseMode == VTRL_ENHANCED_ERASE;
    if (enhanced && !bits.enhancedSecurityEraseSuppBit) {
        UtilsTraceFunction(LEVEL_DEBUG, "Enhanced Security Erase is not supported");
        return finishSecureErase(job, VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE);
    }
    // A stop asked for before anything changed on the drive ends the erase here.
    if (UtilsStopRequested()) return finishSecureErase(job, VTRL_STATUS_USER_CANCELLED);

    u8 sector[kSectorSize];
    bool setDefaultPassword = false;
    if (!bits.securityEnabledBit) {
        defaultPasswordSector(sector);
        status = sendATASendSecuritySetPasswordCommand(handle->devName, handle->vtrlutilsHandle, sector, sizeof sector);
        if (status != VTRL_STATUS_SUCCESS) {
            traceWithMessage("sendATASendSecuritySetPasswordCommand failed with error : %s", status);
            return finishSecureErase(job, afterFailedSetPassword(handle, status));
        }
        setDefaultPassword = true;
        params.isUserPassword = VTRL_TRUE;
        memset(params.password, 0, sizeof params.password);
        memcpy(params.password, kDefaultPassword, sizeof kDefaultPassword - 1);
    }

    status = sendATASendSecurityErasePrepareCommand(handle->devName, handle->vtrlutilsHandle);
    if (status != VTRL_STATUS_SUCCESS) {
        traceWithMessage("sendATASendSecurityErasePrepareCommand failed with error : %s", status);
    } else if (UtilsStopRequested()) {
        // The stop came while the password was being set: remove it and erase nothing.
        status = VTRL_STATUS_USER_CANCELLED;
    } else {
        memset(sector, 0, sizeof sector);
        const u16 control = static_cast<u16>((params.isUserPassword ? 0 : kControlMaster) | (enhanced ? kControlEnhanced : 0));
        sector[0] = static_cast<u8>(control & 0xff);
        sector[1] = static_cast<u8>(control >> 8);
        // The password is a 32-byte field: all of it is sent, terminated or not.
        memcpy(sector + 2, params.password, sizeof params.password);
        const u16 word = cSSDIdentifyWord(handle, enhanced ? 90 : 89);
        const CssdEraseTime time = cSSDEraseTime(word);
        UtilsTraceFunction(LEVEL_DEBUG, "Timeout period for security erase : %d",
                           (word & 0x8000) ? (word & 0x7fff) : (word & 0x00ff));
        UtilsTraceFunction(LEVEL_DEBUG, "Timeout period for ioctl : %llu", static_cast<unsigned long long>(time.timeoutSecs));
        updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
        status = sendATASendSecurityEraseUnitCommand(handle->devName, handle->vtrlutilsHandle, time.timeoutSecs, sector,
                                                     sizeof sector);
        if (status != VTRL_STATUS_SUCCESS)
            traceWithMessage("sendATASendSecurityEraseUnitCommand failed with error : %s", status);
        return settleSecureErase(handle, job, status, setDefaultPassword, static_cast<u64>(time.minutes) * 60);
    }
    if (setDefaultPassword) status = removeTemporaryPassword(handle, status);
    return finishSecureErase(job, status);
}

VTRL_STATUS fullDriveTrim(cSSDPluginHandle *handle, VTRL_JOB job)
{
    if (updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0) != VTRL_STATUS_SUCCESS ||
        setJobCancelEventHandle(job) != VTRL_STATUS_SUCCESS)
        return failToStart(job, VTRL_STATUS_INVALID_INPUT_PARAMETER);
    if (!wordBit(handle, 83, 10)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Device does not support 48 bit command");
        return failToStart(job, VTRL_STATUS_LBA48_NOT_SUPPORTED);
    }
    if (!wordBit(handle, 169, 0)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Device does not support Trim Bit in Data Set Management command");
        return failToStart(job, VTRL_STATUS_TRIM_NOT_SUPPORTED);
    }
    VTRL_DEVICE_GEOMETRY_INFO geometry = {};
    VTRL_STATUS status = cSSDGetGeometryInfo(handle, &geometry);
    // No block at all, or a last block a TRIM range cannot name (48 bits): nothing to trim safely.
    if (status == VTRL_STATUS_SUCCESS && (geometry.size < kSectorSize || geometry.maxLBA >= (1ull << 48)))
        status = VTRL_STATUS_MAXLBA_OUT_OF_RANGE;
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Get current MaxLBA failed for the device");
        return failToStart(job, status);
    }
    const u64 maxLBA = geometry.maxLBA;
    updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);

    u64 lba = 0;
    u8 percent = 0;
    TRIM_LBA_RANGE_ENTRY ranges[TRIM_MAX_RANGES_PER_BLOCK];
    while (lba <= maxLBA && status == VTRL_STATUS_SUCCESS) {
        if (isJobCancelRequested(job)) {
            updateJob(job, JOB_RESULT_CANCELED, percent, VTRL_STATUS_JOB_CANCELED);
            return raiseJobCompletion(job);
        }
        const u64 first = lba;
        u8 count = 0;
        while (count < TRIM_MAX_RANGES_PER_BLOCK && lba <= maxLBA) {
            const u64 length = maxLBA - lba + 1 < kTrimBlocksPerRange ? maxLBA - lba + 1 : kTrimBlocksPerRange;
            ranges[count].lbaValue = lba;
            ranges[count].rangeLength = length;
            ++count;
            lba += length;
        }
        status = trimDevice(handle->devName, handle->vtrlutilsHandle, ranges, count);
        if (status != VTRL_STATUS_SUCCESS) {
            UtilsTraceFunction(LEVEL_DEBUG, "Trim command failed for the device : ");
            break;
        }
        const u64 share = maxLBA == 0 ? 100 : lba * 100 / maxLBA;
        percent = static_cast<u8>(share > 100 ? 100 : share);
        status = updateJob(job, JOB_RESULT_IN_PROGRESS, percent, 0);
        UtilsTraceFunction(LEVEL_DEBUG, "%s", "");
        UtilsTraceFunction(LEVEL_DEBUG, "Trimmed [Start LBA] = %llu", static_cast<unsigned long long>(first));
        UtilsTraceFunction(LEVEL_DEBUG, "Trimmed [End LBA] = %llu", static_cast<unsigned long long>(lba - 1));
        UtilsTraceFunction(LEVEL_DEBUG, "%s", "");
    }
    if (status == VTRL_STATUS_SUCCESS)
        updateJob(job, JOB_RESULT_SUCCESS, 100, 0);
    else
        updateJob(job, JOB_RESULT_FAILED, percent, status);
    return raiseJobCompletion(job);
}

VTRL_STATUS sendBlockErase(cSSDPluginHandle *handle, const VTRL_ERASE_PARAMETERS &)
{
    return sendATASendBlockEraseExtCommand(handle->devName, handle->vtrlutilsHandle);
}

VTRL_STATUS sendOverwrite(cSSDPluginHandle *handle, const VTRL_ERASE_PARAMETERS &params)
{
    return sendATASendOverwriteExtCommand(handle->devName, handle->vtrlutilsHandle, 0, params.initpattern);
}

VTRL_STATUS sendCryptoScramble(cSSDPluginHandle *handle, const VTRL_ERASE_PARAMETERS &)
{
    return sendATASendCryptoScrambleExtCommand(handle->devName, handle->vtrlutilsHandle);
}

struct SanitizeMethod {
    unsigned word59Bit;
    const char *notSupported;
    const char *failure;
    VTRL_STATUS(*send)
    (cSSDPluginHandle *handle, const VTRL_ERASE_PARAMETERS &params);
};

const SanitizeMethod kBlockErase = {15, "BlockEraseExt Command not supported",
                                    "sendATASendBlockEraseExtCommand failed with error : %s", sendBlockErase};
const SanitizeMethod kOverwrite = {14, "OverwriteExt Command not supported",
                                   "sendATASendOverwriteExtCommand failed with error : %s", sendOverwrite};
const SanitizeMethod kCryptoScramble = {13, "CryptoScrambleExt Command not supported",
                                        "sendATASendCryptoScrambleExtCommand failed with error : %s",
                                        sendCryptoScramble};

// One SANITIZE STATUS EXT as the plugin judges a sanitize by it. A command aborted by the drive
// is its word that the last sanitize failed; any other failure is no answer at all.
struct SanitizeReading {
    VTRL_STATUS status = VTRL_STATUS_FAILURE;
    bool answered = false;
    bool running = false, completed = false, frozen = false, failed = false;
    u16 percent = 0;
};

SanitizeReading readSanitize(cSSDPluginHandle *handle)
{
    SanitizeReading r;
    u8 idle = 0, running = 0, frozen = 0, completed = 0;
    r.status = sendATASendSanitizeStatusExtCommand(handle->devName, handle->vtrlutilsHandle, &idle, &running, &frozen,
                                                   &completed, &r.percent);
    if (r.status == VTRL_STATUS_ATA_ABORTED) {
        r.answered = r.failed = true;
    } else if (r.status == VTRL_STATUS_SUCCESS) {
        r.answered = true;
        r.running = running;
        r.completed = completed;
        r.frozen = frozen;
    } else {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s], sendATASendSanitizeStatusExtCommand command failed : status 0x%x",
                           handle->devName, static_cast<unsigned>(r.status));
    }
    return r;
}

// The outcome a reading gives a sanitize that was started: only a drive that says its last
// sanitize completed without error has succeeded.
JOB_CURRENT_STATUS sanitizeVerdict(const SanitizeReading &r)
{
    if (r.running) return JOB_RESULT_IN_PROGRESS;
    if (!r.failed && r.completed) return JOB_RESULT_SUCCESS;
    return JOB_RESULT_FAILED;
}

// A reading within a few seconds, for a drive whose answer to a sanitize command was lost.
SanitizeReading readSanitizeWithin(cSSDPluginHandle *handle, u64 windowSecs)
{
    SanitizeReading r = readSanitize(handle);
    for (u64 waited = 0; !r.answered && waited < windowSecs; ++waited) {
        UtilsSleep(1);
        r = readSanitize(handle);
    }
    return r;
}

VTRL_STATUS startSanitize(cSSDPluginHandle *handle, const SanitizeMethod &method, const VTRL_ERASE_PARAMETERS &params,
                          VTRL_JOB job)
{
    VTRL_STATUS status = VTRL_STATUS_SUCCESS;
    if (!wordBit(handle, 83, 10)) {
        UtilsTraceFunction(LEVEL_DEBUG, "48 bit Command Set not supported");
        return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_LBA48_NOT_SUPPORTED);
    }
    if (!wordBit(handle, 59, 12)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Sanitize Feature Set not supported");
        return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_SANITIZE_NOT_SUPPORTED);
    }
    if (!wordBit(handle, 59, method.word59Bit)) {
        UtilsTraceFunction(LEVEL_DEBUG, "%s", method.notSupported);
        return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE);
    }
    // What the drive is doing before anything is sent: a sanitize it runs already (one whose
    // outcome an earlier run could not read) is followed to its end, not started again, and a
    // frozen feature set refuses the command anyway.
    const SanitizeReading before = readSanitize(handle);
    if (before.answered && before.running) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] is sanitizing already; following that sanitize", handle->devName);
        return updateJob(job, JOB_RESULT_IN_PROGRESS, static_cast<u8>(std::min<u16>(before.percent, 99)), 0);
    }
    if (before.answered && before.frozen) {
        UtilsTraceFunction(LEVEL_DEBUG, "Sanitize is in frozen state");
        return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_SANITIZE_FROZEN);
    }
    if (UtilsStopRequested()) return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_USER_CANCELLED);

    status = method.send(handle, params);
    if (status == VTRL_STATUS_SUCCESS) return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
    traceWithMessage(method.failure, status);
    // The answer may have been lost, or be a retry's refusal, with the sanitize running: the
    // drive's status says which.
    const SanitizeReading after = readSanitizeWithin(handle, kShortReadWindowSecs);
    if (!after.answered) return finishUnknown(job, VTRL_STATUS_OUTCOME_UNKNOWN);
    if (after.running || (after.completed && !after.failed && before.answered && !before.completed)) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] took the sanitize although its answer failed", handle->devName);
        return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
    }
    if (after.frozen) status = VTRL_STATUS_SANITIZE_FROZEN;
    return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
}

}  // namespace

CssdEraseTime cSSDEraseTime(u16 word)
{
    const bool extended = word & 0x8000;
    const u32 v = extended ? (word & 0x7fff) : (word & 0x00ff);
    if (v == 0) return {0, CSSD_UNREPORTED_ERASE_TIMEOUT_SECS};
    // 255 (short form) and 7FFFh (extended) stand for "more than" the largest time either names.
    const u32 minutes = !extended && v == 0xff ? 508 : extended && v == 0x7fff ? 65532
                                                                               : 2 * v;
    return {minutes, 2ull * minutes * 60 + CSSD_ERASE_TIMEOUT_MARGIN_SECS};
}

VTRL_STATUS cSSDGetEraseInfo(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode, VTRL_ERASE_INFO *eraseInfo)
{
    TraceScope scope(__func__);
    if (!devHandle || !eraseInfo) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    eraseInfo->estimatedTime = 0;
    eraseInfo->status = VTRL_STATUS_SUCCESS;
    if (handle->bootIndicator == VTRL_BOOT_INDICATOR_TRUE) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] is the boot device", handle->devName);
        eraseInfo->status = VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE;
        return VTRL_STATUS_SUCCESS;
    }
    if (cSSDIsOtherMakersDrive(handle)) {
        eraseInfo->status = VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
        return VTRL_STATUS_SUCCESS;
    }
    eraseInfo->isAsync = (eraseMode == VTRL_CRYPTO_SCRAMBLE_ERASE || eraseMode == VTRL_BLOCK_ERASE ||
                          eraseMode == VTRL_OVERWRITE_ERASE)
                             ? 1
                             : 0;
    // Only the security erases have a time from the drive; the time-out fallback is no estimate.
    if (eraseMode == VTRL_STANDARD_ERASE || eraseMode == VTRL_ENHANCED_ERASE)
        eraseInfo->estimatedTime = cSSDEraseTime(cSSDIdentifyWord(handle, eraseMode == VTRL_ENHANCED_ERASE ? 90 : 89)).minutes;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDSecureErase(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode, VTRL_ERASE_PARAMETERS eraseParameters,
                            VTRL_JOB job)
{
    TraceScope scope(__func__);
    if (!devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    switch (eraseMode) {
    case VTRL_STANDARD_ERASE:
    case VTRL_ENHANCED_ERASE:
    case VTRL_TRIM_ERASE:
    case VTRL_CRYPTO_SCRAMBLE_ERASE:
    case VTRL_BLOCK_ERASE:
    case VTRL_OVERWRITE_ERASE:
        break;
    default:
        return VTRL_STATUS_SUCCESS;
    }
    VTRL_STATUS refusal = VTRL_STATUS_SUCCESS;
    unsigned char bootable = 0;
    if (cSSDIsOtherMakersDrive(handle)) {
        refusal = VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    } else if (VTRLIsBootDevice(handle->devName, &bootable) != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Skipping [%s] : Unable to figure out boot status of device", handle->devName);
        refusal = VTRL_STATUS_UNABLE_TO_GET_BOOT_STATUS;
    } else if (bootable == 1) {
        UtilsTraceFunction(LEVEL_DEBUG, "Skipping [%s] : Erase on Boot device is not allowed", handle->devName);
        refusal = VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE;
    } else {
        u8 identifyNow[CSSD_IDENTIFY_SIZE];
        refusal = cSSDCheckSameDrive(handle, identifyNow);
    }
    if (refusal != VTRL_STATUS_SUCCESS) return failToStart(job, refusal);

    switch (eraseMode) {
    case VTRL_TRIM_ERASE:
        return fullDriveTrim(handle, job);
    case VTRL_BLOCK_ERASE:
        return startSanitize(handle, kBlockErase, eraseParameters, job);
    case VTRL_OVERWRITE_ERASE:
        return startSanitize(handle, kOverwrite, eraseParameters, job);
    case VTRL_CRYPTO_SCRAMBLE_ERASE:
        return startSanitize(handle, kCryptoScramble, eraseParameters, job);
    default:
        return secureErase(handle, eraseMode, eraseParameters, job);
    }
}

VTRL_STATUS cSSDGetJobForOperation(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode, JOB_OPERATION_TYPE operationType,
                                   VTRL_JOB *job)
{
    TraceScope scope(__func__);
    if (!devHandle || !job) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    JOB_TYPE jobType = FRAMEWORK_CONTROLLED_JOB;
    JOB_OPERATION_TYPE jobOperation = operationType;
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    switch (operationType) {
    case JOB_SANITIZE_OPERATION:
    case JOB_ERASE_OPERATION:
        if (eraseMode == VTRL_STANDARD_ERASE || eraseMode == VTRL_ENHANCED_ERASE) {
            jobType = DEVICE_CONTROLLED_JOB;
            jobOperation = JOB_ERASE_OPERATION;
        } else if (eraseMode == VTRL_TRIM_ERASE) {
            jobOperation = JOB_FULL_DRIVE_TRIM_OPERATION;
        } else if (eraseMode == VTRL_CRYPTO_SCRAMBLE_ERASE || eraseMode == VTRL_BLOCK_ERASE ||
                   eraseMode == VTRL_OVERWRITE_ERASE) {
            jobType = DEVICE_CONTROLLED_JOB;
            jobOperation = JOB_SANITIZE_OPERATION;
        } else {
            return VTRL_STATUS_SUCCESS;
        }
        break;
    case JOB_SELFTEST_OPERATION:
        jobType = DEVICE_CONTROLLED_JOB;
        break;
    case JOB_FIRMWARE_UPDATE_OPERATION:
        break;
    default:
        result = VTRL_STATUS_OPERATION_NOT_SUPPORTED;
        break;
    }
    VTRL_STATUS status = openJob(handle->devName, jobType, jobOperation, job);
    if (status != VTRL_STATUS_SUCCESS) return status;
    if (result != VTRL_STATUS_SUCCESS) return result;
    return setJobCompletionEventHandle(*job);
}

VTRL_STATUS cSSDGetSanitizeProgressInfo(VTRL_HANDLE devHandle, PVTRL_PROGRESS_INFO progress)
{
    TraceScope scope(__func__);
    if (!devHandle || !progress) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (!wordBit(handle, 83, 10)) {
        UtilsTraceFunction(LEVEL_DEBUG, "48 bit Command Set not supported");
        return VTRL_STATUS_LBA48_NOT_SUPPORTED;
    }
    if (!wordBit(handle, 59, 12)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Sanitize Feature Set not supported");
        return VTRL_STATUS_SANITIZE_NOT_SUPPORTED;
    }
    // A failed status query is no outcome: it is returned, and the job stays as it was.
    const SanitizeReading first = readSanitize(handle);
    if (!first.answered) return first.status;
    memset(progress, 0, sizeof *progress);
    JOB_CURRENT_STATUS verdict = sanitizeVerdict(first);
    if (verdict != JOB_RESULT_IN_PROGRESS) {
        // An outcome is final: it holds only when the drive says it twice, so that one garbled
        // answer does not end a sanitize that still runs.
        const SanitizeReading second = readSanitize(handle);
        if (!second.answered) return second.status;
        if (sanitizeVerdict(second) != verdict) verdict = JOB_RESULT_IN_PROGRESS;
    }
    progress->result = verdict;
    if (verdict == JOB_RESULT_IN_PROGRESS) progress->percentageComplete = first.running ? first.percent : 0;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDgetEraseProgressInfo(VTRL_HANDLE devHandle, PVTRL_PROGRESS_INFO progress, VTRL_JOB *job)
{
    if (!devHandle || !progress || !job) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    VTRL_JOB_SNAPSHOT snapshot;
    if (readJobSnapshot(*job, &snapshot) != VTRL_STATUS_SUCCESS) return VTRL_STATUS_FAILURE;
    // A successful SECURITY ERASE UNIT leaves security disabled.
    switch (securityOnce(handle)) {
    case Security::Disabled:
        progress->result = JOB_RESULT_SUCCESS;
        return VTRL_STATUS_SUCCESS;
    case Security::Enabled:
        progress->result = JOB_RESULT_FAILED;
        return VTRL_STATUS_SUCCESS;
    default:
        break;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "Failed to obtain current security bits from IDENTIFY DEVICE call");
    // The erase read back as done when it ended: a drive that does not answer now is asked
    // again until the deadline (its estimate and two minutes from then), and then that answer
    // stands.
    struct timespec now = {};
    const u64 deadlineMs = snapshot.jobStartMonotonicMs + (snapshot.jobEstCompletionTimeInSecs / 60 + 2) * 60 * 1000;
    const bool clockRead = VtrlHostClockNow(CLOCK_MONOTONIC, &now) == 0 && now.tv_sec >= 0;
    const u64 nowMs = clockRead ? static_cast<u64>(now.tv_sec) * 1000 + static_cast<u64>(now.tv_nsec) / 1000000 : 0;
    const bool beforeDeadline = snapshot.isJobStartMarked == VTRL_TRUE && clockRead && nowMs < deadlineMs;
    progress->result = beforeDeadline ? JOB_RESULT_IN_PROGRESS : JOB_RESULT_SUCCESS;
    progress->percentageComplete = 100;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetDeviceJobInfo(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE jobType, VTRL_JOB *job)
{
    TraceScope scope(__func__);
    if (!devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_JOB_SNAPSHOT snapshot;
    if (!job || !*job || readJobSnapshot(*job, &snapshot) != VTRL_STATUS_SUCCESS ||
        snapshot.jobStatus != JOB_RESULT_IN_PROGRESS)
        return VTRL_STATUS_SUCCESS;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    VTRL_PROGRESS_INFO progress;
    memset(&progress, 0, sizeof progress);
    VTRL_STATUS status;
    if (jobType == JOB_SELFTEST_OPERATION)
        status = cSSDGetSelftestStatus(handle, &progress);
    else if (jobType == JOB_SANITIZE_OPERATION)
        status = cSSDGetSanitizeProgressInfo(handle, &progress);
    else
        status = cSSDgetEraseProgressInfo(handle, &progress, job);
    if (status == VTRL_STATUS_OPERATION_NOT_SUPPORTED) return status;
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s], cSSDGetSelftestStatus failed", handle->devName);
        return status;
    }
    u8 percent = static_cast<u8>(progress.percentageComplete > 100 ? 100 : progress.percentageComplete);
    if (progress.result == JOB_RESULT_SUCCESS || progress.result == JOB_RESULT_COMPLETED) percent = 100;
    // A security erase job fails here only when the drive reads its security still enabled.
    const VTRL_STATUS reason =
        progress.result == JOB_RESULT_FAILED && jobType == JOB_ERASE_OPERATION ? VTRL_STATUS_ERASE_NOT_DONE : 0;
    if (progress.result != JOB_RESULT_FAILED_TO_START) status = updateJob(*job, progress.result, percent, reason);
    if (readJobSnapshot(*job, &snapshot) == VTRL_STATUS_SUCCESS && snapshot.jobStatus != JOB_RESULT_IN_PROGRESS &&
        snapshot.jobStatus != JOB_RESULT_INITIALIZED)
        status = raiseJobCompletion(*job);
    return status;
}
