#include "verify.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "vtrl_front.h"

namespace {

constexpr uint32_t kMiB = 1u << 20;
// 1,024 blocks across the drive, as 128 runs of 8 at random places, one run in each 1/128th of
// the range: eight blocks cost one command where single blocks would cost eight.
constexpr uint64_t kSpreadRuns = 128;
constexpr uint64_t kRunBlocks = 8;
constexpr uint32_t kChunkBytes = 64 * 1024;  // per command where the sample is contiguous
constexpr uint32_t kFullChunkBytes = kMiB;   // per command of a whole-drive read

VerifyScope gScope = VerifyScope::Sample;

uint64_t splitmix(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// FNV-1a over one block: enough to tell whether a block changed.
uint64_t digest(const uint8_t *p, uint32_t bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Runs of consecutive LBAs in the sample, each at most maxRun long: [first index, count).
template <typename Fn>
void forEachRun(const std::vector<uint64_t> &lbas, uint32_t maxRun, Fn fn)
{
    size_t i = 0;
    while (i < lbas.size()) {
        size_t n = 1;
        while (i + n < lbas.size() && n < maxRun && lbas[i + n] == lbas[i] + n) ++n;
        fn(i, n);
        i += n;
    }
}

}  // namespace

void setVerifyScope(VerifyScope scope) { gScope = scope; }
VerifyScope verifyScope() { return gScope; }

uint64_t readBackSeed()
{
    static std::atomic<uint64_t> runs{0};  // drives are erased on threads of their own
    uint64_t state = static_cast<uint64_t>(VtrlHostUtcSeconds()) * 1000003ull + ++runs;
    return splitmix(state);
}

ReadBack::ReadBack(VTRL_HANDLE handle, uint64_t seed) : handle_(handle), seed_(seed)
{
    char head[32];
    const int n = snprintf(head, sizeof head, "WIPEXA-MARK %016llx ", static_cast<unsigned long long>(seed_));
    markHead_.assign(head, static_cast<size_t>(n));
}

std::string ReadBack::seedText() const
{
    char text[20];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seed_));
    return text;
}

