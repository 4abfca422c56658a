// FLUSH CACHE (EXT), STANDBY IMMEDIATE and CHECK POWER MODE. STANDBY IMMEDIATE puts the drive in
// Standby until a command needs its media or the next power cycle; CHECK POWER MODE answers
// 00h there and FFh (active or idle) otherwise. No standby timer.
#include "drive/families.h"

namespace drivesim {

namespace {

// Kept in state.txt: the bench machine is not powered off between runs of a program.
constexpr char kStandby[] = "standby";

AtaOutcome flushCache(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    return drive.media().flush() ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome standbyImmediate(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    return drive.setState(kStandby, "1") ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome checkPowerMode(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    AtaOutcome out = ataSuccess(tf);
    out.count = drive.state(kStandby).empty() ? 0xFF : 0x00;
    return out;
}

bool needsMedia(uint8_t command)
{
    switch (command) {
    case 0x06:
    case 0x20:
    case 0x24:
    case 0x25:
    case 0x29:
    case 0x30:
    case 0x34:
    case 0x35:
    case 0x39:
    case 0x3D:
    case 0x40:
    case 0x42:
    case 0x60:
    case 0x61:
    case 0xC4:
    case 0xC5:
    case 0xC8:
    case 0xCA:
    case 0xE7:
    case 0xEA:
        return true;
    default:
        return false;
    }
}

// Leaves Standby for a command that needs the media, before the command runs.
bool wakeForMedia(AtaDrive &drive, const Taskfile &tf, DataPort &, AtaOutcome &)
{
    if (needsMedia(tf.command) && !drive.state(kStandby).empty())
        drive.setState(kStandby, "");
    return false;
}

void powerOnActive(AtaDrive &drive)
{
    if (!drive.state(kStandby).empty())
        drive.setState(kStandby, "");
}

}  // namespace

void registerPowerFamily(CommandTable &table)
{
    table.add(0xE7, flushCache);
    table.add(0xEA, flushCache);
    table.add(0xE0, standbyImmediate);
    table.add(0xE5, checkPowerMode);
    table.addInterceptor(wakeForMedia);
    table.addPowerCycleHook(powerOnActive);
}

}  // namespace drivesim
