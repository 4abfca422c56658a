// The "cssd" health operations: SMART attributes with thresholds, names and ratings, the SMART
// self-test (start and progress), and five General Purpose logs decoded into the records below,
// which reach the library's caller through an untyped buffer.
#pragma once

#include "cssd.h"
#include "vtrl_public.h"

// ---- SMART ----

typedef struct _CSSD_SMART_ATTRIBUTE_THRESHOLD {
    u8 smartAttributeID;
    u8 smartThresholdNormalizedValue;
} CSSD_SMART_ATTRIBUTE_THRESHOLD;

typedef struct _CSSD_SMART_ATTRIBUTE_THRESHOLD_LIST {
    u32 numOfSmartAttributes;
    CSSD_SMART_ATTRIBUTE_THRESHOLD threshold[30];
} CSSD_SMART_ATTRIBUTE_THRESHOLD_LIST;

VTRL_STATUS cSSDGetDeviceSMARTData(VTRL_HANDLE devHandle, PVTRL_SMART_ATTRIBUTE_LIST data);
void cSSDGetSMARTAttributeIDStringNonVantrelDevice(u8 attributeID, s8 *attributeIDStr, u32 size);
void cSSDFillSMARTDataSummary(PVTRL_SMART_ATTRIBUTE_LIST data);

VTRL_STATUS cSSDSelfTest(VTRL_HANDLE devHandle, VTRL_SELF_TEST_TYPE type, u32 *pollingTime, VTRL_JOB job);
// The self-test's progress (asked by the job queries of device-controlled self-test jobs).
VTRL_STATUS cSSDGetSelftestStatus(VTRL_HANDLE devHandle, PVTRL_PROGRESS_INFO progress);

// ---- General Purpose logs ----

VTRL_STATUS cSSDGetATALogDirectory(VTRL_HANDLE devHandle, PVTRL_ATA_LOG_DIRECTORY logDirectory);
// plogData must hold the record of the log asked for (bufferSize bytes, checked): 04h
// VTRL_ATA_DEVICE_STATISTICS_LOG, 07h VTRL_ATA_EXTENDED_SELF_TEST_LOG, 10h
// VTRL_ATA_NCQ_COMMAND_ERROR_LOG, 11h VTRL_ATA_PHY_EVENT_COUNTER_LOG, 03h
// VTRL_ATA_EXT_SMART_ERROR_LOG. The arrays the self-test and error records point to are the
// caller's to free().
VTRL_STATUS cSSDGetATALogPages(VTRL_HANDLE devHandle, u8 logAddress, u16 startLogPage, u16 noOfPages, void *plogData,
                               u32 bufferSize);

// Device Statistics (04h). Each statistic is a flag, set when the drive supports it, and its
// value; a page record is filled only when the drive's page has revision 1.
typedef struct _LIST_OF_SUPPORTED_PAGES {
    u8 noOfLogPages;
    u8 supportedPageNumbers[8];
} LIST_OF_SUPPORTED_PAGES;

typedef struct _GENERAL_STATISTICS_PAGE {
    u16 logPageNumber;
    u16 revisionNumber;
    u8 powerOnResetEventNumSupported : 1;
    u32 powerOnResetEventNum;
    u8 powerOnHoursSupported : 1;
    u32 powerOnHours;
    u8 logicalSectorsWrittenSupported : 1;
    u64 logicalSectorsWritten;
    u8 noOfWriteCommandsSupported : 1;
    u64 noOfWriteCommands;
    u8 logicalSectorsReadSupported : 1;
    u64 logicalSectorsRead;
    u8 noOfReadCommandsSupported : 1;
    u64 noOfReadCommands;
    u8 timeStampSupported : 1;
    u64 timeStamp;
} GENERAL_STATISTICS_PAGE;

typedef struct _FREE_FALL_STATISTICS_PAGE {
    u16 logPageNumber;
    u16 revisionNumber;
    u8 noOfFreeFallEventsDetectedSupported : 1;
    u32 noOfFreeFallEventsDetected;
    u8 noOfShockEventsSupported : 1;
    u32 noOfShockEvents;
} FREE_FALL_STATISTICS_PAGE;

typedef struct _ROTATING_MEDIA_STATISTICS_PAGE {
    u16 logPageNumber;
    u16 revisionNumber;
    u8 spindlePowerOnHoursSupported : 1;
    u32 spindlePowerOnHours;
    u8 headFlyingHoursSupported : 1;
    u32 headFlyingHours;
    u8 headLoadEventsSupported : 1;
    u32 headLoadEvents;
    u8 noOfReallocatedLogicalSectorsSupported : 1;
    u32 noOfReallocatedLogicalSectors;
    u8 readRecoveryAttemptsSupported : 1;
    u32 readRecoveryAttempts;
    u8 noOfMechanicalStartFailuresSupported : 1;
    u32 noOfMechanicalStartFailures;
    u8 noOfReaalocationCandidateLogicalSectorsSupported : 1;
    u32 noOfReaalocationCandidateLogicalSectors;
    u8 noOfOfHighPriorityUnloadEventsSupported : 1;
    u32 noOfOfHighPriorityUnloadEvents;
} ROTATING_MEDIA_STATISTICS_PAGE;

