// The plugin side of the device library: the operation table every plugin fills (53 slots), the
// registration record, the registry and the entry points through which the plugins register.
#pragma once

#include "vtrl_public.h"
#include "vtrl_types.h"
#include "vtrllib.h"

// ---- The operation table ----
//
// A plugin's slots receive its own per-device handle (VTRL_HANDLE, as its vtmiOpenDevice returned
// it) first. A null slot means "not supported"; the library answers -53 for it.

typedef struct _VTMI VTMI;

typedef VTRL_STATUS (*VTMIEnumerateDevices)(VTRL_DEVICE_TYPE deviceType, VTRL_DEVICE_NAME *devices, u32 *numDevices);
// vtmiHdl is the table the library will dispatch this device's operations through; a base plugin
// hands it to its extensions, which may replace slots in it for this device alone.
typedef VTRL_STATUS (*VTMIOpenDevice)(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl);
typedef VTRL_STATUS (*VTMICloseDevice)(VTRL_HANDLE devHandle);
typedef VTRL_STATUS (*VTMIGetDeviceAssetInfo)(VTRL_HANDLE devHandle, PVTRL_DEVICE_ASSET assetInfo);
typedef VTRL_STATUS (*VTMIGetDeviceStatistics)(VTRL_HANDLE devHandle, PVTRL_DEVICE_STATISTICS statistics);
typedef VTRL_STATUS (*VTMIGetDeviceState)(VTRL_HANDLE devHandle, VTRL_DEVICE_STATE_INFO *stateInfo);
typedef VTRL_STATUS (*VTMIGetGeometryInfo)(VTRL_HANDLE devHandle, PVTRL_DEVICE_GEOMETRY_INFO geoInfo);
typedef VTRL_STATUS (*VTMIGetPortInfo)(VTRL_HANDLE devHandle, PVTRL_DEVICE_PORT_INFO portInfo);
typedef VTRL_STATUS (*VTMIGetDeviceVersions)(VTRL_HANDLE devHandle, PVTRL_COMPONENTS_VERSION versionInfo);
typedef VTRL_STATUS (*VTMIGetDeviceJobInfo)(VTRL_HANDLE devHandle, JOB_OPERATION_TYPE jobType, VTRL_JOB *job);
typedef VTRL_STATUS (*VTMIGetFWImageInfo)(VTRL_HANDLE devHandle, s8 *imageFileName, PVTRL_FW_IMAGE_INFO fwImageInfo);
typedef VTRL_STATUS (*VTMIValidateFWImage)(VTRL_HANDLE devHandle, s8 *imageFileName,
                                           PVTRL_DEVICE_FW_UPDATE_STATUS validationStatus);
typedef VTRL_STATUS (*VTMIUpdateFirmware)(VTRL_HANDLE devHandle, s8 *imageFileName, u8 activatemode, VTRL_JOB job);
typedef VTRL_STATUS (*VTMIGetEraseInfo)(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode, VTRL_ERASE_INFO *eraseInfo);
typedef VTRL_STATUS (*VTMISecureErase)(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode,
                                       VTRL_ERASE_PARAMETERS eraseParameters, VTRL_JOB job);
typedef VTRL_STATUS (*VTMISelfTest)(VTRL_HANDLE devHandle, VTRL_SELF_TEST_TYPE type, u32 *pollingTime, VTRL_JOB job);
typedef VTRL_STATUS (*VTMIGetDeviceSMARTData)(VTRL_HANDLE devHandle, PVTRL_SMART_ATTRIBUTE_LIST data);
typedef VTRL_STATUS (*VTMIGetNativeMaxLBA)(VTRL_HANDLE devHandle, u64 *originalMAXLBA);
typedef VTRL_STATUS (*VTMISetMaxLBA)(VTRL_HANDLE devHandle, u64 newMaxLBA, u8 *bIspowerCycleRequired);
typedef VTRL_STATUS (*VTMIGetATALogDirectory)(VTRL_HANDLE devHandle, PVTRL_ATA_LOG_DIRECTORY logDirectory);
typedef VTRL_STATUS (*VTMIGetATALogPages)(VTRL_HANDLE devHandle, u8 logAddress, u16 startLogPage, u16 noOfPages,
                                          void *plogData, u32 bufferSize);
typedef VTRL_STATUS (*VTMIGetOperationalInfo)(VTRL_HANDLE devHandle, u8 parameterNamesOnly,
                                              PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST paramList);
