// The "cssd" firmware update: an image is checked against a drive by the rules of the drive's
// product line and sent with DOWNLOAD MICROCODE, whole or in segments, reporting through the
// job the library opened for the update.
#pragma once

#include <cstddef>

#include "cssd.h"
#include "vtrl_public.h"

// The image file in memory, one allocation: the header below, then the file's bytes
// (fwImageData) padded with zeros to whole 512-byte blocks.
typedef struct _FWImageInfo {
    size_t imageFileSize;  // bytes of the file
} FWImageInfo;
u8 *fwImageData(FWImageInfo *image);

// The most 512-byte blocks one download can carry: the command's block count and buffer offset
// are 16 bits.
constexpr u32 CSSD_MAX_MICROCODE_BLOCKS = 0xFFFF;

VTRL_STATUS cSSDGetFWImageInfo(VTRL_HANDLE devHandle, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo);
VTRL_STATUS cSSDValidateFWImage(VTRL_HANDLE devHandle, s8 *imageFileName,
                                PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus);
VTRL_STATUS cSSDUpdateFirmware(VTRL_HANDLE devHandle, s8 *imageFileName, VTRL_FW_ACTIVATION_MODE activatemode,
                               VTRL_JOB job);

// Reads a regular file of 1 to CSSD_MAX_MICROCODE_BLOCKS blocks into a new record (free() it):
// -3, -24 (cannot be opened, or not a regular file), -27 (empty), -33 (too large for any
// download), -2, -26 (short read; *image stays null).
VTRL_STATUS populateFwImageInfo(s8 *pcImageFile, FWImageInfo **image);
// The 512-byte blocks of one segment: IDENTIFY word 235 within the host path's limit.
u32 cSSDMicrocodeSegmentBlocks(const cSSDPluginHandle *handle);
// The downloads read each command's COUNT, end the job with what the drive says (its answers, then
// the revision IDENTIFY reports afterwards, compared with the one in identifyBefore: the drive's
// IDENTIFY data just before the download, or its data at open when null), and put the outcome
// and the running revision in the job's fwUpdateInfo.
VTRL_STATUS segmentedDownloadMicrocode(cSSDPluginHandle *handle, CSSD_MICROCODE_DOWNLOAD_MODE mode,
                                       VTRL_BOOL isMode3Applicable, FWImageInfo *image, VTRL_JOB job,
                                       const u8 *identifyBefore = nullptr);
VTRL_STATUS singleDownloadMicrocode(cSSDPluginHandle *handle, FWImageInfo *image, VTRL_JOB job,
                                    const u8 *identifyBefore = nullptr);
