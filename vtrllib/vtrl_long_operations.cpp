// The library's long operations on several devices: each device's work runs on a worker thread
// and is followed through a job (erase, firmware update, format, support archive, dump trace),
// or as a self-test the drive runs by itself; firmware validation and erase information are
// asked of all devices at once on a thread pool.
#include <cstdlib>
#include <cstring>

#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_handle.h"
#include "vtrl_jobs_internal.h"
#include "vtrllib.h"

namespace {

constexpr u32 kMaxDevicesPerCall = 32;
const char kModule[] = "vtrllib";

// Every device is checked before any is touched, so a bad entry never leaves the call half done.
VTRL_STATUS checkDevices(VTRL_HANDLE *devHandle, u32 numDevices)
{
    if (!devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    if (numDevices == 0) return VTRL_STATUS_INVALID_DEVICE_LIST;
    if (numDevices > kMaxDevicesPerCall) {
        UtilsTraceFunction(LEVEL_DEBUG, "%u devices requested; at most 32 are handled at a time", numDevices);
        return VTRL_STATUS_INVALID_DEVICE_LIST_MAX_32;
    }
    for (u32 i = 0; i < numDevices; ++i)
        if (!vtrlLookupHandle(devHandle[i])) return VTRL_STATUS_INVALID_PARAMETER;
    return VTRL_STATUS_SUCCESS;
}

// Each device gets a fresh job: an entry still holding one would belong to an earlier operation.
VTRL_STATUS checkJobEntries(const VTRL_JOB *jobs, u32 numDevices)
{
    if (!jobs) return VTRL_STATUS_INVALID_PARAMETER;
    for (u32 i = 0; i < numDevices; ++i)
        if (jobs[i]) return VTRL_STATUS_JOB_ALREADY_OPEN;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS checkLaunch(VTRL_HANDLE *devHandle, u32 numDevices, const VTRL_STATUS *status, const VTRL_JOB *jobs)
{
    VTRL_STATUS result = checkDevices(devHandle, numDevices);
    if (result != VTRL_STATUS_SUCCESS) return result;
    if (!status) return VTRL_STATUS_INVALID_PARAMETER;
    return checkJobEntries(jobs, numDevices);
}

// An operation that changes what a drive holds never starts inside another job's hold on it.
VTRL_STATUS checkNoOtherJob(VTRL_HANDLE *devHandle, u32 numDevices)
{
    for (u32 i = 0; i < numDevices; ++i) {
        VTRL_STATUS result = vtrlCheckDeviceFree(vtrlLookupHandle(devHandle[i]));
        if (result != VTRL_STATUS_SUCCESS) return result;
    }
    return VTRL_STATUS_SUCCESS;
}

// The task descriptions of one call, one input and one output per device.
class TaskTable {
public:
    TaskTable(u32 count, THREAD_TASK_TYPE type, VTRL_HANDLE *devHandle)
        : count_(count),
          in_(static_cast<THREAD_INPUT_DATA *>(calloc(count, sizeof(THREAD_INPUT_DATA)))),
          out_(static_cast<THREAD_OUTPUT_DATA *>(calloc(count, sizeof(THREAD_OUTPUT_DATA))))
    {
        if (!in_ || !out_) {
            UtilsLogError(kModule, "malloc failed while allocating thread input or output data");
            return;
        }
        for (u32 i = 0; i < count; ++i) {
            in_[i].threadTaskType = type;
            in_[i].devHandle = devHandle[i];
            out_[i].threadTaskType = type;
        }
    }
    ~TaskTable()
    {
        free(in_);
        free(out_);
    }
    TaskTable(const TaskTable &) = delete;
    TaskTable &operator=(const TaskTable &) = delete;

    bool ok() const { return in_ && out_; }
    u32 count() const { return count_; }
    THREAD_INPUT_DATA *in() { return in_; }
    THREAD_OUTPUT_DATA *out() { return out_; }
    auto &input(u32 i) { return in_[i].taskInputData; }
    auto &output(u32 i) { return out_[i].taskOutputData; }

private:
    u32 count_;
    THREAD_INPUT_DATA *in_;
    THREAD_OUTPUT_DATA *out_;
};

// Runs the table's devices one after another on worker threads. status[i] receives device i's
// launch outcome (0 when its operation ran and its job holds the device handle).
VTRL_STATUS runInWorkers(TaskTable &tasks, VTRL_JOB *jobs, VTRL_STATUS *status)
{
    return vtrlRunTasksInWorkers(jobs, tasks.count(), tasks.in(), tasks.out(), status);
}

using DATA_OUTPUT = decltype(THREAD_OUTPUT_DATA::taskOutputData);

// As runInWorkers; then each device whose launch went through gets its worker's own result, and
// the call the first failure.
VTRL_STATUS runReportingWorkerResults(TaskTable &tasks, VTRL_JOB *jobs, VTRL_STATUS *status,
                                      DEVICE_TASK_OUTPUT_DATA DATA_OUTPUT::*result)
{
    VTRL_STATUS outcome = runInWorkers(tasks, jobs, status);
    for (u32 i = 0; i < tasks.count(); ++i) {
        if (status[i] == VTRL_STATUS_SUCCESS) status[i] = (tasks.output(i).*result).status;
        if (outcome == VTRL_STATUS_SUCCESS) outcome = status[i];
    }
    return outcome;
}

// Names copied for the workers, each cut to its length and terminated. Freed when the call
// returns: its workers have ended by then.
class NameCopies {
public:
    NameCopies(s8 **names, u32 count, u32 length) : count_(count)
    {
        copies_ = static_cast<s8 **>(calloc(count, sizeof(s8 *)));
        if (!copies_) return;
        for (u32 i = 0; i < count; ++i) {
            copies_[i] = static_cast<s8 *>(calloc(1, length + 1));
            if (!copies_[i]) return;
            memcpy(copies_[i], names[i], strnlen(names[i], length));
        }
        ok_ = true;
    }
    ~NameCopies()
    {
        if (!copies_) return;
        for (u32 i = 0; i < count_; ++i) free(copies_[i]);
        free(copies_);
    }
    NameCopies(const NameCopies &) = delete;
    NameCopies &operator=(const NameCopies &) = delete;
    bool ok() const { return ok_; }
    s8 *operator[](u32 i) const { return copies_[i]; }

private:
    u32 count_;
    s8 **copies_ = nullptr;
    bool ok_ = false;
};

bool allNamesPresent(s8 **names, u32 count)
{
    if (!names) return false;
    for (u32 i = 0; i < count; ++i)
        if (!names[i]) return false;
    return true;
}

// The pool's answers: every output holds its device's result, and the call the first failure.
VTRL_STATUS runInPool(TaskTable &tasks) { return launchOperationInThreadPool(static_cast<u8>(tasks.count()), tasks.in(), tasks.out()); }

}  // namespace

// ---- On worker threads ----

VTRL_STATUS vtrlSecureErase(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_ERASE_MODE eraseMode,
                            VTRL_ERASE_PARAMETERS eraseParameters, VTRL_STATUS *status, VTRL_JOB *jobs)
{
    TraceScope scope(__func__);
    VTRL_STATUS result = checkLaunch(devHandle, numDevices, status, jobs);
    if (result != VTRL_STATUS_SUCCESS) return result;
    result = checkNoOtherJob(devHandle, numDevices);
    if (result != VTRL_STATUS_SUCCESS) return result;
    TaskTable tasks(numDevices, SECURITY_ERASE, devHandle);
    if (!tasks.ok()) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    for (u32 i = 0; i < numDevices; ++i) tasks.input(i).eraseThreadInputData = {eraseMode, eraseParameters};
    return runInWorkers(tasks, jobs, status);
}

VTRL_STATUS vtrlUpdateFirmware(VTRL_HANDLE *devHandle, u32 numDevices, s8 *imageFileName,
                               VTRL_FW_ACTIVATION_MODE activatemode, VTRL_STATUS *status, VTRL_JOB *jobs)
{
    TraceScope scope(__func__);
    if (!imageFileName) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = checkLaunch(devHandle, numDevices, status, jobs);
    if (result != VTRL_STATUS_SUCCESS) return result;
    result = checkNoOtherJob(devHandle, numDevices);
    if (result != VTRL_STATUS_SUCCESS) return result;
    TaskTable tasks(numDevices, FIRMWARE_UPDATE, devHandle);
    if (!tasks.ok()) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    for (u32 i = 0; i < numDevices; ++i) tasks.input(i).updateThreadInputData = {imageFileName, activatemode};
    return runInWorkers(tasks, jobs, status);
}

VTRL_STATUS vtrlFormatDevice(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_DEVICE_PROTECTION_TYPE protectionType,
                             PVTRL_FORMAT_INIT_PATTERN initPattern, VTRL_DEVICE_BLOCK_SIZE blockSize, s64 maxLba,
                             u8 quickFormat, VTRL_STATUS *status, VTRL_JOB *jobs)
{
    TraceScope scope(__func__);
    VTRL_STATUS result = checkLaunch(devHandle, numDevices, status, jobs);
    if (result != VTRL_STATUS_SUCCESS) return result;
    result = checkNoOtherJob(devHandle, numDevices);
    if (result != VTRL_STATUS_SUCCESS) return result;
    if (initPattern && initPattern->patternLength > kMaxFormatInitPatternLength) return VTRL_STATUS_INVALID_PARAMETER;
    TaskTable tasks(numDevices, FORMAT, devHandle);
    if (!tasks.ok()) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    for (u32 i = 0; i < numDevices; ++i)
        tasks.input(i).formatThreadInputData = {protectionType, initPattern, blockSize, maxLba, quickFormat};
    return runInWorkers(tasks, jobs, status);
}

VTRL_STATUS vtrlCreateSupportArchive(VTRL_HANDLE *devHandle, u32 numDevices, s8 *filePath, s8 **archiveFileNames,
                                     u16 arcFileNameLen, VTRL_STATUS *status, VTRL_JOB *jobs)
{
    TraceScope scope(__func__);
    if (!filePath || arcFileNameLen == 0 || !allNamesPresent(archiveFileNames, numDevices))
        return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = checkLaunch(devHandle, numDevices, status, jobs);
    if (result != VTRL_STATUS_SUCCESS) return result;
    LibraryOperation gate;
    if (gate.status() != VTRL_STATUS_SUCCESS) return gate.status();
    NameCopies names(archiveFileNames, numDevices, arcFileNameLen);
    TaskTable tasks(numDevices, CREATE_SUPPORT_ARCHIVE, devHandle);
    if (!names.ok() || !tasks.ok()) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to allocate memory");
        return gate.finish(VTRL_STATUS_INSUFFICIENT_MEMORY);
    }
    for (u32 i = 0; i < numDevices; ++i) tasks.input(i).csaThreadInputData = {filePath, names[i], arcFileNameLen};
    return gate.finish(runReportingWorkerResults(tasks, jobs, status, &DATA_OUTPUT::csaThreadOutputData));
}

VTRL_STATUS vtrlGetDumptrace(VTRL_HANDLE *devHandle, u32 numDevices, s8 *filePath, s8 **binFileNames,
                             u16 binFileNameLen, VTRL_STATUS *status, VTRL_JOB *jobs)
{
    TraceScope scope(__func__);
    VTRL_STATUS result = VTRL_STATUS_INVALID_PARAMETER;
    if (filePath && binFileNameLen != 0 && allNamesPresent(binFileNames, numDevices))
        result = checkLaunch(devHandle, numDevices, status, jobs);
    if (result != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "vtrlGetDumptrace failed ");
        return result;
    }
    NameCopies names(binFileNames, numDevices, binFileNameLen);
    TaskTable tasks(numDevices, GET_DUMP_TRACE, devHandle);
    if (!names.ok() || !tasks.ok()) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    for (u32 i = 0; i < numDevices; ++i) tasks.input(i).dumpDataThreadInputData = {filePath, names[i], binFileNameLen};
    return runReportingWorkerResults(tasks, jobs, status, &DATA_OUTPUT::getDumpTraceThreadOutputData);
}

