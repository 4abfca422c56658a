// A small fixed pool of worker threads running submitted tasks in submission order.
// Order of use: create the pool, submit, wait for every task, delete every task, destroy.
#pragma once

#include "vtrl_types.h"

constexpr unsigned UTILS_TP_MAX_THREADS = 8;
constexpr unsigned UTILS_TP_MAX_PENDING = 255;

typedef int (*UtilsTPTaskTemplate)(void *input, void *output);

typedef enum _eUtilsTaskStatus {
    CompletedTaskinPool = 0,
    AbortedTaskinPool = 1,
    submittedTask = 2
} eUtilsTaskStatus;

typedef enum _eUtilsTPStatus { PoolRunning = 0,
                               PoolTerminating = 1 } eUtilsTPStatus;

struct _UtilsTPControlInfo;

typedef struct _UtilsTPTask {
    UtilsTPTaskTemplate routine;
    void *input;
    void *output;
    int *taskStatusPtr;  // receives the routine's result, or null
    eUtilsTaskStatus status;
    void *taskEvent;  // raised once, when the task leaves the pool's hands
    struct _UtilsTPControlInfo *threadPoolHandle;
    struct _UtilsTPTask *next;
} UtilsTPTask, *UtilsTaskHandle;

typedef struct _UtilsTPControlInfo {
    u8 pendingCount;
    void *mutex;
    eUtilsTPStatus poolStatus;
    UtilsTPTask *pendingTaskQ;
    UtilsTPTask *runningTaskQ;
    UtilsTPTask *completeTaskQ;
    u8 threadCount;
    void **threadList;
    void *taskSem;
    void *poolEvent;  // raised when a terminating pool's completed queue empties
} UtilsTPControlInfo, *UtilsPoolHandle;

typedef struct _UtilsWaitTaskListInfo {
    u8 taskCount;
    UtilsTaskHandle taskHandle[UTILS_TP_MAX_PENDING];
} UtilsWaitTaskListInfo;

// At most 8 workers (a larger request is cut). Null on failure or for a request of none.
UtilsPoolHandle UtilsCreateThreadPool(unsigned char requestedThreadCount);
VTRL_STATUS UtilsDestroyThreadPool(UtilsPoolHandle poolHandle);
// status: an int receiving the routine's result, or null. Null when refused (255 pending,
// pool terminating) or out of memory.
UtilsTaskHandle UtilsCreateTask(UtilsPoolHandle poolId, UtilsTPTaskTemplate routine, void *input, void *output,
                                void *status);
VTRL_STATUS UtilsWaitForSingleTask(UtilsTaskHandle taskHandle);
VTRL_STATUS UtilsWaitForMultipleTask(UtilsWaitTaskListInfo *pTasks);
// -1 while the task is pending or running.
VTRL_STATUS UtilsDeleteTask(UtilsTaskHandle taskHandle);
