// Jobs: the record the plugins report through, and the caller's queries, waits, cancellations
// and clean-up. Lock order: a device's lock before a job's lock; no job lock is held while a
// plugin runs or while a thread is joined.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "trace_scope.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_dispatch.h"
#include "vtrl_handle.h"
#include "vtrl_host.h"
#include "vtrl_jobs_internal.h"
#include "vtrllib.h"

namespace {

// Job handles are checked against this list before use, so a closed or foreign handle is
// refused (-143) instead of being read after it was freed.
std::mutex gOpenJobsMutex;
PVTRL_JOB_INTERNAL gOpenJobs = nullptr;

// Wakes the waiters of vtrlWaitForJobsToComplete when any job reaches a final state.
std::mutex gFinishMutex;
std::condition_variable gFinishCondition;
u64 gFinishGeneration = 0;

void addOpenJob(PVTRL_JOB_INTERNAL job)
{
    std::lock_guard<std::mutex> guard(gOpenJobsMutex);
    job->nextOpenJob = gOpenJobs;
    gOpenJobs = job;
}

// Takes the job off the list; false when it was not there (closed already, or never a job).
bool removeOpenJob(PVTRL_JOB_INTERNAL job)
{
    std::lock_guard<std::mutex> guard(gOpenJobsMutex);
    for (PVTRL_JOB_INTERNAL *link = &gOpenJobs; *link; link = &(*link)->nextOpenJob) {
        if (*link == job) {
            *link = job->nextOpenJob;
            return true;
        }
    }
    return false;
}

void announceFinish()
{
    {
        std::lock_guard<std::mutex> guard(gFinishMutex);
        ++gFinishGeneration;
    }
    gFinishCondition.notify_all();
}

// The job's lock held for a scope.
struct JobLock : UtilsLockGuard {
    explicit JobLock(PVTRL_JOB_INTERNAL job) : UtilsLockGuard(job->jobLock) {}
};

// Runs change on the open job under its lock: -143 for a job that is not open, else the lock's
// status or what change returned.
template <typename Change>
VTRL_STATUS withJob(VTRL_JOB job, Change change)
{
    PVTRL_JOB_INTERNAL record = vtrlLookupJob(job);
    if (!record) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    JobLock lock(record);
    if (lock.status() != VTRL_STATUS_SUCCESS) return lock.status();
    return change(*record);
}

// Stores an outcome. Caller holds the job lock and announces a final state after releasing it.
void storeOutcome(VTRL_JOB_INTERNAL &job, JOB_CURRENT_STATUS status, u8 percent, VTRL_STATUS result)
{
    job.jobStatus.jobStatus = status;
    job.jobStatus.percentCompleted = percent;
    job.jobStatus.status = result;
}

void destroyEvent(void *&event)
{
    if (event) UtilsDestroyEvent(event);
    event = nullptr;
}

// Frees a record taken off the open list: its events and lock, then the record.
void freeJobRecord(PVTRL_JOB_INTERNAL job)
{
    destroyEvent(job->cancelEventHandle);
    destroyEvent(job->completeEventHandle);
    if (job->jobLock) UtilsDestroyLock(job->jobLock);
    free(job);
}

// What a query needs to know of a job, read in one go under its lock.
struct JobView {
    JOB_TYPE type;
    JOB_CURRENT_STATUS status;
    JOB_OPERATION_TYPE operation;
    VTRL_HANDLE device;
    void *completeEvent;
    bool startMarked;
    u64 startMs;
    u64 estimateSecs;
};

VTRL_STATUS viewJob(VTRL_JOB job, JobView *view)
{
    return withJob(job, [view](VTRL_JOB_INTERNAL &j) {
        *view = {j.jobType, j.jobStatus.jobStatus, j.jobStatus.operationType, j.vtrlDevHandle,
                 j.completeEventHandle, j.isJobStartMarked == VTRL_TRUE, j.jobStartMonotonicMs,
                 j.jobEstCompletionTimeInSecs};
        return VTRL_STATUS_SUCCESS;
    });
}

bool isDeviceControlled(JOB_TYPE type)
{
    return type == DEVICE_CONTROLLED_JOB || type == DEVICE_CONTROLLED_CANCELABLE_JOB;
}

bool isFrameworkControlled(JOB_TYPE type)
{
    return type == FRAMEWORK_CONTROLLED_JOB || type == FRAMEWORK_CONTROLLED_BLOCKED_JOB;
}

// Progress of a blocked job from the time it has run against its estimate. The estimate says
// nothing about the outcome: the job stays in progress (at most 99 %) until its worker reports.
// A job without a recorded start or without an estimate keeps the percentage it has.
VTRL_STATUS estimateBlockedJob(VTRL_JOB job, const JobView &view)
{
    if (!view.startMarked || view.estimateSecs == 0) return VTRL_STATUS_SUCCESS;
    u64 nowMs = 0;
    if (!vtrlMonotonicMs(&nowMs)) return VTRL_STATUS_FAILURE;
    const u64 elapsedMs = nowMs > view.startMs ? nowMs - view.startMs : 0;
    // 128 bits: neither elapsed x 100 nor the estimate in milliseconds can overflow.
    const unsigned __int128 percent =
        static_cast<unsigned __int128>(elapsedMs) * 100 / (static_cast<unsigned __int128>(view.estimateSecs) * 1000);
    const u8 shown = static_cast<u8>(percent >= 99 ? 99 : percent);
    return withJob(job, [shown](VTRL_JOB_INTERNAL &j) {
        if (!vtrlIsFinalJobStatus(j.jobStatus.jobStatus)) storeOutcome(j, JOB_RESULT_IN_PROGRESS, shown, 0);
        return VTRL_STATUS_SUCCESS;
    });
}

// Brings one job's status up to date and copies it out. stop is set when the whole query must
// end (a job that is not open, a clock that cannot be read).
VTRL_STATUS queryJob(VTRL_JOB job, VTRL_JOB_STATUS *out, bool *stop)
{
    JobView view{};
    VTRL_STATUS status = viewJob(job, &view);
    if (status != VTRL_STATUS_SUCCESS) {
        *stop = true;
        return status;
    }
    if (isDeviceControlled(view.type) && !vtrlIsFinalJobStatus(view.status)) {
        // The drive is asked through its plugin's slot, as vtrlGetDeviceJobInfo asks it; the job
        // holds its device already.
        VTRL_JOB asked = job;
        status = runOperation(pattern("vtrlGetDeviceJobInfo", "vtmiGetDeviceJobInfo"), view.device, true,
                              &VTMI::vtmiGetDeviceJobInfo, view.operation, &asked);
    } else if (view.type == FRAMEWORK_CONTROLLED_BLOCKED_JOB) {
        // The worker raises the completion event when the command has returned; a job that has
        // its outcome already is not waited for.
        const bool finished = vtrlIsFinalJobStatus(view.status);
        if (view.completeEvent && UtilsTimedWaitForEvent(view.completeEvent, finished ? 0 : 1) == VTRL_STATUS_SUCCESS) {
            status = withJob(job, [](VTRL_JOB_INTERNAL &j) {
                if (j.jobStatus.jobStatus == JOB_RESULT_SUCCESS) j.jobStatus.percentCompleted = 100;
                return VTRL_STATUS_SUCCESS;
            });
        } else if (!finished) {
            status = estimateBlockedJob(job, view);
            if (status != VTRL_STATUS_SUCCESS) {
                *stop = true;
                return status;
            }
        }
    }
    VTRL_STATUS copied = withJob(job, [out](VTRL_JOB_INTERNAL &j) {
        *out = j.jobStatus;
        return VTRL_STATUS_SUCCESS;
    });
    if (copied != VTRL_STATUS_SUCCESS) {
        *stop = true;
        return copied;
    }
    return status;
}

// Detaches and ends the worker of a job: joined (if it still runs) and its task description
// freed. The job lock is not held while joining: the worker may still be reporting.
void releaseWorker(PVTRL_JOB_INTERNAL job)
{
    void *thread = nullptr;
    THREAD_DATA *data = nullptr;
    {
        JobLock lock(job);
        thread = job->threadHandle;
        data = job->threadData;
        job->threadHandle = nullptr;
        job->threadData = nullptr;
        job->isJobAssociatedToAThread = VTRL_FALSE;
    }
    if (thread) UtilsReleaseThread(thread);
    if (data) {
        unsetThreadData(data);
        free(data);
    }
}

}  // namespace

