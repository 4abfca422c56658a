// The M_K drives' SATA PHY and power settings as operational parameters: read from page 0 of
// the vendor log A2h, written back to it (a change takes effect at the next power cycle), the
// defaults from page 1, and Device Sleep through SET FEATURES.
#include <cstring>
#include <mutex>

#include "ata_cmds.h"
#include "css_extension_common.h"
#include "cssd.h"
#include "m_k_plugin.h"
#include "sctp_diag.h"
#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

constexpr u8 kPhyLog = 0xA2;
constexpr u16 kCurrentPage = 0, kDefaultsPage = 1;
constexpr u32 kWrittenFlag = 0x80000000;
constexpr u8 kEnableSataFeature = 0x10, kDisableSataFeature = 0x90, kDeviceSleep = 0x09;

enum class Accepts { Digits,
                     EnableDisable,
                     UpTo3,
                     UpTo2 };

struct PhyParameter {
    const char *key;
    const char *display;
    Accepts accepts;
};
// By page index: the order of the values list.
const PhyParameter kPhyParameters[12] = {
    {"sscshift", "Spread Spectrum Clk Shift", Accepts::Digits},
    {"esSpectrum", "Enable Spread Spectrum", Accepts::EnableDisable},
    {"ssrange", "Spread Spectrum Range", Accepts::UpTo3},
    {"gen1pemphasis", "Generation1 Pre-Emphasis", Accepts::Digits},
    {"gen2pemphasis", "Generation2 Pre-Emphasis", Accepts::Digits},
    {"gen3pemphasis", "Generation3 Pre-Emphasis", Accepts::Digits},
    {"gen1amplitude", "Generation1 Amplitude", Accepts::Digits},
    {"gen2amplitude", "Generation2 Amplitude", Accepts::Digits},
    {"gen3amplitude", "Generation3 Amplitude", Accepts::Digits},
    {"spspeed", "SATA PHY Speed", Accepts::UpTo2},
    {"stimeout", "Slumber Timeout", Accepts::Digits},
    {"apst", "Auto Partial Slumber Timeout", Accepts::Digits},
};
// The order of the names list.
const int kNamesOrder[12] = {10, 11, 9, 1, 2, 0, 3, 4, 5, 6, 7, 8};
constexpr char kRoStatusKey[] = "rostatus", kRoStatusName[] = "Read Only Status";
constexpr char kDevslpKey[] = "devslp", kDevslpName[] = "DEVSLP";

// The page 0 a set request builds on, carried from entry to entry of one request, so that a
// request changing several keys writes them all. It belongs to the drive whose handle loaded it
// in the current request (null: nothing loaded); the lock keeps two requests from mixing.
u8 SATAPhyConfigDefaultLogBuffer[512];
const cSSDPluginHandle *gWorkingPageOwner = nullptr;
std::mutex gWorkingPageLock;

int parameterIndex(const char *key)
{
    for (int i = 0; i < 12; ++i) {
        if (strcmp(key, kPhyParameters[i].key) == 0) return i;
    }
    return -1;
}

u32 pageParam(const u8 *page, int index)
{
    const u8 *p = page + 4 + 4 * index;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

void setPageParam(u8 *page, int index, u32 value)
{
    u8 *p = page + 4 + 4 * index;
    for (int b = 0; b < 4; ++b) p[b] = static_cast<u8>(value >> (8 * b));
}

VTRL_STATUS readPage(const cSSDPluginHandle *handle, u16 page, u8 *out)
{
    return sendATASendReadLogExtCommand(handle->devName, handle->vtrlutilsHandle, 0, 1, kPhyLog, page, out, 512);
}

void valueText(const u8 *page, int index, s8 *out, u32 size)
{
    const s16 value = static_cast<s16>(pageParam(page, index) & 0xffff);
    if (kPhyParameters[index].accepts == Accepts::EnableDisable)
        cSSDCopyText(out, size, value == 1 ? "Enabled" : "Disabled");
    else
        UtilsSnprintf(out, size, "%d", value);
}

// The entry's key as a terminated text (a caller's key that fills the whole field is cut).
void entryKey(const VTRL_DEVICE_OPERATIONAL_PARAMETER &entry, char (&key)[256])
{
    cSSDCopyText(key, sizeof key, entry.parameterNameAlias);
}

VTRL_STATUS addRoStatus(cSSDPluginHandle *handle, VTRL_DEVICE_OPERATIONAL_PARAMETER &entry)
{
    VTRL_BOOL readOnly = VTRL_FALSE;
    VTRL_STATUS status = getROstatus(handle, &readOnly);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Get RO status FAiled for device");
        return status;
    }
    cSSDCopyText(entry.parameterName, sizeof entry.parameterName, kRoStatusName);
    cSSDCopyText(entry.parameterValue, sizeof entry.parameterValue, readOnly ? "True" : "False");
    entry.operationStatus = VTRL_STATUS_SUCCESS;
    return VTRL_STATUS_SUCCESS;
}

