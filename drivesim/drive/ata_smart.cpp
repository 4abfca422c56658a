// SMART: every subcommand needs the 4Fh/C2h signature in LBA 23:8. RETURN STATUS answers
// with the signature, or F4h/2Ch when a threshold is exceeded.
#include "drive/families.h"

namespace drivesim {

namespace {

bool hasSmartSignature(AtaDrive &, const Taskfile &tf) {
    return ((tf.lba >> 8) & 0xFF) == 0x4F && ((tf.lba >> 16) & 0xFF) == 0xC2;
}

AtaOutcome smartReturnStatus(AtaDrive &drive, const Taskfile &tf, DataPort &) {
    AtaOutcome out = ataSuccess(tf);
    uint64_t signature = drive.profile().smartThresholdExceeded ? 0x2CF400 : 0xC24F00;
    out.lba = (tf.lba & ~0xFFFF00ULL) | signature;
    return out;
}

}  // namespace

void registerSmartFamily(CommandTable &table) {
    table.addGuard(0xB0, hasSmartSignature);
    table.addSubcommand(0xB0, 0xDA, smartReturnStatus);
}

}  // namespace drivesim