// ---- Shared inside the library ----

PVTRL_JOB_INTERNAL vtrlLookupJob(VTRL_JOB job)
{
    if (!job) return nullptr;
    std::lock_guard<std::mutex> guard(gOpenJobsMutex);
    for (PVTRL_JOB_INTERNAL open = gOpenJobs; open; open = open->nextOpenJob)
        if (open == job) return open;
    return nullptr;
}

bool vtrlIsFinalJobStatus(JOB_CURRENT_STATUS status)
{
    return status != JOB_RESULT_INITIALIZED && status != JOB_RESULT_IN_PROGRESS;
}

bool vtrlMonotonicMs(u64 *nowMs)
{
    struct timespec now {};
    if (VtrlHostClockNow(CLOCK_MONOTONIC, &now) != 0 || now.tv_sec < 0) return false;
    *nowMs = static_cast<u64>(now.tv_sec) * 1000 + static_cast<u64>(now.tv_nsec) / 1000000;
    return true;
}

VTRL_STATUS vtrlFailJobToStart(VTRL_JOB job, VTRL_STATUS status)
{
    bool changed = false;
    VTRL_STATUS result = withJob(job, [&](VTRL_JOB_INTERNAL &j) {
        if (j.jobStatus.jobStatus != JOB_RESULT_INITIALIZED) return VTRL_STATUS_SUCCESS;
        storeOutcome(j, JOB_RESULT_FAILED_TO_START, 0, status);
        if (j.completeEventHandle) UtilsRaiseEvent(j.completeEventHandle);
        changed = true;
        return VTRL_STATUS_SUCCESS;
    });
    if (changed) announceFinish();
    return result;
}