typedef VTRL_STATUS (*VTMISetOperationalInfo)(VTRL_HANDLE devHandle, PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST updateList);
typedef VTRL_STATUS (*VTMISendATACommand)(VTRL_HANDLE devHandle, PATA_COMMAND ataCmd);
typedef VTRL_STATUS (*VTMISendSCSICommand)(VTRL_HANDLE devHandle, PSCSI_COMMAND scsiCmd);
typedef VTRL_STATUS (*VTMISendNVMeAdminCommand)(VTRL_HANDLE devHandle, PNVME_COMMAND nvmeCmd);
typedef VTRL_STATUS (*VTMILocateDevice)(VTRL_HANDLE devHandle, VTRL_DEVICE_LOCATE_OP locateOperation);
typedef VTRL_STATUS (*VTMIGetDeviceProtectionInfo)(VTRL_HANDLE devHandle, PVTRL_DEVICE_PROTECTION_INFO protectionInfo);
typedef VTRL_STATUS (*VTMIFormatDevice)(VTRL_HANDLE devHandle, VTRL_DEVICE_PROTECTION_TYPE protectionType,
                                        PVTRL_FORMAT_INIT_PATTERN initPattern, VTRL_DEVICE_BLOCK_SIZE blockSize,
                                        s64 maxLba, u8 quickFormat, VTRL_JOB job);
typedef VTRL_STATUS (*VTMICreateSupportArchive)(VTRL_HANDLE devHandle, char *filePath, u16 arcFileNameLen,
                                                char *archiveFileName, VTRL_JOB job);
typedef VTRL_STATUS (*VTMIGetDeviceLogCount)(VTRL_HANDLE devHandle, VTRL_LOG_PAGE_TYPE pageType, u16 *numEntries);
typedef VTRL_STATUS (*VTMIGetDeviceLog)(VTRL_HANDLE devHandle, PVTRL_LOG_DATA data);
typedef VTRL_STATUS (*VTMIGetDeviceAssertInfo)(VTRL_HANDLE devHandle, VTRL_DEVICE_ASSERT_INFO *assertInfo);
typedef VTRL_STATUS (*VTMIQueryBlinkStatus)(VTRL_HANDLE devHandle, u8 *blinkStatus);
typedef VTRL_STATUS (*VTMIEraseDumpTrace)(VTRL_HANDLE devHandle);
typedef VTRL_STATUS (*VTMIGetDumptrace)(VTRL_HANDLE devHandle, char *filePath, u16 binFileNameLen, char *binFileName,
                                        VTRL_JOB job);
// A base plugin receives the record of each of its extensions, an extension the record of its base.
typedef VTRL_STATUS (*VTMIRegisterPlugin)(VtrlPluginContext pluginContext);
typedef VTRL_STATUS (*VTMIDeregisterPlugin)();
typedef VTRL_STATUS (*VTMIGetDeviceType)(VTRL_HANDLE devHandle, VTRL_DEVICE_TYPE *deviceType);
typedef VTRL_STATUS (*VTMIGetDeviceInterface)(VTRL_HANDLE devHandle, VTRL_DEVICE_INTERFACE *devInterface);
typedef VTRL_STATUS (*VTMIGetHostInterface)(VTRL_HANDLE devHandle, VTRL_HOST_INTERFACE *hostInterface);
typedef VTRL_STATUS (*VTMIGetDeviceStandardVersions)(VTRL_HANDLE devHandle, PVTRL_DEVICE_STANDARDS_INFO standardsInfo);
typedef VTRL_STATUS (*VTMIGetDeviceSupportedFeatures)(VTRL_HANDLE devHandle, PVTRL_DEVICE_FEATURES_SUPPORTED featuresSupp);
typedef VTRL_STATUS (*VTMIGetDCOChangeableFeatures)(VTRL_HANDLE devHandle, PVTRL_DEVICE_DCO_CHANGEABLE_FEATURES features);
typedef VTRL_STATUS (*VTMIIssueStandByImmediate)(VTRL_HANDLE devHandle);
typedef VTRL_STATUS (*VTMIIsBootDevice)(VTRL_HANDLE devHandle, VTRL_BOOT_INDICATOR *bootIndicator);
typedef VTRL_STATUS (*VTMIGetSerialNo)(VTRL_HANDLE devHandle, u8 *serialNumber);
typedef VTRL_STATUS (*VTMIReadLBA)(VTRL_HANDLE devHandle, u64 startLBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen);
typedef VTRL_STATUS (*VTMIWriteLBA)(VTRL_HANDLE devHandle, u64 startLBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen);
typedef VTRL_STATUS (*VTMIPSIDRevert)(VTRL_HANDLE devHandle, const char *psidLabel);
typedef VTRL_STATUS (*VTMIGetSecurityInfo)(VTRL_HANDLE devHandle, PVTRL_DEVICE_SECURITY_INFO securityInfo);
typedef VTRL_STATUS (*VTMISendDebugCommand)(VTRL_HANDLE devHandle, VTRL_CONTROL_CODE controlCode, void *inBuffer,
                                            u32 inBufferSize, void *outBuffer, u32 *outBufferSize);