void ReadBack::marker(uint64_t lba, uint8_t *out) const
{
    uint64_t state = seed_ ^ (lba * 0xD6E8FEB86659FD93ull);
    for (uint32_t i = 0; i < blockBytes_; i += 8) {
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
    if (vtrlGetGeometryInfo(handle_, &geo) != VTRL_STATUS_SUCCESS) return false;
    // The drive's own logical sectors: a block of 4096 bytes on a 4Kn drive, whose markers and
    // reads are of that length.
    blockBytes_ = geo.blockSize >= 512 && geo.blockSize % 512 == 0 ? geo.blockSize : 512;
    chunkBlocks_ = std::max<uint32_t>(1, kChunkBytes / blockBytes_);
    if (geo.size < blockBytes_) return false;
    const uint64_t count = geo.maxLBA + 1;
    const uint64_t mibBlocks = std::max<uint64_t>(1, kMiB / blockBytes_);
    blockCount_ = count;
    std::vector<uint64_t> lbas;
    for (uint64_t l = 0; l < std::min(mibBlocks, count); ++l) lbas.push_back(l);
    for (uint64_t l = count > mibBlocks ? count - mibBlocks : 0; l < count; ++l) lbas.push_back(l);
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
    saved_.assign(blocks_.size() * blockBytes_, 0);

    // Everything is read before anything is written, so that what is put back is what was there.
    forEachRun(lbas, chunkBlocks_, [&](size_t first, size_t n) {
        uint8_t *at = &saved_[first * blockBytes_];
        if (vtrlReadLBA(handle_, lbas[first], static_cast<u16>(n), at, static_cast<u32>(n * blockBytes_)) ==
            VTRL_STATUS_SUCCESS)
            for (size_t k = 0; k < n; ++k) {
                blocks_[first + k].readBefore = true;
                blocks_[first + k].digestBefore = digest(at + k * blockBytes_, blockBytes_);
            }
    });
    std::vector<uint8_t> marks(size_t{chunkBlocks_} * blockBytes_);
    forEachRun(lbas, chunkBlocks_, [&](size_t first, size_t n) {
        for (size_t k = 0; k < n; ++k) marker(lbas[first + k], &marks[k * blockBytes_]);
        if (vtrlWriteLBA(handle_, lbas[first], static_cast<u16>(n), marks.data(), static_cast<u32>(n * blockBytes_)) ==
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
        while (i + n < blocks_.size() && n < chunkBlocks_ && needs(i + n) && blocks_[i + n].lba == blocks_[i].lba + n) ++n;
        vtrlWriteLBA(handle_, blocks_[i].lba, static_cast<u16>(n), &saved_[i * blockBytes_], static_cast<u32>(n * blockBytes_));
        i += n;
    }
}

bool ReadBack::judgeSampled(const Block &b, const uint8_t *block, EraseKind kind, uint32_t pattern) const
{
    // ACS lets a block erase leave blocks that cannot be read; any other method leaves them
    // readable, and a block that cannot be read cannot be shown erased. Even after a block erase,
    // a block never read nor marked before shows nothing either way.
    if (!block) return kind == EraseKind::BlockErase && (b.marked || b.readBefore);
    if (kind == EraseKind::Overwrite) return judgeOther(block, kind, pattern);
    if (b.marked) {
        std::vector<uint8_t> mark(blockBytes_);
        marker(b.lba, mark.data());
        return memcmp(block, mark.data(), blockBytes_) != 0;
    }
    // No marker could be written: the block must at least have changed (or become readable).
    return !b.readBefore || digest(block, blockBytes_) != b.digestBefore;
}

bool ReadBack::judgeOther(const uint8_t *block, EraseKind kind, uint32_t pattern) const
{
    if (!block) return kind == EraseKind::BlockErase;
    if (kind == EraseKind::Overwrite) {
        uint8_t bytes[4];
        memcpy(bytes, &pattern, 4);
        for (uint32_t i = 0; i < blockBytes_; ++i)
            if (block[i] != bytes[i % 4]) return false;
        return true;
    }
    // A marker of this run where none was written: the drive moved data it should have erased.
    return memcmp(block, markHead_.data(), markHead_.size()) != 0;
}

ReadBackVerdict ReadBack::check(EraseKind kind, uint32_t overwritePattern)
{
    ReadBackVerdict verdict;
    if (blocks_.empty()) return verdict;
    verdict.done = true;
    verdict.sampled = verdict.read = blocks_.size();
    std::vector<uint64_t> lbas;
    for (const Block &b : blocks_) lbas.push_back(b.lba);
    std::vector<uint8_t> now(size_t{chunkBlocks_} * blockBytes_);
    forEachRun(lbas, chunkBlocks_, [&](size_t first, size_t n) {
        const bool read = vtrlReadLBA(handle_, lbas[first], static_cast<u16>(n), now.data(),
                                      static_cast<u32>(n * blockBytes_)) == VTRL_STATUS_SUCCESS;
        for (size_t k = 0; k < n; ++k)
            if (!judgeSampled(blocks_[first + k], read ? &now[k * blockBytes_] : nullptr, kind, overwritePattern))
                verdict.failed.push_back(lbas[first + k]);
    });
    verdict.failedCount = verdict.failed.size();
    return verdict;
}

bool ReadBack::readAndJudge(uint64_t lba, uint32_t count, EraseKind kind, uint32_t pattern,
                            std::vector<uint8_t> &buffer, size_t &nextSampled, ReadBackVerdict &verdict,
                            bool judgeUnreadable)
{
    const bool read = vtrlReadLBA(handle_, lba, static_cast<u16>(count), buffer.data(),
                                  static_cast<u32>(count * blockBytes_)) == VTRL_STATUS_SUCCESS;
    if (!read && !judgeUnreadable) return false;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *block = read ? &buffer[size_t{k} * blockBytes_] : nullptr;
        bool good;
        if (nextSampled < blocks_.size() && blocks_[nextSampled].lba == lba + k)
            good = judgeSampled(blocks_[nextSampled++], block, kind, pattern);
        else
            good = judgeOther(block, kind, pattern);
        if (good) continue;
        ++verdict.failedCount;
        if (verdict.failed.size() < kFailedListed) verdict.failed.push_back(lba + k);
    }
    verdict.read += count;
    return read;
}

ReadBackVerdict ReadBack::checkAll(EraseKind kind, const ReadProgress &progress, uint32_t overwritePattern)
{
    ReadBackVerdict verdict;
    if (blocks_.empty() || blockCount_ == 0) return verdict;
    verdict.done = true;
    verdict.sampled = blocks_.size();
    // A MiB per command where the host path takes it; a path that refuses that much (a USB
    // bridge's 120 KiB) is read at the sample's 64 KiB from then on.
    const uint32_t fullChunk = std::max<uint32_t>(1, kFullChunkBytes / blockBytes_);
    uint32_t chunk = fullChunk;
    std::vector<uint8_t> buffer(size_t{fullChunk} * blockBytes_);
    size_t nextSampled = 0;
    for (uint64_t lba = 0; lba < blockCount_;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, blockCount_ - lba));
        if (!readAndJudge(lba, n, kind, overwritePattern, buffer, nextSampled, verdict, false)) {
            // The read failed: smaller reads tell which blocks cannot be read, down to single
            // blocks while the list of failed LBAs has room. After a block erase unreadable
            // blocks pass, so the pieces need no finer look.
            const bool fine = kind != EraseKind::BlockErase && verdict.failed.size() < kFailedListed;
            bool piecesRead = true;
            for (uint32_t at = 0; at < n; at += chunkBlocks_) {
                const uint32_t piece = std::min<uint32_t>(chunkBlocks_, n - at);
                if (readAndJudge(lba + at, piece, kind, overwritePattern, buffer, nextSampled, verdict, !fine))
                    continue;
                piecesRead = false;
                if (!fine) continue;  // judged as unreadable, piece and all
                for (uint32_t k = 0; k < piece; ++k)
                    readAndJudge(lba + at + k, 1, kind, overwritePattern, buffer, nextSampled, verdict, true);
            }
            // Only the first read tells the path's limit: a later failure is the drive's.
            if (piecesRead && lba == 0) chunk = chunkBlocks_;
        }
        lba += n;
        if (progress) progress(lba, blockCount_);
    }
    return verdict;
}
