// The front end's own files (its erase records): written whole or not at all, so that a power
// loss leaves either the previous version or the new one, never a torn file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vtrl_host.h"

namespace {

int syncDirectory(const char *dir)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return result;
}

// Gives the temporary file its final name unless that name is taken (EEXIST then). The records
// usually live on the boot stick's FAT file system, which has no hard links, so a link alone
// will not do: the kernel's no-replace rename first, a link where the kernel lacks it, and a
// look-then-rename where the file system has neither (one wipexa holds the drive, and the name
// carries the drive's serial and the second, so nobody else takes it in between).
int placeNew(const char *temp, const char *final)
{
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, final, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (link(temp, final) == 0) {
        unlink(temp);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    struct stat st;
    if (lstat(final, &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return rename(temp, final) == 0 ? 0 : errno;
}

// Writes, syncs and closes; the errno of the first step that failed, else 0.
int writeWhole(int fd, const char *data, size_t size)
{
    int result = 0;
    while (size > 0 && result == 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    if (result == 0 && fsync(fd) != 0) result = errno;
    if (close(fd) != 0 && result == 0) result = errno;
    return result;
}

}  // namespace

int VtrlHostPrepareDirectory(const char *dir)
{
    if (!dir || !*dir) return ENOENT;
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) return errno;
    struct stat st;
    if (stat(dir, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A directory can look writable and not be (a read-only mount, a full file system): a small
    // file is written, synced and removed to know.
    const std::string probe = std::string(dir) + "/.wipexa-probe-" + std::to_string(getpid());
    // Never through a link planted at the name (wipexa runs as root): a file of its own, new.
    unlink(probe.c_str());
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const char text[] = "wipexa records directory check\n";
    int result = writeWhole(fd, text, sizeof text - 1);
    if (unlink(probe.c_str()) != 0 && result == 0) result = errno;
    return result;
}

int VtrlHostWriteFileAtomic(const char *dir, const char *name, const char *data, size_t size, bool replace)
{
    if (!dir || !name || (!data && size)) return EINVAL;
    const std::string final = std::string(dir) + "/" + name;
    const std::string temp = std::string(dir) + "/." + name + ".tmp-" + std::to_string(getpid());
    unlink(temp.c_str());  // a leftover, or a link planted at the name: never written through
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int result = writeWhole(fd, data, size);
    if (result == 0) {
        if (replace) {
            if (rename(temp.c_str(), final.c_str()) != 0) result = errno;
        } else {
            // A name already taken stays as it is.
            result = placeNew(temp.c_str(), final.c_str());
        }
    }
    if (result != 0) unlink(temp.c_str());
    if (result == 0) result = syncDirectory(dir);
    return result;
}

long long VtrlHostUtcSeconds()
{
    struct timespec now = {0, 0};
    VtrlHostClockNow(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec);
}

void VtrlHostKernelNames(char *hostName, size_t hostSize, char *release, size_t releaseSize)
{
    struct utsname names;
    memset(&names, 0, sizeof names);
    const bool known = VtrlHostUname(&names) == 0;
    if (hostName && hostSize) snprintf(hostName, hostSize, "%s", known ? names.nodename : "");
    if (release && releaseSize) snprintf(release, releaseSize, "%s", known ? names.release : "");
}
