// The system-log half of the trace helpers.
#include <syslog.h>

#include "utils_trace.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

VTRL_STATUS traceAndLog(const char *strModule, const char *strMessage, int priority)
{
    // The message may come from outside: it is never used as a format.
    if (strMessage) UtilsTraceFunction(LEVEL_DEBUG, "%s", strMessage);
    VtrlHostSyslogOpen(strModule ? strModule : "");
    VtrlHostSyslog(priority, strMessage ? strMessage : "");
    VtrlHostSyslogClose();
    return VTRL_STATUS_SUCCESS;
}

}  // namespace

VTRL_STATUS UtilsLogError(const char *strModule, const char *strMessage)
{
    return traceAndLog(strModule, strMessage, LOG_ERR);
}

VTRL_STATUS UtilsLogWarning(const char *strModule, const char *strMessage)
{
    return traceAndLog(strModule, strMessage, LOG_WARNING);
}

VTRL_STATUS UtilsLogInformation(const char *strModule, const char *strMessage)
{
    return traceAndLog(strModule, strMessage, LOG_INFO);
}
