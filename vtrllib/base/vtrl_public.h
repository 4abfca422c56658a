// Public types of the device library's interface: every record, enumeration and device-type code
// that a caller of the library or a plugin sees. Shared by the library, its plugins, the command
// builders and the platform layer. The entry points are declared in vtrllib.h.
#pragma once

#include <cstddef>

#include "vtrl_types.h"

// ---- Names, handles and interfaces ----

typedef s8 VTRL_DEVICE_NAME[256];

// The caller's device handle (a VTRL_HANDLE_INTERNAL owned by the library); to a plugin, its own
// per-device handle.
typedef void *VTRL_HANDLE;

typedef enum _VTRL_HOST_INTERFACE {
    VTRL_HOST_INTERFACE_UNKNOWN = 0,
    VTRL_HOST_INTERFACE_ATA = 1,
    VTRL_HOST_INTERFACE_SCSI = 2,
    VTRL_HOST_INTERFACE_PCIE = 3,
    VTRL_HOST_INTERFACE_USB = 4,
    VTRL_HOST_INTERFACE_RAID = 5,
    VTRL_HOST_INTERFACE_CSMI = 6
} VTRL_HOST_INTERFACE;

typedef enum _VTRL_DEVICE_INTERFACE {
    VTRL_DEVICE_INTERFACE_UNKNOWN = 0,
    VTRL_DEVICE_INTERFACE_NVME = 1,
    VTRL_DEVICE_INTERFACE_SOP = 2,
    VTRL_DEVICE_INTERFACE_SAS = 3,
    VTRL_DEVICE_INTERFACE_ATA = 4,
    VTRL_DEVICE_INTERFACE_AHCI = 5,
    VTRL_DEVICE_INTERFACE_RAID = 6,
    VTRL_DEVICE_INTERFACE_FILE = 7
} VTRL_DEVICE_INTERFACE;

typedef enum _DATA_XFER_TYPE { DXT_DATA_IN = 0,
                               DXT_DATA_OUT = 1,
                               DXT_NO_DATA = 2,
                               DXT_DATA_IN_OUT = 3 } DATA_XFER_TYPE;

// ---- Device types ----

// Bit-structured: bus family in the top byte, maker branch next, then product families and models.
// A family's code has a subset of the bits of each of its members; a device matches a required
// type when it has every bit of it (vtrlDeviceTypeMatches). Codes may be combined, so values
// outside the list occur (an extension serving two families).
typedef enum _VTRL_DEVICE_TYPE : u32 {
    VTRL_DEVICE_TYPE_ALL = 0,
    VTRL_DEVICE_TYPE_ATA_ALL = 0x01000000,
    VTRL_DEVICE_TYPE_ATA_VANTREL_ALL = 0x01010000,
    VTRL_DEVICE_TYPE_J_ALL = 0x01010100,
    VTRL_DEVICE_TYPE_J400 = 0x01010101,
    VTRL_DEVICE_TYPE_J410 = 0x01010102,
    VTRL_DEVICE_TYPE_J510 = 0x01010104,
    VTRL_DEVICE_TYPE_J520 = 0x01010108,
    VTRL_DEVICE_TYPE_M_ALL = 0x01010200,
    VTRL_DEVICE_TYPE_M300 = 0x01010201,
    VTRL_DEVICE_TYPE_M310 = 0x01010202,
    VTRL_DEVICE_TYPE_N_ALL = 0x01010400,
    VTRL_DEVICE_TYPE_N300 = 0x01010401,
    VTRL_DEVICE_TYPE_N310 = 0x01010402,
    VTRL_DEVICE_TYPE_W_ALL = 0x01010800,
    VTRL_DEVICE_TYPE_W310 = 0x01010801,
    VTRL_DEVICE_TYPE_SMART_ALL = 0x01011000,
    VTRL_DEVICE_TYPE_ATA_NOT_VANTREL = 0x01020000,
    VTRL_DEVICE_TYPE_ESS_ALL = 0x02000000,
    VTRL_DEVICE_TYPE_ESS_VANTREL = 0x02100000,
    // The maker's enterprise product families; nothing in this system sets or tests them.
    VTRL_DEVICE_TYPE_ESS_FAMILY_1 = 0x02110000,
    VTRL_DEVICE_TYPE_ESS_FAMILY_2 = 0x02120000,
    VTRL_DEVICE_TYPE_ESS_FAMILY_4 = 0x02140000,
    VTRL_DEVICE_TYPE_ESS_FAMILY_4_MODEL_1 = 0x02140001,
    VTRL_DEVICE_TYPE_ESS_FAMILY_4_MODEL_2 = 0x02140002,
    VTRL_DEVICE_TYPE_ESS_FAMILY_4_MODEL_4 = 0x02140004,
    VTRL_DEVICE_TYPE_ESS_FAMILY_8 = 0x02180000,
    VTRL_DEVICE_TYPE_ESS_SMART = 0x02200000,
    VTRL_DEVICE_TYPE_SCSI_NOT_VANTREL = 0x02480001
} VTRL_DEVICE_TYPE;
static_assert(sizeof(VTRL_DEVICE_TYPE) == 4);

