// Opening and closing devices through the plugin that claims them, the direct queries, and the
// listing of the machine's devices by type.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_framework.h"
#include "vtrl_handle.h"
#include "vtrllib.h"

namespace {

// Bounds both the machine's disk scan and each plugin's listing: the buffers hold this many names,
// and any reported beyond it are dropped without being counted.
constexpr u32 kMaxDevices = 32;

// Handles are checked against this list before use, so a closed or foreign pointer is refused
// instead of reaching a plugin (whose freed handle could name another drive's descriptor).
std::mutex gOpenHandlesMutex;
// Head of the open handles, chained through nextOpen with the newest first; read and changed only
// under gOpenHandlesMutex.
PVTRL_HANDLE_INTERNAL gOpenHandles = nullptr;

// Pushes at the head. The opener calls it only once the handle is complete, so a concurrent lookup
// never finds one still being built.
void addOpenHandle(PVTRL_HANDLE_INTERNAL handle)
{
    std::lock_guard<std::mutex> guard(gOpenHandlesMutex);
    handle->nextOpen = gOpenHandles;
    gOpenHandles = handle;
}

// Walks the links rather than the nodes, so the head and an inner handle are removed alike; a
// handle not in the list leaves it unchanged.
void removeOpenHandle(PVTRL_HANDLE_INTERNAL handle)
{
    std::lock_guard<std::mutex> guard(gOpenHandlesMutex);
    for (PVTRL_HANDLE_INTERNAL *link = &gOpenHandles; *link; link = &(*link)->nextOpen) {
        if (*link == handle) {
            *link = handle->nextOpen;
            return;
        }
    }
}

// Reads the handle's own table rather than vtmiHandle, because on the opener's failure path
// vtmiHandle has not been set yet. A plugin without a close slot is skipped.
void closePluginHandle(PVTRL_HANDLE_INTERNAL handle)
{
    if (VTMICloseDevice closeDevice = handle->vtmiTable.vtmiCloseDevice) closeDevice(handle->pluginHandle);
}

// Offers the device to the base plugins in registry order; the first that does not answer -12
// decides. On success the handle holds the plugin's handle and its own copy of the table.
VTRL_STATUS claimDevice(s8 *device, PVTRL_HANDLE_INTERNAL handle)
{
    // Stays the answer when no base plugin has an open slot or every one refuses. A plugin that
    // fails with any other status ends the search, so later plugins are not tried.
    VTRL_STATUS status = VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin) {
        VTMIOpenDevice openDevice = base->pluginContext.pluginHdl.vtmiOpenDevice;
        if (!openDevice) continue;
        // A fresh copy per attempt: slots an extension replaced while a plugin tried and refused
        // the device must not carry over.
        handle->vtmiTable = base->pluginContext.pluginHdl;
        void *pluginHandle = nullptr;
        // The plugin gets the handle's copy of the table, so what it changes there stays with this
        // handle and leaves the registry's table as it was.
        status = openDevice(device, &pluginHandle, &handle->vtmiTable);
        if (status == VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED) continue;
        if (status != VTRL_STATUS_SUCCESS) {
            UtilsTraceFunction(LEVEL_DEBUG, "vtmiOpenDevice failed with status: 0x%x", static_cast<unsigned>(status));
            return status;
        }
        // A success without a handle counts as a failure; pluginHandle stays null from the zeroed
        // allocation.
        if (!pluginHandle) {
            UtilsTraceFunction(LEVEL_DEBUG, "vtmiOpenDevice gave no handle");
            return VTRL_STATUS_FAILURE;
        }
        handle->pluginHandle = pluginHandle;
        return VTRL_STATUS_SUCCESS;
    }
    return status;
}

// A query answered from what the plugin learned at open: no initialisation check, no lock.
template <typename Slot, typename Out>
VTRL_STATUS directQuery(VTRL_HANDLE devHandle, Slot VTMI::*slot, Out *out, const char *operation)
{
    // Refuses a closed or unknown handle before any plugin is reached.
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle);
    if (!handle || !out) return VTRL_STATUS_INVALID_PARAMETER;
    Slot query = handle->vtmiHandle->*slot;
    if (!query) {
        UtilsTraceFunction(LEVEL_DEBUG, "Plugin does not support %s.", operation);
        return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    }
    // Unlike the dispatched operations, no usage gate or device lock surrounds the call.
    VTRL_STATUS status = query(handle->pluginHandle, out);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "%s failed with status: 0x%x", operation, static_cast<unsigned>(status));
    return status;
}

