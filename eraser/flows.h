// The operations on the chosen drive: secure erase, sanitize, crypto erase by PSID revert and
// firmware update. Each reads the drive's state, talks to the operator where it must, starts the
// library operation, follows its job to the end and prints the outcome.
#pragma once

#include "session.h"

// devPath: the drive's device path. 1 erased, 0 failed, -1 refused.
int perform_secure_erase(VTRL_HANDLE currDevHandle, char *devPath);
// 1 or 0.
int perform_sanitize_erase(VTRL_HANDLE currDevHandle);
// The same with the method given (the drive's support for it is the drive's to refuse).
int perform_sanitize_with(VTRL_HANDLE handle, VTRL_ERASE_MODE mode);
// Whether the drive's security query (its status queried) found what a crypto erase needs to
// know; otherwise says why not (the kernel blocks the TCG commands, or the drive did not answer).
VTRL_BOOL securityKnown(VTRL_STATUS queried, const VTRL_DEVICE_SECURITY_INFO &securityInfo);
// Whether the drive has what a crypto erase needs (a TPer, activated); otherwise says why not.
VTRL_BOOL psidRevertPossible(const VTRL_DEVICE_SECURITY_INFO &securityInfo);
int perform_psid(VTRL_HANDLE currDevHandle, VTRL_DEVICE_SECURITY_INFO securityInfo);
int perform_firmware_update(VTRL_HANDLE currDevHandle, char *devName, char *file);
// The update's own status: 0 only when its job ended in success.
VTRL_STATUS performUpgradation(VTRL_HANDLE devHandle, char *file);
VTRL_BOOL isValidPSID(char *text);
// Follows the job (about once a second) until it leaves JOB_RESULT_IN_PROGRESS; a query the drive
// does not answer is asked again, less often, for up to ten minutes. VTRL_TRUE only when the job
// ended in JOB_RESULT_SUCCESS.
VTRL_BOOL get_job_status(VTRL_HANDLE handle, VTRL_JOB *jobs, JOB_OPERATION_TYPE jobType);

// The line that names a drive as it is now, printed before each question about it.
void showDrive(const char *devPath, const VTRL_DEVICE_ASSET &asset);
