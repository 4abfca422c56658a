// The drive's stored sectors: a sparse file media.img in the state directory, so unwritten
// sectors read as zero and a 250 GB drive costs only what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drivesim {

inline constexpr size_t kSectorSize = 512;

class SparseMedia {
public:
    // sectorSize: bytes per logical sector (512, or 4096 for a 4Kn drive).
    SparseMedia(const std::string &stateDir, uint64_t sectors, size_t sectorSize = kSectorSize);
    ~SparseMedia();
    SparseMedia(const SparseMedia &) = delete;
    SparseMedia &operator=(const SparseMedia &) = delete;

    uint64_t sectors() const { return sectors_; }
    size_t sectorSize() const { return sectorSize_; }
    bool inRange(uint64_t lba, uint64_t count) const
    {
        return lba <= sectors_ && count <= sectors_ - lba;
    }
    // false on an I/O error or a range beyond the media.
    bool read(uint64_t lba, uint64_t count, uint8_t *out) const;
    bool write(uint64_t lba, uint64_t count, const uint8_t *in);
    // Forgets the sectors (they read as zero again) and gives their space back.
    bool discard(uint64_t lba, uint64_t count);
    bool flush();

private:
    int fd_ = -1;
    uint64_t sectors_;
    size_t sectorSize_;
};

}  // namespace drivesim
