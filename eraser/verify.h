// Read-back verification of an erase. A drive can answer an erase as done and keep its data, and
// an erased drive often reads as it did before (an empty drive reads zeros either way). So, right
// before the erase is sent, wipexa writes a marker block of this run (seeded, naming its LBA) into
// a sample: the first and the last MiB and 1,024 blocks spread over the whole range (128 runs of
// 8, one in each 1/128th). After the drive says done, no sampled block may still hold its marker, and an
// overwrite must have left its pattern. A block that cannot be read after a block erase is what
// ACS allows. When the erase is refused or fails, what the sample held is written back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vtrllib.h"

enum class EraseKind { SecurityErase,
                       BlockErase,
                       Overwrite,
                       CryptoScramble,
                       Revert };

struct ReadBackVerdict {
    bool done = false;  // false: no sample could be taken (no geometry)
    uint64_t sampled = 0;
    std::vector<uint64_t> failed;  // LBAs that still hold their marker, or read or hold wrongly
};

class ReadBack {
public:
    ReadBack(VTRL_HANDLE handle, uint64_t seed);
    // Reads what the sample holds and writes the markers. False when the drive's size is unknown.
    bool prepare();
    // Writes back what the sample held (after an erase the drive did not do).
    void restore();
    ReadBackVerdict check(EraseKind kind, uint32_t overwritePattern = 0);
    std::string seedText() const;

private:
    struct Block {
        uint64_t lba;
        bool readBefore = false, marked = false;
        uint64_t digestBefore = 0;  // what it held, when it could be read
    };
    void marker(uint64_t lba, uint8_t *out) const;

    VTRL_HANDLE handle_;
    uint64_t seed_;
    std::vector<Block> blocks_;
    std::vector<uint8_t> saved_;  // 512 bytes per block, what it held
};

// A seed for the sample from the clock and a run counter.
uint64_t readBackSeed();
