/*
 * Measures how much wall time and CPU the torvik tool spends outside its drive commands.
 * timeProgram forks and execs a program, collecting wall time, CPU and peak memory; timeTorvikSim
 * and timePeer point it at a bench. recordTorvik runs torvikMain in a forked child against a
 * simulated bench and sends every SG_IO exchange back over a pipe. nullRun runs torvikMain again
 * in a child whose SG_IO replays that list with no sleeps, timing each door call so that door time
 * can be subtracted. toolShareBetween narrows these figures to the span of one opcode's commands.
 */
#include "torvik_figures.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "bench.h"
#include "hostio.h"
#include "record.h"
#include "torvik_door.h"
#include "vtrlssd.h"

extern char **environ;

namespace torvikbench {

namespace {

// Joins seconds and nanoseconds into one count: 2 s and 500 ns give 2000000500.
uint64_t clockNs(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}

uint64_t monotonicNs() { return clockNs(CLOCK_MONOTONIC); }

// User plus system time in milliseconds: utime 1 s 250000 us and stime 0 s 500000 us give 1000 +
// 750 = 1750.
double cpuMsOf(const struct rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The pointers borrow program's and args' storage, so both must outlive the returned vector; it
// ends with the nullptr that execve needs.
std::vector<char *> argvOf(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// stderr stays for the in-process children, whose failures should show.
void quietStandardStreams(bool errorsToo)
{
    // Closes devNull only above 2, because an open that returned 0, 1 or 2 is itself one of the
    // standard fds just set up.
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    if (errorsToo) dup2(devNull, 2);
    if (devNull > 2) close(devNull);
}

// The disk node an fd of the child was opened on, without the bench root: "/dev/sda".
std::string nodeOfFd(int fd, const std::string &root)
{
    // Returns "" when the link cannot be read; a target outside root comes back whole. With root
    // "/tmp/b", "/tmp/b/dev/sda" gives "/dev/sda".
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    std::string path(target, static_cast<size_t>(n));
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

// ---- the recording child ----

std::mutex gRecordMutex;
std::vector<Exchange> *gRecording = nullptr;
std::string gRoot;

// Forwards to the bench and records one Exchange per call. errno is saved straight after the call
// because nodeOfFd and the allocations below may change it, and it is restored so the tool sees
// the bench's own errno.
int recordingSgio(int fd, sg_io_hdr_t *hdr)
{
    int rc = drivesim::boundBench()->sgio(fd, hdr);
    int err = errno;
    Exchange e;
    e.node = nodeOfFd(fd, gRoot);
    e.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
    e.ioctlResult = rc;
    e.err = err;
    e.status = hdr->status;
    e.maskedStatus = hdr->masked_status;
    e.msgStatus = hdr->msg_status;
    e.hostStatus = hdr->host_status;
    e.driverStatus = hdr->driver_status;
    e.resid = hdr->resid;
    e.duration = hdr->duration;
    e.info = hdr->info;
    // Sense and data are kept only when the ioctl succeeded. Data is kept only for a
    // device-to-host transfer into a single buffer, and all dxfer_len bytes are taken, without
    // subtracting resid.
    if (rc == 0 && hdr->sbp) e.sense.assign(hdr->sbp, hdr->sbp + hdr->sb_len_wr);
    if (rc == 0 && hdr->dxfer_direction == SG_DXFER_FROM_DEV && hdr->dxferp && !hdr->iovec_count) {
        const uint8_t *data = static_cast<const uint8_t *>(hdr->dxferp);
        e.dataIn.assign(data, data + hdr->dxfer_len);
    }
    {
        // Locked so that a tool issuing commands from several threads appends whole exchanges to
        // the shared list.
        std::lock_guard<std::mutex> lock(gRecordMutex);
        gRecording->push_back(std::move(e));
    }
    errno = err;
    return rc;
}

// Raw native-endian bytes. Reader::get reads them back in the same process layout, so the format
// is only for the parent and child of one build.
template <typename T>
void put(std::string &out, const T &v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// Length-prefixed with a uint32 count, which getBytes reads before taking exactly that many bytes.
void putBytes(std::string &out, const std::vector<uint8_t> &bytes)
{
    put(out, uint32_t(bytes.size()));
    out.append(bytes.begin(), bytes.end());
}

// Field order here must match deserialize exactly; each exchange is node, cdb, the status fields,
// then sense and data.
std::string serialize(const std::vector<Exchange> &all)
{
    std::string out;
    for (const Exchange &e : all) {
        putBytes(out, std::vector<uint8_t>(e.node.begin(), e.node.end()));
        putBytes(out, e.cdb);
        put(out, e.ioctlResult);
        put(out, e.err);
        put(out, e.status);
        put(out, e.maskedStatus);
        put(out, e.msgStatus);
        put(out, e.hostStatus);
        put(out, e.driverStatus);
        put(out, e.resid);
        put(out, e.duration);
        put(out, e.info);
        putBytes(out, e.sense);
        putBytes(out, e.dataIn);
    }
    return out;
}

class Reader {
public:
    explicit Reader(const std::string &text) : text_(text) {}
    // done() is only true at a record boundary when the text is well formed; a trailing fragment
    // makes the next get fail.
    bool done() const { return at_ >= text_.size(); }
    template <typename T>
    bool get(T &v)
    {
        // Checks the remaining length before copying, so a short answer from a failed child
        // returns false rather than reading past the end.
        if (text_.size() - at_ < sizeof v) return false;
        memcpy(&v, text_.data() + at_, sizeof v);
        at_ += sizeof v;
        return true;
    }
    bool getBytes(std::vector<uint8_t> &out)
    {
        uint32_t n = 0;
        if (!get(n) || text_.size() - at_ < n) return false;
        out.assign(text_.begin() + long(at_), text_.begin() + long(at_ + n));
        at_ += n;
        return true;
    }

private:
    const std::string &text_;
    size_t at_ = 0;
};

// Fails on the first truncated record, leaving any exchanges already pushed in all.
bool deserialize(const std::string &text, std::vector<Exchange> &all)
{
    Reader r(text);
    while (!r.done()) {
        Exchange e;
        std::vector<uint8_t> node;
        bool ok = r.getBytes(node) && r.getBytes(e.cdb) && r.get(e.ioctlResult) && r.get(e.err) && r.get(e.status) &&
                  r.get(e.maskedStatus) && r.get(e.msgStatus) && r.get(e.hostStatus) && r.get(e.driverStatus) &&
                  r.get(e.resid) && r.get(e.duration) && r.get(e.info) && r.getBytes(e.sense) && r.getBytes(e.dataIn);
        if (!ok) return false;
        e.node.assign(node.begin(), node.end());
        all.push_back(std::move(e));
    }
    return true;
}

// Loops over partial writes; a zero or negative write ends with false.
bool writeAllTo(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Reads to end of file, retrying reads interrupted by a signal; any other error ends the read with
// what was gathered.
std::string readAllFrom(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Forks a child that runs body (which writes its answer to the fd it is given) and returns the
// answer and the child's exit status.
template <typename Body>
std::string inChild(Body body, int *exitStatus)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "";
    // Flushed before fork so that buffered output is not written a second time by the child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // _exit keeps the child from running exit handlers and destructors of objects copied from
        // the parent.
        _exit(body(pipeFds[1]));
    }
    // The parent closes its write end so that readAllFrom sees end of file once the child exits;
    // reading before waitpid also keeps a child with a large answer from blocking on a full pipe.
    close(pipeFds[1]);
    std::string answer = pid > 0 ? readAllFrom(pipeFds[0]) : "";
    close(pipeFds[0]);
    int status = 0;
    *exitStatus = -1;
    // exitStatus stays -1 when fork or waitpid fails or the child ended by a signal.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) *exitStatus = WEXITSTATUS(status);
    return answer;
}

std::vector<char *> torvikArgv(const std::vector<std::string> &args)
{
    // Static, so the c_str that argvOf stores stays valid after this function returns.
    static const std::string name = "torvik";
    return argvOf(name, args);
}

// ---- the null door ----

struct NullDoor {
    std::string root;
    // The pointers refer into the recording passed to nullRun, which outlives the child's run;
    // next is each node's replay cursor.
    std::map<std::string, std::vector<const Exchange *>> byNode;
    std::map<std::string, size_t> next;
    std::mutex mutex;
    std::atomic<uint64_t> doorNs{0}, doorCpuNs{0};
    std::atomic<size_t> mismatches{0};
    std::vector<NullCall> calls;
};
NullDoor *gNull = nullptr;

// Replays per node in order: the n-th command sent to a node gets that node's n-th recorded
// exchange.
int nullSgio(int fd, sg_io_hdr_t *hdr)
{
    uint64_t enter = monotonicNs(), enterCpu = clockNs(CLOCK_THREAD_CPUTIME_ID);
    NullDoor &d = *gNull;
    std::string node = nodeOfFd(fd, d.root);
    const Exchange *e = nullptr;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        auto it = d.byNode.find(node);
        size_t &i = d.next[node];
        if (it != d.byNode.end() && i < it->second.size()) e = it->second[i++];
    }
    int rc = -1;
    // A command beyond the recording, or with a different CDB, fails with EIO and is counted;
    // nullRunOrExit treats any such count as failure.
    if (!e || e->cdb.size() != hdr->cmd_len || memcmp(e->cdb.data(), hdr->cmdp, hdr->cmd_len) != 0) {
        ++d.mismatches;
        errno = EIO;
    } else if (e->ioctlResult != 0) {
        errno = e->err;
    } else {
        rc = 0;
        hdr->status = e->status;
        hdr->masked_status = e->maskedStatus;
        hdr->msg_status = e->msgStatus;
        hdr->host_status = e->hostStatus;
        hdr->driver_status = e->driverStatus;
        hdr->resid = e->resid;
        hdr->duration = e->duration;
        hdr->info = e->info;
        hdr->sb_len_wr = 0;
        if (hdr->sbp && !e->sense.empty()) {
            // Sense is cut to the caller's mx_sb_len and data to its dxfer_len, so a smaller
            // buffer than at recording time is never overrun.
            size_t n = std::min<size_t>(e->sense.size(), hdr->mx_sb_len);
            memcpy(hdr->sbp, e->sense.data(), n);
            hdr->sb_len_wr = static_cast<unsigned char>(n);
        }
        if (hdr->dxferp && !e->dataIn.empty())
            memcpy(hdr->dxferp, e->dataIn.data(), std::min<size_t>(e->dataIn.size(), hdr->dxfer_len));
    }
    int err = errno;
    // The measured door time covers the lookup and copies above, on both the monotonic and the
    // thread CPU clock.
    uint64_t leave = monotonicNs(), leaveCpu = clockNs(CLOCK_THREAD_CPUTIME_ID);
    d.doorNs += leave - enter;
    d.doorCpuNs += leaveCpu - enterCpu;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.calls.push_back({drivesim::passThroughOpcode(hdr->cmdp, hdr->cmd_len), enter, leave, enterCpu, leaveCpu});
    }
    errno = err;
    return rc;
}

// Installed as sleepFor so that waits in the tool add nothing to the replay's timing.
void noSleep(const struct timespec *) {}

}  // namespace

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // An even count averages the middle pair: {1, 3, 5, 7} gives 4; an empty list gives 0.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Timed timeProgram(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
                  const std::vector<std::string> &extraEnv)
{
    // The child's environment is the current one followed by extraEnv.
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) envp.push_back(*e);
    for (const auto &e : extraEnv) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char *> argv = argvOf(path, args);
    Timed t;
    fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Exit code 120 marks a failed chdir and 121 a failed execve, both distinct from the
        // program's own codes only by convention.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        quietStandardStreams(true);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(121);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 gives the child's resource usage; ru_maxrss is its peak resident size, which Linux
    // reports in kilobytes.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) t.exitCode = WEXITSTATUS(status);
    t.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    t.peakKb = usage.ru_maxrss;
    t.cpuMs = cpuMsOf(usage);
    return t;
}

Timed timeTorvikSim(const testsupport::TestBench &bench, const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"--bench", bench.dir()};
    all.insert(all.end(), args.begin(), args.end());
    return timeProgram(testsupport::buildPath("torvik-sim"), all, bench.workDir());
}

