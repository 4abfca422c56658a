// Stand-ins for plugin entry points that are not built into this library yet. They are weak: the
// plugin's own entry point replaces its stand-in at link time, and a plugin that is absent
// registers nothing (the framework skips an empty record), so no device is ever offered to it.
#include "utils_trace.h"
#include "vtrl_framework.h"
#include "vtrl_status.h"

namespace {

VTRL_STATUS absent(const char *plugin)
{
    UtilsTraceFunction(LEVEL_DEBUG, "plugin %s is not built into this library", plugin);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

}  // namespace

__attribute__((weak)) VTRL_STATUS cssdVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *)
{
    return absent("cssd");
}

__attribute__((weak)) VTRL_STATUS M_KVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *)
{
    return absent("M_K");
}

__attribute__((weak)) VTRL_STATUS J_WVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *)
{
    return absent("J_W");
}

__attribute__((weak)) VTRL_STATUS SMARTVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *)
{
    return absent("SMART");
}

__attribute__((weak)) VTRL_STATUS RAIDVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *)
{
    return absent("RAID");
}
