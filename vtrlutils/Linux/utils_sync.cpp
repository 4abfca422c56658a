// Linux form of the portable primitives: POSIX threads, unnamed semaphores and flock.
#include "utils_sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "vtrl_trace_sink.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

// A null event or thread handle is the caller's bug; going on would only corrupt memory later.
#define UTILS_REQUIRE(condition)                                                      \
    do {                                                                              \
        if (!(condition)) {                                                           \
            fprintf(stderr, "%s:%d: %s: assertion '%s' failed\n", __FILE__, __LINE__, \
                    __func__, #condition);                                            \
            abort();                                                                  \
        }                                                                             \
    } while (0)

// The lock type picks which member of the UTILS_LINUX_LOCK union is live: LOCAL uses the mutex and
// GLOBAL uses the file lock.
typedef enum _UTILS_LOCK_TYPE { UTILS_LOCK_TYPE_LOCAL = 0,
                                UTILS_LOCK_TYPE_GLOBAL = 1 } UTILS_LOCK_TYPE;

// This is the size of the whole path buffer, "/tmp/" included, with its terminating NUL.
constexpr size_t kLockNameSize = 256;
// "/tmp/" plus the name must fit the 256-byte path.
constexpr size_t kMaxLockNameLength = 250;

// The open descriptor of the lock file, which carries the flock, and its full path, kept so traces
// can name it.
typedef struct _UTILS_LINUX_GLOBAL_LOCK {
    int lockFd;
    char lockName[kLockNameSize];
} UTILS_LINUX_GLOBAL_LOCK;

// type is set once at creation and chooses both the union member and the branch every lock call
// takes.
typedef struct _UTILS_LINUX_LOCK {
    UTILS_LOCK_TYPE type;
    union {
        pthread_mutex_t mutex;
        UTILS_LINUX_GLOBAL_LOCK gLock;
    } impl;
} UTILS_LINUX_LOCK, *PUTILS_LINUX_LOCK;

// flag is 1 when raised and 0 when clear, and is read and written only under mutex. condition
// wakes the waiters whenever flag is set.
typedef struct _UTILS_LINUX_EVENT {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    u32 flag;
} UTILS_LINUX_EVENT, *PUTILS_LINUX_EVENT;

// Event deadlines run on the monotonic clock, so setting the system time cannot stretch or cut
// a wait. The deadline is read straight from that clock because it must match the kernel's.
constexpr clockid_t kEventClock = CLOCK_MONOTONIC;

typedef struct _UTILS_THREAD {
    pthread_t thread;
    // Holds a suspended thread until resumed. A semaphore may be posted by one thread and
    // awaited by another, which a mutex may not.
    sem_t startGate;
    // True only while startGate is initialized and the new thread waits on it before running the
    // entry point. Cleanup reads this field to decide whether to destroy the semaphore.
    bool gated;
    bool detached;
    // Set after the one successful pthread_join. After that the pthread_t may no longer be joined
    // or cancelled.
    bool joined;
    UtilsThreadFunction threadFuncPtr;
    void *threadArgs;
    // A detached thread and its creator both hold the record; the last to let go frees it.
    std::atomic<int> holders;
} UTILS_THREAD;

// 262144 bytes is 256 KiB, set on every created thread instead of the default stack size.
constexpr size_t kThreadStackSize = 262144;

// Runs one pthread mutex call and turns a nonzero return code into VTRL_STATUS_FAILURE. It is used
// for lock, unlock and destroy.
VTRL_STATUS mutexCall(int (*call)(pthread_mutex_t *), pthread_mutex_t *mutex)
{
    int rc = call(mutex);
    if (rc != 0) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "pthread_mutex_lock failed with ret code 0x%X", static_cast<unsigned>(rc));
        return VTRL_STATUS_FAILURE;
    }
    return VTRL_STATUS_SUCCESS;
}

// A blocking flock can be cut short by a signal with EINTR. The call is repeated until it either
// succeeds or fails for another reason, and that errno is left for the caller.
int flockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Destroys the gate only if it was initialized, then runs the destructor that placement new made
// necessary (for the atomic) before freeing the raw memory.
void freeThreadRecord(UTILS_THREAD *t)
{
    if (t->gated) sem_destroy(&t->startGate);
    t->~UTILS_THREAD();
    free(t);
}

