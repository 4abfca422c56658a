/*
 * Runs whole programs on a bench kept on disk. The constructor makes a unique directory and lays
 * it out from the bench text. runProgram forks a built *-sim program, or a peer tool with the
 * preload shim, and drives its pipes against a deadline. The remaining methods rewrite the bench's
 * files between runs or read back what runs left. The sector, IDENTIFY and password helpers open
 * the bench afresh and build a drive model over the drive's state directory, so they act on the
 * stored state the next run sees. Setup errors go through die, which aborts the whole test process
 * instead of failing one test.
 */
#include "test_bench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench.h"

namespace fs = std::filesystem;

namespace testsupport {

using namespace drivesim;

namespace {

[[noreturn]] void die(const std::string &what)
{
    // The message is flushed because abort does not flush stdio streams.
    fprintf(stderr, "test bench: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

std::string uniqueBenchDir()
{
    // The pid and a per-process counter keep prefixes apart across benches and parallel test
    // processes; mkdtemp's XXXXXX still makes the name unique.
    static std::atomic<unsigned> counter{0};
    std::string base = DRIVESIM_BUILD_DIR "/test-benches";
    std::error_code ec;
    fs::create_directories(base, ec);
    // When the build directory cannot hold benches, they go under /tmp.
    if (ec) base = "/tmp";
    std::string tmpl = base + "/bench-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-XXXXXX";
    // mkdtemp rewrites its argument in place, so it needs a writable copy that ends in NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) die("cannot create a bench directory under " + base);
    return buf.data();
}

std::unique_ptr<Bench> openBench(const std::string &dir)
{
    std::string error;
    // Opening checks the config and lays the root out. Callers that drop the result open it only
    // for these effects.
    auto bench = Bench::open(dir, error);
    if (!bench) die("cannot open bench " + dir + ": " + error);
    return bench;
}

struct DeviceAccess {
    // The bench is declared before the device, so the device, built over the bench's clock, is
    // destroyed first.
    std::unique_ptr<Bench> bench;
    std::unique_ptr<Device> device;
    const DriveSpec *driveConf = nullptr;
};

DeviceAccess openDevice(const std::string &dir, const std::string &id)
{
    DeviceAccess a;
    a.bench = openBench(dir);
    a.driveConf = a.bench->config().findDrive(id);
    if (!a.driveConf) die("no drive " + id + " in bench " + dir);
    std::string stateDir = dir + "/drives/" + id;
    // The model keeps its stored sectors under drives/<id>, so that directory must exist before
    // the model is made.
    fs::create_directories(stateDir);
    a.device = a.driveConf->profile.scsi ? makeScsiDisk(a.driveConf->profile, stateDir, a.bench->clock())
                                         : makeAtaDrive(a.driveConf->profile, stateDir, a.bench->clock());
    if (!a.device) die("no model for drive " + id);
    return a;
}

// A 16-byte pass-through with one sector of data through the model; its SCSI status.
uint8_t oneSector(DeviceAccess &a, uint8_t (&cdb)[16], DataDir dir, std::vector<uint8_t> &sector)
{
    ScsiRequest req;
    // req points into the caller's cdb and sector, which must outlive execute; a status of 0 is
    // GOOD.
    req.cdb = cdb;
    req.cdbLen = sizeof cdb;
    req.dir = dir;
    req.data = sector.data();
    req.dataLen = sector.size();
    req.timeoutMs = 10000;
    ScsiResponse rsp;
    a.device->execute(req, rsp);
    return rsp.status;
}

// One chunk of sectors through the model: READ/WRITE SECTORS EXT for ATA drives,
// READ(16)/WRITE(16) for SCSI disks.
void transfer(DeviceAccess &a, bool write, uint64_t lba, uint32_t count, uint8_t *data)
{
    uint8_t cdb[16] = {};
    if (a.driveConf->profile.scsi) {
        // READ(16) 88h or WRITE(16) 8Ah, with the LBA big-endian in bytes 2-9 and the count in
        // bytes 10-13.
        cdb[0] = write ? 0x8A : 0x88;
        for (int i = 0; i < 8; ++i) cdb[2 + i] = (lba >> (56 - 8 * i)) & 0xFF;
        for (int i = 0; i < 4; ++i) cdb[10 + i] = (count >> (24 - 8 * i)) & 0xFF;
    } else {
        // ATA PASS-THROUGH(16). Byte 1 holds protocol 4 (PIO in) or 5 (PIO out), shifted left,
        // with EXTEND set. Byte 2 counts in sectors from COUNT, with T_DIR set only when reading.
        cdb[0] = 0x85;
        cdb[1] = write ? (5 << 1) | 1 : (4 << 1) | 1;
        cdb[2] = write ? 0x06 : 0x0E;
        cdb[5] = (count >> 8) & 0xFF;
        cdb[6] = count & 0xFF;
        // SAT splits the 48-bit LBA across pairs of bytes. For lba 0x12345678, cdb[7]=0x12,
        // cdb[8]=0x78, cdb[10]=0x56 and cdb[12]=0x34, while cdb[9] and cdb[11] stay 0.
        cdb[7] = (lba >> 24) & 0xFF;
        cdb[8] = lba & 0xFF;
        cdb[9] = (lba >> 32) & 0xFF;
        cdb[10] = (lba >> 8) & 0xFF;
        cdb[11] = (lba >> 40) & 0xFF;
        cdb[12] = (lba >> 16) & 0xFF;
        // Device 40h selects LBA addressing; the command is READ SECTORS EXT (24h) or WRITE
        // SECTORS EXT (34h).
        cdb[13] = 0x40;
        cdb[14] = write ? 0x34 : 0x24;
    }
    ScsiRequest req;
    req.cdb = cdb;
    req.cdbLen = 16;
    req.dir = write ? DataDir::ToDevice : DataDir::FromDevice;
    req.data = data;
    req.dataLen = size_t(count) * 512;
    req.timeoutMs = 60000;
    ScsiResponse rsp;
    a.device->execute(req, rsp);
    // A transport failure in hostStatus fails the transfer as well, even with a GOOD status.
    if (rsp.status != 0 || rsp.hostStatus != 0)
        die("sector " + std::string(write ? "write" : "read") + " at " + std::to_string(lba) + " failed on " + a.driveConf->id);
}

}  // namespace

std::string buildPath(const std::string &program) { return std::string(DRIVESIM_BUILD_DIR) + "/" + program; }

RunResult runProgram(const std::string &path, const std::vector<std::string> &args, const std::string &stdinText,
                     const std::string &cwd, int timeoutSec, const std::vector<std::string> &extraEnv)
{
    std::vector<char *> envp;
    // The child gets the parent's environment with extraEnv appended. envp only points into these
    // strings, which live until execve.
    for (char **e = environ; *e; ++e) envp.push_back(*e);
    for (const auto &e : extraEnv) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    RunResult r;
    int in[2], out[2], err[2];
    // With O_CLOEXEC the exec closes every pipe end; the copies dup2 makes on 0-2 do not carry the
    // flag, so only they reach the program.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) die("pipe failed");
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // 126 means the chdir failed and 127 means the exec failed, and either shows up as
        // exitCode.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes the child's ends; otherwise out and err would never reach EOF.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Once the child has exited, writing its stdin fails with an error instead of killing the test
    // process. The setting stays for the whole process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int inFd = in[1];
    // Empty input closes stdin at once, so the child reads EOF.
    if (stdinText.empty()) close(inFd), inFd = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) outIdx = n, fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) errIdx = n, fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) inIdx = n, fds[n++] = {inFd, POLLOUT, 0};
        // Each wait lasts at most one second, so the deadline is checked again at least that
        // often.
        int rc = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // A poll error other than EINTR leaves the loop with timedOut still false.
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        auto drain = [&](int idx, int fd, std::string &sink, bool &open) {
            // POLLHUP and POLLERR are also read: the read then returns 0 or -1, which marks that
            // stream closed.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) sink.append(buf, static_cast<size_t>(got));
            else open = false;
        };
        drain(outIdx, out[0], r.out, outOpen);
        drain(errIdx, err[0], r.err, errOpen);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(inFd, stdinText.data() + written, stdinText.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // Partial writes move the offset forward. A failed write, or the last byte written,
            // closes stdin.
            if (w <= 0 || written == stdinText.size()) close(inFd), inFd = -1;
        }
    }
    if (inFd >= 0) close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // This reaps a child killed at the deadline too: it then has a signal set and its exitCode
    // left at -1.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

