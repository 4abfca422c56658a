// torvik over a sanitize that the drive needs 10 seconds for, on the real clock: while the
// drive works the tool must sleep, not spin. Gives the run's wall and CPU time, torvik's own
// share (the same run through a door that answers from a recording, without its waits) and
// start-up apart. No peer waits for a sanitize to end (hdparm starts it and returns), so none
// is run. Medians of alternated runs. Run by hand:
// build/tests/console_erase/sanitize_benchmark [rounds]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "torvik_figures.h"

using testsupport::TestBench;
using torvikbench::median;

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 21;
    if (rounds < 1) rounds = 21;
    constexpr double kSanitizeSeconds = 10;
    TestBench bench("clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n[drive sda]\n"
                    "controller = ahci0\nmodel = Vantrel SSD M300\nserial = BENCH0001\nwwn = 0x50025F3A1B2C3D4E\n"
                    "sanitize = block\nsanitize_seconds = 10\n");
    const std::vector<std::string> args = {"-s", "-sanitize"};
    std::vector<torvikbench::Exchange> recording = torvikbench::recordTorvik(bench, args);
    if (recording.empty()) return 1;
    std::vector<double> wall, cpu, ownWall, ownCpu, startSim, startStatic;
    size_t polls = 0;
    const std::string staticTorvik = testsupport::buildPath("torvik");
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 4; ++k) {
            switch (round % 2 ? 3 - k : k) {  // alternate the order between rounds
            case 0: {
                bench.clearRecord("sda");
                torvikbench::Timed t = torvikbench::timeTorvikSim(bench, args);
                if (t.exitCode != 0) {
                    fprintf(stderr, "sanitize failed (%d)\n%s", t.exitCode, bench.readFile("work/torvik.log").c_str());
                    return 1;
                }
                wall.push_back(t.wallMs);
                cpu.push_back(t.cpuMs);
                polls = 0;
                for (const auto &c : bench.record("sda")) polls += c.opcode() == 0xB4 && c.feature() == 0;
                break;
            }
            case 1: {
                torvikbench::NullRun n = torvikbench::nullRunOrExit(bench, args, recording);
                ownWall.push_back(n.toolMs);
                ownCpu.push_back(n.toolCpuMs);
                break;
            }
            case 2: startSim.push_back(torvikbench::timeTorvikSim(bench, {"-h"}).cpuMs); break;
            case 3: startStatic.push_back(torvikbench::timeProgram(staticTorvik, {"-h"}, bench.workDir()).cpuMs); break;
            }
        }
    }
    const double w = median(wall), c = median(cpu);
    printf("sanitize of %.0f s, real clock: medians of %d alternated runs\n", kSanitizeSeconds, rounds);
    printf("  status commands                     %zu\n", polls);
    printf("  torvik-sim wall                     %.3f s\n", w / 1000);
    printf("  torvik-sim CPU                      %.2f ms (%.3f%% of wall)\n", c, 100 * c / w);
    printf("  torvik's own share (null door)      %.2f ms wall, %.2f ms CPU (scan, commands, log; no waits)\n",
           median(ownWall), median(ownCpu));
    printf("  start-up CPU: torvik-sim -h %.2f ms, static torvik -h %.2f ms\n", median(startSim),
           median(startStatic));
    return c / w < 0.01 ? 0 : 2;
}
