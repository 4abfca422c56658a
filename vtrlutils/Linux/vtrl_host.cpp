/*
 * Routes the device library's operating-system access through two pieces of shared state: a path
 * prefix gRoot and a function table gOps that starts as the Linux implementations. VtrlHostBind
 * sets both. The path wrappers build a rooted path with VtrlHostRootedPath before calling the
 * system, while SG_IO, clocks, sleep, syslog, uname, processor count and terminal checks dispatch
 * through gOps. Operator-named files go through the VtrlHostFile* calls, which take paths as
 * given. Every wrapper reads the globals without locking, so binding belongs before any other
 * call.
 */
#include "vtrl_host.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Folds any negative ioctl result into -1 and every other result into 0, leaving errno as the
// ioctl set it.
int linuxSgio(int fd, sg_io_hdr_t *hdr) { return ioctl(fd, SG_IO, hdr) < 0 ? -1 : 0; }
int linuxClockNow(clockid_t clock, struct timespec *ts) { return clock_gettime(clock, ts); }
void linuxSleepFor(const struct timespec *ts)
{
    struct timespec left = *ts;
    // nanosleep writes the unslept time back into left, so an interruption by a signal resumes
    // with only the remainder; any other error ends the sleep early.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
int linuxStatPath(const char *path, struct stat *st, bool followLinks)
{
    return followLinks ? stat(path, st) : lstat(path, st);
}
void linuxSyslogOpen(const char *ident) { openlog(ident, LOG_CONS | LOG_PID | LOG_NDELAY, LOG_USER); }
void linuxSyslogWrite(int priority, const char *text) { syslog(priority, "%s", text); }
void linuxSyslogClose() { closelog(); }
int linuxUname(struct utsname *names) { return uname(names); }
long linuxProcessorsOnline() { return sysconf(_SC_NPROCESSORS_ONLN); }
bool linuxStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// classifyDisk is left null, so VtrlHostClassifyDisk answers false on plain Linux.
const VTRL_HOST_OPS kLinuxOps = {linuxSgio, linuxClockNow, linuxSleepFor, linuxStatPath,
                                 linuxSyslogOpen, linuxSyslogWrite, linuxSyslogClose, linuxUname,
                                 linuxProcessorsOnline, nullptr, linuxStdoutIsTerminal};

// Active table; it starts as the Linux table and is rebuilt from it by each VtrlHostBind.
VTRL_HOST_OPS gOps = kLinuxOps;
// Prefix joined in front of system paths; empty means paths pass unchanged. It holds at most 511
// characters.
char gRoot[512] = "";

template <typename T>
void keepOrReplace(T &slot, T replacement)
{
    // A null replacement leaves the slot as it is, which is how a partial table keeps the Linux
    // defaults.
    if (replacement) slot = replacement;
}

}  // namespace

void VtrlHostBind(const char *root, const VTRL_HOST_OPS *ops)
{
    // A null root clears the prefix; a longer root is cut to fit gRoot.
    snprintf(gRoot, sizeof gRoot, "%s", root ? root : "");
    // Reset first, so a second bind does not inherit members replaced by an earlier one.
    gOps = kLinuxOps;
    if (!ops) return;
    keepOrReplace(gOps.sgio, ops->sgio);
    keepOrReplace(gOps.clockNow, ops->clockNow);
    keepOrReplace(gOps.sleepFor, ops->sleepFor);
    keepOrReplace(gOps.statPath, ops->statPath);
    keepOrReplace(gOps.syslogOpen, ops->syslogOpen);
    keepOrReplace(gOps.syslogWrite, ops->syslogWrite);
    keepOrReplace(gOps.syslogClose, ops->syslogClose);
    keepOrReplace(gOps.unameOf, ops->unameOf);
    keepOrReplace(gOps.processorsOnline, ops->processorsOnline);
    keepOrReplace(gOps.classifyDisk, ops->classifyDisk);
    keepOrReplace(gOps.stdoutIsTerminal, ops->stdoutIsTerminal);
}

const char *VtrlHostRoot() { return gRoot; }

bool VtrlHostRootedPath(const char *path, char *out, size_t outSize)
{
    if (!path || !out || outSize == 0) return false;
    // Plain concatenation: root /bench with path /dev/sda gives /bench/dev/sda, but path sys would
    // give /benchsys.
    int n = snprintf(out, outSize, "%s%s", gRoot, path);
    // A negative n, or n at or above outSize, means snprintf truncated; the partly written out
    // must not be used.
    return n >= 0 && static_cast<size_t>(n) < outSize;
}

// Declares a local array named rooted, so it fits once per function. A null path also takes the
// failure branch and reports ENAMETOOLONG.
#define ROOTED_OR(path, failure)                            \
    char rooted[PATH_MAX];                                  \
    if (!VtrlHostRootedPath(path, rooted, sizeof rooted)) { \
        errno = ENAMETOOLONG;                               \
        return failure;                                     \
    }

