// What torvik's benchmarks share: timed runs of programs (torvik-sim, the static torvik, the
// peers through the preload shim), and torvik's own share of a run, measured by running the
// same work in a child process whose door answers every SG_IO from a recording of the real
// run: no bench, no drive time, no sleeps. What is left is the tool's own code and system
// calls (sysfs walk, log, file reads), which is what the tool can make faster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_bench.h"

namespace torvikbench {

double median(std::vector<double> values);

// One program run with its output discarded.
struct Timed {
    int exitCode = -1;
    double wallMs = 0;
    double cpuMs = 0;  // the child's user and system time: what a busy machine does not inflate
    long peakKb = 0;   // the child's maximum resident set
};
// Runs path with args in cwd; extraEnv entries ("NAME=value") are added to the environment.
Timed timeProgram(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
                  const std::vector<std::string> &extraEnv = {});
// torvik-sim on the bench, and a peer tool through the preload shim on the same bench.
Timed timeTorvikSim(const testsupport::TestBench &bench, const std::vector<std::string> &args);
Timed timePeer(const testsupport::TestBench &bench, const std::string &path, const std::vector<std::string> &args);

// One SG_IO exchange of a real run, as the program saw it come back.
struct Exchange {
    std::string node;  // "/dev/sda"
    std::vector<uint8_t> cdb;
    int ioctlResult = 0, err = 0;
    uint8_t status = 0, maskedStatus = 0, msgStatus = 0;
    uint16_t hostStatus = 0, driverStatus = 0;
    int32_t resid = 0;
    uint32_t duration = 0, info = 0;
    std::vector<uint8_t> sense, dataIn;
};

// Runs torvik's entry point with args in a child process bound to the bench (as torvik-sim
// is), recording every exchange. Empty with a message on stderr when the run failed.
std::vector<Exchange> recordTorvik(const testsupport::TestBench &bench, const std::vector<std::string> &args);

// One call of the null door: the ATA opcode of the pass-through, and when it entered and left
// on the monotonic clock and on the calling thread's CPU clock.
struct NullCall {
    int opcode = -1;
    uint64_t enterNs = 0, leaveNs = 0;
    uint64_t enterCpuNs = 0, leaveCpuNs = 0;
};

// Wall time is what an operator waits on an idle machine; on a shared one it also holds the
// time other processes had the CPU, so CPU time is given beside it.
struct NullRun {
    int exitCode = -1;
    double toolMs = 0, toolCpuMs = 0;  // the entry point's whole run, less the door's own time
    double doorMs = 0;                 // what the null door itself took (looking up the answers)
    size_t mismatches = 0;             // commands the recording did not hold: the figures are void
    std::vector<NullCall> calls;
};

// Runs torvik's entry point with args in a child process whose door answers SG_IO from the
// recording and does not sleep. The child's stdout goes to /dev/null; its log to the bench's
// work directory, as in a real run.
NullRun nullRun(const testsupport::TestBench &bench, const std::vector<std::string> &args,
                const std::vector<Exchange> &recording);
// The same; a run that failed or met a command the recording lacks voids the figures: it is
// reported and the benchmark ends with status 1.
NullRun nullRunOrExit(const testsupport::TestBench &bench, const std::vector<std::string> &args,
                      const std::vector<Exchange> &recording);

// The tool's share of the span from the first command with this opcode entering the door to
// the last leaving it, less the door's own time within it: wall and CPU ms of the thread that
// sent them.
struct Share {
    double wallMs = 0, cpuMs = 0;
    size_t commands = 0;
};
Share toolShareBetween(const NullRun &run, int opcode);

}  // namespace torvikbench