// True when the device has every bit of the required type (0 matches everything).
constexpr bool vtrlDeviceTypeMatches(VTRL_DEVICE_TYPE device, VTRL_DEVICE_TYPE required)
{
    return (static_cast<u32>(device) & static_cast<u32>(required)) == static_cast<u32>(required);
}

// ---- Identity, geometry, security ----

typedef enum _VTRL_STATE_YES_NO { VTRL_STATE_NO = 0,
                                  VTRL_STATE_YES = 1 } VTRL_STATE_YES_NO;

typedef enum _VTRL_BLOCK_DEVICE_FORM_FACTOR {
    VTRL_FORM_FACTOR_NOT_REPORTED = 0,
    VTRL_FORM_FACTOR_5_25 = 1,
    VTRL_FORM_FACTOR_3_5 = 2,
    VTRL_FORM_FACTOR_2_5 = 3,
    VTRL_FORM_FACTOR_1_8 = 4,
    VTRL_FORM_FACTOR_LESS_THAN_1_8 = 5
} VTRL_BLOCK_DEVICE_FORM_FACTOR;

typedef struct _VTRL_DEVICE_ASSET {
    u16 sanitize_word;  // IDENTIFY word 59
    u16 security_word;  // IDENTIFY word 128
    s8 vendor[33];
    s8 productId[41];  // model number
    s8 firmwareRevision[33];
    s8 serialNo[21];
    u64 WWNLUN;
    u64 WWNTarget;  // reserved
    VTRL_STATE_YES_NO cacheSupported;
    VTRL_BLOCK_DEVICE_FORM_FACTOR formFactor;
    u8 identifyDeviceBuffer[512];
} VTRL_DEVICE_ASSET, *PVTRL_DEVICE_ASSET;

typedef enum _VTRL_BOOT_INDICATOR { VTRL_BOOT_INDICATOR_FALSE = 0,
                                    VTRL_BOOT_INDICATOR_TRUE = 1 } VTRL_BOOT_INDICATOR;

typedef struct _VTRL_DEVICE_GEOMETRY_INFO {
    u64 size;       // bytes
    u16 blockSize;  // bytes per logical block
    u64 maxLBA;
    VTRL_BOOT_INDICATOR bootIndicator;
} VTRL_DEVICE_GEOMETRY_INFO, *PVTRL_DEVICE_GEOMETRY_INFO;

typedef struct _VTRL_DEVICE_SECURITY_INFO {
    VTRL_BOOL isDriveLocked;
    VTRL_BOOL isDriveSecurityActivated;
    u8 supportedProtocols[16];
    u16 noOfProtocols;  // valid entries of supportedProtocols
} VTRL_DEVICE_SECURITY_INFO, *PVTRL_DEVICE_SECURITY_INFO;

// ---- Firmware ----

typedef u8 VTRL_FW_ACTIVATION_MODE;  // a bit set

typedef struct _VTRL_FW_IMAGE_INFO {
    VTRL_DEVICE_TYPE deviceType;
    s8 imageVersion[33];
    s8 supportedVersions[256];
} VTRL_FW_IMAGE_INFO, *PVTRL_FW_IMAGE_INFO;

typedef struct _VTRL_DEVICE_FW_UPDATE_STATUS {
    VTRL_DEVICE_NAME devName;
    s8 serialNo[21];
    s8 fwRevision[33];
    u8 bCompatible;
    u8 bLowerRev;
    VTRL_FW_ACTIVATION_MODE supportedActivationModes;
    u8 bPowerCycleRequired;
    VTRL_STATUS status;
} VTRL_DEVICE_FW_UPDATE_STATUS, *PVTRL_DEVICE_FW_UPDATE_STATUS;

typedef struct _VTRL_DEVICE_FW_UPDATE_LIST {
    u32 numDevice;
    VTRL_DEVICE_FW_UPDATE_STATUS status[32];
} VTRL_DEVICE_FW_UPDATE_LIST, *PVTRL_DEVICE_FW_UPDATE_LIST;

// ---- Erase ----

typedef enum _VTRL_ERASE_MODE {
    VTRL_STANDARD_ERASE = 0,
    VTRL_ENHANCED_ERASE = 1,
    VTRL_TRIM_ERASE = 2,
    VTRL_CRYPTO_SCRAMBLE_ERASE = 3,
    VTRL_BLOCK_ERASE = 4,
    VTRL_OVERWRITE_ERASE = 5,
    VTRL_DEFAULT_ERASE_MODE = 6,
    VTRL_INVALID_ERASE_MODE = 99
} VTRL_ERASE_MODE;

