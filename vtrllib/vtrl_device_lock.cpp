// Per-device locks. flock belongs to the open file description: two descriptors of one lock file
// exclude each other even inside one process, so a thread holding the device through one handle
// would deadlock on the device's second handle. All handles of one process on a device therefore
// share one descriptor, and a recursive mutex orders the process's own threads; the file lock is
// taken by the first acquisition and dropped by the last release.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_handle.h"
#include "vtrl_status.h"

constexpr size_t kDeviceLockNameSize = 80;

struct _VTRL_DEVICE_LOCK {
    s8 name[kDeviceLockNameSize];
    pid_t owner;       // a forked child must not share its parent's descriptor
    void *fileLock;    // global lock on /tmp/<name>
    void *threadLock;  // recursive: nested acquisition by the holder does not block
    u32 depth;         // acquisitions held by the thread that owns threadLock
    u32 handles;       // library handles sharing this lock; under gDeviceLocksMutex
    VTRL_DEVICE_LOCK *next;
};

namespace {

std::mutex gDeviceLocksMutex;
VTRL_DEVICE_LOCK *gDeviceLocks = nullptr;

void destroy(VTRL_DEVICE_LOCK *lock)
{
    if (lock->fileLock) UtilsDestroyLock(lock->fileLock);
    if (lock->threadLock) UtilsDestroyLock(lock->threadLock);
    delete lock;
}

}  // namespace

void vtrlDeviceLockName(const s8 *device, s8 *out)
{
    const s8 *slash = strrchr(device, '/');
    snprintf(out, kDeviceLockNameSize, "%s%s", "VTRL_ESS_ZOD", slash ? slash + 1 : device);
}

// The device's lock for one more handle; null when it cannot be created.
VTRL_DEVICE_LOCK *vtrlDeviceLockOpen(const s8 *device)
{
    s8 name[kDeviceLockNameSize];
    vtrlDeviceLockName(device, name);
    const pid_t self = getpid();
    std::lock_guard<std::mutex> guard(gDeviceLocksMutex);
    for (VTRL_DEVICE_LOCK *lock = gDeviceLocks; lock; lock = lock->next) {
        if (lock->owner == self && strcmp(lock->name, name) == 0) {
            ++lock->handles;
            return lock;
        }
    }
    auto *lock = new (std::nothrow) VTRL_DEVICE_LOCK{};
    if (!lock) return nullptr;
    memcpy(lock->name, name, sizeof name);
    lock->owner = self;
    lock->fileLock = UtilsCreateGlobalLock(lock->name);
    lock->threadLock = UtilsCreateLock();
    if (!lock->fileLock || !lock->threadLock) {
        destroy(lock);
        return nullptr;
    }
    lock->handles = 1;
    lock->next = gDeviceLocks;
    gDeviceLocks = lock;
    return lock;
}

// One handle less; the last one destroys the lock (the file stays, as UtilsDestroyLock keeps it).
void vtrlDeviceLockClose(VTRL_DEVICE_LOCK *lock)
{
    if (!lock) return;
    std::lock_guard<std::mutex> guard(gDeviceLocksMutex);
    if (--lock->handles != 0) return;
    for (VTRL_DEVICE_LOCK **link = &gDeviceLocks; *link; link = &(*link)->next) {
        if (*link == lock) {
            *link = lock->next;
            break;
        }
    }
    destroy(lock);
}

// The outermost guard of a thread takes the file lock after the thread lock and, being the last
// to end, lets it go before it (members end in reverse order).
DeviceLockGuard::DeviceLockGuard(PVTRL_HANDLE_INTERNAL handle)
    : lock_(handle ? handle->devLock : nullptr), status_(VTRL_STATUS_INVALID_PARAMETER)
{
    if (lock_) {
        thread_.emplace(lock_->threadLock);
        status_ = thread_->status();
        if (thread_->held() && lock_->depth == 0) {
            file_.emplace(lock_->fileLock);
            status_ = file_->status();
            if (!file_->held()) thread_->release();
        }
    }
    if (status_ != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "UtilsLockAcquire failed with status: 0x%x", static_cast<unsigned>(status_));
        return;
    }
    ++lock_->depth;
}

DeviceLockGuard::~DeviceLockGuard()
{
    if (status_ == VTRL_STATUS_SUCCESS) --lock_->depth;
}
