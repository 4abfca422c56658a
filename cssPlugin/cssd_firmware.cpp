// The "cssd" firmware update. What is model-specific (whether an image suits a drive, the
// download mode, activation and power-cycle rules) is asked of the drive's product line through
// the handle's extension table; the plugin reads the image, cuts it into segments the drive and
// the host path take, and reports the download's progress and outcome through the job.
#include "cssd_firmware.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ata_cmds.h"
#include "trace_scope.h"
#include "utils_common.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_plugin_job.h"
#include "vtrl_status.h"

namespace {

constexpr u32 kBlock = 512;
constexpr u64 kMaxImageBytes = u64{CSSD_MAX_MICROCODE_BLOCKS} * kBlock;
constexpr u32 kDefaultSegmentBlocks = 16;
constexpr u32 kAtaHostSegmentBlocks = 128, kOtherHostSegmentBlocks = 120;
constexpr CSSD_MICROCODE_DOWNLOAD_MODE kModeOffsets = 0x03, kModeOffsetsDeferred = 0x0E, kModeWhole = 0x07;

u64 blocksOf(u64 bytes) { return (bytes + kBlock - 1) / kBlock; }

// ACS: a segment-size word of 0000h or FFFFh indicates nothing.
bool indicated(u16 word) { return word != 0 && word != 0xFFFF; }

// The job has ended: its status, then the completion event the library and its callers wait on.
VTRL_STATUS finishJob(VTRL_JOB job, JOB_CURRENT_STATUS outcome, u8 percent, VTRL_STATUS status)
{
    updateJob(job, outcome, percent, status);
    raiseJobCompletion(job);
    return status;
}

VTRL_STATUS failToStart(VTRL_JOB job, VTRL_STATUS status)
{
    return finishJob(job, JOB_RESULT_FAILED_TO_START, 0, status);
}

// The slots of a product line's table this Part calls; a drive whose extension lacks one can be
// neither validated nor updated.
bool hasFirmwareSlots(const cSSDPluginHandle *handle)
{
    const CSS_EPSF_FT *table = handle->css_epsf_ft;
    return table && table->css_epsf_ValidateFWImage && table->css_epsf_IsPowerCycleRequired &&
           table->css_epsf_GetSupportedActivationModes && table->css_epsf_GetDownloadMicrocodeMode;
}

// A drive whose product line lends no firmware rules: traced, true.
bool lacksFirmwareSlots(const cSSDPluginHandle *handle)
{
    if (hasFirmwareSlots(handle)) return false;
    UtilsTraceFunction(LEVEL_DEBUG, "[%s] : the drive's product line offers no firmware update", handle->devName);
    return true;
}

// What the drive made of one DOWNLOAD MICROCODE, from its answer.
enum class Said {
    MoreExpected,  // COUNT 1
    Applied,       // COUNT 2, or 07h answered GOOD (it defines no COUNT)
    Deferred,      // COUNT 3: saved, activated at the next power cycle (or 0Fh)
    NoIndication,  // COUNT 0
    Garbled,       // GOOD with a COUNT ACS does not define: the answer cannot be trusted
    Refused,       // the drive failed the command
    Lost           // no answer the drive can be held to (transport failure, no registers)
};

// The drive failed the command itself: ATA ERROR/STATUS, or sense that only a drive's answer
// (not the host's) produces.
bool driveRefused(VTRL_STATUS status)
{
    if (status == VTRL_STATUS_ATA_ABORTED || status == VTRL_STATUS_ATA_ERROR || status == VTRL_STATUS_ATA_DEVICE_FAULT)
        return true;
    if (status <= 0) return false;
    const int key = (status >> 16) & 0x0F;
    return key == 0x03 || key == 0x04 || key == 0x05 || key == 0x0B;
}

Said judge(VTRL_STATUS status, u8 count, CSSD_MICROCODE_DOWNLOAD_MODE subcommand)
{
    if (status != VTRL_STATUS_SUCCESS) return driveRefused(status) ? Said::Refused : Said::Lost;
    if (subcommand == kModeWhole) return Said::Applied;
    switch (count) {
    case 0: return Said::NoIndication;
    case 1: return Said::MoreExpected;
    case 2: return Said::Applied;
    case 3: return Said::Deferred;
    default: return Said::Garbled;
    }
}

// Sends one DOWNLOAD MICROCODE of `blocks` blocks from data at block offset `offset`, asking for
// the drive's COUNT.
VTRL_STATUS sendSegment(cSSDPluginHandle *handle, u8 *data, u32 blocks, u32 offset, CSSD_MICROCODE_DOWNLOAD_MODE mode,
                        u8 &count)
{
    return sendATADownloadMicrocodeCommand(handle->devName, handle->vtrlutilsHandle, data, blocks * kBlock, mode,
                                           static_cast<u16>(blocks), static_cast<u16>(offset), &count);
}

// IDENTIFY words 23-26, blanks trimmed.
void revisionOf(const u8 *identify, s8 (&out)[9])
{
    u8 copy[8];
    memcpy(copy, identify + 46, sizeof copy);
    U8ArrayTrimAndSwap(copy, reinterpret_cast<u8 *>(out), sizeof copy, VTRL_TRUE);
    out[8] = '\0';
}

// The revision the drive runs now, read again after a download: a drive that has just
// activated new microcode may take a moment to answer. False when it cannot be read, or another
// drive (another serial number) answers.
bool runningRevision(const cSSDPluginHandle *handle, s8 (&out)[9])
{
    constexpr int kAttempts = 3;
    out[0] = '\0';
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt) UtilsSleep(1);
        u8 identify[CSSD_IDENTIFY_SIZE] = {};
        if (sendATAIdentifyDeviceCommand(handle->devName, handle->vtrlutilsHandle, identify, sizeof identify) !=
            VTRL_STATUS_SUCCESS)
            continue;
        if (memcmp(identify + 20, handle->identifyDeviceBuffer + 20, 20) != 0) {
            UtilsTraceFunction(LEVEL_DEBUG, "[%s] is no longer the drive that was updated", handle->devName);
            return false;
        }
        revisionOf(identify, out);
        return true;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "[%s] : the firmware revision cannot be read after the download", handle->devName);
    return false;
}

