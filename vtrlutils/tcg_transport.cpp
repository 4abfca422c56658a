#include "tcg_transport.h"

#include <cstring>

#include "ata_cmds.h"
#include "scsi_cmds.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

constexpr u8 kSenseKeyIllegalRequest = 0x05;

u8 senseKeyOf(VTRL_STATUS status) { return status > 0 ? static_cast<u8>((status >> 16) & 0x0F) : 0; }

// libata's answer to a TRUSTED command inside ATA PASS-THROUGH without allow_tpm: ILLEGAL
// REQUEST, INVALID FIELD IN CDB. A drive that fails the command itself answers otherwise
// (ABORTED COMMAND with its registers).
bool refusedBySatLayer(VTRL_STATUS status) { return status == SENSE_STATUS(kSenseKeyIllegalRequest, 0x24, 0x00); }

VTRL_STATUS viaPassThrough(const char *device, void *pDevHandle, bool send, u8 protocol, u16 spSpecific, u8 *block)
{
    // TRANSFER LENGTH counts 512-byte blocks: one.
    return send ? sendATATrustedSendCommand(device, pDevHandle, protocol, 1, spSpecific, block, TCG_TRANSFER_BLOCK_SIZE)
                : sendATATrustedReceiveCommand(device, pDevHandle, protocol, 1, spSpecific, block,
                                               TCG_TRANSFER_BLOCK_SIZE);
}

VTRL_STATUS viaSecurityProtocol(void *pDevHandle, bool send, u8 protocol, u16 spSpecific, u8 *block)
{
    VTRL_SENSE_KCQ kcq = {};
    u32 length = TCG_TRANSFER_BLOCK_SIZE;
    // A shorter answer is complete as SPC allows it; the rest of the block stays zero.
    return send ? eSSDSecurityProtocolOut(pDevHandle, protocol, spSpecific, block, &length, &kcq)
                : eSSDSecurityProtocolIn(pDevHandle, protocol, spSpecific, block, &length, &kcq);
}

void traceAllowTpm()
{
    int allowTpm = 0;
    if (VTRLGetLibataAllowTpm(&allowTpm) == VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "libata.allow_tpm is %d", allowTpm);
    else
        UtilsTraceFunction(LEVEL_DEBUG, "libata.allow_tpm cannot be read");
}

VTRL_STATUS transfer(const char *device, void *pDevHandle, bool send, u8 protocol, u16 spSpecific, u8 *block)
{
    if (!pDevHandle || !block) return VTRL_STATUS_INVALID_PARAMETER;
    if (!send) memset(block, 0, TCG_TRANSFER_BLOCK_SIZE);
    auto *handle = static_cast<PDEVHANDLE_LINUX>(pDevHandle);
    switch (handle->trustedPath) {
    case VTRL_TRUSTED_PATH_ATA_PASS_THROUGH: return viaPassThrough(device, pDevHandle, send, protocol, spSpecific, block);
    case VTRL_TRUSTED_PATH_SECURITY_PROTOCOL: return viaSecurityProtocol(pDevHandle, send, protocol, spSpecific, block);
    case VTRL_TRUSTED_PATH_BLOCKED: return VTRL_STATUS_TCG_BLOCKED_BY_HOST;
    default: break;
    }

    VTRL_STATUS status = viaPassThrough(device, pDevHandle, send, protocol, spSpecific, block);
    if (status == VTRL_STATUS_SUCCESS) handle->trustedPath = VTRL_TRUSTED_PATH_ATA_PASS_THROUGH;
    if (!refusedBySatLayer(status)) return status;

    UtilsTraceFunction(LEVEL_DEBUG, "TRUSTED %s refused inside ATA PASS-THROUGH; trying SECURITY PROTOCOL %s",
                       send ? "SEND" : "RECEIVE", send ? "OUT" : "IN");
    if (!send) memset(block, 0, TCG_TRANSFER_BLOCK_SIZE);
    status = viaSecurityProtocol(pDevHandle, send, protocol, spSpecific, block);
    if (senseKeyOf(status) == kSenseKeyIllegalRequest) {
        UtilsTraceFunction(LEVEL_DEBUG, "SECURITY PROTOCOL %s refused too (status 0x%x)", send ? "OUT" : "IN",
                           static_cast<unsigned>(status));
        traceAllowTpm();
        // A USB bridge is no libata host: its refusal is its own, and allow_tpm cannot help.
        if (handle->hostInterface == VTRL_HOST_INTERFACE_USB) return status;
        handle->trustedPath = VTRL_TRUSTED_PATH_BLOCKED;
        return VTRL_STATUS_TCG_BLOCKED_BY_HOST;
    }
    // Any verdict other than a refusal came from the drive: the translation carries the commands.
    if (status >= 0) handle->trustedPath = VTRL_TRUSTED_PATH_SECURITY_PROTOCOL;
    return status;
}

}  // namespace

VTRL_STATUS tcgIfSend(const char *device, void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *block)
{
    return transfer(device, pDevHandle, true, securityProtocol, spSpecific, block);
}

VTRL_STATUS tcgIfRecv(const char *device, void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *block)
{
    return transfer(device, pDevHandle, false, securityProtocol, spSpecific, block);
}