Timed timePeer(const testsupport::TestBench &bench, const std::string &path, const std::vector<std::string> &args)
{
    // The preload shim and DRIVESIM_BENCH point the unmodified program's device access at the
    // bench.
    return timeProgram(path, args, bench.workDir(),
                       {"LD_PRELOAD=" + testsupport::buildPath("libdrivesim_shim.so"), "DRIVESIM_BENCH=" + bench.dir()});
}

std::vector<Exchange> recordTorvik(const testsupport::TestBench &bench, const std::vector<std::string> &args)
{
    int status = -1;
    std::string answer = inChild(
        [&](int out) {
            std::string error;
            auto b = drivesim::Bench::open(bench.dir(), error);
            // Any nonzero status, including a nonzero torvik result, makes the parent discard the
            // recording.
            if (!b || chdir(bench.workDir().c_str()) != 0) return 120;
            quietStandardStreams(false);
            drivesim::bindBench(b.get());
            std::vector<Exchange> recording;
            gRecording = &recording;
            gRoot = b->root();
            drivesim::TorvikDoorOptions door;
            door.sgio = recordingSgio;
            drivesim::bindTorvikDoor(*b, door);
            std::vector<char *> argv = torvikArgv(args);
            int rc = torvikMain(static_cast<int>(argv.size() - 1), argv.data());
            // 121 marks an answer that could not be written whole.
            return writeAllTo(out, serialize(recording)) ? rc : 121;
        },
        &status);
    std::vector<Exchange> all;
    // An empty vector is the failure result, after a message on stderr.
    if (status != 0 || !deserialize(answer, all)) {
        fprintf(stderr, "recording torvik failed (exit %d)\n", status);
        return {};
    }
    return all;
}

