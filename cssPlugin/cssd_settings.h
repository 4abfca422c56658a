// The "cssd" plugin's settings, features and capacity: native and user maximum LBA, the
// operational parameters (power and cache settings, with room for an extension's own), the
// feature and overlay reports, standby, sector access, the TCG security description and the
// PSID revert, and the two operations the plugin declines.
#pragma once

#include "cssd.h"

// Capacity, standby and sectors (cssd_capacity.cpp).
VTRL_STATUS cSSDGetNativeMaxLBA(VTRL_HANDLE devHandle, u64 *originalMAXLBA);
// newMaxLBA 0 gives the drive back its native capacity. *bIspowerCycleRequired is 1 once the
// maker and boot tests have passed, whatever happens after.
VTRL_STATUS cSSDSetMaxLBA(VTRL_HANDLE devHandle, u64 newMaxLBA, u8 *bIspowerCycleRequired);
VTRL_STATUS cSSDIssueStandByImmediate(VTRL_HANDLE devHandle);
// blkCount sectors of 512 bytes; a count of 0 and a buffer shorter than the count are refused
// (-3) before anything is sent.
VTRL_STATUS cSSDReadLBA(VTRL_HANDLE devHandle, u64 start_LBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen);
VTRL_STATUS cSSDWriteLBA(VTRL_HANDLE devHandle, u64 start_LBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen);

// Operational parameters (cssd_parameters.cpp). A request whose numOfParams lies outside
// 0..32 is refused (-3) before any entry is touched or any command sent.
VTRL_STATUS cSSDGetOperationalInfo(VTRL_HANDLE devHandle, u8 parameterNamesOnly,
                                   PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList);
VTRL_STATUS cSSDSetOperationalInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList);

// Feature reports and declined operations (cssd_features.cpp).
VTRL_STATUS cSSDGetDeviceSupportedFeatures(VTRL_HANDLE devHandle, PVTRL_DEVICE_FEATURES_SUPPORTED featuresSupp);
VTRL_STATUS cSSDGetDCOChangeableFeatures(VTRL_HANDLE devHandle,
                                         PVTRL_DEVICE_DCO_CHANGEABLE_FEATURES dcoFeaturesChangeable);
VTRL_STATUS cSSDGetDumptrace(VTRL_HANDLE devHandle, char *filePath, u16 binFileNameLen, char *binFileName,
                             VTRL_JOB job);
VTRL_STATUS cSSDCreateSupportArchive(VTRL_HANDLE devHandle, s8 *filePath, u16 arcFileNameLen, s8 *archiveFileName,
                                     VTRL_JOB job);

// TCG security (cssd_security.cpp). VTRL_STATUS_TCG_BLOCKED_BY_HOST from either says the kernel
// passes no TRUSTED command to the drive: the drive's security is unknown, not absent.
VTRL_STATUS cSSDGetSecurityInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_SECURITY_INFO securityInfo);
// psidLabel: the 32 characters on the drive's label; a shorter one is refused (-3) before any
// command is sent.
VTRL_STATUS cSSDPSIDRevert(VTRL_HANDLE devHandle, const char *psidLabel);

// An IDENTIFY bit only where the words that say whether it is reported say so (ACS: words
// 82-84 by bits 15:14 of words 83 and 84, 85-87 by word 87, 119 and 120 by their own, 48 by its
// own; the SATA words 76-79 report nothing as 0000h or FFFFh).
bool cSSDIdentifyBit(const cSSDPluginHandle *handle, unsigned word, unsigned bit);