// Passed by value.
typedef struct _VTRL_ERASE_PARAMETERS {
    u32 initpattern;  // overwrite pattern
    VTRL_BOOL isUserPassword;
    s8 password[32];  // an ATA password field: all 32 bytes may be used, no terminator
} VTRL_ERASE_PARAMETERS;

typedef struct _VTRL_ERASE_INFO {
    u8 isAsync;
    u32 estimatedTime;
    VTRL_STATUS status;
} VTRL_ERASE_INFO, *PVTRL_ERASE_INFO;

// ---- State, statistics, ports, versions ----

typedef enum _VTRL_SELF_TEST_TYPE { VTRL_SELF_TEST_SHORT = 0,
                                    VTRL_SELF_TEST_EXTENDED = 1 } VTRL_SELF_TEST_TYPE;

typedef enum _VTRL_DEVICE_STATE {
    DEVICE_GOOD = 0,
    DEVICE_NOT_READY = 1,
    DEVICE_WARNING = 2,
    DEVICE_CRITICAL = 3
} VTRL_DEVICE_STATE;

typedef enum _VTRL_DEVICE_STATE_DESCRIPTION {
    VTRL_DEVICE_GOOD = 0,
    VTRL_NOTREADY_FORMAT_IN_PROGRESS = 1,
    VTRL_NOTREADY_ERASE_IN_PROGRESS = 2,
    VTRL_NOTREADY_DEVICE_INIT_REQ = 3,
    VTRL_DEVICE_BECOMING_READY = 4,
    VTRL_SMARTTRIP_OCCURRED = 5,
    VTRL_DEVICE_EXCEEDED_ENDURANCE_LIMIT = 6,
    VTRL_CRITICAL_FORMAT_CORRUPTED = 7,
    VTRL_CRITICAL_ASSERT_OR_DEFECTS_DEGRADED = 8,
    VTRL_CRITICAL_SBA_DEGRADED = 9,
    VTRL_CRITICAL_SANITIZE_FAILED = 10,
    VTRL_CRIRICAL_NO_SPARE_BLOCKS = 11,
    VTRL_CRITICAL_STATE = 12,
    VTRL_DEVICE_HAS_DUMPTRACE = 13,
    VTRL_DEVICE_THERMAL_WARNING = 14,
    VTRL_DEVICE_GENERAL_HW_FAIL = 15,
    VTRL_DEVICE_EXCESSIVE_REASSIGNS = 16
} VTRL_DEVICE_STATE_DESCRIPTION;

typedef struct _VTRL_DEVICE_STATE_INFO {
    VTRL_DEVICE_STATE deviceState;
    VTRL_DEVICE_STATE_DESCRIPTION deviceStateDesc;
} VTRL_DEVICE_STATE_INFO, *PVTRL_DEVICE_STATE_INFO;

typedef struct _VTRL_DEVICE_STATISTICS {
    u8 enduranceUsed;
    u8 temperature;
    u64 totalRead;
    u64 totalWrite;
    u64 totalReadCommands;
    u64 totalWriteCommands;
    u32 totalReadErrors;
    u32 totalWriteErrors;
    u16 GListCount;
    u16 lifetimeMaxTemparature;
    u16 totalPowerOnHour;
} VTRL_DEVICE_STATISTICS, *PVTRL_DEVICE_STATISTICS;

typedef enum _VTRL_PCIE_LINK_SPEED {
    VTRL_PCIE_LINK_SPEED_UNKNOWN = 0,
    VTRL_PCIE_LINK_SPEED_2_5_GTPS = 1,
    VTRL_PCIE_LINK_SPEED_5_0_GTPS = 2,
    VTRL_PCIE_LINK_SPEED_8_0_GTPS = 3
} VTRL_PCIE_LINK_SPEED;

// The lane count.
typedef enum _VTRL_PCIE_LINK_WIDTH {
    VTRL_PCIE_LINK_WIDTH_UNKNOWN = 0,
    VTRL_PCIE_LINK_WIDTH_X1 = 1,
    VTRL_PCIE_LINK_WIDTH_X2 = 2,
    VTRL_PCIE_LINK_WIDTH_X3 = 3,
    VTRL_PCIE_LINK_WIDTH_X4 = 4,
    VTRL_PCIE_LINK_WIDTH_X8 = 8,
    VTRL_PCIE_LINK_WIDTH_X12 = 12,
    VTRL_PCIE_LINK_WIDTH_X16 = 16,
    VTRL_PCIE_LINK_WIDTH_X32 = 32
} VTRL_PCIE_LINK_WIDTH;

