// DEVICE CONFIGURATION OVERLAY (B1h): IDENTIFY (C2h) returns the overlay data structure,
// FREEZE LOCK (C1h) freezes the overlay until the next power-on; once frozen, every
// DEVICE CONFIGURATION command is aborted. SET and RESTORE are not modelled (aborted).
// Also the profile's IDENTIFY word overrides, which must be the last identify hook.
#include <cstring>

#include "drive/families.h"

namespace drivesim {

namespace {

constexpr uint8_t kDcoOpcode = 0xB1, kFreezeLock = 0xC1, kIdentify = 0xC2;

bool frozen(AtaDrive &drive) { return drive.profile().dcoFrozen || drive.volatileState().count("dco_frozen"); }

bool dcoGuard(AtaDrive &drive, const Taskfile &) { return drive.profile().dco && !frozen(drive); }

uint16_t bitIf(bool condition, unsigned bit) { return condition ? uint16_t(1u << bit) : 0; }

// What the overlay may change is what the drive has: derived from its IDENTIFY words.
void buildOverlay(AtaDrive &drive, uint8_t out[512])
{
    uint8_t id[512];
    drive.identifyData(id);
    auto w = [&](unsigned n) { return uint16_t(id[2 * n] | id[2 * n + 1] << 8); };
    auto has = [&](unsigned n, unsigned b) { return (w(n) >> b & 1) != 0; };

    uint16_t d[256] = {};
    d[0] = 0x0002;          // data structure revision
    d[1] = w(63) & 0x0007;  // multiword DMA modes
    d[2] = w(88) & 0x007F;  // Ultra DMA modes
    const uint64_t maxLba = drive.profile().sectors - 1;
    for (int i = 0; i < 4; ++i)
        d[3 + i] = uint16_t(maxLba >> (16 * i));
    d[7] = uint16_t(bitIf(has(84, 6), 11) | bitIf(has(83, 10), 8) | bitIf(has(82, 10), 7) | bitIf(has(83, 9), 6) |
                    bitIf(has(83, 5), 4) | bitIf(has(82, 1), 3) | bitIf(has(84, 0), 2) | bitIf(has(84, 1), 1) |
                    bitIf(has(82, 0), 0));
    d[8] = uint16_t(bitIf(has(78, 6), 4) | bitIf(has(78, 5), 3) | bitIf(has(76, 9) || has(78, 3), 2) |
                    bitIf(has(78, 1), 1) | bitIf(has(76, 8), 0));
    d[21] = uint16_t(bitIf(has(119, 2), 13) | bitIf(has(48, 0), 12) | bitIf(has(169, 0), 10) | bitIf(has(119, 7), 9));
    sealWords(d, out);
}

AtaOutcome dcoIdentify(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    uint8_t *out = port.toHost(512);
    if (!out)
        return ataAbort(tf);
    buildOverlay(drive, out);
    return ataSuccess(tf);
}

AtaOutcome dcoFreezeLock(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    drive.volatileState()["dco_frozen"] = "1";
    return ataSuccess(tf);
}

void reportDco(AtaDrive &drive, uint16_t *words)
{
    if (drive.profile().dco) {
        words[83] |= 0x0800;
        words[86] |= 0x0800;
    }
}

void applyIdentifyOverrides(AtaDrive &drive, uint16_t *words)
{
    const DriveProfile &p = drive.profile();
    if (p.identifyZero)
        std::memset(words, 0, 255 * sizeof *words);
    for (const auto &[index, value] : p.identifyWords)
        words[index] = value;
}

}  // namespace

void registerDcoFamily(CommandTable &table)
{
    table.addGuard(kDcoOpcode, dcoGuard);
    table.addSubcommand(kDcoOpcode, kIdentify, dcoIdentify);
    table.addSubcommand(kDcoOpcode, kFreezeLock, dcoFreezeLock);
    table.addIdentifyHook(reportDco);
}

void registerIdentifyOverrides(CommandTable &table) { table.addIdentifyHook(applyIdentifyOverrides); }

}  // namespace drivesim