typedef VTRL_STATUS (*VTMIGetJobForOperation)(VTRL_HANDLE devHandle, VTRL_ERASE_MODE eraseMode,
                                              JOB_OPERATION_TYPE operationType, VTRL_JOB *job);

struct _VTMI {
    VTMIEnumerateDevices vtmiEnumerateDevices;                      //  1
    VTMIOpenDevice vtmiOpenDevice;                                  //  2
    VTMICloseDevice vtmiCloseDevice;                                //  3
    VTMIGetDeviceAssetInfo vtmiGetDeviceAssetInfo;                  //  4
    VTMIGetDeviceStatistics vtmiGetDeviceStatistics;                //  5
    VTMIGetDeviceState vtmiGetDeviceState;                          //  6
    VTMIGetGeometryInfo vtmiGetGeometryInfo;                        //  7
    VTMIGetPortInfo vtmiGetPortInfo;                                //  8
    VTMIGetDeviceVersions vtmiGetDeviceVersions;                    //  9
    VTMIGetDeviceJobInfo vtmiGetDeviceJobInfo;                      // 10
    VTMIGetFWImageInfo vtmiGetFWImageInfo;                          // 11
    VTMIValidateFWImage vtmiValidateFWImage;                        // 12
    VTMIUpdateFirmware vtmiUpdateFirmware;                          // 13
    VTMIGetEraseInfo vtmiGetEraseInfo;                              // 14
    VTMISecureErase vtmiSecureErase;                                // 15
    VTMISelfTest vtmiSelfTest;                                      // 16
    VTMIGetDeviceSMARTData vtmiGetDeviceSMARTData;                  // 17
    VTMIGetNativeMaxLBA vtmiGetNativeMaxLBA;                        // 18
    VTMISetMaxLBA vtmiSetMaxLBA;                                    // 19
    VTMIGetATALogDirectory vtmiGetATALogDirectory;                  // 20
    VTMIGetATALogPages vtmiGetATALogPages;                          // 21
    VTMIGetOperationalInfo vtmiGetOperationalInfo;                  // 22
    VTMISetOperationalInfo vtmiSetOperationalInfo;                  // 23
    VTMISendATACommand vtmiSendATACommand;                          // 24
    VTMISendSCSICommand vtmiSendSCSICommand;                        // 25
    VTMISendNVMeAdminCommand vtmiSendNVMeAdminCommand;              // 26
    VTMILocateDevice vtmiLocateDevice;                              // 27
    VTMIGetDeviceProtectionInfo vtmiGetDeviceProtectionInfo;        // 28
    VTMIFormatDevice vtmiFormatDevice;                              // 29
    VTMICreateSupportArchive vtmiCreateSupportArchive;              // 30
    VTMIGetDeviceLogCount vtmiGetDeviceLogCount;                    // 31
    VTMIGetDeviceLog vtmiGetDeviceLog;                              // 32
    VTMIGetDeviceAssertInfo vtmiGetDeviceAssertInfo;                // 33
    VTMIQueryBlinkStatus vtmiQueryBlinkStatus;                      // 34
    VTMIEraseDumpTrace vtmiEraseDumpTrace;                          // 35
    VTMIGetDumptrace vtmiGetDumptrace;                              // 36
    VTMIRegisterPlugin vtmiRegisterPlugin;                          // 37
    VTMIDeregisterPlugin vtmiDeregisterPlugin;                      // 38
    VTMIGetDeviceType vtmiGetDeviceType;                            // 39
    VTMIGetDeviceInterface vtmiGetDeviceInterface;                  // 40
    VTMIGetHostInterface vtmiGetHostInterface;                      // 41
    VTMIGetDeviceStandardVersions vtmiGetDeviceStandardVersions;    // 42
    VTMIGetDeviceSupportedFeatures vtmiGetDeviceSupportedFeatures;  // 43
    VTMIGetDCOChangeableFeatures vtmiGetDCOChangeableFeatures;      // 44
    VTMIIssueStandByImmediate vtmiIssueStandByImmediate;            // 45
    VTMIIsBootDevice vtmiIsBootDevice;                              // 46
    VTMIGetSerialNo vtmiGetSerialNo;                                // 47
    VTMIReadLBA vtmiReadLBA;                                        // 48
    VTMIWriteLBA vtmiWriteLBA;                                      // 49
    VTMIPSIDRevert vtmiPSIDRevert;                                  // 50
    VTMIGetSecurityInfo vtmiGetSecurityInfo;                        // 51
    VTMISendDebugCommand vtmiSendDebugCommand;                      // 52
    VTMIGetJobForOperation vtmiGetJobForOperation;                  // 53
};
static_assert(sizeof(VTMI) == 53 * sizeof(void *), "the operation table has 53 slots");