typedef struct _VTRL_PCIE_SUPPORTED_LINK_SPEED {
    u8 GTps_2_5;
    u8 GTps_5_0;
    u8 GTps_8_0;
} VTRL_PCIE_SUPPORTED_LINK_SPEED;

typedef struct _VTRL_DEVICE_PCIE_PORT_INFO {
    u8 bus;
    u8 device;
    u8 function;
    u16 vendorId;
    u32 deviceId;
    u16 revisionId;
    VTRL_PCIE_SUPPORTED_LINK_SPEED supportedLinkSpeed;
    VTRL_PCIE_LINK_SPEED currentLinkSpeed;
    VTRL_PCIE_LINK_WIDTH maximumLinkWidth;
    VTRL_PCIE_LINK_WIDTH currentLinkWidth;
} VTRL_DEVICE_PCIE_PORT_INFO;

typedef enum _VTRL_SAS_SATA_LINK_RATE {
    VTRL_LINK_RATE_UNKNOWN = 0,
    VTRL_LINK_RATE_1_5_GBPS = 1,
    VTRL_LINK_RATE_3_GBPS = 2,
    VTRL_LINK_RATE_6_GBPS = 3,
    VTRL_LINK_RATE_12_GBPS = 4
} VTRL_SAS_SATA_LINK_RATE;

typedef enum _VTRL_SAS_SATA_ATTACHED_DEVICE {
    VTRL_ATTACHED_DEVICE_NONE = 0,
    VTRL_ATTACHED_DEVICE_DIRECT = 1,
    VTRL_ATTACHED_DEVICE_EXPANDER = 2
} VTRL_SAS_SATA_ATTACHED_DEVICE;

typedef struct _VTRL_DEVICE_SAS_PORT_INFO {
    u8 id;
    u64 SASAddress;
    u64 attachedSASAddress;
    VTRL_SAS_SATA_LINK_RATE programmedMaxLinkRate;
    VTRL_SAS_SATA_LINK_RATE negotiatedLinkRate;
    VTRL_SAS_SATA_ATTACHED_DEVICE attachedDeviceType;
} VTRL_DEVICE_SAS_PORT_INFO;

typedef struct _VTRL_DEVICE_SATA_PORT_INFO {
    u8 id;
    VTRL_SAS_SATA_LINK_RATE programmedMaxLinkRate;
    VTRL_SAS_SATA_LINK_RATE negotiatedLinkRate;
    VTRL_SAS_SATA_ATTACHED_DEVICE attachedDeviceType;
} VTRL_DEVICE_SATA_PORT_INFO;

typedef struct _VTRL_DEVICE_PORT_INFO {
    VTRL_DEVICE_INTERFACE type;  // says which member of the union holds
    u16 numPorts;
    union {
        VTRL_DEVICE_PCIE_PORT_INFO pcieInfo;
        VTRL_DEVICE_SAS_PORT_INFO sasInfo[2];
        VTRL_DEVICE_SATA_PORT_INFO sataInfo;
    };
} VTRL_DEVICE_PORT_INFO, *PVTRL_DEVICE_PORT_INFO;

typedef struct _VTRL_ESS_COMPONENTS_VERSION {
    s8 driverVersion[40];
    s8 fwVersion[40];
    s8 fwSVNRev[40];
    s8 pcuVersion[40];
    u8 hwASICRev;
    u8 fwASICRev;
    u32 pcuFWRev;
    u32 pcuBootLoaderRevision;
    u32 bootupCodeRev;
    u32 bootloaderCodeRev;
    s8 custPlatformCapacity[40];
    u32 systemDegradedBits;
    u32 systemBits;
} VTRL_ESS_COMPONENTS_VERSION;

typedef struct _VTRL_X_COMPONENTS_VERSION {
    s8 fwVersion[40];
} VTRL_X_COMPONENTS_VERSION;

typedef struct _VTRL_COMPONENTS_VERSION {
    VTRL_DEVICE_TYPE deviceType;  // says which member of the union holds
    union {
        VTRL_ESS_COMPONENTS_VERSION essComponentsVersion;
        VTRL_X_COMPONENTS_VERSION XComponentsVersion;
    };
} VTRL_COMPONENTS_VERSION, *PVTRL_COMPONENTS_VERSION;

// ---- SMART and logs ----

typedef enum _VTRL_SMART_STATUS {
    VTRL_SMART_STATUS_UNKNOWN = 0,
    VTRL_SMART_STATUS_BAD = 1,
    VTRL_SMART_STATUS_GOOD = 2
} VTRL_SMART_STATUS;