// One download as it went: the last answer, whether the image's last command was sent (and as
// a deferring 0Eh), and the status that ended it.
struct Download {
    Said said = Said::Lost;
    bool lastSent = false;
    bool deferring = false;
    VTRL_STATUS status = VTRL_STATUS_SUCCESS;
    u8 percent = 0;
    CSSD_MICROCODE_DOWNLOAD_MODE mode = 0, lastSubcommand = 0;  // as sent; 0: nothing sent
};

// What the drive's answers and the revision it runs now say together. A drive running another
// revision applied an image, whatever its answers were; one that says it applied the image but
// runs what it ran contradicts itself; one whose last answer was lost, or refused a last 0Eh
// it may have taken once already, may have saved the image for its next power cycle.
VTRL_FW_UPDATE_OUTCOME outcomeOf(const Download &d, bool readable, bool changed)
{
    if (d.lastSent && d.said == Said::Deferred) return changed ? VTRL_FW_OUTCOME_APPLIED : VTRL_FW_OUTCOME_DEFERRED;
    if (changed) return VTRL_FW_OUTCOME_APPLIED;
    if (d.lastSent && d.said == Said::Applied) return readable ? VTRL_FW_OUTCOME_UNKNOWN : VTRL_FW_OUTCOME_APPLIED;
    if (!readable) return VTRL_FW_OUTCOME_UNKNOWN;
    if (!d.lastSent) {
        // The rest of the image was never sent: the drive cannot have it, unless it claimed the
        // image complete before its end.
        return d.said == Said::Applied || d.said == Said::Deferred ? VTRL_FW_OUTCOME_UNKNOWN
                                                                   : VTRL_FW_OUTCOME_NOT_APPLIED;
    }
    if (d.said == Said::MoreExpected) return VTRL_FW_OUTCOME_NOT_APPLIED;
    if (d.said == Said::Refused) return d.deferring ? VTRL_FW_OUTCOME_UNKNOWN : VTRL_FW_OUTCOME_NOT_APPLIED;
    return VTRL_FW_OUTCOME_UNKNOWN;
}

