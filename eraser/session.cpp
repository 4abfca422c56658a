/*
 * Defines the run-wide state that session.h declares: the counts start at zero, the asset,
 * geometry and security tables and the current handle start null, and currDevIndex starts at -1.
 */
#include "session.h"

VTRL_DEVICE_NAME deviceList[kMaxListed];
VTRL_HANDLE devHandles[kMaxListed];
int validDevIndex[kMaxListed];
u32 vantrelDevices = 0;
u32 totalDevices = 0;
PVTRL_DEVICE_ASSET assetInfo = nullptr;
PVTRL_DEVICE_GEOMETRY_INFO geoInfo = nullptr;
PVTRL_DEVICE_SECURITY_INFO securityInfo = nullptr;
UPDATE_STATUS firmwareUpdateStatus[kMaxListed];
char serialNumber[kArgumentSize];
char fwFile[kArgumentSize];
char modelName[kArgumentSize];
char drvName[kDrvNameSize];
VTRL_HANDLE currDevHandle = nullptr;
int currDevIndex = -1;
VTRL_BOOT_INDICATOR bootIndicator = VTRL_BOOT_INDICATOR_FALSE;
int logFlag = 0;
