// The "cssd" base plugin: SATA drives on an ATA interface. It keeps one handle per open drive
// with the drive's IDENTIFY DEVICE data, offers each drive to its extensions (the product lines
// and the SMART extension), and answers the library's operation table for it.
#pragma once

#include "css_epsf.h"
#include "vtrl_framework.h"
#include "vtrl_public.h"
#include "vtrl_types.h"

typedef enum _VTRL_OPERATION_MODE { VTRL_OPERATION_MODE_NORMAL = 0,
                                    VTRL_OPERATION_MODE_DEBUG = 1 } VTRL_OPERATION_MODE;

constexpr u32 CSSD_IDENTIFY_SIZE = 512;
constexpr u32 CSSD_MAX_EXTENSIONS = 5;

typedef struct _cSSDPluginHandle {
    void *vtrlutilsHandle;                         // the platform handle; every command goes through it
    u8 *identifyDeviceBuffer;                      // CSSD_IDENTIFY_SIZE bytes, read once at open
    PVTRL_DEVICE_FEATURES_SUPPORTED featuresSupp;  // spare; null
    VTRL_DEVICE_NAME devName;
    VTRL_DEVICE_TYPE devType;  // the claiming extension's type, else VTRL_DEVICE_TYPE_ATA_NOT_VANTREL
    CSS_EPSF_FT *css_epsf_ft;  // the claiming extension's table (not owned), or null
    VTRL_BOOT_INDICATOR bootIndicator;
    VTRL_OPERATION_MODE opMode;
} cSSDPluginHandle, *PcSSDPluginHandle;

// The registered extensions in registration order; a record whose name is empty is free.
extern VtrlPluginContext extensionPluginRepo[CSSD_MAX_EXTENSIONS];
extern VTRL_OPERATION_MODE cssPluginOpMode;

VTRL_STATUS cssdVtrlInitPlugin(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *cssdReg);

VTRL_STATUS cSSDOpenDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl);
VTRL_STATUS cSSDCloseDevice(VTRL_HANDLE devHandle);
VTRL_STATUS cSSDRegisterPlugin(VtrlPluginContext pluginContext);
VTRL_STATUS cSSDDeregisterPlugin();
VTRL_STATUS cSSDGetDeviceType(VTRL_HANDLE devHandle, VTRL_DEVICE_TYPE *deviceType);
VTRL_STATUS cSSDGetDeviceInterface(VTRL_HANDLE devHandle, VTRL_DEVICE_INTERFACE *devInterface);
VTRL_STATUS cSSDGetHostInterface(VTRL_HANDLE devHandle, VTRL_HOST_INTERFACE *hostInterface);
VTRL_STATUS cSSDIsBootDevice(VTRL_HANDLE devHandle, VTRL_BOOT_INDICATOR *bootIndicator);
// Writes the trimmed serial number, without a terminator, into at least 20 bytes.
VTRL_STATUS cSSDGetSerialNo(VTRL_HANDLE devHandle, u8 *serialNumber);
VTRL_STATUS cSSDGetDeviceAssetInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_ASSET assetInfo);
VTRL_STATUS cSSDGetGeometryInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_GEOMETRY_INFO geoInfo);
VTRL_STATUS cSSDGetDeviceState(VTRL_HANDLE devHandle, VTRL_DEVICE_STATE_INFO *stateInfo);
VTRL_STATUS cSSDGetDeviceStandardVersions(VTRL_HANDLE devHandle, PVTRL_DEVICE_STANDARDS_INFO standardsInfo);
VTRL_STATUS cSSDSendATACommand(VTRL_HANDLE devHandle, PATA_COMMAND ataCmd);
VTRL_STATUS cSSDGetDeviceStatistics(VTRL_HANDLE devHandle, PVTRL_DEVICE_STATISTICS statistics);
VTRL_STATUS cSSDGetPortInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_PORT_INFO portInfo);
VTRL_STATUS cSSDGetDeviceVersions(VTRL_HANDLE devHandle, PVTRL_COMPONENTS_VERSION versionInfo);

// What the geometry of both base plugins starts with: the boot flag and 512-byte blocks.
VTRL_STATUS cSSDGeometryBootAndBlocks(s8 *devName, PVTRL_DEVICE_GEOMETRY_INFO geoInfo);
// The operating system's size of the disk in bytes; a size under one block (a disk that has
// not one block to address) counts as a failure, -1.
VTRL_STATUS cSSDOsDeviceSize(void *vtrlutilsHandle, s8 *devName, u64 *size);

// SMART data with names and ratings (the SMART, self-test and log operations); the drive
// state reads it after a bad SMART status.
VTRL_STATUS cSSDGetDeviceSMARTData(VTRL_HANDLE devHandle, PVTRL_SMART_ATTRIBUTE_LIST data);

// Reads IDENTIFY DEVICE from the drive as it answers now into identifyNow (512 bytes) and
// compares its serial and model numbers with those the handle read at open: a drive swapped
// since is never written to under the old one's name (-14, traced). A failed IDENTIFY is
// returned as it came.
VTRL_STATUS cSSDCheckSameDrive(const cSSDPluginHandle *handle, u8 *identifyNow);

// Another maker's drive as the erase, firmware, SMART and settings operations refuse it: normal
// operation mode and no extension claimed it. Traces "[%s] is not a Vantrel Device".
bool cSSDIsOtherMakersDrive(const cSSDPluginHandle *handle);

// The model number (IDENTIFY words 27-46) and firmware revision (words 23-26) with the bytes of
// each word in reading order, untrimmed and terminated.
typedef s8 CSSD_MODEL_NUMBER[41];
typedef s8 CSSD_FIRMWARE_REVISION[9];
void cSSDModelNumber(const cSSDPluginHandle *handle, CSSD_MODEL_NUMBER model);
void cSSDFirmwareRevision(const cSSDPluginHandle *handle, CSSD_FIRMWARE_REVISION revision);
// IDENTIFY word n of the handle's data.
u16 cSSDIdentifyWord(const cSSDPluginHandle *handle, unsigned n);
// Bytes per logical sector (IDENTIFY words 106, 117-118): 512 unless the drive reports longer ones;
// 0 for a length it reports that no transfer here can carry.
u32 cSSDLogicalSectorBytes(const cSSDPluginHandle *handle);
// Whether text contains token, without regard to case.
bool cSSDContainsIgnoreCase(const s8 *text, const s8 *token);
// Copies text into a field of fieldSize characters: at most fieldSize - 1 and a terminator.
void cSSDCopyText(s8 *field, u32 fieldSize, const s8 *text);