TestBench::TestBench(const std::string &benchText) : dir_(uniqueBenchDir())
{
    std::string error;
    if (!createBench(dir_, benchText, error)) die("bench file: " + error);
}

TestBench::~TestBench()
{
    // Kept on failure for a look; removed when the test passes would need the framework.
    if (!getenv("DRIVESIM_KEEP_BENCHES")) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

RunResult TestBench::runSim(const std::string &program, const std::vector<std::string> &args,
                            const std::string &stdinText, int timeoutSec) const
{
    // --bench comes before the caller's args, and the program's cwd is work/.
    std::vector<std::string> all = {"--bench", dir_};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(buildPath(program), all, stdinText, workDir(), timeoutSec);
}

RunResult TestBench::runTorvik(const std::vector<std::string> &args, const std::string &stdinText, int timeoutSec) const
{
    return runSim("torvik-sim", args, stdinText, timeoutSec);
}

RunResult TestBench::runWipexa(const std::vector<std::string> &args, const std::string &stdinText, int timeoutSec) const
{
    return runSim("wipexa-sim", args, stdinText, timeoutSec);
}

void TestBench::setBenchText(const std::string &benchText)
{
    BenchConfig probe;
    std::string error;
    // Parsing into a probe first means a malformed text dies before bench.conf is overwritten.
    if (!parseBenchConfig(benchText, probe, error)) die("bench file: " + error);
    writeFile("bench.conf", benchText);
    openBench(dir_);  // lays the root out anew
}

void TestBench::setNodeName(const std::string &driveId, const std::string &name)
{
    // state/names holds one "id name" pair per line, with "-" for an unplugged drive.
    std::istringstream in(readFile("state/names"));
    std::string id, current, text;
    bool found = false;
    while (in >> id >> current) {
        // An empty name is stored as "-", because a read split on whitespace cannot return an
        // empty field.
        if (id == driveId) current = name.empty() ? "-" : name, found = true;
        text += id + " " + current + "\n";
    }
    if (!found) die("no drive " + driveId + " in bench " + dir_);
    writeFile("state/names", text);
    std::error_code ec;
    fs::remove(dir_ + "/state/root.stamp", ec);
    openBench(dir_);  // lays the root out anew with the new name
}

std::string TestBench::nodeName(const std::string &driveId) const
{
    std::istringstream in(readFile("state/names"));
    std::string id, current;
    while (in >> id >> current)
        if (id == driveId) return current == "-" ? "" : current;
    return "";
}

void TestBench::setFaults(const std::string &faultText)
{
    writeFile("faults.conf", faultText);
    std::error_code ec;
    // Removing the counter state resets the counts the fault rules keep.
    fs::remove(dir_ + "/state/faults", ec);
    openBench(dir_);  // reports a malformed rule now rather than in the program
}

std::vector<CommandRecord> TestBench::record(const std::string &driveId) const
{
    return readRecordFile(dir_ + "/record/" + driveId + ".log");
}

// Truncated, not removed: a bench open in this process keeps the record open for appending.
void TestBench::clearRecord(const std::string &driveId) const
{
    std::error_code ec;
    // A missing record file is left missing: the error goes into ec.
    fs::resize_file(dir_ + "/record/" + driveId + ".log", 0, ec);
}

int TestBench::countOpcode(const std::string &driveId, int opcode) const
{
    return testsupport::countOpcode(record(driveId), opcode);
}

int countOpcode(const std::vector<CommandRecord> &record, int opcode)
{
    int n = 0;
    // The comparison adds 0 or 1 for each command.
    for (const CommandRecord &r : record) n += r.opcode() == opcode;
    return n;
}

std::vector<uint8_t> TestBench::readSectors(const std::string &driveId, uint64_t lba, uint32_t count) const
{
    DeviceAccess a = openDevice(dir_, driveId);
    std::vector<uint8_t> data(size_t(count) * 512);
    for (uint32_t done = 0; done < count;) {
        // Transfers go in chunks of at most 128 sectors: a count of 300 becomes 128, 128 and 44.
        uint32_t n = std::min<uint32_t>(count - done, 128);
        transfer(a, false, lba + done, n, data.data() + size_t(done) * 512);
        done += n;
    }
    return data;
}

void TestBench::writeSectors(const std::string &driveId, uint64_t lba, const std::vector<uint8_t> &dataIn) const
{
    DeviceAccess a = openDevice(dir_, driveId);
    std::vector<uint8_t> data = dataIn;
    // The data is padded with zeros to whole sectors: 700 bytes become 1024, which is two sectors.
    // Empty data writes nothing, but the device is still opened.
    data.resize((data.size() + 511) / 512 * 512, 0);
    uint32_t count = static_cast<uint32_t>(data.size() / 512);
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min<uint32_t>(count - done, 128);
        transfer(a, true, lba + done, n, data.data() + size_t(done) * 512);
        done += n;
    }
}

