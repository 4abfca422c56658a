// The function table an extension of the "cssd" base plugin lends the drives it claims
// (CSS_EPSF_FT). The extension allocates it at registration and hands it over in the EPSF field
// of its registration record; the registry frees it when the extension is removed. A null slot
// means the extension offers nothing there.
#pragma once

#include "vtrl_public.h"
#include "vtrl_types.h"

typedef u8 CSSD_MICROCODE_DOWNLOAD_MODE;
typedef u8 CSSD_SMART_ATTRIBUTE_ID;

typedef VTRL_STATUS (*CSS_EPSF_VALIDATE_FW_IMAGE)(VTRL_HANDLE devHandle, s8 *imageFileName,
                                                  PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus);
typedef VTRL_STATUS (*CSS_EPSF_UPDATE_FIRMWARE)(VTRL_HANDLE devHandle, s8 *imageFileName,
                                                VTRL_FW_ACTIVATION_MODE activatemode, VTRL_JOB job);
typedef VTRL_STATUS (*CSS_EPSF_IS_POWER_CYCLE_REQUIRED)(VTRL_HANDLE devHandle, u8 *isPowerCycleRequired);
typedef VTRL_STATUS (*CSS_EPSF_GET_DOWNLOAD_MICROCODE_MODE)(VTRL_HANDLE devHandle, CSSD_MICROCODE_DOWNLOAD_MODE *mode,
                                                            VTRL_BOOL *isMixedModeApplicable);
typedef VTRL_STATUS (*CSS_EPSF_GET_SUPPORTED_ACTIVATION_MODES)(VTRL_HANDLE devHandle, s8 *fwVersion,
                                                               VTRL_FW_ACTIVATION_MODE *activationModes);
// Writes at most size bytes, terminated.
typedef void (*CSS_EPSF_GET_SMART_ATTRIBUTE_ID_STRING)(CSSD_SMART_ATTRIBUTE_ID attributeID, s8 *attributeIDStr,
                                                       u32 size);
typedef void (*CSS_EPSF_GET_SMART_ATTRIBUTE_STATUS)(PVTRL_SMART_ATTRIBUTE_ATA attribute);
// arrIdx: the next free entry of paramList on entry and on return.
typedef VTRL_STATUS (*CSS_EPSF_GET_OPERATIONAL_INFO)(VTRL_HANDLE devHandle, u8 parameterNamesOnly, s16 *arrIdx,
                                                     PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList);
typedef VTRL_STATUS (*CSS_EPSF_SET_OPERATIONAL_INFO)(VTRL_HANDLE devHandle, s16 *index,
                                                     PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList,
                                                     VTRL_BOOL firstAttempt);
// The debug control codes' slots; outBufferSize holds the capacity on entry, the length on return.
typedef VTRL_STATUS (*CSS_EPSF_DEBUG_COMMAND)(VTRL_HANDLE devHandle, void *inBuffer, u32 inBufferSize, void *outBuffer,
                                              u32 *outBufferSize);

typedef struct _CSS_EXTENSION_PLUGIN_SPECIFIC_FUNCTION_TABLE {
    CSS_EPSF_VALIDATE_FW_IMAGE css_epsf_ValidateFWImage;
    CSS_EPSF_UPDATE_FIRMWARE css_epsf_UpdateFirmware;
    CSS_EPSF_IS_POWER_CYCLE_REQUIRED css_epsf_IsPowerCycleRequired;
    CSS_EPSF_GET_DOWNLOAD_MICROCODE_MODE css_epsf_GetDownloadMicrocodeMode;
    CSS_EPSF_GET_SUPPORTED_ACTIVATION_MODES css_epsf_GetSupportedActivationModes;
    CSS_EPSF_GET_SMART_ATTRIBUTE_ID_STRING css_epsf_GetSMARTAttributeIDString;
    CSS_EPSF_GET_SMART_ATTRIBUTE_STATUS css_epsf_GetSMARTAttributeStatus;
    CSS_EPSF_GET_OPERATIONAL_INFO css_epsf_GetOperationalInfo;
    CSS_EPSF_SET_OPERATIONAL_INFO css_epsf_SetOperationalInfo;
    CSS_EPSF_DEBUG_COMMAND css_epsf_DumpHotCounts;
    CSS_EPSF_DEBUG_COMMAND css_epsf_BotUpdate;
    CSS_EPSF_DEBUG_COMMAND css_epsf_DumpAll;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetBEErrorLogs;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetFWLogs;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetFlashInfo;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetThrottlingStatisticsLogs;
    CSS_EPSF_DEBUG_COMMAND css_epsf_ResetThrottlingStatisticsLogs;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetNoOfFlashPackages;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetFirmwarevariables;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetSATAHARegisters;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetSATALogRAM;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetSATADevRegisters;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetSATAPhyCntrlRegs;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetSATAAbmRegs;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetSATASFRRegs;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetROStatus;
    CSS_EPSF_DEBUG_COMMAND css_epsf_GetFWDownloadMethod;
} CSS_EXTENSION_PLUGIN_SPECIFIC_FUNCTION_TABLE, CSS_EPSF_FT, *PCSS_EPSF_FT;
static_assert(sizeof(CSS_EPSF_FT) == 27 * sizeof(void *), "the extension table has 27 slots");
