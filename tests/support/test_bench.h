// Whole programs on a bench: a fresh bench laid out from a bench file text, runs of the *-sim
// programs with scripted input and a time limit, their output, exit status, log and trace, the
// drives' command records and stored state, and the files the programs leave behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace testsupport {

using drivesim::CommandRecord;

struct RunResult {
    int exitCode = -1;      // the program's exit status; -1 when it died of a signal
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed at the time limit
    std::string out, err;
};

// Path of a program built next to the tests ("torvik-sim", "wipexa-sim").
std::string buildPath(const std::string &program);

// Runs a program (no shell) in cwd with args, feeding stdinText; kills it after timeoutSec.
// extraEnv entries ("NAME=value") are added to the environment.
RunResult runProgram(const std::string &path, const std::vector<std::string> &args, const std::string &stdinText,
                     const std::string &cwd, int timeoutSec = 120, const std::vector<std::string> &extraEnv = {});

class TestBench {
public:
    // A unique directory under the build directory (or /tmp), laid out from the bench file
    // text; aborts the test process with a message when the text is malformed.
    explicit TestBench(const std::string &benchText);
    ~TestBench();
    TestBench(const TestBench &) = delete;
    TestBench &operator=(const TestBench &) = delete;

    const std::string &dir() const { return dir_; }
    std::string root() const { return dir_ + "/root"; }
    std::string workDir() const { return dir_ + "/work"; }  // the programs' cwd (torvik.log lands here)

    // Runs torvik-sim / wipexa-sim on this bench: --bench is added before args.
    RunResult runTorvik(const std::vector<std::string> &args, const std::string &stdinText = "", int timeoutSec = 120) const;
    RunResult runWipexa(const std::vector<std::string> &args, const std::string &stdinText = "", int timeoutSec = 120) const;
    RunResult runSim(const std::string &program, const std::vector<std::string> &args, const std::string &stdinText = "",
                     int timeoutSec = 120) const;

    // Replaces the bench file (drives added or removed between runs); the root is laid out anew.
    void setBenchText(const std::string &benchText);
    // Between runs: plugs a drive of the bench file in under a node name, or unplugs it ("").
    void setNodeName(const std::string &driveId, const std::string &nodeName);
    std::string nodeName(const std::string &driveId) const;  // "" while unplugged

    // Replaces the extra fault rules ([fault] sections) and resets their counters.
    void setFaults(const std::string &faultText);

    std::vector<CommandRecord> record(const std::string &driveId) const;
    void clearRecord(const std::string &driveId) const;
    // How many commands of the record carry this ATA opcode.
    int countOpcode(const std::string &driveId, int opcode) const;

    // A drive's stored sectors, read and written through its model as the next run sees them.
    std::vector<uint8_t> readSectors(const std::string &driveId, uint64_t lba, uint32_t count) const;
    void writeSectors(const std::string &driveId, uint64_t lba, const std::vector<uint8_t> &data) const;

    // Gives an ATA drive a user (or master) password with SECURITY SET PASSWORD (high level), as
    // a tool would before the test runs; false when the drive refuses it.
    bool setSecurityPassword(const std::string &driveId, const std::string &password, bool master = false) const;

    // The drive's IDENTIFY DEVICE data (512 bytes) as its model answers now; empty for a SCSI disk.
    std::vector<uint8_t> identify(const std::string &driveId) const;

    // What the programs wrote beside their output: torvik's log, wipexa's trace ("" when none).
    std::string torvikLog() const { return readFile("work/torvik.log"); }
    std::string wipexaTrace() const { return readFile("work/wipexa_log.txt"); }

    // A file relative to the bench directory ("work/torvik.log", "syslog.txt"); "" when missing.
    std::string readFile(const std::string &relPath) const;
    void writeFile(const std::string &relPath, const std::string &content) const;
    bool exists(const std::string &relPath) const;

    uint64_t clockNs() const;  // the bench clock as the next run starts from it

    // Runs a dynamically linked peer tool (hdparm, smartctl, sg3_utils) with the preload shim,
    // so its /dev/sdX are this bench's drives.
    RunResult runPeer(const std::string &path, const std::vector<std::string> &args, int timeoutSec = 60) const;

private:
    std::string dir_;
};

// Text helpers the tests share.
inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
int countOpcode(const std::vector<CommandRecord> &record, int opcode);

}  // namespace testsupport
