// Inside the library: the common pattern of an operation on one open device, once, with what each
// operation does differently as named data. The operations use it, and so does the job query,
// which asks a device-controlled job's plugin through it.
#pragma once

#include <optional>

#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_framework.h"
#include "vtrl_handle.h"
#include "vtrl_status.h"

// How one operation departs from the common pattern.
struct OperationRule {
    const char *function;      // its own name for "Entering %s"/"Leaving %s"; null: no such traces
    const char *slot;          // names the slot in "Plugin does not support %s." and "%s failed ..."
    bool gated = true;         // the initialisation check and the usage count
    bool deviceLock = true;    // the slot runs under the device lock
    bool traceMissing = true;  // "Plugin does not support %s."
    bool traceFailure = true;  // "%s failed with status: 0x%x"
    VTRL_STATUS badHandle = VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS badArgument = VTRL_STATUS_INVALID_PARAMETER;
    const char *badArgumentTrace = nullptr;  // traced for a bad handle or argument
};

template <typename Slot, typename... Args>
VTRL_STATUS callSlot(const OperationRule &rule, PVTRL_HANDLE_INTERNAL handle, Slot VTMI::*slot, Args... args)
{
    Slot call = handle->vtmiHandle->*slot;
    if (!call) {
        if (rule.traceMissing) UtilsTraceFunction(LEVEL_DEBUG, "Plugin does not support %s.", rule.slot);
        return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    }
    std::optional<DeviceLockGuard> lock;
    if (rule.deviceLock) {
        lock.emplace(handle);
        if (lock->status() != VTRL_STATUS_SUCCESS) return lock->status();
    }
    VTRL_STATUS result = call(handle->pluginHandle, args...);
    if (result != VTRL_STATUS_SUCCESS && rule.traceFailure)
        UtilsTraceFunction(LEVEL_DEBUG, "%s failed with status: 0x%x", rule.slot, static_cast<unsigned>(result));
    return result;
}

// The common pattern: arguments, library state and usage count, then the slot (-53 when the
// plugin has none) under the device lock.
template <typename Slot, typename... Args>
VTRL_STATUS runOperation(const OperationRule &rule, VTRL_HANDLE devHandle, bool argumentsValid, Slot VTMI::*slot,
                         Args... args)
{
    std::optional<TraceScope> scope;
    if (rule.function) scope.emplace(rule.function);
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle);
    if (!handle || !argumentsValid) {
        if (rule.badArgumentTrace) UtilsTraceFunction(LEVEL_DEBUG, "%s", rule.badArgumentTrace);
        return handle ? rule.badArgument : rule.badHandle;
    }
    std::optional<LibraryOperation> gate;
    if (rule.gated) {
        gate.emplace();
        if (gate->status() != VTRL_STATUS_SUCCESS) return gate->status();
    }
    VTRL_STATUS result = callSlot(rule, handle, slot, args...);
    return gate ? gate->finish(result) : result;
}

inline OperationRule pattern(const char *function, const char *slot) { return {function, slot}; }
