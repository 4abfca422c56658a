// wipexa-sim on bench drives: bench texts, the drives' stored sectors and command records.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_texts.h"
#include "testing.h"

namespace wipexa_e2e {

using drivesim::CommandRecord;
using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

// The maker's drive at sda; another maker's drive at sdc holds the running system.
inline const std::string kMakerSda = testsupport::benches::driveSection("sda", testsupport::benches::makerM300(), 0);
inline const std::string kMakerSdb = testsupport::benches::driveSection("sdb", testsupport::benches::makerM310(), 1);
inline const std::string kOtherSdc = testsupport::benches::driveSection("sdc", testsupport::benches::anotherMaker(), 2);

// Bench-wide lines, the controller, then the drive sections (each may carry more keys after it).
inline std::string benchText(const std::string &drives, const std::string &benchWide = "boot = sdc1\n")
{
    return "clock = virtual\n" + benchWide + "[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\nports = 6\n" + drives;
}

// The usual machine: the maker's sda (with extra keys) and the other maker's sdc, the boot disk.
inline std::string oneMakerDrive(const std::string &sdaKeys = "", const std::string &tail = "")
{
    return benchText(kMakerSda + sdaKeys + kOtherSdc + tail);
}

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ATA opcodes of the record, in order, of those wanted.
inline std::vector<int> opcodes(const std::vector<CommandRecord> &rec, std::initializer_list<int> wanted)
{
    std::vector<int> out;
    for (const CommandRecord &r : rec)
        for (int w : wanted)
            if (r.opcode() == w) out.push_back(r.opcode());
    return out;
}

inline int countCommand(const std::vector<CommandRecord> &rec, int opcode, int feature = -1)
{
    int n = 0;
    for (const CommandRecord &r : rec) n += r.opcode() == opcode && (feature < 0 || r.feature() == feature);
    return n;
}

// Commands that change what a drive stores or its security: writes, security, sanitize actions,
// TRIM, microcode.
inline int destructiveCommands(const std::vector<CommandRecord> &rec)
{
    int n = 0;
    for (const CommandRecord &r : rec) {
        const int op = r.opcode();
        n += op == 0xF1 || op == 0xF3 || op == 0xF4 || op == 0xF6 || op == 0x06 || op == 0x92 || op == 0x35 ||
             op == 0xCA || op == 0x30 || op == 0x34 || (op == 0xB4 && r.feature() != 0);
    }
    return n;
}

inline uint16_t word(const std::vector<uint8_t> &id, unsigned n)
{
    return static_cast<uint16_t>(id[2 * n] | id[2 * n + 1] << 8);
}

inline std::vector<uint8_t> pattern(uint8_t seed)
{
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    return data;
}

inline bool allZero(const std::vector<uint8_t> &data)
{
    for (uint8_t b : data)
        if (b) return false;
    return true;
}

// Recognisable sectors at the first, a middle and the last LBA of a drive.
inline void fill(const TestBench &bench, const std::string &drive, std::initializer_list<uint64_t> lbas)
{
    uint8_t seed = 0;
    for (uint64_t lba : lbas) bench.writeSectors(drive, lba, pattern(seed++));
}

inline void expectErased(const TestBench &bench, const std::string &drive, std::initializer_list<uint64_t> lbas)
{
    for (uint64_t lba : lbas) EXPECT_TRUE(allZero(bench.readSectors(drive, lba, 1))) << drive << " LBA " << lba;
}

inline void expectUntouched(const TestBench &bench, const std::string &drive, std::initializer_list<uint64_t> lbas)
{
    uint8_t seed = 0;
    for (uint64_t lba : lbas) EXPECT_EQ(bench.readSectors(drive, lba, 1), pattern(seed++)) << drive << " LBA " << lba;
}

inline const char kClosing[] = "\nThe system will be shut down. Please remove the USB drive.";
inline const char kConfirm[] = "\nAll data will be erased. Do you want to continue (Y/N)?";
inline const char kNameQuestion[] = "\nEnter the Device Name (e.g., /dev/sda) : ";
inline const char kInvalidAnswer[] = "\nInvalid User input please enter a valid input (Y/N)?";

// Runs wipexa-sim with the script as its input, sends sig once ready(record of sda) holds, and
// returns its output and how it ended.
struct Interrupted {
    std::string out;
    int status = 0;
    bool readyBeforeEnd = false;
};

// Starts wipexa-sim on the bench, in its working directory, its input the read end of the pipe
// `in` (both ends are closed in the child; the caller keeps the write end) and its output the
// file outPath. The child's id, or -1.
inline pid_t spawnWipexa(const TestBench &bench, const std::vector<std::string> &args, const int (&in)[2],
                         const std::string &outPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        if (chdir(bench.workDir().c_str()) != 0) _exit(126);
        const std::string path = drivesim::e2e::buildPath("wipexa-sim");
        std::vector<const char *> argv = {path.c_str(), "--bench", bench.dir().c_str()};
        for (const std::string &a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(path.c_str(), const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    return pid;
}

inline Interrupted runAndSignal(const TestBench &bench, const std::vector<std::string> &args, const std::string &script,
                                int sig, const std::function<bool(const std::vector<CommandRecord> &)> &ready)
{
    Interrupted result;
    const std::string outPath = bench.workDir() + "/stdout.txt";
    int in[2];
    if (pipe(in) != 0) return result;
    pid_t pid = spawnWipexa(bench, args, in, outPath);
    close(in[0]);
    if (write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) ADD_FAILURE() << "script";
    close(in[1]);
    for (int i = 0; i < 3000 && !result.readyBeforeEnd; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result.readyBeforeEnd = ready(bench.record("sda"));
        if (waitpid(pid, &result.status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
    }
    if (pid > 0) {
        kill(pid, sig);
        waitpid(pid, &result.status, 0);
    }
    std::ifstream file(outPath);
    std::stringstream text;
    text << file.rdbuf();
    result.out = text.str();
    return result;
}

inline std::string realClock(std::string text)
{
    text.replace(text.find("clock = virtual"), 15, "clock = real");
    return text;
}

}  // namespace wipexa_e2e
