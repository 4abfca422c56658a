// How TCG security protocol blocks reach a SATA drive on Linux. TRUSTED SEND/RECEIVE go inside
// ATA PASS-THROUGH (16) first. libata refuses those unless the kernel was booted with
// libata.allow_tpm=1, but translates the SCSI SECURITY PROTOCOL OUT/IN into the same TRUSTED
// commands for a drive that reports the Trusted Computing feature set; so a refusal moves the
// exchange there. The path that worked is kept in the platform handle. When the host refuses
// both, every transfer answers VTRL_STATUS_TCG_BLOCKED_BY_HOST.
#pragma once

#include "vtrl_types.h"

// One 512-byte block to (IF-SEND) or from (IF-RECV) the drive's security protocol, with the
// protocol's SP-specific field (the TCG ComID). IF-RECV zeroes the block first.
constexpr u32 TCG_TRANSFER_BLOCK_SIZE = 512;
VTRL_STATUS tcgIfSend(const char *device, void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *block);
VTRL_STATUS tcgIfRecv(const char *device, void *pDevHandle, u8 securityProtocol, u16 spSpecific, u8 *block);
