/*
 * Routes every operating-system call the console makes through one table of function pointers,
 * gOps, which starts as the Linux implementations in kLinuxOps. hostBind sets a root prefix and
 * swaps in any non-null replacements. The hostSys* helpers prepend that root to system paths
 * before opening, listing, reading or mapping them, and fail with ENAMETOOLONG when the joined
 * path does not fit. hostFileOpen, the standard streams and hostUnmap bypass both the root and the
 * table.
 */
#include "hostio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int linuxSgio(int fd, sg_io_hdr_t *hdr) { return ioctl(fd, SG_IO, hdr) < 0 ? -1 : 0; }
uid_t linuxGetuid() { return getuid(); }
void linuxMonotonicNow(struct timespec *ts) { clock_gettime(CLOCK_MONOTONIC, ts); }
void linuxSleepFor(const struct timespec *ts)
{
    struct timespec left = *ts;
    // nanosleep writes the unslept remainder back into left, so a sleep cut short by a signal
    // resumes for only what is left; any other error ends the wait at once.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
int linuxRunShell(const char *command) { return system(command); }
int linuxStatPath(const char *path, struct stat *st, bool followLinks)
{
    return followLinks ? stat(path, st) : lstat(path, st);
}

bool linuxStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

const HostOps kLinuxOps = {linuxSgio, linuxGetuid, linuxMonotonicNow, linuxSleepFor,
                           linuxRunShell, linuxStatPath, linuxStdoutIsTerminal};

// Starting from the Linux table lets every call work when hostBind is never called.
HostOps gOps = kLinuxOps;
// An empty root makes every rooted path equal to the path given.
char gRoot[512] = "";

}  // namespace

void hostBind(const char *root, const HostOps &ops)
{
    // A root longer than 511 bytes is silently cut to fit gRoot.
    snprintf(gRoot, sizeof gRoot, "%s", root ? root : "");
    // Resetting first means a member left null in a later bind goes back to Linux instead of
    // keeping an earlier bind's function.
    gOps = kLinuxOps;
    if (ops.sgio) gOps.sgio = ops.sgio;
    if (ops.getuid) gOps.getuid = ops.getuid;
    if (ops.monotonicNow) gOps.monotonicNow = ops.monotonicNow;
    if (ops.sleepFor) gOps.sleepFor = ops.sleepFor;
    if (ops.runShell) gOps.runShell = ops.runShell;
    if (ops.statPath) gOps.statPath = ops.statPath;
    if (ops.stdoutIsTerminal) gOps.stdoutIsTerminal = ops.stdoutIsTerminal;
}

const char *hostRoot() { return gRoot; }

bool hostRootedPath(const char *path, char *out, size_t outSize)
{
    if (!path || !out || outSize == 0) return false;
    int n = snprintf(out, outSize, "%s%s", gRoot, path);
    // snprintf returns the length it wanted to write, so with outSize 4096 a joined path of 4096
    // or more characters is rejected as truncated.
    return n >= 0 && static_cast<size_t>(n) < outSize;
}

int hostSysOpen(const char *path, int flags)
{
    char rooted[4096];
    if (!hostRootedPath(path, rooted, sizeof rooted)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // With close-on-exec, the descriptor is not inherited by a command started through
    // hostRunShell.
    return open(rooted, flags | O_CLOEXEC);
}

DIR *hostSysOpendir(const char *path)
{
    char rooted[4096];
    if (!hostRootedPath(path, rooted, sizeof rooted)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return opendir(rooted);
}

FILE *hostSysFopen(const char *path, const char *mode)
{
    char rooted[4096];
    if (!hostRootedPath(path, rooted, sizeof rooted)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return fopen(rooted, mode);
}

int hostSysStat(const char *path, struct stat *st)
{
    char rooted[4096];
    if (!hostRootedPath(path, rooted, sizeof rooted)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // System stats always follow links; the table's lstat path is only used by a caller that asks
    // for it.
    return gOps.statPath(rooted, st, true);
}

void *hostSysMapReadOnly(const char *path, off_t offset, size_t length)
{
    int fd = hostSysOpen(path, O_RDONLY | O_SYNC);
    if (fd < 0) return nullptr;
    void *p = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    return p == MAP_FAILED ? nullptr : p;
}

int hostUnmap(void *addr, size_t length) { return munmap(addr, length); }

int hostFileOpen(const char *path, int flags, mode_t mode) { return open(path, flags | O_CLOEXEC, mode); }
int hostClose(int fd) { return close(fd); }
int hostSgio(int fd, sg_io_hdr_t *hdr) { return gOps.sgio(fd, hdr); }
uid_t hostGetuid() { return gOps.getuid(); }
void hostMonotonicNow(struct timespec *ts) { gOps.monotonicNow(ts); }
void hostSleepMs(unsigned ms)
{
    // Splits milliseconds into a timespec; e.g. 1500 gives 1 second and 500000000 nanoseconds.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    gOps.sleepFor(&ts);
}
int hostRunShell(const char *command) { return gOps.runShell(command); }
FILE *hostStdin() { return stdin; }
FILE *hostStdout() { return stdout; }
bool hostStdoutIsTerminal() { return gOps.stdoutIsTerminal(); }
