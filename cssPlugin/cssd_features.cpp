// What the drive supports (from its IDENTIFY data) and what its Device Configuration Overlay
// could change; the two operations the plugin declines.
#include <iterator>

#include "ata_cmds.h"
#include "cssd_settings.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_plugin_job.h"
#include "vtrl_status.h"

namespace {

// The location of one feature flag: the index of a 16-bit word in a 512-byte identify buffer and a
// bit within that word, plus the label that is copied into the output row.
struct FeatureBit {
    const char *name;
    unsigned word, bit;
};

// Row i fills deviceFeatureList[i], and each bit is read through cSSDIdentifyBit, which checks
// validity marking first. For example, "Security Feature" is bit 1 of word 82, and it counts only
// while word 83 is marked valid.
const FeatureBit kSupportedFeatures[] = {
    {"Block Erase Ext Command", 59, 15},
    {"Overwrite Ext Command", 59, 14},
    {"Crypto Scramble Ext Command", 59, 13},
    {"Sanitize Feature", 59, 12},
    {"NOP Command", 82, 14},
    {"Read Buffer Command", 82, 13},
    {"Write Buffer Command", 82, 12},
    {"Security Feature", 82, 1},
    {"SMART Feature", 82, 0},
    {"Flush Cache Ext Command", 83, 13},
    {"Flush Cache Command", 83, 12},
    {"48Bit Address Feature", 83, 10},
    {"PUIS Feature", 83, 5},
    {"APM Feature", 83, 3},
    {"Download Micrcode Command", 83, 0},
    {"GPL Feature", 84, 5},
    {"Streaming Feature", 84, 4},
    {"SMART SelfTest", 84, 1},
    {"SMART Error Logging", 84, 0},
    {"Power Management Feature", 85, 3},
    {"DSN Feature", 119, 9},
    {"Access MaxAddress Config Feature", 119, 8},
    {"EPC Feature", 119, 7},
    {"SenseData Report Feature", 119, 6},
    {"Free-Fall Control Feature", 119, 5},
    {"Download Microcode Mode3", 119, 4},
    {"Read Log DMA Ext Command", 119, 3},
    {"Write Uncorrectable Ext Command", 119, 2},
    {"Write-Read Verify Feature", 119, 1},
    {"Enhanced Security Erase", 128, 5},
    {"SCT DataTables Command", 206, 5},
    {"SCT FeatureControl Command", 206, 4},
    {"SCT ErrorRecoveryControl Command", 206, 3},
    {"SCT WriteSame Command", 206, 2},
    {"SCT CommandTransport", 206, 0},
};
// Rows are written by index, so this table and the output list must stay the same length; adding a
// row without growing the list stops the build.
static_assert(std::size(kSupportedFeatures) == std::size(VTRL_DEVICE_FEATURES_SUPPORTED{}.deviceFeatureList));

// These word indexes refer to the DEVICE CONFIGURATION IDENTIFY data, not to IDENTIFY DEVICE, and
// their bits are read as they are, with no validity check.
const FeatureBit kDcoFeatures[] = {
    {"Multiword DMA Mode 2", 1, 2},
    {"Multiword DMA Mode 1", 1, 1},
    {"Multiword DMA Mode 0", 1, 0},
    {"Ultra DMA Mode 6", 2, 6},
    {"Ultra DMA Mode 5", 2, 5},
    {"Ultra DMA Mode 4", 2, 4},
    {"Ultra DMA Mode 3", 2, 3},
    {"Ultra DMA Mode 2", 2, 2},
    {"Ultra DMA Mode 1", 2, 1},
    {"Ultra DMA Mode 0", 2, 0},
    {"Write-Read-Verify Feature", 7, 14},
    {"SMART Conveyance self-test", 7, 13},
    {"SMART Selective self-test", 7, 12},
    {"Forced Unit Access", 7, 11},
    {"Streaming feature", 7, 9},
    {"48-bit Addressing feature", 7, 8},
    {"HPA feature", 7, 7},
    {"PUIS feature", 7, 4},
    {"Security feature", 7, 3},
    {"SMART error log", 7, 2},
    {"SMART self-test", 7, 1},
    {"SMART feature", 7, 0},
    {"SSP feature", 8, 4},
    {"Asynchronous Notification", 8, 3},
    {"Power Management", 8, 2},
    {"Non-zero Buffer Offsets", 8, 1},
    {"NCQ feature", 8, 0},
    {"NV Cache Feature", 21, 15},
    {"NV Cache Power Management Feature", 21, 14},
    {"WRITE UNCORRECTABLE EXT", 21, 13},
    {"Trusted Computing Feature", 21, 12},
    {"Free-fall Control Feature", 21, 11},
    {"DATA SET MANAGEMENT", 21, 10},
    {"Extended Power Conditions", 21, 9},
};
static_assert(std::size(kDcoFeatures) == std::size(VTRL_DEVICE_DCO_CHANGEABLE_FEATURES{}.devDCOChangeableFeatureList));

constexpr u32 kDcoBytes = 512;
constexpr u8 kDcoIdentify = 0xC2;
constexpr u8 kChecksumSignature = 0xA5;

// The low byte comes first, so bytes 0x34 and 0x12 at offset 2n give 0x1234.
u16 wordOf(const u8 *data, unsigned n) { return static_cast<u16>(data[2 * n] | data[2 * n + 1] << 8); }
bool bitOf(u16 word, unsigned bit) { return (word >> bit & 1) != 0; }
// ACS: bits 15:14 of 01b mark a word whose contents are valid.
bool markedValid(u16 word) { return (word & 0xC000) == 0x4000; }

// With the signature A5h in byte 510, all 512 bytes sum to zero; without it the drive gives no
// checksum to hold it to.
bool checksumHolds(const u8 *data)
{
    if (data[510] != kChecksumSignature) return true;
    u8 sum = 0;
    // The u8 cast makes the sum wrap modulo 256, so bytes adding up to 0x300 yield 0 and the check
    // holds.
    for (u32 i = 0; i < kDcoBytes; ++i) sum = static_cast<u8>(sum + data[i]);
    return sum == 0;
}

}  // namespace