typedef struct _VTRL_SMART_ATTRIBUTE_ATA {
    s8 attributeName[64];
    u8 smartAttributeID;
    u16 smartFlags;
    u8 smartCurrentNormalizedValue;
    u8 smartWorstNormalizedValue;
    u64 smartRAWData;
    u8 smartThresholdNormalizedValue;
    VTRL_SMART_STATUS smartAttributeStatus;
} VTRL_SMART_ATTRIBUTE_ATA, *PVTRL_SMART_ATTRIBUTE_ATA;

typedef struct _VTRL_SMART_ATTRIBUTE_ESS {
    s8 parameter[64];
    u16 parameterCode;
    u16 reserved;
    u32 currentValue;
    u32 thresholdValue;
    u32 worstValue;
} VTRL_SMART_ATTRIBUTE_ESS;

typedef struct _VTRL_SMART_ATTRIBUTE_ESS_LIST {
    u8 prefailASC;
    u8 prefailASCQ;
    VTRL_SMART_ATTRIBUTE_ESS essSmartAttributes[32];
} VTRL_SMART_ATTRIBUTE_ESS_LIST;

typedef struct _VTRL_SMART_ATTRIBUTE_LIST {
    u8 numSmartParams;  // valid entries of the attribute array, at most 32
    VTRL_SMART_STATUS deviceSMARTStatus;
    VTRL_DEVICE_TYPE devType;
    u8 CurrentTemp;
    u8 MaxTemp;
    u64 reassignedSectorCount;
    u64 programFailureCount;
    u64 powerOnHours;
    u64 powerCycleCount;
    u64 eraseFailCount;
    u64 uncorrectableErrorCount;
    u64 AvailableRsvdSpaceCurrent;
    u64 AvailableRsvdSpaceThreshold;
    VTRL_SMART_STATUS AvailableRsvdSpaceState;
    u64 TotalRead;
    u64 TotalWrites;
    union {
        VTRL_SMART_ATTRIBUTE_ESS_LIST essSmartAttributesList;
        VTRL_SMART_ATTRIBUTE_ATA ataSmartAttributes[32];
    };
} VTRL_SMART_ATTRIBUTE_LIST, *PVTRL_SMART_ATTRIBUTE_LIST;

typedef struct _VTRL_ATA_LOG_DIRECTORY_ENTRY {
    u16 logAddress;
    u16 noOflogPages;
} VTRL_ATA_LOG_DIRECTORY_ENTRY;

typedef struct _VTRL_ATA_LOG_DIRECTORY {
    u8 numOfSupportedLogs;
    VTRL_ATA_LOG_DIRECTORY_ENTRY logEntry[255];
} VTRL_ATA_LOG_DIRECTORY, *PVTRL_ATA_LOG_DIRECTORY;

// ---- Settings and features ----

typedef struct _VTRL_DEVICE_OPERATIONAL_PARAMETER {
    s8 parameterName[256];       // display name
    s8 parameterNameAlias[256];  // key
    s8 parameterValue[256];
    VTRL_STATUS operationStatus;
} VTRL_DEVICE_OPERATIONAL_PARAMETER;

typedef struct _VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST {
    s16 numOfParams;
    u8 isAllFlagSet;
    u8 parameterValuesIncluded;
    VTRL_DEVICE_OPERATIONAL_PARAMETER operationalParameters[32];
} VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST, *PVTRL_DEVICE_OPERATIONAL_PARAMETER_LIST;

typedef struct _VTRL_DEVICE_STANDARDS_INFO {
    s8 protocolVersions[10][40];
    s8 protocolGeneration[10][40];
} VTRL_DEVICE_STANDARDS_INFO, *PVTRL_DEVICE_STANDARDS_INFO;

typedef struct _VTRL_DEVICE_FEATURE {
    s8 featureName[64];
    u8 isFeatureSupported;
} VTRL_DEVICE_FEATURE;

typedef struct _VTRL_DEVICE_FEATURES_SUPPORTED {
    VTRL_STATUS status;
    VTRL_DEVICE_FEATURE deviceFeatureList[35];
} VTRL_DEVICE_FEATURES_SUPPORTED, *PVTRL_DEVICE_FEATURES_SUPPORTED;

typedef struct _VTRL_DEVICE_DCO_FEATURE {
    s8 featureName[64];
    u8 isChangeable;
} VTRL_DEVICE_DCO_FEATURE;

typedef struct _VTRL_DEVICE_DCO_CHANGEABLE_FEATURES {
    VTRL_STATUS status;
    VTRL_DEVICE_DCO_FEATURE devDCOChangeableFeatureList[34];
} VTRL_DEVICE_DCO_CHANGEABLE_FEATURES, *PVTRL_DEVICE_DCO_CHANGEABLE_FEATURES;

