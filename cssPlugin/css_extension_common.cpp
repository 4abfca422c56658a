#include "css_extension_common.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "utils_trace.h"
#include "vtrl_status.h"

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
