// A 4 MiB firmware download to a bench drive that moves 200 MB/s, on the real clock, in one
// command (mode 7) and in segments of 120 blocks (mode 3), with hdparm doing the same download
// on the same bench. The download window runs from the first DOWNLOAD MICROCODE's arrival at
// the drive to the real end of the last; torvik's own share of it comes from the same run
// through a door that answers from a recording. Medians of alternated runs.
// Run by hand: <build>/tests/console_ffu/ffu_benchmark [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drive/microcode.h"
#include "torvik_figures.h"

using drivesim::CommandRecord;
using testsupport::TestBench;
using torvikbench::median;

namespace {

constexpr size_t kImageBytes = 4u << 20;
const char *kHdparm = "/usr/sbin/hdparm";

struct Window {
    size_t commands = 0, downloads = 0;
    double driveMs = 0, windowMs = 0;
    // Per DOWNLOAD MICROCODE: from the end of the one before to its arrival (the tool and the
    // transport), and from its modelled end to its real end (the bench's clock).
    std::vector<double> gapsUs, overshootsUs;
};

// From the first DOWNLOAD MICROCODE's arrival to the end of the last, as the bench recorded.
Window downloadWindow(const TestBench &tb)
{
    Window w;
    uint64_t first = 0, end = 0;
    for (const CommandRecord &c : tb.record("sda")) {
        ++w.commands;
        if (c.opcode() != 0x92) continue;
        if (w.downloads++ == 0)
            first = c.timeNs;
        else
            w.gapsUs.push_back(double(c.timeNs - end) / 1e3);
        end = c.endNs;
        w.overshootsUs.push_back((double(c.endNs) - double(c.timeNs + c.busyNs)) / 1e3);
        w.driveMs += double(c.busyNs) / 1e6;
    }
    w.windowMs = w.downloads ? double(end - first) / 1e6 : 0;
    return w;
}

void append(std::vector<double> &to, const std::vector<double> &from) { to.insert(to.end(), from.begin(), from.end()); }

struct Figures {
    std::vector<double> torvikWindow, torvikWall, ownWindow, ownWindowCpu, ownRun, ownRunCpu, hdparmWindow;
    std::vector<double> torvikGaps, torvikOvershoots, hdparmGaps, hdparmOvershoots;
    Window torvik, hdparm;
    long peakKb = 0;
};

int scenario(const char *name, const char *option, const char *hdparmMode, const std::string &driveKeys, int rounds)
{
    TestBench tb("clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                 "[drive sda]\ncontroller = ahci0\nmodel = Vantrel SSD M310\nserial = BENCH0001\n"
                 "firmware = M32A0100\nwwn = 0x50025F3A1B2C3D4E\nthroughput_mbps = 200\n" +
                 driveKeys);
    // Peak memory of a one-block download: what the program and the in-process bench need
    // without the image.
    auto small = drivesim::makeFirmwareImage("BENCH001", 512);
    tb.writeFile("work/fw.bin", std::string(small.begin(), small.end()));
    long baselineKb = torvikbench::timeTorvikSim(tb, {option, "fw.bin"}).peakKb;
    auto img = drivesim::makeFirmwareImage("BENCH002", kImageBytes);
    tb.writeFile("work/fw.bin", std::string(img.begin(), img.end()));

    const std::vector<std::string> args = {option, "fw.bin"};
    std::vector<torvikbench::Exchange> recording = torvikbench::recordTorvik(tb, args);
    if (recording.empty()) return 1;
    Figures f;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            int step = round % 2 ? 2 - k : k;  // alternate the order between rounds
            if (step == 0) {
                tb.clearRecord("sda");
                torvikbench::Timed t = torvikbench::timeTorvikSim(tb, args);
                if (t.exitCode != 0) {
                    fprintf(stderr, "%s: torvik-sim exited %d\n%s", name, t.exitCode,
                            tb.readFile("work/torvik.log").c_str());
                    return 1;
                }
                f.torvik = downloadWindow(tb);
                f.torvikWindow.push_back(f.torvik.windowMs);
                append(f.torvikGaps, f.torvik.gapsUs);
                append(f.torvikOvershoots, f.torvik.overshootsUs);
                f.torvikWall.push_back(t.wallMs);
                f.peakKb = t.peakKb;
            } else if (step == 1) {
                torvikbench::NullRun n = torvikbench::nullRunOrExit(tb, args, recording);
                torvikbench::Share share = torvikbench::toolShareBetween(n, 0x92);
                f.ownWindow.push_back(share.wallMs);
                f.ownWindowCpu.push_back(share.cpuMs);
                f.ownRun.push_back(n.toolMs);
                f.ownRunCpu.push_back(n.toolCpuMs);
            } else {
                tb.clearRecord("sda");
                torvikbench::Timed t = torvikbench::timePeer(
                    tb, kHdparm,
                    {hdparmMode, "fw.bin", "--yes-i-know-what-i-am-doing", "--please-destroy-my-drive", "/dev/sda"});
                if (t.exitCode != 0) {
                    fprintf(stderr, "%s: hdparm exited %d\n", name, t.exitCode);
                    return 1;
                }
                f.hdparm = downloadWindow(tb);
                f.hdparmWindow.push_back(f.hdparm.windowMs);
                append(f.hdparmGaps, f.hdparm.gapsUs);
                append(f.hdparmOvershoots, f.hdparm.overshootsUs);
            }
        }
    }
    const double drive = f.torvik.driveMs, tw = median(f.torvikWindow), hw = median(f.hdparmWindow);
    const double own = median(f.ownWindow), ownCpu = median(f.ownWindowCpu), n = double(f.torvik.downloads);
    printf("%s: medians of %d alternated runs\n", name, rounds);
    printf("  DOWNLOAD MICROCODE commands        torvik %zu of %zu sent, hdparm %zu of %zu\n", f.torvik.downloads,
           f.torvik.commands, f.hdparm.downloads, f.hdparm.commands);
    printf("  drive's own time                   %8.2f ms\n", drive);
    printf("  torvik download window             %8.2f ms  (/ drive time %.3f; %.1f us per command above it)\n", tw,
           tw / drive, (tw - drive) * 1000 / n);
    printf("    torvik's own share (null door)   %8.2f ms  (%.1f us per command; CPU %.2f ms, %.1f us per command)\n",
           own, own * 1000 / n, ownCpu, ownCpu * 1000 / n);
    printf("  hdparm %-27s %8.2f ms  (/ drive time %.3f; %.1f us per command above it)\n", hdparmMode, hw, hw / drive,
           (hw - drive) * 1000 / double(f.hdparm.downloads ? f.hdparm.downloads : 1));
    printf("  hdparm window / torvik window      %8.3f\n", hw / tw);
    printf("  per command, median: gap between commands torvik %.1f us, hdparm %.1f us; clock overshoot torvik "
           "%.1f us, hdparm %.1f us\n",
           median(f.torvikGaps), median(f.hdparmGaps), median(f.torvikOvershoots), median(f.hdparmOvershoots));
    printf("  torvik-sim run, wall               %8.2f ms  (includes the 1 s wait before IDENTIFY is read again)\n",
           median(f.torvikWall));
    printf("  torvik's own share of the run      %8.2f ms  (CPU %.2f ms; null door: file read, scan, download, log; "
           "no waits)\n",
           median(f.ownRun), median(f.ownRunCpu));
    printf("  peak memory (max RSS)              %ld KiB; %ld KiB above a one-block download, for a %zu KiB image\n",
           f.peakKb, f.peakKb - baselineKb, kImageBytes / 1024);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 21;
    if (rounds < 1) rounds = 21;
    int rc = scenario("mode 7: the whole image in one command", "-ffu", "--fwdownload-mode7",
                      "microcode_offsets = 0\n", rounds);
    rc |= scenario("mode 3: segments of 120 blocks", "-ffuseg", "--fwdownload-mode3",
                   "microcode_min_blocks = 120\nmicrocode_max_blocks = 120\n", rounds);
    return rc;
}
