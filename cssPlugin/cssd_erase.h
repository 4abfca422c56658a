// The "cssd" erase operations: ATA Security erase (standard, enhanced), whole-drive TRIM and the
// three Sanitize methods, each reporting through the job the library opened for it, and the
// progress of the drive-controlled erase jobs.
#pragma once

#include "cssd.h"
#include "vtrl_public.h"

VTRL_STATUS cSSDGetEraseInfo(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode, VTRL_ERASE_INFO *eraseInfo);
VTRL_STATUS cSSDSecureErase(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode, VTRL_ERASE_PARAMETERS eraseParameters,
                            VTRL_JOB job);
VTRL_STATUS cSSDGetJobForOperation(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode, JOB_OPERATION_TYPE operationType,
                                   VTRL_JOB *job);
VTRL_STATUS cSSDGetDeviceJobInfo(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE jobType, VTRL_JOB *job);

VTRL_STATUS cSSDGetSanitizeProgressInfo(VTRL_HANDLE devHandle, PVTRL_PROGRESS_INFO progress);
VTRL_STATUS cSSDgetEraseProgressInfo(VTRL_HANDLE devHandle, PVTRL_PROGRESS_INFO progress, VTRL_JOB *job);

// IDENTIFY word 89 (standard) or 90 (enhanced) read as ATA gives it: the estimate in minutes (0
// when the drive gives none) and the time-out ERASE UNIT gets, in seconds: twice the estimate and
// a margin, since drives overrun their estimates and a time-out says nothing of the outcome.
struct CssdEraseTime {
    u32 minutes;
    u64 timeoutSecs;
};
CssdEraseTime cSSDEraseTime(u16 word);
// The time-out of an erase whose drive gives no time: generous, never SG_IO's short default.
constexpr u64 CSSD_UNREPORTED_ERASE_TIMEOUT_SECS = 24 * 3600;
constexpr u64 CSSD_ERASE_TIMEOUT_MARGIN_SECS = 15 * 60;