// Debug command codes of vtrlSendDebugCommand.
typedef enum _VTRL_CONTROL_CODE {
    VTRL_CONTROL_CODE_DUMP_HOT_COUNTS = 0,
    VTRL_CONTROL_CODE_BOT_UPDATE = 1,
    VTRL_CONTROL_CODE_ECC_SCAN = 2,
    VTRL_CONTROL_CODE_FW_LOGS = 3,
    VTRL_CONTROL_CODE_RESET_THROTTLE = 4,
    VTRL_CONTROL_CODE_GET_THROTTLE = 5,
    VTRL_CONTROL_CODE_BE_ERROR_LOGS = 6,
    VTRL_CONTROL_CODE_FLASH_INFO = 7,
    VTRL_CONTROL_CODE_GET_NO_OF_FLASH_PACKAGES = 8,
    VTRL_CONTROL_CODE_CHANGE_OPERATION_MODE = 9,
    VTRL_CONTROL_CODE_GET_FIRMWARE_VARIABLES = 10,
    VTRL_CONTROL_CODE_GET_SATA_HA_REGISTERS = 11,
    VTRL_CONTROL_CODE_READ_ONLY_STATUS = 12,
    VTRL_CONTROL_CODE_GET_DOWNLOAD_METHOD = 13,
    VTRL_CONTROL_CODE_GET_SATA_LOG_RAM = 14,
    VTRL_CONTROL_CODE_GET_SATA_DEV_REGISTERS = 15,
    VTRL_CONTROL_CODE_GET_SATA_PHY_CTRL_REGISTERS = 16,
    VTRL_CONTROL_CODE_GET_SATA_ABM_REGISTERS = 17,
    VTRL_CONTROL_CODE_GET_SATA_SFR_REGISTERS = 18,
    VTRL_CONTROL_CODE_SECURITY_UNLOCK = 19,
    VTRL_CONTROL_CODE_SECURITY_LOCK = 20
} VTRL_CONTROL_CODE;

// ---- Raw commands ----

// One ATA pass-through request; defined with the ATA command builders (ata_cmds.h).
typedef struct _ATA_COMMAND ATA_COMMAND, *PATA_COMMAND;

typedef enum _SCSI_STATUS {
    SCSI_STATUS_GOOD = 0,
    SCSI_STATUS_CHECK_CONDITION = 2,
    SCSI_STATUS_CONDITION_MET = 4,
    SCSI_STATUS_BUSY = 8,
    SCSI_STATUS_RESERVATION_CONFLICT = 24,
    SCSI_STATUS_TASK_SET_FULL = 40,
    SCSI_STATUS_ACA_ACTIVE = 48,
    SCSI_STATUS_TASK_ABORTED = 64
} SCSI_STATUS;

typedef struct _SCSI_COMMAND {
    DATA_XFER_TYPE dataType;
    u8 *pCDB;
    u32 CDBLength;
    u8 *pDataBuffer;
    u32 bufferSize;
    SCSI_STATUS status;
    u8 *pSenseBuffer;
    u32 senseLength;
    u32 timeout;
} SCSI_COMMAND, *PSCSI_COMMAND;

typedef struct _NVM_SQENTRY {
    u8 opCode;
    u8 rsvd;
    u16 cid_Rsvd;
    u32 nsid;
    u32 rsvd2;
    u32 rsvd3;
    u64 mptr_Rsvd;
    u64 prp1_Rsvd;
    u64 prp2_Rsvd;
    u32 cdw10;
    u32 cdw11;
    u32 cdw12;
    u32 cdw13;
    u32 cdw14;
    u32 cdw15;
} NVM_SQENTRY;
static_assert(sizeof(NVM_SQENTRY) == 64);

typedef struct _NVM_CQENTRY {
    u32 commandSpecific;
    u32 rsvd;
    u16 SQHeadPointer;
    u16 SQIdentifier;
    u16 commandIdentifier;
    u16 phaseTag : 1;
    u16 status : 15;
} NVM_CQENTRY;
static_assert(sizeof(NVM_CQENTRY) == 16);

typedef struct _NVME_COMMAND {
    DATA_XFER_TYPE dataType;
    NVM_SQENTRY sqEntry;
    u8 *pDataBuffer;
    u32 bufferSize;
    u8 *pMetaDataBuffer;
    u32 metaDataSize;
    NVM_CQENTRY cqEntry;
    u32 timeout;
} NVME_COMMAND, *PNVME_COMMAND;

// ---- Enterprise (SCSI-family) records: no plugin of this system fills them ----

typedef enum _VTRL_DEVICE_PROTECTION_TYPE {
    VTRL_DEVICE_PROTECTION_TYPE_0 = 0,
    VTRL_DEVICE_PROTECTION_TYPE_1 = 1,
    VTRL_DEVICE_PROTECTION_TYPE_2 = 2,
    VTRL_DEVICE_PROTECTION_TYPE_3 = 3,
    VTRL_DEVICE_PROTECTION_TYPE_NO_CHANGE = 4
} VTRL_DEVICE_PROTECTION_TYPE;

