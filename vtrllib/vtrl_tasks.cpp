// Tasks: a device's long operation run on a worker thread of its own (one device after
// another), or a short question asked of several devices at once on a thread pool.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "trace_scope.h"
#include "utils_sync.h"
#include "utils_threadpool.h"
#include "utils_trace.h"
#include "vtrl_handle.h"
#include "vtrl_jobs_internal.h"
#include "vtrllib.h"

namespace {

JOB_OPERATION_TYPE operationOf(THREAD_TASK_TYPE type)
{
    switch (type) {
    case FIRMWARE_UPDATE: return JOB_FIRMWARE_UPDATE_OPERATION;
    case SECURITY_ERASE: return JOB_ERASE_OPERATION;
    case CREATE_SUPPORT_ARCHIVE: return JOB_CREATE_SUPPORT_ARCHIVE;
    case FORMAT: return JOB_FORMAT_OPERATION;
    case GET_DUMP_TRACE: return JOB_GET_DUMP_TRACE;
    default: return JOB_INVALID_OPERATION;
    }
}

VTRL_ERASE_MODE eraseModeOf(const THREAD_INPUT_DATA &input)
{
    return input.threadTaskType == SECURITY_ERASE ? input.taskInputData.eraseThreadInputData.eraseMode
                                                  : VTRL_INVALID_ERASE_MODE;
}

VTRL_STATUS notImplemented(const char *slot)
{
    UtilsTraceFunction(LEVEL_DEBUG, "%s is not implemented by the plugin ", slot);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

// Calls the plugin slot for the task. who names the caller in the trace of a bad handle.
VTRL_STATUS dispatchTask(const THREAD_INPUT_DATA &in, THREAD_OUTPUT_DATA *out, const char *who)
{
    out->threadTaskType = in.threadTaskType;
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(in.devHandle);
    if (!handle) {
        UtilsTraceFunction(LEVEL_DEBUG, "%s - invalid handle value ", who);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    const VTMI &slots = *handle->vtmiHandle;
    void *plugin = handle->pluginHandle;
    const auto &task = in.taskInputData;
    switch (in.threadTaskType) {
    case FIRMWARE_VALIDATE:
        if (!slots.vtmiValidateFWImage) return notImplemented("vtmiValidateFWImage");
        return slots.vtmiValidateFWImage(plugin, task.validateThreadInputData.validateImageFileName,
                                         &out->taskOutputData.validationStatus);
    case FIRMWARE_UPDATE:
        if (!slots.vtmiUpdateFirmware) return notImplemented("vtmiUpdateFirmware");
        return slots.vtmiUpdateFirmware(plugin, task.updateThreadInputData.updateImageFileName,
                                        task.updateThreadInputData.activatemode, in.job);
    case GET_ERASE_INFO:
        if (!slots.vtmiGetEraseInfo) return notImplemented("vtmiGetEraseInfo");
        return slots.vtmiGetEraseInfo(plugin, task.getEraseInfoInputData.eraseMode,
                                      &out->taskOutputData.getEraseInfoOutputData.eraseInfo);
    case SECURITY_ERASE:
        if (!slots.vtmiSecureErase) return notImplemented("vtmiSecureErase");
        return slots.vtmiSecureErase(plugin, task.eraseThreadInputData.eraseMode,
                                     task.eraseThreadInputData.eraseInParams, in.job);
    case CREATE_SUPPORT_ARCHIVE:
        if (!slots.vtmiCreateSupportArchive) return notImplemented("vtmiCreateSupportArchive");
        return slots.vtmiCreateSupportArchive(plugin, task.csaThreadInputData.filePath,
                                              task.csaThreadInputData.arcFileNameLen,
                                              task.csaThreadInputData.archiveFileName, in.job);
    case GET_DUMP_TRACE:
        if (!slots.vtmiGetDumptrace) return notImplemented("vtmiGetDumptrace");
        // The slot takes a 16-bit length; a longer name cannot be passed whole.
        if (task.dumpDataThreadInputData.binFileNameLen > 0xFFFF) return VTRL_STATUS_INVALID_PARAMETER;
        return slots.vtmiGetDumptrace(plugin, task.dumpDataThreadInputData.filePath,
                                      static_cast<u16>(task.dumpDataThreadInputData.binFileNameLen),
                                      task.dumpDataThreadInputData.binFileName, in.job);
    case FORMAT:
        if (!slots.vtmiFormatDevice) return notImplemented("vtmiFormatDevice");
        return slots.vtmiFormatDevice(plugin, task.formatThreadInputData.protectionType,
                                      task.formatThreadInputData.initPattern, task.formatThreadInputData.blockSize,
                                      task.formatThreadInputData.maxLba, task.formatThreadInputData.quickFormat,
                                      in.job);
    default:
        UtilsTraceFunction(LEVEL_DEBUG, "CRITICAL: Thread Task Type is unknown");
        return VTRL_STATUS_INVALID_PARAMETER;
    }
}

// Runs the task and leaves its result in the output. An operation that could not even be
// handed to the plugin never started: its job says so.
VTRL_STATUS runTask(const THREAD_INPUT_DATA &in, THREAD_OUTPUT_DATA *out, const char *who)
{
    VTRL_STATUS result = dispatchTask(in, out, who);
    if ((result == VTRL_STATUS_INVALID_PARAMETER || result == VTRL_STATUS_OPERATION_NOT_SUPPORTED) && in.job)
        vtrlFailJobToStart(in.job, result);
    vtrlSetTaskOutputStatus(out, in.threadTaskType, result);
    return result;
}

// The result a worker left in its output record, where the record has one.
VTRL_STATUS taskOutputStatus(const THREAD_OUTPUT_DATA &output, THREAD_TASK_TYPE type)
{
    const auto &data = output.taskOutputData;
    switch (type) {
    case FIRMWARE_VALIDATE: return data.validationStatus.status;
    case FIRMWARE_UPDATE: return data.updateStatus.status;
    case GET_ERASE_INFO: return data.getEraseInfoOutputData.eraseInfo.status;
    case SECURITY_ERASE: return data.eraseThreadOutputData.eraseOutStatus;
    case CREATE_SUPPORT_ARCHIVE: return data.csaThreadOutputData.status;
    case GET_DUMP_TRACE: return data.getDumpTraceThreadOutputData.status;
    default: return VTRL_STATUS_SUCCESS;
    }
}

void freeThreadData(THREAD_DATA *data)
{
    unsetThreadData(data);
    free(data);
}

struct DeviceOutcome {
    VTRL_STATUS status;
    bool stopsLaunch;  // the devices after this one are not started
};

// One device: its job, its worker, the worker's end and the job's clean hand-over.
DeviceOutcome runDeviceInWorker(VTRL_JOB *job, const THREAD_INPUT_DATA &input, THREAD_OUTPUT_DATA *output)
{
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(input.devHandle);
    if (!handle) return {VTRL_STATUS_INVALID_PARAMETER, true};

    VTMIGetJobForOperation getJob = handle->vtmiHandle->vtmiGetJobForOperation;
    VTRL_STATUS status = getJob ? getJob(handle->pluginHandle, eraseModeOf(input), operationOf(input.threadTaskType), job)
                                : VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    if (status != VTRL_STATUS_SUCCESS && status != VTRL_STATUS_OPERATION_NOT_SUPPORTED) {
        UtilsTraceFunction(LEVEL_DEBUG, "failed to create job for thread");
        if (*job) vtrlFailJobToStart(*job, status);
        return {VTRL_STATUS_FAILED_TO_CREATE_JOB, true};
    }
    // Attached before the worker starts, so the job can be followed while it runs.
    const VTRL_STATUS attached = *job ? setJobVTRLDeviceHandle(*job, handle, &handle->devHdlRefCnt) : VTRL_STATUS_SUCCESS;

    THREAD_DATA task{};
    task.threadInData = input;
    task.threadInData.job = *job;
    task.threadOutData = *output;
    THREAD_DATA *copy = nullptr;
    status = cloneThreadData(&copy, &task);
    if (status != VTRL_STATUS_SUCCESS) {
        if (*job) vtrlFailJobToStart(*job, status);
        return {status, true};
    }
    int threadId = 0;
    void *thread = UtilsCreateThread(vtrlLaunchTaskInAThread, CREATE_IMMEDIATE, copy, &threadId);
    if (!thread) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to create tasks. Failure");
        freeThreadData(copy);
        if (*job) vtrlFailJobToStart(*job, VTRL_STATUS_UNABLE_TO_CREATE_THREAD);
        return {VTRL_STATUS_FAILURE, true};
    }
    // Joined here and only here; closing the job later releases the thread without joining it.
    UtilsWaitOnThread(thread);
    *output = copy->threadOutData;
    if (!*job) {
        UtilsTraceFunction(LEVEL_DEBUG, "The plugin gave no job for this operation");
        UtilsReleaseThread(thread);
        freeThreadData(copy);
        return {VTRL_STATUS_INVALID_INPUT_PARAMETER, false};
    }
    vtrlSettleJobAfterWorker(*job, taskOutputStatus(*output, input.threadTaskType));
    status = setJobThreadParameters(*job, thread, copy);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsReleaseThread(thread);
        freeThreadData(copy);
    }
    return {status != VTRL_STATUS_SUCCESS ? status : attached, false};
}

}  // namespace

