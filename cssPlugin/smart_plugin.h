// The SMART extension of "cssd": drives whose model number carries one of its tokens get the
// type VTRL_DEVICE_TYPE_SMART_ALL and the base plugin's own behaviour throughout.
#pragma once

#include "vtrl_framework.h"

VTRL_STATUS SMARTVtrlInitPlugin(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *SMARTReg);
VTRL_STATUS SMARTRegisterPlugin(VtrlPluginContext pluginContext);
VTRL_STATUS SMARTDeregisterPlugin();
VTRL_STATUS SMARTOpenDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl);
VTRL_STATUS SMARTCloseDevice(VTRL_HANDLE devHandle);
