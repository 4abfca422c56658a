#include "verify.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "vtrl_front.h"

namespace {

constexpr uint32_t kBlock = 512;  // the library's transfer unit
constexpr uint64_t kMiBBlocks = (1u << 20) / kBlock;
// 1,024 blocks across the drive, as 128 runs of 8 at random places, one run in each 1/128th of
// the range: eight blocks cost one command where single blocks would cost eight.
constexpr uint64_t kSpreadRuns = 128;
constexpr uint64_t kRunBlocks = 8;
constexpr uint16_t kChunk = 128;  // blocks per command where the sample is contiguous

uint64_t splitmix(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// FNV-1a over one block: enough to tell whether a block changed.
uint64_t digest(const uint8_t *p)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i = 0; i < kBlock; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Runs of consecutive LBAs in the sample, each at most kChunk long: [first index, count).
template <typename Fn>
void forEachRun(const std::vector<uint64_t> &lbas, Fn fn)
{
    size_t i = 0;
    while (i < lbas.size()) {
        size_t n = 1;
        while (i + n < lbas.size() && n < kChunk && lbas[i + n] == lbas[i] + n) ++n;
        fn(i, n);
        i += n;
    }
}

}  // namespace

uint64_t readBackSeed()
{
    static std::atomic<uint64_t> runs{0};  // drives are erased on threads of their own
    uint64_t state = static_cast<uint64_t>(VtrlHostUtcSeconds()) * 1000003ull + ++runs;
    return splitmix(state);
}

ReadBack::ReadBack(VTRL_HANDLE handle, uint64_t seed) : handle_(handle), seed_(seed) {}

std::string ReadBack::seedText() const
{
    char text[20];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seed_));
    return text;
}

void ReadBack::marker(uint64_t lba, uint8_t *out) const
{
    uint64_t state = seed_ ^ (lba * 0xD6E8FEB86659FD93ull);
    for (uint32_t i = 0; i < kBlock; i += 8) {
        const uint64_t v = splitmix(state);
        memcpy(out + i, &v, 8);
    }
    char head[64];
    const int n = snprintf(head, sizeof head, "WIPEXA-MARK %016llx %llu ", static_cast<unsigned long long>(seed_),
                           static_cast<unsigned long long>(lba));
    memcpy(out, head, static_cast<size_t>(n));
}

bool ReadBack::prepare()
{
    VTRL_DEVICE_GEOMETRY_INFO geo;
    memset(&geo, 0, sizeof geo);
    if (vtrlGetGeometryInfo(handle_, &geo) != VTRL_STATUS_SUCCESS || geo.size < kBlock) return false;
    const uint64_t count = geo.maxLBA + 1;
    std::vector<uint64_t> lbas;
    for (uint64_t l = 0; l < std::min(kMiBBlocks, count); ++l) lbas.push_back(l);
    for (uint64_t l = count > kMiBBlocks ? count - kMiBBlocks : 0; l < count; ++l) lbas.push_back(l);
    uint64_t state = seed_;
    for (uint64_t i = 0; i < kSpreadRuns; ++i) {
        const uint64_t lo = count * i / kSpreadRuns, hi = count * (i + 1) / kSpreadRuns;
        if (hi <= lo) continue;
        const uint64_t room = hi - lo > kRunBlocks ? hi - lo - kRunBlocks + 1 : 1;
        const uint64_t start = lo + splitmix(state) % room;
        for (uint64_t k = 0; k < kRunBlocks && start + k < hi; ++k) lbas.push_back(start + k);
    }
    std::sort(lbas.begin(), lbas.end());
    lbas.erase(std::unique(lbas.begin(), lbas.end()), lbas.end());
    blocks_.clear();
    for (uint64_t l : lbas) blocks_.push_back(Block{l});
    saved_.assign(blocks_.size() * kBlock, 0);

    // Everything is read before anything is written, so that what is put back is what was there.
    forEachRun(lbas, [&](size_t first, size_t n) {
        uint8_t *at = &saved_[first * kBlock];
        if (vtrlReadLBA(handle_, lbas[first], static_cast<u16>(n), at, static_cast<u32>(n * kBlock)) ==
            VTRL_STATUS_SUCCESS)
            for (size_t k = 0; k < n; ++k) {
                blocks_[first + k].readBefore = true;
                blocks_[first + k].digestBefore = digest(at + k * kBlock);
            }
    });
    std::vector<uint8_t> marks(kChunk * kBlock);
    forEachRun(lbas, [&](size_t first, size_t n) {
        for (size_t k = 0; k < n; ++k) marker(lbas[first + k], &marks[k * kBlock]);
        if (vtrlWriteLBA(handle_, lbas[first], static_cast<u16>(n), marks.data(), static_cast<u32>(n * kBlock)) ==
            VTRL_STATUS_SUCCESS)
            for (size_t k = 0; k < n; ++k) blocks_[first + k].marked = true;
    });
    return true;
}

void ReadBack::restore()
{
    // A block not written needs nothing; one whose content was never read cannot be put back.
    auto needs = [&](size_t i) { return blocks_[i].marked && blocks_[i].readBefore; };
    size_t i = 0;
    while (i < blocks_.size()) {
        if (!needs(i)) {
            ++i;
            continue;
        }
        size_t n = 1;
        while (i + n < blocks_.size() && n < kChunk && needs(i + n) && blocks_[i + n].lba == blocks_[i].lba + n) ++n;
        vtrlWriteLBA(handle_, blocks_[i].lba, static_cast<u16>(n), &saved_[i * kBlock], static_cast<u32>(n * kBlock));
        i += n;
    }
}

ReadBackVerdict ReadBack::check(EraseKind kind, uint32_t overwritePattern)
{
    ReadBackVerdict verdict;
    if (blocks_.empty()) return verdict;
    verdict.done = true;
    verdict.sampled = blocks_.size();
    std::vector<uint64_t> lbas;
    for (const Block &b : blocks_) lbas.push_back(b.lba);
    std::vector<uint8_t> now(kChunk * kBlock), mark(kBlock);
    forEachRun(lbas, [&](size_t first, size_t n) {
        const bool read = vtrlReadLBA(handle_, lbas[first], static_cast<u16>(n), now.data(),
                                      static_cast<u32>(n * kBlock)) == VTRL_STATUS_SUCCESS;
        for (size_t k = 0; k < n; ++k) {
            const Block &b = blocks_[first + k];
            const uint8_t *block = &now[k * kBlock];
            bool good;
            if (!read) {
                // ACS lets a block erase leave blocks that cannot be read; any other method leaves
                // them readable, and a block that cannot be read cannot be shown erased. Even after
                // a block erase, a block never read nor marked before shows nothing either way.
                good = kind == EraseKind::BlockErase && (b.marked || b.readBefore);
            } else if (kind == EraseKind::Overwrite) {
                uint8_t pattern[4];
                memcpy(pattern, &overwritePattern, 4);
                good = true;
                for (uint32_t i = 0; i < kBlock && good; ++i) good = block[i] == pattern[i % 4];
            } else if (b.marked) {
                marker(b.lba, mark.data());
                good = memcmp(block, mark.data(), kBlock) != 0;
            } else {
                // No marker could be written: the block must at least have changed (or become
                // readable).
                good = !b.readBefore || digest(block) != b.digestBefore;
            }
            if (!good) verdict.failed.push_back(b.lba);
        }
    });
    return verdict;
}
