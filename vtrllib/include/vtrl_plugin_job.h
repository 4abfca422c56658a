// Jobs as a plugin works with them: it opens the job the library asks it for, marks a blocked
// job's start and estimate, reports progress and the outcome, reads a snapshot of the job, looks
// whether the caller asked the job to stop, and raises the job's completion. The job record and
// its lock stay the library's: every call here takes the lock for its own moment, and a job that
// is not open (closed, or never a job) gives -143 and is not touched.
#pragma once

#include "vtrl_public.h"
#include "vtrl_types.h"

// What a plugin reads of a job, taken in one go.
typedef struct _VTRL_JOB_SNAPSHOT {
    JOB_CURRENT_STATUS jobStatus;
    u8 percentCompleted;
    // Where setJobStartTimeForBlockedOperations found the monotonic clock, when it could read it.
    VTRL_BOOL isJobStartMarked;
    u64 jobStartMonotonicMs;
    u64 jobEstCompletionTimeInSecs;
} VTRL_JOB_SNAPSHOT;

// -181 when *job is already set (it stays as it was).
VTRL_STATUS openJob(s8 *device, JOB_TYPE jobType, JOB_OPERATION_TYPE operationType, VTRL_JOB *job);
VTRL_STATUS setJobStartTimeForBlockedOperations(VTRL_JOB job);
VTRL_STATUS setJobEstimatedCompletionTimeForBlockedOperations(VTRL_JOB job, u64 estTimeInSecs);
// The events a job of the plugin's kind needs: one each, created at most once.
VTRL_STATUS setJobCancelEventHandle(VTRL_JOB job);
VTRL_STATUS setJobCompletionEventHandle(VTRL_JOB job);
// The operation's own report in the job's status (set before the final updateJob, so that a
// caller who sees the job end sees it too).
VTRL_STATUS setJobOperationInfo(VTRL_JOB job, const VTRL_OPER_INFO *info);
// Progress, and the outcome: a final status (neither INITIALIZED nor IN_PROGRESS) wakes the
// callers waiting for jobs.
VTRL_STATUS updateJob(VTRL_JOB job, JOB_CURRENT_STATUS jobStatus, u8 percentCompleted, VTRL_STATUS status);

// The job as it stands; a job that cannot be read reads as JOB_RESULT_UNKNOWN at 0 % and not
// started (the status says why).
VTRL_STATUS readJobSnapshot(VTRL_JOB job, VTRL_JOB_SNAPSHOT *snapshot);
// Whether the caller asked the job to stop since the last look (a request is seen once).
bool isJobCancelRequested(VTRL_JOB job);
// Tells a caller waiting on the job's completion event that the operation has ended; 0 also for
// a job without that event.
VTRL_STATUS raiseJobCompletion(VTRL_JOB job);
