// Prints how long firmware validation takes for N bench drives asked at once on the library's
// thread pool, against the same drives asked one after another. Validation sends each drive
// one IDENTIFY DEVICE; the drives answer after a fixed latency on the bench's real clock, so
// when the drives are the bottleneck the pool's speed-up approaches min(8, N).
// Usage: validate_benchmark [drive-latency-ms [rounds]]   (defaults 20 and 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_drives.h"
#include "vtrl_plugins.h"
#include "vtrl_status.h"
#include "vtrllib.h"
#include "wipexa_door.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using benchdrives::median;

namespace {

std::string driveName(unsigned i) { return benchdrives::nodeName(i); }

constexpr unsigned kDrives = 32, kPorts = 30;

std::string benchText(unsigned latencyMs)
{
    std::string text = "clock = real\nboot = none\n";
    for (unsigned i = 0; i < kDrives; ++i) {
        if (i % kPorts == 0)
            text += "[controller ahci" + std::to_string(i / kPorts) + "]\nclass = ahci\nports = 30\npci = 0000:0" +
                    std::to_string(i / kPorts + 1) + ":00.0\n";
        text += "[drive " + driveName(i) + "]\ncontroller = ahci" + std::to_string(i / kPorts) +
                "\nmodel = Vantrel SSD M310 256GB\nfirmware = M31A2050\nserial = SN" + std::to_string(i) +
                "\nlatency_us = " + std::to_string(latencyMs * 1000) + "\n";
    }
    return text;
}

double validate(std::vector<VTRL_HANDLE> &handles, unsigned first, unsigned count)
{
    s8 image[] = "M3105ABL.bin";
    VTRL_DEVICE_FW_UPDATE_LIST list = {};
    const auto start = Clock::now();
    const VTRL_STATUS status = vtrlValidateFWImage(handles.data() + first, count, image, &list);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (unsigned i = 0; i < count; ++i)
        if (status != VTRL_STATUS_SUCCESS || list.status[i].status != VTRL_STATUS_SUCCESS)
            fprintf(stderr, "validation of drive %u failed: %d/%d\n", first + i, status, list.status[i].status);
    return seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    const unsigned latencyMs = argc > 1 ? unsigned(atoi(argv[1])) : 20;
    const unsigned rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const std::string dir = (fs::path(VT_BUILD_DIR) / ("validate-benchmark." + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir + "/bench.conf") << benchText(latencyMs);
    std::string error;
    std::unique_ptr<drivesim::Bench> bench = drivesim::Bench::open(dir, error);
    if (!bench) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    drivesim::bindWipexaDoor(bench.get());
    vtrlSetPlugins(kVtrlPlugins, std::size(kVtrlPlugins));
    vtrlLibraryInit(VTRL_LEVEL_SILENT, nullptr);
    std::vector<VTRL_HANDLE> handles(kDrives, nullptr);
    for (unsigned i = 0; i < kDrives; ++i) {
        std::string node = "/dev/" + driveName(i);
        if (vtrlOpenDevice(node.data(), &handles[i]) != VTRL_STATUS_SUCCESS) {
            fprintf(stderr, "cannot open %s\n", node.c_str());
            return 1;
        }
    }

    printf("Firmware validation, one IDENTIFY DEVICE of %u ms per drive (bench real clock), median of %u:\n",
           latencyMs, rounds);
    printf("  %6s  %12s  %12s  %8s  %6s  %16s\n", "drives", "one by one", "on the pool", "speed-up", "ideal",
           "pool above ideal");
    validate(handles, 0, 1);  // the process's first pool pays for its threads' first stacks
    for (unsigned drives : {1u, 4u, 8u, 16u, 32u}) {
        std::vector<double> serial, pooled;
        for (unsigned r = 0; r < rounds; ++r) {
            double one = 0;
            for (unsigned i = 0; i < drives; ++i) one += validate(handles, i, 1);
            serial.push_back(one);
            pooled.push_back(validate(handles, 0, drives));
        }
        const double s = median(serial), p = median(pooled);
        // Eight workers: one drive time per round of eight.
        const double ideal = ((drives + 7) / 8) * latencyMs / 1000.0;
        printf("  %6u  %10.3f s  %10.3f s  %8.2f  %6u  %13.1f ms\n", drives, s, p, s / p, std::min(drives, 8u),
               (p - ideal) * 1000);
    }
    for (VTRL_HANDLE h : handles) vtrlCloseDevice(h);
    drivesim::bindBench(nullptr);
    bench.reset();
    fs::remove_all(dir);
    return 0;
}
