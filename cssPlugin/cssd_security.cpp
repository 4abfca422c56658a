// The drive's TCG security as the erase utility shows it, and the PSID revert that crypto-erases
// an Opal drive.
#include <algorithm>
#include <cstring>

#include "cssd_settings.h"
#include "tcg_security.h"
#include "trace_scope.h"
#include "utils_signals.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

constexpr u32 kDiscoveryBufferSize = 512;
constexpr u8 kProtocolTcg = 0x02;  // TCG's own protocol: ComID management, and Opal behind it

cSSDPluginHandle *pluginHandle(VTRL_HANDLE devHandle) { return static_cast<cSSDPluginHandle *>(devHandle); }

// IDENTIFY word 48 bit 0: the Trusted Computing feature set.
bool trustedComputing(const cSSDPluginHandle *handle) { return cSSDIdentifyBit(handle, 48, 0); }

enum class Locking { Enabled,
                     Disabled,
                     Unknown };

// The Locking feature's LockingEnabled bit, believed when two answers in a row agree: one
// garbled Level 0 answer must not turn a failed revert into a success.
Locking lockingNow(cSSDPluginHandle *handle)
{
    Locking previous = Locking::Unknown;
    for (int attempt = 0; attempt < 4; ++attempt) {
        VTRL_BOOL enabled = VTRL_FALSE;
        if (tcgLockingEnabled(handle->devType, handle->devName, handle->vtrlutilsHandle, &enabled) !=
            VTRL_STATUS_SUCCESS) {
            previous = Locking::Unknown;
            UtilsSleep(1);
            continue;
        }
        const Locking now = enabled ? Locking::Enabled : Locking::Disabled;
        if (now == previous) return now;
        previous = now;
    }
    return Locking::Unknown;
}

// Whether the revert happened, whatever its answer said: a reverted drive's Locking SP is no
// longer activated, so Level 0 discovery shows locking disabled.
VTRL_STATUS settleRevert(cSSDPluginHandle *handle, VTRL_STATUS reverted)
{
    switch (lockingNow(handle)) {
    case Locking::Disabled:
        if (reverted != VTRL_STATUS_SUCCESS)
            UtilsTraceFunction(LEVEL_DEBUG, " The revert's answer failed, but locking is now disabled: reverted");
        return VTRL_STATUS_SUCCESS;
    case Locking::Enabled:
        return reverted == VTRL_STATUS_SUCCESS ? VTRL_STATUS_REVERT_NOT_DONE : reverted;
    default:
        // Unreadable now: the revert's own answer stands when the drive gave one.
        if (reverted == VTRL_STATUS_SUCCESS || reverted == VTRL_STATUS_FAILURE ||
            reverted == VTRL_STATUS_TCG_SESSION_OPEN_FAILED)
            return reverted;
        return VTRL_STATUS_OUTCOME_UNKNOWN;
    }
}

// A revert changes what IDENTIFY reports (the ATA security a drive may still hold): the
// handle's copy follows, so that what is read of the drive afterwards is what it is now.
void refreshIdentify(cSSDPluginHandle *handle)
{
    u8 identify[CSSD_IDENTIFY_SIZE];
    if (cSSDCheckSameDrive(handle, identify) == VTRL_STATUS_SUCCESS)
        memcpy(handle->identifyDeviceBuffer, identify, sizeof identify);
}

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
    // The drive that holds the running system is never reverted, as it is never erased; the
    // questions above only read, and no session is opened for such a drive.
    unsigned char bootable = 0;
    if (VTRLIsBootDevice(handle->devName, &bootable) != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Skipping [%s] : Unable to figure out boot status of device", handle->devName);
        return VTRL_STATUS_UNABLE_TO_GET_BOOT_STATUS;
    }
    if (bootable == 1) {
        UtilsTraceFunction(LEVEL_DEBUG, "Skipping [%s] : Erase on Boot device is not allowed", handle->devName);
        return VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE;
    }
    status = checkOpalActivation(handle->devType, handle->devName, handle->vtrlutilsHandle);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // The drive that answers is still the one opened, and the operator has not asked to stop.
    u8 identifyNow[CSSD_IDENTIFY_SIZE];
    status = cSSDCheckSameDrive(handle, identifyNow);
    if (status != VTRL_STATUS_SUCCESS) return status;
    if (UtilsStopRequested()) return VTRL_STATUS_USER_CANCELLED;
    status = psidRevertOpt(handle->devType, handle->devName, handle->vtrlutilsHandle, psidLabel);
    // A PSID the drive refused started nothing.
    if (status == VTRL_STATUS_PSID_NOT_ACCEPTED) return status;
    status = settleRevert(handle, status);
    if (status == VTRL_STATUS_SUCCESS) refreshIdentify(handle);
    return status;
}
