// The library's operations on one open device: each checks its arguments and the library's
// state, counts itself while it runs, and calls the device's plugin slot under the device lock.
#include "utils_trace.h"
#include "vtrl_dispatch.h"
#include "vtrl_handle.h"
#include "vtrl_jobs_internal.h"
#include "vtrllib.h"

namespace {

// The smallest logical block any drive has: a buffer shorter than the blocks asked for cannot
// hold them on any drive.
constexpr u32 kMinBlockBytes = 512;

// Blocks of a transfer fit the caller's buffer; a count of 0 would mean 65536 blocks to the drive.
bool transferFits(const u8 *buffer, u32 blocks, u32 bytesPerBlock, u32 bufferBytes)
{
    return buffer && blocks != 0 && static_cast<u64>(blocks) * bytesPerBlock <= bufferBytes;
}

}  // namespace

VTRL_STATUS vtrlGetDeviceAssetInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_ASSET assetInfo)
{
    OperationRule rule = pattern(__func__, "vtmiGetDeviceAssetInfo");
    rule.badArgumentTrace = "Plugin does not support vtmiGetDeviceAssetInfo.";
    return runOperation(rule, devHandle, assetInfo, &VTMI::vtmiGetDeviceAssetInfo, assetInfo);
}

VTRL_STATUS vtrlSendDebugCommand(VTRL_HANDLE devHandle, VTRL_CONTROL_CODE controlCode, void *inBuffer,
                                 u32 inBufferSize, void *outBuffer, u32 *outBufferSize)
{
    OperationRule rule = pattern(__func__, "vtmiSendDebugCommand");
    rule.badArgumentTrace = "Plugin does not support vtmiSendDebugCommand.";
    // A buffer may be left out only together with its size.
    const bool inValid = inBuffer || inBufferSize == 0;
    const bool outValid = outBufferSize ? (outBuffer || *outBufferSize == 0) : !outBuffer;
    return runOperation(rule, devHandle, inValid && outValid, &VTMI::vtmiSendDebugCommand, controlCode, inBuffer,
                        inBufferSize, outBuffer, outBufferSize);
}

VTRL_STATUS vtrlSendATACommand(VTRL_HANDLE devHandle, PATA_COMMAND ataCmd)
{
    OperationRule rule = pattern(__func__, "vtmiSendATACommand");
    rule.gated = false;
    return runOperation(rule, devHandle, ataCmd, &VTMI::vtmiSendATACommand, ataCmd);
}

VTRL_STATUS vtrlGetDeviceStatistics(VTRL_HANDLE devHandle, PVTRL_DEVICE_STATISTICS statistics)
{
    return runOperation(pattern(__func__, "vtmiGetDeviceStatistics"), devHandle, statistics,
                        &VTMI::vtmiGetDeviceStatistics, statistics);
}

VTRL_STATUS vtrlGetDeviceState(VTRL_HANDLE devHandle, VTRL_DEVICE_STATE_INFO *stateInfo)
{
    return runOperation(pattern(__func__, "vtmiGetDeviceState"), devHandle, stateInfo, &VTMI::vtmiGetDeviceState,
                        stateInfo);
}

VTRL_STATUS vtrlGetGeometryInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_GEOMETRY_INFO geoInfo)
{
    return runOperation(pattern(__func__, "vtmiGetGeometryInfo"), devHandle, geoInfo, &VTMI::vtmiGetGeometryInfo,
                        geoInfo);
}

VTRL_STATUS vtrlGetPortInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_PORT_INFO pPortInfo)
{
    return runOperation(pattern(__func__, "vtmiGetPortInfo"), devHandle, pPortInfo, &VTMI::vtmiGetPortInfo,
                        pPortInfo);
}

VTRL_STATUS vtrlGetDeviceVersions(VTRL_HANDLE devHandle, PVTRL_COMPONENTS_VERSION versionInfo)
{
    return runOperation(pattern(__func__, "vtmiGetDeviceVersions"), devHandle, versionInfo,
                        &VTMI::vtmiGetDeviceVersions, versionInfo);
}

