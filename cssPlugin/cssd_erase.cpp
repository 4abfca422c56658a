// The "cssd" erase operations. Security erase and whole-drive TRIM run to their end inside the
// call; a sanitize only starts in the drive, whose progress the job queries read back later.
#include "cssd_erase.h"

#include <cstring>

#include "ata_cmds.h"
#include "cssd_smart.h"
#include "trace_scope.h"
#include "utils_signals.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_job.h"
#include "vtrl_status.h"

namespace {

constexpr u32 kSectorSize = 512;
// The user password the plugin gives a drive whose security is not enabled, for the length of
// the erase only.
constexpr char kDefaultPassword[] = "qvz482";
constexpr u16 kControlMaster = 0x0001;
constexpr u16 kControlEnhanced = 0x0002;
constexpr u32 kTrimBlocksPerRange = 0xFFFF;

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

// A job's fields as the plugin needs them, read under the job's lock.
struct JobSnapshot {
    JOB_CURRENT_STATUS status = JOB_RESULT_UNKNOWN;
    u8 percent = 0;
    UtilsTimeInfo startTime = {};
    u64 estimatedSecs = 0;
    void *cancelEvent = nullptr;
};

bool readJob(VTRL_JOB job, JobSnapshot &snapshot)
{
    auto *record = static_cast<PVTRL_JOB_INTERNAL>(job);
    if (!record || !record->jobLock || UtilsLockAcquire(record->jobLock) != VTRL_STATUS_SUCCESS) return false;
    snapshot.status = record->jobStatus.jobStatus;
    snapshot.percent = record->jobStatus.percentCompleted;
    snapshot.startTime = record->jobStartTime;
    snapshot.estimatedSecs = record->jobEstCompletionTimeInSecs;
    snapshot.cancelEvent = record->cancelEventHandle;
    UtilsLockRelease(record->jobLock);
    return true;
}

VTRL_STATUS failToStart(VTRL_JOB job, VTRL_STATUS status)
{
    updateJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
    cSSDRaiseJobCompletion(job);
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
    JobSnapshot snapshot;
    if (readJob(job, snapshot) && snapshot.status == JOB_RESULT_IN_PROGRESS)
        return updateJob(job, JOB_RESULT_FAILED, snapshot.percent, status);
    return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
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
            return finishSecureErase(job, status);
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
        if (status == VTRL_STATUS_SUCCESS) {
            setJobStartTimeForBlockedOperations(job);
            setJobEstimatedCompletionTimeForBlockedOperations(job, time.timeoutSecs);
            return finishSecureErase(job, status);
        }
        traceWithMessage("sendATASendSecurityEraseUnitCommand failed with error : %s", status);
    }

    UtilsTraceFunction(LEVEL_DEBUG, "Unlocking the device");
    if (setDefaultPassword) {
        defaultPasswordSector(sector);
        if (sendATASendSecurityDisableCommand(handle->devName, handle->vtrlutilsHandle, sector, sizeof sector) !=
            VTRL_STATUS_SUCCESS) {
            UtilsTraceFunction(LEVEL_DEBUG, "Failed to disable the default password qvz482");
            // The erase's own failure is in the trace; what the caller must hear is that the drive
            // now has a password it was never told.
            status = VTRL_STATUS_TEMPORARY_PASSWORD_LEFT;
        }
    }
    return finishSecureErase(job, status);
}