typedef enum _VTRL_DEVICE_BLOCK_SIZE {
    VTRL_DEVICE_BLOCK_SIZE_NO_CHANGE = 0,
    VTRL_DEVICE_BLOCK_SIZE_512 = 512,
    VTRL_DEVICE_BLOCK_SIZE_520 = 520,
    VTRL_DEVICE_BLOCK_SIZE_528 = 528,
    VTRL_DEVICE_BLOCK_SIZE_4096 = 4096,
    VTRL_DEVICE_BLOCK_SIZE_4104 = 4104
} VTRL_DEVICE_BLOCK_SIZE;

typedef enum _VTRL_INIT_PATTERN_TYPE {
    VTRL_INIT_PATTERN_DEFAULT = 0,
    VTRL_INIT_PATTERN_REPEAT = 1
} VTRL_INIT_PATTERN_TYPE;

typedef struct _VTRL_DEVICE_PROTECTION_INFO {
    VTRL_DEVICE_PROTECTION_TYPE protectionType;
    VTRL_DEVICE_BLOCK_SIZE blockSize;
    u8 isProtectionSupported;
} VTRL_DEVICE_PROTECTION_INFO, *PVTRL_DEVICE_PROTECTION_INFO;

// Variable length: patternLength bytes of pattern follow the 8-byte header.
typedef struct _VTRL_FORMAT_INIT_PATTERN {
    VTRL_INIT_PATTERN_TYPE patternType;
    u32 patternLength;
    u8 pattern[1];
} VTRL_FORMAT_INIT_PATTERN, *PVTRL_FORMAT_INIT_PATTERN;
static_assert(offsetof(VTRL_FORMAT_INIT_PATTERN, pattern) == 8);

typedef enum _VTRL_DEVICE_LOCATE_OP { VTRL_DEVICE_LOCATE_START = 0,
                                      VTRL_DEVICE_LOCATE_STOP = 1 } VTRL_DEVICE_LOCATE_OP;

typedef enum _VTRL_LOG_PAGE_TYPE {
    VTRL_LOG_PAGE_COMMAND_EVENTS = 0,
    VTRL_LOG_PAGE_DRIVE_STATISTICS = 1,
    VTRL_LOG_PAGE_CHECK_CONDITIONS = 2
} VTRL_LOG_PAGE_TYPE;

typedef struct _VTRL_LOG_PAGE_ENTRY {
    u64 timeStamp;
    u32 code;
    u64 value;
    s8 description[64];
} VTRL_LOG_PAGE_ENTRY;

typedef struct _VTRL_LOG_DATA {
    VTRL_LOG_PAGE_TYPE pageType;
    u16 numEntries;  // valid entries, at most 32
    VTRL_LOG_PAGE_ENTRY entries[32];
} VTRL_LOG_DATA, *PVTRL_LOG_DATA;

typedef struct _VTRL_DEVICE_ASSERT_INFO {
    u8 isAssertPresent;
    u32 assertCode;
    s8 assertDescription[256];
} VTRL_DEVICE_ASSERT_INFO, *PVTRL_DEVICE_ASSERT_INFO;

// ---- Jobs: the part a caller sees ----

// A job handle (a VTRL_JOB_INTERNAL owned by the library); callers keep arrays of them, one per
// device, set to null before a launch.
typedef void *VTRL_JOB;

typedef enum _JOB_TYPE {
    DEVICE_CONTROLLED_JOB = 0,
    DEVICE_CONTROLLED_CANCELABLE_JOB = 1,
    FRAMEWORK_CONTROLLED_JOB = 2,
    FRAMEWORK_CONTROLLED_BLOCKED_JOB = 3
} JOB_TYPE;

typedef enum _JOB_OPERATION_TYPE {
    JOB_SANITIZE_OPERATION = 0,
    JOB_SELFTEST_OPERATION = 1,
    JOB_FIRMWARE_UPDATE_OPERATION = 2,
    JOB_FULL_DRIVE_TRIM_OPERATION = 3,
    JOB_ERASE_OPERATION = 4,
    JOB_FORMAT_OPERATION = 5,
    JOB_ANY_LONG_RUNNING_OPERATION = 6,
    JOB_CREATE_SUPPORT_ARCHIVE = 7,
    JOB_GET_DUMP_TRACE = 8,
    JOB_INVALID_OPERATION = 98,
    JOB_NO_OPERATION = 99
} JOB_OPERATION_TYPE;