VTRL_STATUS vtrlGetFWImageInfo(VTRL_HANDLE devHandle, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo)
{
    OperationRule rule = pattern(nullptr, "vtmiGetFWImageInfo");
    rule.deviceLock = false;  // reads the image file only
    return runOperation(rule, devHandle, imageFileName && fwImageInfo, &VTMI::vtmiGetFWImageInfo, imageFileName,
                        fwImageInfo);
}

VTRL_STATUS vtrlGetDeviceSMARTData(VTRL_HANDLE devHandle, PVTRL_SMART_ATTRIBUTE_LIST data)
{
    OperationRule rule = pattern(nullptr, "vtmiGetDeviceSMARTData");
    rule.badHandle = rule.badArgument = VTRL_STATUS_FAILURE;
    rule.badArgumentTrace = "vtmiGetDeviceSMARTData failed ";
    return runOperation(rule, devHandle, data, &VTMI::vtmiGetDeviceSMARTData, data);
}

VTRL_STATUS vtrlGetNativeMaxLBA(VTRL_HANDLE devHandle, u64 *originalMAXLBA)
{
    return runOperation(pattern(__func__, "vtmiGetNativeMaxLBA"), devHandle, originalMAXLBA,
                        &VTMI::vtmiGetNativeMaxLBA, originalMAXLBA);
}

VTRL_STATUS vtrlSetMaxLBA(VTRL_HANDLE devHandle, u64 newMaxLBA, u8 *bIspowerCycleRequired)
{
    return runOperation(pattern(__func__, "vtmiSetMaxLBA"), devHandle, bIspowerCycleRequired, &VTMI::vtmiSetMaxLBA,
                        newMaxLBA, bIspowerCycleRequired);
}

VTRL_STATUS vtrlGetATALogDirectory(VTRL_HANDLE devHandle, PVTRL_ATA_LOG_DIRECTORY logDirectory)
{
    OperationRule rule = pattern(__func__, "vtmiGetATALogDirectory");
    rule.traceMissing = false;
    return runOperation(rule, devHandle, logDirectory, &VTMI::vtmiGetATALogDirectory, logDirectory);
}

VTRL_STATUS vtrlGetATALogPages(VTRL_HANDLE devHandle, u8 logAddress, u16 startLogPage, u16 noOfPages, void *plogData,
                               u32 bufferSize)
{
    OperationRule rule = pattern(__func__, "vtmiGetATALogPages");
    rule.traceMissing = rule.traceFailure = false;
    // plogData receives the decoded record of the log, not its pages: the plugin, which knows
    // the record, checks bufferSize against it.
    return runOperation(rule, devHandle, plogData, &VTMI::vtmiGetATALogPages, logAddress, startLogPage, noOfPages,
                        plogData, bufferSize);
}

VTRL_STATUS vtrlGetOperationalParameters(VTRL_HANDLE devHandle, u8 parameterNamesOnly,
                                         PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList)
{
    return runOperation(pattern(__func__, "vtmiGetOperationalInfo"), devHandle, paramList,
                        &VTMI::vtmiGetOperationalInfo, parameterNamesOnly, paramList);
}

VTRL_STATUS vtrlSetOperationalParameters(VTRL_HANDLE devHandle, PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList)
{
    return runOperation(pattern(__func__, "vtmiSetOperationalInfo"), devHandle, updateList,
                        &VTMI::vtmiSetOperationalInfo, updateList);
}

VTRL_STATUS vtrlSendSCSICommand(VTRL_HANDLE devHandle, PSCSI_COMMAND pScsiCmd)
{
    OperationRule rule = pattern(__func__, "vtmiSendSCSICommand");
    rule.gated = false;
    rule.badArgumentTrace = "Plugin does not support vtrlSendSCSICommand.";
    return runOperation(rule, devHandle, pScsiCmd, &VTMI::vtmiSendSCSICommand, pScsiCmd);
}

