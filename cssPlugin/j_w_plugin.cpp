// The J_W extension: recognising the drives, image file types and names, download mode, SMART
// names and ratings.
#include "j_w_plugin.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ata_cmds.h"
#include "css_extension_common.h"
#include "cssd.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

// Both families together are registered with the extension and are also reported as the deviceType
// of every image that validates.
constexpr VTRL_DEVICE_TYPE kJwFamilies = static_cast<VTRL_DEVICE_TYPE>(VTRL_DEVICE_TYPE_J_ALL | VTRL_DEVICE_TYPE_W_ALL);
// Image files under 256 bytes are rejected.
constexpr long kSmallestImage = 256;

// Written only by register and deregister; no function in this file reads it.
VtrlPluginContext gBaseRecord;

// A rule applies when the model contains its token; a second token, when given, decides
// between two models, and a drive with neither is claimed without a type.
struct ModelRule {
    // Matched case-insensitively anywhere in the model number.
    const char *token;
    VTRL_DEVICE_TYPE type;
    // Tried in that order once the token matches, so a model containing both tokens gets
    // firstType.
    const char *first, *second;
    VTRL_DEVICE_TYPE firstType, secondType;
};
// Zero means no type; in rules that have a first token, the type field is not used.
constexpr VTRL_DEVICE_TYPE kUnset = static_cast<VTRL_DEVICE_TYPE>(0);
// The first rule whose token appears in the model wins, so order matters. For example, a model
// containing KW3H but neither 5R nor 6R is claimed with devType left as it was.
const ModelRule kModelRules[] = {
    {"J410", VTRL_DEVICE_TYPE_J410, nullptr, nullptr, kUnset, kUnset},
    {"KW3H", kUnset, "5R", "6R", VTRL_DEVICE_TYPE_J410, VTRL_DEVICE_TYPE_J510},
    {"KWHH", kUnset, "VN", "VZ", VTRL_DEVICE_TYPE_J410, VTRL_DEVICE_TYPE_J510},
    {"KW3L", VTRL_DEVICE_TYPE_W310, nullptr, nullptr, kUnset, kUnset},
    {"J510", VTRL_DEVICE_TYPE_J510, nullptr, nullptr, kUnset, kUnset},
    {"KW2H", VTRL_DEVICE_TYPE_J400, nullptr, nullptr, kUnset, kUnset},
    {"KW4H", VTRL_DEVICE_TYPE_J520, nullptr, nullptr, kUnset, kUnset},
    // A J600 drive is a J520.
    {"J600", VTRL_DEVICE_TYPE_J520, nullptr, nullptr, kUnset, kUnset},
    {"KW4M", VTRL_DEVICE_TYPE_J520, nullptr, nullptr, kUnset, kUnset},
    {"KW4N", VTRL_DEVICE_TYPE_J520, nullptr, nullptr, kUnset, kUnset},
};

// The same IDs as the plugin's own table, with this family's names;
// CSS_EPSF_J_W_GetSMARTAttributeIDString serves them through the function table.
const CssSmartName kSmartNames[] = {
    {5, "Re-assigned Sector Count"},
    {9, "Power-On Hours Count"},
    {12, "Drive Power Cycle Count"},
    {171, "Program Fail Count"},
    {172, "Erase Fail Count"},
    {174, "Unexpected Power Loss Count"},
    {187, "UECC count"},
    {194, "Temperature"},
    {212, "SATA PHY Errors"},
    {230, "Media wearout indicator"},
    {232, "Available Reserve Space"},
    {241, "Total GB write"},
    {242, "Total GB read"},
};

// The position of the three version characters in a name of each type.
size_t versionPosition(J_W_FW_FILE_TYPE type) { return type == J_W_FW_FILE_TYPE_BOT ? 10 : 2; }

}  // namespace

