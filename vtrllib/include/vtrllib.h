// The device library's public interface: every entry point a caller of vtrllib uses. The records
// and enumerations are in vtrl_public.h, the status values and their messages in vtrl_status.h.
//
// Conventions: every entry point returns a VTRL_STATUS (0 success); records passed by pointer
// are owned and zero-filled by the caller; a null pointer is answered with -3 and an operation
// the device's plugin does not offer with -53. Multi-device calls take arrays with one entry per
// device, at most 32 devices.
#pragma once

#include "vtrl_public.h"
#include "vtrl_status.h"
#include "vtrl_types.h"

// ---- Life cycle ----

// A plugin's entry point: it fills the registration record of the plugin framework
// (vtrl_framework.h).
typedef struct _VtrlPluginContext VtrlPluginContext;
typedef VTRL_STATUS (*VtrlPluginEntryPoint)(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *reg);
constexpr u32 VTRL_PLUGIN_ENTRY_POINT_COUNT = 5;

// The plugins the program is built with, in the order they register (at most five; a null entry
// is skipped): the library knows none by itself. The list is copied and read by the next
// vtrlLibraryInit. -3 for a null list or more than five entries.
VTRL_STATUS vtrlSetPlugins(const VtrlPluginEntryPoint *entryPoints, u32 count);
// Initialises the library once: registers the program's plugins and starts the trace (fileName, or
// "vtrllib_trace.txt" when null). A second call answers -13 and changes nothing.
VTRL_STATUS vtrlLibraryInit(VTRL_LOG_LEVEL debugLevel, s8 *fileName);
// Empties the plugin registry and ends the trace for good. All handles must be closed first; it is
// the last library call of a process.
VTRL_STATUS vtrlLibraryCleanup();
// The library carries no version text: null.
s8 *vtrlGetVTRLLibraryVersion();

// ---- Devices ----

// Lists the disks of the machine whose device type has every bit of deviceType (0: all, without
// opening any). *numDevices is the capacity of devices on entry and the number of matching devices
// on return; -120 when they do not all fit (the first *numDevices-on-entry are stored), -20 when
// none matches.
VTRL_STATUS vtrlEnumerateDevices(VTRL_DEVICE_TYPE deviceType, VTRL_DEVICE_NAME *devices, u32 *numDevices);
// 0 when the device's type has every bit of requiredDevType, else -1.
VTRL_STATUS checkDeviceType(s8 *device, VTRL_DEVICE_TYPE requiredDevType);

// Opens a device through the first plugin that claims it (-12 when none does). Opening one device
// twice gives two handles that share its lock.
VTRL_STATUS vtrlOpenDevice(s8 *device, VTRL_HANDLE *devHandle);
VTRL_STATUS vtrlCloseDevice(VTRL_HANDLE devHandle);
// One entry of status per device; -30 when any of them failed.
VTRL_STATUS vtrlOpenMultipleDevices(VTRL_DEVICE_NAME *devices, u32 numDevices, VTRL_HANDLE *devHandle,
                                    VTRL_STATUS *status);
VTRL_STATUS vtrlCloseMultipleDevices(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_STATUS *status);

// A job's hold on a drive, across processes, from the operator's choice to the job's end. It is
// keyed on the drive's identity (world wide name, else serial number, else device numbers), so
// that the drive under another name or reached by another path is the same drive, and it
// outlives the handle it was taken through. -221 when another job holds the drive (*holderPid:
// that process, or this one; 0 when unknown), -6 when the hold cannot be made. While a drive is
// held, erase, format, firmware update and PSID revert started by anyone else answer -221.
typedef struct _VTRL_DEVICE_HOLD *VTRL_DEVICE_HOLD;
VTRL_STATUS vtrlHoldDevice(VTRL_HANDLE devHandle, VTRL_DEVICE_HOLD *hold, u32 *holderPid);
VTRL_STATUS vtrlReleaseDeviceHold(VTRL_DEVICE_HOLD hold);
// Whether the drive at a node is held by another job, asked without a command to the drive (a
// held drive may be busy for hours): 0 when not, -221 (and *holderPid, 0 when unknown) when the
// holder found the drive at this node.
VTRL_STATUS vtrlCheckDeviceNodeFree(s8 *device, u32 *holderPid);