// Ends the job with what the drive says: its answers, then the revision it reports now.
VTRL_STATUS finishDownload(cSSDPluginHandle *handle, const Download &d, const u8 *identifyBefore, VTRL_JOB job)
{
    VTRL_OPER_INFO info = {};
    VTRL_FW_UPDATE_INFO &fw = info.fwUpdateInfo;
    s8 before[9] = "";
    if (identifyBefore) revisionOf(identifyBefore, before);
    const bool readable = runningRevision(handle, fw.runningRevision);
    const bool changed = readable && strcmp(fw.runningRevision, before) != 0;
    fw.outcome = outcomeOf(d, readable, changed);
    fw.downloadMode = d.mode;
    fw.lastSubcommand = d.lastSubcommand;
    const bool success = fw.outcome == VTRL_FW_OUTCOME_APPLIED || fw.outcome == VTRL_FW_OUTCOME_DEFERRED;
    VTRL_STATUS status = d.status;
    if (success) status = VTRL_STATUS_SUCCESS;
    else if (status == VTRL_STATUS_SUCCESS) status = d.said == Said::MoreExpected ? VTRL_STATUS_FW_DOWNLOAD_INCOMPLETE
                                                                                  : VTRL_STATUS_FW_UPDATE_FAILED;
    UtilsTraceFunction(LEVEL_DEBUG, "[%s] : download outcome %u, the drive runs '%s' (before '%s')", handle->devName,
                       fw.outcome, fw.runningRevision, before);
    setJobOperationInfo(job, &info);
    return success ? finishJob(job, JOB_RESULT_SUCCESS, 100, VTRL_STATUS_SUCCESS)
                   : finishJob(job, JOB_RESULT_FAILED, d.percent, status);
}

// Words 119 and 120 (valid when bits 15:14 are 01b) bit 4: the drive takes DOWNLOAD MICROCODE
// with offsets, and has not said that it does not.
bool takesOffsets(const u8 *identify)
{
    auto word = [identify](unsigned n) { return static_cast<u16>(identify[2 * n] | identify[2 * n + 1] << 8); };
    auto valid = [](u16 w) { return (w & 0xC000) == 0x4000; };
    const u16 supported = word(119), enabled = word(120);
    return valid(supported) && (supported & 0x0010) && !(valid(enabled) && !(enabled & 0x0010));
}

}  // namespace

u8 *fwImageData(FWImageInfo *image) { return reinterpret_cast<u8 *>(image + 1); }

VTRL_STATUS populateFwImageInfo(s8 *pcImageFile, FWImageInfo **image)
{
    TraceScope scope(__func__);
    if (!pcImageFile || !image) return VTRL_STATUS_INVALID_PARAMETER;
    *image = nullptr;
    // Never blocking on a FIFO: only a regular file is read, and a FIFO is not one.
    const int fd = VtrlHostFileOpen(pcImageFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open firmware image file %s", pcImageFile);
        if (fd >= 0) VtrlHostClose(fd);
        return VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE;
    }
    const u64 size = static_cast<u64>(st.st_size);
    VTRL_STATUS status = VTRL_STATUS_SUCCESS;
    if (size == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "Firmware image file %s is empty", pcImageFile);
        status = VTRL_STATUS_FW_IMAGE_SIZE_ZERO;
    } else if (size > kMaxImageBytes) {
        UtilsTraceFunction(LEVEL_DEBUG, "Firmware image file %s is larger than %u blocks, more than any download carries",
                           pcImageFile, CSSD_MAX_MICROCODE_BLOCKS);
        status = VTRL_STATUS_INVALID_FIRMWARE_IMAGE;
    }
    if (status != VTRL_STATUS_SUCCESS) {
        VtrlHostClose(fd);
        return status;
    }
    // Whole blocks: a download sends every block it counts, and the file's last one is padded.
    const size_t padded = static_cast<size_t>(blocksOf(size) * kBlock);
    auto *record = static_cast<FWImageInfo *>(malloc(sizeof(FWImageInfo) + padded));
    if (!record) {
        VtrlHostClose(fd);
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    u8 *data = fwImageData(record);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, static_cast<size_t>(size) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    VtrlHostClose(fd);
    if (got != size) {
        UtilsTraceFunction(LEVEL_DEBUG, "Read %zu of %llu bytes of firmware image file %s", got,
                           static_cast<unsigned long long>(size), pcImageFile);
        free(record);
        return VTRL_STATUS_UNABLE_TO_READ_FW_IMAGE;
    }
    memset(data + size, 0, padded - size);
    record->imageFileSize = static_cast<size_t>(size);
    *image = record;
    return VTRL_STATUS_SUCCESS;
}