// Collects names into the caller's list: counts every one, stores those that fit.
class NameCollector {
public:
    NameCollector(VTRL_DEVICE_NAME *devices, u32 capacity) : devices_(devices), capacity_(capacity) {}
    void add(const VTRL_DEVICE_NAME &name)
    {
        // A name past the capacity is still counted, so the caller learns how many were needed:
        // with capacity 2 and three names added, count is 3 and stored is 2. The terminator is
        // forced even when the source fills every byte.
        if (count_ < capacity_) {
            memcpy(devices_[count_], name, sizeof(VTRL_DEVICE_NAME));
            devices_[count_][sizeof(VTRL_DEVICE_NAME) - 1] = '\0';
        }
        ++count_;
    }
    u32 count() const { return count_; }
    u32 stored() const { return count_ < capacity_ ? count_ : capacity_; }

private:
    VTRL_DEVICE_NAME *devices_;
    u32 capacity_;
    u32 count_ = 0;
};

// Devices a plugin lists by itself, taken without a type check.
VTRL_STATUS collectFromPlugin(VtrlPluginNode *plugin, VTRL_DEVICE_TYPE deviceType, NameCollector &names)
{
    VTMIEnumerateDevices enumerate = plugin->pluginContext.pluginHdl.vtmiEnumerateDevices;
    // A plugin without an enumeration slot adds nothing and is not an error.
    if (!enumerate) return VTRL_STATUS_SUCCESS;
    VTRL_DEVICE_NAME listed[kMaxDevices] = {};
    // In: the room in listed; out: how many the plugin reports. deviceType is passed on, and no
    // further check is made here.
    u32 count = kMaxDevices;
    VTRL_STATUS status = enumerate(deviceType, listed, &count);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Enumerate devices failed");
        return status;
    }
    // The second bound keeps a reported count above the array's size from reading past it.
    for (u32 i = 0; i < count && i < kMaxDevices; ++i) names.add(listed[i]);
    return VTRL_STATUS_SUCCESS;
}

}  // namespace

PVTRL_HANDLE_INTERNAL vtrlLookupHandle(VTRL_HANDLE devHandle)
{
    // devHandle is only compared against listed handles, never read, so a freed or foreign pointer
    // yields null.
    if (!devHandle) return nullptr;
    std::lock_guard<std::mutex> guard(gOpenHandlesMutex);
    for (PVTRL_HANDLE_INTERNAL handle = gOpenHandles; handle; handle = handle->nextOpen)
        if (handle == devHandle) return handle;
    return nullptr;
}

// ---- Open and close ----