// ---- Registration ----

typedef enum _VTRL_PLUGIN_TYPE { VTRL_PLUGIN_TYPE_BASE = 0,
                                 VTRL_PLUGIN_TYPE_EXTENSION = 1 } VTRL_PLUGIN_TYPE;

constexpr u32 VTRL_PLUGIN_NAME_SIZE = 32;

// The registration record a plugin's entry point fills. Names compare without regard to case.
struct _VtrlPluginContext {
    VTRL_PLUGIN_TYPE pluginType;
    s8 pluginName[VTRL_PLUGIN_NAME_SIZE];  // empty: an empty record
    VTRL_DEVICE_TYPE deviceType;           // the family the plugin serves
    VTMI pluginHdl;
    s8 basePluginName[VTRL_PLUGIN_NAME_SIZE];  // extension: the base it extends; base: empty
    // Extension: its function table for the base plugin (malloc'ed by the plugin at
    // registration; the registry frees it when the entry is removed). Base: null.
    void *EPSF;
    u32 sizeofEPSF;  // reserved, 0
};

// One registry entry. Entries never move or get copied once created: library handles and
// plugins may keep pointers into them until the registry is emptied.
typedef struct _VtrlPluginNode {
    VtrlPluginContext pluginContext;
    struct _VtrlPluginNode *nextBasePlugin;
    // In a base entry, the first of its extensions; in an extension entry, the next extension of
    // the same base.
    struct _VtrlPluginNode *nextExtensionPlugin;
} VtrlPluginNode;

// The first base entry. Built once by vtrlFrameworkInit and emptied by vtrlFrameworkCleanup, on
// the thread that initialises or cleans up the library; only read in between, without a lock.
extern VtrlPluginNode *pPluginRepoRoot;

// The plugins register through their entry points (VtrlPluginEntryPoint, vtrllib.h), which the
// program hands to the library (vtrlSetPlugins): an entry point fills the zero-filled record
// completely and returns 0, or a failure status; a record left empty (no name) registers nothing.

// ---- The framework ----

// Calls the program's entry points in order on pluginContext (zero-filled before each call; a
// null entry is skipped) and adds each filled record to the registry. A failed addition empties
// the registry and is returned.
VTRL_STATUS initializePlugins(VTRL_LOG_LEVEL debugLevel, s8 *fileName, VtrlPluginContext *pluginContext);
// Builds the registry and introduces every extension to its base (and the base to it).
VTRL_STATUS vtrlFrameworkInit(VTRL_LOG_LEVEL debugLevel, s8 *fileName);
// Tells every plugin to forget its partners and empties the registry; 0.
VTRL_STATUS vtrlFrameworkCleanup();

// Adding copies the record; the registry then owns its EPSF table. -3 null, -2 no memory (the
// registry is left as it was).
VTRL_STATUS vtrlFrameworkAddPlugin(VtrlPluginContext *pluginContext);
VTRL_STATUS vtrlFrameworkRemovePlugin(VtrlPluginContext *pluginContext);
VTRL_STATUS vtrlFrameworkAddBasePlugin(VtrlPluginContext *pluginContext);
// Hangs the extension under its base; under an empty placeholder entry while the base has not
// registered (the base takes the placeholder over). Adds nothing to an empty registry.
VTRL_STATUS vtrlFrameworkAddExtensionPlugin(VtrlPluginContext *pluginContext);
// A base that still heads extensions becomes a placeholder keeping them.
VTRL_STATUS vtrlFrameworkRemoveBasePlugin(VtrlPluginContext *pluginContext);
// Removing the last extension of a placeholder removes the placeholder too.
VTRL_STATUS vtrlFrameworkRemoveExtensionPlugin(VtrlPluginContext *pluginContext);

VTRL_BOOL isPluginEmpty(VtrlPluginContext *ctx);
VTRL_BOOL isPluginsSame(VtrlPluginContext *ctx1, VtrlPluginContext *ctx2);
VTRL_BOOL extensionBelongstoBase(VtrlPluginContext *extCtx, VtrlPluginContext *baseCtx);
VTRL_BOOL extensionBelongstoSameBase(VtrlPluginContext *extCtx1, VtrlPluginContext *extCtx2);
