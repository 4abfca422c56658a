// Read-back verification of an erase. A drive can answer an erase as done and keep its data, and
// an erased drive often reads as it did before (an empty drive reads zeros either way). So, right
// before the erase is sent, wipexa writes a marker block of this run (seeded, naming its LBA; a
// logical sector of the drive's own length) into
// a sample: the first and the last MiB and 1,024 blocks spread over the whole range (128 runs of
// 8, one in each 1/128th). After the drive says done, no sampled block may still hold its marker, and an
// overwrite must have left its pattern. A block that cannot be read after a block erase is what
// ACS allows. When the erase is refused or fails, what the sample held is written back.
#pragma once

#include <cstdint>
#include <functional>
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
    uint64_t read = 0;             // blocks read back: the sample, or every block of the drive
    uint64_t failedCount = 0;      // blocks that failed
    std::vector<uint64_t> failed;  // LBAs that still hold their marker, or read or hold wrongly (a
                                   // whole-drive read lists the first kFailedListed)
};

// How much is read back after the erase: the sample, or every block of the drive (the sample
// marked before the erase all the same).
enum class VerifyScope { Sample,
                         Full };
void setVerifyScope(VerifyScope scope);
VerifyScope verifyScope();

// The most failed LBAs a whole-drive read lists; the count says how many there were.
constexpr size_t kFailedListed = 1000;

// Told how far a whole-drive read has come: blocks read of the total.
using ReadProgress = std::function<void(uint64_t done, uint64_t total)>;

class ReadBack {
public:
    ReadBack(VTRL_HANDLE handle, uint64_t seed);
    // Reads what the sample holds and writes the markers. False when the drive's size is unknown.
    bool prepare();
    // Writes back what the sample held (after an erase the drive did not do).
    void restore();
    ReadBackVerdict check(EraseKind kind, uint32_t overwritePattern = 0);
    // Reads every block of the drive in turn, a MiB at a time: the sampled blocks by the rules
    // above; every other block must be readable (after a block erase it need not be), must hold
    // no marker of this run, and after an overwrite must hold its pattern.
    ReadBackVerdict checkAll(EraseKind kind, const ReadProgress &progress, uint32_t overwritePattern = 0);
    std::string seedText() const;

private:
    struct Block {
        uint64_t lba;
        bool readBefore = false, marked = false;
        uint64_t digestBefore = 0;  // what it held, when it could be read
    };
    void marker(uint64_t lba, uint8_t *out) const;
    // Whether a sampled block passes; block is null when it could not be read.
    bool judgeSampled(const Block &b, const uint8_t *block, EraseKind kind, uint32_t pattern) const;
    // Whether a block outside the sample passes.
    bool judgeOther(const uint8_t *block, EraseKind kind, uint32_t pattern) const;
    // Reads count blocks at lba and judges each; false when the read itself failed.
    bool readAndJudge(uint64_t lba, uint32_t count, EraseKind kind, uint32_t pattern, std::vector<uint8_t> &buffer,
                      size_t &nextSampled, ReadBackVerdict &verdict, bool judgeUnreadable);

    VTRL_HANDLE handle_;
    uint64_t seed_;
    std::vector<Block> blocks_;
    std::vector<uint8_t> saved_;  // what each block held, a block's length each
    uint32_t blockBytes_ = 512;   // the drive's logical sector
    uint32_t chunkBlocks_ = 128;  // blocks of 64 KiB, the most one command of the sample carries
    uint64_t blockCount_ = 0;     // the drive's blocks
    std::string markHead_;        // how every marker of this run begins
};

// A seed for the sample from the clock and a run counter.
uint64_t readBackSeed();