// ---- Self-test: started under the device lock, then run by the drive ----

VTRL_STATUS vtrlSelfTest(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_SELF_TEST_TYPE type, u32 *pollingTime,
                         VTRL_STATUS *status, VTRL_JOB *jobs)
{
    TraceScope scope(__func__);
    if (!pollingTime) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = checkLaunch(devHandle, numDevices, status, jobs);
    if (result != VTRL_STATUS_SUCCESS) return result;

    // Ends the call at device i: it and the devices after it were not tested.
    auto endAt = [&](u32 i, VTRL_STATUS why) {
        for (u32 rest = i; rest < numDevices; ++rest) status[rest] = why;
        return why;
    };
    for (u32 i = 0; i < numDevices; ++i) {
        LibraryOperation gate;
        if (gate.status() != VTRL_STATUS_SUCCESS) return endAt(i, gate.status());
        PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle[i]);
        if (!handle) return endAt(i, gate.finish(VTRL_STATUS_INVALID_PARAMETER));
        const VTMI &slots = *handle->vtmiHandle;
        if (!slots.vtmiGetJobForOperation || !slots.vtmiSelfTest) {
            UtilsTraceFunction(LEVEL_DEBUG, "Plugin does not support vtmiGetJobForOperation or vtmiSelfTest");
            status[i] = VTRL_STATUS_OPERATION_NOT_SUPPORTED;
            result = VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES;
            continue;
        }
        DeviceLockGuard lock(handle);
        if (lock.status() != VTRL_STATUS_SUCCESS) return endAt(i, gate.finish(lock.status()));
        VTRL_STATUS started = slots.vtmiGetJobForOperation(handle->pluginHandle, VTRL_INVALID_ERASE_MODE,
                                                           JOB_SELFTEST_OPERATION, &jobs[i]);
        if (started == VTRL_STATUS_OPERATION_NOT_SUPPORTED) {
            // No job to follow the test by: it is not started.
            if (jobs[i]) closeJob(&jobs[i]);
            status[i] = started;
            result = VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES;
            continue;
        }
        if (started != VTRL_STATUS_SUCCESS || !jobs[i]) {
            if (started == VTRL_STATUS_SUCCESS) started = VTRL_STATUS_FAILED_TO_CREATE_JOB;
            UtilsTraceFunction(LEVEL_DEBUG, "vtmiGetJobForOperation failed with status: 0x%x",
                               static_cast<unsigned>(started));
            if (jobs[i]) closeJob(&jobs[i]);
            return endAt(i, gate.finish(started));
        }
        started = slots.vtmiSelfTest(handle->pluginHandle, type, &pollingTime[i], jobs[i]);
        if (started == VTRL_STATUS_SUCCESS) started = setJobVTRLDeviceHandle(jobs[i], handle, &handle->devHdlRefCnt);
        status[i] = started;
        if (started != VTRL_STATUS_SUCCESS) {
            closeJob(&jobs[i]);
            result = VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES;
        }
    }
    return result;
}

