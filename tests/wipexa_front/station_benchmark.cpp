// Sixteen drives sanitized at once against one, on the real clock: the run of sixteen must take
// about as long as the run of one (each drive on its own thread, none waiting for another), and
// wipexa must sleep while the drives work. Run by hand:
// build/tests/wipexa_front/station_benchmark
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_drives.h"
#include "testing.h"

using benchdrives::median;
using benchdrives::nodeName;
using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

namespace {

constexpr unsigned kMany = 16;
constexpr unsigned kRuns = 3;
constexpr unsigned kSanitizeSeconds = 10;

double cpuSeconds(const struct rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// n drives of the maker, each with a sanitize of kSanitizeSeconds, and the system's own disk.
std::string benchOf(unsigned n)
{
    std::string text = "clock = real\nboot = " + nodeName(n) +
                       "1\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\nports = 32\n";
    for (unsigned i = 0; i < n; ++i) {
        char wwn[32];
        snprintf(wwn, sizeof wwn, "0x5001B44EC0FF%04X", i + 1);
        text += "[drive " + nodeName(i) + "]\ncontroller = ahci0\nport = " + std::to_string(i) +
                "\nmodel = Vantrel SSD M310\nserial = BENCH" + std::to_string(1000 + i) + "\nwwn = " + wwn +
                "\nsanitize = block\nsanitize_seconds = " + std::to_string(kSanitizeSeconds) + "\n";
    }
    return text + "[drive " + nodeName(n) + "]\ncontroller = ahci0\nport = " + std::to_string(n) +
           "\nmodel = Orbis 860 EVO 500GB\nserial = OTHER0001\n";
}

struct Measure {
    double wall = 0, cpu = 0;
    bool ok = false;
};

Measure run(unsigned n)
{
    TestBench bench(benchOf(n));
    std::vector<std::string> args = {"sanitize", "--yes"};
    for (unsigned i = 0; i < n; ++i) {
        args.push_back("--device");
        args.push_back("/dev/" + nodeName(i));
    }
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = bench.runWipexa(args, "", 300);
    Measure m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    m.cpu = cpuSeconds(after) - cpuSeconds(before);
    m.ok = r.exitCode == 0;
    if (!m.ok) fprintf(stderr, "%u drives failed (%d):\n%s\n%s\n", n, r.exitCode, r.out.c_str(), r.err.c_str());
    return m;
}

}  // namespace

int main()
{
    std::vector<double> oneWall, oneCpu, manyWall, manyCpu;
    for (unsigned k = 0; k < kRuns; ++k) {
        const Measure one = run(1), many = run(kMany);
        if (!one.ok || !many.ok) return 1;
        oneWall.push_back(one.wall);
        oneCpu.push_back(one.cpu);
        manyWall.push_back(many.wall);
        manyCpu.push_back(many.cpu);
    }
    const double one = median(oneWall), many = median(manyWall), cpu = median(manyCpu);
    printf("sanitize of %u s per drive, median of %u runs\n", kSanitizeSeconds, kRuns);
    printf("  1 drive                 %.2f s\n", one);
    printf("  %u drives at once      %.2f s (%.2fx one drive's)\n", kMany, many, many / one);
    // The bench's drives run inside wipexa-sim: the CPU counts their work too (the read-back's
    // 2.5 MiB written and read twice per drive, and every command's record line).
    printf("  CPU, 1 drive            %.3f s (%.2f%% of wall)\n", median(oneCpu), 100.0 * median(oneCpu) / one);
    printf("  CPU, %u drives          %.3f s (%.2f%% of wall)\n", kMany, cpu, 100.0 * cpu / many);
    return many / one < 1.2 ? 0 : 2;
}
