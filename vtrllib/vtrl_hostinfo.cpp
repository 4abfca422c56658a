// The library's description of the machine: SMBIOS texts, memory, distribution and processors,
// gathered from the platform layer. Needs no initialisation and takes no library lock.
#include <cstring>

#include "trace_scope.h"
#include "utils_hostinfo.h"
#include "utils_trace.h"
#include "vtrllib.h"

// Fills hostInfo through four platform calls in a fixed order: system texts, physical memory,
// operating system details, then processors and their count.
VTRL_STATUS vtrlGetHostInfo(PVTRL_HOST_INFORMATION hostInfo)
{
    TraceScope scope(__func__);
    // A null pointer is refused before anything is written.
    if (!hostInfo) return VTRL_STATUS_INVALID_PARAMETER;
    // Zeroing first means any field a failing step never reaches reads as zero; each text buffer
    // goes down with its own size.
    memset(hostInfo, 0, sizeof *hostInfo);

    // The first failure ends the operation; what earlier steps filled stays.
    VTRL_STATUS status =
        UtilsGetSystemDetails(hostInfo->manufacturer, sizeof hostInfo->manufacturer, hostInfo->model,
                              sizeof hostInfo->model, hostInfo->processor, sizeof hostInfo->processor,
                              hostInfo->serialNumber, sizeof hostInfo->serialNumber);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get UtilsGetSystemDetails");
        return status;
    }
    status = UtilsGetTotalPhysicalMemory(&hostInfo->RAMSize);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get UtilsGetTotalPhysicalMemory");
        return status;
    }
    status = UtilsGetOSDetails(hostInfo->osName, sizeof hostInfo->osName, hostInfo->releaseVersion,
                               sizeof hostInfo->releaseVersion, &hostInfo->servicepackMajorVersion,
                               &hostInfo->servicepackMinorVersion);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get UtilsGetOSName");
        return status;
    }
    // Starts as unknown, so a successful call that leaves it untouched still maps to
    // VTRL_ARCHITECTURE_UNKNOWN.
    PROCESSOR_ARCHITECTURE architecture = ARCHITECTURE_UNKNOWN;
    status = UtilsGetProcessorInfo(&architecture, &hostInfo->noOfCPUs);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get UtilsGetProcessorInfo");
        return status;
    }
    // Only the platform's x64 and x86 values have library counterparts; every other value becomes
    // unknown.
    switch (architecture) {
    case ARCHITECTURE_x64: hostInfo->systemType = VTRL_ARCHITECTURE_x64; break;
    case ARCHITECTURE_x86: hostInfo->systemType = VTRL_ARCHITECTURE_x86; break;
    default: hostInfo->systemType = VTRL_ARCHITECTURE_UNKNOWN; break;
    }
    // Reached only when all four calls returned success.
    return VTRL_STATUS_SUCCESS;
}
