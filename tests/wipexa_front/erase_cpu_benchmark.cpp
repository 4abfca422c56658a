// CPU time of wipexa while a drive erases for a minute, on the real clock: while the drive works
// the program must sleep, not spin. Two erases: a sanitize (wipexa polls the drive's progress) and
// a security erase whose ERASE UNIT takes the minute (one long command). Run by hand:
// build/tests/wipexa_front/erase_cpu_benchmark
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "testing.h"

using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

namespace {

double cpuSeconds(const struct rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const char kBench[] =
    "clock = real\nboot = sdc1\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n"
    "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Vantrel SSD M300\nserial = BENCH0001\n"
    "wwn = 0x50025F3A1B2C3D4E\nsanitize = block\nsanitize_seconds = 60\n"
    // Word 89 of 0 takes no time of its own; the delay gives ERASE UNIT its minute.
    "security_erase_word = 0\n"
    "[drive sdc]\ncontroller = ahci0\nport = 2\nmodel = Orbis 860 EVO 500GB\nserial = OTHER0001\n"
    "[fault]\ndrive = sda\nopcode = 0xf4\ntimes = 0\neffect = delay 60000\n";

// Returns the CPU share of wall time, or a negative value when the erase failed.
double measure(const char *name, const char *command, const char *success)
{
    TestBench bench(kBench);
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    auto start = std::chrono::steady_clock::now();
    RunResult r = bench.runWipexa({command}, "/dev/sda\nY\nN\n", 300);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    if (r.exitCode != 0 || r.out.find(success) == std::string::npos) {
        fprintf(stderr, "%s failed (%d): %s\n%s\n", name, r.exitCode, r.out.c_str(), r.err.c_str());
        return -1;
    }
    double cpu = cpuSeconds(after) - cpuSeconds(before);
    size_t polls = 0;
    for (const auto &c : bench.record("sda")) polls += c.opcode() == 0xB4 && c.feature() == 0;
    printf("%s\n", name);
    printf("  drive's erase time      60.0 s\n");
    printf("  wipexa wall time        %.2f s\n", wall);
    printf("  wipexa CPU time         %.3f s (%.3f%% of wall)\n", cpu, 100.0 * cpu / wall);
    printf("  sanitize status polls   %zu\n", polls);
    return cpu / wall;
}

}  // namespace

int main()
{
    double sanitize = measure("sanitize (block erase)", "sanitize", "Sanitize Done successfully");
    double security = measure("security erase", "se", "Secure Erase Done successfully");
    if (sanitize < 0 || security < 0) return 1;
    return sanitize < 0.01 && security < 0.01 ? 0 : 2;
}
