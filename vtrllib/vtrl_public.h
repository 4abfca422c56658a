// Public types of the device library's interface that its plugins and command builders share.
#pragma once

#include "vtrl_types.h"

typedef enum _VTRL_SMART_STATUS {
    VTRL_SMART_STATUS_UNKNOWN = 0,
    VTRL_SMART_STATUS_BAD = 1,
    VTRL_SMART_STATUS_GOOD = 2
} VTRL_SMART_STATUS;

typedef enum _VTRL_SELF_TEST_TYPE { VTRL_SELF_TEST_SHORT = 0, VTRL_SELF_TEST_EXTENDED = 1 } VTRL_SELF_TEST_TYPE;

typedef struct _VTRL_ATA_LOG_DIRECTORY_ENTRY {
    u16 logAddress;
    u16 noOflogPages;
} VTRL_ATA_LOG_DIRECTORY_ENTRY;

typedef struct _VTRL_ATA_LOG_DIRECTORY {
    u8 numOfSupportedLogs;
    VTRL_ATA_LOG_DIRECTORY_ENTRY logEntry[255];
} VTRL_ATA_LOG_DIRECTORY, *PVTRL_ATA_LOG_DIRECTORY;
