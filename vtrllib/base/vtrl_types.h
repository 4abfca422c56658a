// Basic types shared by the device library, its plugins and its platform layer.
#pragma once

#include <cstdint>

typedef char s8;  // the character type of texts
typedef uint8_t u8;
typedef int16_t s16;
typedef uint16_t u16;
typedef int32_t s32;
typedef uint32_t u32;
typedef int64_t s64;
typedef uint64_t u64;

// 0 success, negative library statuses, positive SCSI sense statuses (key << 16 | ASC << 8 | ASCQ).
typedef int32_t VTRL_STATUS;

typedef enum _VTRL_BOOL { VTRL_FALSE = 0,
                          VTRL_TRUE = 1 } VTRL_BOOL;

// The library's trace level; same values as the platform trace's LOG_LEVEL.
typedef enum _VTRL_LOG_LEVEL {
    VTRL_LEVEL_INFO = 0,
    VTRL_LEVEL_DEBUG = 1,
    VTRL_LEVEL_WARNING = 2,
    VTRL_LEVEL_ERROR = 3,
    VTRL_LEVEL_SILENT = 4
} VTRL_LOG_LEVEL;
