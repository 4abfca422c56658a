// "-devscan" over 31 bench drives whose IDENTIFY takes 2 ms each, on the real clock, with the
// peers doing the same work on the same bench: `hdparm -I` and `smartctl -i` once per drive.
// Splits torvik's wall time into the drives' time, start-up, torvik's own share (the same
// scan through a door that answers from a recording) and the rest (bench and clock).
// Medians of alternated runs. Run by hand: build/tests/console_spine/devscan_benchmark [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "torvik_figures.h"

using drivesim::CommandRecord;
using testsupport::TestBench;
using torvikbench::median;

namespace {

constexpr int kDrives = 31;
constexpr double kIdentifyMs = 2.0;
const char *kHdparm = "/usr/sbin/hdparm";
const char *kSmartctl = "/usr/sbin/smartctl";

std::string driveName(int i) { return i < 26 ? std::string("sd") + char('a' + i) : std::string("sda") + char('a' + i - 26); }

std::string benchText()
{
    std::string text = "clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\nports = 32\n";
    for (int i = 0; i < kDrives; ++i)
        text += "[drive " + driveName(i) + "]\ncontroller = ahci0\nport = " + std::to_string(i) +
                "\nmodel = Vantrel SSD M300\nserial = BENCH" + std::to_string(i) +
                "\nwwn = 0x50025F3A1B2C3D4E\nlatency_us = 2000\n";
    return text;
}

void clearRecords(const TestBench &bench)
{
    for (int i = 0; i < kDrives; ++i) bench.clearRecord(driveName(i));
}

struct Commands {
    size_t all = 0, identify = 0;
    double busyUnionMs = 0;  // time in which at least one drive was busy with a command
};

Commands commandsSent(const TestBench &bench)
{
    Commands c;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (int i = 0; i < kDrives; ++i)
        for (const CommandRecord &r : bench.record(driveName(i))) {
            ++c.all;
            c.identify += r.opcode() == 0xEC;
            spans.emplace_back(r.timeNs, r.timeNs + r.busyNs);
        }
    std::sort(spans.begin(), spans.end());
    uint64_t covered = 0, end = 0;
    for (const auto &[from, to] : spans) {
        uint64_t start = std::max(from, end);
        if (to > start) covered += to - start;
        end = std::max(end, to);
    }
    c.busyUnionMs = double(covered) / 1e6;
    return c;
}

// One peer over every drive, one process per drive as an operator's loop runs it.
torvikbench::Timed peerScan(const TestBench &bench, const char *tool, const std::vector<std::string> &before,
                            Commands *sent)
{
    clearRecords(bench);
    torvikbench::Timed total;
    for (int i = 0; i < kDrives; ++i) {
        std::vector<std::string> args = before;
        args.push_back("/dev/" + driveName(i));
        torvikbench::Timed t = torvikbench::timePeer(bench, tool, args);
        if (t.exitCode != 0) {
            fprintf(stderr, "%s on %s exited %d\n", tool, driveName(i).c_str(), t.exitCode);
            exit(1);
        }
        total.wallMs += t.wallMs;
        total.cpuMs += t.cpuMs;
    }
    *sent = commandsSent(bench);
    return total;
}

struct Series {
    std::vector<double> wall, cpu;
    void add(double w, double c) { wall.push_back(w), cpu.push_back(c); }
    void add(const torvikbench::Timed &t) { add(t.wallMs, t.cpuMs); }
};

void row(const char *what, double wallMs, double cpuMs = -1, bool perDrive = true)
{
    printf("  %-46s %9.2f", what, wallMs);
    if (perDrive) printf(" %10.3f", wallMs / kDrives);
    else printf(" %10s", "");
    if (cpuMs >= 0) printf(" %9.2f", cpuMs);
    printf("\n");
}

void row(const char *what, const Series &s, bool perDrive = true)
{
    row(what, median(s.wall), median(s.cpu), perDrive);
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 21;
    if (rounds < 1) rounds = 21;
    TestBench bench(benchText());
    const std::vector<std::string> scan = {"-devscan"};
    std::vector<torvikbench::Exchange> recording = torvikbench::recordTorvik(bench, scan);
    if (recording.empty()) return 1;

    Series sim, startSim, startStatic, own, hdparm, smartctl;
    std::vector<double> busy;
    Commands torvikSent, hdparmSent, smartctlSent;
    const std::string staticTorvik = testsupport::buildPath("torvik");
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order, so that a slow spell of the shared machine hits every figure alike.
        std::vector<int> order = {0, 1, 2, 3, 4, 5};
        if (round % 2) std::reverse(order.begin(), order.end());
        for (int step : order) {
            switch (step) {
            case 0: {
                clearRecords(bench);
                torvikbench::Timed t = torvikbench::timeTorvikSim(bench, scan);
                if (t.exitCode != 0) {
                    fprintf(stderr, "torvik-sim -devscan exited %d\n", t.exitCode);
                    return 1;
                }
                sim.add(t);
                torvikSent = commandsSent(bench);
                busy.push_back(torvikSent.busyUnionMs);
                break;
            }
            case 1: {
                torvikbench::NullRun n = torvikbench::nullRunOrExit(bench, scan, recording);
                own.add(n.toolMs, n.toolCpuMs);
                break;
            }
            case 2: startSim.add(torvikbench::timeTorvikSim(bench, {"-h"})); break;
            case 3: startStatic.add(torvikbench::timeProgram(staticTorvik, {"-h"}, bench.workDir())); break;
            case 4: hdparm.add(peerScan(bench, kHdparm, {"-I"}, &hdparmSent)); break;
            case 5: smartctl.add(peerScan(bench, kSmartctl, {"-d", "sat", "-i"}, &smartctlSent)); break;
            }
        }
    }
    // Each round's own figures, paired: a slow spell of the machine shifts them together.
    std::vector<double> rest;
    for (int i = 0; i < rounds; ++i) rest.push_back(sim.wall[i] - startSim.wall[i] - own.cpu[i] - busy[i]);
    const double w = median(sim.wall), b = median(busy);
    printf("-devscan: %d drives, IDENTIFY %.1f ms each, real clock; medians of %d alternated runs\n", kDrives,
           kIdentifyMs, rounds);
    printf("  %-46s %9s %10s %9s\n", "", "wall ms", "per drive", "CPU ms");
    row("drives' own time (sum of IDENTIFY)", kDrives * kIdentifyMs);
    row("drives busy (span covered by commands)", b);
    row("torvik-sim -devscan", sim);
    row("  start-up of torvik-sim (-h, bench open)", startSim);
    row("  torvik's own share (null door)", own);
    row("  the rest: bench, clock, waits for the CPU", median(rest));
    row("start-up of the static torvik (-h)", startStatic);
    row("31 x hdparm -I", hdparm);
    row("31 x smartctl -d sat -i", smartctl);
    printf("  peers' wall / torvik-sim -devscan wall: hdparm %.2f, smartctl %.2f\n", median(hdparm.wall) / w,
           median(smartctl.wall) / w);
    printf("  commands per drive: torvik %.2f (IDENTIFY %.2f), hdparm -I %.2f, smartctl -i %.2f\n",
           double(torvikSent.all) / kDrives, double(torvikSent.identify) / kDrives, double(hdparmSent.all) / kDrives,
           double(smartctlSent.all) / kDrives);
    return 0;
}
