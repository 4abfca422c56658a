// Inside the library: the device handle behind VTRL_HANDLE, the process-wide control state and
// the two guards every device operation is built from (the initialisation gate and the device
// lock).
#pragma once

#include <optional>

#include "utils_sync.h"
#include "vtrl_framework.h"
#include "vtrl_public.h"
#include "vtrl_types.h"

// One device's lock, shared by every handle this process has open on the device: an exclusive
// file lock on /tmp/VTRL_ESS_ZOD<short name> against other processes, and a recursive mutex
// among this process's threads. Nested acquisition by the thread that holds it (through the same
// or another handle of the device) does not block.
typedef struct _VTRL_DEVICE_LOCK VTRL_DEVICE_LOCK;

typedef struct _VTRL_HANDLE_INTERNAL {
    void *pluginHandle;  // the plugin's own handle, as its vtmiOpenDevice returned it
    // The table this device's operations dispatch through: the handle's own copy of the claiming
    // base plugin's table, so that slots an extension replaced for this drive serve this drive only.
    VTMI *vtmiHandle;
    VTRL_DEVICE_LOCK *devLock;               // take it with DeviceLockGuard, never with UtilsLockAcquire
    u32 devHdlRefCnt;                        // 1 after open; the close that brings it to 0 frees the handle
    VTMI vtmiTable;                          // what vtmiHandle points at
    struct _VTRL_HANDLE_INTERNAL *nextOpen;  // the library's list of open handles
    VTRL_DEVICE_NAME deviceName;             // the path it was opened with
} VTRL_HANDLE_INTERNAL, *PVTRL_HANDLE_INTERNAL;

typedef struct _VTRL_CONTROL_INFO {
    VTRL_BOOL bInit;
    void *LockForCache;         // reserved
    VTRL_BOOL terminationFlag;  // reserved
    void *DeviceList;           // reserved, null
    u32 currentUsage;           // library operations in progress
} VTRL_CONTROL_INFO;

// Guarded by the control lock.
extern VTRL_CONTROL_INFO gControlInfo;

// The control lock, created when the program loads (null only if that failed).
void *vtrlControlLock();

// The library handle behind devHandle while it is open, else null (never opened, or closed).
PVTRL_HANDLE_INTERNAL vtrlLookupHandle(VTRL_HANDLE devHandle);

// Steps around every operation that needs an initialised library: on entry the control lock is
// taken, bInit checked ("Not initialized", -4) and currentUsage counted; finish() gives the count
// back. status() is what entry gave (0, -4, or -6 when the control lock failed, traced "Lock
// Acquire Failed").
class LibraryOperation {
public:
    LibraryOperation();
    ~LibraryOperation();
    LibraryOperation(const LibraryOperation &) = delete;
    LibraryOperation &operator=(const LibraryOperation &) = delete;

    VTRL_STATUS status() const { return entered_; }
    // Returns result, or -6 when the count cannot be given back.
    VTRL_STATUS finish(VTRL_STATUS result);

private:
    VTRL_STATUS entered_;
    bool counted_;
};

// Holds a device's lock for a scope; status() is 0 when held, else the lock's failure status
// (already traced "UtilsLockAcquire failed with status: 0x%x").
class DeviceLockGuard {
public:
    explicit DeviceLockGuard(PVTRL_HANDLE_INTERNAL handle);
    ~DeviceLockGuard();
    DeviceLockGuard(const DeviceLockGuard &) = delete;
    DeviceLockGuard &operator=(const DeviceLockGuard &) = delete;

    VTRL_STATUS status() const { return status_; }

private:
    VTRL_DEVICE_LOCK *lock_;
    VTRL_STATUS status_;
    std::optional<UtilsLockGuard> thread_;  // the process's threads
    std::optional<UtilsLockGuard> file_;    // other processes; taken by the outermost guard only
};

// The device's lock for one more handle of this process (null when it cannot be created), and
// one handle less (the last one destroys it; the lock file stays).
VTRL_DEVICE_LOCK *vtrlDeviceLockOpen(const s8 *device);
void vtrlDeviceLockClose(VTRL_DEVICE_LOCK *lock);

// 0 when nobody else holds the handle's drive (vtrlHoldDevice): this process holds it, or no
// one does; -221 when another process or another hold of this one does.
VTRL_STATUS vtrlCheckDeviceFree(PVTRL_HANDLE_INTERNAL handle);

// The lock file's name for a device: "VTRL_ESS_ZOD" and the part after the last "/", cut to 79
// characters. out holds 80 bytes.
void vtrlDeviceLockName(const s8 *device, s8 *out);