u32 cSSDMicrocodeSegmentBlocks(const cSSDPluginHandle *handle)
{
    const u16 minimum = cSSDIdentifyWord(handle, 234), maximum = cSSDIdentifyWord(handle, 235);
    const VTRL_HOST_INTERFACE host = getHostInterfaceForDevice(handle->vtrlutilsHandle);
    u32 limit = host == VTRL_HOST_INTERFACE_RAID || host == VTRL_HOST_INTERFACE_ATA ? kAtaHostSegmentBlocks
                                                                                    : kOtherHostSegmentBlocks;
    // No segment larger than the host path carries in one command.
    const auto *path = static_cast<const DEVHANDLE_LINUX *>(handle->vtrlutilsHandle);
    const u64 pathBlocks = path ? path->maxTransferLen / kBlock : 0;
    if (pathBlocks != 0 && pathBlocks < limit) limit = static_cast<u32>(pathBlocks);
    u32 blocks = maximum > kDefaultSegmentBlocks ? std::min<u32>(maximum, limit)
                 : maximum == 0                  ? kDefaultSegmentBlocks
                                                 : maximum;
    // A drive aborts segments below its minimum (the last excepted); the path may carry more.
    if (indicated(minimum) && blocks < minimum && (pathBlocks == 0 || minimum <= pathBlocks)) blocks = minimum;
    UtilsTraceFunction(LEVEL_DEBUG, "blockSize : min - %d, max - %d, use - %d", minimum, maximum, blocks);
    return blocks;
}

VTRL_STATUS segmentedDownloadMicrocode(cSSDPluginHandle *handle, CSSD_MICROCODE_DOWNLOAD_MODE mode,
                                       VTRL_BOOL isMode3Applicable, FWImageInfo *image, VTRL_JOB job,
                                       const u8 *identifyBefore)
{
    TraceScope scope(__func__);
    if (!handle || !image) return failToStart(job, VTRL_STATUS_INVALID_PARAMETER);
    // Nothing to send is no download: it never reads as one that succeeded.
    if (image->imageFileSize == 0) return failToStart(job, VTRL_STATUS_FW_IMAGE_SIZE_ZERO);
    if (!identifyBefore) identifyBefore = handle->identifyDeviceBuffer;
    VTRL_STATUS status = updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
    if (status == VTRL_STATUS_SUCCESS) status = setJobCancelEventHandle(job);
    if (status != VTRL_STATUS_SUCCESS) return status;

    const u32 segmentBlocks = cSSDMicrocodeSegmentBlocks(handle);
    const u64 segmentBytes = u64{segmentBlocks} * kBlock;
    // Counted wide: a count held in 16 bits wraps for large images.
    const u64 imageBlocks = blocksOf(image->imageFileSize);
    // An image shorter than one segment is one (last) segment of its own length.
    const u64 segments = (image->imageFileSize + segmentBytes - 1) / segmentBytes;
    // The buffer offset and block count are 16 bits: refused before anything is sent.
    if (imageBlocks > CSSD_MAX_MICROCODE_BLOCKS) {
        UtilsTraceFunction(LEVEL_DEBUG, "CurrentBufferOffset is not equal to PreviousBufferOffset + PreviousBlockCount");
        return finishJob(job, JOB_RESULT_FAILED, 0, VTRL_STATUS_FAILURE);
    }
    auto *segment = static_cast<u8 *>(malloc(segmentBytes));
    if (!segment) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to create chunk memory- Insufficient memory");
        return finishJob(job, JOB_RESULT_FAILED, 0, VTRL_STATUS_INSUFFICIENT_MEMORY);
    }

    const u8 *data = fwImageData(image);
    Download d;
    for (u64 i = 0; i < segments; ++i) {
        const bool last = i + 1 == segments;
        const u64 source = i * segmentBytes;
        const u64 bytes = last ? image->imageFileSize - source : segmentBytes;
        const u32 blocks = static_cast<u32>(blocksOf(bytes));
        // The short last segment goes out padded with zeros to whole blocks.
        memset(segment, 0, segmentBytes);
        memcpy(segment, data + source, bytes);
        const CSSD_MICROCODE_DOWNLOAD_MODE subcommand = last && isMode3Applicable == VTRL_TRUE ? kModeWhole : mode;
        u8 count = 0;
        d.status = sendSegment(handle, segment, blocks, static_cast<u32>(source / kBlock), subcommand, count);
        if (d.mode == 0) d.mode = subcommand;  // the first subcommand that went out, as sent
        d.lastSubcommand = subcommand;
        d.said = judge(d.status, count, subcommand);
        d.lastSent = last;
        d.deferring = subcommand == kModeOffsetsDeferred;
        if (last) break;
        // Anything but "more expected" (or no indication) before the image's end: the drive and
        // this download disagree, and nothing more is sent.
        if (d.said != Said::MoreExpected && d.said != Said::NoIndication) {
            UtilsTraceFunction(LEVEL_DEBUG, "[%s] : segment %llu of %llu answered %d (COUNT %u, status 0x%x)",
                               handle->devName, static_cast<unsigned long long>(i + 1),
                               static_cast<unsigned long long>(segments), static_cast<int>(d.said), count,
                               static_cast<unsigned>(d.status));
            break;
        }
        d.percent = static_cast<u8>((i + 1) * 100 / segments);
        updateJob(job, JOB_RESULT_IN_PROGRESS, d.percent, 0);
    }
    free(segment);
    return finishDownload(handle, d, identifyBefore, job);
}

