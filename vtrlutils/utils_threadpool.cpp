#include "utils_threadpool.h"

#include <cstdlib>
#include <initializer_list>

#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

// Marks the tasks that tell a worker to end; the worker frees them itself.
int stopWorker(void *, void *) { return 0; }

void appendTask(UtilsTPTask **queue, UtilsTPTask *task)
{
    task->next = nullptr;
    while (*queue) queue = &(*queue)->next;
    *queue = task;
}

void pushTask(UtilsTPTask **queue, UtilsTPTask *task)
{
    task->next = *queue;
    *queue = task;
}

bool unlinkTask(UtilsTPTask **queue, UtilsTPTask *task)
{
    for (; *queue; queue = &(*queue)->next) {
        if (*queue == task) {
            *queue = task->next;
            task->next = nullptr;
            return true;
        }
    }
    return false;
}

void freeTask(UtilsTPTask *task)
{
    if (task->taskEvent) UtilsDestroyEvent(task->taskEvent);
    free(task);
}

UtilsTPTask *newTask(UtilsPoolHandle pool, UtilsTPTaskTemplate routine, void *input, void *output, void *status)
{
    UtilsTPTask *task = static_cast<UtilsTPTask *>(calloc(1, sizeof(UtilsTPTask)));
    if (!task) return nullptr;
    task->routine = routine;
    task->input = input;
    task->output = output;
    task->taskStatusPtr = static_cast<int *>(status);
    task->status = submittedTask;
    task->threadPoolHandle = pool;
    task->taskEvent = UtilsCreateEvent();
    if (!task->taskEvent) {
        free(task);
        return nullptr;
    }
    return task;
}

// Caller holds the pool lock.
bool queueTask(UtilsPoolHandle pool, UtilsTPTask *task)
{
    if (pool->pendingCount >= UTILS_TP_MAX_PENDING) return false;
    pool->pendingCount++;
    appendTask(&pool->pendingTaskQ, task);
    UtilsReleaseSem(pool->taskSem);
    return true;
}

enum class Took { Task,
                  Nothing,
                  LockFailed };

// The first pending task, moved to the running queue unless it is a stop task.
Took takePending(UtilsPoolHandle pool, UtilsTPTask **task)
{
    UtilsLockGuard lock(pool->mutex);
    if (!lock.held()) return Took::LockFailed;
    *task = pool->pendingTaskQ;
    if (!*task) return Took::Nothing;
    pool->pendingTaskQ = (*task)->next;
    pool->pendingCount--;
    if ((*task)->routine != stopWorker) pushTask(&pool->runningTaskQ, *task);
    return Took::Task;
}

// Moves a task that has run to the completed queue and raises its event. Without the pool lock
// the queues cannot be touched: the event is raised all the same, so that its submitter does not
// wait for ever, and the task stays on the running queue (its deletion is refused, and the
// pool's destruction frees it).
bool completeTask(UtilsPoolHandle pool, UtilsTPTask *task)
{
    UtilsLockGuard lock(pool->mutex);
    if (!lock.held()) {
        UtilsTraceFunction(LEVEL_DEBUG, "A finished task could not be handed back: 0x%x",
                           static_cast<unsigned>(lock.status()));
        UtilsRaiseEvent(task->taskEvent);
        return false;
    }
    unlinkTask(&pool->runningTaskQ, task);
    task->status = CompletedTaskinPool;
    pushTask(&pool->completeTaskQ, task);
    // Raised under the pool lock: the submitter may delete the task as soon as it sees it.
    UtilsRaiseEvent(task->taskEvent);
    return true;
}

// Serves what the semaphore announced; false when the worker is to end: its stop task, or a pool
// lock that fails (it could no longer keep the queues in order).
bool serveOne(UtilsPoolHandle pool)
{
    UtilsTPTask *task = nullptr;
    const Took took = takePending(pool, &task);
    if (took == Took::LockFailed) return false;
    if (took == Took::Nothing) return true;
    if (task->routine == stopWorker) {
        freeTask(task);
        return false;
    }
    int result = task->routine(task->input, task->output);
    if (task->taskStatusPtr) *task->taskStatusPtr = result;
    return completeTask(pool, task);
}

// Workers are cancelled while they wait on the semaphore; this frame, the one that unwinding
// passes, keeps no local in memory (AddressSanitizer would find it still poisoned afterwards).
void *workerLoop(void *arg)
{
    UtilsPoolHandle pool = static_cast<UtilsPoolHandle>(arg);
    for (;;) {
        if (UtilsWaitSem(pool->taskSem) != VTRL_STATUS_SUCCESS) continue;
        if (!serveOne(pool)) return nullptr;
    }
}

void freePool(UtilsPoolHandle pool)
{
    if (pool->poolEvent) UtilsDestroyEvent(pool->poolEvent);
    if (pool->taskSem) UtilsDeleteSem(pool->taskSem);
    if (pool->mutex) UtilsDestroyLock(pool->mutex);
    free(pool->threadList);
    free(pool);
}

}  // namespace