typedef struct _GENERAL_ERROR_STATISTICS_PAGE {
    u16 logPageNumber;
    u16 revisionNumber;
    u8 noOfUncorrectableErrorsSupported : 1;
    u32 noOfUncorrectableErrors;
    u8 noOfResetsBetweenCommandAcceptanceAndCompletionSupported : 1;
    u32 noOfResetsBetweenCommandAcceptanceAndCompletion;
} GENERAL_ERROR_STATISTICS_PAGE;

// Temperatures in degrees Celsius, two's complement as the drive reports them.
typedef struct _TEMPERATURE_STATISTICS_PAGE {
    u16 logPageNumber;
    u16 revisionNumber;
    u8 currentTemperatureSupported : 1;
    u8 currentTemperature;
    u8 avgShortTemperatureSupported : 1;
    u8 avgShortTemperature;
    u8 avgLongTemperatureSupported : 1;
    u8 avgLongTemperature;
    u8 highestTemperatureSupported : 1;
    u8 highestTemperature;
    u8 lowestTemperatureSupported : 1;
    u8 lowestTemperature;
    u8 highestAverageShortTermTemperatureSupported : 1;
    u8 highestAverageShortTermTemperature;
    u8 lowestAverageShortTermTemperatureSupported : 1;
    u8 lowestAverageShortTermTemperature;
    u8 highestAverageLongTermTemperatureSupported : 1;
    u8 highestAverageLongTermTemperature;
    u8 lowestAverageLongTermTemperatureSupported : 1;
    u8 lowestAverageLongTermTemperature;
    u8 timeInOverTemperatureSupported : 1;
    u8 timeInOverTemperature;
    u8 specifiedMaximumOperatingTemperatureSupported : 1;
    u8 specifiedMaximumOperatingTemperature;
    u8 timeInUnderTemperatureSupported : 1;
    u8 timeInUnderTemperature;
    u8 specifiedMinimumOperatingTemperatureSupported : 1;
    u8 specifiedMinimumOperatingTemperature;
} TEMPERATURE_STATISTICS_PAGE;

typedef struct _TRANSPORT_STATISTICS_PAGE {
    u16 logPageNumber;
    u16 revisionNumber;
    u8 noOfHardwareResetsSupported : 1;
    u32 noOfHardwareResets;
    u8 noOfASREventsSupported : 1;
    u32 noOfASREvents;
    u8 noOfCRCErrorsSupported : 1;
    u32 noOfCRCErrors;
} TRANSPORT_STATISTICS_PAGE;

typedef struct _SOLID_STATE_DEVICE_STATISTICS_PAGE {
    u16 logPageNumber;
    u16 revisionNumber;
    u8 percentUsedEnduranceIndicatorSupported : 1;
    u8 percentUsedEnduranceIndicator;
} SOLID_STATE_DEVICE_STATISTICS_PAGE;

typedef struct _VTRL_ATA_DEVICE_STATISTICS_LOG {
    int maxPossiblePagesInDirectory;
    LIST_OF_SUPPORTED_PAGES listOfSupportedPages;
    GENERAL_STATISTICS_PAGE generalStatisticsPage;
    FREE_FALL_STATISTICS_PAGE freeFallStatisticsPage;
    ROTATING_MEDIA_STATISTICS_PAGE rotatingMediaStatisticsPage;
    GENERAL_ERROR_STATISTICS_PAGE generalErrorStatisticsPage;
    TEMPERATURE_STATISTICS_PAGE temperatureStatisticsPage;
    TRANSPORT_STATISTICS_PAGE transportStatisticsPage;
    SOLID_STATE_DEVICE_STATISTICS_PAGE solidStateDeviceStatisticsPage;
} VTRL_ATA_DEVICE_STATISTICS_LOG, *PVTRL_ATA_DEVICE_STATISTICS_LOG;

// Extended SMART self-test log (07h).
typedef struct _DESCRIPTOR_ENTRY {
    u8 lbaContent;
    u8 selfTestExecutionStatus;
    u8 lifeTimeStamp;  // the low byte of the life timestamp
    u8 selfTestFailureCheckPoint;
    u8 failingLBA[6];
} DESCRIPTOR_ENTRY;

typedef struct _SELF_TEST_LOG_PAGE {
    DESCRIPTOR_ENTRY descriptorEntry[19];
    u8 checkSum;
} SELF_TEST_LOG_PAGE;

typedef struct _VTRL_ATA_EXTENDED_SELF_TEST_LOG {
    int maxPossiblePagesInDirectory;
    u8 revisionNumber;
    u16 descriptorIndex;
    SELF_TEST_LOG_PAGE *selfTestLogPage;  // noOfPages elements; element i holds log page i
} VTRL_ATA_EXTENDED_SELF_TEST_LOG, *PVTRL_ATA_EXTENDED_SELF_TEST_LOG;