// fetch_sub returns the count before the decrement, so only the holder that takes it from 1 to 0
// frees the record. For example, a detached thread starts at 2: the first drop leaves 1, and the
// second drop frees.
void dropThreadHolder(UTILS_THREAD *t)
{
    if (t->holders.fetch_sub(1) == 1) freeThreadRecord(t);
}

// This is the pthread entry for every created thread. A gated thread blocks here until
// UtilsResumeThread posts the gate.
void *threadStart(void *arg)
{
    UTILS_THREAD *t = static_cast<UTILS_THREAD *>(arg);
    if (t->gated) {
        // Only EINTR is retried. Any other sem_wait failure falls through and the thread runs
        // without being resumed.
        while (sem_wait(&t->startGate) != 0 && errno == EINTR) {
        }
    }
    // The entry point and argument are copied out first. Once a detached thread drops its hold,
    // the creator's release may free the record at any moment.
    UtilsThreadFunction entryPoint = t->threadFuncPtr;
    void *args = t->threadArgs;
    if (t->detached) dropThreadHolder(t);
    return entryPoint(args);
}

// Adds the timeout to the current monotonic time. For example, now = 5 s + 900000000 ns and 250 ms
// gives 5 s + 1150000000 ns, which carries to 6 s + 150000000 ns. Both parts are below one second,
// so one carry is always enough.
struct timespec eventDeadline(unsigned long long milliseconds)
{
    struct timespec deadline;
    clock_gettime(kEventClock, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

VTRL_STATUS timedWait(void *eventHandle, unsigned long long milliseconds)
{
    UTILS_REQUIRE(eventHandle);
    PUTILS_LINUX_EVENT event = static_cast<PUTILS_LINUX_EVENT>(eventHandle);
    // The deadline is absolute and computed once, so spurious wake-ups and retries do not extend
    // the total wait.
    struct timespec deadline = eventDeadline(milliseconds);
    pthread_mutex_lock(&event->mutex);
    while (event->flag == 0) {
        // 0 is a wake-up (real or spurious); anything else is the deadline or an error.
        if (pthread_cond_timedwait(&event->condition, &event->mutex, &deadline) != 0) break;
    }
    // A raise that lands together with the deadline still counts.
    VTRL_STATUS result = event->flag ? VTRL_STATUS_SUCCESS : VTRL_STATUS_JOB_WAIT_TIMED_OUT;
    // Auto-reset: a successful wait consumes the raise. After a timeout the flag is already 0.
    event->flag = 0;
    pthread_mutex_unlock(&event->mutex);
    return result;
}

VTRL_STATUS setEventFlag(void *eventHandle, u32 flag)
{
    UTILS_REQUIRE(eventHandle);
    PUTILS_LINUX_EVENT event = static_cast<PUTILS_LINUX_EVENT>(eventHandle);
    // A reset (flag 0) also broadcasts. Woken waiters see flag 0 in their loop and go back to
    // waiting.
    pthread_mutex_lock(&event->mutex);
    event->flag = flag;
    // Broadcast before unlocking: once unlocked, a woken waiter may destroy the event.
    pthread_cond_broadcast(&event->condition);
    pthread_mutex_unlock(&event->mutex);
    return VTRL_STATUS_SUCCESS;
}

}  // namespace

// ---- Locks ----

void *UtilsCreateLock()
{
    // calloc zeroes the record, and type is set explicitly anyway.
    PUTILS_LINUX_LOCK lock = static_cast<PUTILS_LINUX_LOCK>(calloc(1, sizeof(UTILS_LINUX_LOCK)));
    if (!lock) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "Malloc failed while creating mutex %X", static_cast<unsigned>(errno));
        return nullptr;
    }
    lock->type = UTILS_LOCK_TYPE_LOCAL;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive: the thread that owns the lock may acquire it again, and it must release it as
    // many times before another thread can take it.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&lock->impl.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "pthread_mutex_init failed with ret code 0x%X", static_cast<unsigned>(rc));
        free(lock);
        return nullptr;
    }
    return lock;
}

