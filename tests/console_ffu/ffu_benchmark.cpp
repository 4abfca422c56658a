// A 4 MiB firmware download to a bench drive that moves 200 MB/s, on the real clock, in one
// command (mode 7) and in segments (mode 3). Prints the tool's wall time against the time the
// drive itself needs, the commands sent and the tool's peak memory.
// Run by hand: <build>/tests/console_ffu/ffu_benchmark
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "drive/microcode.h"
#include "testing.h"

using drivesim::CommandRecord;
using drivesim::e2e::TestBench;

namespace {

constexpr size_t kImageBytes = 4u << 20;

struct Run {
    int exitCode = -1;
    double wallMs = 0;
    long peakKb = 0;
};

// Runs torvik-sim in the bench's work directory, its output discarded, and takes its own
// resource usage (the bench's helpers would mix in other processes).
Run runTorvik(const TestBench &tb, const char *option)
{
    std::string program = drivesim::e2e::buildPath("torvik-sim");
    std::string benchDir = tb.dir(), work = tb.workDir();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(120);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        execl(program.c_str(), program.c_str(), "--bench", benchDir.c_str(), option, "fw.bin", (char *)nullptr);
        _exit(121);
    }
    Run r;
    int status = 0;
    struct rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    return r;
}

// Peak memory of the same run with a one-block image: what the program and the in-process
// bench need without the image.
long baselineKb = 0;

int scenario(const char *name, const char *option, const std::string &driveKeys)
{
    TestBench tb("clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                 "[drive sda]\ncontroller = ahci0\nmodel = Vantrel SSD M310\nserial = BENCH0001\n"
                 "firmware = M32A0100\nwwn = 0x50025F3A1B2C3D4E\nthroughput_mbps = 200\n" +
                 driveKeys);
    auto small = drivesim::makeFirmwareImage("BENCH001", 512);
    tb.writeFile("work/fw.bin", std::string(small.begin(), small.end()));
    Run base = runTorvik(tb, option);
    baselineKb = base.peakKb;
    auto img = drivesim::makeFirmwareImage("BENCH002", kImageBytes);
    tb.writeFile("work/fw.bin", std::string(img.begin(), img.end()));
    Run best;
    best.wallMs = 1e18;
    size_t commands = 0, downloads = 0;
    double driveMs = 0, downloadWallMs = 0;
    for (int round = 0; round < 3; ++round) {  // best of three: the machine is shared
        tb.clearRecord("sda");
        Run r = runTorvik(tb, option);
        if (r.exitCode != 0) {
            fprintf(stderr, "%s: torvik-sim exited %d\n%s", name, r.exitCode, tb.readFile("work/torvik.log").c_str());
            return 1;
        }
        if (r.wallMs >= best.wallMs) continue;
        best = r;
        auto rec = tb.record("sda");
        commands = rec.size();
        downloads = 0;
        driveMs = 0;
        uint64_t first = 0, end = 0;
        for (const CommandRecord &c : rec) {
            if (c.opcode() != 0x92) continue;
            if (downloads++ == 0) first = c.timeNs;
            end = c.timeNs + c.busyNs;
            driveMs += double(c.busyNs) / 1e6;
        }
        downloadWallMs = double(end - first) / 1e6;
    }
    printf("%s\n", name);
    printf("  commands sent               %zu (DOWNLOAD MICROCODE %zu)\n", commands, downloads);
    printf("  drive's own time            %.1f ms\n", driveMs);
    printf("  download wall time          %.1f ms (first DOWNLOAD MICROCODE to the end of the last)\n",
           downloadWallMs);
    printf("  download wall / drive time  %.2f\n", downloadWallMs / driveMs);
    printf("  run wall time               %.1f ms (includes the 1 s wait before IDENTIFY is read again)\n",
           best.wallMs);
    printf("  peak memory (max RSS)       %ld KiB; %ld KiB above a one-block download, for a %zu KiB image\n",
           best.peakKb, best.peakKb - baselineKb, kImageBytes / 1024);
    return 0;
}

}  // namespace

int main()
{
    int rc = scenario("mode 7: the whole image in one command", "-ffu", "microcode_offsets = 0\n");
    rc |= scenario("mode 3: segments of 120 blocks", "-ffuseg", "microcode_max_blocks = 128\n");
    return rc;
}
