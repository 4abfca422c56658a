// The shell with a bench drive selected: line reader, tokenizer and dispatch of every command
// the operator can type, down to the commands sent to a simulated drive that answers as the
// standards say. The drive keeps its state from one input to the next, as a real one would.
// Input: the operator's lines.
#include <unistd.h>

#include <memory>
#include <string>

#include "bench.h"
#include "shell.h"
#include "torvik_door.h"
#include "torvik_harness.h"

namespace {

std::unique_ptr<drivesim::Bench> gBench;
std::string gRecord;

const char *const kBench =
    "clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n"
    "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Vantrel SSD M300\nserial = VT300A0001234\n"
    "firmware = M3A10100\nwwn = 0x50025F3A1B2C3D4E\nsectors = 4000000\ndco = 1\nerror_history = 7\n"
    "sanitize_seconds = 4\nselftest_short_minutes = 1\n"
    "[drive sdb]\ncontroller = ahci0\nport = 1\nmodel = Orbis 860 EVO\nserial = S3Z1NB0K123456\n"
    "wwn = 0x5002538E40A1B2C3\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string dir = fuzz::scratchDir("shell-bench");
    std::string error;
    if (!drivesim::createBench(dir, kBench, error) || !(gBench = drivesim::Bench::open(dir, error))) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        abort();
    }
    drivesim::bindBench(gBench.get());
    gRecord = dir + "/record/sda.log";
    drivesim::bindTorvikDoor(*gBench, {});
    fuzz::quietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    truncate(gRecord.c_str(), 0);  // the command record would otherwise grow without end
    fuzz::feedStdin(std::string(reinterpret_cast<const char *>(data), size));
    fuzz::runCatchingExit([] { process_main(); });
    return 0;
}
