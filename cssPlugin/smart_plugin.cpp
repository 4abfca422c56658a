#include "smart_plugin.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "css_extension_common.h"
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
    // An empty table: the base plugin's own behaviour applies to these drives.
    CSS_EPSF_FT *table = nullptr;
    const CssExtensionRecord record = {"SMART", VTRL_DEVICE_TYPE_SMART_ALL, SMARTOpenDevice, SMARTCloseDevice,
                                       SMARTRegisterPlugin, SMARTDeregisterPlugin};
    return cssRegisterExtension(SMARTReg, record, __func__, &table);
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
