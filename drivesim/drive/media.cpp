#include "drive/media.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

namespace drivesim {

SparseMedia::SparseMedia(const std::string &stateDir, uint64_t sectors, size_t sectorSize)
    : sectors_(sectors), sectorSize_(sectorSize)
{
    std::string path = stateDir + "/media.img";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // Every media command will fail; say why once, for whoever set up the bench.
        std::fprintf(stderr, "drivesim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    // Grow only: a smaller profile must not cut off data a later run may still want.
    off_t want = off_t(sectors * sectorSize_);
    off_t have = ::lseek(fd_, 0, SEEK_END);
    if (have >= 0 && have < want && ::ftruncate(fd_, want) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

SparseMedia::~SparseMedia()
{
    if (fd_ >= 0)
        ::close(fd_);
}

static bool fullIo(int fd, uint8_t *buf, size_t n, off_t off, bool writing)
{
    while (n > 0) {
        ssize_t r = writing ? ::pwrite(fd, buf, n, off) : ::pread(fd, buf, n, off);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0) {
            if (writing)
                return false;
            std::memset(buf, 0, n);  // beyond the end of the file: never written
            return true;
        }
        buf += r;
        n -= size_t(r);
        off += r;
    }
    return true;
}

bool SparseMedia::read(uint64_t lba, uint64_t count, uint8_t *out) const
{
    if (fd_ < 0 || !inRange(lba, count))
        return false;
    return fullIo(fd_, out, count * sectorSize_, off_t(lba * sectorSize_), false);
}

bool SparseMedia::write(uint64_t lba, uint64_t count, const uint8_t *in)
{
    if (fd_ < 0 || !inRange(lba, count))
        return false;
    return fullIo(fd_, const_cast<uint8_t *>(in), count * sectorSize_, off_t(lba * sectorSize_),
                  true);
}

bool SparseMedia::discard(uint64_t lba, uint64_t count)
{
    if (fd_ < 0 || !inRange(lba, count))
        return false;
    if (count == 0)
        return true;
    off_t off = off_t(lba * sectorSize_), len = off_t(count * sectorSize_);
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, len) == 0)
        return true;
    // A file system without hole punching: write zeros, a chunk at a time.
    static const uint8_t zeros[64 * 1024] = {};
    while (len > 0) {
        size_t n = size_t(std::min<off_t>(len, off_t(sizeof zeros)));
        if (!fullIo(fd_, const_cast<uint8_t *>(zeros), n, off, true))
            return false;
        off += off_t(n);
        len -= off_t(n);
    }
    return true;
}

// The page cache outlives the process, which is all the bench's persistence needs; a real
// sync would only slow the tests down.
bool SparseMedia::flush() { return fd_ >= 0; }

}  // namespace drivesim
