// The operational parameters: four power and cache settings of the drive read from its
// IDENTIFY data and changed with SET FEATURES, and whatever parameters the claiming extension
// adds of its own.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ata_cmds.h"
#include "css_extension_common.h"
#include "cssd_settings.h"
#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

// Capacity of the caller's operationalParameters array, taken from the list type itself; it is the
// upper bound that countInRange allows for numOfParams.
constexpr s16 kMaxParameters = static_cast<s16>(std::size(VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST{}.operationalParameters));

// One accepted value of a parameter and the SET FEATURES it sends.
struct SetValue {
    const char *text;  // null: the APM level, a decimal number
    u8 subcommand;
    u8 count;
};

// Chooses how valueText renders the current state: a plain Enabled/Disabled from one bit, or, for
// APM, also the level.
enum class Shown { EnabledBit,
                   ApmLevel };

struct BaseParameter {
    const char *key;
    const char *name;
    // Word and bit numbers into the IDENTIFY data; for hwc, word 82 bit 5 says the drive has the
    // feature and word 85 bit 5 says it is on now.
    unsigned supportWord, supportBit;
    unsigned enabledWord, enabledBit;
    Shown shown;
    // Tried in order by commandFor: the first slot is the enable form (or, with null text, the
    // numeric APM level), the second is disable.
    SetValue values[2];
    // Status a set gets when the support bit is clear; a get marks such an entry through
    // cssMarkInvalidParameter instead.
    VTRL_STATUS notSupported;
};

// Table order is listing order; key is what callers put in parameterNameAlias, and the subcommand
// and count go to SET FEATURES unchanged.
const BaseParameter kParameters[] = {
    {"dipm", "Device Initiated Power Management", 78, 3, 79, 3, Shown::EnabledBit, {{"enable", 0x10, 0x03}, {"disable", 0x90, 0x03}}, VTRL_STATUS_DIPM_NOT_SUPPORTED},
    {"apm", "Advanced Power Management", 83, 3, 86, 3, Shown::ApmLevel, {{nullptr, 0x05, 0}, {"disable", 0x85, 0x00}}, VTRL_STATUS_APM_NOT_SUPPORTED},
    {"hwc", "Host Write Cache", 82, 5, 85, 5, Shown::EnabledBit, {{"enable", 0x02, 0x00}, {"disable", 0x82, 0x00}}, VTRL_STATUS_WRITE_CACHE_NOT_SUPPORTED},
    {"aptst", "Automatic Partial To Slumber Transition", 76, 14, 79, 7, Shown::EnabledBit, {{"enable", 0x10, 0x07}, {"disable", 0x90, 0x07}}, VTRL_STATUS_APST_NOT_SUPPORTED},
};

// ACS: APM levels 01h to FEh; 00h and FFh are reserved.
constexpr int kLowestApmLevel = 0x01, kHighestApmLevel = 0xFE;

// Plain cast of the opaque handle; callers check it for null first.
cSSDPluginHandle *pluginHandle(VTRL_HANDLE devHandle) { return static_cast<cSSDPluginHandle *>(devHandle); }

// Caller text in a fixed field, compared exactly as far as the field reaches.
bool fieldIs(const s8 (&field)[256], const char *text) { return strncmp(field, text, sizeof field) == 0; }

// Linear search by key; null when nothing matches, which is what sends an entry on to the
// extension.
const BaseParameter *baseParameter(const s8 (&key)[256])
{
    for (const BaseParameter &p : kParameters)
        if (fieldIs(key, p.key)) return &p;
    return nullptr;
}

bool supported(const cSSDPluginHandle *handle, const BaseParameter &p)
{
    return cSSDIdentifyBit(handle, p.supportWord, p.supportBit);
}

