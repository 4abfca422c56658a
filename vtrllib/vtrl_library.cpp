// The library's life cycle: initialisation, clean-up and the gate every operation passes.
#include <cstring>

#include "trace_scope.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_framework.h"
#include "vtrl_handle.h"
#include "vtrllib.h"

VTRL_CONTROL_INFO gControlInfo = {};

namespace {

const char kModule[] = "vtrllib";

// Taken before bInit is read, so it must exist before the first call of any kind.
[[maybe_unused]] void *const loadTimeControlLock = vtrlControlLock();

LOG_LEVEL traceLevelFor(VTRL_LOG_LEVEL level)
{
    switch (level) {
    case VTRL_LEVEL_INFO: return LEVEL_INFO;
    case VTRL_LEVEL_WARNING: return LEVEL_WARNING;
    case VTRL_LEVEL_ERROR: return LEVEL_ERROR;
    case VTRL_LEVEL_SILENT: return LEVEL_SILENT;
    default: return LEVEL_DEBUG;
    }
}

// The control lock held for a scope.
struct ControlLock : UtilsLockGuard {
    ControlLock() : UtilsLockGuard(vtrlControlLock()) {}
};

}  // namespace

void *vtrlControlLock()
{
    static void *const lock = UtilsCreateLock();
    return lock;
}

// ---- The gate ----

LibraryOperation::LibraryOperation() : entered_(VTRL_STATUS_SUCCESS), counted_(false)
{
    ControlLock control;
    if (!control.held()) {
        UtilsTraceFunction(LEVEL_DEBUG, "Lock Acquire Failed");
        entered_ = VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
        return;
    }
    if (gControlInfo.bInit != VTRL_TRUE) {
        UtilsTraceFunction(LEVEL_DEBUG, "Not initialized");
        entered_ = VTRL_STATUS_UNINITIALIZED;
        return;
    }
    ++gControlInfo.currentUsage;
    counted_ = true;
}

LibraryOperation::~LibraryOperation() { finish(VTRL_STATUS_SUCCESS); }

VTRL_STATUS LibraryOperation::finish(VTRL_STATUS result)
{
    if (!counted_) return result;
    counted_ = false;
    ControlLock control;
    if (!control.held()) {
        UtilsTraceFunction(LEVEL_DEBUG, "Lock Acquire Failed");
        return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    }
    --gControlInfo.currentUsage;
    return result;
}

// ---- Life cycle ----

VTRL_STATUS vtrlLibraryInit(VTRL_LOG_LEVEL debugLevel, s8 *fileName)
{
    TraceScope scope(__func__);
    if (!vtrlControlLock()) return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    ControlLock control;
    if (!control.held()) {
        UtilsLogError(kModule, "Lock Acquire Failed");
        return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    }
    if (gControlInfo.bInit == VTRL_TRUE) {
        UtilsTraceFunction(LEVEL_DEBUG, "Already initialized");
        return VTRL_STATUS_ALREADY_INITIALIZED;
    }
    VTRL_STATUS status = vtrlFrameworkInit(debugLevel, fileName);

    const LOG_LEVEL level = traceLevelFor(debugLevel);
    UtilsTraceInit(kModule, fileName, level);
    if (level == LEVEL_SILENT) UtilsSetTraceMode(UTILS_TRACE_MODE_OFF);

    gControlInfo.bInit = VTRL_TRUE;
    gControlInfo.currentUsage = 0;
    return status;
}

VTRL_STATUS vtrlLibraryCleanup()
{
    TraceScope scope(__func__);
    vtrlFrameworkCleanup();
    {
        ControlLock control;
        if (control.held()) gControlInfo.bInit = VTRL_FALSE;
        else UtilsTraceFunction(LEVEL_DEBUG, "Lock Acquire Failed");
    }
    return UtilsTraceUnInit();
}

s8 *vtrlGetVTRLLibraryVersion() { return nullptr; }
