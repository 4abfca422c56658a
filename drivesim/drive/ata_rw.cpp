// READ/WRITE SECTORS, READ/WRITE DMA and their EXT forms on the sparse media.
#include <algorithm>

#include "drive/families.h"
#include "drive/settings_features.h"

namespace drivesim {

namespace {

struct Extent {
    uint64_t lba;
    uint64_t count;
};

// The addressed sectors of a 28-bit or 48-bit command, or false when the command must be
// aborted because it does not address by LBA (CHS is not modelled).
bool extentOf(const Taskfile &tf, bool is48, Extent &e)
{
    if (is48) {
        e.lba = tf.lba & 0xFFFFFFFFFFFFULL;
        e.count = tf.count == 0 ? 65536 : tf.count;
        return true;
    }
    if (!(tf.device & 0x40))
        return false;
    e.lba = uint64_t(tf.device & 0x0F) << 24 | (tf.lba & 0xFFFFFF);
    uint8_t count = uint8_t(tf.count);
    e.count = count == 0 ? 256 : count;
    return true;
}

// The sectors a read or write addresses; false with the outcome that ends the command before
// any data moves (no LBA addressing: ABRT; beyond the capacity: IDNF).
bool addressed(AtaDrive &drive, const Taskfile &tf, bool is48, Extent &e, AtaOutcome &refusal)
{
    if (!extentOf(tf, is48, e)) {
        refusal = ataAbort(tf);
        return false;
    }
    uint64_t limit = accessibleSectors(drive);
    if (!is48)
        limit = std::min<uint64_t>(limit, 0x0FFFFFFF);
    if (e.lba >= limit || e.count > limit - e.lba) {
        refusal = ataFailure(tf, ata_error::IDNF);
        return false;
    }
    return true;
}

AtaOutcome readSectors(AtaDrive &drive, const Taskfile &tf, DataPort &port, bool is48)
{
    Extent e;
    AtaOutcome refusal;
    if (!addressed(drive, tf, is48, e, refusal))
        return refusal;
    uint8_t *out = port.toHost(e.count * drive.media().sectorSize());
    if (!out)
        return ataAbort(tf);
    if (!drive.media().read(e.lba, e.count, out))
        return ataFailure(tf, ata_error::UNC);
    return ataSuccess(tf);
}

AtaOutcome writeSectors(AtaDrive &drive, const Taskfile &tf, DataPort &port, bool is48)
{
    Extent e;
    AtaOutcome refusal;
    if (!addressed(drive, tf, is48, e, refusal))
        return refusal;
    const uint8_t *in = port.fromHost(e.count * drive.media().sectorSize());
    if (!in || !drive.media().write(e.lba, e.count, in))
        return ataAbort(tf);
    return ataSuccess(tf);
}

AtaOutcome read28(AtaDrive &d, const Taskfile &tf, DataPort &p) { return readSectors(d, tf, p, false); }
AtaOutcome read48(AtaDrive &d, const Taskfile &tf, DataPort &p) { return readSectors(d, tf, p, true); }
AtaOutcome write28(AtaDrive &d, const Taskfile &tf, DataPort &p) { return writeSectors(d, tf, p, false); }
AtaOutcome write48(AtaDrive &d, const Taskfile &tf, DataPort &p) { return writeSectors(d, tf, p, true); }

}  // namespace

void registerReadWriteFamily(CommandTable &table)
{
    table.add(0x20, read28);   // READ SECTORS
    table.add(0xC8, read28);   // READ DMA
    table.add(0x24, read48);   // READ SECTORS EXT
    table.add(0x25, read48);   // READ DMA EXT
    table.add(0x30, write28);  // WRITE SECTORS
    table.add(0xCA, write28);  // WRITE DMA
    table.add(0x34, write48);  // WRITE SECTORS EXT
    table.add(0x35, write48);  // WRITE DMA EXT
    table.add(0x3D, write48);  // WRITE DMA FUA EXT: the media has no cache to bypass
}

}  // namespace drivesim
