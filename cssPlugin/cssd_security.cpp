// The drive's TCG security as the erase utility shows it, and the PSID revert that crypto-erases
// an Opal drive.
#include <algorithm>
#include <cstring>

#include "cssd_settings.h"
#include "tcg_security.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

constexpr u32 kDiscoveryBufferSize = 512;
constexpr u8 kProtocolTcg = 0x02;  // TCG's own protocol: ComID management, and Opal behind it

cSSDPluginHandle *pluginHandle(VTRL_HANDLE devHandle) { return static_cast<cSSDPluginHandle *>(devHandle); }

// IDENTIFY word 48 bit 0: the Trusted Computing feature set.
bool trustedComputing(const cSSDPluginHandle *handle) { return cSSDIdentifyBit(handle, 48, 0); }

}  // namespace

VTRL_STATUS cSSDGetSecurityInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_SECURITY_INFO securityInfo)
{
    TraceScope scope(__func__);
    if (!devHandle || !securityInfo) return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    if (!trustedComputing(handle)) {
        securityInfo->isDriveLocked = VTRL_FALSE;
        securityInfo->isDriveSecurityActivated = VTRL_FALSE;
        securityInfo->noOfProtocols = 0;
        return VTRL_STATUS_SUCCESS;
    }
    // Into a list of our own first: a failed query leaves the caller's record as it was.
    u8 protocols[TCG_MAX_SUPPORTED_PROTOCOLS] = {};
    u16 count = 0;
    VTRL_STATUS status =
        securityGetSupportedProtocols(handle->devType, handle->devName, handle->vtrlutilsHandle, &count, protocols);
    if (status != VTRL_STATUS_SUCCESS) return status;
    count = std::min<u16>(count, sizeof securityInfo->supportedProtocols);
    memcpy(securityInfo->supportedProtocols, protocols, count);
    securityInfo->noOfProtocols = count;

    tcgLevel0DiscoverResponse response = {};
    const bool activated =
        tcgLevel0Discovery(handle->devType, handle->devName, handle->vtrlutilsHandle, kDiscoveryBufferSize,
                           &response) == VTRL_STATUS_SUCCESS &&
        checkOpalActivation(handle->devType, handle->devName, handle->vtrlutilsHandle) == VTRL_STATUS_SUCCESS;
    securityInfo->isDriveSecurityActivated = activated ? VTRL_TRUE : VTRL_FALSE;
    return isDriveLocked(handle->devType, handle->devName, handle->vtrlutilsHandle, kDiscoveryBufferSize, &response,
                         &securityInfo->isDriveLocked);
}

VTRL_STATUS cSSDPSIDRevert(VTRL_HANDLE devHandle, const char *psidLabel)
{
    TraceScope scope(__func__);
    // A label shorter than a PSID would be read past its end; nothing is sent for it.
    if (!devHandle || !psidLabel || strnlen(psidLabel, TCG_PSID_LENGTH) < TCG_PSID_LENGTH)
        return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    if (!trustedComputing(handle)) {
        UtilsTraceFunction(LEVEL_DEBUG, " Trusted Command Set is not supported ");
        return VTRL_STATUS_ATA_TRUSTED_NOT_SUPPORTED;
    }
    UtilsTraceFunction(LEVEL_DEBUG, " Trusted Command Set is  supported ");

    u8 protocols[TCG_MAX_SUPPORTED_PROTOCOLS] = {};
    u16 count = 0;
    VTRL_STATUS status =
        securityGetSupportedProtocols(handle->devType, handle->devName, handle->vtrlutilsHandle, &count, protocols);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const u8 *begin = protocols, *end = protocols + std::min<u16>(count, TCG_MAX_SUPPORTED_PROTOCOLS);
    if (std::find(begin, end, kProtocolTcg) == end) {
        UtilsTraceFunction(LEVEL_DEBUG, " TCG Protocol is not supported ");
        return VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED;
    }
    UtilsTraceFunction(LEVEL_DEBUG, " TCG Protocol is supported ");

    tcgLevel0DiscoverResponse response = {};
    status = tcgLevel0Discovery(handle->devType, handle->devName, handle->vtrlutilsHandle, kDiscoveryBufferSize,
                                &response);
    // A host that blocks the exchange says nothing about the drive's TCG version.
    if (status == VTRL_STATUS_TCG_BLOCKED_BY_HOST) return status;
    if (status != VTRL_STATUS_SUCCESS) return VTRL_STATUS_TCG_VERSION_2_NOT_SUPPORTED;
    status = checkOpalActivation(handle->devType, handle->devName, handle->vtrlutilsHandle);
    if (status != VTRL_STATUS_SUCCESS) return status;
    return psidRevertOpt(handle->devType, handle->devName, handle->vtrlutilsHandle, psidLabel);
}
