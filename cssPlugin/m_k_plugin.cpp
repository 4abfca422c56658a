// The M_K extension: recognising the drives, firmware-image rules, download mode, SMART names.
#include "m_k_plugin.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ata_cmds.h"
#include "css_extension_common.h"
#include "cssd.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_status.h"

const FW_CAPACITY_STRING fw_cap_str[22] = {
    {7835184, 'A', "4GB", "004G"},
    {15649200, 'B', "8GB", "008G"},
    {29323728, 'C', "15GB", "015G"},
    {31277232, 'D', "16GB", "016G"},
    {46905264, 'Q', "24GB", "024G"},
    {58626288, 'E', "30GB", "030G"},
    {62533296, 'F', "32GB", "032G"},
    {117231408, 'G', "60GB", "060G"},
    {125045424, 'H', "64GB", "064G"},
    {234441648, 'I', "120GB", "120G"},
    {242255664, 'R', "124GB", "124G"},
    {246162672, 'U', "126GB", "126G"},
    {250069680, 'J', "128GB", "128G"},
    {468862128, 'T', "240GB", "240G"},
    {488397168, 'K', "250GB", "250G"},
    {492304176, 'S', "252GB", "254G"},
    {496211184, 'V', "254GB", "256G"},
    {500118192, 'L', "256GB", "256G"},
    {976773168, 'M', "500GB", "500G"},
    {1000215216, 'N', "512GB", "512G"},
    {255, 'P', "1TB", "001T"},
    {0, ' ', "UNKNOWN", "UNKNOWN"},
};

namespace {

constexpr VTRL_DEVICE_TYPE kMkFamilies = static_cast<VTRL_DEVICE_TYPE>(VTRL_DEVICE_TYPE_M_ALL | VTRL_DEVICE_TYPE_N_ALL);

VtrlPluginContext gBaseRecord;

// Tokens of the model number, tried in this order.
struct ModelRule {
    const char *tokens[2];
    VTRL_DEVICE_TYPE type;
};
const ModelRule kModelRules[] = {
    {{"KXTB4", "M310"}, VTRL_DEVICE_TYPE_M310},
    {{"KXJP4", "N310"}, VTRL_DEVICE_TYPE_N310},
    {{"N300", nullptr}, VTRL_DEVICE_TYPE_N300},
    // The model a drive reports while it runs its boot loader.
    {{"M300", "Vantrel Merovale SSD"}, VTRL_DEVICE_TYPE_M300},
};

const CssSmartName kSmartNames[] = {
    {5, "Re-assigned Sector Count"},
    {9, "Power-On Hours Count"},
    {12, "Power Cycle Count"},
    {171, "Program Fail Count"},
    {172, "Erase Fail Count"},
    {173, "Wear Leveling Count"},
    {174, "Unexpected Power Loss Count"},
    {187, "Reported Uncorrectable Errors"},
    {230, "Total % Write/Erase Count"},
    {232, "% Spare Blocks Remaining"},
    {234, "Total % BC Write/Erase Count"},
    {241, "Total LBA's Written"},
    {242, "Total LBS's Read"},
    {165, "Total Write/Erase Count"},
    {166, "Min Write/Erase Count"},
    {168, "Max Write/Erase Count"},
};

// The capacity word of an image name: letter 6 for names starting with 3, 4 or 5, else 7.
// Null when the name is too short to carry one.
const char *imageCapacity(const char *name)
{
    const size_t at = (name[0] == '3' || name[0] == '4' || name[0] == '5') ? 6 : 7;
    if (strlen(name) <= at) return nullptr;
    const char letter = static_cast<char>(toupper(static_cast<unsigned char>(name[at])));
    const FW_CAPACITY_STRING *row = fw_cap_str;
    while (row->lba != 0 && row->cap_char != letter) ++row;
    return row->cap_str;
}

// The text after the last blank of the model number, trimmed; empty when there is no blank.
void driveCapacity(const cSSDPluginHandle *handle, char (&out)[sizeof(CSSD_MODEL_NUMBER)])
{
    CSSD_MODEL_NUMBER model;
    cSSDModelNumber(handle, model);
    size_t end = strlen(model);
    while (end > 0 && model[end - 1] == ' ') --end;
    model[end] = '\0';
    const char *blank = strrchr(model, ' ');
    cSSDCopyText(out, sizeof out, blank ? blank + 1 : "");
}

VTRL_STATUS MatchCapacity(const cSSDPluginHandle *handle, const char *name)
{
    const char *image = imageCapacity(name);
    char drive[sizeof(CSSD_MODEL_NUMBER)];
    driveCapacity(handle, drive);
    if (image && drive[0] != '\0' && strcmp(image, drive) == 0) return VTRL_STATUS_SUCCESS;
    UtilsTraceFunction(LEVEL_DEBUG, "Trying To Download '%s' Firmware On '%s' Card\n", image ? image : "", drive);
    UtilsTraceFunction(LEVEL_DEBUG, "Terminating Firmware Download Process");
    return VTRL_STATUS_FAILURE;
}

}  // namespace

