// The "cssd" SMART attributes and self-test. Names and, for the maker's drives, ratings come
// from the drive's product line; other drives get a small table of names and a raw-value rule.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "ata_cmds.h"
#include "css_extension_common.h"
#include "cssd_smart.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_plugin_job.h"
#include "vtrl_status.h"

namespace {

// SMART data and threshold pages are each one 512-byte sector, and every page buffer in this file
// is sized from this constant.
constexpr u32 kPageSize = 512;
// Entry k of either page starts at byte 2 + 12 * k, so the 30 entries fill bytes 2 to 361; for
// example, entry 3 starts at byte 38.
constexpr unsigned kSmartEntries = 30, kSmartEntrySize = 12, kSmartTableOffset = 2;
// The attributes a list stores: the data page's 30 entries.
constexpr unsigned kStoredAttributes = 30;
// attributeName forces a terminator into the last byte, so a longer name is cut to 79 characters.
constexpr u32 kNameSize = 80;

// Used only when the drive's product line gives no naming function; an ID that gets an empty name
// from this table is skipped by named and never reported.
const CssSmartName kOtherMakersNames[] = {
    {5, "Reallocated Sectors Count"},
    {9, "Power-On Hours(POH)"},
    {12, "Power Cycle Count"},
    {171, "Program Fail Count"},
    {172, "Erase Fail Count"},
    {174, "Unexpected Power Loss Count"},
    {187, "Reported Uncorrectable Errors"},
    {194, "Temperature"},
    {212, "Shock During Write"},
    {230, "Drive Life Protection Status"},
    {232, "Endurance Remaining"},
    {241, "Total LBAs Written"},
    {242, "Total LBAs Read"},
};

// Byte 363 of the SMART data: self-test execution status in bits 7:4.
constexpr u8 kSelfTestInProgress = 15;
// Byte offsets in the SMART data page: the short and extended polling times are one byte each, and
// an extended byte of FFh sends the reader to the little-endian word at bytes 375 and 376.
constexpr unsigned kSelfTestStatusByte = 363, kShortPollingByte = 372, kExtendedPollingByte = 373,
                   kExtendedPollingWord = 375;

// The attribute's name into out (kNameSize bytes): the product line's, else the plugin's own.
void attributeName(const cSSDPluginHandle *handle, u8 id, s8 (&out)[kNameSize])
{
    // A product line that supplies a naming function replaces the plugin's table entirely, even
    // for IDs the plugin's table knows.
    const CSS_EPSF_FT *table = handle->css_epsf_ft;
    if (table && table->css_epsf_GetSMARTAttributeIDString)
        table->css_epsf_GetSMARTAttributeIDString(id, out, sizeof out);
    else
        cSSDGetSMARTAttributeIDStringNonVantrelDevice(id, out, sizeof out);
    // The terminator is written whatever the naming function did, so callers can treat out as a C
    // string.
    out[sizeof out - 1] = '\0';
}

// Byte 0 of an entry is the ID. In the data page, bytes 1 and 2 are flags, 3 the current value, 4
// the worst, 5 to 10 the raw value and 11 a threshold fallback. In the threshold page, byte 1 is
// the threshold.
const u8 *entry(const u8 *page, unsigned k) { return page + kSmartTableOffset + kSmartEntrySize * k; }

// Whether the attribute counts at all: an ID and a name.
bool named(const cSSDPluginHandle *handle, u8 id, s8 (&name)[kNameSize])
{
    // ID 0 marks an empty slot and is skipped without asking for a name.
    if (id == 0) return false;
    attributeName(handle, id, name);
    // An ID whose name comes back empty is skipped too, so both the threshold and the attribute
    // lists hold only named attributes.
    return name[0] != '\0';
}

// false when the drive's threshold table could not be read (the list then stays empty).
bool readThresholds(const cSSDPluginHandle *handle, CSSD_SMART_ATTRIBUTE_THRESHOLD_LIST &list)
{
    // Zeroed so a short transfer leaves empty slots (ID 0) rather than stack garbage.
    u8 page[kPageSize] = {};
    // On failure the list stays empty, and decodeAttribute then marks unrated pre-failure
    // attributes unknown instead of good.
    if (sendATASmartReadAttributeThresholdDataCommand(handle->devName, handle->vtrlutilsHandle, page, sizeof page) !=
        VTRL_STATUS_SUCCESS)
        return false;
    // Stops at whichever comes first: the 30 page entries or the 30 list slots.
    for (unsigned k = 0; k < kSmartEntries && list.numOfSmartAttributes < std::size(list.threshold); ++k) {
        s8 name[kNameSize];
        if (!named(handle, entry(page, k)[0], name)) continue;
        list.threshold[list.numOfSmartAttributes++] = {entry(page, k)[0], entry(page, k)[1]};
    }
    return true;
}

// Linear search where the first match wins if the drive repeats an ID; nullptr makes
// decodeAttribute keep byte 11 of the data entry as the threshold.
const CSSD_SMART_ATTRIBUTE_THRESHOLD *findThreshold(const CSSD_SMART_ATTRIBUTE_THRESHOLD_LIST &list, u8 id)
{
    for (u32 i = 0; i < list.numOfSmartAttributes; ++i)
        if (list.threshold[i].smartAttributeID == id) return &list.threshold[i];
    return nullptr;
}

VTRL_SMART_ATTRIBUTE_ATA decodeAttribute(const cSSDPluginHandle *handle, const u8 *e, const s8 *name,
                                         const CSSD_SMART_ATTRIBUTE_THRESHOLD_LIST &thresholds, bool thresholdsRead)
{
    // Zeroed so the raw value is built up from 0 and every unset field is 0.
    VTRL_SMART_ATTRIBUTE_ATA a = {};
    cSSDCopyText(a.attributeName, sizeof a.attributeName, name);
    a.smartAttributeID = e[0];
    // Flags are little-endian bytes 1 and 2; bit 0 is the pre-failure flag tested below.
    a.smartFlags = static_cast<u16>(e[1] | e[2] << 8);
    // ACS: 0, FEh and FFh are not valid normalised values.
    a.smartCurrentNormalizedValue = (e[3] == 0 || e[3] == 0xFE) ? 0xFF : e[3];
    a.smartWorstNormalizedValue = e[4];
    // The six raw bytes are little-endian; the loop starts at byte 10 so it ends up highest. For
    // example, bytes 5 to 10 of 01 02 00 00 00 00 give 0x0201.
    for (int b = 5; b >= 0; --b) a.smartRAWData = a.smartRAWData << 8 | e[5 + b];
    a.smartThresholdNormalizedValue = e[11];
    if (const CSSD_SMART_ATTRIBUTE_THRESHOLD *t = findThreshold(thresholds, a.smartAttributeID))
        a.smartThresholdNormalizedValue = t->smartThresholdNormalizedValue;
    // Good is the default and stays so when no rating applies, for example an attribute without
    // the pre-failure flag, or one with threshold 0, on a drive without a product-line rating.
    a.smartAttributeStatus = VTRL_SMART_STATUS_GOOD;
    // A pre-failure attribute with no threshold to hold it to, because the drive's table could
    // not be read, has not been rated: its state is unknown, not good.
    if (!thresholdsRead && a.smartThresholdNormalizedValue == 0 && (a.smartFlags & 0x0001)) {
        a.smartAttributeStatus = VTRL_SMART_STATUS_UNKNOWN;
        return a;
    }
    const CSS_EPSF_FT *table = handle->css_epsf_ft;
    // A product-line rating function takes over every attribute; otherwise only pre-failure
    // attributes with a non-zero threshold are rated by raw value.
    if (table && table->css_epsf_GetSMARTAttributeStatus)
        table->css_epsf_GetSMARTAttributeStatus(&a);
    else if (a.smartThresholdNormalizedValue != 0 && (a.smartFlags & 0x0001))
        cssRateSmartAttribute(&a, a.smartRAWData);
    return a;
}

bool smartSupported(const cSSDPluginHandle *handle)
{
    // IDENTIFY word 82 bit 0 says whether the SMART feature set is supported.
    if (cSSDIdentifyWord(handle, 82) & 0x0001) return true;
    UtilsTraceFunction(LEVEL_DEBUG, "[%s], SMART feature set is not supported", handle->devName);
    return false;
}

VTRL_STATUS readSmartData(const cSSDPluginHandle *handle, u8 (&page)[kPageSize])
{
    // The status is returned unchanged; the trace is the only side effect of a failure.
    VTRL_STATUS status = sendATASmartReadDataCommand(handle->devName, handle->vtrlutilsHandle, page, sizeof page);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "[%s], sendATASmartReadDataCommand command failed : status 0x%x",
                           handle->devName, static_cast<unsigned>(status));
    return status;
}

}  // namespace

