// wipexa: the erase and firmware-update utility of the boot image. A command word picks the job;
// the operator picks drives by device name from the tables until done.
#pragma once

#include <span>

#include "vtrllib.h"

typedef enum _COMMAND_TYPE {
    COMMAND_PSID = 0,
    COMMAND_SANITIZE = 1,
    COMMAND_SE = 2,
    COMMAND_FFU = 3,
    COMMAND_MEDIA_LESS = 4
} COMMAND_TYPE;

typedef enum _UPDATE_STATUS { STATUS_UPTODATE = 0, STATUS_CANNOT_UPDATE = 1, STATUS_CANUPDATE = 2 } UPDATE_STATUS;

constexpr int kMaxListed = 32;
constexpr int kArgumentSize = 100;  // serialNumber, fwFile, modelName
constexpr int kDrvNameSize = 25;

// Program-wide state, shared by the entry, the listing and the flows.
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

// The program's entry, with the plugins the program is built with (kVtrlPlugins): returns the
// process exit code (always 0).
int wipexaMain(int argc, char **argv, std::span<const VtrlPluginEntryPoint> plugins);
// The job of the command word: the interactive loop, or the firmware update of the drive with
// serialNumber for "ml". 0, or -1 when "ml" found no drive or failed.
int perform_drive_erase(COMMAND_TYPE cmd_type);