void vtrlSetTaskOutputStatus(THREAD_OUTPUT_DATA *output, THREAD_TASK_TYPE type, VTRL_STATUS status)
{
    auto keepOrSet = [status](VTRL_STATUS &field) {
        if (status != VTRL_STATUS_SUCCESS && field == VTRL_STATUS_SUCCESS) field = status;
    };
    auto &data = output->taskOutputData;
    switch (type) {
    case FIRMWARE_VALIDATE: keepOrSet(data.validationStatus.status); break;
    case FIRMWARE_UPDATE: keepOrSet(data.updateStatus.status); break;
    case GET_ERASE_INFO: keepOrSet(data.getEraseInfoOutputData.eraseInfo.status); break;
    case SECURITY_ERASE: data.eraseThreadOutputData.eraseOutStatus = status; break;
    case CREATE_SUPPORT_ARCHIVE: data.csaThreadOutputData.status = status; break;
    case GET_DUMP_TRACE: data.getDumpTraceThreadOutputData.status = status; break;
    default: break;
    }
}

VTRL_STATUS vtrlRunTasksInWorkers(VTRL_JOB *jobs, u32 count, THREAD_INPUT_DATA *inputData,
                                  THREAD_OUTPUT_DATA *outputData, VTRL_STATUS *deviceStatus)
{
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    for (u32 i = 0; i < count; ++i) {
        const DeviceOutcome outcome = runDeviceInWorker(&jobs[i], inputData[i], &outputData[i]);
        deviceStatus[i] = outcome.status;
        if (outcome.stopsLaunch) {
            for (u32 rest = i + 1; rest < count; ++rest) deviceStatus[rest] = outcome.status;
            return outcome.status;
        }
        if (result == VTRL_STATUS_SUCCESS) result = outcome.status;
    }
    return result;
}