VTRL_STATUS vtrlSettleJobAfterWorker(VTRL_JOB job, VTRL_STATUS workerResult)
{
    bool changed = false;
    VTRL_STATUS result = withJob(job, [&](VTRL_JOB_INTERNAL &j) {
        const JOB_CURRENT_STATUS now = j.jobStatus.jobStatus;
        if (vtrlIsFinalJobStatus(now)) return VTRL_STATUS_SUCCESS;
        if (now == JOB_RESULT_IN_PROGRESS && !isFrameworkControlled(j.jobType)) return VTRL_STATUS_SUCCESS;
        VTRL_STATUS reason = j.jobStatus.status;
        if (reason == VTRL_STATUS_SUCCESS) reason = workerResult;
        if (reason == VTRL_STATUS_SUCCESS) reason = VTRL_STATUS_FAILURE;
        UtilsTraceFunction(LEVEL_DEBUG, "The job's worker ended and left it unfinished: status 0x%x",
                           static_cast<unsigned>(reason));
        if (now == JOB_RESULT_INITIALIZED) storeOutcome(j, JOB_RESULT_FAILED_TO_START, 0, reason);
        else storeOutcome(j, JOB_RESULT_FAILED, j.jobStatus.percentCompleted, reason);
        if (j.completeEventHandle) UtilsRaiseEvent(j.completeEventHandle);
        changed = true;
        return VTRL_STATUS_SUCCESS;
    });
    if (changed) announceFinish();
    return result;
}

VTRL_STATUS vtrlAttachJobHandleIfNone(VTRL_JOB job, VTRL_HANDLE devHandle, u32 *devHdlRefCnt)
{
    if (!devHandle || !devHdlRefCnt) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    return withJob(job, [devHandle](VTRL_JOB_INTERNAL &j) {
        if (!j.vtrlDevHandle) j.vtrlDevHandle = devHandle;
        return VTRL_STATUS_SUCCESS;
    });
}