VTRL_STATUS singleDownloadMicrocode(cSSDPluginHandle *handle, FWImageInfo *image, VTRL_JOB job,
                                    const u8 *identifyBefore)
{
    TraceScope scope(__func__);
    if (!handle || !image) return failToStart(job, VTRL_STATUS_INVALID_PARAMETER);
    if (image->imageFileSize == 0) return failToStart(job, VTRL_STATUS_FW_IMAGE_SIZE_ZERO);
    if (!identifyBefore) identifyBefore = handle->identifyDeviceBuffer;
    VTRL_STATUS status = updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const u64 blocks = blocksOf(image->imageFileSize);
    if (blocks > CSSD_MAX_MICROCODE_BLOCKS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Firmware image of %llu blocks does not fit one download",
                           static_cast<unsigned long long>(blocks));
        return finishJob(job, JOB_RESULT_FAILED, 0, VTRL_STATUS_INVALID_FIRMWARE_IMAGE);
    }
    // Every block the command counts is sent: the image's last block is padded.
    Download d;
    u8 count = 0;
    d.status = sendSegment(handle, fwImageData(image), static_cast<u32>(blocks), 0, kModeWhole, count);
    d.mode = d.lastSubcommand = kModeWhole;
    if (d.status == 3) {
        UtilsTraceFunction(LEVEL_DEBUG, "Successfully Downloaded Microcode Using Mode 7");
        d.status = VTRL_STATUS_SUCCESS;
    }
    d.said = judge(d.status, count, kModeWhole);
    d.lastSent = true;
    return finishDownload(handle, d, identifyBefore, job);
}

VTRL_STATUS cSSDGetFWImageInfo(VTRL_HANDLE, s8 *, PVTRL_FW_IMAGE_INFO)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

