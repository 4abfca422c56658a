// DOWNLOAD MICROCODE (92h) as ACS-3 describes it: 03h download with offsets and activate,
// 07h download the whole image and activate, 0Eh download with offsets and defer, 0Fh activate
// the deferred image. The image format is the bench's own (microcode.h).
//
// Offset downloads must arrive in order from offset 0; a gap, an overlap or a new download
// that does not start at 0 aborts the command and discards what was received. The drive knows
// the end of an image from its header; after the last segment COUNT says 2h (applied) or 3h
// (saved, waiting for 0Fh or a power cycle), before it 1h (more expected). Two forms hosts use
// around the standard are accepted, as drives of the field do: a zero-block command at the end
// of a download just completed (it transfers nothing and repeats that COUNT), and 07h carrying
// the last segment of an offset download at its offset, which completes and activates it.
#include "drive/microcode.h"

#include <cstring>

#include "drive/families.h"

namespace drivesim {

namespace {

constexpr size_t kBlock = 512;
constexpr uint8_t kOffsetsActivate = 0x03, kWholeActivate = 0x07, kOffsetsDefer = 0x0E, kActivate = 0x0F;
constexpr uint16_t kCountMoreExpected = 1, kCountApplied = 2, kCountDeferred = 3;

// Volatile keys: the download in progress and the end of the one just completed.
const char *const kKind = "microcode.kind";
const char *const kNext = "microcode.next";
const char *const kTotal = "microcode.total";
const char *const kRevision = "microcode.revision";
const char *const kHash = "microcode.hash";
const char *const kExpectedHash = "microcode.expected";
const char *const kDoneAt = "microcode.done_at";
const char *const kDoneCount = "microcode.done_count";
// Persistent: a complete image saved by 0Eh, activated by 0Fh or the next power cycle.
const char *const kDeferred = "microcode.deferred";

struct Header {
    std::string revision;
    uint32_t totalBlocks = 0;
    uint32_t hash = 0;
};

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool parseHeader(const uint8_t *block, Header &out)
{
    if (std::memcmp(block, kFirmwareImageMagic, sizeof kFirmwareImageMagic) != 0)
        return false;
    std::string rev(reinterpret_cast<const char *>(block + 8), 8);
    while (!rev.empty() && rev.back() == ' ')
        rev.pop_back();
    if (rev.empty())
        return false;
    for (unsigned char c : rev)
        if (c < 0x21 || c > 0x7E)
            return false;
    out.revision = rev;
    out.totalBlocks = le32(block + 16);
    out.hash = le32(block + 20);
    return out.totalBlocks >= 1 && out.totalBlocks <= 0x1FFFF;
}

struct Request {
    uint8_t subcommand;
    uint32_t blocks;
    uint32_t offset;
};

Request decode(const Taskfile &tf)
{
    // BLOCK COUNT is COUNT (7:0) with LBA (7:0) above it; BUFFER OFFSET is LBA (23:8).
    return Request{uint8_t(tf.feature & 0xFF), uint32_t((tf.lba & 0xFF) << 8 | (tf.count & 0xFF)),
                   uint32_t((tf.lba >> 8) & 0xFFFF)};
}

using Vars = std::map<std::string, std::string>;

uint64_t number(const Vars &v, const char *key)
{
    auto it = v.find(key);
    return it == v.end() ? 0 : std::stoull(it->second);
}

void discardDownload(Vars &v)
{
    for (const char *key : {kKind, kNext, kTotal, kRevision, kHash, kExpectedHash})
        v.erase(key);
}

bool activate(AtaDrive &drive, const std::string &revision) { return drive.setState("firmware", revision); }

AtaOutcome withCount(const Taskfile &tf, uint16_t count)
{
    AtaOutcome out = ataSuccess(tf);
    out.count = count;
    return out;
}

// Words 234/235 bound each offset command; the last segment of an image may be shorter.
bool blockCountAllowed(const DriveProfile &p, uint32_t blocks, bool lastSegment)
{
    auto indicated = [](uint16_t w) { return w != 0 && w != 0xFFFF; };
    if (indicated(p.microcodeMaxBlocks) && blocks > p.microcodeMaxBlocks)
        return false;
    if (indicated(p.microcodeMinBlocks) && blocks < p.microcodeMinBlocks && !lastSegment)
        return false;
    return true;
}

// Takes `blocks` blocks at the download's next offset; when they complete the image, checks it
// and applies it as `finishAs` says. Returns the COUNT to report, or 0 to abort (the download
// is then discarded).
uint16_t takeSegment(AtaDrive &drive, Vars &v, const uint8_t *data, uint32_t blocks, uint8_t finishAs)
{
    const uint32_t next = uint32_t(number(v, kNext)), total = uint32_t(number(v, kTotal));
    if (uint64_t(next) + blocks > total)
        return 0;
    uint32_t hash = uint32_t(number(v, kHash));
    // The header block is not part of the hash.
    size_t skip = next == 0 ? kBlock : 0;
    if (blocks * kBlock > skip)
        hash = firmwareImageHash(data + skip, blocks * kBlock - skip, hash);
    v[kHash] = std::to_string(hash);
    v[kNext] = std::to_string(next + blocks);
    if (next + blocks < total)
        return kCountMoreExpected;
    if (hash != uint32_t(number(v, kExpectedHash)))
        return 0;
    const std::string revision = v[kRevision];
    discardDownload(v);
    const uint16_t count = finishAs == kOffsetsDefer ? kCountDeferred : kCountApplied;
    const bool saved = finishAs == kOffsetsDefer ? drive.setState(kDeferred, revision) : activate(drive, revision);
    if (!saved)
        return 0;
    v[kDoneAt] = std::to_string(total);
    v[kDoneCount] = std::to_string(count);
    return count;
}

// Starts a download at offset 0 from its header block.
bool startDownload(Vars &v, const uint8_t *data, uint32_t blocks, uint8_t kind)
{
    discardDownload(v);
    Header h;
    if (blocks == 0 || !parseHeader(data, h))
        return false;
    v[kKind] = std::to_string(kind);
    v[kNext] = "0";
    v[kTotal] = std::to_string(h.totalBlocks);
    v[kRevision] = h.revision;
    v[kHash] = std::to_string(0x811C9DC5u);
    v[kExpectedHash] = std::to_string(h.hash);
    return true;
}

AtaOutcome downloadMicrocode(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    Vars &v = drive.volatileState();
    const Request r = decode(tf);
    const bool pending = v.count(kKind) != 0;
    const bool justDone = v.count(kDoneAt) != 0 && number(v, kDoneAt) == r.offset;
    const uint16_t doneCount = uint16_t(number(v, kDoneCount));
    v.erase(kDoneAt);
    v.erase(kDoneCount);

    auto fail = [&]() {
        discardDownload(v);
        return ataAbort(tf);
    };
    const uint8_t *data = nullptr;
    if (r.subcommand != kActivate && r.blocks != 0) {
        data = port.fromHost(size_t(r.blocks) * kBlock);
        if (!data)
            return fail();
    }

    switch (r.subcommand) {
    case kOffsetsActivate:
    case kOffsetsDefer: {
        if (!drive.profile().microcodeOffsets)
            return fail();
        if (r.blocks == 0) {
            if (pending && r.offset == number(v, kNext) && number(v, kKind) == r.subcommand)
                return withCount(tf, kCountMoreExpected);
            if (!pending && justDone)
                return withCount(tf, doneCount);
            return fail();
        }
        if (r.offset == 0) {
            if (!startDownload(v, data, r.blocks, r.subcommand))
                return fail();
        } else if (!pending || number(v, kKind) != r.subcommand || r.offset != number(v, kNext)) {
            return fail();
        }
        const bool last = uint64_t(r.offset) + r.blocks == number(v, kTotal);
        if (!blockCountAllowed(drive.profile(), r.blocks, last))
            return fail();
        uint16_t count = takeSegment(drive, v, data, r.blocks, r.subcommand);
        return count ? withCount(tf, count) : fail();
    }
    case kWholeActivate: {
        if (r.blocks == 0) {
            // Nothing to take: only the end of a download in progress or just completed.
            if (pending && r.offset == number(v, kNext)) {
                uint16_t count = takeSegment(drive, v, nullptr, 0, kWholeActivate);
                return count == kCountApplied ? withCount(tf, 0) : fail();
            }
            return !pending && justDone && doneCount == kCountApplied ? withCount(tf, 0) : fail();
        }
        if (r.offset == 0) {
            if (!startDownload(v, data, r.blocks, kWholeActivate) || number(v, kTotal) != r.blocks)
                return fail();
        } else if (!pending || r.offset != number(v, kNext)) {
            return fail();
        }
        uint16_t count = takeSegment(drive, v, data, r.blocks, kWholeActivate);
        return count == kCountApplied ? withCount(tf, 0) : fail();
    }
    case kActivate: {
        discardDownload(v);
        const std::string deferred = drive.state(kDeferred);
        if (deferred.empty() || !activate(drive, deferred) || !drive.setState(kDeferred, ""))
            return ataAbort(tf);
        return ataSuccess(tf);
    }
    default:
        return fail();
    }
}

void identifyWords(AtaDrive &drive, uint16_t *w)
{
    const DriveProfile &p = drive.profile();
    w[83] |= 0x0001;  // DOWNLOAD MICROCODE supported
    w[86] |= 0x0001;
    if (p.microcodeOffsets) {
        w[119] |= 0x0010;  // DOWNLOAD MICROCODE with offsets supported
        w[120] |= 0x0010;
        w[234] = p.microcodeMinBlocks;
        w[235] = p.microcodeMaxBlocks;
    }
}

// A power cycle activates a deferred image (and, being a power cycle, drops any download).
void activateDeferred(AtaDrive &drive)
{
    const std::string deferred = drive.state(kDeferred);
    if (!deferred.empty() && activate(drive, deferred))
        drive.setState(kDeferred, "");
}

}  // namespace

uint32_t firmwareImageHash(const uint8_t *data, size_t len, uint32_t hash)
{
    for (size_t i = 0; i < len; ++i) {
        hash ^= data[i];
        hash *= 0x01000193u;
    }
    return hash;
}

std::vector<uint8_t> makeFirmwareImage(const std::string &revision, size_t bytes)
{
    std::vector<uint8_t> padded((bytes + kBlock - 1) / kBlock * kBlock, 0);
    for (size_t i = kBlock; i < bytes; ++i)
        padded[i] = uint8_t(0x5A ^ (i * 7) ^ (i >> 9));
    std::memcpy(padded.data(), kFirmwareImageMagic, sizeof kFirmwareImageMagic);
    std::string rev = revision.substr(0, 8);
    rev.resize(8, ' ');
    std::memcpy(padded.data() + 8, rev.data(), 8);
    const uint32_t blocks = uint32_t(padded.size() / kBlock);
    const uint32_t hash = padded.size() > kBlock ? firmwareImageHash(padded.data() + kBlock, padded.size() - kBlock)
                                                 : 0x811C9DC5u;
    for (int i = 0; i < 4; ++i) {
        padded[16 + i] = uint8_t(blocks >> (8 * i));
        padded[20 + i] = uint8_t(hash >> (8 * i));
    }
    padded.resize(bytes);
    return padded;
}

void registerMicrocodeFamily(CommandTable &table)
{
    table.add(0x92, downloadMicrocode);
    table.addIdentifyHook(identifyWords);
    table.addPowerCycleHook(activateDeferred);
}

}  // namespace drivesim