// ---- Task descriptions ----

VTRL_STATUS cloneThreadData(THREAD_DATA **dest, THREAD_DATA *src)
{
    if (!src) return VTRL_STATUS_FAILURE;
    if (!dest) return VTRL_STATUS_INVALID_PARAMETER;
    auto *copy = static_cast<THREAD_DATA *>(malloc(sizeof(THREAD_DATA)));
    if (!copy) {
        UtilsTraceFunction(LEVEL_DEBUG, "malloc failed while allocating thread data");
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    *copy = *src;
    FORMAT_TASK_INPUT_DATA &format = copy->threadInData.taskInputData.formatThreadInputData;
    if (copy->threadInData.threadTaskType == FORMAT && format.initPattern) {
        const u32 length = format.initPattern->patternLength;
        if (length > kMaxFormatInitPatternLength) {
            free(copy);
            return VTRL_STATUS_INVALID_PARAMETER;
        }
        // The header and the pattern bytes that follow it.
        const size_t size = offsetof(VTRL_FORMAT_INIT_PATTERN, pattern) + length;
        const size_t allocated = size < sizeof(VTRL_FORMAT_INIT_PATTERN) ? sizeof(VTRL_FORMAT_INIT_PATTERN) : size;
        auto *pattern = static_cast<PVTRL_FORMAT_INIT_PATTERN>(calloc(1, allocated));
        if (!pattern) {
            UtilsTraceFunction(LEVEL_DEBUG, "malloc failed while allocating initPattern");
            free(copy);
            return VTRL_STATUS_INSUFFICIENT_MEMORY;
        }
        memcpy(pattern, format.initPattern, size);
        format.initPattern = pattern;
    }
    *dest = copy;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS unsetThreadData(THREAD_DATA *src)
{
    if (src && src->threadInData.threadTaskType == FORMAT) {
        FORMAT_TASK_INPUT_DATA &format = src->threadInData.taskInputData.formatThreadInputData;
        free(format.initPattern);
        format.initPattern = nullptr;
    }
    return VTRL_STATUS_SUCCESS;
}

// ---- Workers ----

void *vtrlLaunchTaskInAThread(void *threadData)
{
    TraceScope scope(__func__);
    auto *data = static_cast<THREAD_DATA *>(threadData);
    if (data) runTask(data->threadInData, &data->threadOutData, __func__);
    return nullptr;
}

int vtrlProcessTaskInThread(void *input, void *output)
{
    TraceScope scope(__func__);
    if (!input || !output) {
        UtilsTraceFunction(LEVEL_DEBUG, "vtrlProcessTaskInThread - invalid arguments passed ");
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    return runTask(*static_cast<THREAD_INPUT_DATA *>(input), static_cast<THREAD_OUTPUT_DATA *>(output), __func__);
}

// ---- Launchers ----

VTRL_STATUS launchOperationInThreads(VTRL_JOB *jobs, u8 numOfDevices, THREAD_INPUT_DATA *inputData,
                                     THREAD_OUTPUT_DATA *outputData)
{
    TraceScope scope(__func__);
    if (!inputData || !outputData) {
        UtilsTraceFunction(LEVEL_DEBUG, "Input Data and Output Data is NULL");
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    if (!jobs) return VTRL_STATUS_INVALID_PARAMETER;
    std::array<VTRL_STATUS, 256> deviceStatus{};
    return vtrlRunTasksInWorkers(jobs, numOfDevices, inputData, outputData, deviceStatus.data());
}

VTRL_STATUS launchOperationInThreadPool(u8 numOfThreads, THREAD_INPUT_DATA *inputData, THREAD_OUTPUT_DATA *outputData)
{
    TraceScope scope(__func__);
    if (!inputData || !outputData) {
        UtilsTraceFunction(LEVEL_DEBUG, "Input Data and Output Data is NULL");
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    // Tasks that never reach a worker say so in their outputs.
    auto markNotRun = [&](u32 from, VTRL_STATUS why) {
        for (u32 i = from; i < numOfThreads; ++i) vtrlSetTaskOutputStatus(&outputData[i], inputData[i].threadTaskType, why);
    };
    UtilsPoolHandle pool = UtilsCreateThreadPool(numOfThreads);
    if (!pool) {
        UtilsTraceFunction(LEVEL_DEBUG, "Thread pool creation failed");
        markNotRun(0, VTRL_STATUS_UNABLE_TO_CREATE_THREADS);
        return VTRL_STATUS_UNABLE_TO_CREATE_THREADS;
    }
    auto *waitList = static_cast<UtilsWaitTaskListInfo *>(calloc(1, sizeof(UtilsWaitTaskListInfo)));
    if (!waitList) {
        UtilsTraceFunction(LEVEL_DEBUG, "malloc failed while allocating Wait List");
        UtilsDestroyThreadPool(pool);
        markNotRun(0, VTRL_STATUS_INSUFFICIENT_MEMORY);
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    // One result word per task: the workers write them at the same time.
    std::array<int, 256> taskStatus{};
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    for (u32 i = 0; i < numOfThreads; ++i) {
        UtilsTaskHandle task =
            UtilsCreateTask(pool, vtrlProcessTaskInThread, &inputData[i], &outputData[i], &taskStatus[i]);
        if (!task) {
            UtilsTraceFunction(LEVEL_DEBUG, "Unable to create tasks. Failure");
            markNotRun(i, VTRL_STATUS_FAILURE);
            result = VTRL_STATUS_FAILURE;
            break;
        }
        waitList->taskHandle[waitList->taskCount++] = task;
    }
    UtilsWaitForMultipleTask(waitList);
    for (u32 i = 0; i < waitList->taskCount; ++i) UtilsDeleteTask(waitList->taskHandle[i]);
    free(waitList);
    UtilsDestroyThreadPool(pool);
    return result;
}