UtilsPoolHandle UtilsCreateThreadPool(unsigned char requestedThreadCount)
{
    // Without a worker no task would ever run and every wait on one would last for ever.
    if (requestedThreadCount == 0) return nullptr;
    unsigned count = requestedThreadCount > UTILS_TP_MAX_THREADS ? UTILS_TP_MAX_THREADS : requestedThreadCount;
    UtilsPoolHandle pool = static_cast<UtilsPoolHandle>(calloc(1, sizeof(UtilsTPControlInfo)));
    if (!pool) return nullptr;
    pool->mutex = UtilsCreateLock();
    pool->taskSem = UtilsCreateSem(0, UTILS_TP_MAX_PENDING);
    pool->poolEvent = UtilsCreateEvent();
    pool->threadList = static_cast<void **>(calloc(count, sizeof(void *)));
    if (!pool->mutex || !pool->taskSem || !pool->poolEvent || !pool->threadList) {
        freePool(pool);
        return nullptr;
    }
    pool->pendingCount = 0;
    pool->poolStatus = PoolRunning;
    for (unsigned i = 0; i < count; i++) {
        pool->threadList[i] = UtilsCreateThread(workerLoop, CREATE_IMMEDIATE, pool, pool);
        if (!pool->threadList[i]) {
            UtilsTraceFunction(LEVEL_DEBUG, "Unable to create thread pool worker %u", i);
            // The workers made so far only wait on the semaphore, a cancellation point.
            for (unsigned j = i; j-- > 0;) {
                UtilsTerminateThread(pool->threadList[j]);
                UtilsReleaseThread(pool->threadList[j]);
            }
            freePool(pool);
            return nullptr;
        }
        pool->threadCount = static_cast<u8>(i + 1);
    }
    return pool;
}

UtilsTaskHandle UtilsCreateTask(UtilsPoolHandle poolId, UtilsTPTaskTemplate routine, void *input, void *output,
                                void *status)
{
    if (!poolId || !routine) return nullptr;
    UtilsTPTask *task = newTask(poolId, routine, input, output, status);
    if (!task) return nullptr;
    bool queued = false;
    {
        UtilsLockGuard lock(poolId->mutex);
        queued = lock.held() && poolId->poolStatus == PoolRunning && queueTask(poolId, task);
    }
    if (!queued) {
        freeTask(task);
        return nullptr;
    }
    return task;
}

VTRL_STATUS UtilsWaitForSingleTask(UtilsTaskHandle taskHandle)
{
    if (!taskHandle) return VTRL_STATUS_INVALID_PARAMETER;
    return UtilsWaitForEvent(taskHandle->taskEvent);
}

VTRL_STATUS UtilsWaitForMultipleTask(UtilsWaitTaskListInfo *pTasks)
{
    if (!pTasks) return VTRL_STATUS_INVALID_PARAMETER;
    // Every task is waited for, so that the caller may delete them all afterwards.
    VTRL_STATUS firstFailure = VTRL_STATUS_SUCCESS;
    for (unsigned i = 0; i < pTasks->taskCount; i++) {
        VTRL_STATUS status = UtilsWaitForSingleTask(pTasks->taskHandle[i]);
        if (status != VTRL_STATUS_SUCCESS && firstFailure == VTRL_STATUS_SUCCESS) firstFailure = status;
    }
    return firstFailure;
}

VTRL_STATUS UtilsDeleteTask(UtilsTaskHandle taskHandle)
{
    if (!taskHandle) return VTRL_STATUS_FAILURE;
    UtilsPoolHandle pool = taskHandle->threadPoolHandle;
    UtilsLockGuard lock(pool->mutex);
    if (!lock.held()) return VTRL_STATUS_FAILURE;
    // Still queued or running.
    if (taskHandle->status != CompletedTaskinPool && taskHandle->status != AbortedTaskinPool)
        return VTRL_STATUS_FAILURE;
    if (!unlinkTask(&pool->completeTaskQ, taskHandle)) return VTRL_STATUS_FAILURE;
    freeTask(taskHandle);
    if (pool->poolStatus == PoolTerminating && !pool->completeTaskQ) UtilsRaiseEvent(pool->poolEvent);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsDestroyThreadPool(UtilsPoolHandle poolHandle)
{
    if (!poolHandle) return VTRL_STATUS_INVALID_PARAMETER;
    UtilsPoolHandle pool = poolHandle;
    {
        UtilsLockGuard lock(pool->mutex);
        if (!lock.held() || pool->poolStatus == PoolTerminating) return VTRL_STATUS_FAILURE;
        while (UtilsTPTask *task = pool->pendingTaskQ) {
            pool->pendingTaskQ = task->next;
            pool->pendingCount--;
            task->status = AbortedTaskinPool;
            pushTask(&pool->completeTaskQ, task);
            UtilsRaiseEvent(task->taskEvent);
        }
        for (unsigned i = 0; i < pool->threadCount; i++) {
            UtilsTPTask *stop = newTask(pool, stopWorker, nullptr, nullptr, nullptr);
            // Without its stop task a worker would never end and the join below would hang.
            if (!stop || !queueTask(pool, stop)) {
                if (stop) freeTask(stop);
                UtilsTerminateThread(pool->threadList[i]);
            }
        }
        pool->poolStatus = PoolTerminating;
    }

    for (unsigned i = 0; i < pool->threadCount; i++) UtilsReleaseThread(pool->threadList[i]);

    // The workers are gone; wait until the submitters have deleted every finished task. The
    // event may be stale from an earlier moment the queue was empty, so look again each time.
    // Without the lock nobody can tell what a submitter still holds: the pool is left as it is.
    for (;;) {
        bool empty = false;
        {
            UtilsLockGuard lock(pool->mutex);
            if (!lock.held()) return VTRL_STATUS_FAILURE;
            empty = pool->completeTaskQ == nullptr;
        }
        if (empty) break;
        UtilsWaitForEvent(pool->poolEvent);
    }

    // Stop tasks of cancelled workers may still sit in the queue, and a task whose worker could
    // not hand it back on the running one.
    for (UtilsTPTask **queue : {&pool->pendingTaskQ, &pool->runningTaskQ}) {
        while (UtilsTPTask *task = *queue) {
            *queue = task->next;
            freeTask(task);
        }
    }
    freePool(pool);
    return VTRL_STATUS_SUCCESS;
}