// Returns the bit only when the word is reported: either its validity word is marked valid, or,
// for words 76-79, word 76 is neither all zeros nor all ones. Otherwise it returns false, so an
// unreported word never reads as support.
bool cSSDIdentifyBit(const cSSDPluginHandle *handle, unsigned word, unsigned bit)
{
    unsigned validity = 0;  // the word that says whether this one is reported; 0: always
    switch (word) {
    case 48:
    case 119:
    // Words 48, 119 and 120 carry their own marking in bits 15:14.
    case 120: validity = word; break;
    case 82:
    // Word 83 vouches for words 82 and 83, and word 87 vouches for words 85 through 87.
    case 83: validity = 83; break;
    case 84: validity = 84; break;
    case 85:
    case 86:
    case 87: validity = 87; break;
    case 76:
    case 77:
    case 78:
    // Words 76-79 have no marking of their own; a word 76 of 0000h or FFFFh means none of them is
    // reported.
    case 79: {
        const u16 capabilities = cSSDIdentifyWord(handle, 76);
        if (capabilities == 0x0000 || capabilities == 0xFFFF) return false;
        break;
    }
    default: break;
    }
    // With word 83 = 0x4000, bit 1 of word 82 is returned as it stands; with word 83 = 0x0000 the
    // result is false whatever word 82 holds.
    if (validity && !markedValid(cSSDIdentifyWord(handle, validity))) return false;
    return bitOf(cSSDIdentifyWord(handle, word), bit);
}

VTRL_STATUS cSSDGetDeviceSupportedFeatures(VTRL_HANDLE devHandle, PVTRL_DEVICE_FEATURES_SUPPORTED featuresSupp)
{
    UtilsTraceFunction(LEVEL_INFO, "Entering %s", __func__);
    // Null arguments return INVALID_PARAMETER before anything is written to the output.
    if (!devHandle || !featuresSupp) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    // Without cached IDENTIFY data, only the output's status field is written; the rest keeps
    // whatever the caller had in it.
    if (!handle->identifyDeviceBuffer) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get identify device data");
        featuresSupp->status = VTRL_STATUS_FAILURE;
        UtilsTraceFunction(LEVEL_INFO, "Leaving %s", __func__);
        return VTRL_STATUS_FAILURE;
    }
    *featuresSupp = {};
    for (size_t row = 0; row < std::size(kSupportedFeatures); ++row) {
        const FeatureBit &f = kSupportedFeatures[row];
        VTRL_DEVICE_FEATURE &out = featuresSupp->deviceFeatureList[row];
        cSSDCopyText(out.featureName, sizeof out.featureName, f.name);
        // Support is 1 or 0 per row, taken from the table row with the same index.
        out.isFeatureSupported = cSSDIdentifyBit(handle, f.word, f.bit) ? 1 : 0;
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetDCOChangeableFeatures(VTRL_HANDLE devHandle,
                                         PVTRL_DEVICE_DCO_CHANGEABLE_FEATURES dcoFeaturesChangeable)
{
    UtilsTraceFunction(LEVEL_INFO, "Entering %s", __func__);
    if (!devHandle || !dcoFeaturesChangeable) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    u8 data[kDcoBytes] = {};
    VTRL_STATUS status = sendATADeviceConfigurationIdentifyCommand(handle->devName, handle->vtrlutilsHandle,
                                                                   kDcoIdentify, data, sizeof data);
    // A read that succeeded but fails its checksum becomes a FAILURE, so it takes the same path as
    // a failed read and is recorded in the output's status.
    if (status == VTRL_STATUS_SUCCESS && !checksumHolds(data)) {
        UtilsTraceFunction(LEVEL_DEBUG, "DCO identify data fails its checksum");
        status = VTRL_STATUS_FAILURE;
    }
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get DCO identify data");
        // On failure only status is written, and the list entries are left as the caller had them.
        dcoFeaturesChangeable->status = status;
        return status;
    }
    for (size_t row = 0; row < std::size(kDcoFeatures); ++row) {
        const FeatureBit &f = kDcoFeatures[row];
        VTRL_DEVICE_DCO_FEATURE &out = dcoFeaturesChangeable->devDCOChangeableFeatureList[row];
        cSSDCopyText(out.featureName, sizeof out.featureName, f.name);
        // Unlike the supported-feature list, a DCO bit counts as changeable with no validity check
        // on its word.
        out.isChangeable = bitOf(wordOf(data, f.word), f.bit) ? 1 : 0;
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetDumptrace(VTRL_HANDLE, char *, u16, char *, VTRL_JOB job)
{
    TraceScope scope(__func__);
    // The job is marked as having failed to start before the call returns, so anyone watching the
    // job sees the same NOT_SUPPORTED status; all other arguments are ignored.
    updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

VTRL_STATUS cSSDCreateSupportArchive(VTRL_HANDLE, s8 *, u16, s8 *, VTRL_JOB job)
{
    TraceScope scope(__func__);
    // This mirrors cSSDGetDumptrace: the job records that it failed to start, and the other
    // arguments go unused.
    updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}
