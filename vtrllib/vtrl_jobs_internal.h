// Inside the library: what the launchers and the job queries share beyond the job record
// functions of vtrl_job.h.
#pragma once

#include "vtrl_job.h"
#include "vtrl_public.h"
#include "vtrl_types.h"

// The longest pause between two looks at an unfinished job while waiting: the drive is asked
// about a device-controlled job once per interval.
constexpr u64 kJobPollIntervalMs = 1000;

// The longest init pattern a format can carry (its length field in a SCSI FORMAT UNIT parameter
// list is 16 bits).
constexpr u32 kMaxFormatInitPatternLength = 0xFFFF;

// The job record behind a job handle while it is open (opened and not yet closed), else null.
PVTRL_JOB_INTERNAL vtrlLookupJob(VTRL_JOB job);

// Neither INITIALIZED nor IN_PROGRESS: nothing moves the job any more.
bool vtrlIsFinalJobStatus(JOB_CURRENT_STATUS status);

// The door's monotonic clock in milliseconds; false when it cannot be read.
bool vtrlMonotonicMs(u64 *nowMs);

// Marks a job whose operation never started (JOB_RESULT_FAILED_TO_START, 0 %, status) and raises
// its completion event; a job that is no longer INITIALIZED is left as it is.
VTRL_STATUS vtrlFailJobToStart(VTRL_JOB job, VTRL_STATUS status);

// Called once the worker that ran a job's operation has ended: a job the worker never started
// becomes FAILED_TO_START, a framework-controlled job it left unfinished becomes FAILED (nobody
// else will finish it), each with the job's own status, else workerResult, else -1. Device-
// controlled jobs in progress go on in the drive and are left alone.
VTRL_STATUS vtrlSettleJobAfterWorker(VTRL_JOB job, VTRL_STATUS workerResult);

// Attaches the device handle unless the job has one already.
VTRL_STATUS vtrlAttachJobHandleIfNone(VTRL_JOB job, VTRL_HANDLE devHandle, u32 *devHdlRefCnt);

// Waits until some job reaches a final state through updateJob after generation was read, or
// timeoutMs passes. vtrlJobFinishGeneration() is read before looking at the jobs, so a job that
// finishes in between ends the wait at once.
u64 vtrlJobFinishGeneration();
void vtrlWaitForJobFinish(u64 generation, u64 timeoutMs);

// ---- Tasks ----

// Runs each device's task on a worker thread of its own, one device after another, as
// launchOperationInThreads does. deviceStatus[i] receives device i's outcome: 0 when its
// operation ran and its job holds the worker and the device handle; -143 when the plugin gave
// no job; the launch failure for the device it stopped at and every device after it. Returns
// the launch failure, else the first device's failure, else 0.
VTRL_STATUS vtrlRunTasksInWorkers(VTRL_JOB *jobs, u32 count, THREAD_INPUT_DATA *inputData,
                                  THREAD_OUTPUT_DATA *outputData, VTRL_STATUS *deviceStatus);

// Records status as the result of a task in its output record where the record has a place for
// it: the status fields of the firmware and erase records when the plugin left them at 0, the
// erase, archive and dump-trace results always.
void vtrlSetTaskOutputStatus(THREAD_OUTPUT_DATA *output, THREAD_TASK_TYPE type, VTRL_STATUS status);