int VtrlHostOpen(const char *path, int flags, mode_t mode)
{
    ROOTED_OR(path, -1);
    // O_CLOEXEC is always added so descriptors do not pass into child processes.
    return open(rooted, flags | O_CLOEXEC, mode);
}

DIR *VtrlHostOpendir(const char *path)
{
    ROOTED_OR(path, nullptr);
    return opendir(rooted);
}

FILE *VtrlHostFopen(const char *path, const char *mode)
{
    ROOTED_OR(path, nullptr);
    return fopen(rooted, mode);
}

int VtrlHostStat(const char *path, struct stat *st)
{
    ROOTED_OR(path, -1);
    return gOps.statPath(rooted, st, true);
}

int VtrlHostLstat(const char *path, struct stat *st)
{
    ROOTED_OR(path, -1);
    return gOps.statPath(rooted, st, false);
}

ssize_t VtrlHostReadlink(const char *path, char *buf, size_t size)
{
    ROOTED_OR(path, -1);
    return readlink(rooted, buf, size);
}

char *VtrlHostRealpath(const char *path, char *out)
{
    ROOTED_OR(path, nullptr);
    char resolved[PATH_MAX];
    if (!realpath(rooted, resolved)) return nullptr;
    size_t rootLen = strlen(gRoot);
    // The root must end at a path boundary: /bench2 is not inside /bench.
    if (rootLen > 0 && (strncmp(resolved, gRoot, rootLen) != 0 ||
                        (resolved[rootLen] != '/' && resolved[rootLen] != '\0'))) {
        errno = ENOENT;  // a link that leaves the root names nothing on this system
        return nullptr;
    }
    // Strips the root: root /bench and resolved /bench/dev/sda yield /dev/sda, and resolved /bench
    // itself yields /.
    const char *rest = resolved + rootLen;
    snprintf(out, PATH_MAX, "%s", *rest ? rest : "/");
    return out;
}

int VtrlHostStatfs(const char *path, struct statfs *st)
{
    ROOTED_OR(path, -1);
    return statfs(rooted, st);
}

void *VtrlHostMapReadOnly(const char *path, off_t offset, size_t length)
{
    // The descriptor is closed right after mmap; a mapping stays valid after its descriptor
    // closes, so only VtrlHostUnmap is needed to release it.
    int fd = VtrlHostOpen(path, O_RDONLY | O_SYNC, 0);
    if (fd < 0) return nullptr;
    void *p = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset);
    close(fd);
    return p == MAP_FAILED ? nullptr : p;
}

int VtrlHostUnmap(void *addr, size_t length) { return munmap(addr, length); }

// Unlike VtrlHostOpen, no root prefix is applied.
int VtrlHostFileOpen(const char *path, int flags, mode_t mode) { return open(path, flags | O_CLOEXEC, mode); }
FILE *VtrlHostFileFopen(const char *path, const char *mode) { return fopen(path, mode); }
int VtrlHostClose(int fd) { return close(fd); }
int VtrlHostSgio(int fd, sg_io_hdr_t *hdr) { return gOps.sgio(fd, hdr); }
int VtrlHostClockNow(clockid_t clock, struct timespec *ts) { return gOps.clockNow(clock, ts); }
void VtrlHostSleepMs(unsigned ms)
{
    // For example, 2500 ms becomes 2 s and 500000000 ns.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    gOps.sleepFor(&ts);
}
void VtrlHostSyslogOpen(const char *ident) { gOps.syslogOpen(ident); }
void VtrlHostSyslog(int priority, const char *text) { gOps.syslogWrite(priority, text); }
void VtrlHostSyslogClose() { gOps.syslogClose(); }
int VtrlHostUname(struct utsname *names) { return gOps.unameOf(names); }
long VtrlHostProcessorsOnline() { return gOps.processorsOnline(); }
bool VtrlHostClassifyDisk(const char *diskName, int *devInterface, int *hostInterface)
{
    // A null classifyDisk reports false, which tells the caller to classify from sysfs.
    return gOps.classifyDisk && gOps.classifyDisk(diskName, devInterface, hostInterface);
}
FILE *VtrlHostStdin() { return stdin; }
FILE *VtrlHostStdout() { return stdout; }
bool VtrlHostStdoutIsTerminal() { return gOps.stdoutIsTerminal(); }
unsigned long long VtrlHostMonotonicMs()
{
    struct timespec ts = {};
    // Returns 0 on clock failure or a negative second count, so callers cannot tell failure from
    // time zero.
    if (gOps.clockNow(CLOCK_MONOTONIC, &ts) != 0 || ts.tv_sec < 0) return 0;
    // Nanoseconds are truncated to whole milliseconds.
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
}