// The new value of a page parameter from the entry's text: digits (within the key's range),
// "enable"/"disable" for the spread spectrum switch, or "default" (page 1's value). -144 for
// anything else.
VTRL_STATUS newValue(const cSSDPluginHandle *handle, int index, const char *text, u32 &value)
{
    if (strcmp(text, "default") == 0) {
        // Into a page of its own: a failed read must not leave half a defaults page where the
        // next entry of the request would write it back as the drive's settings.
        u8 defaults[512] = {};
        VTRL_STATUS status = readPage(handle, kDefaultsPage, defaults);
        if (status != VTRL_STATUS_SUCCESS) return status;
        value = pageParam(defaults, index) & 0xffff;
        return VTRL_STATUS_SUCCESS;
    }
    const Accepts accepts = kPhyParameters[index].accepts;
    if (accepts == Accepts::EnableDisable) {
        if (strcmp(text, "enable") == 0) value = 1;
        else if (strcmp(text, "disable") == 0) value = 0;
        else return VTRL_STATUS_INVALID_INPUT_VALUE;
        return VTRL_STATUS_SUCCESS;
    }
    int number = 0;
    if (UtilsConvertToInteger(text, &number, 0) != 0 || number < 0) return VTRL_STATUS_INVALID_INPUT_VALUE;
    if ((accepts == Accepts::UpTo3 && number > 3) || (accepts == Accepts::UpTo2 && number > 2))
        return VTRL_STATUS_INVALID_INPUT_VALUE;
    value = static_cast<u32>(number);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS setDeviceSleep(const cSSDPluginHandle *handle, const char *text)
{
    if (!(cSSDIdentifyWord(handle, 78) & 0x0100)) return VTRL_STATUS_DEVSLP_NOT_SUPPORTED;
    u8 subcommand;
    if (strcmp(text, "enable") == 0) subcommand = kEnableSataFeature;
    else if (strcmp(text, "disable") == 0) subcommand = kDisableSataFeature;
    else return VTRL_STATUS_INVALID_INPUT_VALUE;
    return sendATASetFeaturesCommand(handle->devName, handle->vtrlutilsHandle, subcommand, kDeviceSleep, nullptr, 0);
}

// Sets one page parameter of the drive: the working page with the new value is written back
// as page 0, and becomes the working page only once the drive took it.
VTRL_STATUS setPageParameter(const cSSDPluginHandle *handle, int index, const char *text)
{
    u32 value = 0;
    VTRL_STATUS status = newValue(handle, index, text, value);
    if (status != VTRL_STATUS_SUCCESS) return status;
    u8 local[512];
    memcpy(local, SATAPhyConfigDefaultLogBuffer, sizeof local);
    setPageParam(local, index, value | kWrittenFlag);
    status = sendATASendWriteLogExtCommand(handle->devName, handle->vtrlutilsHandle, 0, 1, kPhyLog, kCurrentPage, local,
                                           sizeof local);
    if (status == VTRL_STATUS_SUCCESS) memcpy(SATAPhyConfigDefaultLogBuffer, local, sizeof local);
    return status;
}

}  // namespace

