// What the entry, the listing and the flows share for the length of a run: the command word's
// kind, the listed drives and their handles, the chosen drive, and the command's arguments.
#pragma once

#include "vtrllib.h"

typedef enum _COMMAND_TYPE {
    COMMAND_PSID = 0,
    COMMAND_SANITIZE = 1,
    COMMAND_SE = 2,
    COMMAND_FFU = 3,
    COMMAND_MEDIA_LESS = 4
} COMMAND_TYPE;

typedef enum _UPDATE_STATUS { STATUS_UPTODATE = 0,
                              STATUS_CANNOT_UPDATE = 1,
                              STATUS_CANUPDATE = 2 } UPDATE_STATUS;

constexpr int kMaxListed = 32;
constexpr int kArgumentSize = 100;  // serialNumber, fwFile, modelName
constexpr int kDrvNameSize = 25;

extern VTRL_DEVICE_NAME deviceList[kMaxListed];
extern VTRL_HANDLE devHandles[kMaxListed];
extern int validDevIndex[kMaxListed];
extern u32 vantrelDevices;
extern u32 totalDevices;
extern PVTRL_DEVICE_ASSET assetInfo;
extern PVTRL_DEVICE_GEOMETRY_INFO geoInfo;
extern PVTRL_DEVICE_SECURITY_INFO securityInfo;
extern UPDATE_STATUS firmwareUpdateStatus[kMaxListed];
extern char serialNumber[kArgumentSize];
extern char fwFile[kArgumentSize];
extern char modelName[kArgumentSize];
extern char drvName[kDrvNameSize];
extern VTRL_HANDLE currDevHandle;
extern int currDevIndex;
extern VTRL_BOOT_INDICATOR bootIndicator;
extern int logFlag;
