// FLUSH CACHE (EXT) and CHECK POWER MODE. The model is always active: no standby timer yet.
#include "drive/families.h"

namespace drivesim {

namespace {

AtaOutcome flushCache(AtaDrive &drive, const Taskfile &tf, DataPort &) {
    return drive.media().flush() ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome checkPowerMode(AtaDrive &, const Taskfile &tf, DataPort &) {
    AtaOutcome out = ataSuccess(tf);
    out.count = 0xFF;  // active or idle
    return out;
}

}  // namespace

void registerPowerFamily(CommandTable &table) {
    table.add(0xE7, flushCache);
    table.add(0xEA, flushCache);
    table.add(0xE5, checkPowerMode);
}

}  // namespace drivesim