VTRL_STATUS getROstatus(VTRL_HANDLE devHandle, VTRL_BOOL *ROstatus)
{
    TraceScope scope(__func__);
    if (!devHandle || !ROstatus) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    u8 data[512] = {};
    VTRL_STATUS status =
        diagGetFirmwareParameter(handle->devName, handle->vtrlutilsHandle, READ_ONLY_MODE_STATUS, data, sizeof data);
    if (status != VTRL_STATUS_SUCCESS) return status;
    UtilsTraceFunction(LEVEL_DEBUG, "Successfully got ROstatus");
    *ROstatus = data[0] != 0 ? VTRL_TRUE : VTRL_FALSE;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS CSS_EPSF_M_K_GetOperationalInfo(VTRL_HANDLE devHandle, u8 parameterNamesOnly, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList)
{
    TraceScope scope(__func__);
    if (!devHandle || !arrIdx || !paramList) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    const bool debug = handle->opMode == VTRL_OPERATION_MODE_DEBUG;

    if (parameterNamesOnly == 1) {
        for (int index : kNamesOrder) {
            VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(paramList, *arrIdx);
            if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
            cSSDCopyText(entry->parameterName, sizeof entry->parameterName, kPhyParameters[index].display);
            cSSDCopyText(entry->parameterNameAlias, sizeof entry->parameterNameAlias, kPhyParameters[index].key);
            ++*arrIdx;
        }
        if (debug) {
            VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(paramList, *arrIdx);
            if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
            cSSDCopyText(entry->parameterName, sizeof entry->parameterName, kRoStatusName);
            cSSDCopyText(entry->parameterNameAlias, sizeof entry->parameterNameAlias, kRoStatusKey);
            ++*arrIdx;
        }
        return VTRL_STATUS_SUCCESS;
    }
    if (parameterNamesOnly != 0) return VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED;

    u8 page[512] = {};
    VTRL_STATUS status = readPage(handle, kCurrentPage, page);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const bool all = paramList->isAllFlagSet == 1;
    bool askRoStatus = all;
    if (all) {
        for (int index = 0; index < 12; ++index) {
            VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(paramList, *arrIdx);
            if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
            cSSDCopyText(entry->parameterName, sizeof entry->parameterName, kPhyParameters[index].display);
            valueText(page, index, entry->parameterValue, sizeof entry->parameterValue);
            ++*arrIdx;
        }
    } else {
        VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(paramList, *arrIdx);
        if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
        char key[256];
        entryKey(*entry, key);
        const int index = parameterIndex(key);
        askRoStatus = strcmp(key, kRoStatusKey) == 0;
        if (index >= 0) {
            cSSDCopyText(entry->parameterName, sizeof entry->parameterName, kPhyParameters[index].display);
            valueText(page, index, entry->parameterValue, sizeof entry->parameterValue);
        } else {
            status = cssMarkInvalidParameter(*entry);
        }
    }
    if (debug && askRoStatus &&
        (status == VTRL_STATUS_SUCCESS || status == VTRL_STATUS_INVALID_INPUT_PARAMETER)) {
        VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(paramList, *arrIdx);
        if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
        status = addRoStatus(handle, *entry);
        if (status != VTRL_STATUS_SUCCESS) return status;
        if (all) ++*arrIdx;
    }
    return status;
}

VTRL_STATUS CSS_EPSF_M_K_SetOperationalInfo(VTRL_HANDLE devHandle, s16 *arrIdx,
                                            PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList,
                                            VTRL_BOOL isFirstAttempt)
{
    TraceScope scope(__func__);
    if (!devHandle || !arrIdx || !updateList) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    VTRL_DEVICE_OPERATIONAL_PARAMETER *entry = cssParameterEntry(updateList, *arrIdx);
    if (!entry) return VTRL_STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(gWorkingPageLock);
    if (isFirstAttempt == VTRL_TRUE) gWorkingPageOwner = nullptr;  // a new request: reload from the drive

    char key[256], text[256];
    entryKey(*entry, key);
    cSSDCopyText(text, sizeof text, entry->parameterValue);
    const int index = parameterIndex(key);
    VTRL_STATUS status;
    if (index >= 0) {
        cSSDCopyText(entry->parameterName, sizeof entry->parameterName, kPhyParameters[index].display);
        // The first page key of a request loads the drive's page; so does any later one that
        // finds it failed to load or loaded from another drive.
        status = VTRL_STATUS_SUCCESS;
        if (gWorkingPageOwner != handle) {
            gWorkingPageOwner = nullptr;
            status = readPage(handle, kCurrentPage, SATAPhyConfigDefaultLogBuffer);
            if (status == VTRL_STATUS_SUCCESS) gWorkingPageOwner = handle;
        }
        if (status == VTRL_STATUS_SUCCESS) status = setPageParameter(handle, index, text);
    } else if (strcmp(key, kDevslpKey) == 0) {
        cSSDCopyText(entry->parameterName, sizeof entry->parameterName, kDevslpName);
        status = setDeviceSleep(handle, text);
    } else {
        status = cssMarkInvalidParameter(*entry);
    }
    // Page settings and Device Sleep take effect at the next power cycle.
    if (status == VTRL_STATUS_SUCCESS) status = VTRL_STATUS_POWER_CYCLE_IS_REQUIRED;
    entry->operationStatus = status;
    return status;
}