void cSSDGetSMARTAttributeIDStringNonVantrelDevice(u8 attributeID, s8 *attributeIDStr, u32 size)
{
    // attributeName falls back to this when the drive's product line gives no naming function.
    cssSmartAttributeName(kOtherMakersNames, std::size(kOtherMakersNames), attributeID, attributeIDStr, size);
}

VTRL_STATUS cSSDGetDeviceSMARTData(VTRL_HANDLE devHandle, PVTRL_SMART_ATTRIBUTE_LIST data)
{
    TraceScope scope(__func__);
    if (!devHandle || !data) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    CSSD_SMART_ATTRIBUTE_THRESHOLD_LIST thresholds = {};
    // A failed threshold read is not fatal; it only changes how unrated attributes are marked.
    const bool thresholdsRead = readThresholds(handle, thresholds);

    u8 page[kPageSize] = {};
    // Without the attribute table there is nothing to report: the caller learns why.
    VTRL_STATUS status = readSmartData(handle, page);
    // Returning here leaves data untouched, so the caller's list keeps whatever it held before.
    if (status != VTRL_STATUS_SUCCESS) return status;
    u8 stored = 0;
    // The cap of 30 equals the page's entry count, so every named entry fits, in page order.
    for (unsigned k = 0; k < kSmartEntries && stored < kStoredAttributes; ++k) {
        s8 name[kNameSize];
        if (!named(handle, entry(page, k)[0], name)) continue;
        data->ataSmartAttributes[stored++] = decodeAttribute(handle, entry(page, k), name, thresholds, thresholdsRead);
    }

    // A status the drive did not give is unknown, never good.
    VTRL_SMART_STATUS health = VTRL_SMART_STATUS_UNKNOWN;
    // Reset on failure in case the command wrote to health before failing.
    if (sendATASmartReturnStatusCommand(handle->devName, handle->vtrlutilsHandle, &health) != VTRL_STATUS_SUCCESS)
        health = VTRL_SMART_STATUS_UNKNOWN;
    data->deviceSMARTStatus = health;
    // numSmartParams must be set before the summary, which walks only that many entries.
    data->numSmartParams = stored;
    cSSDFillSMARTDataSummary(data);
    return VTRL_STATUS_SUCCESS;
}