void *UtilsCreateGlobalLock(char *name)
{
    if (!name) return nullptr;
    // The limit is 250 because "/tmp/" adds 5 characters: 250 + 5 = 255 plus the NUL fills the
    // 256-byte buffer.
    if (strlen(name) > kMaxLockNameLength) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "Lock name too Long");
        return nullptr;
    }
    // The name is one file in /tmp; a path would leave the directory.
    if (strchr(name, '/')) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "global lock name %s is not a file name", name);
        return nullptr;
    }
    PUTILS_LINUX_LOCK lock = static_cast<PUTILS_LINUX_LOCK>(calloc(1, sizeof(UTILS_LINUX_LOCK)));
    if (!lock) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "Malloc failed while creating lock %X", static_cast<unsigned>(errno));
        return nullptr;
    }
    lock->type = UTILS_LOCK_TYPE_GLOBAL;
    UTILS_LINUX_GLOBAL_LOCK &g = lock->impl.gLock;
    // This builds "/tmp/<name>". The length check above means snprintf never truncates here.
    snprintf(g.lockName, sizeof g.lockName, "/%s/%s", "tmp", name);
    // /tmp is world-writable and we run as root: a planted link or FIFO must not be followed
    // or block us, and an existing file is never truncated.
    g.lockFd = VtrlHostOpen(g.lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (g.lockFd < 0) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "global lock open %s failed:%d", g.lockName, errno);
        free(lock);
        return nullptr;
    }
    struct stat st;
    // The file must be a regular file owned by the effective user. A file that another user
    // created ahead of time is refused.
    if (fstat(g.lockFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "global lock %s is not a regular file of ours", g.lockName);
        VtrlHostClose(g.lockFd);
        free(lock);
        return nullptr;
    }
    return lock;
}

// A null handle gives VTRL_STATUS_INVALID_PARAMETER. A global lock waits for the exclusive flock,
// retrying through signals. Each global handle has its own open descriptor, so two handles on the
// same name exclude each other even within one process.
VTRL_STATUS UtilsLockAcquire(void *alock)
{
    if (!alock) return VTRL_STATUS_INVALID_PARAMETER;
    PUTILS_LINUX_LOCK lock = static_cast<PUTILS_LINUX_LOCK>(alock);
    if (lock->type == UTILS_LOCK_TYPE_LOCAL) return mutexCall(pthread_mutex_lock, &lock->impl.mutex);
    if (flockRetrying(lock->impl.gLock.lockFd, LOCK_EX) != 0) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "flock EX Locking failed:%d", errno);
        return VTRL_STATUS_FAILURE;
    }
    return VTRL_STATUS_SUCCESS;
}

// The local branch unlocks one level of the recursive mutex. The global branch drops this
// descriptor's flock.
VTRL_STATUS UtilsLockRelease(void *alock)
{
    if (!alock) return VTRL_STATUS_INVALID_PARAMETER;
    PUTILS_LINUX_LOCK lock = static_cast<PUTILS_LINUX_LOCK>(alock);
    if (lock->type == UTILS_LOCK_TYPE_LOCAL) return mutexCall(pthread_mutex_unlock, &lock->impl.mutex);
    if (flockRetrying(lock->impl.gLock.lockFd, LOCK_UN) != 0) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "flock Unlocking failed:%d", errno);
        return VTRL_STATUS_FAILURE;
    }
    return VTRL_STATUS_SUCCESS;
}

// Members initialize in declaration order (lock_, status_, held_), so held_ can read status_. A
// null lock gives VTRL_STATUS_INVALID_PARAMETER and held_ false.
UtilsLockGuard::UtilsLockGuard(void *lock)
    : lock_(lock), status_(UtilsLockAcquire(lock)), held_(status_ == VTRL_STATUS_SUCCESS)
{
}

UtilsLockGuard::~UtilsLockGuard() { release(); }

// held_ is cleared first, so an explicit release followed by the destructor unlocks only once.
VTRL_STATUS UtilsLockGuard::release()
{
    if (!held_) return VTRL_STATUS_SUCCESS;
    held_ = false;
    return UtilsLockRelease(lock_);
}