NullRun nullRun(const testsupport::TestBench &bench, const std::vector<std::string> &args,
                const std::vector<Exchange> &recording)
{
    NullRun run;
    int status = -1;
    std::string answer = inChild(
        [&](int out) {
            if (chdir(bench.workDir().c_str()) != 0) return 120;
            quietStandardStreams(false);
            prctl(PR_SET_NAME, "torvik-null", 0, 0, 0);  // to tell it apart in a profile
            NullDoor door;
            door.root = bench.root();
            // Exchanges are grouped by node in recording order, which nullSgio then follows with
            // its per-node cursor.
            for (const Exchange &e : recording) door.byNode[e.node].push_back(&e);
            door.calls.reserve(recording.size() + 16);
            gNull = &door;
            HostOps ops = {};
            ops.sgio = nullSgio;
            ops.sleepFor = noSleep;
            hostBind(door.root.c_str(), ops);
            std::vector<char *> argv = torvikArgv(args);
            uint64_t start = monotonicNs(), startCpu = clockNs(CLOCK_PROCESS_CPUTIME_ID);
            int rc = torvikMain(static_cast<int>(argv.size() - 1), argv.data());
            uint64_t wall = monotonicNs() - start, cpu = clockNs(CLOCK_PROCESS_CPUTIME_ID) - startCpu;
            std::string text;
            // The answer is rc, wall, cpu, door time, door CPU and mismatches, then raw NullCall
            // records up to the end.
            put(text, rc);
            put(text, wall);
            put(text, cpu);
            put(text, door.doorNs.load());
            put(text, door.doorCpuNs.load());
            put(text, door.mismatches.load());
            for (const NullCall &c : door.calls) put(text, c);
            return writeAllTo(out, text) ? 0 : 121;
        },
        &status);
    Reader r(answer);
    uint64_t wall = 0, cpu = 0, doorNs = 0, doorCpuNs = 0;
    // A short or missing header marks the run as failed with exitCode -1.
    if (status != 0 || !r.get(run.exitCode) || !r.get(wall) || !r.get(cpu) || !r.get(doorNs) ||
        !r.get(doorCpuNs) || !r.get(run.mismatches)) {
        run.exitCode = -1;
        return run;
    }
    NullCall c;
    while (r.get(c)) run.calls.push_back(c);
    run.doorMs = double(doorNs) / 1e6;
    // Tool time is wall time minus door time, clamped at zero: 50 ms wall with 12 ms in the door
    // gives 38 ms.
    run.toolMs = double(wall - std::min(wall, doorNs)) / 1e6;
    run.toolCpuMs = double(cpu - std::min(cpu, doorCpuNs)) / 1e6;
    return run;
}

