// Portable locks, events, semaphores, threads and time behind opaque handles.
#pragma once

#include "vtrl_types.h"

// Locks: a local lock is a recursive in-process mutex; a global lock is an exclusive advisory
// lock on the file /tmp/<name>, shared with other processes.
void *UtilsCreateLock();
void *UtilsCreateGlobalLock(char *name);
VTRL_STATUS UtilsLockAcquire(void *alock);
VTRL_STATUS UtilsLockRelease(void *alock);
VTRL_STATUS UtilsDestroyLock(void *alock);

// A lock of the above held for a scope: taken on construction, let go on destruction (or by
// release() before), so that no path out of the scope keeps it. held() tells whether taking it
// succeeded, status() why not (the lock's own failure is traced by UtilsLockAcquire).
class UtilsLockGuard {
public:
    explicit UtilsLockGuard(void *lock);
    ~UtilsLockGuard();
    UtilsLockGuard(const UtilsLockGuard &) = delete;
    UtilsLockGuard &operator=(const UtilsLockGuard &) = delete;

    bool held() const { return held_; }
    VTRL_STATUS status() const { return status_; }
    // Lets the lock go now; 0 when it was not held.
    VTRL_STATUS release();

private:
    void *lock_;
    VTRL_STATUS status_;
    bool held_;
};
// The global lock /tmp/<name> taken without waiting (beyond a moment for someone only looking),
// for as long as the handle lives: 0 and *lock; -221 when another open of the file holds it
// (*holderPid: the process id its holder wrote into the file, 0 when unknown); -6 when the file
// cannot be made. The holder's id is written into the file. UtilsDropGlobalLock clears it and
// ends the hold.
VTRL_STATUS UtilsTryGlobalLock(char *name, void **lock, u32 *holderPid);
VTRL_STATUS UtilsDropGlobalLock(void *lock);
// Whether anyone holds /tmp/<name> (UtilsTryGlobalLock), looked at without taking it from
// anyone: 0 when free, -221 and *holderPid when held, -6 when the file cannot be made.
VTRL_STATUS UtilsTestGlobalLock(char *name, u32 *holderPid);

// Auto-reset events: a successful wait consumes the signal. A null handle aborts the process.
void *UtilsCreateEvent();
VTRL_STATUS UtilsWaitForEvent(void *eventHandle);
// 0 when signalled within the limit, else -184.
VTRL_STATUS UtilsTimedWaitForEvent(void *eventHandle, unsigned char TimeInSec);
VTRL_STATUS UtilsTimedWaitForEventInMiliSecs(void *eventHandle, unsigned long TimeInMiliSecs);
VTRL_STATUS UtilsRaiseEvent(void *eventHandle);
VTRL_STATUS UtilsResetEvent(void *eventHandle);
VTRL_STATUS UtilsDestroyEvent(void *eventHandle);

// Counting semaphores; maximumCount is not enforced.
void *UtilsCreateSem(unsigned char initialCount, unsigned char maximumCount);
VTRL_STATUS UtilsReleaseSem(void *psem);
VTRL_STATUS UtilsWaitSem(void *psem);
VTRL_STATUS UtilsDeleteSem(void *psem);

typedef void *(*UtilsThreadFunction)(void *);

typedef enum _CREATE_MODE {
    CREATE_IMMEDIATE = 0,          // runs at once, joinable
    CREATE_SUSPEND = 1,            // held until UtilsResumeThread, joinable
    CREATE_SUSPEND_DETACHABLE = 2  // held until UtilsResumeThread, detached
} CREATE_MODE;

// args and threadId must be non-null (threadId is not written). Returns the thread handle or null.
void *UtilsCreateThread(UtilsThreadFunction entryPoint, CREATE_MODE mode, void *args, void *threadId);
void UtilsResumeThread(void *thread);
void UtilsWaitOnThread(void *thread);
// Joins the thread and frees its handle.
void UtilsReleaseThread(void *thread);
VTRL_STATUS UtilsTerminateThread(void *thread);
VTRL_STATUS UtilsGetSelfThreadId(unsigned long *threadId);
void UtilsExitThread();

typedef struct _UtilsTimeInfo {
    u32 year;        // full year
    u32 month;       // 1 to 12
    u32 dayOfWeek;   // 0 = Sunday
    u32 dayOfMonth;  // 1 to 31
    u32 hour;
    u32 minute;
    u32 second;
    u32 msecs;  // always 0: whole-second resolution
    u8 isDST;
    s32 zone;  // minutes east of UTC
} UtilsTimeInfo, *PUtilsTimeInfo;

VTRL_STATUS UtilsGetTime(PUtilsTimeInfo timeInfo);
VTRL_STATUS UtilsSleep(unsigned short timeInSec);
// 0 only when time1's month, weekday and hour are greater and its minute and second smaller
// than time2's; else -1. The erase progress reads -1 as "deadline passed".
VTRL_STATUS UtilsDiffTime(PUtilsTimeInfo time1, PUtilsTimeInfo time2);