// What the plugin learned at open time; no initialisation check, no device lock.
VTRL_STATUS vtrlGetDeviceType(VTRL_HANDLE devHandle, VTRL_DEVICE_TYPE *deviceType);
VTRL_STATUS vtrlGetSecurityInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_SECURITY_INFO securityInfo);
VTRL_STATUS vtrlGetDeviceInterface(VTRL_HANDLE devHandle, VTRL_DEVICE_INTERFACE *devInterface);
VTRL_STATUS vtrlGetHostInterface(VTRL_HANDLE devHandle, VTRL_HOST_INTERFACE *hostInterface);

// ---- Operations on one open device (serialised per device across threads and processes) ----

VTRL_STATUS vtrlGetDeviceAssetInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_ASSET assetInfo);
VTRL_STATUS vtrlGetDeviceStatistics(VTRL_HANDLE devHandle, PVTRL_DEVICE_STATISTICS statistics);
VTRL_STATUS vtrlGetDeviceState(VTRL_HANDLE devHandle, VTRL_DEVICE_STATE_INFO *stateInfo);
VTRL_STATUS vtrlGetGeometryInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_GEOMETRY_INFO geoInfo);
VTRL_STATUS vtrlGetPortInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_PORT_INFO pPortInfo);
VTRL_STATUS vtrlGetDeviceVersions(VTRL_HANDLE devHandle, PVTRL_COMPONENTS_VERSION versionInfo);
VTRL_STATUS vtrlGetFWImageInfo(VTRL_HANDLE devHandle, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo);
VTRL_STATUS vtrlGetDeviceSMARTData(VTRL_HANDLE devHandle, PVTRL_SMART_ATTRIBUTE_LIST data);
VTRL_STATUS vtrlGetNativeMaxLBA(VTRL_HANDLE devHandle, u64 *originalMAXLBA);
VTRL_STATUS vtrlSetMaxLBA(VTRL_HANDLE devHandle, u64 newMaxLBA, u8 *bIspowerCycleRequired);
VTRL_STATUS vtrlGetATALogDirectory(VTRL_HANDLE devHandle, PVTRL_ATA_LOG_DIRECTORY logDirectory);
// plogData holds bufferSize bytes.
VTRL_STATUS vtrlGetATALogPages(VTRL_HANDLE devHandle, u8 logAddress, u16 startLogPage, u16 noOfPages,
                               void *plogData, u32 bufferSize);
VTRL_STATUS vtrlGetOperationalParameters(VTRL_HANDLE devHandle, u8 parameterNamesOnly,
                                         PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList);
VTRL_STATUS vtrlSetOperationalParameters(VTRL_HANDLE devHandle, PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList);
VTRL_STATUS vtrlSendATACommand(VTRL_HANDLE devHandle, PATA_COMMAND ataCmd);
VTRL_STATUS vtrlSendSCSICommand(VTRL_HANDLE devHandle, PSCSI_COMMAND pScsiCmd);
// SATA drives have no NVMe admin commands: -53, nothing is sent.
VTRL_STATUS vtrlSendNVMeAdminCommand(VTRL_HANDLE devHandle, PNVME_COMMAND pNvmeCmd);
VTRL_STATUS vtrlLocateDevice(VTRL_HANDLE devHandle, VTRL_DEVICE_LOCATE_OP locateOperation);
VTRL_STATUS vtrlGetDeviceProtectionInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_PROTECTION_INFO protectionInfo);
VTRL_STATUS vtrlGetDeviceLogCount(VTRL_HANDLE devHandle, VTRL_LOG_PAGE_TYPE pageType, u16 *numEntries);
VTRL_STATUS vtrlGetDeviceLog(VTRL_HANDLE devHandle, PVTRL_LOG_DATA data);
VTRL_STATUS vtrlGetDeviceAssertInfo(VTRL_HANDLE devHandle, VTRL_DEVICE_ASSERT_INFO *assertInfo);
VTRL_STATUS vtrlQueryBlinkStatus(VTRL_HANDLE devHandle, u8 *blinkStatus);
VTRL_STATUS vtrlEraseDumpTrace(VTRL_HANDLE devHandle);
VTRL_STATUS vtrlGetDCOChangeableFeatures(VTRL_HANDLE devHandle,
                                         PVTRL_DEVICE_DCO_CHANGEABLE_FEATURES dcoFeaturesChangeable);