u64 vtrlJobFinishGeneration()
{
    std::lock_guard<std::mutex> guard(gFinishMutex);
    return gFinishGeneration;
}

void vtrlWaitForJobFinish(u64 generation, u64 timeoutMs)
{
    std::unique_lock<std::mutex> lock(gFinishMutex);
    gFinishCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [generation] { return gFinishGeneration != generation; });
}

// ---- Job record functions ----

VTRL_STATUS openJob(s8 *device, JOB_TYPE jobType, JOB_OPERATION_TYPE operationType, VTRL_JOB *job)
{
    TraceScope scope(__func__);
    if (!device || !job) return VTRL_STATUS_INVALID_PARAMETER;
    if (*job) {
        UtilsTraceFunction(LEVEL_DEBUG, "createJob: job already open");
        return VTRL_STATUS_JOB_ALREADY_OPEN;
    }
    void *lock = UtilsCreateLock();
    if (!lock) {
        UtilsTraceFunction(LEVEL_DEBUG, "createJob: Unable to create job lock");
        return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    }
    auto *record = static_cast<PVTRL_JOB_INTERNAL>(calloc(1, sizeof(VTRL_JOB_INTERNAL)));
    if (!record) {
        UtilsDestroyLock(lock);
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    record->jobLock = lock;
    record->jobType = jobType;
    // The name keeps its terminator: a name of 256 characters or more is cut to 255.
    const size_t length = strnlen(device, sizeof(VTRL_DEVICE_NAME) - 1);
    memcpy(record->jobStatus.deviceName, device, length);
    record->jobStatus.deviceName[length] = '\0';
    record->jobStatus.operationType = operationType;
    record->jobStatus.jobStatus = JOB_RESULT_INITIALIZED;
    addOpenJob(record);
    *job = record;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS setJobStartTimeForBlockedOperations(VTRL_JOB job)
{
    TraceScope scope(__func__);
    UtilsTimeInfo now{};
    UtilsGetTime(&now);
    u64 nowMs = 0;
    const bool marked = vtrlMonotonicMs(&nowMs);
    return withJob(job, [&](VTRL_JOB_INTERNAL &j) {
        j.jobStartTime = now;
        j.jobStartMonotonicMs = nowMs;
        j.isJobStartMarked = marked ? VTRL_TRUE : VTRL_FALSE;
        return VTRL_STATUS_SUCCESS;
    });
}

VTRL_STATUS setJobEstimatedCompletionTimeForBlockedOperations(VTRL_JOB job, u64 estTimeInSecs)
{
    TraceScope scope(__func__);
    return withJob(job, [estTimeInSecs](VTRL_JOB_INTERNAL &j) {
        j.jobEstCompletionTimeInSecs = estTimeInSecs;
        return VTRL_STATUS_SUCCESS;
    });
}

VTRL_STATUS setJobVTRLDeviceHandle(VTRL_JOB job, void *vtrlDevHdl, void *vtrlDevHdlRefCnt)
{
    TraceScope scope(__func__);
    if (!vtrlDevHdl || !vtrlDevHdlRefCnt) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    return withJob(job, [vtrlDevHdl](VTRL_JOB_INTERNAL &j) {
        j.vtrlDevHandle = vtrlDevHdl;
        return VTRL_STATUS_SUCCESS;
    });
}

VTRL_STATUS unsetJobVTRLDeviceHandle(VTRL_JOB job, void *vtrlDevHdlRefCnt)
{
    TraceScope scope(__func__);
    (void)vtrlDevHdlRefCnt;
    return withJob(job, [](VTRL_JOB_INTERNAL &j) {
        j.vtrlDevHandle = nullptr;
        return VTRL_STATUS_SUCCESS;
    });
}

namespace {

VTRL_STATUS createEventIn(VTRL_JOB job, void *VTRL_JOB_INTERNAL::*field)
{
    return withJob(job, [field](VTRL_JOB_INTERNAL &j) {
        if (j.*field) return VTRL_STATUS_SUCCESS;  // one event per job; a second would leak the first
        j.*field = UtilsCreateEvent();
        return j.*field ? VTRL_STATUS_SUCCESS : VTRL_STATUS_INSUFFICIENT_MEMORY;
    });
}

VTRL_STATUS destroyEventIn(VTRL_JOB job, void *VTRL_JOB_INTERNAL::*field)
{
    return withJob(job, [field](VTRL_JOB_INTERNAL &j) {
        destroyEvent(j.*field);
        return VTRL_STATUS_SUCCESS;
    });
}

}  // namespace

VTRL_STATUS setJobCancelEventHandle(VTRL_JOB job)
{
    TraceScope scope(__func__);
    return createEventIn(job, &VTRL_JOB_INTERNAL::cancelEventHandle);
}

VTRL_STATUS unsetJobCancelEventHandle(VTRL_JOB job)
{
    TraceScope scope(__func__);
    return destroyEventIn(job, &VTRL_JOB_INTERNAL::cancelEventHandle);
}

VTRL_STATUS setJobCompletionEventHandle(VTRL_JOB job)
{
    TraceScope scope(__func__);
    return createEventIn(job, &VTRL_JOB_INTERNAL::completeEventHandle);
}

VTRL_STATUS unsetJobCompletionEventHandle(VTRL_JOB job)
{
    TraceScope scope(__func__);
    return destroyEventIn(job, &VTRL_JOB_INTERNAL::completeEventHandle);
}

VTRL_STATUS setJobThreadParameters(VTRL_JOB job, void *taskHdl, void *threadData)
{
    TraceScope scope(__func__);
    if (!taskHdl || !threadData) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    return withJob(job, [&](VTRL_JOB_INTERNAL &j) {
        // A job has one worker; replacing it would lose the first one's thread and data.
        if (j.isJobAssociatedToAThread == VTRL_TRUE) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
        j.threadHandle = taskHdl;
        j.threadData = static_cast<THREAD_DATA *>(threadData);
        j.isJobAssociatedToAThread = VTRL_TRUE;
        return VTRL_STATUS_SUCCESS;
    });
}

VTRL_STATUS unsetJobThreadParameters(VTRL_JOB job)
{
    TraceScope scope(__func__);
    PVTRL_JOB_INTERNAL record = vtrlLookupJob(job);
    if (!record) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    releaseWorker(record);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS setJobOperationInfo(VTRL_JOB job, const VTRL_OPER_INFO *info)
{
    TraceScope scope(__func__);
    if (!info) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    return withJob(job, [&](VTRL_JOB_INTERNAL &j) {
        j.jobStatus.info = *info;
        return VTRL_STATUS_SUCCESS;
    });
}

VTRL_STATUS updateJob(VTRL_JOB job, JOB_CURRENT_STATUS jobStatus, u8 percentCompleted, VTRL_STATUS status)
{
    TraceScope scope(__func__);
    VTRL_STATUS result = withJob(job, [&](VTRL_JOB_INTERNAL &j) {
        storeOutcome(j, jobStatus, percentCompleted, status);
        return VTRL_STATUS_SUCCESS;
    });
    if (result == VTRL_STATUS_SUCCESS && vtrlIsFinalJobStatus(jobStatus)) announceFinish();
    return result;
}

VTRL_STATUS readJobSnapshot(VTRL_JOB job, VTRL_JOB_SNAPSHOT *snapshot)
{
    if (!snapshot) return VTRL_STATUS_INVALID_PARAMETER;
    *snapshot = {};
    snapshot->jobStatus = JOB_RESULT_UNKNOWN;
    return withJob(job, [snapshot](VTRL_JOB_INTERNAL &j) {
        snapshot->jobStatus = j.jobStatus.jobStatus;
        snapshot->percentCompleted = j.jobStatus.percentCompleted;
        snapshot->isJobStartMarked = j.isJobStartMarked;
        snapshot->jobStartMonotonicMs = j.jobStartMonotonicMs;
        snapshot->jobEstCompletionTimeInSecs = j.jobEstCompletionTimeInSecs;
        return VTRL_STATUS_SUCCESS;
    });
}

bool isJobCancelRequested(VTRL_JOB job)
{
    bool requested = false;
    withJob(job, [&requested](VTRL_JOB_INTERNAL &j) {
        requested = j.cancelEventHandle &&
                    UtilsTimedWaitForEventInMiliSecs(j.cancelEventHandle, 0) == VTRL_STATUS_SUCCESS;
        return VTRL_STATUS_SUCCESS;
    });
    return requested;
}

VTRL_STATUS raiseJobCompletion(VTRL_JOB job)
{
    return withJob(job, [](VTRL_JOB_INTERNAL &j) {
        return j.completeEventHandle ? UtilsRaiseEvent(j.completeEventHandle) : VTRL_STATUS_SUCCESS;
    });
}

VTRL_STATUS setNoJobForThisOperation(VTRL_JOB job)
{
    TraceScope scope(__func__);
    PVTRL_JOB_INTERNAL record = vtrlLookupJob(job);
    if (!record) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    releaseWorker(record);
    if (!removeOpenJob(record)) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    freeJobRecord(record);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS closeJob(VTRL_JOB *job)
{
    TraceScope scope(__func__);
    if (!job) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    PVTRL_JOB_INTERNAL record = vtrlLookupJob(*job);
    if (!record) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    // The worker ends before anything it may still touch is freed.
    releaseWorker(record);
    if (!removeOpenJob(record)) return VTRL_STATUS_INVALID_INPUT_PARAMETER;
    freeJobRecord(record);
    *job = nullptr;
    return VTRL_STATUS_SUCCESS;
}

// ---- The caller's side ----

VTRL_STATUS vtrlQueryJobs(VTRL_JOB *jobs, u32 numOfJobObjects, VTRL_JOB_STATUS *jobQueryObjects)
{
    TraceScope scope(__func__);
    if (numOfJobObjects && (!jobs || !jobQueryObjects)) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    for (u32 i = 0; i < numOfJobObjects; ++i) {
        bool stop = false;
        VTRL_STATUS status = queryJob(jobs[i], &jobQueryObjects[i], &stop);
        if (stop) return status;
        // The other jobs are still brought up to date; the first failure is reported.
        if (result == VTRL_STATUS_SUCCESS) result = status;
    }
    return result;
}

VTRL_STATUS vtrlPeekDeviceJob(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE operationType, VTRL_JOB_STATUS *status)
{
    TraceScope scope(__func__);
    if (!status) return VTRL_STATUS_INVALID_PARAMETER;
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle);
    if (!handle) return VTRL_STATUS_INVALID_PARAMETER;
    // Read under the list's lock, so that the job is not closed and freed meanwhile; nothing
    // takes the list's lock while it holds a job's. A job's device and operation never change.
    std::lock_guard<std::mutex> guard(gOpenJobsMutex);
    for (PVTRL_JOB_INTERNAL open = gOpenJobs; open; open = open->nextOpenJob) {
        if (open->jobStatus.operationType != operationType ||
            strncmp(open->jobStatus.deviceName, handle->deviceName, sizeof(VTRL_DEVICE_NAME)) != 0)
            continue;
        JobLock lock(open);
        if (lock.status() != VTRL_STATUS_SUCCESS) return lock.status();
        if (vtrlIsFinalJobStatus(open->jobStatus.jobStatus)) continue;
        *status = open->jobStatus;
        return VTRL_STATUS_SUCCESS;
    }
    return VTRL_STATUS_INVALID_INPUT_PARAMETER;
}

VTRL_STATUS vtrlWaitForJobsToComplete(VTRL_JOB *jobs, u32 numOfJobObjects, u32 waitTimeInMiliSecs,
                                      VTRL_JOB_STATUS *waitJobsStatus)
{
    TraceScope scope(__func__);
    if (numOfJobObjects && (!jobs || !waitJobsStatus)) return VTRL_STATUS_INVALID_PARAMETER;
    const bool unlimited = waitTimeInMiliSecs == 0xFFFFFFFFu;
    u64 startMs = 0;
    if (!vtrlMonotonicMs(&startMs)) return VTRL_STATUS_FAILURE;
    const u64 deadlineMs = startMs + waitTimeInMiliSecs;

    // Final states never change, so the jobs before `first` are not asked again.
    u32 first = 0;
    for (;;) {
        const u64 generation = vtrlJobFinishGeneration();
        u64 passStartMs = 0;
        if (!vtrlMonotonicMs(&passStartMs)) return VTRL_STATUS_FAILURE;
        while (first < numOfJobObjects) {
            VTRL_JOB_STATUS seen{};
            bool stop = false;
            VTRL_STATUS status = queryJob(jobs[first], &seen, &stop);
            if (status != VTRL_STATUS_SUCCESS) return status;
            if (!vtrlIsFinalJobStatus(seen.jobStatus)) break;
            waitJobsStatus[first++] = seen;
        }
        if (first == numOfJobObjects) return VTRL_STATUS_SUCCESS;

        u64 nowMs = 0;
        if (!vtrlMonotonicMs(&nowMs)) return VTRL_STATUS_FAILURE;
        if (!unlimited && nowMs >= deadlineMs) return VTRL_STATUS_SUCCESS;
        // Sleep until the next look is due (a blocked job's query may already have waited that
        // long), or until some job finishes.
        u64 wakeMs = passStartMs + kJobPollIntervalMs;
        if (!unlimited && wakeMs > deadlineMs) wakeMs = deadlineMs;
        if (wakeMs > nowMs) vtrlWaitForJobFinish(generation, wakeMs - nowMs);
    }
}

VTRL_STATUS vtrlCancelJobs(VTRL_JOB *jobs, u32 numOfJobObjects, VTRL_STATUS *status)
{
    TraceScope scope(__func__);
    if (numOfJobObjects && (!jobs || !status)) return VTRL_STATUS_INVALID_PARAMETER;
    for (u32 i = 0; i < numOfJobObjects; ++i) {
        VTRL_STATUS outcome = VTRL_STATUS_SUCCESS;
        VTRL_STATUS found = withJob(jobs[i], [&outcome](VTRL_JOB_INTERNAL &j) {
            switch (j.jobType) {
            case DEVICE_CONTROLLED_JOB:
            case FRAMEWORK_CONTROLLED_BLOCKED_JOB:
                outcome = VTRL_STATUS_JOB_CANNOT_BE_CANCELLED;
                break;
            case FRAMEWORK_CONTROLLED_JOB:
                if (j.cancelEventHandle) UtilsRaiseEvent(j.cancelEventHandle);
                else outcome = VTRL_STATUS_JOB_CANNOT_BE_CANCELLED;
                break;
            case DEVICE_CONTROLLED_CANCELABLE_JOB:
                // No slot asks a drive to stop: nothing was cancelled, and the entry says so.
                outcome = VTRL_STATUS_OPERATION_NOT_SUPPORTED;
                break;
            default:
                outcome = VTRL_STATUS_INVALID_INPUT_PARAMETER;
                break;
            }
            return VTRL_STATUS_SUCCESS;
        });
        if (found != VTRL_STATUS_SUCCESS) return found;
        status[i] = outcome;
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlCloseJobs(VTRL_JOB *jobs, u32 numOfJobObjects, VTRL_STATUS *status)
{
    TraceScope scope(__func__);
    if (numOfJobObjects && !jobs) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    for (u32 i = 0; i < numOfJobObjects; ++i) {
        if (!jobs[i]) continue;
        // Every job is closed even after one fails, so none is left holding its worker.
        VTRL_STATUS closed = closeJob(&jobs[i]);
        if (status) status[i] = closed;
        if (result == VTRL_STATUS_SUCCESS) result = closed;
    }
    return result;
}