VTRL_STATUS vtrlSendNVMeAdminCommand(VTRL_HANDLE devHandle, PNVME_COMMAND pNvmeCmd)
{
    TraceScope scope(__func__);
    if (!vtrlLookupHandle(devHandle) || !pNvmeCmd) return VTRL_STATUS_INVALID_PARAMETER;
    // Nothing is sent to a SATA drive: saying so, rather than 0, keeps a caller from taking an
    // unsent command for a completed one.
    UtilsTraceFunction(LEVEL_DEBUG, "Plugin does not support vtmiSendNVMeAdminCommand.");
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

VTRL_STATUS vtrlLocateDevice(VTRL_HANDLE devHandle, VTRL_DEVICE_LOCATE_OP locateOperation)
{
    OperationRule rule = pattern(__func__, "vtmiLocateDevice");
    rule.badArgumentTrace = "Plugin does not support vtmiLocateDevice.";
    return runOperation(rule, devHandle, true, &VTMI::vtmiLocateDevice, locateOperation);
}

VTRL_STATUS vtrlGetDeviceProtectionInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_PROTECTION_INFO protectionInfo)
{
    return runOperation(pattern(__func__, "vtmiGetDeviceProtectionInfo"), devHandle, protectionInfo,
                        &VTMI::vtmiGetDeviceProtectionInfo, protectionInfo);
}

VTRL_STATUS vtrlGetDeviceLogCount(VTRL_HANDLE devHandle, VTRL_LOG_PAGE_TYPE pageType, u16 *numEntries)
{
    return runOperation(pattern(__func__, "vtmiGetDeviceLogCount"), devHandle, numEntries,
                        &VTMI::vtmiGetDeviceLogCount, pageType, numEntries);
}

VTRL_STATUS vtrlGetDeviceLog(VTRL_HANDLE devHandle, PVTRL_LOG_DATA data)
{
    return runOperation(pattern(__func__, "vtmiGetDeviceLog"), devHandle, data, &VTMI::vtmiGetDeviceLog, data);
}

VTRL_STATUS vtrlGetDeviceAssertInfo(VTRL_HANDLE devHandle, VTRL_DEVICE_ASSERT_INFO *assertInfo)
{
    OperationRule rule = pattern(__func__, "vtmiGetDeviceAssertInfo");
    rule.badHandle = VTRL_STATUS_FAILURE;
    rule.badArgumentTrace = "vtrlGetDeviceAssertInfo failed ";
    return runOperation(rule, devHandle, assertInfo, &VTMI::vtmiGetDeviceAssertInfo, assertInfo);
}

VTRL_STATUS vtrlQueryBlinkStatus(VTRL_HANDLE devHandle, u8 *blinkStatus)
{
    OperationRule rule = pattern(__func__, "vtmiQueryBlinkStatus");
    rule.badArgumentTrace = "vtrlQueryBlinkStatus failed ";
    return runOperation(rule, devHandle, blinkStatus, &VTMI::vtmiQueryBlinkStatus, blinkStatus);
}

VTRL_STATUS vtrlEraseDumpTrace(VTRL_HANDLE devHandle)
{
    OperationRule rule = pattern(__func__, "vtmiEraseDumpTrace");
    rule.badHandle = VTRL_STATUS_FAILURE;
    rule.badArgumentTrace = "vtrlEraseDumpTrace failed ";
    return runOperation(rule, devHandle, true, &VTMI::vtmiEraseDumpTrace);
}

VTRL_STATUS vtrlGetDCOChangeableFeatures(VTRL_HANDLE devHandle,
                                         PVTRL_DEVICE_DCO_CHANGEABLE_FEATURES dcoFeaturesChangeable)
{
    return runOperation(pattern(__func__, "vtmiGetDCOChangeableFeatures"), devHandle, dcoFeaturesChangeable,
                        &VTMI::vtmiGetDCOChangeableFeatures, dcoFeaturesChangeable);
}