typedef enum _JOB_CURRENT_STATUS {
    JOB_RESULT_SUCCESS = 0,
    JOB_RESULT_ABORTED = 1,
    JOB_RESULT_FAILED = 2,
    JOB_UNKNOWN_TEST_ERROR_OCCURED = 3,  // 3 to 8: self-test outcomes
    JOB_UNKNOWN_TEST_ELEMENT_FAILED = 4,
    JOB_ELECTRICAL_ELEMENT_FAILED = 5,
    JOB_SERVO_SEEK_ELEMENT_FAILED = 6,
    JOB_READ_ELEMENT_FAILED = 7,
    JOB_HAVE_HANDLING_DAMAGE = 8,
    JOB_RESULT_IN_PROGRESS = 9,
    JOB_RESULT_UNKNOWN = 10,
    JOB_RESULT_NO_OPERATION = 11,
    JOB_RESULT_COMPLETED = 12,
    JOB_RESULT_DELETED = 13,
    JOB_RESULT_CANCELED = 14,
    JOB_RESULT_INITIALIZED = 15,
    JOB_RESULT_FAILED_TO_START = 16
} JOB_CURRENT_STATUS;

typedef struct _VTRL_SELFTEST_INFO {
    VTRL_SELF_TEST_TYPE selfTestType;
    u32 SkAscAscq;
} VTRL_SELFTEST_INFO;

// What a firmware download came to, as the drive said it (its DOWNLOAD MICROCODE answers) and as
// it reported itself afterwards (IDENTIFY, read again once the download ended).
typedef enum _VTRL_FW_UPDATE_OUTCOME {
    VTRL_FW_OUTCOME_NONE = 0,         // nothing was sent
    VTRL_FW_OUTCOME_APPLIED = 1,      // the drive applied the image (or runs another revision now)
    VTRL_FW_OUTCOME_DEFERRED = 2,     // the drive saved the image for its next power cycle
    VTRL_FW_OUTCOME_NOT_APPLIED = 3,  // the drive refused it or never got all of it; it runs what it ran
    VTRL_FW_OUTCOME_UNKNOWN = 4       // an answer was lost: the drive may have saved the image
} VTRL_FW_UPDATE_OUTCOME;

typedef struct _VTRL_FW_UPDATE_INFO {
    u8 outcome;             // VTRL_FW_UPDATE_OUTCOME
    s8 runningRevision[9];  // IDENTIFY words 23-26 after the download, blanks trimmed; "": unreadable
    u8 downloadMode;        // the DOWNLOAD MICROCODE subcommand sent (03h, 0Eh, 07h); 0: none was sent
    u8 lastSubcommand;      // the subcommand of the image's last command (07h where it activates)
} VTRL_FW_UPDATE_INFO;

typedef union _VTRL_OPER_INFO {
    VTRL_SELFTEST_INFO selfTestInfo;
    VTRL_FW_UPDATE_INFO fwUpdateInfo;  // JOB_FIRMWARE_UPDATE_OPERATION
} VTRL_OPER_INFO;

typedef struct _VTRL_JOB_STATUS {
    VTRL_DEVICE_NAME deviceName;
    JOB_OPERATION_TYPE operationType;
    JOB_CURRENT_STATUS jobStatus;
    u8 percentCompleted;
    VTRL_STATUS status;  // the operation's result
    VTRL_OPER_INFO info;
} VTRL_JOB_STATUS, *PVTRL_JOB_STATUS;

// A drive-controlled operation's progress as a plugin reads it from the drive.
typedef struct _VTRL_PROGRESS_INFO {
    JOB_OPERATION_TYPE jobType;
    JOB_CURRENT_STATUS result;
    u16 percentageComplete;
    VTRL_OPER_INFO info;
} VTRL_PROGRESS_INFO, *PVTRL_PROGRESS_INFO;

// ---- The machine ----

typedef enum _VTRL_PROCESSOR_ARCHITECTURE {
    VTRL_ARCHITECTURE_x64 = 0,
    VTRL_ARCHITECTURE_x86 = 1,
    VTRL_ARCHITECTURE_UNKNOWN = 2
} VTRL_PROCESSOR_ARCHITECTURE;

typedef struct _VTRL_HOST_INFORMATION {
    s8 manufacturer[260];
    s8 model[260];
    s8 processor[260];
    s8 osName[260];
    s8 releaseVersion[260];
    u32 servicepackMajorVersion;
    u32 servicepackMinorVersion;
    u32 noOfCPUs;
    u64 RAMSize;  // bytes
    s8 computerName[260];
    s8 domainName[260];
    VTRL_PROCESSOR_ARCHITECTURE systemType;
    s8 serialNumber[260];  // the system's serial number, from the same SMBIOS structure as the model
} VTRL_HOST_INFORMATION, *PVTRL_HOST_INFORMATION;