VTRL_STATUS J_WVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *J_WReg)
{
    TraceScope scope(__func__);
    // Filled by cssRegisterExtension; the table is touched only after registration succeeds.
    CSS_EPSF_FT *table = nullptr;
    const CssExtensionRecord record = {"J_W", kJwFamilies, J_WOpenDevice, J_WCloseDevice, J_WRegisterPlugin,
                                       J_WDeregisterPlugin};
    VTRL_STATUS status = cssRegisterExtension(J_WReg, record, __func__, &table);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // Every hook is installed after registration, so a failed registration leaves no partial
    // table.
    table->css_epsf_ValidateFWImage = CSS_EPSF_J_W_ValidateFWImage;
    table->css_epsf_UpdateFirmware = CSS_EPSF_J_W_UpdateFirmware;
    table->css_epsf_IsPowerCycleRequired = CSS_EPSF_J_W_IsPowerCycleRequired;
    table->css_epsf_GetDownloadMicrocodeMode = CSS_EPSF_J_W_GetDownLoadMicrocodeMode;
    table->css_epsf_GetSupportedActivationModes = CSS_EPSF_J_W_GetSupportedActivationModes;
    table->css_epsf_GetSMARTAttributeIDString = CSS_EPSF_J_W_GetSMARTAttributeIDString;
    table->css_epsf_GetSMARTAttributeStatus = CSS_EPSF_J_W_GetSMARTAttributeStatus;
    table->css_epsf_GetOperationalInfo = CSS_EPSF_J_W_GetOperationalInfo;
    table->css_epsf_SetOperationalInfo = CSS_EPSF_J_W_SetOperationalInfo;
    table->css_epsf_DumpHotCounts = CSS_EPSF_J_W_DumpHotCounts;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS J_WRegisterPlugin(VtrlPluginContext pluginContext)
{
    TraceScope scope(__func__);
    gBaseRecord = pluginContext;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS J_WDeregisterPlugin()
{
    TraceScope scope(__func__);
    // Reset to a value-initialised context.
    gBaseRecord = VtrlPluginContext{};
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS J_WOpenDevice(s8 *, VTRL_HANDLE *devHandle, VTMI *vtmiHdl)
{
    TraceScope scope(__func__);
    // The handle must already exist; this only classifies the drive it points to.
    if (!devHandle || !*devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(*devHandle);
    CSSD_MODEL_NUMBER model;
    cSSDModelNumber(handle, model);
    for (const ModelRule &rule : kModelRules) {
        if (!cSSDContainsIgnoreCase(model, rule.token)) continue;
        // A rule without a first token sets its own type; with one, neither token matching leaves
        // devType unchanged.
        if (!rule.first) handle->devType = rule.type;
        else if (cSSDContainsIgnoreCase(model, rule.first)) handle->devType = rule.firstType;
        else if (cSSDContainsIgnoreCase(model, rule.second)) handle->devType = rule.secondType;
        // The image-info hook and the vendor channel are set up only for drives a rule claims.
        if (vtmiHdl) vtmiHdl->vtmiGetFWImageInfo = J_WGetFWImageInfo;
        cssOpenVendorChannel(handle, "J_W");
        return VTRL_STATUS_SUCCESS;
    }
    // A model no token matches is refused, and the handle is left unchanged.
    return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
}

VTRL_STATUS J_WCloseDevice(VTRL_HANDLE)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

// Looks at the text after the last dot, case-insensitively and as a whole, so ".BOT" counts,
// "x.bot.bak" is invalid, and ".fluf" is not taken for ".flu".
J_W_FW_FILE_TYPE CheckFWImageExtn(const s8 *imageFileName)
{
    if (!imageFileName) return J_W_FW_FILE_TYPE_INVALID;
    const char *dot = strrchr(imageFileName, '.');
    if (!dot) return J_W_FW_FILE_TYPE_INVALID;
    if (strcasecmp(dot, ".bot") == 0) return J_W_FW_FILE_TYPE_BOT;
    if (strcasecmp(dot, ".flu") == 0) return J_W_FW_FILE_TYPE_FLU;
    if (strcasecmp(dot, ".fluf") == 0) return J_W_FW_FILE_TYPE_FLUF;
    return J_W_FW_FILE_TYPE_INVALID;
}

VTRL_STATUS J_WGetFWImageInfo(VTRL_HANDLE, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo)
{
    TraceScope scope(__func__);
    if (!imageFileName || !fwImageInfo) return VTRL_STATUS_INVALID_PARAMETER;
    // Without blocking: a FIFO named as an image must not hang the tool.
    const int fd = VtrlHostFileOpen(imageFileName, O_RDONLY | O_NONBLOCK, 0);
    struct stat st;
    // st is read only when this is true, that is, after a successful fstat of a regular file.
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Only the file's metadata is needed, so the descriptor is closed at once.
    if (fd >= 0) VtrlHostClose(fd);
    if (!regular) return VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE;
    const J_W_FW_FILE_TYPE type = CheckFWImageExtn(imageFileName);
    const char *name = cssImageBaseName(imageFileName);
    // An invalid type still yields position 2 here but is rejected on the next check.
    const size_t at = versionPosition(type);
    // The version characters must lie in the name itself, before its extension.
    const char *dot = strrchr(name, '.');
    // At least at + 3 characters must come before the dot. For example, for a BOT name
    // "ABCDEFGHIJ123.bot", the dot is at 13, which is not below 13, and the version becomes
    // "1.2.3".
    if (type == J_W_FW_FILE_TYPE_INVALID || !dot || static_cast<size_t>(dot - name) < at + 3) {
        UtilsTraceFunction(LEVEL_DEBUG, "Image file is not valid. %s", imageFileName);
        return VTRL_STATUS_INVALID_FIRMWARE_IMAGE;
    }
    // The size test comes after the name test, so a badly named small file reports the name first.
    if (st.st_size < kSmallestImage) return VTRL_STATUS_INVALID_FIRMWARE_IMAGE;
    // Reported as the whole family mask, not the drive's own type.
    fwImageInfo->deviceType = kJwFamilies;
    const char version[] = {name[at], '.', name[at + 1], '.', name[at + 2], '\0'};
    cSSDCopyText(fwImageInfo->imageVersion, sizeof fwImageInfo->imageVersion, version);
    cSSDCopyText(fwImageInfo->supportedVersions, sizeof fwImageInfo->supportedVersions, "N/A");
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS CSS_EPSF_J_W_ValidateFWImage(VTRL_HANDLE devHandle, s8 *imageFileName,
                                         PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus)
{
    TraceScope scope(__func__);
    if (!devHandle || !imageFileName || !validationStatus) return VTRL_STATUS_INVALID_PARAMETER;
    // Decided from the base name matched against the drive's product line; the file itself is not
    // opened here.
    return cssImageVerdict(
        cssMatchProductLine(static_cast<cSSDPluginHandle *>(devHandle), cssImageBaseName(imageFileName)),
        validationStatus);
}

VTRL_STATUS CSS_EPSF_J_W_UpdateFirmware(VTRL_HANDLE, s8 *, VTRL_FW_ACTIVATION_MODE, VTRL_JOB)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS CSS_EPSF_J_W_IsPowerCycleRequired(VTRL_HANDLE, u8 *bIsPowerCycleRequired)
{
    TraceScope scope(__func__);
    return cssPowerCycleRequired(bIsPowerCycleRequired);
}

VTRL_STATUS CSS_EPSF_J_W_GetSupportedActivationModes(VTRL_HANDLE, s8 *, VTRL_FW_ACTIVATION_MODE *activationModes)
{
    TraceScope scope(__func__);
    return cssActivationAtReset(activationModes);
}

VTRL_STATUS CSS_EPSF_J_W_GetDownLoadMicrocodeMode(VTRL_HANDLE devHandle, CSSD_MICROCODE_DOWNLOAD_MODE *mode, VTRL_BOOL *)
{
    TraceScope scope(__func__);
    if (!devHandle || !mode) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    VTRL_BOOL modeEF = VTRL_FALSE, mode3 = VTRL_FALSE, mode7 = VTRL_FALSE;
    getDownloadMicrocodeModeBits(handle->devName, handle->vtrlutilsHandle, handle->identifyDeviceBuffer, &modeEF, &mode3,
                                 &mode7);
    *mode = mode3 ? 3 : modeEF ? 0x0E
                               : 7;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS CSS_EPSF_J_W_GetOperationalInfo(VTRL_HANDLE devHandle, u8 parameterNamesOnly, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList)
{
    TraceScope scope(__func__);
    if (!devHandle || !arrIdx || !paramList) return VTRL_STATUS_INVALID_PARAMETER;
    // No parameters of its own: a single key asked of it is not one.
    if (parameterNamesOnly != 0 || paramList->isAllFlagSet != 0) return VTRL_STATUS_SUCCESS;
    // A null entry, such as an index out of the list, is refused before anything is marked.
    VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(paramList, *arrIdx);
    if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
    return cssMarkInvalidParameter(*entry);
}

VTRL_STATUS CSS_EPSF_J_W_SetOperationalInfo(VTRL_HANDLE devHandle, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList, VTRL_BOOL)
{
    TraceScope scope(__func__);
    if (!devHandle || !arrIdx || !updateList) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(updateList, *arrIdx);
    if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
    // Every parameter sent here is marked invalid, as the extension has none of its own to set.
    return cssMarkInvalidParameter(*entry);
}

void CSS_EPSF_J_W_GetSMARTAttributeIDString(CSSD_SMART_ATTRIBUTE_ID attributeID, s8 *attributeIDStr, u32 size)
{
    cssSmartAttributeName(kSmartNames, std::size(kSmartNames), attributeID, attributeIDStr, size);
}

// Rated by the raw value.
void CSS_EPSF_J_W_GetSMARTAttributeStatus(VTRL_SMART_ATTRIBUTE_ATA *smartattribute)
{
    // Left as the caller set it (good in decodeAttribute) unless the attribute is pre-failure and
    // has a non-zero threshold.
    if (!smartattribute || smartattribute->smartThresholdNormalizedValue == 0 || !(smartattribute->smartFlags & 0x1))
        return;
    cssRateSmartAttribute(smartattribute, smartattribute->smartRAWData);
}

VTRL_STATUS CSS_EPSF_J_W_DumpHotCounts(VTRL_HANDLE, void *, u32, void *, u32 *)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}
