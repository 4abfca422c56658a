// The device library's process-wide trace file and the system-log helpers.
#pragma once

#include "vtrl_types.h"

typedef enum _LOG_LEVEL {
    LEVEL_INFO = 0,
    LEVEL_DEBUG = 1,
    LEVEL_WARNING = 2,
    LEVEL_ERROR = 3,
    LEVEL_SILENT = 4
} LOG_LEVEL;

typedef enum _UTILS_TRACE_MODE { UTILS_TRACE_MODE_OFF = 0,
                                 UTILS_TRACE_MODE_ON = 1 } UTILS_TRACE_MODE;

// Turns the trace on: lines of debugLevel and above go to fileName (or "<module>_trace.txt").
VTRL_STATUS UtilsTraceInit(const char *strModule, const char *fileName, LOG_LEVEL debugLevel);
// Releases the trace for good; later calls fail with -7 (init with -6).
VTRL_STATUS UtilsTraceUnInit();
void UtilsSetTraceMode(UTILS_TRACE_MODE traceMode);
void UtilsSetTraceLevel(LOG_LEVEL debugLevel);

// Appends one time-stamped line. 0 written or filtered, -4 trace off, -5 file cannot be opened,
// -7 lock unavailable. Text from outside must be passed as an argument of "%s", never as format.
VTRL_STATUS UtilsTraceFunction(LOG_LEVEL debugLevel, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Trace strMessage at LEVEL_DEBUG and send it to the system log under strModule; always 0.
VTRL_STATUS UtilsLogError(const char *strModule, const char *strMessage);
VTRL_STATUS UtilsLogWarning(const char *strModule, const char *strMessage);
VTRL_STATUS UtilsLogInformation(const char *strModule, const char *strMessage);
