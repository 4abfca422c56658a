// The M_K extension of "cssd": the maker's M300, M310, N300 and N310 drives. It recognises them
// by model number and lends them firmware-image rules, the download mode, the SATA PHY settings
// of vendor log A2h as operational parameters, and SMART attribute names and ratings.
#pragma once

#include "css_epsf.h"
#include "vtrl_framework.h"
#include "vtrl_public.h"

typedef struct _FW_CAPACITY_STRING {
    u32 lba;         // only whether it is zero matters: the zero row ends the table
    s8 cap_char;     // the capacity letter of an image file name
    s8 cap_str[10];  // the capacity word that ends the drive's model number
    s8 bot_cap_str[10];
} FW_CAPACITY_STRING;
extern const FW_CAPACITY_STRING fw_cap_str[22];

// One page of the SATA PHY configuration log (A2h).
typedef struct _SATA_PHY_CFG_Log_Page {
    u8 logVer;
    u8 res1[3];
    u32 param[126];  // little-endian on the drive
    u8 res2;
    u8 res3;
    u8 res4;
    u8 checksum;
} SATA_PHY_CFG_Log_Page;
static_assert(sizeof(SATA_PHY_CFG_Log_Page) == 512);

VTRL_STATUS M_KVtrlInitPlugin(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *M_KReg);
VTRL_STATUS M_KRegisterPlugin(VtrlPluginContext pluginContext);
VTRL_STATUS M_KDeregisterPlugin();
VTRL_STATUS M_KOpenDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl);
VTRL_STATUS M_KCloseDevice(VTRL_HANDLE devHandle);
VTRL_STATUS M_KGetFWImageInfo(VTRL_HANDLE devHandle, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo);

VTRL_STATUS CSS_EPSF_M_K_ValidateFWImage(VTRL_HANDLE devHandle, s8 *imageFileName,
                                         PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus);
VTRL_STATUS CSS_EPSF_M_K_UpdateFirmware(VTRL_HANDLE devHandle, s8 *imageFileName, VTRL_FW_ACTIVATION_MODE activatemode,
                                        VTRL_JOB job);
VTRL_STATUS CSS_EPSF_M_K_IsPowerCycleRequired(VTRL_HANDLE devHandle, u8 *bIsPowerCycleRequired);
VTRL_STATUS CSS_EPSF_M_K_GetDownLoadMicrocodeMode(VTRL_HANDLE devHandle, CSSD_MICROCODE_DOWNLOAD_MODE *mode,
                                                  VTRL_BOOL *isMixedModeApplicable);
VTRL_STATUS CSS_EPSF_M_K_GetSupportedActivationModes(VTRL_HANDLE devHandle, s8 *fwVersion,
                                                     VTRL_FW_ACTIVATION_MODE *activationModes);
VTRL_STATUS CSS_EPSF_M_K_GetOperationalInfo(VTRL_HANDLE devHandle, u8 parameterNamesOnly, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList);
VTRL_STATUS CSS_EPSF_M_K_SetOperationalInfo(VTRL_HANDLE devHandle, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList,
                                            VTRL_BOOL isFirstAttempt);
void CSS_EPSF_M_K_GetSMARTAttributeIDString(CSSD_SMART_ATTRIBUTE_ID attributeID, s8 *attributeIDStr, u32 size);
void CSS_EPSF_M_K_GetSMARTAttributeStatus(VTRL_SMART_ATTRIBUTE_ATA *smartattribute);

// 0 when the image name fits the drive (capacity, product line, memory technology), else -1.
VTRL_STATUS CheckFWFileCompatibility(VTRL_HANDLE devHandle, const s8 *imageFileName);
// The number formed by characters 2-4 of a firmware revision (1, 8, 0 give 180), or 0.
s32 getM310Version(const char *fw_ver);
VTRL_STATUS getROstatus(VTRL_HANDLE devHandle, VTRL_BOOL *ROstatus);