// NCQ command error log (10h).
typedef struct _STATUS_FIELD {
    u8 busy : 1;
    u8 deviceReady : 1;
    u8 deviceFault : 1;
    u8 deferredWriteError : 1;
    u8 dataRequest : 1;
    u8 alignmentError : 1;
    u8 senseDataAvailable : 1;
    u8 error : 1;
} STATUS_FIELD;

typedef struct _ERROR_FIELD {
    u8 interfaceCRC : 1;
    u8 uncorrectableError : 1;
    u8 idNotFound : 1;
    u8 abort : 1;
    u8 endOfMedia : 1;
    u8 illegalLengthIndicator : 1;
} ERROR_FIELD;

typedef struct _VTRL_ATA_NCQ_COMMAND_ERROR_LOG {
    int maxPossiblePagesInDirectory;
    u8 NQBit : 1;  // 1: the error was on a queued command
    u8 NCQTag;
    STATUS_FIELD statusField;
    ERROR_FIELD errorField;
    u8 lba[6];  // LBA bits 7:0 first
    u16 count;
    u8 senseKey;
    u8 additionalSenseCode;
    u8 additionalSenseCodeQualifier;
} VTRL_ATA_NCQ_COMMAND_ERROR_LOG, *PVTRL_ATA_NCQ_COMMAND_ERROR_LOG;

// SATA Phy event counters (11h). The list ends at the first entry whose identifier is 0.
typedef struct _ATA_PHY_EVENT_COUNTER {
    u16 counterIdentifier;
    u64 counterValue;
} ATA_PHY_EVENT_COUNTER;

constexpr unsigned CSSD_MAX_PHY_EVENT_COUNTERS = 167;

typedef struct _VTRL_ATA_PHY_EVENT_COUNTER_LOG {
    int maxPossiblePagesInDirectory;
    ATA_PHY_EVENT_COUNTER ataPhyCounter[CSSD_MAX_PHY_EVENT_COUNTERS];
    u8 checkSum;
} VTRL_ATA_PHY_EVENT_COUNTER_LOG, *PVTRL_ATA_PHY_EVENT_COUNTER_LOG;

// Extended comprehensive SMART error log (03h): four entries a page.
typedef struct _COMMAND_DATA_STRUCTURE {
    u16 feature;
    u16 count;
    u64 lba;  // the six LBA register bytes in log order
    u8 device;
    u8 command;
    u32 timestamp;
} COMMAND_DATA_STRUCTURE;

typedef struct _ERROR_DATA_STRUCTURE {
    u8 error;
    u16 count;
    u64 lba;  // the six LBA register bytes in log order
    u8 device;
    u8 status;
    u8 state;
    u16 timestamp;
} ERROR_DATA_STRUCTURE;

typedef struct _ERROR_LOG_DATA_STRUCTURE {
    COMMAND_DATA_STRUCTURE commandDataStructure[5];
    ERROR_DATA_STRUCTURE errorDataStructure;
} ERROR_LOG_DATA_STRUCTURE;

typedef struct _VTRL_ATA_EXT_SMART_ERROR_LOG {
    int maxPossiblePagesInDirectory;
    u8 logVersion;
    u16 errorLogIndex;
    u16 deviceErrorCount;
    ERROR_LOG_DATA_STRUCTURE *errorLogDataStructure;  // noOfPages x 4 entries; entry i is log entry i
    u8 checkSum;
} VTRL_ATA_EXT_SMART_ERROR_LOG, *PVTRL_ATA_EXT_SMART_ERROR_LOG;

// The page decoders, on pages already read (pageCount 512-byte pages of the log from page 0).
// Each returns 0, -133 when nothing of the range could be decoded, or -2.
VTRL_STATUS cSSDDecodeDeviceStatistics(const u8 *pages, u16 pageCount, u16 startLogPage, u16 noOfPages,
                                       PVTRL_ATA_DEVICE_STATISTICS_LOG log);
VTRL_STATUS cSSDDecodeExtendedSelfTestLog(const u8 *pages, u16 pageCount, u16 startLogPage, u16 noOfPages,
                                          PVTRL_ATA_EXTENDED_SELF_TEST_LOG log);
VTRL_STATUS cSSDDecodeNcqCommandErrorLog(const u8 *pages, PVTRL_ATA_NCQ_COMMAND_ERROR_LOG log);
VTRL_STATUS cSSDDecodePhyEventCounters(const u8 *pages, PVTRL_ATA_PHY_EVENT_COUNTER_LOG log);
VTRL_STATUS cSSDDecodeExtSmartErrorLog(const u8 *pages, u16 pageCount, u16 startLogPage, u16 noOfPages,
                                       PVTRL_ATA_EXT_SMART_ERROR_LOG log);
