#include "raid_plugin.h"

#include <cstdlib>
#include <cstring>

#include "cssd.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

constexpr u16 kBlockSize = 512;

void closeHandle(RAIDPluginHandle *handle)
{
    if (!handle) return;
    if (handle->vtrlutilsHandle) VTRLCloseDevice(handle->vtrlutilsHandle);
    free(handle);
}

}  // namespace

VTRL_STATUS RAIDVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *RAIDReg)
{
    TraceScope scope(__func__);
    if (!RAIDReg) return VTRL_STATUS_INVALID_PARAMETER;
    memset(RAIDReg, 0, sizeof *RAIDReg);
    cSSDCopyText(RAIDReg->pluginName, sizeof RAIDReg->pluginName, "RAID");
    RAIDReg->pluginType = VTRL_PLUGIN_TYPE_BASE;
    RAIDReg->pluginHdl.vtmiOpenDevice = RAIDOpenDevice;
    RAIDReg->pluginHdl.vtmiCloseDevice = RAIDCloseDevice;
    RAIDReg->pluginHdl.vtmiGetDeviceAssetInfo = RAIDGetDeviceAssetInfo;
    RAIDReg->pluginHdl.vtmiGetDeviceInterface = RAIDGetDeviceInterface;
    RAIDReg->pluginHdl.vtmiGetGeometryInfo = RAIDGetGeometryInfo;
    RAIDReg->pluginHdl.vtmiGetDeviceState = RAIDGetDeviceState;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS RAIDOpenDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *)
{
    TraceScope scope(__func__);
    if (!device || !devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    *devHandle = nullptr;
    void *platformHandle = nullptr;
    VTRL_STATUS status = VTRLOpenDevice(device, SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &platformHandle);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "VTRLOpenDevice failed with status %x", static_cast<unsigned>(status));
        return status;
    }
    auto *handle = static_cast<RAIDPluginHandle *>(calloc(1, sizeof(RAIDPluginHandle)));
    if (!handle) {
        VTRLCloseDevice(platformHandle);
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    cSSDCopyText(handle->devName, sizeof handle->devName, device);
    handle->vtrlutilsHandle = platformHandle;
    VTRL_DEVICE_INTERFACE devInterface = VTRL_DEVICE_INTERFACE_UNKNOWN;
    status = RAIDGetDeviceInterface(handle, &devInterface);
    if (status != VTRL_STATUS_SUCCESS) {
        closeHandle(handle);
        UtilsTraceFunction(LEVEL_DEBUG, "RAIDGetDeviceInterface failed with status %x", static_cast<unsigned>(status));
        return status;
    }
    if (devInterface != VTRL_DEVICE_INTERFACE_RAID) {
        closeHandle(handle);
        UtilsTraceFunction(LEVEL_DEBUG, "Not a RAID Device");
        return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    }
    *devHandle = handle;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS RAIDCloseDevice(VTRL_HANDLE devHandle)
{
    TraceScope scope(__func__);
    closeHandle(static_cast<RAIDPluginHandle *>(devHandle));
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS RAIDGetDeviceInterface(VTRL_HANDLE devHandle, VTRL_DEVICE_INTERFACE *devInterface)
{
    TraceScope scope(__func__);
    if (!devHandle || !devInterface) return VTRL_STATUS_INVALID_PARAMETER;
    return VTRLUtilsGetDeviceInterface(static_cast<RAIDPluginHandle *>(devHandle)->vtrlutilsHandle, devInterface);
}

VTRL_STATUS RAIDGetDeviceAssetInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_ASSET assetInfo)
{
    UtilsTraceFunction(LEVEL_INFO, "Entering %s", __func__);
    if (!devHandle || !assetInfo) return VTRL_STATUS_INVALID_PARAMETER;
    memset(assetInfo, 0, sizeof *assetInfo);
    cSSDCopyText(assetInfo->serialNo, sizeof assetInfo->serialNo, "NA");
    cSSDCopyText(assetInfo->productId, sizeof assetInfo->productId, "NA");
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS RAIDGetGeometryInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_GEOMETRY_INFO geoInfo)
{
    TraceScope scope(__func__);
    if (!devHandle || !geoInfo) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<RAIDPluginHandle *>(devHandle);
    VTRL_STATUS status = cSSDGeometryBootAndBlocks(handle->devName, geoInfo);
    if (status != VTRL_STATUS_SUCCESS) return status;
    u64 size = 0;
    status = cSSDOsDeviceSize(handle->vtrlutilsHandle, handle->devName, &size);
    if (status != VTRL_STATUS_SUCCESS) return status;
    geoInfo->size = size;
    geoInfo->maxLBA = size / kBlockSize - 1;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS RAIDGetDeviceState(VTRL_HANDLE devHandle, VTRL_DEVICE_STATE_INFO *stateinfo)
{
    TraceScope scope(__func__);
    if (!devHandle || !stateinfo) return VTRL_STATUS_INVALID_PARAMETER;
    stateinfo->deviceState = DEVICE_GOOD;
    stateinfo->deviceStateDesc = VTRL_DEVICE_GOOD;
    return VTRL_STATUS_SUCCESS;
}