namespace {

// The process id a holder wrote into its lock file; 0 when there is none to read.
u32 writtenHolder(int fd)
{
    // At most 15 bytes are read into the zeroed buffer, so the text always stays NUL-terminated.
    char text[16] = "";
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    char *end = nullptr;
    const unsigned long pid = n > 0 ? strtoul(text, &end, 10) : 0;
    // Only digits ending at a newline or at the end of the data count. "4321\n" gives 4321, while
    // an empty file or "abc" gives 0.
    if (n > 0 && end != text && (*end == '\n' || *end == '\0') && pid <= 0xFFFFFFFFul) return static_cast<u32>(pid);
    return 0;
}

}  // namespace

// Both out-values are cleared first, so every failure return leaves *lock null. Success leaves the
// lock held by the new handle, which the caller ends with UtilsDropGlobalLock.
VTRL_STATUS UtilsTryGlobalLock(char *name, void **lock, u32 *holderPid)
{
    if (!lock || !holderPid) return VTRL_STATUS_INVALID_PARAMETER;
    *lock = nullptr;
    *holderPid = 0;
    void *created = UtilsCreateGlobalLock(name);
    if (!created) return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    const int fd = static_cast<PUTILS_LINUX_LOCK>(created)->impl.gLock.lockFd;
    // A file that names no holder is only being looked at (UtilsTestGlobalLock): that passes.
    constexpr int kAttempts = 50;
    int rc = -1;
    // At most 50 tries 2 ms apart, about 100 ms in total. The loop stops early when the lock is
    // taken, on an error other than EWOULDBLOCK, or once a holder id is readable, which means a
    // real holder rather than a looker.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        rc = flockRetrying(fd, LOCK_EX | LOCK_NB);
        if (rc == 0 || errno != EWOULDBLOCK) break;
        *holderPid = writtenHolder(fd);
        if (*holderPid != 0) break;
        VtrlHostSleepMs(2);
    }
    if (rc != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (!held) vtrlTraceLine(VTRL_LEVEL_DEBUG, "flock EX Locking failed:%d", errno);
        // Destroying the handle closes the descriptor, so nothing of this failed try stays open.
        UtilsDestroyLock(created);
        return held ? VTRL_STATUS_DEVICE_IN_USE : VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK;
    }
    char text[16];
    // The text is the decimal pid and a newline, for example "4321\n" with length 5. It is the
    // format writtenHolder accepts.
    const int length = snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    // The file is truncated first so that a shorter pid leaves no digits from an earlier, longer
    // one. A failed write is only traced: the lock is still returned, and others will read the
    // holder as 0.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(length), 0) != length)
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "global lock %s: holder not written:%d", name, errno);
    *lock = created;
    return VTRL_STATUS_SUCCESS;
}

// The shared lock is taken and then released at once when UtilsDestroyLock closes the descriptor.
// The file itself is left unchanged.
VTRL_STATUS UtilsTestGlobalLock(char *name, u32 *holderPid)
{
    if (!holderPid) return VTRL_STATUS_INVALID_PARAMETER;
    *holderPid = 0;
    void *created = UtilsCreateGlobalLock(name);
    if (!created) return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    const int fd = static_cast<PUTILS_LINUX_LOCK>(created)->impl.gLock.lockFd;
    // Shared: lookers never stand in each other's way, only a holder's exclusive lock stops one.
    VTRL_STATUS status = VTRL_STATUS_SUCCESS;
    // Only a conflicting exclusive lock gives EWOULDBLOCK, and only then is the holder's id read.
    // Any other failure gives VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK with *holderPid 0.
    if (flockRetrying(fd, LOCK_SH | LOCK_NB) != 0) {
        status = errno == EWOULDBLOCK ? VTRL_STATUS_DEVICE_IN_USE : VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK;
        if (status == VTRL_STATUS_DEVICE_IN_USE) *holderPid = writtenHolder(fd);
    }
    UtilsDestroyLock(created);
    return status;
}

