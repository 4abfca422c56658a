#include "utils_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "utils_sync.h"
#include "vtrl_host.h"
#include "vtrl_status.h"
#include "vtrl_trace_sink.h"

namespace {

// Created when the program is loaded, so every thread may trace from the start.
void *const traceLock = UtilsCreateLock();
// Set by UtilsTraceUnInit. The lock itself is kept: a thread still on its way into a trace
// call must find a live mutex, not a destroyed one.
std::atomic<bool> traceReleased{false};
// A failing lock call traces its failure; on the trace lock that must not recurse.
thread_local bool inTraceLockCall = false;

char *traceModule = nullptr;
char *traceFile = nullptr;
UTILS_TRACE_MODE mode = UTILS_TRACE_MODE_OFF;
LOG_LEVEL currentDebugLevel = LEVEL_INFO;

// The trace lock held for a scope. Not taken once the trace is released, nor from inside a lock
// call of its own (whose failure is traced).
class TraceLock {
public:
    TraceLock()
    {
        if (!traceLock || traceReleased.load() || inTraceLockCall) return;
        inTraceLockCall = true;
        guard_.emplace(traceLock);
        inTraceLockCall = false;
        if (guard_->held() && traceReleased.load()) release();
    }
    ~TraceLock() { release(); }
    TraceLock(const TraceLock &) = delete;
    TraceLock &operator=(const TraceLock &) = delete;
    bool held() const { return guard_ && guard_->held(); }
    void release()
    {
        inTraceLockCall = true;
        guard_.reset();
        inTraceLockCall = false;
    }

private:
    std::optional<UtilsLockGuard> guard_;
};

char *copyOf(const char *text)
{
    size_t length = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(length));
    if (copy) memcpy(copy, text, length);
    return copy;
}

void freeNames()
{
    free(traceModule);
    free(traceFile);
    traceModule = nullptr;
    traceFile = nullptr;
}

const char *levelPrefix(LOG_LEVEL level)
{
    switch (level) {
    case LEVEL_INFO: return "INFO: ";
    case LEVEL_DEBUG: return "DEBUG: ";
    case LEVEL_WARNING: return "WARNING: ";
    case LEVEL_ERROR: return "ERROR: ";
    default: return "";
    }
}

// One line, built whole so that a single write appends it even when other processes share the
// file. Returns a malloc'ed line and its length, or null.
char *formatLine(size_t *lineLength, LOG_LEVEL level, const char *format, va_list args)
{
    UtilsTimeInfo now{};
    UtilsGetTime(&now);
    char stamp[96];
    int stampLength = snprintf(stamp, sizeof stamp, "%u/%u/%u %u:%u:%u:%u | %s", now.year, now.month,
                               now.dayOfMonth, now.hour, now.minute, now.second, now.msecs, levelPrefix(level));
    if (stampLength < 0 || static_cast<size_t>(stampLength) >= sizeof stamp) return nullptr;

    va_list measure;
    va_copy(measure, args);
    int textLength = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (textLength < 0) return nullptr;
    size_t total = static_cast<size_t>(stampLength) + static_cast<size_t>(textLength) + 1;
    char *line = static_cast<char *>(malloc(total + 1));
    if (!line) return nullptr;
    memcpy(line, stamp, stampLength);
    vsnprintf(line + stampLength, textLength + 1, format, args);
    line[total - 1] = '\n';
    line[total] = '\0';
    *lineLength = total;
    return line;
}

static_assert(static_cast<int>(VTRL_LEVEL_INFO) == LEVEL_INFO && static_cast<int>(VTRL_LEVEL_DEBUG) == LEVEL_DEBUG &&
                  static_cast<int>(VTRL_LEVEL_WARNING) == LEVEL_WARNING &&
                  static_cast<int>(VTRL_LEVEL_ERROR) == LEVEL_ERROR &&
                  static_cast<int>(VTRL_LEVEL_SILENT) == LEVEL_SILENT,
              "the library's trace levels are the trace's own");

void traceLineFromBelow(VTRL_LOG_LEVEL level, const char *line)
{
    UtilsTraceFunction(static_cast<LOG_LEVEL>(level), "%s", line);
}

}  // namespace

VTRL_STATUS UtilsTraceInit(const char *strModule, const char *fileName, LOG_LEVEL debugLevel)
{
    vtrlSetTraceSink(traceLineFromBelow);
    if (!traceLock || traceReleased.load()) return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
    if (!strModule) return VTRL_STATUS_INVALID_PARAMETER;
    {
        TraceLock lock;
        if (!lock.held()) return VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK;
        if (mode == UTILS_TRACE_MODE_ON) return VTRL_STATUS_ALREADY_INITIALIZED;
        // Names kept from before the trace was switched off are replaced.
        freeNames();
        traceModule = copyOf(strModule);
        currentDebugLevel = debugLevel;
        if (fileName) {
            traceFile = copyOf(fileName);
        } else if (traceModule) {
            size_t size = strlen(strModule) + sizeof "_trace.txt";
            traceFile = static_cast<char *>(malloc(size));
            if (traceFile) snprintf(traceFile, size, "%s_trace.txt", strModule);
        }
        if (!traceModule || !traceFile) {
            freeNames();
            return VTRL_STATUS_INSUFFICIENT_MEMORY;
        }
        mode = UTILS_TRACE_MODE_ON;
    }

    VTRL_STATUS status = UtilsTraceFunction(LEVEL_INFO, "Trace initialized for module %s\n", strModule);
    if (status != VTRL_STATUS_SUCCESS) {
        TraceLock lock;
        if (lock.held()) freeNames();
        return status;
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsTraceUnInit()
{
    TraceLock lock;
    if (!lock.held()) return VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK;
    freeNames();
    mode = UTILS_TRACE_MODE_OFF;
    traceReleased.store(true);
    return VTRL_STATUS_SUCCESS;
}

void UtilsSetTraceMode(UTILS_TRACE_MODE traceMode)
{
    TraceLock lock;
    if (lock.held()) mode = traceMode;
}

void UtilsSetTraceLevel(LOG_LEVEL debugLevel)
{
    TraceLock lock;
    if (lock.held()) currentDebugLevel = debugLevel;
}

VTRL_STATUS UtilsTraceFunction(LOG_LEVEL debugLevel, const char *format, ...)
{
    if (!format) return VTRL_STATUS_INVALID_PARAMETER;
    TraceLock lock;
    if (!lock.held()) return VTRL_STATUS_UNABLE_TO_ACQUIRE_LOCK;
    if (!traceModule || !traceFile || mode == UTILS_TRACE_MODE_OFF) return VTRL_STATUS_UNINITIALIZED;
    if (debugLevel < currentDebugLevel) return VTRL_STATUS_SUCCESS;
    FILE *file = VtrlHostFileFopen(traceFile, "ae");
    if (!file) return VTRL_STATUS_UNABLE_TO_OPEN_FILE;
    size_t lineLength = 0;
    va_list args;
    va_start(args, format);
    char *line = formatLine(&lineLength, debugLevel, format, args);
    va_end(args);
    if (line) fwrite(line, 1, lineLength, file);
    free(line);
    fclose(file);
    return VTRL_STATUS_SUCCESS;
}
