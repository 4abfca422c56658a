#include "bench.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "random_answer.h"
#include "record.h"

namespace fs = std::filesystem;

namespace drivesim {

namespace {

// Linux host byte and driver byte codes.
const uint16_t kDidNoConnect = 0x01;
const uint16_t kDidTimeOut = 0x03;
const uint16_t kDriverSense = 0x08;
const uint8_t kCheckCondition = 0x02;
// The block layer's limits for SG_IO on a disk node.
const uint32_t kDefaultSgTimeoutMs = 60000;
const uint32_t kMinSgTimeoutMs = 7000;
const size_t kMaxCdb = 32;

Bench *gBound = nullptr;

// The bench's own files keep clear of the low descriptors a program may close and reuse
// for its standard streams.
int openHigh(const std::string &path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0 || fd >= 64) return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 64);
    close(fd);
    return high;
}

bool readText(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

bool writeText(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// Raised whenever the generated root changes shape, so benches laid out by an older build
// (the demo bench persists in the build directory) are laid out anew.
const char kRootLayoutVersion[] = "root layout 2";

std::string stampOf(const std::string &text)
{
    return std::to_string(std::hash<std::string>{}(std::string(kRootLayoutVersion) + "\n" + text)) + "\n";
}

const char *dirName(int dxferDirection)
{
    switch (dxferDirection) {
    case SG_DXFER_NONE: return "none";
    case SG_DXFER_TO_DEV: return "to";
    case SG_DXFER_FROM_DEV: return "from";
    case SG_DXFER_TO_FROM_DEV: return "tofrom";
    case -5: return "unknown";  // SG_DXFER_UNKNOWN, which glibc's header lacks
    default: return nullptr;
    }
}

std::string effectText(const FaultRule &f)
{
    switch (f.effect) {
    case FaultEffect::Errno: return "errno " + std::to_string(f.value);
    case FaultEffect::HostStatus: return "host " + std::to_string(f.value);
    case FaultEffect::DriverStatus: return "driver " + std::to_string(f.value);
    case FaultEffect::AtaError: return "ata";
    case FaultEffect::Timeout: return "timeout";
    case FaultEffect::NoSense: return "nosense";
    case FaultEffect::Garbage: return "garbage";
    case FaultEffect::Lost: return "lost";
    case FaultEffect::Repeat: return "repeat";
    case FaultEffect::Delay: return "delay " + std::to_string(f.value);
    case FaultEffect::Vanish: return "vanish";
    case FaultEffect::Replug: return "replug " + f.newName;
    case FaultEffect::Hotplug: return "hotplug " + f.newName;
    case FaultEffect::Plug: return "plug " + f.plugged + (f.newName.empty() ? "" : " " + f.newName);
    case FaultEffect::Swap: return "swap " + f.plugged;
    case FaultEffect::Random: return "random " + std::to_string(f.seed);
    case FaultEffect::Deferred: return "deferred";
    case FaultEffect::Ignored: return "ignored";
    }
    return "?";
}

// SPC deferred sense (71h fixed, 73h descriptor, as the drive's sense form has it): the error
// of an earlier command, reported instead of the outcome of the command that receives it,
// which is not processed.
void setDeferredSense(ScsiResponse &rsp, bool descriptor, const FaultRule &f)
{
    memset(rsp.sense, 0, sizeof rsp.sense);
    if (descriptor) {
        rsp.sense[0] = 0x73;
        rsp.sense[1] = f.senseKey & 0x0F;
        rsp.sense[2] = f.asc;
        rsp.sense[3] = f.ascq;
        rsp.senseLen = 8;
    } else {
        rsp.sense[0] = 0x71;
        rsp.sense[2] = f.senseKey & 0x0F;
        rsp.sense[7] = 0x0A;
        rsp.sense[12] = f.asc;
        rsp.sense[13] = f.ascq;
        rsp.senseLen = 18;
    }
    rsp.status = kCheckCondition;
    rsp.driverStatus = kDriverSense;
}

}  // namespace

struct Bench::DriveState {
    const DriveSpec *driveConf = nullptr;
    std::string name;  // current node name; empty while unplugged
    std::unique_ptr<Device> device;
    int recordFd = -1;
    uint64_t maxTransferBytes = 0;  // queue/max_hw_sectors_kb, from the layout
    // Held for the whole of each command: a drive serves one command at a time.
    std::mutex port;
};

// ---- clock ----

BenchClock::BenchClock(bool isVirtual, int64_t realtimeBase, uint64_t virtualNs)
    : virtual_(isVirtual), realtimeBase_(realtimeBase), virtualNs_(virtualNs)
{
}

uint64_t BenchClock::nowNs()
{
    if (virtual_) return virtualNs_;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}

void BenchClock::realtime(struct timespec *ts)
{
    if (!virtual_) {
        clock_gettime(CLOCK_REALTIME, ts);
        return;
    }
    uint64_t elapsed = virtualNs_ - kVirtualStartNs;
    ts->tv_sec = static_cast<time_t>(realtimeBase_ + int64_t(elapsed / 1000000000ULL));
    ts->tv_nsec = static_cast<long>(elapsed % 1000000000ULL);
}

void BenchClock::advance(uint64_t ns)
{
    if (virtual_) {
        virtualNs_ += ns;
        return;
    }
    if (ns != 0) waitUntil(nowNs() + ns);
}

void BenchClock::waitUntil(uint64_t deadlineNs)
{
    if (virtual_) {
        virtualNs_ = std::max(virtualNs_, deadlineNs);
        return;
    }
    // The default timer slack (50 us) would lengthen every modelled command by that much.
    static thread_local bool slackSet = false;
    if (!slackSet) slackSet = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    struct timespec at = {static_cast<time_t>(deadlineNs / 1000000000ULL),
                          static_cast<long>(deadlineNs % 1000000000ULL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// ---- opening ----

Bench::~Bench()
{
    for (auto &d : drives_)
        if (d->recordFd >= 0) close(d->recordFd);
    if (clockFd_ >= 0) close(clockFd_);
    if (gBound == this) gBound = nullptr;
}

Bench *boundBench() { return gBound; }
void bindBench(Bench *bench) { gBound = bench; }

bool createBench(const std::string &dir, const std::string &benchText, std::string &error)
{
    BenchConfig probe;
    if (!parseBenchConfig(benchText, probe, error)) return false;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !writeText(dir + "/bench.conf", benchText)) {
        error = "cannot write " + dir + "/bench.conf";
        return false;
    }
    return Bench::open(dir, error) != nullptr;
}

std::unique_ptr<Bench> Bench::open(const std::string &dirIn, std::string &error)
{
    std::unique_ptr<Bench> b(new Bench());
    std::error_code ec;
    fs::path abs = fs::absolute(dirIn, ec);
    b->dir_ = abs.lexically_normal().string();
    if (b->dir_.size() > 1 && b->dir_.back() == '/') b->dir_.pop_back();
    b->root_ = b->dir_ + "/root";
    std::string text, faults;
    if (!readText(b->dir_ + "/bench.conf", text)) {
        error = "cannot read " + b->dir_ + "/bench.conf";
        return nullptr;
    }
    readText(b->dir_ + "/faults.conf", faults);
    if (!parseBenchConfig(text + "\n" + faults, b->config_, error)) {
        error = "bench file: " + error;
        return nullptr;
    }
    for (const char *sub : {"state", "record", "drives", "work"}) fs::create_directories(b->dir_ + "/" + sub, ec);

    // Node names: the saved ones; for a drive new to the state its own id, or none while it
    // waits to be plugged in.
    NodeNames names;
    std::string saved;
    if (readText(b->dir_ + "/state/names", saved)) {
        std::istringstream in(saved);
        std::string id, name;
        while (in >> id >> name) names[id] = name == "-" ? "" : name;
    }
    const std::vector<DriveLayout> layout = computeLayout(b->config_);
    for (size_t i = 0; i < b->config_.drives.size(); ++i) {
        const DriveSpec &driveConf = b->config_.drives[i];
        auto d = std::make_unique<DriveState>();
        d->driveConf = &driveConf;
        auto it = names.find(driveConf.id);
        d->name = it != names.end() ? it->second : driveConf.plugged ? driveConf.id
                                                                     : "";
        d->maxTransferBytes = i < layout.size() ? uint64_t(layout[i].maxHwSectorsKb) * 1024 : 0;
        names[driveConf.id] = d->name;
        b->drives_.push_back(std::move(d));
    }
    b->savedNames_ = saved;

    std::string stamp = stampOf(text), oldStamp;
    readText(b->dir_ + "/state/root.stamp", oldStamp);
    const std::string mountsFile = b->dir_ + "/state/mounts";
    if (stamp != oldStamp || !fs::exists(b->root_ + "/sys/bus/pci/devices")) {
        if (!generateRoot(b->root_, b->config_, names, error)) return nullptr;
        // The file systems stay on the devices they were mounted from, whatever names the
        // drives take later.
        std::string mounts;
        for (const auto &m : benchMounts(b->config_, names))
            mounts += m.dir + " " + std::to_string(major(m.dev)) + " " + std::to_string(minor(m.dev)) + "\n";
        writeText(mountsFile, mounts);
        writeText(b->dir_ + "/state/root.stamp", stamp);
    }
    std::string mounts;
    readText(mountsFile, mounts);
    std::istringstream mountLines(mounts);
    std::string mountDir;
    unsigned mountMajor, mountMinor;
    while (mountLines >> mountDir >> mountMajor >> mountMinor)
        b->mounts_.emplace_back(mountDir, makedev(mountMajor, mountMinor));
    b->saveNames();

    std::string clockText;
    uint64_t ns = BenchClock::kVirtualStartNs;
    if (readText(b->dir_ + "/state/clock", clockText)) {
        uint64_t saved = strtoull(clockText.c_str(), nullptr, 10);
        ns = std::max(ns, saved);
        if (saved == ns && clockText.size() == 21 && clockText.back() == '\n') b->savedClockNs_ = ns;
    }
    b->clock_ = std::make_unique<BenchClock>(b->config_.virtualClock, b->config_.realtimeBase, ns);
    b->clockFd_ = openHigh(b->dir_ + "/state/clock", O_WRONLY | O_CREAT);
    b->saveClock();

    std::string counters;
    if (readText(b->dir_ + "/state/faults", counters)) {
        std::istringstream in(counters);
        unsigned seen, fired;
        std::string rule;
        while (in >> seen >> fired >> rule) b->faultCounters_[rule] = {seen, fired};
    }
    return b;
}

void Bench::saveClock()
{
    if (clockFd_ < 0 || !clock_->isVirtual() || clock_->virtualNs() == savedClockNs_) return;
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%020llu\n", static_cast<unsigned long long>(clock_->virtualNs()));
    if (pwrite(clockFd_, buf, static_cast<size_t>(n), 0) == n) savedClockNs_ = clock_->virtualNs();
    // Otherwise the next run starts from the last saved time; nothing else to do.
}

void Bench::saveNames()
{
    std::string text;
    for (const auto &d : drives_) text += d->driveConf->id + " " + (d->name.empty() ? "-" : d->name) + "\n";
    if (text != savedNames_ && writeText(dir_ + "/state/names", text)) savedNames_ = text;
}

void Bench::saveFaultCounters()
{
    std::string text;
    for (const auto &[rule, c] : faultCounters_)
        text += std::to_string(c.first) + " " + std::to_string(c.second) + " " + rule + "\n";
    writeText(dir_ + "/state/faults", text);
}

void Bench::appendRecord(const std::string &id, const std::string &line)
{
    for (auto &d : drives_) {
        if (d->driveConf->id != id) continue;
        if (d->recordFd < 0)
            d->recordFd = openHigh(dir_ + "/record/" + id + ".log", O_WRONLY | O_CREAT | O_APPEND);
        std::string l = line + "\n";
        if (d->recordFd >= 0 && write(d->recordFd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
            // A short record write only loses the record line.
        }
        return;
    }
}

uint64_t Bench::maxTransferBytes(const std::string &id) const
{
    for (const auto &d : drives_)
        if (d->driveConf->id == id) return d->maxTransferBytes;
    return 0;
}

// ---- nodes ----

std::string Bench::nodePathFor(const std::string &systemPath) const
{
    if (systemPath.rfind("/dev/", 0) != 0) return "";
    std::string node = systemPath.substr(5);
    dev_t rdev;
    if (node.find('/') != std::string::npos || !nodeDevNumbers(node, rdev)) return "";
    return root_ + "/dev/" + node;
}

bool Bench::nodeDevice(const std::string &rootedPath, dev_t &rdev) const
{
    std::string prefix = root_ + "/dev/";
    if (rootedPath.rfind(prefix, 0) != 0) return false;
    std::string node = rootedPath.substr(prefix.size());
    if (node.find('/') != std::string::npos) return false;
    return nodeDevNumbers(node, rdev);
}

int Bench::statPath(const char *rootedPath, struct stat *st, bool followLinks)
{
    if (!rootedPath || !st) {
        errno = EFAULT;
        return -1;
    }
    int rc = followLinks ? stat(rootedPath, st) : lstat(rootedPath, st);
    if (rc != 0) return rc;
    std::string path = rootedPath;
    if (followLinks) {
        char real[PATH_MAX];
        if (realpath(rootedPath, real)) path = real;
    }
    path = fs::path(path).lexically_normal().string();
    // The device of the file system that holds the path: the longest mount point above it.
    if (path.rfind(root_, 0) == 0 && (path.size() == root_.size() || path[root_.size()] == '/')) {
        std::string inRoot = path.size() == root_.size() ? "/" : path.substr(root_.size());
        size_t best = 0;
        for (const auto &[dir, dev] : mounts_) {
            bool covers = dir == "/" || inRoot == dir || inRoot.rfind(dir + "/", 0) == 0;
            if (covers && dir.size() >= best) {
                best = dir.size();
                st->st_dev = dev;
            }
        }
    }
    if (!S_ISREG(st->st_mode)) return rc;
    dev_t rdev;
    if (nodeDevice(path, rdev)) {
        st->st_mode = S_IFBLK | (st->st_mode & 07777);
        st->st_rdev = rdev;
        st->st_size = 0;
        st->st_blocks = 0;
    }
    return 0;
}

bool Bench::classifyDisk(const char *diskName, int *devInterface, int *hostInterface) const
{
    if (!diskName || !devInterface || !hostInterface) return false;
    for (const auto &d : drives_) {
        if (d->name.empty() || d->name != diskName || d->driveConf->platformInterface != "raid") continue;
        *devInterface = 6;   // VTRL_DEVICE_INTERFACE_RAID
        *hostInterface = 5;  // VTRL_HOST_INTERFACE_RAID
        return true;
    }
    return false;
}

Bench::DriveState *Bench::driveForFd(int fd, std::string &node, bool &vanished)
{
    vanished = false;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return nullptr;
    target[n] = '\0';
    std::string path = target;
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        struct stat st;
        if (fstat(fd, &st) != 0) return nullptr;
        auto it = unpluggedInodes_.find(st.st_ino);
        if (it == unpluggedInodes_.end()) return nullptr;
        vanished = true;
        node = fs::path(path.substr(0, path.size() - deleted.size())).filename().string();
        return it->second;
    }
    dev_t rdev;
    if (!nodeDevice(path, rdev)) return nullptr;
    node = fs::path(path).filename().string();
    std::string disk = diskOfNode(node);
    for (auto &d : drives_) {
        if (d->name.empty() || d->name != disk) continue;
        // A live node may reuse the inode of a removed one whose last fd is closed.
        struct stat st;
        if (fstat(fd, &st) == 0) unpluggedInodes_.erase(st.st_ino);
        return d.get();
    }
    return nullptr;
}

Device *Bench::device(DriveState &d)
{
    if (!d.device) {
        std::string stateDir = dir_ + "/drives/" + d.driveConf->id;
        std::error_code ec;
        fs::create_directories(stateDir, ec);
        d.device = d.driveConf->profile.scsi ? makeScsiDisk(d.driveConf->profile, stateDir, *clock_)
                                             : makeAtaDrive(d.driveConf->profile, stateDir, *clock_);
    }
    return d.device.get();
}

void Bench::unplug(DriveState &d)
{
    if (d.name.empty()) return;
    // Open fds keep the removed node files; their inodes identify the drive afterwards.
    for (int p = 0; p <= 15; ++p) {
        std::string node = root_ + "/dev/" + d.name + (p ? std::to_string(p) : "");
        struct stat st;
        if (stat(node.c_str(), &st) == 0) unpluggedInodes_[st.st_ino] = &d;
    }
    unplugDrive(root_, config_, d.driveConf->id, d.name);
    d.name.clear();
    saveNames();
}

void Bench::replug(DriveState &d, const std::string &newName)
{
    std::string name = newName.empty() ? d.name : newName;
    unplug(d);
    plugIn(d, name);
}

// An unplugged drive comes (back) in, powered on anew.
void Bench::plugIn(DriveState &d, const std::string &wantedName)
{
    // The kernel never hands out a name in use: take the first free one instead.
    std::string name = wantedName;
    auto inUse = [&](const std::string &n) {
        for (const auto &other : drives_)
            if (other->name == n) return true;
        return false;
    };
    for (char c = 'a'; inUse(name) && c <= 'z'; ++c) name = std::string("sd") + c;
    // Also when this process has not used the drive yet: its stored state sees the power-on.
    device(d)->powerCycle();
    std::string error;
    if (plugDrive(root_, config_, d.driveConf->id, name, error)) d.name = name;
    saveNames();
}

const FaultRule *Bench::matchFault(const std::string &id, const uint8_t *cdb, size_t len, unsigned *fired)
{
    int op = passThroughOpcode(cdb, len), feature = passThroughFeature(cdb, len);
    for (const auto &f : config_.faults) {
        if (!f.drive.empty() && f.drive != id) continue;
        if (f.opcode >= 0 && f.opcode != op) continue;
        if (f.feature >= 0 && f.feature != feature) continue;
        auto &c = faultCounters_[f.text];
        ++c.first;
        bool fire = c.first > f.skip && (f.times == 0 || c.second < f.times);
        if (fire) ++c.second;
        if (fired) *fired = c.second;
        saveFaultCounters();
        if (fire) return &f;
    }
    return nullptr;
}

// ---- SG_IO ----

namespace {

// The block layer's checks of a request, in its order: the errno it refuses it with, or 0.
int blockLayerRefusal(const sg_io_hdr_t &hdr, uint64_t maxTransferBytes)
{
    if (hdr.interface_id != 'S') return EINVAL;
    if (hdr.dxfer_len > maxTransferBytes) return EIO;
    if (hdr.dxfer_len && hdr.dxfer_direction != SG_DXFER_TO_DEV && hdr.dxfer_direction != SG_DXFER_FROM_DEV &&
        hdr.dxfer_direction != SG_DXFER_TO_FROM_DEV)
        return EINVAL;
    if (hdr.cmd_len > kMaxCdb) return EINVAL;
    if (hdr.cmd_len < 6) return EMSGSIZE;
    if (!hdr.cmdp) return EFAULT;
    if (hdr.dxfer_len && !hdr.dxferp) return EFAULT;
    return 0;
}

// A request's data in one piece: a scattered buffer is gathered into one (and scattered back
// once the drive has answered).
struct RequestData {
    uint8_t *data = nullptr;
    size_t len = 0;
    std::vector<uint8_t> gathered;
};

const sg_iovec_t *vectorOf(const sg_io_hdr_t &hdr) { return static_cast<const sg_iovec_t *>(hdr.dxferp); }

// 0, or the errno a vector the block layer cannot take gives.
int gatherData(const sg_io_hdr_t &hdr, RequestData &out)
{
    out.data = static_cast<uint8_t *>(hdr.dxferp);
    out.len = hdr.dxfer_len;
    if (!hdr.iovec_count || !hdr.dxfer_len) return 0;
    if (hdr.iovec_count > UIO_MAXIOV) return EINVAL;
    const sg_iovec_t *iov = vectorOf(hdr);
    size_t total = 0;
    for (unsigned i = 0; i < hdr.iovec_count; ++i) {
        if (!iov[i].iov_base && iov[i].iov_len) return EFAULT;
        total += iov[i].iov_len;
    }
    // The shorter of the vector and dxfer_len wins: the block layer truncates the vector.
    out.len = std::min<size_t>(total, hdr.dxfer_len);
    out.gathered.resize(out.len);
    size_t off = 0;
    for (unsigned i = 0; i < hdr.iovec_count && off < out.gathered.size(); ++i) {
        size_t n = std::min(iov[i].iov_len, out.gathered.size() - off);
        memcpy(out.gathered.data() + off, iov[i].iov_base, n);
        off += n;
    }
    out.data = out.gathered.data();
    return 0;
}

void scatterBack(const sg_io_hdr_t &hdr, const RequestData &in)
{
    if (in.gathered.empty() || hdr.dxfer_direction == SG_DXFER_TO_DEV) return;
    const sg_iovec_t *iov = vectorOf(hdr);
    size_t off = 0;
    for (unsigned i = 0; i < hdr.iovec_count && off < in.gathered.size(); ++i) {
        size_t n = std::min(iov[i].iov_len, in.gathered.size() - off);
        memcpy(iov[i].iov_base, in.gathered.data() + off, n);
        off += n;
    }
}

CommandRecord recordOf(const sg_io_hdr_t &hdr, const std::string &node, uint64_t nowNs)
{
    CommandRecord rec;
    rec.timeNs = nowNs;
    rec.node = node;
    rec.dxferLen = hdr.dxfer_len;
    rec.timeoutMs = hdr.timeout;
    const char *dn = dirName(hdr.dxfer_direction);
    rec.dir = dn ? dn : std::to_string(hdr.dxfer_direction);
    if (hdr.cmdp && hdr.cmd_len <= kMaxCdb) rec.cdb.assign(hdr.cmdp, hdr.cmdp + hdr.cmd_len);
    return rec;
}

void clearResult(sg_io_hdr_t &hdr)
{
    hdr.status = 0;
    hdr.masked_status = 0;
    hdr.msg_status = 0;
    hdr.host_status = 0;
    hdr.driver_status = 0;
    hdr.sb_len_wr = 0;
    hdr.resid = 0;
    hdr.duration = 0;
    hdr.info = 0;
}

bool dataIn(const sg_io_hdr_t &hdr)
{
    return hdr.dxfer_direction == SG_DXFER_FROM_DEV || hdr.dxfer_direction == SG_DXFER_TO_FROM_DEV;
}

ScsiRequest requestFor(const sg_io_hdr_t &hdr, const RequestData &data, const FaultRule *fault)
{
    ScsiRequest req;
    req.cdb = hdr.cmdp;
    req.cdbLen = hdr.cmd_len;
    req.dir = !data.len                                  ? DataDir::None
              : hdr.dxfer_direction == SG_DXFER_TO_DEV   ? DataDir::ToDevice
              : hdr.dxfer_direction == SG_DXFER_FROM_DEV ? DataDir::FromDevice
                                                         : DataDir::ToFromDevice;
    req.data = data.len ? data.data : nullptr;
    req.dataLen = data.len;
    req.timeoutMs = hdr.timeout;
    if (fault && fault->effect == FaultEffect::AtaError) {
        req.fault.kind = DriveFault::Kind::AtaError;
        req.fault.ataError = fault->ataError;
        req.fault.ataStatus = fault->ataStatus;
    } else if (fault && fault->effect == FaultEffect::Garbage) {
        req.fault.kind = DriveFault::Kind::GarbageData;
    }
    return req;
}

// A command that outlives its time-out is aborted by the host; a lost answer looks the same.
void applyTimeout(const FaultRule *fault, uint32_t effectiveTimeoutMs, ScsiResponse &rsp, uint64_t &elapsedNs)
{
    const bool timedOut = fault && (fault->effect == FaultEffect::Timeout || fault->effect == FaultEffect::Lost);
    if (!timedOut && elapsedNs <= uint64_t(effectiveTimeoutMs) * 1000000ULL) return;
    elapsedNs = uint64_t(effectiveTimeoutMs) * 1000000ULL;
    rsp.status = 0;
    rsp.senseLen = 0;
    rsp.driverStatus = 0;
    rsp.hostStatus = kDidTimeOut;
}

void fillResult(sg_io_hdr_t &hdr, const ScsiResponse &rsp, uint64_t elapsedNs)
{
    hdr.status = rsp.status;
    hdr.masked_status = (rsp.status >> 1) & 0x7F;
    hdr.host_status = rsp.hostStatus;
    hdr.driver_status = rsp.driverStatus;
    if (rsp.status == kCheckCondition) hdr.driver_status |= kDriverSense;
    // The kernel hands sense back only with a status that carries it.
    size_t senseLen = rsp.status ? std::min(rsp.senseLen, sizeof rsp.sense) : 0;
    if (senseLen && hdr.sbp && hdr.mx_sb_len) {
        hdr.sb_len_wr = static_cast<unsigned char>(std::min<size_t>(hdr.mx_sb_len, senseLen));
        memcpy(hdr.sbp, rsp.sense, hdr.sb_len_wr);
    }
    hdr.resid = rsp.resid;
    hdr.duration = static_cast<unsigned>(elapsedNs / 1000000ULL);
    if (hdr.masked_status || hdr.host_status || hdr.driver_status) hdr.info |= SG_INFO_CHECK;
}

void recordResult(CommandRecord &rec, const sg_io_hdr_t &hdr, const ScsiResponse &rsp, uint64_t nowNs)
{
    rec.status = hdr.status;
    rec.hostStatus = hdr.host_status;
    rec.driverStatus = hdr.driver_status;
    rec.resid = hdr.resid;
    rec.busyNs = rsp.busyNs;
    rec.endNs = nowNs;
    const uint8_t *sense = hdr.sbp ? hdr.sbp : rsp.sense;
    rec.sense.assign(sense, sense + hdr.sb_len_wr);
}

}  // namespace

int Bench::fail(int err)
{
    errno = err;
    return -1;
}

// As the kernel queues commands per device: each drive serves one command at a time, and
// commands to other drives run meanwhile. The drive's port is taken before the bench lock, never
// while holding it.
Bench::DriveState *Bench::takePort(int fd, std::unique_lock<std::recursive_mutex> &lock,
                                   std::unique_lock<std::mutex> &port, std::string &node, bool &vanished)
{
    for (;;) {
        DriveState *d = driveForFd(fd, node, vanished);
        if (!d) return nullptr;
        if (port.mutex() == &d->port) return d;
        if (port.owns_lock()) port.unlock();
        port = std::unique_lock<std::mutex>(d->port, std::try_to_lock);
        if (port.owns_lock()) return d;
        lock.unlock();
        port.lock();
        lock.lock();  // then look again: the node may name another drive by now
    }
}

int Bench::answer(DriveState &d, bool vanished, const FaultRule *fault, unsigned fired, const sg_io_hdr_t &hdr,
                  uint8_t *data, size_t dataLen, ScsiResponse &rsp, uint64_t &elapsedNs)
{
    if (fault && fault->effect == FaultEffect::Errno) return fault->value;
    if (fault && fault->effect == FaultEffect::Random) {
        // The n-th answer of the rule is the same in every run from fresh counters.
        RandomAnswer a = randomAnswer(fault->seed * 0x100000001B3ULL + fired, hdr.cmdp, hdr.cmd_len,
                                      dataLen ? data : nullptr, dataLen, dataIn(hdr));
        if (a.err) return a.err;
        rsp = a.rsp;
        elapsedNs = rsp.busyNs;
        return 0;
    }
    if (vanished) {
        rsp.hostStatus = kDidNoConnect;
        return 0;
    }
    if (fault) {
        switch (fault->effect) {
        case FaultEffect::HostStatus: rsp.hostStatus = static_cast<uint16_t>(fault->value); return 0;
        case FaultEffect::Timeout: return 0;
        case FaultEffect::Vanish:
        case FaultEffect::Replug: rsp.hostStatus = kDidNoConnect; return 0;
        case FaultEffect::Deferred:
            setDeferredSense(rsp, d.driveConf->profile.senseForm == SenseForm::Descriptor, *fault);
            return 0;
        case FaultEffect::Ignored: return 0;
        default: break;
        }
    }
    RequestData request;
    request.data = data;
    request.len = dataLen;
    ScsiRequest req = requestFor(hdr, request, fault);
    device(d)->execute(req, rsp);
    elapsedNs = rsp.busyNs;
    if (fault && fault->effect == FaultEffect::Repeat) {
        // The same command again, data and all, as a host that took the first for lost.
        rsp = ScsiResponse();
        device(d)->execute(req, rsp);
        elapsedNs += rsp.busyNs;
    }
    if (fault && fault->effect == FaultEffect::Delay) elapsedNs += uint64_t(fault->value) * 1000000ULL;
    if (fault && fault->effect == FaultEffect::DriverStatus) rsp.driverStatus = static_cast<uint16_t>(fault->value);
    if (fault && fault->effect == FaultEffect::NoSense) rsp.senseLen = 0;
    return 0;
}

// The drive's own work (done already) falls inside its busy time: the command ends at its arrival
// plus that time. The bench lock is let go while the drive works on a real clock.
void Bench::passTime(std::unique_lock<std::recursive_mutex> &lock, uint64_t startNs, uint64_t elapsedNs)
{
    if (clock_->isVirtual()) {
        clock_->advance(elapsedNs);
        saveClock();
    } else if (elapsedNs != 0) {
        lock.unlock();
        clock_->waitUntil(startNs + elapsedNs);
        lock.lock();
    }
}

// What a fault does to the machine once the command has returned: a drive gone, renamed, another
// plugged in, or swapped in the same bay.
void Bench::applyAfterEffects(DriveState &d, const FaultRule *fault)
{
    if (!fault) return;
    if (fault->effect == FaultEffect::Vanish) unplug(d);
    if (fault->effect == FaultEffect::Replug || fault->effect == FaultEffect::Hotplug) replug(d, fault->newName);
    if (fault->effect == FaultEffect::Plug) {
        // A drive already present stays as it is.
        for (auto &other : drives_)
            if (other->driveConf->id == fault->plugged && other->name.empty())
                plugIn(*other, fault->newName.empty() ? other->driveConf->id : fault->newName);
    }
    if (fault->effect == FaultEffect::Swap) {
        // An operator's swap in the same bay: the node name passes to the drive put in.
        const std::string bay = d.name;
        unplug(d);
        for (auto &other : drives_)
            if (other->driveConf->id == fault->plugged && other->name.empty()) plugIn(*other, bay);
    }
}

int Bench::sgio(int fd, sg_io_hdr_t *hdr)
{
    if (fcntl(fd, F_GETFD) < 0) return fail(EBADF);
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    std::unique_lock<std::mutex> port;
    std::string node;
    bool vanished = false;
    DriveState *d = takePort(fd, lock, port, node, vanished);
    if (!d) return fail(ENOTTY);  // what SG_IO on a file that is no disk gives
    if (!hdr) return fail(EFAULT);

    CommandRecord rec = recordOf(*hdr, node, clock_->nowNs());
    auto refuse = [&](int err) {
        rec.err = err;
        rec.endNs = clock_->nowNs();
        appendRecord(d->driveConf->id, formatRecord(rec));
        return fail(err);
    };
    if (int err = blockLayerRefusal(*hdr, d->maxTransferBytes)) return refuse(err);
    RequestData data;
    if (int err = gatherData(*hdr, data)) return refuse(err);

    const uint32_t effectiveTimeoutMs =
        hdr->timeout ? std::max(hdr->timeout, kMinSgTimeoutMs) : kDefaultSgTimeoutMs;
    clearResult(*hdr);
    unsigned fired = 0;
    const FaultRule *fault = vanished ? nullptr : matchFault(d->driveConf->id, hdr->cmdp, hdr->cmd_len, &fired);
    rec.fault = fault ? effectText(*fault) : "-";
    ScsiResponse rsp;
    uint64_t elapsedNs = 0;
    if (int err = answer(*d, vanished, fault, fired, *hdr, data.data, data.len, rsp, elapsedNs)) return refuse(err);
    applyTimeout(fault, effectiveTimeoutMs, rsp, elapsedNs);
    passTime(lock, rec.timeNs, elapsedNs);

    scatterBack(*hdr, data);
    fillResult(*hdr, rsp, elapsedNs);
    recordResult(rec, *hdr, rsp, clock_->nowNs());
    appendRecord(d->driveConf->id, formatRecord(rec));
    applyAfterEffects(*d, fault);
    return 0;
}

// ---- time and log ----

int Bench::uname(struct utsname *names) const
{
    if (!names) {
        errno = EFAULT;
        return -1;
    }
    memset(names, 0, sizeof *names);
    snprintf(names->sysname, sizeof names->sysname, "Linux");
    snprintf(names->nodename, sizeof names->nodename, "%s", config_.hostname.c_str());
    snprintf(names->release, sizeof names->release, "%s", config_.kernelRelease.c_str());
    snprintf(names->version, sizeof names->version, "#1 SMP PREEMPT_DYNAMIC Debian");
    snprintf(names->machine, sizeof names->machine, "%s", config_.machine.c_str());
    snprintf(names->domainname, sizeof names->domainname, "%s", config_.domainname.c_str());
    return 0;
}

void Bench::sleepFor(const struct timespec *ts)
{
    if (!ts || ts->tv_sec < 0 || ts->tv_nsec < 0) return;
    uint64_t ns = uint64_t(ts->tv_sec) * 1000000000ULL + uint64_t(ts->tv_nsec);
    if (!clock_->isVirtual()) {
        clock_->advance(ns);  // a real wait must not hold the lock
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    clock_->advance(ns);
    saveClock();
}

void Bench::monotonic(struct timespec *ts)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    uint64_t ns = clock_->nowNs();
    ts->tv_sec = static_cast<time_t>(ns / 1000000000ULL);
    ts->tv_nsec = static_cast<long>(ns % 1000000000ULL);
}

void Bench::realtime(struct timespec *ts)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    clock_->realtime(ts);
}

void Bench::syslog(int priority, const std::string &ident, const std::string &text)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::ofstream out(dir_ + "/syslog.txt", std::ios::app);
    out << "<" << priority << "> " << (ident.empty() ? "-" : ident) << ": " << text << "\n";
}

}  // namespace drivesim