VTRL_STATUS M_KVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *M_KReg)
{
    TraceScope scope(__func__);
    CSS_EPSF_FT *table = nullptr;
    const CssExtensionRecord record = {"M_K", kMkFamilies, M_KOpenDevice, M_KCloseDevice, M_KRegisterPlugin,
                                       M_KDeregisterPlugin};
    VTRL_STATUS status = cssRegisterExtension(M_KReg, record, __func__, &table);
    if (status != VTRL_STATUS_SUCCESS) return status;
    table->css_epsf_ValidateFWImage = CSS_EPSF_M_K_ValidateFWImage;
    table->css_epsf_UpdateFirmware = CSS_EPSF_M_K_UpdateFirmware;
    table->css_epsf_IsPowerCycleRequired = CSS_EPSF_M_K_IsPowerCycleRequired;
    table->css_epsf_GetDownloadMicrocodeMode = CSS_EPSF_M_K_GetDownLoadMicrocodeMode;
    table->css_epsf_GetSupportedActivationModes = CSS_EPSF_M_K_GetSupportedActivationModes;
    table->css_epsf_GetSMARTAttributeIDString = CSS_EPSF_M_K_GetSMARTAttributeIDString;
    table->css_epsf_GetSMARTAttributeStatus = CSS_EPSF_M_K_GetSMARTAttributeStatus;
    table->css_epsf_GetOperationalInfo = CSS_EPSF_M_K_GetOperationalInfo;
    table->css_epsf_SetOperationalInfo = CSS_EPSF_M_K_SetOperationalInfo;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS M_KRegisterPlugin(VtrlPluginContext pluginContext)
{
    TraceScope scope(__func__);
    gBaseRecord = pluginContext;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS M_KDeregisterPlugin()
{
    TraceScope scope(__func__);
    gBaseRecord = VtrlPluginContext{};
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS M_KOpenDevice(s8 *, VTRL_HANDLE *devHandle, VTMI *vtmiHdl)
{
    TraceScope scope(__func__);
    if (!devHandle || !*devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(*devHandle);
    CSSD_MODEL_NUMBER model;
    cSSDModelNumber(handle, model);
    for (const ModelRule &rule : kModelRules) {
        bool match = false;
        for (const char *token : rule.tokens) match = match || (token && cSSDContainsIgnoreCase(model, token));
        if (!match) continue;
        handle->devType = rule.type;
        // The table is this drive's own copy; other drives keep their extension's slot.
        if (vtmiHdl) vtmiHdl->vtmiGetFWImageInfo = M_KGetFWImageInfo;
        cssOpenVendorChannel(handle, "M_K");
        return VTRL_STATUS_SUCCESS;
    }
    return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
}

VTRL_STATUS M_KCloseDevice(VTRL_HANDLE)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS M_KGetFWImageInfo(VTRL_HANDLE, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo)
{
    TraceScope scope(__func__);
    if (!imageFileName || !fwImageInfo) return VTRL_STATUS_INVALID_PARAMETER;
    const char *name = cssImageBaseName(imageFileName);
    // The version digits are characters 2-4 of the name.
    if (strlen(name) < 5) {
        UtilsTraceFunction(LEVEL_DEBUG, "Image file is not valid. %s", imageFileName);
        return VTRL_STATUS_INVALID_FIRMWARE_IMAGE;
    }
    fwImageInfo->deviceType = kMkFamilies;
    const char version[] = {name[2], '.', name[3], '.', name[4], '\0'};
    cSSDCopyText(fwImageInfo->imageVersion, sizeof fwImageInfo->imageVersion, version);
    cSSDCopyText(fwImageInfo->supportedVersions, sizeof fwImageInfo->supportedVersions, "N/A");
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS CheckFWFileCompatibility(VTRL_HANDLE devHandle, const s8 *imageFileName)
{
    if (!devHandle || !imageFileName) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    const char *name = cssImageBaseName(imageFileName);
    VTRL_STATUS status = MatchCapacity(handle, name);
    if (status != VTRL_STATUS_SUCCESS) return status;
    return cssMatchProductLine(handle, name);
}

VTRL_STATUS CSS_EPSF_M_K_ValidateFWImage(VTRL_HANDLE devHandle, s8 *imageFileName,
                                         PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus)
{
    TraceScope scope(__func__);
    if (!validationStatus) return VTRL_STATUS_INVALID_PARAMETER;
    return cssImageVerdict(CheckFWFileCompatibility(devHandle, imageFileName), validationStatus);
}

VTRL_STATUS CSS_EPSF_M_K_UpdateFirmware(VTRL_HANDLE, s8 *, VTRL_FW_ACTIVATION_MODE, VTRL_JOB)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS CSS_EPSF_M_K_IsPowerCycleRequired(VTRL_HANDLE, u8 *bIsPowerCycleRequired)
{
    TraceScope scope(__func__);
    return cssPowerCycleRequired(bIsPowerCycleRequired);
}

VTRL_STATUS CSS_EPSF_M_K_GetSupportedActivationModes(VTRL_HANDLE, s8 *, VTRL_FW_ACTIVATION_MODE *activationModes)
{
    TraceScope scope(__func__);
    return cssActivationAtReset(activationModes);
}

s32 getM310Version(const char *fw_ver)
{
    if (!fw_ver || strnlen(fw_ver, 5) < 5) return 0;
    s32 value = 0;
    for (int i = 2; i <= 4; ++i) {
        if (!isdigit(static_cast<unsigned char>(fw_ver[i]))) return 0;
        value = value * 10 + (fw_ver[i] - '0');
    }
    return value;
}

VTRL_STATUS CSS_EPSF_M_K_GetDownLoadMicrocodeMode(VTRL_HANDLE devHandle, CSSD_MICROCODE_DOWNLOAD_MODE *mode,
                                                  VTRL_BOOL *isMixedModeApplicable)
{
    TraceScope scope(__func__);
    if (!devHandle || !mode || !isMixedModeApplicable) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    VTRL_BOOL modeEF = VTRL_FALSE, mode3 = VTRL_FALSE, mode7 = VTRL_FALSE;
    getDownloadMicrocodeModeBits(handle->devName, handle->vtrlutilsHandle, handle->identifyDeviceBuffer, &modeEF, &mode3,
                                 &mode7);
    if (modeEF) {
        *mode = 0x0E;
    } else if (mode3) {
        *mode = 3;
    } else if (handle->devType == VTRL_DEVICE_TYPE_M300) {
        *mode = 3;
    } else if (handle->devType == VTRL_DEVICE_TYPE_M310) {
        *mode = 3;
        VTRL_DEVICE_ASSET asset = {};
        VTRL_STATUS status = cSSDGetDeviceAssetInfo(handle, &asset);
        if (status != VTRL_STATUS_SUCCESS) return status;
        if (getM310Version(asset.firmwareRevision) == 180) *isMixedModeApplicable = VTRL_TRUE;
    } else {
        *mode = 7;
    }
    return VTRL_STATUS_SUCCESS;
}

void CSS_EPSF_M_K_GetSMARTAttributeIDString(CSSD_SMART_ATTRIBUTE_ID attributeID, s8 *attributeIDStr, u32 size)
{
    cssSmartAttributeName(kSmartNames, std::size(kSmartNames), attributeID, attributeIDStr, size);
}

// Rated by the normalised value.
void CSS_EPSF_M_K_GetSMARTAttributeStatus(VTRL_SMART_ATTRIBUTE_ATA *smartattribute)
{
    if (!smartattribute || smartattribute->smartThresholdNormalizedValue == 0 || !(smartattribute->smartFlags & 0x1))
        return;
    cssRateSmartAttribute(smartattribute, smartattribute->smartCurrentNormalizedValue);
}
