// A preload library that puts a bench's drives under a dynamically linked peer tool: opens of
// /dev/sdX go to the bench's node files, and SG_IO (with the few block ioctls peers ask)
// on those fds goes to the bench drive. The bench directory comes from DRIVESIM_BENCH; a
// process without it runs untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "bench.h"

using drivesim::Bench;

namespace {

std::unique_ptr<Bench> gBench;
std::once_flag gOnce;

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

Bench *bench()
{
    std::call_once(gOnce, [] {
        const char *dir = getenv("DRIVESIM_BENCH");
        if (!dir || !*dir) return;
        std::string error;
        gBench = Bench::open(dir, error);
        if (!gBench) fprintf(stderr, "drivesim shim: %s\n", error.c_str());
    });
    return gBench.get();
}

// The bench node behind a system path, or "" when the path is none of the bench's.
std::string redirect(const char *path)
{
    if (!path || strncmp(path, "/dev/", 5) != 0) return "";
    Bench *b = bench();
    return b ? b->nodePathFor(path) : "";
}

bool benchFd(int fd, dev_t &rdev)
{
    if (!gBench) return false;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return gBench->nodeDevice(target, rdev);
}

void asBlockDevice(struct stat *st, dev_t rdev)
{
    st->st_mode = S_IFBLK | (st->st_mode & 07777);
    st->st_rdev = rdev;
    st->st_size = 0;
}

std::string nodeOfFd(int fd)
{
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = '\0';
    const char *slash = strrchr(target, '/');
    return slash ? slash + 1 : "";
}

// A number from the node's sysfs block directory (a partition's lies under its disk's).
unsigned long long blockAttribute(const std::string &node, const char *attribute)
{
    std::string disk = drivesim::diskOfNode(node);
    std::string dir = gBench->root() + "/sys/block/" + disk + (node == disk ? "" : "/" + node);
    FILE *f = fopen((dir + "/" + attribute).c_str(), "r");
    unsigned long long v = 0;
    if (f) {
        if (fscanf(f, "%llu", &v) != 1) v = 0;
        fclose(f);
    }
    return v;
}

uint64_t diskBytes(int fd) { return blockAttribute(nodeOfFd(fd), "size") * 512; }

// The mode argument exists only when the flags ask for one (as glibc decides it).
mode_t modeArg(int flags, va_list ap)
{
    bool needsMode = (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE;
    return needsMode ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    std::string node = redirect(path);
    return next<int (*)(const char *, int, ...)>("open")(node.empty() ? path : node.c_str(), flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    std::string node = redirect(path);
    return next<int (*)(const char *, int, ...)>("open64")(node.empty() ? path : node.c_str(), flags, mode);
}

int __open_2(const char *path, int flags) { return open(path, flags); }
int __open64_2(const char *path, int flags) { return open64(path, flags); }

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    std::string node = redirect(path);
    return next<int (*)(int, const char *, int, ...)>("openat")(dirfd, node.empty() ? path : node.c_str(), flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    std::string node = redirect(path);
    return next<int (*)(int, const char *, int, ...)>("openat64")(dirfd, node.empty() ? path : node.c_str(), flags,
                                                                  mode);
}

int stat(const char *path, struct stat *st)
{
    std::string node = redirect(path);
    if (!node.empty()) return gBench->statPath(node.c_str(), st, true);
    return next<int (*)(const char *, struct stat *)>("stat")(path, st);
}

int lstat(const char *path, struct stat *st)
{
    std::string node = redirect(path);
    if (!node.empty()) return gBench->statPath(node.c_str(), st, false);
    return next<int (*)(const char *, struct stat *)>("lstat")(path, st);
}

int fstat(int fd, struct stat *st)
{
    int rc = next<int (*)(int, struct stat *)>("fstat")(fd, st);
    dev_t rdev;
    if (rc == 0 && benchFd(fd, rdev)) asBlockDevice(st, rdev);
    return rc;
}

int fstat64(int fd, struct stat64 *st)
{
    int rc = next<int (*)(int, struct stat64 *)>("fstat64")(fd, st);
    dev_t rdev;
    if (rc == 0 && benchFd(fd, rdev)) {
        st->st_mode = S_IFBLK | (st->st_mode & 07777);
        st->st_rdev = rdev;
        st->st_size = 0;
    }
    return rc;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    dev_t rdev;
    if (!benchFd(fd, rdev)) return next<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
    switch (request) {
    case SG_IO: return gBench->sgio(fd, static_cast<sg_io_hdr_t *>(arg));
    case SG_GET_VERSION_NUM:
        if (!arg) return errno = EFAULT, -1;
        *static_cast<int *>(arg) = 30527;
        return 0;
    case BLKGETSIZE64:
        if (!arg) return errno = EFAULT, -1;
        *static_cast<uint64_t *>(arg) = diskBytes(fd);
        return 0;
    case BLKGETSIZE:
        if (!arg) return errno = EFAULT, -1;
        *static_cast<unsigned long *>(arg) = static_cast<unsigned long>(diskBytes(fd) / 512);
        return 0;
    case BLKSSZGET:
    case BLKPBSZGET:
        if (!arg) return errno = EFAULT, -1;
        *static_cast<int *>(arg) = 512;
        return 0;
    case BLKFLSBUF: return 0;  // nothing is cached above the bench drive
    case HDIO_GETGEO: {
        // The fictitious geometry the sd driver reports for a big disk: 255 heads, 63 sectors.
        if (!arg) return errno = EFAULT, -1;
        auto *geo = static_cast<struct hd_geometry *>(arg);
        std::string node = nodeOfFd(fd);
        uint64_t sectors = blockAttribute(drivesim::diskOfNode(node), "size");
        geo->heads = 255;
        geo->sectors = 63;
        geo->cylinders = static_cast<unsigned short>(std::min<uint64_t>(sectors / (255 * 63), 0xFFFF));
        geo->start = node == drivesim::diskOfNode(node) ? 0 : blockAttribute(node, "start");
        return 0;
    }
    default:
        // HDIO_* and the rest: what a disk without those drivers answers.
        errno = ENOTTY;
        return -1;
    }
}

}  // extern "C"
