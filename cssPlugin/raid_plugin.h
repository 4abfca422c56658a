// The "RAID" base plugin: host RAID volumes, which "cssd" refuses as not ATA. It answers only
// what listing them needs: interface, asset, geometry and state.
#pragma once

#include "vtrl_framework.h"

typedef struct _RAIDPluginHandle {
    void *vtrlutilsHandle;
    VTRL_DEVICE_NAME devName;
} RAIDPluginHandle;

VTRL_STATUS RAIDVtrlInitPlugin(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *RAIDReg);
VTRL_STATUS RAIDOpenDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl);
VTRL_STATUS RAIDCloseDevice(VTRL_HANDLE devHandle);
VTRL_STATUS RAIDGetDeviceInterface(VTRL_HANDLE devHandle, VTRL_DEVICE_INTERFACE *devInterface);
VTRL_STATUS RAIDGetDeviceAssetInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_ASSET assetInfo);
VTRL_STATUS RAIDGetGeometryInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_GEOMETRY_INFO geoInfo);
VTRL_STATUS RAIDGetDeviceState(VTRL_HANDLE devHandle, VTRL_DEVICE_STATE_INFO *stateinfo);
