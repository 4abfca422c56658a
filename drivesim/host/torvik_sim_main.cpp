// torvik bound to a bench: the same program, its door routed to the simulated machine.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hostio.h"
#include "sim_args.h"
#include "vtrlssd.h"

namespace {

unsigned gUid = 0;

int benchSgio(int fd, sg_io_hdr_t *hdr) { return drivesim::boundBench()->sgio(fd, hdr); }
uid_t benchGetuid() { return gUid; }
void benchMonotonic(struct timespec *ts) { drivesim::boundBench()->monotonic(ts); }
void benchSleep(const struct timespec *ts) { drivesim::boundBench()->sleepFor(ts); }
int benchStat(const char *path, struct stat *st, bool follow) { return drivesim::boundBench()->statPath(path, st, follow); }

// The bench has no shell: only the screen clear runs, writing what clear writes for xterm.
int benchShell(const char *command)
{
    if (!command || strcmp(command, "/usr/bin/clear") != 0) return -1;
    fputs("\033[H\033[2J\033[3J", stdout);
    fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    drivesim::SimArgs args;
    std::string error;
    if (!drivesim::parseSimArgs(argc, argv, "torvik", args, error)) {
        fprintf(stderr, "torvik-sim: %s\n", error.c_str());
        return 2;
    }
    drivesim::Bench *bench = drivesim::openSimBench(args);
    if (!bench) return 2;
    gUid = args.uid;
    HostOps ops = {};
    ops.sgio = benchSgio;
    ops.getuid = benchGetuid;
    ops.monotonicNow = benchMonotonic;
    ops.sleepFor = benchSleep;
    ops.runShell = benchShell;
    ops.statPath = benchStat;
    hostBind(bench->root().c_str(), ops);
    return torvikMain(static_cast<int>(args.rest.size() - 1), args.rest.data());
}