VTRL_STATUS UtilsDropGlobalLock(void *alock)
{
    if (!alock) return VTRL_STATUS_INVALID_PARAMETER;
    PUTILS_LINUX_LOCK lock = static_cast<PUTILS_LINUX_LOCK>(alock);
    // Only global locks carry a holder file, so a local handle is refused and left alive.
    if (lock->type != UTILS_LOCK_TYPE_GLOBAL) return VTRL_STATUS_INVALID_PARAMETER;
    // Still held here: nobody can take the file before it is empty again.
    if (ftruncate(lock->impl.gLock.lockFd, 0) != 0)
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "global lock %s: holder not cleared:%d", lock->impl.gLock.lockName, errno);
    // Closing the descriptor inside UtilsDestroyLock is what ends the flock.
    return UtilsDestroyLock(alock);
}

VTRL_STATUS UtilsDestroyLock(void *alock)
{
    if (!alock) return VTRL_STATUS_INVALID_PARAMETER;
    PUTILS_LINUX_LOCK lock = static_cast<PUTILS_LINUX_LOCK>(alock);
    // If destroying the mutex fails (for example while it is still locked), the failure is
    // returned before free, and the handle stays valid.
    if (lock->type == UTILS_LOCK_TYPE_LOCAL) {
        VTRL_STATUS status = mutexCall(pthread_mutex_destroy, &lock->impl.mutex);
        if (status != VTRL_STATUS_SUCCESS) return status;
    } else {
        // The file stays: removing it would let a newcomer lock a fresh file while a waiter
        // still holds the old one, and both would own the device.
        VtrlHostClose(lock->impl.gLock.lockFd);
    }
    free(lock);
    return VTRL_STATUS_SUCCESS;
}

// ---- Events ----

void *UtilsCreateEvent()
{
    // calloc also zeroes flag, so a new event starts cleared.
    PUTILS_LINUX_EVENT event = static_cast<PUTILS_LINUX_EVENT>(calloc(1, sizeof(UTILS_LINUX_EVENT)));
    if (!event) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "Malloc failed while creating event %X", static_cast<unsigned>(errno));
        return nullptr;
    }
    int rc = pthread_mutex_init(&event->mutex, nullptr);
    if (rc != 0) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "pthread_mutex_init failed with ret code 0x%X", static_cast<unsigned>(rc));
        free(event);
        return nullptr;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The condition must time out on the same clock eventDeadline reads; otherwise the absolute
    // deadline would be measured against the wrong clock.
    pthread_condattr_setclock(&attr, kEventClock);
    rc = pthread_cond_init(&event->condition, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        fputs("\n error creating event", VtrlHostStdout());
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "pthread_cond_init failed with ret code 0x%X", static_cast<unsigned>(rc));
        pthread_mutex_destroy(&event->mutex);
        free(event);
        return nullptr;
    }
    event->flag = 0;
    return event;
}

