#include "wipexa_door.h"

#include <string>

#include "vtrl_host.h"

namespace drivesim {

namespace {

std::string gIdent;

int benchSgio(int fd, sg_io_hdr_t *hdr) { return boundBench()->sgio(fd, hdr); }
int benchClock(clockid_t clock, struct timespec *ts)
{
    if (!ts) return -1;
    if (clock == CLOCK_REALTIME) boundBench()->realtime(ts);
    else boundBench()->monotonic(ts);
    return 0;
}
void benchSleep(const struct timespec *ts) { boundBench()->sleepFor(ts); }
int benchStat(const char *path, struct stat *st, bool follow) { return boundBench()->statPath(path, st, follow); }
void benchSyslogOpen(const char *ident) { gIdent = ident ? ident : ""; }
void benchSyslogWrite(int priority, const char *text) { boundBench()->syslog(priority, gIdent, text ? text : ""); }
void benchSyslogClose() { gIdent.clear(); }
int benchUname(struct utsname *names) { return boundBench()->uname(names); }
long benchProcessorsOnline() { return boundBench()->processorsOnline(); }
bool benchStdoutIsTerminal() { return boundBench()->config().terminal; }
bool benchClassifyDisk(const char *diskName, int *devInterface, int *hostInterface)
{
    return boundBench()->classifyDisk(diskName, devInterface, hostInterface);
}

}  // namespace

void bindWipexaDoor(Bench *bench)
{
    bindBench(bench);
    VTRL_HOST_OPS ops = {};
    ops.sgio = benchSgio;
    ops.clockNow = benchClock;
    ops.sleepFor = benchSleep;
    ops.statPath = benchStat;
    ops.syslogOpen = benchSyslogOpen;
    ops.syslogWrite = benchSyslogWrite;
    ops.syslogClose = benchSyslogClose;
    ops.unameOf = benchUname;
    ops.processorsOnline = benchProcessorsOnline;
    ops.classifyDisk = benchClassifyDisk;
    ops.stdoutIsTerminal = benchStdoutIsTerminal;
    VtrlHostBind(bench->root().c_str(), &ops);
}

}  // namespace drivesim