void valueText(const cSSDPluginHandle *handle, const BaseParameter &p, s8 (&out)[256])
{
    const bool enabled = cSSDIdentifyBit(handle, p.enabledWord, p.enabledBit);
    // Only an enabled APM shows a level, from the low byte of word 91: 0x0080 there gives
    // "Enabled,Level=128"; a disabled APM shows just "Disabled".
    if (p.shown == Shown::ApmLevel && enabled) {
        snprintf(out, sizeof out, "Enabled,Level=%d", cSSDIdentifyWord(handle, 91) & 0xFF);
        return;
    }
    cSSDCopyText(out, sizeof out, enabled ? "Enabled" : "Disabled");
}

void nameEntry(VTRL_DEVICE_OPERATIONAL_PARAMETER &entry, const BaseParameter &p)
{
    // The display name is always rewritten from the table, whatever the caller put in
    // parameterNameName.
    cSSDCopyText(entry.parameterName, sizeof entry.parameterName, p.name);
}

// The SET FEATURES for a value the parameter accepts; false for any other value.
bool commandFor(const BaseParameter &p, const s8 (&value)[256], SetValue &command)
{
    // Text values match exactly and case-sensitively, so "Enable" is no value of dipm.
    for (const SetValue &v : p.values) {
        if (v.text) {
            if (!fieldIs(value, v.text)) continue;
            command = v;
            return true;
        }
        // A level is decimal digits only; one outside the levels ACS defines would reach the
        // drive as some other level (300 as 44), so it is no value of this parameter.
        char digits[sizeof value];
        // A terminated copy of the field (at most 255 characters) for the conversion; "128"
        // becomes count 128 with subcommand 0x05, while "0" and "255" fall outside 1..254 and are
        // skipped.
        cSSDCopyText(digits, sizeof digits, value);
        int level = 0;
        if (UtilsConvertToInteger(digits, &level, 0) != 0 || level < kLowestApmLevel || level > kHighestApmLevel)
            continue;
        // Only subcommand and count of the result are used by the sender; text stays null.
        command = {nullptr, v.subcommand, static_cast<u8>(level)};
        return true;
    }
    return false;
}

// Negative counts and counts above the array capacity are refused; zero passes and does nothing.
bool countInRange(s16 count) { return count >= 0 && count <= kMaxParameters; }

CSS_EPSF_GET_OPERATIONAL_INFO extensionGet(const cSSDPluginHandle *handle)
{
    // An unclaimed drive has no extension table, so null means no extension.
    return handle->css_epsf_ft ? handle->css_epsf_ft->css_epsf_GetOperationalInfo : nullptr;
}

CSS_EPSF_SET_OPERATIONAL_INFO extensionSet(const cSSDPluginHandle *handle)
{
    return handle->css_epsf_ft ? handle->css_epsf_ft->css_epsf_SetOperationalInfo : nullptr;
}

VTRL_STATUS listParameters(cSSDPluginHandle *handle, u8 namesOnly, PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list)
{
    // Only a names listing starts from a zeroed list; a values listing overwrites entries from
    // index 0 and leaves the rest as the caller had them.
    if (namesOnly) *list = {};
    s16 index = 0;
    for (const BaseParameter &p : kParameters) {
        // Parameters the drive lacks are left out, not marked, so the indices close up: a drive
        // without DIPM gets apm at index 0.
        if (!supported(handle, p)) continue;
        VTRL_DEVICE_OPERATIONAL_PARAMETER &entry = list->operationalParameters[index++];
        nameEntry(entry, p);
        if (namesOnly)
            cSSDCopyText(entry.parameterNameAlias, sizeof entry.parameterNameAlias, p.key);
        else
            valueText(handle, p, entry.parameterValue);
    }
    // The extension appends its own from the index on; it keeps within the list, and what it
    // answers does not change the listing's result.
    if (CSS_EPSF_GET_OPERATIONAL_INFO get = extensionGet(handle)) get(handle, namesOnly, &index, list);
    // The index after the extension's turn is the number of entries.
    list->numOfParams = index;
    list->parameterValuesIncluded = namesOnly;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS queryParameters(cSSDPluginHandle *handle, PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list)
{
    // Each failing entry overwrites result, so the call answers the status of the last entry that
    // failed.
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    for (s16 i = 0; i < list->numOfParams; ++i) {
        VTRL_DEVICE_OPERATIONAL_PARAMETER &entry = list->operationalParameters[i];
        // Entries are answered in place, found by alias; the alias is not rewritten.
        if (const BaseParameter *p = baseParameter(entry.parameterNameAlias)) {
            nameEntry(entry, *p);
            if (supported(handle, *p)) {
                valueText(handle, *p, entry.parameterValue);
                entry.operationStatus = VTRL_STATUS_SUCCESS;
            } else {
                result = cssMarkInvalidParameter(entry);
            }
            continue;
        }
        // A key unknown here: without an extension the entry's own status is left as it was and
        // the whole call reports termination.
        CSS_EPSF_GET_OPERATIONAL_INFO get = extensionGet(handle);
        if (!get) {
            result = VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED;
            continue;
        }
        s16 index = i;
        // Zero asks the extension for values, starting at this entry's index.
        const VTRL_STATUS status = get(handle, 0, &index, list);
        if (status != VTRL_STATUS_SUCCESS) result = status;
    }
    return result;
}

}  // namespace

