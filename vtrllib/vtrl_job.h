// Jobs inside the library: the job record, the task descriptions handed to worker threads, the
// job record functions only the library uses, and the launchers. What a plugin does with a job is
// in vtrl_plugin_job.h; what a caller sees of one (VTRL_JOB, VTRL_JOB_STATUS, the job
// enumerations) in vtrl_public.h.
#pragma once

#include "utils_sync.h"
#include "vtrl_plugin_job.h"
#include "vtrl_public.h"
#include "vtrl_types.h"

typedef struct _THREAD_DATA THREAD_DATA;

typedef struct _VTRL_JOB_INTERNAL {
    void *jobLock;  // in-process lock guarding every field below
    VTRL_HANDLE vtrlDevHandle;
    void *cancelEventHandle;    // raised to ask a framework-controlled job to stop
    void *completeEventHandle;  // raised by the plugin's worker when the operation has ended
    THREAD_DATA *threadData;    // the worker's task description, owned by the job
    void *threadHandle;
    VTRL_BOOL isJobAssociatedToAThread;
    UtilsTimeInfo jobStartTime;  // blocked jobs
    u64 jobEstCompletionTimeInSecs;
    JOB_TYPE jobType;
    VTRL_JOB_STATUS jobStatus;
    // Where setJobStartTimeForBlockedOperations found the monotonic clock, in milliseconds: the
    // elapsed time of a blocked job comes from here, never from jobStartTime's clock fields.
    u64 jobStartMonotonicMs;
    VTRL_BOOL isJobStartMarked;
    struct _VTRL_JOB_INTERNAL *nextOpenJob;  // the library's list of open jobs
} VTRL_JOB_INTERNAL, *PVTRL_JOB_INTERNAL;

// ---- Task descriptions ----

typedef enum _THREAD_TASK_TYPE {
    FIRMWARE_VALIDATE = 0,
    FIRMWARE_UPDATE = 1,
    GET_ERASE_INFO = 2,
    SECURITY_ERASE = 3,
    CREATE_SUPPORT_ARCHIVE = 4,
    FORMAT = 5,
    GET_DUMP_TRACE = 6,
    NON_THREAD_TASK = 99
} THREAD_TASK_TYPE;

typedef struct _VALIDATE_TASK_INPUT_DATA {
    s8 *validateImageFileName;
    u8 u8Fill;
} VALIDATE_TASK_INPUT_DATA;

typedef struct _UPDATE_TASK_INPUT_DATA {
    s8 *updateImageFileName;
    u8 activatemode;
} UPDATE_TASK_INPUT_DATA;

typedef struct _GET_ERASE_INFO_INPUT_DATA {
    VTRL_ERASE_MODE eraseMode;
} GET_ERASE_INFO_INPUT_DATA;

typedef struct _ERASE_TASK_INPUT_DATA {
    VTRL_ERASE_MODE eraseMode;
    VTRL_ERASE_PARAMETERS eraseInParams;
} ERASE_TASK_INPUT_DATA;

typedef struct _CSA_TASK_INPUT_DATA {
    s8 *filePath;
    s8 *archiveFileName;
    u16 arcFileNameLen;
} CSA_TASK_INPUT_DATA;

typedef struct _GET_DUMP_TRACE_INPUT_DATA {
    s8 *filePath;
    s8 *binFileName;
    u32 binFileNameLen;
} GET_DUMP_TRACE_INPUT_DATA;

typedef struct _FORMAT_TASK_INPUT_DATA {
    VTRL_DEVICE_PROTECTION_TYPE protectionType;
    PVTRL_FORMAT_INIT_PATTERN initPattern;
    VTRL_DEVICE_BLOCK_SIZE blockSize;
    s64 maxLba;
    u8 quickFormat;
} FORMAT_TASK_INPUT_DATA;

