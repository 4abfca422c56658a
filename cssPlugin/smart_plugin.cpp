#include "smart_plugin.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cssd.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

VtrlPluginContext gBaseRecord;

}  // namespace

VTRL_STATUS SMARTVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *SMARTReg)
{
    TraceScope scope(__func__);
    if (!SMARTReg) return VTRL_STATUS_INVALID_PARAMETER;
    memset(SMARTReg, 0, sizeof *SMARTReg);
    // An empty table: the base plugin's behaviour applies to these drives.
    void *table = calloc(1, sizeof(CSS_EPSF_FT));
    if (!table) {
        UtilsTraceFunction(LEVEL_DEBUG, "malloc failed in SMARTVtrlInitPlugin");
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    cSSDCopyText(SMARTReg->pluginName, sizeof SMARTReg->pluginName, "SMART");
    cSSDCopyText(SMARTReg->basePluginName, sizeof SMARTReg->basePluginName, "cssd");
    SMARTReg->pluginType = VTRL_PLUGIN_TYPE_EXTENSION;
    SMARTReg->deviceType = VTRL_DEVICE_TYPE_SMART_ALL;
    SMARTReg->pluginHdl.vtmiOpenDevice = SMARTOpenDevice;
    SMARTReg->pluginHdl.vtmiCloseDevice = SMARTCloseDevice;
    SMARTReg->pluginHdl.vtmiRegisterPlugin = SMARTRegisterPlugin;
    SMARTReg->pluginHdl.vtmiDeregisterPlugin = SMARTDeregisterPlugin;
    SMARTReg->EPSF = table;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS SMARTRegisterPlugin(VtrlPluginContext pluginContext)
{
    TraceScope scope(__func__);
    gBaseRecord = pluginContext;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS SMARTDeregisterPlugin()
{
    TraceScope scope(__func__);
    gBaseRecord = VtrlPluginContext{};
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS SMARTOpenDevice(s8 *, VTRL_HANDLE *devHandle, VTMI *)
{
    TraceScope scope(__func__);
    if (!devHandle || !*devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(*devHandle);
    CSSD_MODEL_NUMBER model;
    cSSDModelNumber(handle, model);
    for (const char *token : {"TX", "TE", "TG"}) {
        if (!cSSDContainsIgnoreCase(model, token)) continue;
        handle->devType = VTRL_DEVICE_TYPE_SMART_ALL;
        return VTRL_STATUS_SUCCESS;
    }
    return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
}

VTRL_STATUS SMARTCloseDevice(VTRL_HANDLE)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}