void cSSDFillSMARTDataSummary(PVTRL_SMART_ATTRIBUTE_LIST data)
{
    if (!data) return;
    // Clamped to the array size so a count larger than the array cannot run past it.
    const unsigned count = std::min<unsigned>(data->numSmartParams, std::size(data->ataSmartAttributes));
    for (unsigned i = 0; i < count; ++i) {
        const VTRL_SMART_ATTRIBUTE_ATA &a = data->ataSmartAttributes[i];
        const u64 raw = a.smartRAWData;
        // Only these IDs fill summary fields; any other field keeps its earlier value, and if an
        // ID repeats, the last entry wins.
        switch (a.smartAttributeID) {
        case 5: data->reassignedSectorCount = raw; break;
        case 9: data->powerOnHours = raw; break;
        case 12: data->powerCycleCount = raw; break;
        case 171: data->programFailureCount = raw; break;
        case 172: data->eraseFailCount = raw; break;
        case 187: data->uncorrectableErrorCount = raw; break;
        case 194:
            // Current temperature is raw byte 0 and the maximum is raw byte 4; for example, raw
            // 0x0000003C0000001E gives 30 and 60.
            data->CurrentTemp = static_cast<u8>(raw & 0xFF);
            data->MaxTemp = static_cast<u8>((raw >> 32) & 0xFF);
            break;
        case 232:
            data->AvailableRsvdSpaceCurrent = raw;
            data->AvailableRsvdSpaceThreshold = a.smartThresholdNormalizedValue;
            // The state copies the overall device SMART status, not this attribute's own rating.
            data->AvailableRsvdSpaceState = data->deviceSMARTStatus;
            break;
        case 241: data->TotalWrites = raw; break;
        case 242: data->TotalRead = raw; break;
        default: break;
        }
    }
}

