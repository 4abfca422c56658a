/*
 * Holds one process-wide trace callback atomically; vtrlTraceLine formats into a 320-byte buffer,
 * cutting longer lines, and does nothing while no callback is set.
 */
#include "vtrl_trace_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<VtrlTraceSink> gSink{nullptr};

}  // namespace

void vtrlSetTraceSink(VtrlTraceSink sink) { gSink.store(sink); }

void vtrlTraceLine(VTRL_LOG_LEVEL level, const char *format, ...)
{
    VtrlTraceSink sink = gSink.load();
    if (!sink) return;
    char line[320];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(level, line);
}