typedef struct _THREAD_INPUT_DATA {
    THREAD_TASK_TYPE threadTaskType;
    VTRL_HANDLE devHandle;  // the library handle
    VTRL_JOB job;
    union {
        VALIDATE_TASK_INPUT_DATA validateThreadInputData;
        UPDATE_TASK_INPUT_DATA updateThreadInputData;
        GET_ERASE_INFO_INPUT_DATA getEraseInfoInputData;
        ERASE_TASK_INPUT_DATA eraseThreadInputData;
        CSA_TASK_INPUT_DATA csaThreadInputData;
        GET_DUMP_TRACE_INPUT_DATA dumpDataThreadInputData;
        FORMAT_TASK_INPUT_DATA formatThreadInputData;
    } taskInputData;
} THREAD_INPUT_DATA;

typedef struct _GET_ERASE_INFO_OUTPUT_DATA {
    VTRL_ERASE_INFO eraseInfo;
} GET_ERASE_INFO_OUTPUT_DATA;

typedef struct _ERASE_TASK_OUTPUT_DATA {
    VTRL_STATUS eraseOutStatus;
} ERASE_TASK_OUTPUT_DATA;

typedef struct _DEVICE_TASK_OUTPUT_DATA {
    VTRL_HANDLE devHandle;
    VTRL_STATUS status;
} DEVICE_TASK_OUTPUT_DATA;

typedef struct _THREAD_OUTPUT_DATA {
    THREAD_TASK_TYPE threadTaskType;
    union {
        VTRL_DEVICE_FW_UPDATE_STATUS validationStatus;
        VTRL_DEVICE_FW_UPDATE_STATUS updateStatus;
        GET_ERASE_INFO_OUTPUT_DATA getEraseInfoOutputData;
        ERASE_TASK_OUTPUT_DATA eraseThreadOutputData;
        DEVICE_TASK_OUTPUT_DATA csaThreadOutputData;
        DEVICE_TASK_OUTPUT_DATA getDumpTraceThreadOutputData;
    } taskOutputData;
} THREAD_OUTPUT_DATA;

struct _THREAD_DATA {
    THREAD_INPUT_DATA threadInData;
    THREAD_OUTPUT_DATA threadOutData;
};

// ---- Job record functions of the library ----
//
// Each takes the job's lock around its change; a null job gives -143 (closeJob excepted, see
// there).

VTRL_STATUS setJobVTRLDeviceHandle(VTRL_JOB job, void *vtrlDevHdl, void *vtrlDevHdlRefCnt);
VTRL_STATUS unsetJobVTRLDeviceHandle(VTRL_JOB job, void *vtrlDevHdlRefCnt);
VTRL_STATUS unsetJobCancelEventHandle(VTRL_JOB job);
VTRL_STATUS unsetJobCompletionEventHandle(VTRL_JOB job);
// Attaches the worker that ran the job's operation (one per job) and its task description,
// which the job then owns.
VTRL_STATUS setJobThreadParameters(VTRL_JOB job, void *taskHdl, void *threadData);
// Waits for the attached worker if it still runs, then releases it and frees its description.
VTRL_STATUS unsetJobThreadParameters(VTRL_JOB job);
// Discards a job that turned out not to be needed; the caller forgets its pointer.
VTRL_STATUS setNoJobForThisOperation(VTRL_JOB job);
// Ends the job's worker (waiting for it), destroys its events, frees it and sets *job to null.
// A job that is not open (closed already, or never a job) gives -143 and is not touched.
VTRL_STATUS closeJob(VTRL_JOB *job);

// ---- Launchers and task routines ----

VTRL_STATUS launchOperationInThreads(VTRL_JOB *jobs, u8 numOfDevices, THREAD_INPUT_DATA *inputData,
                                     THREAD_OUTPUT_DATA *outputData);
VTRL_STATUS launchOperationInThreadPool(u8 numOfThreads, THREAD_INPUT_DATA *inputData, THREAD_OUTPUT_DATA *outputData);
void *vtrlLaunchTaskInAThread(void *threadData);
int vtrlProcessTaskInThread(void *input, void *output);
VTRL_STATUS cloneThreadData(THREAD_DATA **dest, THREAD_DATA *src);
VTRL_STATUS unsetThreadData(THREAD_DATA *src);