VTRL_STATUS vtrlDeviceFeaturesSupported(VTRL_HANDLE devHandle, PVTRL_DEVICE_FEATURES_SUPPORTED featuresSupp)
{
    return runOperation(pattern(__func__, "vtmiGetDeviceSupportedFeatures"), devHandle, featuresSupp,
                        &VTMI::vtmiGetDeviceSupportedFeatures, featuresSupp);
}

VTRL_STATUS vtrlGetDeviceStandardVersions(VTRL_HANDLE devHandle, PVTRL_DEVICE_STANDARDS_INFO standardsInfo)
{
    OperationRule rule = pattern(__func__, "vtmiGetDeviceStandardVersions");
    rule.deviceLock = false;  // answered from the IDENTIFY data read at open
    rule.traceFailure = false;
    return runOperation(rule, devHandle, standardsInfo, &VTMI::vtmiGetDeviceStandardVersions, standardsInfo);
}

VTRL_STATUS vtrlIsBootDev(VTRL_HANDLE devHandle, VTRL_BOOT_INDICATOR *bootIndicator)
{
    return runOperation(pattern(__func__, "vtmiIsBootDevice"), devHandle, bootIndicator, &VTMI::vtmiIsBootDevice,
                        bootIndicator);
}

VTRL_STATUS vtrlGetSerialNo(VTRL_HANDLE devHandle, u8 *serialNumber)
{
    return runOperation(pattern(__func__, "vtmiGetSerialNo"), devHandle, serialNumber, &VTMI::vtmiGetSerialNo,
                        serialNumber);
}

VTRL_STATUS vtrlIssueStandbyImmediate(VTRL_HANDLE devHandle)
{
    OperationRule rule = pattern(__func__, "vtmiIssueStandByImmediate");
    rule.badArgumentTrace = "Plugin does not support vtmiIssueStandByImmediate.";
    return runOperation(rule, devHandle, true, &VTMI::vtmiIssueStandByImmediate);
}

VTRL_STATUS vtrlReadLBA(VTRL_HANDLE devHandle, u64 startLBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen)
{
    return runOperation(pattern(__func__, "vtmiReadLBA"), devHandle,
                        transferFits(dataBuffer, blkCount, kMinBlockBytes, dataBuffLen), &VTMI::vtmiReadLBA, startLBA,
                        blkCount, dataBuffer, dataBuffLen);
}

VTRL_STATUS vtrlWriteLBA(VTRL_HANDLE devHandle, u64 startLBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen)
{
    return runOperation(pattern(__func__, "vtmiWriteLBA"), devHandle,
                        transferFits(dataBuffer, blkCount, kMinBlockBytes, dataBuffLen), &VTMI::vtmiWriteLBA, startLBA,
                        blkCount, dataBuffer, dataBuffLen);
}

VTRL_STATUS vtrlPSIDRevert(VTRL_HANDLE devHandle, const char *psidLabel)
{
    // Never inside another job's hold on the drive.
    if (PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle)) {
        VTRL_STATUS held = vtrlCheckDeviceFree(handle);
        if (held != VTRL_STATUS_SUCCESS) return held;
    }
    return runOperation(pattern(__func__, "vtmiPSIDRevert"), devHandle, psidLabel, &VTMI::vtmiPSIDRevert, psidLabel);
}

VTRL_STATUS vtrlGetDeviceJobInfo(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE jobType, VTRL_JOB *job)
{
    VTRL_STATUS status = runOperation(pattern(__func__, "vtmiGetDeviceJobInfo"), devHandle, job,
                                      &VTMI::vtmiGetDeviceJobInfo, jobType, job);
    if (status != VTRL_STATUS_SUCCESS || !*job) return status;
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle);
    if (!handle) return VTRL_STATUS_INVALID_PARAMETER;
    return vtrlAttachJobHandleIfNone(*job, handle, &handle->devHdlRefCnt);
}
