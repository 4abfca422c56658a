// TCG Storage security of a SATA drive (TCG Core, Opal SSC 2): the security protocol list,
// Level 0 discovery, the Opal activation check, sessions to the Admin SP, and the PSID revert
// that crypto-erases a drive. Each exchange is one of a few fixed request images; replies are
// read token by token, in every encoding the TCG Core allows.
//
// Every operation takes the open device's type, its name and its platform handle (from the
// device layer, vtrl_device.h) and refuses VTRL_DEVICE_TYPE_ATA_NOT_VANTREL with -12 before it
// sends anything; null pointers are -3. A failed TRUSTED SEND/RECEIVE is returned as it came;
// VTRL_STATUS_TCG_BLOCKED_BY_HOST says the kernel let neither form of them through (see
// tcg_transport.h), which callers must not report as an unsecured drive.
//
// Sessions live only inside checkOpalActivation and psidRevertOpt, and every session opened is
// ended before they return. Two of these sequences must not run on one drive at once: they share
// the ComID, and the activation check's stack reset ends any session open on it.
#pragma once

#include "vtrl_public.h"
#include "vtrl_types.h"

// Level 0 discovery records as callers declare them. They are not the wire image (the Level 0
// header is 48 bytes on the wire); the operations that take one leave it untouched.
typedef struct _tcgFeatureDescriptor {
    u16 FeatureCode;
    u8 reserved : 4;
    u8 version : 4;
    u8 length;  // feature-dependent bytes after the 4-byte descriptor header
    u8 featureDependentData[1];
} tcgFeatureDescriptor;

typedef struct _tcgLevel0DiscoverResponse {
    u32 parameterDataLength;
    u16 majorVersion;
    u16 minorVersion;
    tcgFeatureDescriptor descriptor[1];
} tcgLevel0DiscoverResponse;

// The ComID of every session exchange and of the stack reset.
constexpr u32 TCG_SESSION_COMID = 0x7FFE;
// The most protocol identifiers securityGetSupportedProtocols stores: the size of
// VTRL_DEVICE_SECURITY_INFO's list.
constexpr u16 TCG_MAX_SUPPORTED_PROTOCOLS = 16;
// A PSID is the 32 characters printed on the drive's label.
constexpr u32 TCG_PSID_LENGTH = 32;

// The drive's security protocol identifiers (protocol 0), in the drive's order, into
// supportedProtocols, which holds TCG_MAX_SUPPORTED_PROTOCOLS entries; *numProtocols is the
// number stored (a longer list is cut there). 0 also for an empty list.
VTRL_STATUS securityGetSupportedProtocols(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle,
                                          u16 *numProtocols, u8 *supportedProtocols);

// 0 when Level 0 discovery lists the Opal SSC V2.00 feature, -1 when it does not. A feature
// descriptor counts only when it lies wholly inside the data the drive returned.
VTRL_STATUS tcgLevel0Discovery(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 bufferSize,
                               tcgLevel0DiscoverResponse *response);

// The Locking feature's Locked bit into *isDriveLocked (false first); 0 when the feature is
// listed, -1 when it is not.
VTRL_STATUS isDriveLocked(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 bufferSize,
                          tcgLevel0DiscoverResponse *response, VTRL_BOOL *isDriveLocked);

// The Locking feature's LockingEnabled bit into *enabled (false first): set while the Locking SP
// is activated, clear once a revert has taken it back. 0 when the feature is listed with its
// flags, -1 when it is not.
VTRL_STATUS tcgLockingEnabled(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, VTRL_BOOL *enabled);

// STACK_RESET of comID (protocol 2): 0, or -198 when the TPer does not report it done.
VTRL_STATUS tcgStackReset(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 comID);

// A read-write session to the Admin SP, as Anybody or (isPsidSession) authenticated by the PSID
// authority with the first 32 characters of psidLabel. *sessionId: the TPer's session number.
// -214 when the TPer refuses the PSID (NOT_AUTHORIZED), -199 when it refuses otherwise or its
// answer cannot be read; in the latter case (and when the request could not be sent) a session
// the TPer may have started is ended by a stack reset of comID.
VTRL_STATUS tcgOpenSession(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 comID,
                           VTRL_BOOL isPsidSession, u32 *sessionId, const char *psidLabel);

// Ends the session: 0, or -200 when the TPer does not answer with its own end of session.
VTRL_STATUS tcgCloseSession(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 comID,
                            u32 sessionId);

// 0 when the Locking SP is activated (life cycle Manufactured) and the PSID authority is
// enabled; -192 when not; a failed command's status otherwise.
VTRL_STATUS checkOpalActivation(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle);

// Reverts the TPer with the PSID authority: the drive's data is cryptographically erased and
// its Locking SP returns to Manufactured-Inactive. 0 when the TPer reports the Revert done;
// -199 for a PSID it refuses (no Revert is sent); -1 when the Revert fails; -3 for a label
// shorter than 32 characters.
VTRL_STATUS psidRevertOpt(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, const char *psidLabel);
