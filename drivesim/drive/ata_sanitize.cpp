// The Sanitize feature set: CRYPTO SCRAMBLE EXT, BLOCK ERASE EXT and OVERWRITE EXT start an
// operation that runs in the background over the bench clock; SANITIZE STATUS EXT reports its
// progress and outcome; FREEZE LOCK and ANTIFREEZE LOCK hold until a power cycle. While an
// operation runs (or after it failed) media commands are refused. The operation survives a
// power cycle, as the standard requires.
#include <algorithm>
#include <string>

#include "drive/erase_features.h"
#include "drive/families.h"

namespace drivesim {

namespace {

constexpr uint8_t kSanitize = 0xB4;
constexpr uint8_t kStatus = 0x00, kCryptoScramble = 0x11, kBlockErase = 0x12, kOverwrite = 0x14,
                  kFreezeLock = 0x20, kAntifreezeLock = 0x40;
constexpr uint32_t kCryptoSignature = 0x43727970, kBlockSignature = 0x426B4572, kFreezeSignature = 0x46724C6B,
                   kAntifreezeSignature = 0x416E7469;
constexpr uint16_t kOverwriteSignature = 0x4F57;
// Reasons in LBA 7:0 of a refused sanitize command.
constexpr uint8_t kReasonUnsuccessful = 0x01, kReasonUnsupported = 0x02, kReasonFrozen = 0x03,
                  kReasonAntifreeze = 0x04;

bool methodSupported(AtaDrive &drive, const std::string &method)
{
    std::string list = "," + eraseFeature(drive.profile(), "sanitize", "crypto,block") + ",";
    return list.find("," + method + ",") != std::string::npos;
}

bool featureSetSupported(AtaDrive &drive)
{
    return methodSupported(drive, "crypto") || methodSupported(drive, "overwrite") ||
           methodSupported(drive, "block");
}

uint64_t durationNs(AtaDrive &drive)
{
    return eraseFeatureNumber(drive.profile(), "sanitize_seconds", 10) * 1000000000ULL;
}

bool frozen(AtaDrive &drive)
{
    std::string v = drive.state("san_frozen");
    return v.empty() ? eraseFeature(drive.profile(), "sanitize_frozen", "0") == "1" : v == "1";
}

// "idle", "running", "done" (the last one completed without error) or "failed".
std::string phase(AtaDrive &drive) { return drive.state("san_phase", "idle"); }

uint64_t stateNumber(AtaDrive &drive, const char *key)
{
    return std::strtoull(drive.state(key, "0").c_str(), nullptr, 10);
}

// A drive whose operation never ends and whose progress indicator stands still.
bool hangs(AtaDrive &drive) { return eraseFeature(drive.profile(), "sanitize_hang", "0") == "1"; }
// A drive whose operation never ends while its progress indicator goes up and down.
bool wanders(AtaDrive &drive) { return eraseFeature(drive.profile(), "sanitize_wander", "0") == "1"; }

// A running operation whose time is up ends now.
void advance(AtaDrive &drive)
{
    if (phase(drive) != "running" || drive.clock().nowNs() < stateNumber(drive, "san_end_ns") || hangs(drive) ||
        wanders(drive))
        return;
    bool fail = eraseFeature(drive.profile(), "sanitize_fail", "0") == "1" ||
                !eraseMedia(drive);
    drive.setState("san_phase", fail ? "failed" : "done");
}

AtaOutcome refuse(const Taskfile &tf, uint8_t reason)
{
    AtaOutcome out = ataAbort(tf);
    out.lba = (tf.lba & ~0xFFULL) | reason;
    return out;
}

AtaOutcome start(AtaDrive &drive, const Taskfile &tf, const char *method, bool signatureGood)
{
    advance(drive);
    if (!methodSupported(drive, method) || !signatureGood)
        return refuse(tf, kReasonUnsupported);
    if (frozen(drive))
        return refuse(tf, kReasonFrozen);
    if (phase(drive) == "running" || securityLocked(drive))
        return refuse(tf, kReasonUnsuccessful);
    if (eraseLies(drive.profile()))
        return ataSuccess(tf);
    uint64_t now = drive.clock().nowNs();
    bool ok = drive.setState("san_start_ns", std::to_string(now)) &&
              drive.setState("san_end_ns", std::to_string(now + durationNs(drive))) &&
              drive.setState("san_failure_mode", (tf.count & 0x10) ? "1" : "0") &&
              drive.setState("san_phase", "running");
    return ok ? ataSuccess(tf) : refuse(tf, kReasonUnsuccessful);
}

AtaOutcome cryptoScramble(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    return start(drive, tf, "crypto", uint32_t(tf.lba) == kCryptoSignature);
}

AtaOutcome blockErase(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    return start(drive, tf, "block", uint32_t(tf.lba) == kBlockSignature);
}

// The pattern (LBA 31:0) is not kept: the media reads as zero afterwards, whatever was asked.
AtaOutcome overwrite(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    return start(drive, tf, "overwrite", uint16_t(tf.lba >> 32) == kOverwriteSignature);
}

uint16_t statusBits(AtaDrive &drive)
{
    std::string p = phase(drive);
    uint16_t bits = 0;
    if (p == "done")
        bits |= 0x8000;
    if (p == "running")
        bits |= 0x4000;
    if (frozen(drive))
        bits |= 0x2000;
    if (drive.state("san_antifreeze") == "1")
        bits |= 0x1000;
    return bits;
}

AtaOutcome status(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    advance(drive);
    // CLEAR SANITIZE OPERATION FAILED leaves the failed state only when the failed operation
    // was started in failure mode.
    if ((tf.count & 0x0001) && phase(drive) == "failed" && drive.state("san_failure_mode") == "1")
        drive.setState("san_phase", "idle");
    uint16_t progress = 0xFFFF;
    if (phase(drive) == "running") {
        uint64_t begin = stateNumber(drive, "san_start_ns"), end = stateNumber(drive, "san_end_ns");
        uint64_t now = drive.clock().nowNs();
        uint64_t span = end > begin ? end - begin : 1;
        progress = hangs(drive) ? 0 : uint16_t(std::min<uint64_t>((now - begin) * 65536 / span, 0xFFFE));
        if (wanders(drive)) {
            // A quarter and an eighth by turns, one per status query.
            const bool high = drive.state("san_wander_high") != "1";
            drive.setState("san_wander_high", high ? "1" : "0");
            progress = high ? 0x4000 : 0x2000;
        }
    }
    // A failed operation is reported with ABORT and its reason, or (as drives before the
    // error reasons did) only by the missing "completed without error" bit.
    bool abort = phase(drive) == "failed" && eraseFeature(drive.profile(), "sanitize_fail_quiet", "0") != "1";
    AtaOutcome out = abort ? ataAbort(tf) : ataSuccess(tf);
    out.count = statusBits(drive);
    out.lba = abort ? kReasonUnsuccessful : progress;
    return out;
}

AtaOutcome freezeLock(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    if (uint32_t(tf.lba) != kFreezeSignature)
        return refuse(tf, kReasonUnsupported);
    if (drive.state("san_antifreeze") == "1")
        return refuse(tf, kReasonAntifreeze);
    return drive.setState("san_frozen", "1") ? ataSuccess(tf) : refuse(tf, kReasonUnsuccessful);
}

AtaOutcome antifreezeLock(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    if (uint32_t(tf.lba) != kAntifreezeSignature)
        return refuse(tf, kReasonUnsupported);
    if (frozen(drive))
        return refuse(tf, kReasonFrozen);
    return drive.setState("san_antifreeze", "1") ? ataSuccess(tf) : refuse(tf, kReasonUnsuccessful);
}

AtaOutcome unknownSubcommand(AtaDrive &, const Taskfile &tf, DataPort &) { return refuse(tf, kReasonUnsupported); }

bool sanitizeGuard(AtaDrive &drive, const Taskfile &) { return featureSetSupported(drive); }

void identifyWords(AtaDrive &drive, uint16_t *w)
{
    if (!featureSetSupported(drive))
        return;
    w[59] |= 0x1000 | 0x0800 | 0x0400;  // feature set, ACS-3 command rules, ANTIFREEZE LOCK
    if (methodSupported(drive, "crypto"))
        w[59] |= 0x2000;
    if (methodSupported(drive, "overwrite"))
        w[59] |= 0x4000;
    if (methodSupported(drive, "block"))
        w[59] |= 0x8000;
}

void powerCycle(AtaDrive &drive)
{
    drive.setState("san_frozen", "0");
    drive.setState("san_antifreeze", "0");
}

// Commands that reach the stored data: refused while the drive is locked or sanitizing.
bool mediaGate(AtaDrive &drive, const Taskfile &) { return !securityLocked(drive) && !sanitizeBlocksCommands(drive); }

}  // namespace

bool sanitizeBlocksCommands(AtaDrive &drive)
{
    advance(drive);
    std::string p = phase(drive);
    return p == "running" || p == "failed";
}

void registerSanitizeFamily(CommandTable &table)
{
    table.addGuard(kSanitize, sanitizeGuard);
    table.add(kSanitize, unknownSubcommand);
    table.addSubcommand(kSanitize, kStatus, status);
    table.addSubcommand(kSanitize, kCryptoScramble, cryptoScramble);
    table.addSubcommand(kSanitize, kBlockErase, blockErase);
    table.addSubcommand(kSanitize, kOverwrite, overwrite);
    table.addSubcommand(kSanitize, kFreezeLock, freezeLock);
    table.addSubcommand(kSanitize, kAntifreezeLock, antifreezeLock);
    table.addIdentifyHook(identifyWords);
    table.addPowerCycleHook(powerCycle);
    static const uint8_t media[] = {0x20, 0x24, 0x25, 0x29, 0x30, 0x34, 0x35, 0x39, 0x3D, 0x40, 0x42,
                                    0x45, 0x60, 0x61, 0xC4, 0xC5, 0xC8, 0xCA, 0xCE, 0x06};
    for (uint8_t op : media)
        if (!table.guard(op))
            table.addGuard(op, mediaGate);
}

}  // namespace drivesim