NullRun nullRunOrExit(const testsupport::TestBench &bench, const std::vector<std::string> &args,
                      const std::vector<Exchange> &recording)
{
    NullRun n = nullRun(bench, args, recording);
    // Exits the whole process with 1 when the replay failed or sent any command the recording
    // lacked.
    if (n.exitCode != 0 || n.mismatches) {
        fprintf(stderr, "null-door run failed (exit %d, %zu unrecorded commands)\n", n.exitCode, n.mismatches);
        exit(1);
    }
    return n;
}

// The window runs from the earliest entry to the latest exit of calls with this opcode; with no
// such call the default Share is returned.
Share toolShareBetween(const NullRun &run, int opcode)
{
    Share s;
    const NullCall *first = nullptr, *last = nullptr;
    for (const NullCall &c : run.calls) {
        if (c.opcode != opcode) continue;
        if (!first || c.enterNs < first->enterNs) first = &c;
        if (!last || c.leaveNs > last->leaveNs) last = &c;
        ++s.commands;
    }
    if (!first) return s;
    uint64_t door = 0, doorCpu = 0;
    // Door time of every call inside the window counts, whatever its opcode. Example: window 100
    // to 400 ms with 120 ms of door time gives a wallMs of 180.
    for (const NullCall &c : run.calls) {
        if (c.enterNs < first->enterNs || c.leaveNs > last->leaveNs) continue;
        door += c.leaveNs - c.enterNs;
        doorCpu += c.leaveCpuNs - c.enterCpuNs;
    }
    s.wallMs = double(last->leaveNs - first->enterNs - door) / 1e6;
    // The commands of a download come from one thread, whose CPU clock the calls carry.
    s.cpuMs = double(last->leaveCpuNs - first->enterCpuNs - doorCpu) / 1e6;
    return s;
}

}  // namespace torvikbench
