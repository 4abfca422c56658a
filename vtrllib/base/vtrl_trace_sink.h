// Trace lines from the code the trace itself stands on: the status strings below every layer, and
// the platform's locks, events, threads and clock, which the trace uses. The trace hands its line
// writer down when it starts; until then such lines go nowhere, as every trace line does before
// the trace starts.
#pragma once

#include "vtrl_types.h"

typedef void (*VtrlTraceSink)(VTRL_LOG_LEVEL level, const char *line);
void vtrlSetTraceSink(VtrlTraceSink sink);

void vtrlTraceLine(VTRL_LOG_LEVEL level, const char *format, ...) __attribute__((format(printf, 2, 3)));