VTRL_STATUS cSSDGetOperationalInfo(VTRL_HANDLE devHandle, u8 parameterNamesOnly,
                                   PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList)
{
    TraceScope scope(__func__);
    if (!devHandle || !paramList) return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    // Names-only 1 lists every name; 0 with isAllFlagSet lists every value; 0 otherwise answers
    // just the caller's entries; any other value is refused.
    if (parameterNamesOnly == 1 || (parameterNamesOnly == 0 && paramList->isAllFlagSet == 1))
        return listParameters(handle, parameterNamesOnly, paramList);
    if (parameterNamesOnly != 0) return VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED;
    // Checked only here, because a listing ignores the caller's count and builds its own.
    if (!countInRange(paramList->numOfParams)) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : %d operational parameters asked for", handle->devName,
                           paramList->numOfParams);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    return queryParameters(handle, paramList);
}

VTRL_STATUS cSSDSetOperationalInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList)
{
    TraceScope scope(__func__);
    if (!devHandle || !updateList) return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    // Refused whole, before any entry is carried out.
    if (!countInRange(updateList->numOfParams)) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : %d operational parameters to set", handle->devName,
                           updateList->numOfParams);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    // True only for the first entry handed to the extension in this call, false from then on.
    VTRL_BOOL firstExtensionEntry = VTRL_TRUE;
    for (s16 i = 0; i < updateList->numOfParams; ++i) {
        VTRL_DEVICE_OPERATIONAL_PARAMETER &entry = updateList->operationalParameters[i];
        VTRL_STATUS status;
        if (const BaseParameter *p = baseParameter(entry.parameterNameAlias)) {
            nameEntry(entry, *p);
            SetValue command = {};
            // Support is checked before the value, so an unsupported parameter reports its own
            // status even with a bad value.
            if (!supported(handle, *p))
                status = p->notSupported;
            else if (!commandFor(*p, entry.parameterValue, command))
                status = VTRL_STATUS_INVALID_INPUT_VALUE;
            else
                status = sendATASetFeaturesCommand(handle->devName, handle->vtrlutilsHandle, command.subcommand,
                                                   command.count, nullptr, 0);
            // Only base entries get a status here; an extension entry relies on the extension to
            // fill its own.
            entry.operationStatus = status;
        } else if (CSS_EPSF_SET_OPERATIONAL_INFO set = extensionSet(handle)) {
            s16 index = i;
            status = set(handle, &index, updateList, firstExtensionEntry);
            firstExtensionEntry = VTRL_FALSE;
        } else {
            // With no extension to ask, the entry's status is not written and the loop goes on to
            // the next entry.
            status = VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED;
        }
        // Unlike the get, the first failing entry's status is kept and later ones do not replace
        // it.
        if (result == VTRL_STATUS_SUCCESS) result = status;
    }
    return result;
}
