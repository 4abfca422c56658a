// The maker's SATA PHY configuration log (A2h) of one product line: page 0 holds the settings
// the drive runs with, page 1 the factory defaults. A page is a version byte, three reserved
// bytes, 126 little-endian 32-bit parameters (0-11 used: spread spectrum shift, enable and
// range, pre-emphasis and amplitude of the three generations, PHY speed, slumber and
// auto-partial-slumber time-outs) and a checksum in byte 511. Page 0 takes WRITE LOG EXT of
// one whole page, kept as written (the maker's drive applies it at the next power cycle); the
// defaults cannot be written.
#include <cstring>
#include <string>

#include "drive/ata_logs.h"

namespace drivesim {

namespace {

constexpr char kCurrentKey[] = "phy_config_page0";
constexpr uint32_t kDefaults[12] = {0, 1, 2, 3, 5, 7, 8, 10, 12, 2, 100, 50};

void defaultsPage(uint8_t *out)
{
    std::memset(out, 0, 512);
    out[0] = 1;  // page version
    for (unsigned i = 0; i < 12; ++i)
        for (unsigned b = 0; b < 4; ++b)
            out[4 + 4 * i + b] = uint8_t(kDefaults[i] >> (8 * b));
    sealPageChecksum(out);
}

}  // namespace

bool phyConfigLogPresent(AtaDrive &drive) { return drive.profile().phyConfigLog; }

void phyConfigLogPage(AtaDrive &drive, unsigned page, uint8_t *out)
{
    std::string current = drive.state(kCurrentKey);
    if (page == 0 && current.size() == 512)
        std::memcpy(out, current.data(), 512);
    else
        defaultsPage(out);
}

bool phyConfigLogWrite(AtaDrive &drive, unsigned page, const uint8_t *data)
{
    if (page != 0)
        return false;
    return drive.setState(kCurrentKey, std::string(reinterpret_cast<const char *>(data), 512));
}

}  // namespace drivesim
