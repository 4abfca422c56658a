#include "css_extension_common.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sctp.h"
#include "utils_trace.h"
#include "vtrl_status.h"

VTRL_STATUS cssRegisterExtension(VtrlPluginContext *reg, const CssExtensionRecord &record, const char *entryPoint,
                                 CSS_EPSF_FT **table)
{
    if (!reg || !table) return VTRL_STATUS_INVALID_PARAMETER;
    memset(reg, 0, sizeof *reg);
    *table = static_cast<CSS_EPSF_FT *>(calloc(1, sizeof(CSS_EPSF_FT)));
    if (!*table) {
        UtilsTraceFunction(LEVEL_DEBUG, "malloc failed in %s", entryPoint);
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    cSSDCopyText(reg->pluginName, sizeof reg->pluginName, record.name);
    cSSDCopyText(reg->basePluginName, sizeof reg->basePluginName, "cssd");
    reg->pluginType = VTRL_PLUGIN_TYPE_EXTENSION;
    reg->deviceType = record.deviceType;
    reg->pluginHdl.vtmiOpenDevice = record.openDevice;
    reg->pluginHdl.vtmiCloseDevice = record.closeDevice;
    reg->pluginHdl.vtmiRegisterPlugin = record.registerPlugin;
    reg->pluginHdl.vtmiDeregisterPlugin = record.deregisterPlugin;
    reg->EPSF = *table;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cssPowerCycleRequired(u8 *required)
{
    if (!required) return VTRL_STATUS_INVALID_PARAMETER;
    *required = 1;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cssActivationAtReset(VTRL_FW_ACTIVATION_MODE *modes)
{
    if (!modes) return VTRL_STATUS_INVALID_PARAMETER;
    *modes = 0x01;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cssImageVerdict(VTRL_STATUS check, PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus)
{
    validationStatus->bCompatible = check == VTRL_STATUS_SUCCESS ? 1 : 0;
    validationStatus->bLowerRev = 0;
    return check;
}

void cssOpenVendorChannel(const cSSDPluginHandle *handle, const char *extension)
{
    VTRL_STATUS status = sctpClaimChannel(handle->vtrlutilsHandle, extension);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "Vendor command channel stays closed on %s: 0x%x", handle->devName,
                           static_cast<unsigned>(status));
}

const s8 *cssImageBaseName(const s8 *path)
{
    const s8 *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

VTRL_STATUS cssMatchProductLine(const cSSDPluginHandle *handle, const s8 *imageName)
{
    CSSD_FIRMWARE_REVISION revision;
    cSSDFirmwareRevision(handle, revision);
    bool same = strnlen(imageName, 2) == 2;
    for (int i = 0; same && i < 2; ++i)
        same = toupper(static_cast<unsigned char>(imageName[i])) == toupper(static_cast<unsigned char>(revision[i]));
    if (same) return VTRL_STATUS_SUCCESS;
    UtilsTraceFunction(LEVEL_DEBUG, "Invalid Product-Line or Memory-Technology");
    return VTRL_STATUS_FAILURE;
}

void cssSmartAttributeName(const CssSmartName *table, size_t count, u8 id, s8 *out, u32 size)
{
    if (!out) {
        UtilsTraceFunction(LEVEL_DEBUG, "Attribute ID Str is NULL");
        return;
    }
    if (size == 0) return;
    memset(out, 0, size);
    for (size_t i = 0; i < count; ++i) {
        if (table[i].id != id) continue;
        cSSDCopyText(out, size, table[i].name);
        return;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "Error code %d, 0x%x is missing. Aborting here.", id, id);
}

void cssRateSmartAttribute(VTRL_SMART_ATTRIBUTE_ATA *attribute, u64 value)
{
    const u8 threshold = attribute->smartThresholdNormalizedValue;
    switch (attribute->smartAttributeID) {
    case 5:
    case 187:
    case 194: attribute->smartAttributeStatus = value < threshold ? VTRL_SMART_STATUS_GOOD : VTRL_SMART_STATUS_BAD; break;
    case 230:
    case 232: attribute->smartAttributeStatus = value > threshold ? VTRL_SMART_STATUS_GOOD : VTRL_SMART_STATUS_BAD; break;
    default: break;
    }
}

VTRL_DEVICE_OPERATIONAL_PARAMETER *cssParameterEntry(PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list, s16 index)
{
    if (index < 0 || static_cast<size_t>(index) >= std::size(list->operationalParameters)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Operational parameter index %d is outside the list", index);
        return nullptr;
    }
    return &list->operationalParameters[index];
}

VTRL_STATUS cssMarkInvalidParameter(VTRL_DEVICE_OPERATIONAL_PARAMETER &entry)
{
    char key[sizeof entry.parameterNameAlias];
    cSSDCopyText(key, sizeof key, entry.parameterNameAlias);
    cSSDCopyText(entry.parameterName, sizeof entry.parameterName, key);
    cSSDCopyText(entry.parameterValue, sizeof entry.parameterValue, "Invalid Parameter");
    entry.operationStatus = VTRL_STATUS_INVALID_INPUT_PARAMETER;
    return VTRL_STATUS_INVALID_INPUT_PARAMETER;
}
