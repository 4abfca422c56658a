// How long wipexa's listing takes for 31 bench drives whose IDENTIFY DEVICE takes 50 ms each on
// the real clock, against a machine with one such drive. The listing opens every drive at once,
// so the ratio approaches 1 when the drives are the bottleneck.
// Usage: listing_benchmark [rounds]   (default 21; medians of alternated runs)
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_drives.h"
#include "dialogue.h"
#include "listing.h"
#include "vtrl_plugins.h"
#include "vtrllib.h"
#include "wipexa_door.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using benchdrives::median;

namespace {

std::string driveName(unsigned i) { return benchdrives::nodeName(i); }

constexpr unsigned kLatencyMs = 50;

std::string benchText(unsigned drives)
{
    std::string text = "clock = real\nboot = none\n[controller ahci0]\nclass = ahci\nports = 32\npci = 0000:00:17.0\n";
    for (unsigned i = 0; i < drives; ++i)
        text += "[drive " + driveName(i) + "]\ncontroller = ahci0\nmodel = Vantrel SSD M310 256GB\nfirmware = M31A2050\n"
                                           "serial = SN" +
                std::to_string(i) + "\nlatency_us = " + std::to_string(kLatencyMs * 1000) + "\n";
    return text;
}

struct Machine {
    std::string dir;
    std::unique_ptr<drivesim::Bench> bench;
    unsigned drives;
};

bool openMachine(Machine &m, const std::string &base, unsigned drives)
{
    m.drives = drives;
    m.dir = base + "/" + std::to_string(drives);
    fs::create_directories(m.dir);
    std::ofstream(m.dir + "/bench.conf") << benchText(drives);
    std::string error;
    m.bench = drivesim::Bench::open(m.dir, error);
    if (!m.bench) fprintf(stderr, "bench: %s\n", error.c_str());
    return m.bench != nullptr;
}

// The listing's handles are closed through the door that opened them.
void closeListing()
{
    waitForLateProbes();
    for (u32 i = 0; i < totalDevices; ++i)
        if (devHandles[i]) vtrlCloseDevice(devHandles[i]);
    memset(devHandles, 0, sizeof devHandles);
    totalDevices = 0;
}

double timedListing(Machine &m)
{
    drivesim::bindWipexaDoor(m.bench.get());
    const auto start = Clock::now();
    const int rows = listvtrldevices(COMMAND_SE);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rows != static_cast<int>(m.drives)) fprintf(stderr, "%d of %u drives listed\n", rows, m.drives);
    closeListing();
    return seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    const unsigned rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    const std::string base = (fs::path(VT_BUILD_DIR) / ("listing-benchmark." + std::to_string(getpid()))).string();
    fs::remove_all(base);
    Machine one, many;
    if (!openMachine(one, base, 1) || !openMachine(many, base, 31)) return 1;
    FILE *devNull = fopen("/dev/null", "w");
    wxConsoleBind(stdin, devNull);
    vtrlSetPlugins(kVtrlPlugins, std::size(kVtrlPlugins));
    vtrlLibraryInit(VTRL_LEVEL_SILENT, nullptr);

    timedListing(one);  // the first threads' stacks and the library's first opens
    std::vector<double> single, all;
    for (unsigned r = 0; r < rounds; ++r) {
        single.push_back(timedListing(one));
        all.push_back(timedListing(many));
    }
    const double s = median(single), a = median(all);
    printf("Listing, one IDENTIFY DEVICE of %u ms per drive (bench real clock), median of %u:\n", kLatencyMs, rounds);
    printf("  1 drive:   %7.1f ms\n  31 drives: %7.1f ms\n  ratio:     %7.2f  (one after another: about 31)\n",
           s * 1000, a * 1000, a / s);

    drivesim::bindBench(nullptr);
    wxConsoleBind(nullptr, nullptr);
    fclose(devNull);
    one.bench.reset();
    many.bench.reset();
    fs::remove_all(base);
    return 0;
}
