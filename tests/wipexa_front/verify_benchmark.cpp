// What the read-back costs, on the real clock against bench drives with a SATA SSD's latency
// model (100 us a command, 500 MB/s): the sample's reads and marker writes around a sanitize of a
// 1 TB drive, and --verify full's whole-drive read of a 4 GiB drive, per GB, each against the time
// the drive itself needs for the same commands. Run by hand:
// build/tests/wipexa_front/verify_benchmark
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "testing.h"

using drivesim::CommandRecord;
using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

namespace {

std::string bench(uint64_t sectors)
{
    return "clock = real\nboot = sdc1\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n"
           "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Vantrel SSD M300\nserial = BENCH0001\n"
           "wwn = 0x50025F3A1B2C3D4E\nsanitize = block\nsanitize_seconds = 2\nlatency_us = 100\n"
           "throughput_mbps = 500\nsectors = " +
           std::to_string(sectors) +
           "\n[drive sdc]\ncontroller = ahci0\nport = 2\nmodel = Orbis 860 EVO 500GB\nserial = OTHER0001\n";
}

struct Phase {
    size_t commands = 0;
    uint64_t bytes = 0, wallNs = 0, driveNs = 0;
};

// The reads and writes of one side of the erase: before it (the sample read and marked) or after
// it (the read-back).
Phase phase(const std::vector<CommandRecord> &record, bool after)
{
    size_t erase = record.size();
    for (size_t i = 0; i < record.size(); ++i)
        if (record[i].opcode() == 0xB4 && record[i].feature() != 0) {
            erase = i;
            break;
        }
    Phase p;
    uint64_t first = 0, last = 0;
    for (size_t i = after ? erase : 0; i < (after ? record.size() : erase); ++i) {
        const CommandRecord &c = record[i];
        if (c.opcode() != 0x25 && c.opcode() != 0x35) continue;
        if (p.commands++ == 0) first = c.timeNs;
        last = c.endNs ? c.endNs : c.timeNs + c.busyNs;
        p.bytes += c.dxferLen;
        p.driveNs += c.busyNs;
    }
    p.wallNs = last - first;
    return p;
}

void print(const char *what, const Phase &p)
{
    printf("  %-34s %6zu commands, %9.1f MiB, wall %8.3f s, drive %8.3f s (%.0f%% of wall)\n", what, p.commands,
           double(p.bytes) / (1 << 20), double(p.wallNs) / 1e9, double(p.driveNs) / 1e9,
           p.wallNs ? 100.0 * double(p.driveNs) / double(p.wallNs) : 0.0);
}

double cpuSeconds()
{
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// wall and cpu: the whole run's, the bench's simulated drive (in the same process) included.
bool run(uint64_t sectors, const char *verify, std::vector<CommandRecord> &record, double &wall, double &cpu)
{
    TestBench b(bench(sectors));
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    RunResult r = b.runWipexa({"sanitize", "--verify", verify}, "/dev/sda\nY\nN\n", 3600);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = cpuSeconds() - cpuBefore;
    if (r.exitCode != 0 || r.out.find(": verified.") == std::string::npos) {
        fprintf(stderr, "the %s run failed (%d):\n%s\n%s\n", verify, r.exitCode, r.out.c_str(), r.err.c_str());
        return false;
    }
    record = b.record("sda");
    return true;
}

}  // namespace

int main()
{
    constexpr uint64_t kTerabyte = 1953525168;  // 1 TB in 512-byte blocks
    constexpr uint64_t kFourGiB = 8388608;
    std::vector<CommandRecord> record;
    double wall = 0, cpu = 0;

    if (!run(kTerabyte, "sample", record, wall, cpu)) return 1;
    printf("sanitize of a 1 TB drive (2 s in the drive), sample read-back; the whole run %.2f s, CPU %.2f s\n", wall,
           cpu);
    const Phase before = phase(record, false), after = phase(record, true);
    print("before the erase (read, mark)", before);
    print("after the erase (read back)", after);
    printf("  the sample adds %.3f s to the erase (the drive's own time for it: %.3f s)\n",
           double(before.wallNs + after.wallNs) / 1e9, double(before.driveNs + after.driveNs) / 1e9);

    if (!run(kFourGiB, "full", record, wall, cpu)) return 1;
    const Phase full = phase(record, true);
    const double gb = double(kFourGiB) * 512 / 1e9;
    printf("\nsanitize of a 4 GiB drive, --verify full; the whole run %.2f s, CPU %.2f s (%.2f s per GB; the bench's "
           "simulated drive runs in the same process)\n",
           wall, cpu, cpu / gb);
    print("after the erase (every block)", full);
    printf("  per GB: wall %.3f s, the drive's own read time %.3f s (tool overhead %.1f%%)\n",
           double(full.wallNs) / 1e9 / gb, double(full.driveNs) / 1e9 / gb,
           full.driveNs ? 100.0 * (double(full.wallNs) - double(full.driveNs)) / double(full.driveNs) : 0.0);
    return 0;
}