VTRL_STATUS UtilsWaitForEvent(void *eventHandle)
{
    UTILS_REQUIRE(eventHandle);
    PUTILS_LINUX_EVENT event = static_cast<PUTILS_LINUX_EVENT>(eventHandle);
    pthread_mutex_lock(&event->mutex);
    while (event->flag == 0) pthread_cond_wait(&event->condition, &event->mutex);
    event->flag = 0;
    pthread_mutex_unlock(&event->mutex);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsTimedWaitForEvent(void *eventHandle, unsigned char TimeInSec)
{
    // TimeInSec is at most 255, so the longest wait is 255000 ms. The multiplication is done in 64
    // bits.
    return timedWait(eventHandle, TimeInSec * 1000ULL);
}

VTRL_STATUS UtilsTimedWaitForEventInMiliSecs(void *eventHandle, unsigned long TimeInMiliSecs)
{
    return timedWait(eventHandle, TimeInMiliSecs);
}

VTRL_STATUS UtilsRaiseEvent(void *eventHandle) { return setEventFlag(eventHandle, 1); }

VTRL_STATUS UtilsResetEvent(void *eventHandle) { return setEventFlag(eventHandle, 0); }

// No thread may be waiting on the event or about to raise it: the mutex and the condition are
// destroyed and the memory is freed without checking.
VTRL_STATUS UtilsDestroyEvent(void *eventHandle)
{
    UTILS_REQUIRE(eventHandle);
    PUTILS_LINUX_EVENT event = static_cast<PUTILS_LINUX_EVENT>(eventHandle);
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
    free(event);
    return VTRL_STATUS_SUCCESS;
}

// ---- Semaphores ----

void *UtilsCreateSem(unsigned char initialCount, unsigned char maximumCount)
{
    (void)maximumCount;
    sem_t *sem = static_cast<sem_t *>(malloc(sizeof(sem_t)));
    if (!sem) return nullptr;
    // pshared 0: the semaphore works only between threads of this process.
    if (sem_init(sem, 0, initialCount) != 0) {
        free(sem);
        return nullptr;
    }
    return sem;
}

VTRL_STATUS UtilsReleaseSem(void *psem)
{
    if (!psem) return VTRL_STATUS_INVALID_PARAMETER;
    return sem_post(static_cast<sem_t *>(psem)) == 0 ? VTRL_STATUS_SUCCESS : VTRL_STATUS_FAILURE;
}

// Waiting resumes after a signal interrupts it, so a failure here is never EINTR.
VTRL_STATUS UtilsWaitSem(void *psem)
{
    if (!psem) return VTRL_STATUS_INVALID_PARAMETER;
    int rc;
    do {
        rc = sem_wait(static_cast<sem_t *>(psem));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? VTRL_STATUS_SUCCESS : VTRL_STATUS_FAILURE;
}

VTRL_STATUS UtilsDeleteSem(void *psem)
{
    if (!psem) return VTRL_STATUS_INVALID_PARAMETER;
    // If sem_destroy fails, the memory is not freed and the handle stays usable.
    if (sem_destroy(static_cast<sem_t *>(psem)) != 0) return VTRL_STATUS_FAILURE;
    free(psem);
    return VTRL_STATUS_SUCCESS;
}

// ---- Threads ----

void *UtilsCreateThread(UtilsThreadFunction entryPoint, CREATE_MODE mode, void *args, void *threadId)
{
    UTILS_REQUIRE(args);
    UTILS_REQUIRE(threadId);
    if (!entryPoint) return nullptr;
    void *memory = malloc(sizeof(UTILS_THREAD));
    if (!memory) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "Malloc failed while creating thread %X", static_cast<unsigned>(errno));
        return nullptr;
    }
    // Placement new constructs the atomic, and the empty braces value-initialize everything else:
    // flags false and pointers null.
    UTILS_THREAD *t = new (memory) UTILS_THREAD{};
    t->threadFuncPtr = entryPoint;
    t->threadArgs = args;
    t->gated = mode == CREATE_SUSPEND || mode == CREATE_SUSPEND_DETACHABLE;
    t->detached = mode == CREATE_SUSPEND_DETACHABLE;
    // A detached thread holds the record along with its creator. A joinable thread is joined
    // before the only hold is dropped.
    t->holders.store(t->detached ? 2 : 1);
    // gated is cleared before cleanup so that freeThreadRecord does not destroy a semaphore that
    // was never initialized.
    if (t->gated && sem_init(&t->startGate, 0, 0) != 0) {
        t->gated = false;
        freeThreadRecord(t);
        return nullptr;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStackSize);
    if (t->detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&t->thread, &attr, threadStart, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread never started, so the record is freed directly whatever holders says.
        freeThreadRecord(t);
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "pthread_create failed with ret code 0x%X", static_cast<unsigned>(rc));
        return nullptr;
    }
    return t;
}

// A resume must come before UtilsReleaseThread. For a detached thread the handle may be freed
// after release, and a gated joinable thread would otherwise block the join for ever.
void UtilsResumeThread(void *thread)
{
    UTILS_REQUIRE(thread);
    UTILS_THREAD *t = static_cast<UTILS_THREAD *>(thread);
    if (t->gated) sem_post(&t->startGate);
}

