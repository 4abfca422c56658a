// IDENTIFY DEVICE: the words a SATA SSD fills, built from the profile. Families that add
// features set their own bits through identify hooks.
#include <algorithm>
#include <cstring>

#include "drive/families.h"

namespace drivesim {

void buildIdentifyWords(AtaDrive &drive, uint16_t *w)
{
    const DriveProfile &p = drive.profile();
    const uint64_t sectors = p.sectors;
    const uint32_t sectors28 = uint32_t(std::min<uint64_t>(sectors, 0x0FFFFFFF));
    const bool hasWwn = p.wwn != 0;

    w[0] = 0x0040;  // ATA device, not removable
    w[1] = 16383;   // obsolete CHS geometry, still reported by SATA SSDs
    w[2] = 0xC837;  // specific configuration: IDENTIFY complete
    w[3] = 16;
    w[6] = 63;
    putAtaString(w, 10, 10, p.serial);
    putAtaString(w, 23, 4, drive.firmwareRevision());
    putAtaString(w, 27, 20, p.model);
    w[47] = 0x8010;  // READ/WRITE MULTIPLE: up to 16 sectors per DRQ block
    w[48] = 0x4000;  // trusted computing options word valid, feature not supported
    w[49] = 0x2F00;  // standby timer, IORDY, LBA, DMA
    w[50] = 0x4000;
    w[53] = 0x0007;  // words 54-58, 64-70 and 88 valid
    w[54] = 16383;
    w[55] = 16;
    w[56] = 63;
    const uint32_t chsCapacity = 16383u * 16u * 63u;
    w[57] = uint16_t(chsCapacity);
    w[58] = uint16_t(chsCapacity >> 16);
    w[59] = 0x0110;  // multiple sector setting valid, 16 sectors
    w[60] = uint16_t(sectors28);
    w[61] = uint16_t(sectors28 >> 16);
    w[63] = 0x0007;  // multiword DMA 0-2 supported, none selected (UDMA is)
    w[64] = 0x0003;  // PIO 3 and 4
    w[65] = w[66] = w[67] = w[68] = 120;
    w[69] = 0x0008;                                    // extended number of user addressable sectors (words 230-233)
    w[75] = 31;                                        // queue depth 32
    w[76] = 0x070E;                                    // SATA Gen1-3, NCQ, host-initiated power management, PHY event counters
    w[77] = 0x0006;                                    // current speed Gen3
    w[78] = 0x004C;                                    // DMA setup auto-activation, DIPM, software settings preservation
    w[79] = 0x0040;                                    // software settings preservation enabled
    w[80] = 0x07F0;                                    // ATA/ATAPI-4 through ACS-3
    w[81] = 0x006D;                                    // ACS-3 revision 5
    w[82] = 0x0069;                                    // SMART, power management, volatile write cache, read look-ahead
    w[83] = 0x7400;                                    // FLUSH CACHE EXT, FLUSH CACHE, 48-bit addressing
    w[84] = uint16_t(0x4040 | (hasWwn ? 0x0100 : 0));  // FUA writes, WWN
    w[85] = 0x0069;
    w[86] = 0xB400;  // words 119-120 valid, FLUSH CACHE (EXT), 48-bit addressing
    w[87] = w[84];
    w[88] = 0x407F;  // UDMA 0-6 supported, UDMA 6 selected
    w[93] = 0x0000;  // no hardware reset result on SATA
    for (int i = 0; i < 4; ++i)
        w[100 + i] = uint16_t(sectors >> (16 * i));
    w[106] = 0x4000;  // one logical sector per physical sector
    if (p.logicalSectorSize > 512) {
        // Logical sectors longer than 256 words: their length in words 117-118.
        w[106] |= 0x1000;
        const uint32_t words = p.logicalSectorSize / 2;
        w[117] = uint16_t(words);
        w[118] = uint16_t(words >> 16);
    }
    if (hasWwn)
        for (int i = 0; i < 4; ++i)
            w[108 + i] = uint16_t(p.wwn >> (48 - 16 * i));
    w[119] = 0x4000;
    w[120] = 0x4000;
    w[168] = 0x0003;  // 2.5 inch form factor
    w[209] = 0x4000;  // logical sectors aligned at offset 0
    w[217] = 0x0001;  // non-rotating medium
    w[222] = 0x107F;  // SATA: ATA8-AST, SATA 1.0a, II extensions, 2.5, 2.6, 3.0, 3.1
    for (int i = 0; i < 4; ++i)
        w[230 + i] = uint16_t(sectors >> (16 * i));
}

static AtaOutcome identifyDevice(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    uint8_t *out = port.toHost(512);
    if (!out)
        return ataAbort(tf);
    drive.identifyData(out);
    return ataSuccess(tf);
}

void registerIdentifyFamily(CommandTable &table) { table.add(0xEC, identifyDevice); }

}  // namespace drivesim
