// wipexa bound to a bench: the same program, its door routed to the simulated machine.
#include <syslog.h>

#include <cstdio>
#include <string>

#include "sim_args.h"
#include "vtrl_host.h"
#include "wipexa.h"

namespace {

std::string gIdent;

int benchSgio(int fd, sg_io_hdr_t *hdr) { return drivesim::boundBench()->sgio(fd, hdr); }
int benchClock(clockid_t clock, struct timespec *ts)
{
    if (!ts) return -1;
    if (clock == CLOCK_REALTIME) drivesim::boundBench()->realtime(ts);
    else drivesim::boundBench()->monotonic(ts);
    return 0;
}
void benchSleep(const struct timespec *ts) { drivesim::boundBench()->sleepFor(ts); }
int benchStat(const char *path, struct stat *st, bool follow) { return drivesim::boundBench()->statPath(path, st, follow); }
void benchSyslogOpen(const char *ident) { gIdent = ident ? ident : ""; }
void benchSyslogWrite(int priority, const char *text) { drivesim::boundBench()->syslog(priority, gIdent, text ? text : ""); }
void benchSyslogClose() { gIdent.clear(); }
int benchUname(struct utsname *names) { return drivesim::boundBench()->uname(names); }
long benchProcessorsOnline() { return drivesim::boundBench()->processorsOnline(); }

}  // namespace

int main(int argc, char **argv)
{
    drivesim::SimArgs args;
    std::string error;
    if (!drivesim::parseSimArgs(argc, argv, "wipexa", args, error)) {
        fprintf(stderr, "wipexa-sim: %s\n", error.c_str());
        return 2;
    }
    drivesim::Bench *bench = drivesim::openSimBench(args);
    if (!bench) return 2;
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
    VtrlHostBind(bench->root().c_str(), &ops);
    return wipexaMain(static_cast<int>(args.rest.size() - 1), args.rest.data());
}