VTRL_STATUS cSSDValidateFWImage(VTRL_HANDLE devHandle, s8 *imageFileName,
                                PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus)
{
    TraceScope scope(__func__);
    if (!devHandle || !imageFileName || !validationStatus) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    cSSDCopyText(validationStatus->devName, sizeof validationStatus->devName, handle->devName);

    // The drive as it answers now: its current revision, and never another drive under the
    // name of the one that was opened.
    u8 identify[CSSD_IDENTIFY_SIZE];
    VTRL_STATUS status = cSSDCheckSameDrive(handle, identify);
    if (status == VTRL_STATUS_SUCCESS) {
        static_assert(sizeof validationStatus->serialNo > 20 && sizeof validationStatus->fwRevision > 8);
        U8ArrayTrimAndSwap(identify + 20, reinterpret_cast<u8 *>(validationStatus->serialNo), 20, VTRL_TRUE);
        U8ArrayTrimAndSwap(identify + 46, reinterpret_cast<u8 *>(validationStatus->fwRevision), 8, VTRL_FALSE);
        if (lacksFirmwareSlots(handle)) status = VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (status == VTRL_STATUS_SUCCESS) {
        const CSS_EPSF_FT &table = *handle->css_epsf_ft;
        table.css_epsf_IsPowerCycleRequired(handle, &validationStatus->bPowerCycleRequired);
        table.css_epsf_GetSupportedActivationModes(handle, validationStatus->fwRevision,
                                                   &validationStatus->supportedActivationModes);
        status = table.css_epsf_ValidateFWImage(handle, imageFileName, validationStatus);
    }
    validationStatus->status = status;
    return status;
}

VTRL_STATUS cSSDUpdateFirmware(VTRL_HANDLE devHandle, s8 *imageFileName, VTRL_FW_ACTIVATION_MODE activatemode,
                               VTRL_JOB job)
{
    TraceScope scope(__func__);
    if (!devHandle || !imageFileName) return failToStart(job, VTRL_STATUS_INVALID_PARAMETER);
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return failToStart(job, VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    if (lacksFirmwareSlots(handle)) return failToStart(job, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    const CSS_EPSF_FT &table = *handle->css_epsf_ft;

    VTRL_DEVICE_ASSET asset = {};
    cSSDGetDeviceAssetInfo(handle, &asset);
    VTRL_FW_ACTIVATION_MODE modes = 0;
    table.css_epsf_GetSupportedActivationModes(handle, asset.firmwareRevision, &modes);
    if ((modes | activatemode) != modes) {
        UtilsTraceFunction(LEVEL_DEBUG, "Skipping [%s] : Requested activation mode is not supported for device",
                           handle->devName);
        return failToStart(job, VTRL_STATUS_ACTIVATION_MODE_NOT_SUPPORTED);
    }
    // The product line's rules for image names hold for every update, whoever calls it: an
    // image for another capacity, product line or memory technology never reaches the drive.
    VTRL_DEVICE_FW_UPDATE_STATUS verdict = {};
    if (table.css_epsf_ValidateFWImage(handle, imageFileName, &verdict) != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Skipping [%s] : Firmware image %s does not suit the device", handle->devName,
                           imageFileName);
        return failToStart(job, VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE);
    }
    FWImageInfo *image = nullptr;
    VTRL_STATUS status = populateFwImageInfo(imageFileName, &image);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Skipping [%s] : Failed to populate Firmware Image Information",
                           handle->devName);
        return failToStart(job, status);
    }
    CSSD_MICROCODE_DOWNLOAD_MODE mode = 0;
    VTRL_BOOL mixed = VTRL_FALSE;
    status = table.css_epsf_GetDownloadMicrocodeMode(handle, &mode, &mixed);
    // The drive must still be the one that was opened and validated.
    u8 identify[CSSD_IDENTIFY_SIZE];
    if (status == VTRL_STATUS_SUCCESS) status = cSSDCheckSameDrive(handle, identify);
    if (status != VTRL_STATUS_SUCCESS) {
        free(image);
        return failToStart(job, status);
    }
    // Mode 03h goes only to a drive that says it takes offsets; the whole image in one command
    // where it fits, else nothing.
    if ((mode == kModeOffsets || mixed == VTRL_TRUE) && mode != kModeOffsetsDeferred && !takesOffsets(identify)) {
        const auto *path = static_cast<const DEVHANDLE_LINUX *>(handle->vtrlutilsHandle);
        const u64 bytes = blocksOf(image->imageFileSize) * kBlock;
        if (!path || bytes > path->maxTransferLen || bytes / kBlock > CSSD_MAX_MICROCODE_BLOCKS) {
            UtilsTraceFunction(LEVEL_DEBUG, "[%s] takes no offsets, and %llu bytes do not go in one command",
                               handle->devName, static_cast<unsigned long long>(bytes));
            free(image);
            return failToStart(job, VTRL_STATUS_FW_IMAGE_TOO_LARGE_WITHOUT_OFFSETS);
        }
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] takes no offsets: the whole image in one command", handle->devName);
        mode = kModeWhole;
        mixed = VTRL_FALSE;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "The firmware update mode is %d", mode);
    if (mode == kModeOffsets || mode == kModeOffsetsDeferred)
        status = segmentedDownloadMicrocode(handle, mode, mixed, image, job, identify);
    else
        status = singleDownloadMicrocode(handle, image, job, identify);
    free(image);
    return status;
}