bool cancelRequested(const JobSnapshot &snapshot)
{
    return snapshot.cancelEvent && UtilsTimedWaitForEventInMiliSecs(snapshot.cancelEvent, 0) == VTRL_STATUS_SUCCESS;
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
    JobSnapshot snapshot;
    readJob(job, snapshot);

    u64 lba = 0;
    u8 percent = 0;
    TRIM_LBA_RANGE_ENTRY ranges[TRIM_MAX_RANGES_PER_BLOCK];
    while (lba <= maxLBA && status == VTRL_STATUS_SUCCESS) {
        if (cancelRequested(snapshot)) {
            updateJob(job, JOB_RESULT_CANCELED, percent, VTRL_STATUS_JOB_CANCELED);
            return cSSDRaiseJobCompletion(job);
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
    return cSSDRaiseJobCompletion(job);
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
    VTRL_STATUS (*send)(cSSDPluginHandle *handle, const VTRL_ERASE_PARAMETERS &params);
};

const SanitizeMethod kBlockErase = {15, "BlockEraseExt Command not supported",
                                    "sendATASendBlockEraseExtCommand failed with error : %s", sendBlockErase};
const SanitizeMethod kOverwrite = {14, "OverwriteExt Command not supported",
                                   "sendATASendOverwriteExtCommand failed with error : %s", sendOverwrite};
const SanitizeMethod kCryptoScramble = {13, "CryptoScrambleExt Command not supported",
                                        "sendATASendCryptoScrambleExtCommand failed with error : %s",
                                        sendCryptoScramble};

VTRL_STATUS startSanitize(cSSDPluginHandle *handle, const SanitizeMethod &method, const VTRL_ERASE_PARAMETERS &params,
                          VTRL_JOB job)
{
    VTRL_STATUS status = VTRL_STATUS_SUCCESS;
    if (!wordBit(handle, 83, 10)) {
        UtilsTraceFunction(LEVEL_DEBUG, "48 bit Command Set not supported");
        status = VTRL_STATUS_LBA48_NOT_SUPPORTED;
    } else if (!wordBit(handle, 59, 12)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Sanitize Feature Set not supported");
        status = VTRL_STATUS_SANITIZE_NOT_SUPPORTED;
    } else if (!wordBit(handle, 59, method.word59Bit)) {
        UtilsTraceFunction(LEVEL_DEBUG, "%s", method.notSupported);
        status = VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE;
    } else {
        status = method.send(handle, params);
        if (status != VTRL_STATUS_SUCCESS) traceWithMessage(method.failure, status);
    }
    if (status != VTRL_STATUS_SUCCESS) return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
    return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
}

}  // namespace

CssdEraseTime cSSDEraseTime(u16 word)
{
    const bool extended = word & 0x8000;
    const u32 v = extended ? (word & 0x7fff) : (word & 0x00ff);
    if (v == 0) return {0, CSSD_UNREPORTED_ERASE_TIMEOUT_SECS};
    if (!extended && v == 0xff) return {508, 60990};
    if (extended && v == 0x7fff) return {65532, 7863870};
    return {2 * v, 120ull * v + 30};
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
    u8 idle = 0, running = 0, frozen = 0, completedWithoutError = 0;
    u16 percent = 0;
    VTRL_STATUS status = sendATASendSanitizeStatusExtCommand(handle->devName, handle->vtrlutilsHandle, &idle, &running,
                                                             &frozen, &completedWithoutError, &percent);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s], sendATASendSanitizeStatusExtCommand command failed : status 0x%x",
                           handle->devName, static_cast<unsigned>(status));
        return status;
    }
    memset(progress, 0, sizeof *progress);
    if (idle) {
        // No sanitize runs: the last one succeeded only if the drive says it completed without error.
        progress->result = completedWithoutError ? JOB_RESULT_SUCCESS : JOB_RESULT_FAILED;
    } else if (running) {
        progress->result = JOB_RESULT_IN_PROGRESS;
        progress->percentageComplete = percent;
    } else if (frozen) {
        progress->result = JOB_RESULT_FAILED;
    } else {
        progress->result = JOB_RESULT_UNKNOWN;
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDgetEraseProgressInfo(VTRL_HANDLE devHandle, PVTRL_PROGRESS_INFO progress, VTRL_JOB *job)
{
    if (!devHandle || !progress || !job) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    JobSnapshot snapshot;
    UtilsTimeInfo now = {};
    if (!readJob(*job, snapshot) || UtilsGetTime(&now) != VTRL_STATUS_SUCCESS) return VTRL_STATUS_FAILURE;
    UtilsTimeInfo deadline = snapshot.startTime;
    deadline.minute += static_cast<u32>(snapshot.estimatedSecs / 60) + 2;
    if (UtilsDiffTime(&deadline, &now) != -1) {
        progress->result = JOB_RESULT_IN_PROGRESS;
        return VTRL_STATUS_FAILURE;
    }
    IdentifyDeviceSecurityFeatureBits bits = {};
    if (cSSDSATAGetSecurityBitsFromIdentifyDevice(handle->devName, handle->vtrlutilsHandle, &bits) !=
        VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to obtain current security bits from IDENTIFY DEVICE call");
        return VTRL_STATUS_FAILURE;
    }
    // A successful SECURITY ERASE UNIT leaves security disabled.
    progress->result = bits.securityEnabledBit ? JOB_RESULT_FAILED : JOB_RESULT_SUCCESS;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetDeviceJobInfo(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE jobType, VTRL_JOB *job)
{
    TraceScope scope(__func__);
    if (!devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    JobSnapshot snapshot;
    if (!job || !*job || !readJob(*job, snapshot) || snapshot.status != JOB_RESULT_IN_PROGRESS)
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
    if (progress.result != JOB_RESULT_FAILED_TO_START) status = updateJob(*job, progress.result, percent, 0);
    if (readJob(*job, snapshot) && snapshot.status != JOB_RESULT_IN_PROGRESS && snapshot.status != JOB_RESULT_INITIALIZED)
        status = cSSDRaiseJobCompletion(*job);
    return status;
}