void UtilsWaitOnThread(void *thread)
{
    UTILS_REQUIRE(thread);
    UTILS_THREAD *t = static_cast<UTILS_THREAD *>(thread);
    // A thread may be waited on and later released; joining it twice is undefined.
    if (t->detached || t->joined) return;
    // This blocks until the thread returns. A gated thread that was never resumed never returns.
    pthread_join(t->thread, nullptr);
    t->joined = true;
}

// For a detached thread the wait is skipped and only the creator's hold is dropped. The record
// lives until the thread has started, and then whichever side lets go last frees it.
void UtilsReleaseThread(void *thread)
{
    UTILS_REQUIRE(thread);
    UTILS_THREAD *t = static_cast<UTILS_THREAD *>(thread);
    UtilsWaitOnThread(t);
    dropThreadHolder(t);
}

VTRL_STATUS UtilsTerminateThread(void *thread)
{
    UTILS_REQUIRE(thread);
    UTILS_THREAD *t = static_cast<UTILS_THREAD *>(thread);
    // After a join the pthread_t may not be used again, so cancelling is refused. A cancelled
    // thread's handle still has to be released.
    if (t->joined) return VTRL_STATUS_FAILURE;
    int rc = pthread_cancel(t->thread);
    if (rc != 0) {
        vtrlTraceLine(VTRL_LEVEL_DEBUG, "pthread_cancel failed - %X", static_cast<unsigned>(rc));
        return VTRL_STATUS_FAILURE;
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsGetSelfThreadId(unsigned long *threadId)
{
    if (!threadId) return VTRL_STATUS_INVALID_PARAMETER;
    *threadId = static_cast<unsigned long>(pthread_self());
    return VTRL_STATUS_SUCCESS;
}

void UtilsExitThread() { pthread_exit(nullptr); }

// ---- Time ----

VTRL_STATUS UtilsGetTime(PUtilsTimeInfo timeInfo)
{
    if (!timeInfo) return VTRL_STATUS_INVALID_PARAMETER;
    struct timespec now {};
    // Only whole seconds are kept; tv_nsec is ignored.
    VtrlHostClockNow(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    timeInfo->year = static_cast<u32>(local.tm_year + 1900);
    timeInfo->month = static_cast<u32>(local.tm_mon + 1);
    timeInfo->dayOfWeek = static_cast<u32>(local.tm_wday);
    timeInfo->dayOfMonth = static_cast<u32>(local.tm_mday);
    timeInfo->hour = static_cast<u32>(local.tm_hour);
    timeInfo->minute = static_cast<u32>(local.tm_min);
    timeInfo->second = static_cast<u32>(local.tm_sec);
    timeInfo->msecs = 0;
    // A negative tm_isdst (unknown) is reported as 0.
    timeInfo->isDST = static_cast<u8>(local.tm_isdst > 0 ? 1 : 0);
    tzset();
    // tzset fills timezone, the seconds west of UTC for standard time. For example, timezone -3600
    // gives zone 60. This is the standard offset, not adjusted for DST.
    timeInfo->zone = static_cast<s32>(-(timezone / 60));
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsSleep(unsigned short timeInSec)
{
    // Whole seconds up to 65535 times 1000 is 65535000 ms, which fits in 32 bits.
    VtrlHostSleepMs(timeInSec * 1000U);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsDiffTime(PUtilsTimeInfo time1, PUtilsTimeInfo time2)
{
    if (!time1 || !time2) return VTRL_STATUS_FAILURE;
    // Each field is compared on its own, with nothing carried between fields. With an earlier
    // month and weekday in time2, time1 at 10:30:00 against time2 at 09:40:10 gives success, but
    // against time2 at 09:20:10 it fails because 20 is not above 30.
    if (!(time1->month > time2->month)) return VTRL_STATUS_FAILURE;
    if (!(time1->dayOfWeek > time2->dayOfWeek)) return VTRL_STATUS_FAILURE;
    if (!(time1->hour > time2->hour)) return VTRL_STATUS_FAILURE;
    if (!(time2->minute > time1->minute)) return VTRL_STATUS_FAILURE;
    if (!(time2->second > time1->second)) return VTRL_STATUS_FAILURE;
    return VTRL_STATUS_SUCCESS;
}
