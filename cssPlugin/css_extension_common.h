// What the product-line extensions of "cssd" share: image names, the product-line check, SMART
// attribute names and ratings, and the entries of an operational parameter list.
#pragma once

#include <cstddef>

#include "cssd.h"

// What an extension of "cssd" registers besides its function table.
struct CssExtensionRecord {
    const char *name;
    VTRL_DEVICE_TYPE deviceType;
    VTMIOpenDevice openDevice;
    VTMICloseDevice closeDevice;
    VTMIRegisterPlugin registerPlugin;
    VTMIDeregisterPlugin deregisterPlugin;
};
// Fills the zeroed registration record of an extension of "cssd" with a new, zero-filled
// function table in *table for the caller's slots (the registry frees it with the entry). -2,
// traced "malloc failed in <entryPoint>", when the table cannot be allocated.
VTRL_STATUS cssRegisterExtension(VtrlPluginContext *reg, const CssExtensionRecord &record, const char *entryPoint,
                                 CSS_EPSF_FT **table);

// The firmware-update answers the product lines share: every update needs a power cycle and
// activates at the next reset (mode mask 01h); the verdict of an image check.
VTRL_STATUS cssPowerCycleRequired(u8 *required);
VTRL_STATUS cssActivationAtReset(VTRL_FW_ACTIVATION_MODE *modes);
VTRL_STATUS cssImageVerdict(VTRL_STATUS check, PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus);

// Opens the maker's vendor command channel (LBA 256) on a drive the product line recognised;
// on every other drive that sector stays user data. A drive that cannot take it keeps it closed.
void cssOpenVendorChannel(const cSSDPluginHandle *handle, const char *extension);

// The file name after the last '/' (all of it when there is none).
const s8 *cssImageBaseName(const s8 *path);
// 0 when the first two characters of the image name equal those of the drive's firmware
// revision (product line and memory technology), letters without regard to case; else -1,
// traced "Invalid Product-Line or Memory-Technology".
VTRL_STATUS cssMatchProductLine(const cSSDPluginHandle *handle, const s8 *imageName);

struct CssSmartName {
    u8 id;
    const char *name;
};
// The name of attribute id from the table into size bytes (zeroed first, always terminated);
// empty and traced when the table lacks it.
void cssSmartAttributeName(const CssSmartName *table, size_t count, u8 id, s8 *out, u32 size);
// Rates a pre-failure attribute with a threshold by value: IDs 5, 187, 194 are good below the
// threshold, 230 and 232 above it; every other attribute keeps its status.
void cssRateSmartAttribute(VTRL_SMART_ATTRIBUTE_ATA *attribute, u64 value);

// Entry index of a parameter list, or null (traced) when it lies outside the 32 entries.
VTRL_DEVICE_OPERATIONAL_PARAMETER *cssParameterEntry(PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list, s16 index);
// Marks an entry whose key the extension does not know: the key as its name, "Invalid
// Parameter" as its value, -143 as its status; returns -143.
VTRL_STATUS cssMarkInvalidParameter(VTRL_DEVICE_OPERATIONAL_PARAMETER &entry);