// ---- On the thread pool ----

VTRL_STATUS vtrlValidateFWImage(VTRL_HANDLE *devHandle, u32 numDevices, s8 *imageFileName,
                                PVTRL_DEVICE_FW_UPDATE_LIST fwUpdateList)
{
    TraceScope scope(__func__);
    if (!imageFileName) {
        UtilsTraceFunction(LEVEL_DEBUG, "Firmware Image info is NULL");
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    if (!fwUpdateList) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = checkDevices(devHandle, numDevices);
    if (result != VTRL_STATUS_SUCCESS) return result;
    TaskTable tasks(numDevices, FIRMWARE_VALIDATE, devHandle);
    if (!tasks.ok()) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    for (u32 i = 0; i < numDevices; ++i) tasks.input(i).validateThreadInputData.validateImageFileName = imageFileName;
    result = runInPool(tasks);
    fwUpdateList->numDevice = numDevices;
    for (u32 i = 0; i < numDevices; ++i) fwUpdateList->status[i] = tasks.output(i).validationStatus;
    return result;
}

VTRL_STATUS vtrlGetEraseInfo(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_ERASE_MODE eraseMode,
                             VTRL_ERASE_INFO *eraseInfo)
{
    TraceScope scope(__func__);
    if (!eraseInfo) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = checkDevices(devHandle, numDevices);
    if (result != VTRL_STATUS_SUCCESS) return result;
    TaskTable tasks(numDevices, GET_ERASE_INFO, devHandle);
    if (!tasks.ok()) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    for (u32 i = 0; i < numDevices; ++i) tasks.input(i).getEraseInfoInputData.eraseMode = eraseMode;
    result = runInPool(tasks);
    for (u32 i = 0; i < numDevices; ++i) eraseInfo[i] = tasks.output(i).getEraseInfoOutputData.eraseInfo;
    return result;
}