VTRL_STATUS cSSDSelfTest(VTRL_HANDLE devHandle, VTRL_SELF_TEST_TYPE type, u32 *pollingTime, VTRL_JOB job)
{
    TraceScope scope(__func__);
    VTRL_STATUS status = VTRL_STATUS_SUCCESS;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    u8 page[kPageSize] = {};
    // Checks run in order, and the first failure decides the status: missing arguments, other
    // makers' drives, no SMART support, then the data-page read.
    if (!handle || !pollingTime)
        status = VTRL_STATUS_INVALID_PARAMETER;
    else if (cSSDIsOtherMakersDrive(handle))
        status = VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    else if (!smartSupported(handle))
        status = VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    else
        status = readSmartData(handle, page);
    if (status == VTRL_STATUS_SUCCESS) {
        if (type == VTRL_SELF_TEST_SHORT) {
            *pollingTime = page[kShortPollingByte];
        } else {
            *pollingTime = page[kExtendedPollingByte];
            // An extended byte of FFh means the time is too large for one byte and is read from
            // the word instead.
            if (*pollingTime == 0xFF)
                *pollingTime = static_cast<u32>(page[kExtendedPollingWord] | page[kExtendedPollingWord + 1] << 8);
        }
        // pollingTime is written before the command is sent, so it holds a value even when the
        // command then fails.
        status = sendATASmartOfflineSelfTestCommand(handle->devName, handle->vtrlutilsHandle, type);
        if (status != VTRL_STATUS_SUCCESS)
            UtilsTraceFunction(LEVEL_DEBUG, "[%s], sendATASmartOfflineSelfTestCommand command failed : status 0x%x",
                               handle->devName, static_cast<unsigned>(status));
    }
    if (status != VTRL_STATUS_SUCCESS) {
        // The job records why; the caller learns it too, so a test that never started is not
        // followed as one that runs.
        updateJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
        return status;
    }
    // On success the result is whatever updateJob returns.
    return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
}

VTRL_STATUS cSSDGetSelftestStatus(VTRL_HANDLE devHandle, PVTRL_PROGRESS_INFO progress)
{
    TraceScope scope(__func__);
    if (!devHandle || !progress) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (!smartSupported(handle)) return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    u8 page[kPageSize] = {};
    VTRL_STATUS status = readSmartData(handle, page);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // The upper nibble of byte 363 is the execution status.
    const u8 execution = page[kSelfTestStatusByte] >> 4;
    // Tenths left; a drive may report more than ten.
    const u8 remaining = std::min<u8>(page[kSelfTestStatusByte] & 0x0F, 10);
    // jobType stays no-operation unless a test is in progress.
    progress->jobType = JOB_NO_OPERATION;
    // Indexed by execution status 0 to 8; percentageComplete is left untouched for these outcomes.
    static const JOB_CURRENT_STATUS kOutcomes[] = {
        JOB_RESULT_SUCCESS,
        JOB_RESULT_ABORTED,
        JOB_RESULT_ABORTED,
        JOB_UNKNOWN_TEST_ERROR_OCCURED,
        JOB_UNKNOWN_TEST_ELEMENT_FAILED,
        JOB_ELECTRICAL_ELEMENT_FAILED,
        JOB_SERVO_SEEK_ELEMENT_FAILED,
        JOB_READ_ELEMENT_FAILED,
        JOB_HAVE_HANDLING_DAMAGE,
    };
    if (execution < std::size(kOutcomes)) {
        progress->result = kOutcomes[execution];
    } else if (execution == kSelfTestInProgress) {
        progress->jobType = JOB_SELFTEST_OPERATION;
        progress->result = JOB_RESULT_IN_PROGRESS;
        progress->percentageComplete = static_cast<u16>(100 - 10 * remaining);
    } else {
        // ACS reserves 9 to 14: an outcome nobody can read is no success.
        progress->result = JOB_RESULT_UNKNOWN;
    }
    return VTRL_STATUS_SUCCESS;
}
