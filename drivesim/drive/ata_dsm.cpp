// DATA SET MANAGEMENT with the TRIM bit: a list of 8-byte LBA range entries (LBA 47:0, length
// 63:48) in 512-byte blocks, at most IDENTIFY word 105 blocks a command. A drive that reports
// deterministic zeroes after TRIM (word 69) punches the ranges out of its sparse media.
#include <cstring>
#include <vector>

#include "drive/erase_features.h"
#include "drive/families.h"

namespace drivesim {

namespace {

constexpr uint8_t kDataSetManagement = 0x06;

bool trimSupported(AtaDrive &drive) { return eraseFeature(drive.profile(), "trim", "1") == "1"; }
bool trimZero(AtaDrive &drive) { return eraseFeature(drive.profile(), "trim_zero", "1") == "1"; }
uint16_t maxBlocks(AtaDrive &drive) { return uint16_t(eraseFeatureNumber(drive.profile(), "trim_max_blocks", 8)); }

AtaOutcome dataSetManagement(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    uint16_t blocks = tf.ext ? tf.count : uint8_t(tf.count);
    if (!trimSupported(drive) || !(tf.feature & 0x0001) || blocks == 0 || blocks > maxBlocks(drive))
        return ataAbort(tf);
    const uint8_t *data = port.fromHost(size_t(blocks) * 512);
    if (!data)
        return ataAbort(tf);
    struct Range {
        uint64_t lba, length;
    };
    std::vector<Range> ranges;
    for (size_t i = 0; i < size_t(blocks) * 64; ++i) {
        const uint8_t *e = data + 8 * i;
        uint64_t lba = 0;
        for (int b = 5; b >= 0; --b)
            lba = lba << 8 | e[b];
        uint64_t length = uint64_t(e[6] | e[7] << 8);
        if (length == 0)
            continue;  // an empty entry is ignored
        if (!drive.media().inRange(lba, length))
            return ataAbort(tf);  // nothing is trimmed when any entry is out of range
        ranges.push_back({lba, length});
    }
    if (trimZero(drive) && !eraseLies(drive.profile()))
        for (const Range &r : ranges)
            if (!drive.media().discard(r.lba, r.length))
                return ataAbort(tf);
    return ataSuccess(tf);
}

void identifyWords(AtaDrive &drive, uint16_t *w)
{
    if (!trimSupported(drive))
        return;
    w[169] |= 0x0001;
    w[105] = maxBlocks(drive);
    if (trimZero(drive))
        w[69] |= 0x4000 | 0x0020;  // deterministic data after TRIM; it reads as zero
}

}  // namespace

void registerDsmFamily(CommandTable &table)
{
    table.add(kDataSetManagement, dataSetManagement);
    table.addIdentifyHook(identifyWords);
}

}  // namespace drivesim
