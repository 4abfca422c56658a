#include "torvik_door.h"

#include <cstdio>
#include <cstring>

#include "hostio.h"

namespace drivesim {

namespace {

unsigned gUid = 0;

int benchSgio(int fd, sg_io_hdr_t *hdr) { return boundBench()->sgio(fd, hdr); }
uid_t benchGetuid() { return gUid; }
void benchMonotonic(struct timespec *ts) { boundBench()->monotonic(ts); }
void benchSleep(const struct timespec *ts) { boundBench()->sleepFor(ts); }
int benchStat(const char *path, struct stat *st, bool follow) { return boundBench()->statPath(path, st, follow); }

// The bench has no shell: only the screen clear runs, writing what clear writes for xterm.
int benchShell(const char *command)
{
    if (!command || strcmp(command, "/usr/bin/clear") != 0) return -1;
    fputs("\033[H\033[2J\033[3J", stdout);
    fflush(stdout);
    return 0;
}

}  // namespace

void bindTorvikDoor(Bench &bench, const TorvikDoorOptions &options)
{
    gUid = options.uid;
    HostOps ops = {};
    ops.sgio = options.sgio ? options.sgio : benchSgio;
    ops.getuid = benchGetuid;
    ops.monotonicNow = benchMonotonic;
    ops.sleepFor = options.sleepFor ? options.sleepFor : benchSleep;
    ops.runShell = benchShell;
    ops.statPath = benchStat;
    ops.stdoutIsTerminal = options.stdoutIsTerminal;
    hostBind(bench.root().c_str(), ops);
}

}  // namespace drivesim
