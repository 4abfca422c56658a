// Device access on Linux: disk enumeration from /sys/block, device handles, interface
// classification, SCSI pass-through over SG_IO and ATA PASS-THROUGH (16) on top of it.
// Everything reaches the system through vtrl_host.h.
#pragma once

#include "vtrl_front.h"
#include "vtrl_public.h"
#include "vtrl_types.h"

typedef enum _VTRLIO_FILE_MODE {
    SIOFM_READ_ONLY = 0,
    SIOFM_WRITE_ONLY = 1,
    SIOFM_READWRITE = 2,
    SIOFM_FILE_READ_ONLY = 3,
    SIOFM_FILE_WRITE_ONLY = 4,
    SIOFM_FILE_READWRITE = 5
} VTRLIO_FILE_MODE;

typedef enum _VTRLIO_ACCESS_TYPE { ACCESS_ASYNCHRONOUS = 0,
                                   ACCESS_SYNCHRONOUS = 1 } VTRLIO_ACCESS_TYPE;

typedef enum _VTRL_UTILS_DEVICE_IOCTL_COMMAND {
    DISK_UPDATE_PROPERTIES_COMMAND = 0,
    GET_DISK_GEOMETRY_COMMAND = 1
} VTRL_UTILS_DEVICE_IOCTL_COMMAND;

typedef struct _DEVHANDLE_LINUX {
    int devDesc;
    s8 osDeviceName[256];
    u64 maxTransferLen;  // bytes; 0 when unknown (then no data command is sent)
    void *deviceLock;    // reserved
    VTRL_HOST_INTERFACE hostInterface;
    VTRL_DEVICE_INTERFACE devInterface;
    // The tag of the product-line extension that recognised the drive and claimed the maker's
    // vendor command channel on it (sctpClaimChannel); empty for every other drive. It dies
    // with the handle, so a reopened or replaced drive starts unclaimed.
    s8 vendorChannelClaim[16];
    // How TRUSTED SEND/RECEIVE reach the drive on this host, once an exchange has shown it
    // (a VTRL_TRUSTED_PATH); the kernel's verdict cannot change while the handle lives.
    u8 trustedPath;
} DEVHANDLE_LINUX, *PDEVHANDLE_LINUX;

typedef enum _VTRL_TRUSTED_PATH {
    VTRL_TRUSTED_PATH_UNKNOWN = 0,
    VTRL_TRUSTED_PATH_ATA_PASS_THROUGH = 1,   // TRUSTED SEND/RECEIVE inside ATA PASS-THROUGH (16)
    VTRL_TRUSTED_PATH_SECURITY_PROTOCOL = 2,  // SCSI SECURITY PROTOCOL IN/OUT, translated by the SATL
    VTRL_TRUSTED_PATH_BLOCKED = 3             // the host refuses both
} VTRL_TRUSTED_PATH;

// Enumeration and names
VTRL_STATUS VTRLUtilsEnumerateDevices(VTRL_DEVICE_NAME *devices, u32 *pNumDevices);
VTRL_STATUS VTRLGetOSName(s8 *osName, s8 *displayName);
VTRL_STATUS VTRLGetDisplayName(s8 *displayName, s8 *osName);
int VTRLCompareDisplayNames(char *src, char *dst);
VTRL_STATUS VTRLGetFriendlyName(char *osName, char *dispName);

// Handles
VTRL_STATUS VTRLOpenDevice(char *pcDevName, VTRLIO_FILE_MODE mode, VTRLIO_ACCESS_TYPE type, void **ppDevHandle);
VTRL_STATUS VTRLCloseDevice(void *pDevHandle);
VTRL_STATUS VTRLUtilsGetDeviceInterface(void *pHandle, VTRL_DEVICE_INTERFACE *devInterface);
VTRL_HOST_INTERFACE VTRLGetHostInterfaceForDevice(void *pDevHandle);
VTRL_HOST_INTERFACE getHostInterfaceForDevice(void *pHandle);

// Commands. For DXT_DATA_IN, *puiBufferSize comes back as the number of bytes the device
// sent (the rest of the buffer is zeroed), or 0 when the status was not GOOD and the buffer
// was left untouched; *puiSenseLength as the number of sense bytes the driver wrote.
VTRL_STATUS VTRLExecuteSCSICommand(void *pDevHandle, DATA_XFER_TYPE DataType, unsigned char *pucCDB,
                                   unsigned int uiCDBLength, unsigned char *pucDataBuffer,
                                   unsigned int *puiBufferSize, int *pStatus, unsigned char *pucSenseBuffer,
                                   unsigned int *puiSenseLength);
VTRL_STATUS VTRLExecuteSCSICommandEx(void *pDevHandle, DATA_XFER_TYPE DataType, unsigned char *pucCDB,
                                     unsigned int uiCDBLength, unsigned char *pucDataBuffer,
                                     unsigned int *puiBufferSize, int *pStatus, unsigned char *pucSenseBuffer,
                                     unsigned int *puiSenseLength, unsigned int timeout);
VTRL_STATUS VTRLExecuteSATACommand(void *pDevHandle, void *ataCmd);
VTRL_STATUS VTRLUtilsExecuteDeviceIOCTLCommand(void *pDevHandle, void *inBuffer, u64 inBufferLen, void *outBuffer,
                                               u64 outBufferLen, VTRL_UTILS_DEVICE_IOCTL_COMMAND devIoctlCmd);

// Questions about a disk
VTRL_STATUS VTRLIsBootDevice(char *pcDevName, unsigned char *bootable);
VTRL_STATUS VTRLUtilsGetDeviceSize(void *pDevHandle, char *devName, u64 *size);
// What uses a disk (VTRLGetDiskUsers) and libata.allow_tpm (VTRLGetLibataAllowTpm): vtrl_front.h.

// The ATA registers a SAT layer returns in its sense data, in ATA field order.
typedef struct _VTRL_ATA_RETURN_REGS {
    u8 error;
    u8 status;
    u8 device;
    u16 count;  // COUNT(15:0)
    u64 lba;    // LBA(47:0)
    bool extend;
    // Fixed sense carries only the low bytes: these say the upper ones were non-zero, or
    // (older Linux kernels) that no LBA was returned at all.
    bool countUpperNonZero;
    bool lbaUpperNonZero;
    bool lbaUnknown;
} VTRL_ATA_RETURN_REGS;

// Finds the returned registers in sense data of any form a SAT layer sends: descriptor sense
// with the ATA Status Return descriptor, or fixed sense (SAT placement or the placement of
// older Linux kernels). Bytes at or beyond senseLen count as absent. false when none is found.
bool VTRLDecodeAtaReturnRegisters(const u8 *sense, u32 senseLen, VTRL_ATA_RETURN_REGS *regs);
