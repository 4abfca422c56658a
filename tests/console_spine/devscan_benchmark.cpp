// "-devscan" over 31 bench drives whose IDENTIFY takes 2 ms each, on the real clock.
// Prints the tool's wall time against the time the drives themselves need, and the number
// of commands each drive received. Run by hand: build/tests/console_spine/devscan_benchmark
#include <chrono>
#include <cstdio>
#include <string>

#include "testing.h"

using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

namespace {

constexpr int kDrives = 31;
constexpr double kIdentifyMs = 2.0;

std::string driveName(int i) { return i < 26 ? std::string("sd") + char('a' + i) : std::string("sda") + char('a' + i - 26); }

double runMs(const TestBench &bench, const std::vector<std::string> &args, RunResult *result)
{
    auto start = std::chrono::steady_clock::now();
    *result = bench.runTorvik(args);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main()
{
    std::string text = "clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\nports = 32\n";
    for (int i = 0; i < kDrives; ++i)
        text += "[drive " + driveName(i) + "]\ncontroller = ahci0\nport = " + std::to_string(i) +
                "\nmodel = Vantrel SSD M300\nserial = BENCH" + std::to_string(i) +
                "\nwwn = 0x50025F3A1B2C3D4E\nlatency_us = 2000\n";
    TestBench bench(text);

    RunResult r;
    double startupMs = 1e9, scanMs = 1e9;
    for (int round = 0; round < 3; ++round) {  // best of three: the machine is shared
        double ms = runMs(bench, {"-h"}, &r);  // start-up without touching a drive
        startupMs = ms < startupMs ? ms : startupMs;
        for (int i = 0; i < kDrives; ++i) bench.clearRecord(driveName(i));
        ms = runMs(bench, {"-devscan"}, &r);
        if (r.exitCode != 0) {
            fprintf(stderr, "devscan failed (%d): %s\n", r.exitCode, r.err.c_str());
            return 1;
        }
        scanMs = ms < scanMs ? ms : scanMs;
    }
    size_t commands = 0, identifies = 0;
    for (int i = 0; i < kDrives; ++i)
        for (const auto &c : bench.record(driveName(i))) {
            ++commands;
            identifies += c.opcode() == 0xEC;
        }
    double driveMs = static_cast<double>(identifies) * kIdentifyMs;
    printf("drives                      %d\n", kDrives);
    printf("commands per drive          %.2f (IDENTIFY %.2f)\n", double(commands) / kDrives,
           double(identifies) / kDrives);
    printf("drives' own time            %.1f ms\n", driveMs);
    printf("tool wall time              %.1f ms (program start-up alone %.1f ms)\n", scanMs, startupMs);
    printf("wall / drive time           %.2f\n", scanMs / driveMs);
    printf("(wall - start-up) / drive   %.2f\n", (scanMs - startupMs) / driveMs);
    return 0;
}