VTRL_STATUS vtrlDeviceFeaturesSupported(VTRL_HANDLE devHandle, PVTRL_DEVICE_FEATURES_SUPPORTED featuresSupp);
VTRL_STATUS vtrlGetDeviceStandardVersions(VTRL_HANDLE devHandle, PVTRL_DEVICE_STANDARDS_INFO standardsInfo);
VTRL_STATUS vtrlIsBootDev(VTRL_HANDLE devHandle, VTRL_BOOT_INDICATOR *bootIndicator);
// serialNumber holds at least 21 bytes.
VTRL_STATUS vtrlGetSerialNo(VTRL_HANDLE devHandle, u8 *serialNumber);
VTRL_STATUS vtrlIssueStandbyImmediate(VTRL_HANDLE devHandle);
// dataBuffer holds dataBuffLen bytes, at least blkCount blocks.
VTRL_STATUS vtrlReadLBA(VTRL_HANDLE devHandle, u64 startLBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen);
VTRL_STATUS vtrlWriteLBA(VTRL_HANDLE devHandle, u64 startLBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen);
VTRL_STATUS vtrlPSIDRevert(VTRL_HANDLE devHandle, const char *psidLabel);
VTRL_STATUS vtrlSendDebugCommand(VTRL_HANDLE devHandle, VTRL_CONTROL_CODE controlCode, void *inBuffer,
                                 u32 inBufferSize, void *outBuffer, u32 *outBufferSize);

// ---- Long operations: each device's work is followed through a job ----
//
// The job-launching calls share one shape: the devices' handles and their count, the operation's
// own arguments, then one status entry and one job entry per device. Every job entry must be null
// on entry; the caller closes each job it receives (vtrlCloseJobs) and keeps the handles open
// until then. The launch runs the devices one after another (thread pool calls: in parallel) and
// returns when every device's operation has returned; a device's outcome is then read from its
// job (vtrlQueryJobs, vtrlWaitForJobsToComplete).
// Before any device is touched, the call refuses a device list of 0 (-114) or more than 32 (-118)
// devices, a null or closed handle (-3) and a job entry that is not null (-181). A device's status
// entry is 0 when its operation ran and its job holds the device, else why not; the result is the
// failure that stopped the launch (the devices after it are not started), else the first device's
// failure, else 0.

// Self-test of each device; pollingTime receives each device's recommended polling time.
VTRL_STATUS vtrlSelfTest(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_SELF_TEST_TYPE type, u32 *pollingTime,
                         VTRL_STATUS *status, VTRL_JOB *jobs);
// Erase of each device in eraseMode (ATA Security, TRIM or a Sanitize method); eraseParameters
// are passed to every device's plugin by value.
VTRL_STATUS vtrlSecureErase(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_ERASE_MODE eraseMode,
                            VTRL_ERASE_PARAMETERS eraseParameters, VTRL_STATUS *status, VTRL_JOB *jobs);
