// "Entering %s" / "Leaving %s" around a function, as every library function traces them.
#pragma once

#include "utils_trace.h"

class TraceScope {
public:
    explicit TraceScope(const char *name) : name_(name) { UtilsTraceFunction(LEVEL_INFO, "Entering %s", name_); }
    ~TraceScope() { UtilsTraceFunction(LEVEL_INFO, "Leaving %s", name_); }
    TraceScope(const TraceScope &) = delete;
    TraceScope &operator=(const TraceScope &) = delete;

private:
    const char *name_;
};