std::vector<uint8_t> TestBench::identify(const std::string &driveId) const
{
    DeviceAccess a = openDevice(dir_, driveId);
    if (a.driveConf->profile.scsi) return {};
    // PIO data in, one sector counted in COUNT, device A0h, IDENTIFY DEVICE (ECh).
    uint8_t cdb[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0};
    std::vector<uint8_t> data(512);
    if (oneSector(a, cdb, DataDir::FromDevice, data) != 0) die("IDENTIFY failed on " + driveId);
    return data;
}

bool TestBench::setSecurityPassword(const std::string &driveId, const std::string &password, bool master) const
{
    DeviceAccess a = openDevice(dir_, driveId);
    if (a.driveConf->profile.scsi) return false;
    // PIO data out, one sector counted in COUNT.
    uint8_t cdb[16] = {0x85, 0x0A, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0xF1, 0};
    std::vector<uint8_t> sector(512, 0);
    // Bit 0 of word 0 picks the master password. The password fills bytes 2 to 33, cut at 32 bytes
    // or padded with zeros.
    sector[0] = master ? 1 : 0;
    memcpy(sector.data() + 2, password.data(), std::min<size_t>(password.size(), 32));
    return oneSector(a, cdb, DataDir::ToDevice, sector) == 0;
}

std::string TestBench::readFile(const std::string &relPath) const
{
    std::ifstream in(dir_ + "/" + relPath, std::ios::binary);
    // A file that cannot be opened reads as "".
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void TestBench::writeFile(const std::string &relPath, const std::string &content) const
{
    fs::path p = fs::path(dir_) / relPath;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed flush dies, so a test never goes on with a file that was only partly written.
    if (!out.flush()) die("cannot write " + p.string());
}

bool TestBench::exists(const std::string &relPath) const { return fs::exists(fs::path(dir_) / relPath); }

// The bench is opened anew on each call, so the clock is read as it stands on disk.
uint64_t TestBench::clockNs() const { return openBench(dir_)->clock().nowNs(); }

RunResult TestBench::runPeer(const std::string &path, const std::vector<std::string> &args, int timeoutSec) const
{
    // The shim and DRIVESIM_BENCH point the tool at this bench's drives; it gets no stdin.
    return runProgram(path, args, "", workDir(), timeoutSec,
                      {"LD_PRELOAD=" + buildPath("libdrivesim_shim.so"), "DRIVESIM_BENCH=" + dir_});
}

}  // namespace testsupport