// Firmware download of imageFileName to each device.
VTRL_STATUS vtrlUpdateFirmware(VTRL_HANDLE *devHandle, u32 numDevices, s8 *imageFileName,
                               VTRL_FW_ACTIVATION_MODE activatemode, VTRL_STATUS *status, VTRL_JOB *jobs);
VTRL_STATUS vtrlFormatDevice(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_DEVICE_PROTECTION_TYPE protectionType,
                             PVTRL_FORMAT_INIT_PATTERN initPattern, VTRL_DEVICE_BLOCK_SIZE blockSize, s64 maxLba,
                             u8 quickFormat, VTRL_STATUS *status, VTRL_JOB *jobs);
// archiveFileNames: one name of arcFileNameLen bytes per device, copied by the library.
VTRL_STATUS vtrlCreateSupportArchive(VTRL_HANDLE *devHandle, u32 numDevices, s8 *filePath, s8 **archiveFileNames,
                                     u16 arcFileNameLen, VTRL_STATUS *status, VTRL_JOB *jobs);
// binFileNames: one name of binFileNameLen bytes per device.
VTRL_STATUS vtrlGetDumptrace(VTRL_HANDLE *devHandle, u32 numDevices, s8 *filePath, s8 **binFileNames,
                             u16 binFileNameLen, VTRL_STATUS *status, VTRL_JOB *jobs);

// Short questions asked of several devices at once, in parallel; no job. Each device's answer,
// status included, lands in its entry of the result.
// fwUpdateList->status[i] receives device i's verdict on the image; numDevice the count.
VTRL_STATUS vtrlValidateFWImage(VTRL_HANDLE *devHandle, u32 numDevices, s8 *imageFileName,
                                PVTRL_DEVICE_FW_UPDATE_LIST fwUpdateList);
// eraseInfo: one entry per device.
VTRL_STATUS vtrlGetEraseInfo(VTRL_HANDLE *devHandle, u32 numDevices, VTRL_ERASE_MODE eraseMode,
                             VTRL_ERASE_INFO *eraseInfo);

// ---- Jobs ----

// Brings each job up to date (a drive-controlled job is asked of its drive) and copies its status
// out; -143 at a job that is not open. A blocked job's estimate gives its progress, never its
// outcome: it shows at most 99 % until its worker reports.
VTRL_STATUS vtrlQueryJobs(VTRL_JOB *jobs, u32 numOfJobObjects, VTRL_JOB_STATUS *jobQueryObjects);
// The status of the device's open job of this operation that has not ended, as it stands (the
// drive is not asked): the job a launch on another thread is running. -143 when there is none.
VTRL_STATUS vtrlPeekDeviceJob(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE operationType, VTRL_JOB_STATUS *status);
// waitTimeInMiliSecs FFFFFFFFh waits without limit; unfinished jobs' entries are left unwritten.
// The waiting thread sleeps: it looks at the jobs about once a second, and at once when a job
// reaches a final state.
VTRL_STATUS vtrlWaitForJobsToComplete(VTRL_JOB *jobs, u32 numOfJobObjects, u32 waitTimeInMiliSecs,
                                      VTRL_JOB_STATUS *waitJobsStatus);
// Asks framework-controlled jobs to stop; status[i] is 0 when asked, -177 for a job that cannot
// be stopped, -53 for one only its drive could stop.
VTRL_STATUS vtrlCancelJobs(VTRL_JOB *jobs, u32 numOfJobObjects, VTRL_STATUS *status);
// Sets each closed entry of jobs to null; status (may be null) receives each job's outcome.
VTRL_STATUS vtrlCloseJobs(VTRL_JOB *jobs, u32 numOfJobObjects, VTRL_STATUS *status);
VTRL_STATUS vtrlGetDeviceJobInfo(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE jobType, VTRL_JOB *job);

// ---- The machine ----

// Needs no initialisation; hostInfo must point to a record.
VTRL_STATUS vtrlGetHostInfo(PVTRL_HOST_INFORMATION hostInfo);
