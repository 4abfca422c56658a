// CPU time of torvik over a sanitize that the drive needs 60 seconds for, on the real clock:
// while the drive works the tool must sleep, not spin. Run by hand:
// build/tests/console_erase/sanitize_benchmark
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "testing.h"

using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

namespace {

double cpuSeconds(const struct rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main()
{
    TestBench bench("clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n[drive sda]\n"
                    "controller = ahci0\nmodel = Vantrel SSD M300\nserial = BENCH0001\nwwn = 0x50025F3A1B2C3D4E\n"
                    "sanitize = block\nsanitize_seconds = 60\n");
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    auto start = std::chrono::steady_clock::now();
    RunResult r = bench.runTorvik({"-s", "-sanitize"}, "", 300);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    if (r.exitCode != 0) {
        fprintf(stderr, "sanitize failed (%d): %s\n%s\n", r.exitCode, r.out.c_str(), r.err.c_str());
        return 1;
    }
    double cpu = cpuSeconds(after) - cpuSeconds(before);
    size_t polls = 0;
    for (const auto &c : bench.record("sda")) polls += c.opcode() == 0xB4 && c.feature() == 0;
    printf("drive's sanitize time   60.0 s\n");
    printf("tool wall time          %.2f s\n", wall);
    printf("tool CPU time           %.3f s (%.3f%% of wall)\n", cpu, 100.0 * cpu / wall);
    printf("status commands         %zu\n", polls);
    return cpu / wall < 0.01 ? 0 : 2;
}