VTRL_STATUS vtrlOpenDevice(s8 *device, VTRL_HANDLE *devHandle)
{
    TraceScope scope(__func__);
    // Both pointers are required; past this check *devHandle is null on every failed return.
    if (!device || !devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    *devHandle = nullptr;
    // A name cut to fit would name another node, perhaps another drive.
    if (strnlen(device, sizeof(VTRL_DEVICE_NAME)) >= sizeof(VTRL_DEVICE_NAME)) return VTRL_STATUS_INVALID_DEVICE;

    // Allocated first: the plugins are handed the handle's own table, which must stay put.
    auto *handle = static_cast<PVTRL_HANDLE_INTERNAL>(calloc(1, sizeof(VTRL_HANDLE_INTERNAL)));
    if (!handle) {
        UtilsTraceFunction(LEVEL_DEBUG, "VTRLOpenDrive: Unable to open vtmiOpenDevice status 0x%x ",
                           static_cast<unsigned>(VTRL_STATUS_INSUFFICIENT_MEMORY));
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    // A refusing or failing plugin leaves no plugin handle, so only the allocation is released.
    VTRL_STATUS status = claimDevice(device, handle);
    if (status != VTRL_STATUS_SUCCESS) {
        free(handle);
        return status;
    }
    // Taken only after a plugin claims the device, so an unclaimed name creates no lock; if the
    // lock fails, the plugin handle just opened is closed again.
    handle->devLock = vtrlDeviceLockOpen(device);
    if (!handle->devLock) {
        closePluginHandle(handle);
        free(handle);
        UtilsTraceFunction(LEVEL_DEBUG, "VTRLOpenDrive: Unable to create device lock");
        return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    }
    // The handle is never moved after calloc, so this pointer into its own table stays valid until
    // close frees it.
    handle->vtmiHandle = &handle->vtmiTable;
    handle->devHdlRefCnt = 1;
    memcpy(handle->deviceName, device, strlen(device) + 1);
    // Published last, once every field the operations read is set.
    addOpenHandle(handle);
    *devHandle = handle;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlCloseDevice(VTRL_HANDLE devHandle)
{
    TraceScope scope(__func__);
    // A null handle closes nothing and counts as success.
    if (!devHandle) return VTRL_STATUS_SUCCESS;
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle);
    // Refuses a handle not in the list, as well as one whose count is already zero.
    if (!handle || handle->devHdlRefCnt == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "VTRL HANDLE is not open");
        return VTRL_STATUS_FAILURE;
    }
    // With more than one reference only the count drops; the plugin handle, lock and memory stay.
    // Example: a count of 2 becomes 1, and the next close really closes.
    if (handle->devHdlRefCnt >= 2) {
        --handle->devHdlRefCnt;
        UtilsTraceFunction(LEVEL_DEBUG, "Open references to VTRL HANDLE found, decrementing the reference count by 1, "
                                        "not actually closing device handle");
        return VTRL_STATUS_SUCCESS;
    }
    handle->devHdlRefCnt = 0;
    // Unlisted before the plugin closes and the memory is freed, so a lookup from then on no
    // longer finds it.
    removeOpenHandle(handle);
    VTRL_STATUS status = VTRL_STATUS_SUCCESS;
    // The plugin's close status is returned, but the lock reference and the memory are released
    // whatever it says.
    if (VTMICloseDevice closeDevice = handle->vtmiHandle->vtmiCloseDevice) status = closeDevice(handle->pluginHandle);
    vtrlDeviceLockClose(handle->devLock);
    free(handle);
    return status;
}

VTRL_STATUS vtrlOpenMultipleDevices(VTRL_DEVICE_NAME *devices, u32 numDevices, VTRL_HANDLE *devHandle,
                                    VTRL_STATUS *status)
{
    TraceScope scope(__func__);
    // With zero devices the arrays may be null and the call succeeds.
    if (numDevices && (!devices || !devHandle || !status)) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    for (u32 i = 0; i < numDevices; ++i) {
        // Each device is opened independently; a failure neither stops the loop nor undoes earlier
        // opens, and its status entry tells which one failed.
        status[i] = vtrlOpenDevice(devices[i], &devHandle[i]);
        if (status[i] != VTRL_STATUS_SUCCESS) {
            UtilsTraceFunction(LEVEL_DEBUG, "vtrlOpenDevice failed for device %.255s", devices[i]);
            result = VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES;
        }
    }
    return result;
}

VTRL_STATUS vtrlCloseMultipleDevices(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_STATUS *status)
{
    TraceScope scope(__func__);
    if (numDevices && (!devHandle || !status)) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    for (u32 i = 0; i < numDevices; ++i) {
        // A null entry closes nothing and reports success, so the handle array from a partly
        // failed open can be passed back whole.
        status[i] = vtrlCloseDevice(devHandle[i]);
        if (status[i] != VTRL_STATUS_SUCCESS) {
            UtilsTraceFunction(LEVEL_DEBUG, "vtrlCloseDevice failed");
            result = VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES;
        }
    }
    return result;
}

// ---- Direct queries ----

VTRL_STATUS vtrlGetDeviceType(VTRL_HANDLE devHandle, VTRL_DEVICE_TYPE *deviceType)
{
    TraceScope scope(__func__);
    return directQuery(devHandle, &VTMI::vtmiGetDeviceType, deviceType, "vtrlFrameworkGetDeviceType");
}

VTRL_STATUS vtrlGetSecurityInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_SECURITY_INFO securityInfo)
{
    TraceScope scope(__func__);
    return directQuery(devHandle, &VTMI::vtmiGetSecurityInfo, securityInfo, "vtrlGetSecurityInfo");
}

