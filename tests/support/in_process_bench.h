// A program's own code in the test process, its door bound to a bench by the bind function the
// *-sim program uses (bindTorvikDoor, bindWipexaDoor): the real command layers, SG_IO transport,
// SAT layer and drive models answer, and the test calls into the program directly. One bench
// is bound per process at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "record.h"
#include "test_bench.h"
#include "torvik_door.h"

namespace testsupport {

// torvik on a bench. Link torvik_objs. The door is bound at the first call into the program
// (select, runMain, bench()): whole-program and peer runs before it find the bench as they would.
class TorvikBench : public TestBench {
public:
    explicit TorvikBench(const std::string &benchText, const drivesim::TorvikDoorOptions &door = {});
    ~TorvikBench();

    drivesim::Bench &bench();

    // Selects the drive at the node as a report finds it: opened, its IDENTIFY DEVICE data in
    // idData, its handle in deviceFd. False (nothing selected) when either fails.
    bool select(const std::string &node = "/dev/sda");
    // Closes the selected drive's handle.
    void deselect();

    struct MainRun {
        int exitCode = -1;
        std::string out;
    };
    // torvik's entry point with the arguments (without the program's name), in the work
    // directory, its standard output captured.
    MainRun runMain(const std::vector<std::string> &args);

private:
    drivesim::TorvikDoorOptions door_;
    std::unique_ptr<drivesim::Bench> bench_;
};

// What fn prints through torvik's output, read back from the log file it also writes.
std::string captureTorvikLog(const std::function<void()> &fn);

// wipexa's device library on a bench, as a test fixture. Link test_support_wipexa and the
// wipexa libraries the test calls.
class WipexaBenchTest : public ::testing::Test {
protected:
    // Lays out a fresh bench from the text and binds the door to it.
    void open(const std::string &benchText);
    // The same machine started again, as the next process (or a power cycle) finds it.
    void reopen();
    void TearDown() override;

    // A handle of the platform layer on the disk ("/dev/sda"), closed at the end of the test.
    void *openDisk(const char *name);

    std::vector<drivesim::CommandRecord> record(const std::string &drive) const;
    void clearRecord(const std::string &drive) const;
    // What a drive has stored in one sector (its sparse media file; unwritten reads as zero).
    std::vector<uint8_t> storedSector(const std::string &drive, uint64_t lba) const;
    // A file under the bench's system root ("etc/os-release").
    void writeRootFile(const std::string &relative, const std::string &content) const;
    void removeRootFile(const std::string &relative) const;

    std::unique_ptr<TestBench> files;  // the bench directory: records, sectors, files
    std::filesystem::path dir;
    std::unique_ptr<drivesim::Bench> bench;
    std::vector<void *> handles;

private:
    void bindBench();
    void closeMachine();
};

}  // namespace testsupport
