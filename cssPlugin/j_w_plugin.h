// The J_W extension of "cssd": the maker's J400, J410, J510, J520 and W310 drives. It recognises
// them by model number and lends them the firmware-image rules of their three image file types,
// the download mode and SMART attribute names and ratings; it has no operational parameters.
#pragma once

#include "css_epsf.h"
#include "vtrl_framework.h"
#include "vtrl_public.h"

typedef enum _J_W_FW_FILE_TYPE {
    J_W_FW_FILE_TYPE_INVALID = 0,
    J_W_FW_FILE_TYPE_BOT = 1,   // ".bot"
    J_W_FW_FILE_TYPE_FLU = 2,   // ".flu"
    J_W_FW_FILE_TYPE_FLUF = 3,  // ".fluf"
} J_W_FW_FILE_TYPE;

VTRL_STATUS J_WVtrlInitPlugin(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *J_WReg);
VTRL_STATUS J_WRegisterPlugin(VtrlPluginContext pluginContext);
VTRL_STATUS J_WDeregisterPlugin();
VTRL_STATUS J_WOpenDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl);
VTRL_STATUS J_WCloseDevice(VTRL_HANDLE devHandle);
VTRL_STATUS J_WGetFWImageInfo(VTRL_HANDLE devHandle, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo);
J_W_FW_FILE_TYPE CheckFWImageExtn(const s8 *imageFileName);

VTRL_STATUS CSS_EPSF_J_W_ValidateFWImage(VTRL_HANDLE devHandle, s8 *imageFileName,
                                         PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus);
VTRL_STATUS CSS_EPSF_J_W_UpdateFirmware(VTRL_HANDLE devHandle, s8 *imageFileName, VTRL_FW_ACTIVATION_MODE activatemode,
                                        VTRL_JOB job);
VTRL_STATUS CSS_EPSF_J_W_IsPowerCycleRequired(VTRL_HANDLE devHandle, u8 *bIsPowerCycleRequired);
VTRL_STATUS CSS_EPSF_J_W_GetDownLoadMicrocodeMode(VTRL_HANDLE devHandle, CSSD_MICROCODE_DOWNLOAD_MODE *mode,
                                                  VTRL_BOOL *isMixedModeApplicable);
VTRL_STATUS CSS_EPSF_J_W_GetSupportedActivationModes(VTRL_HANDLE devHandle, s8 *fwVersion,
                                                     VTRL_FW_ACTIVATION_MODE *activationModes);
VTRL_STATUS CSS_EPSF_J_W_GetOperationalInfo(VTRL_HANDLE devHandle, u8 parameterNamesOnly, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList);
VTRL_STATUS CSS_EPSF_J_W_SetOperationalInfo(VTRL_HANDLE devHandle, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList,
                                            VTRL_BOOL isFirstAttempt);
void CSS_EPSF_J_W_GetSMARTAttributeIDString(CSSD_SMART_ATTRIBUTE_ID attributeID, s8 *attributeIDStr, u32 size);
void CSS_EPSF_J_W_GetSMARTAttributeStatus(VTRL_SMART_ATTRIBUTE_ATA *smartattribute);
VTRL_STATUS CSS_EPSF_J_W_DumpHotCounts(VTRL_HANDLE devHandle, void *inBuffer, u32 inBufferSize, void *outBuffer,
                                       u32 *outBufferSize);