VTRL_STATUS vtrlGetDeviceInterface(VTRL_HANDLE devHandle, VTRL_DEVICE_INTERFACE *devInterface)
{
    TraceScope scope(__func__);
    return directQuery(devHandle, &VTMI::vtmiGetDeviceInterface, devInterface, "vtrlGetDeviceInterface");
}

VTRL_STATUS vtrlGetHostInterface(VTRL_HANDLE devHandle, VTRL_HOST_INTERFACE *hostInterface)
{
    TraceScope scope(__func__);
    return directQuery(devHandle, &VTMI::vtmiGetHostInterface, hostInterface, "vtrlGetHostInterface");
}

// ---- Listing ----

VTRL_STATUS checkDeviceType(s8 *device, VTRL_DEVICE_TYPE requiredDevType)
{
    TraceScope scope(__func__);
    // ALL accepts every device without opening it.
    if (requiredDevType == VTRL_DEVICE_TYPE_ALL) return VTRL_STATUS_SUCCESS;
    VTRL_HANDLE handle = nullptr;
    // Opens through the full path, so a device no plugin claims never matches; any failure here
    // becomes a plain failure.
    VTRL_STATUS status = vtrlOpenDevice(device, &handle);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "vtrlOpenDevice failed with %x", static_cast<unsigned>(status));
        return VTRL_STATUS_FAILURE;
    }
    VTRL_DEVICE_TYPE type = VTRL_DEVICE_TYPE_ALL;
    status = vtrlGetDeviceType(handle, &type);
    // Closed before the result is judged, so the handle never outlives the check, even when the
    // query failed.
    vtrlCloseDevice(handle);
    if (status != VTRL_STATUS_SUCCESS) return VTRL_STATUS_FAILURE;
    // Accepts an exact type or one that vtrlDeviceTypeMatches relates to the required one.
    if (type == requiredDevType || vtrlDeviceTypeMatches(type, requiredDevType)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Device Type is same for device %s", device);
        return VTRL_STATUS_SUCCESS;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "Device Type is not same for device %s", device);
    return VTRL_STATUS_FAILURE;
}

VTRL_STATUS vtrlEnumerateDevices(VTRL_DEVICE_TYPE deviceType, VTRL_DEVICE_NAME *devices, u32 *numDevices)
{
    TraceScope scope(__func__);
    if (!devices || !numDevices) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_DEVICE_NAME disks[kMaxDevices] = {};
    // In: the room in disks; out: how many the scan reports, which the loop below bounds by
    // kMaxDevices again.
    u32 diskCount = kMaxDevices;
    VTRL_STATUS status = VTRLUtilsEnumerateDevices(disks, &diskCount);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Enumerate devices failed");
        // Nothing was stored: a caller that overlooks the status must not take its capacity,
        // or an older listing's names, for this machine's devices.
        *numDevices = 0;
        return status;
    }
    // The caller's *numDevices is the capacity of devices.
    NameCollector names(devices, *numDevices);
    // Unless deviceType is ALL, every disk found is opened and closed once here to learn its type.
    for (u32 i = 0; i < diskCount && i < kMaxDevices; ++i)
        if (checkDeviceType(disks[i], deviceType) == VTRL_STATUS_SUCCESS) names.add(disks[i]);

    // Each base entry is visited, then its extensions in chain order; an empty placeholder has no
    // enumeration slot and adds nothing.
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin) {
        for (VtrlPluginNode *plugin = base; plugin; plugin = plugin->nextExtensionPlugin) {
            status = collectFromPlugin(plugin, deviceType, names);
            if (status != VTRL_STATUS_SUCCESS) {
                *numDevices = names.stored();
                return status;
            }
        }
    }
    // Taken before *numDevices is overwritten with the total.
    const u32 capacity = *numDevices;
    *numDevices = names.count();
    // Example: room for 4 with 6 names found leaves 4 stored, *numDevices at 6 and
    // MORE_DEVICES_PRESENT returned.
    if (names.count() > capacity) return VTRL_STATUS_MORE_DEVICES_PRESENT;
    // No match at all is reported as its own status, with *numDevices at 0.
    if (names.count() == 0) return VTRL_STATUS_NO_DEVICES_FOUND;
    return VTRL_STATUS_SUCCESS;
}
