// Security erase, sanitize and whole-drive TRIM of the selected drive.
#include "erase.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ata_sense.h"
#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "guard.h"
#include "hostio.h"
#include "idwords.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "vtrl_satacmnds.h"

namespace {

constexpr uint16_t kSecuritySupported = 0x0001, kSecurityEnabled = 0x0002, kSecurityFrozen = 0x0008,
                   kSecurityCountExpired = 0x0010;
constexpr uint16_t kSanitizeSupported = 0x1000, kCryptoScrambleSupported = 0x2000, kOverwriteSupported = 0x4000,
                   kBlockEraseSupported = 0x8000;
constexpr uint16_t kSanitizeFrozen = 0x2000, kSanitizeInProgress = 0x4000, kSanitizeCompletedGood = 0x8000;
constexpr uint16_t kNoSanitizeRunning = 0xFFFF;
constexpr unsigned kSanitizePollMs = 2000;
// A drive whose progress indicator stands still this long has stopped working on the sanitize.
constexpr uint64_t kSanitizeStallNs = 30ULL * 60 * 1000000000ULL;
constexpr uint64_t kMaxTrimLba = 1ULL << 48;
// A drive that gives no erase time (word 89 = 0) may still take hours: the erase must not be
// cut off by a short time-out (units of 5 s).
constexpr uint32_t kUnreportedEraseTimeoutUnits = 24 * 3600 / 5;

constexpr const char *kHotplugLine = "\n  **>> PLEASE HOT-PLUG THE DEVICE BEORE EXECUTING SECURITY ERASE. <<** \n";
constexpr const char *kSecurityTerminated = "\n  !! Terminating Security Erase At User's Request.\n";
constexpr const char *kSecurityInternalError = "\n  !! Internal error occured during Security Erase.\n";

// IDENTIFY words 89 and 90 in units of 2 minutes: bit 15 selects the extended format (bits
// 14:0) over the short one (bits 7:0).
unsigned eraseTimeUnits(uint16_t word) { return (word & 0x8000) ? (word & 0x7FFFu) : (word & 0xFFu); }

void printEraseWarning(bool primary)
{
    if (primary) {
        VtrlPrintBangRow(71, "\n  ", "");
        VtrlPrintStr("  !! WARNING - EXECUTING FORMAT ON PRIMARY DEVICE                       !!");
        VtrlPrintStr("  !!           WILL RESULT IN WIPING OUT OPERATING SYSTEM FROM THE DISK !!");
        VtrlPrintBangRow(72, "  ", "\n");
    } else {
        VtrlPrintBangRow(52, "\n  ", "");
        VtrlPrintStr("  !! WARNING - YOU ARE ABOUT TO ERASE ALL USER DATA !!");
        VtrlPrintBangRow(52, "  ", "\n");
    }
}

void flushConsole() { fflush(hostStdout()); }

uint64_t nowNs()
{
    struct timespec ts;
    hostMonotonicNow(&ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

bool countExpired(uint16_t security)
{
    if ((security & kSecurityCountExpired) == 0) return false;
    VtrlPrintStr("\n  !! Security count Is expired !!");
    VtrlPrintStr(kHotplugLine);
    return true;
}

// ---- security ----

constexpr uint16_t kSecurityLocked = 0x0004;

bool securityEnabled() { return (VtrlIdWord(idData, 128) & kSecurityEnabled) != 0; }

AtaCdb securityPasswordCommandCdb(uint8_t command)
{
    AtaCdb c{};
    c[0] = atapt::kOpcode;
    c[1] = atapt::kPioOut;
    c[2] = atapt::kBytBlok | atapt::kTLengthInCount;
    c[6] = 1;
    c[13] = 0xA0;
    c[14] = command;
    return c;
}

constexpr uint8_t kSecurityUnlock = 0xF2, kSecurityDisablePassword = 0xF6;

// What a drive left with the tool's password needs to hear.
void adviseOnToolPassword(bool known)
{
    VtrlPrintStr(known ? "  !! The Drive Will Lock At Its Next Power-On: Its User Password Is 32 Zero Bytes."
                       : "  !! The Drive May Lock At Its Next Power-On: Its User Password Is 32 Zero Bytes.");
    VtrlPrintStr("  !! To Unlock It: SECURITY UNLOCK, Then SECURITY DISABLE PASSWORD, Each With That Password");
    VtrlPrintStr("  !! (Or Erase It With 'torvik -se', Which Uses That Password).\n");
}

// The drive did not answer as itself when its state was read again: nothing can be said of
// what it holds.
void reportSecurityStateUnknown(const char *when)
{
    VtrlFormat("\n  !! OUTCOME UNKNOWN: The Drive's Security State Cannot Be Read %s.", when);
    VtrlPrint("\n");
    adviseOnToolPassword(false);
}

enum class PasswordEnd { Removed,
                         Left,
                         Unknown };

// The tool set this password only for the erase: a drive left with it would lock at its next
// power-on with a password the operator never chose. A drive power-cycled meanwhile has locked
// already and is unlocked first. What the drive's state shows afterwards is reported.
PasswordEnd removeToolPassword(int *fd, uint8_t *block)
{
    if (VtrlIdWord(idData, 128) & kSecurityLocked) VtrlSendSataCommand(*fd, securityPasswordCommandCdb(kSecurityUnlock), 512, block);
    VtrlSendSataCommand(*fd, securityPasswordCommandCdb(kSecurityDisablePassword), 512, block);
    if (!VtrlRereadSelectedDrive(fd)) {
        reportSecurityStateUnknown("After Removing The Password Set For The Erase");
        return PasswordEnd::Unknown;
    }
    if (!securityEnabled()) {
        VtrlPrintStr("\n  Security Password Set For The Erase Was Removed (Security Disabled).");
        return PasswordEnd::Removed;
    }
    VtrlPrintStr("\n  !! Unable To Remove The Security Password Set For The Erase.");
    adviseOnToolPassword(true);
    return PasswordEnd::Left;
}

// The password the tool set goes; the result is rc unless the drive may still hold it, and a
// drive that does bars the sanitize fall-back.
int removePasswordAndSettle(int *fd, uint8_t *block, int rc)
{
    switch (removeToolPassword(fd, block)) {
    case PasswordEnd::Removed: return rc;
    case PasswordEnd::Left: securityEraseBarsFallback = true; return rc;
    case PasswordEnd::Unknown: break;
    }
    securityEraseBarsFallback = true;
    return kOutcomeUnknown;
}

// The erase did not happen: whatever the tool's password left on the drive goes, and the
// result says whether the drive is back as it was (rc: another erase may run in its place) or
// not (sanitize must not follow).
int settleWithoutErase(int *fd, uint8_t *block, int rc, bool toolPasswordMayBeSet)
{
    if (!toolPasswordMayBeSet) return rc;
    if (!VtrlRereadSelectedDrive(fd)) {
        reportSecurityStateUnknown("After The Failure");
        securityEraseBarsFallback = true;
        return kOutcomeUnknown;
    }
    if (!securityEnabled()) return rc;
    return removePasswordAndSettle(fd, block, rc);
}

// SET PASSWORD, and what the drive holds afterwards: 0 with the tool's password set, else the
// result to end with (the answer may be lost while the drive took the password).
int setToolPassword(int *fd, uint8_t *block)
{
    int rc = VtrlSecuritySetPassword(*fd, block);
    if (rc != kSataOk) {
        VtrlPrintStr(kSecurityInternalError);
        return settleWithoutErase(fd, block, rc, true);
    }
    if (!VtrlRereadSelectedDrive(fd)) {
        reportSecurityStateUnknown("After SET PASSWORD");
        securityEraseBarsFallback = true;
        return kOutcomeUnknown;
    }
    if (!securityEnabled()) {
        VtrlPrintStr("\n  !! The Drive Answered SET PASSWORD But Did Not Enable Security: Nothing Was Erased.");
        return kSataDeviceError;
    }
    return kSataOk;
}

// After ERASE UNIT the drive's security state is its answer: a drive that erased has cleared the
// password, one that did not still has security enabled, whatever came back from the command.
int settleErase(int *fd, uint8_t *block, int rc, bool passwordSetByTool)
{
    if (!VtrlRereadSelectedDrive(fd)) {
        VtrlPrintText("OUTCOME UNKNOWN!\n");
        VtrlPrintStr("\n  !! The Drive's Security State Cannot Be Read After The Erase: Whether It Erased Its Data "
                     "Is Not Known.");
        if (passwordSetByTool) adviseOnToolPassword(false);
        securityEraseBarsFallback = true;
        return kOutcomeUnknown;
    }
    if (!securityEnabled()) {
        VtrlPrintText("COMPLETE!\n");
        if (rc != kSataOk)
            VtrlPrintStr("\n  The Answer To The Erase Was Lost; The Drive's Security State Shows It Completed.");
        return kSataOk;
    }
    VtrlPrintText("FAILED!\n");
    if (rc == kSataOk) {
        VtrlPrintStr("\n  !! The Drive Answered The Erase As Done, But Security Is Still Enabled: Its Data Was Not "
                     "Erased.");
        rc = kSataDeviceError;
    }
    if (!passwordSetByTool) return rc;
    return removePasswordAndSettle(fd, block, rc);
}

}  // namespace

bool securityEraseBarsFallback = false;

int VtrlDoSecurityEraseUnit(int fd, int mode, int hotplugPrompt)
{
    (void)mode;  // both callers ask for the normal erase
    securityEraseBarsFallback = false;
    VtrlPrintIdInfoSummary(idData);
    uint16_t security = VtrlIdWord(idData, 128);
    if ((security & kSecuritySupported) == 0) {
        VtrlPrintBangRow(56);
        VtrlPrintStr("!! Security Erase Is Not Supported By SSD             !!");
        VtrlPrintStr("!! Please Get Firmware With Security Erase Support    !!");
        VtrlPrintBangRow(56, "", "\n");
        return 1;
    }
    if (countExpired(security)) return 1;
    while (security & kSecurityFrozen) {
        VtrlPrintStr("\n  !! Security Is 'Frozen' !!");
        VtrlPrintStr(kHotplugLine);
        if (!hotplugPrompt) return 1;
        VtrlConsole("  Type 'yes' after HOT-PLUG - 'no' to abort: ");
        if (!getUsrConfYesNo()) {
            VtrlPrintStr(kSecurityTerminated);
            securityEraseBarsFallback = true;
            return 1;
        }
        int rc = VtrlReopenSelectedDrive(&fd);
        if (rc != 0) return rc;
        security = VtrlIdWord(idData, 128);
    }
    if (countExpired(security)) return 1;  // the drive that came back may have used them up

    const DriveAtQuestion drive = VtrlNameDriveAtQuestion(fd);
    if (drive.result != 0) {
        // Not the drive the operator chose, or none at all: no erase of any kind follows.
        securityEraseBarsFallback = true;
        return drive.result;
    }
    security = VtrlIdWord(idData, 128);
    if (countExpired(security)) return 1;
    if (security & kSecurityFrozen) {
        VtrlPrintStr("\n  !! Security Is 'Frozen' !!");
        VtrlPrintStr(kHotplugLine);
        return 1;
    }
    printEraseWarning(drive.holdsSystem());
    if (!VtrlConfirmForDrive("  Type 'yes' to confirm Security Erase - 'no' to abort: ", drive)) {
        VtrlPrintStr(kSecurityTerminated);
        securityEraseBarsFallback = true;
        return 1;
    }

    uint8_t block[512] = {};
    // A stop between SET PASSWORD and its removal would leave the drive to lock at its next
    // power-on: from here on Ctrl-C waits until the password is dealt with.
    StopSignalsDeferred deferStop;
    const bool passwordSetByTool = (security & kSecurityEnabled) == 0;
    if (passwordSetByTool) {
        int rc = setToolPassword(&fd, block);
        if (rc != kSataOk) return rc;
    }

    unsigned units = eraseTimeUnits(VtrlIdWord(idData, 89));
    char lead[80];
    snprintf(lead, sizeof lead, "\n  Issuing 'Normal' Security Erase [<=%u min]...", units * 2);
    VtrlPrintText(lead);
    flushConsole();

    int rc = VtrlSecurityErasePrepare(fd);
    if (rc != kSataOk) {
        VtrlPrintStr(kSecurityInternalError);
        return settleWithoutErase(&fd, block, rc, passwordSetByTool);
    }
    // Asked to stop before the erase started: nothing is erased, and the password goes.
    if (deferStop.stopRequested()) {
        VtrlPrintStr(kSecurityTerminated);
        securityEraseBarsFallback = true;
        int settled = settleWithoutErase(&fd, block, 1, passwordSetByTool);
        return settled == kOutcomeUnknown ? settled : 1;
    }
    {
        Progress progress("Security Erase", lead);
        progress.setEstimateNs(uint64_t(units) * 120 * 1000000000ULL);
        CommandTimeout longCommand(units ? units * 120 + 10 : kUnreportedEraseTimeoutUnits);
        {
            ProgressTicker ticker(progress, &deferStop);
            rc = VtrlSecurityErase(fd, block);
        }
        progress.finish();
    }
    return settleErase(&fd, block, rc, passwordSetByTool);
}

namespace {

// ---- sanitize ----

// SANITIZE STATUS EXT as far as this host's sense data carries it: the descriptor form holds
// all of COUNT and LBA, SAT's fixed form COUNT 7:0, LBA 23:0 and whether COUNT 15:8 (where
// the outcome bits are) is zero, the 6.1 layout less than that.
struct SanitizeStatus {
    bool returned = false;  // the host returned the registers at all
    bool progressKnown = false;
    uint16_t progress = 0;
    CountHigh outcomeBits = CountHigh::Unknown;
    uint16_t count = 0;           // COUNT 15:0 when outcomeBits is Known
    bool outcomeNonZero = false;  // COUNT 15:8 non-zero, unless outcomeBits is Unknown
};

// 0 when the command completed (st.returned says whether registers came back), else its result.
int readSanitizeStatus(int fd, SanitizeStatus &st)
{
    uint16_t count = 0;
    uint32_t lba = 0;
    int rc = satacmnd_sanitize_device(fd, 0x00, 0, 0, 0, &count, &lba);
    if ((rc & 0xFFFF) != 0) return rc;
    st.returned = VtrlLastReturnGood();
    if (!st.returned) return kSataOk;
    st.progressKnown = lastAtaReturn.lbaBytes >= 2;
    st.progress = static_cast<uint16_t>(lba & 0xFFFF);
    st.outcomeBits = lastAtaReturn.countHigh;
    st.count = count;
    st.outcomeNonZero = lastAtaReturn.countHighNonZero;
    return kSataOk;
}

bool sanitizeRunning(const SanitizeStatus &st) { return st.progressKnown && st.progress != kNoSanitizeRunning; }

// Whether "completed without error" was clear before the start: only then does the bit seen at
// the end belong to this sanitize. SAT's fixed sense tells only whether COUNT 15:8 is zero, so
// there the whole byte must have been clear.
bool gOutcomeBitsClearAtStart = false;

// ACS: a drive whose last sanitize failed aborts SANITIZE STATUS EXT with reason 01h in LBA 7:0
// ("sanitize command unsuccessful"); only a new sanitize takes it out of that state.
bool lastSanitizeFailed(int rc)
{
    const AtaReturnRegs &r = lastAtaReturn;
    return rc == kSataDeviceError && r.form != AtaSenseForm::None && (r.error & 0x04) && r.lbaBytes >= 1 &&
           (r.lba & 0xFF) == 0x01 && !(r.countHigh == CountHigh::Known && (r.count & kSanitizeCompletedGood));
}

// The progress shown while the sanitize of do_Sanitize_Device runs; null otherwise.
Progress *gSanitizeProgress = nullptr;

// A day of waiting is already generous for any drive; word 90 may ask for months (FFFFh).
constexpr uint64_t kSanitizeWaitCapNs = 24ULL * 3600 * 1000000000ULL;
constexpr uint32_t kSanitizeWaitCapUnits = static_cast<uint32_t>(kSanitizeWaitCapNs / 5000000000ULL);
// Status queries that find no answer are repeated further and further apart, up to this.
constexpr unsigned kMaxStatusWaitMs = 32000;
// A drive that answers no status query this long has stopped answering.
constexpr uint64_t kUnansweredStatusNs = 10ULL * 60 * 1000000000ULL;

constexpr const char *kSanitizeStopNote =
    "\n  !! Stopped While The Device Sanitizes: It Goes On Sanitizing By Itself. Keep It Powered Until The "
    "Sanitize Completes.\n";

// The time-out of the start command: the drive's estimate (word 90) as the other long commands
// have it, within the day a sanitize may take at all.
uint32_t sanitizeStartTimeoutUnits()
{
    const unsigned units = eraseTimeUnits(VtrlIdWord(idData, 90));
    return std::min<uint32_t>(units * 120 + 10, kSanitizeWaitCapUnits);
}

// How long a sanitize may run: the time-out its start command had (five times the time the
// drive gives in word 90, plus 50 s), a day when it gives none, and never less than a stalled
// progress indicator is allowed, nor more than a day. A drive whose indicator moves without
// end must not hold the operator for ever.
uint64_t sanitizeTimeLimitNs()
{
    const unsigned units = eraseTimeUnits(VtrlIdWord(idData, 90));
    const uint64_t timeoutUnits = units ? units * 120ULL + 10 : kUnreportedEraseTimeoutUnits;
    return std::min(std::max<uint64_t>(timeoutUnits * 5 * 1000000000ULL, kSanitizeStallNs), kSanitizeWaitCapNs);
}

void sayOutcomeCannotBeRead()
{
    VtrlPrintStr("\n  !! Sanitize Outcome Cannot Be Read From The Status This Host Returned.");
}

// The outcome of a sanitize the status shows no longer running. startSeen: the drive is known
// to have taken the start (its answer came back, or a status showed it running); without that a
// missing completion means it never started.
int sanitizeOutcome(const SanitizeStatus &st, bool startSeen)
{
    bool readable = true, good = false;
    switch (st.outcomeBits) {
    case CountHigh::Known: good = (st.count & kSanitizeCompletedGood) != 0; break;
    case CountHigh::ZeroOrNot:
        good = st.outcomeNonZero;
        readable = !good || gOutcomeBitsClearAtStart;
        break;
    case CountHigh::Unknown: readable = false; break;
    }
    // The bit may still be an earlier sanitize's when this one may never have started.
    if (good && !startSeen && !gOutcomeBitsClearAtStart) readable = false;
    if (!readable) {
        sayOutcomeCannotBeRead();
        return kOutcomeUnknown;
    }
    if (good) return kSataOk;
    if (!startSeen) {
        VtrlPrintStr("\n  !! The Device Did Not Start The Sanitize Operation.");
        return kSataPassThroughFailed;
    }
    VtrlPrintStr("\n  !! Sanitize Operation Did Not Complete Without Error.");
    return kSataDeviceError;
}

// The last exchange found no drive behind the handle (unplugged, replugged under a new name).
bool driveLeftTheBus()
{
    constexpr unsigned kDidNoConnect = 0x01, kDidBadTarget = 0x04;
    return io_hdr.host_status == kDidNoConnect || io_hdr.host_status == kDidBadTarget;
}

// Polls until the drive reports an outcome. A status that cannot be read this time (a lost
// answer, a drive that dropped off the bus) says nothing about the sanitize, which goes on
// inside the drive: polling goes on, further apart, and a drive that left is looked for again.
int pollSanitize(int *fd, bool startSeen)
{
    const uint64_t start = nowNs();
    const uint64_t limit = sanitizeTimeLimitNs();
    uint64_t lastChange = start, lastAnswer = start;
    uint32_t lastProgress = 0xFFFFFFFF;
    unsigned waitMs = kSanitizePollMs;
    for (;;) {
        SanitizeStatus st;
        const int rc = readSanitizeStatus(*fd, st);
        const uint64_t now = nowNs();
        if (lastSanitizeFailed(rc)) {
            VtrlPrintStr("\n  !! Device Reports That The Sanitize Operation Failed.");
            return kSataDeviceError;
        }
        if (rc == kSataOk && st.returned && st.progressKnown) {
            lastAnswer = now;
            waitMs = kSanitizePollMs;
            if (!sanitizeRunning(st)) return sanitizeOutcome(st, startSeen);
            startSeen = true;
            // The indicator counts 65536ths of the work.
            if (gSanitizeProgress) gSanitizeProgress->update(st.progress / 65536.0);
            if (st.progress != lastProgress) {
                lastProgress = st.progress;
                lastChange = now;
            } else if (now - lastChange >= kSanitizeStallNs) {
                VtrlPrintStr("\n  !! Device Stopped Reporting Sanitize Progress; It May Still Be Executing It.");
                return kOutcomeUnknown;
            }
        } else {
            if (now - lastAnswer >= kUnansweredStatusNs) {
                VtrlPrintStr("\n  !! Device Stopped Answering The Sanitize Status; It May Still Be Executing It.");
                return kOutcomeUnknown;
            }
            if (*fd < 0 || driveLeftTheBus()) VtrlRereadSelectedDrive(fd);
            waitMs = std::min(waitMs * 2, kMaxStatusWaitMs);
        }
        if (now - start >= limit) {
            VtrlFormat("\n  !! Sanitize Did Not Complete Within %llu Minutes; The Device May Still Be Executing It.",
                       static_cast<unsigned long long>(limit / (60 * 1000000000ULL)));
            VtrlPrint("\n");
            return kOutcomeUnknown;
        }
        hostSleepMs(waitMs);
    }
}

// The drive's own answer rejected the start: its registers came back with ERR or DF.
bool startRefusedByTheDrive()
{
    constexpr uint8_t kStatusErr = 0x01, kStatusDf = 0x20;
    return lastAtaReturn.form != AtaSenseForm::None && (lastAtaReturn.status & (kStatusErr | kStatusDf)) != 0;
}

int startSanitize(int fd, uint8_t feature, uint16_t count, uint16_t lbaHigh, uint32_t lba)
{
    StopNote note(kSanitizeStopNote);
    int rc;
    {
        CommandTimeout longCommand(sanitizeStartTimeoutUnits());
        rc = satacmnd_sanitize_device(fd, feature, count, lbaHigh, lba, nullptr, nullptr);
    }
    const bool startSeen = (rc & 0xFFFF) == 0;
    if (!startSeen) {
        if (startRefusedByTheDrive()) return -1;
        VtrlPrintStr("\n  !! The Answer To The Sanitize Command Was Lost; The Device's Status Tells Whether It Started.");
    }
    int current = fd;
    return pollSanitize(&current, startSeen);
}

// sanitize_check_status with 5 for "the last sanitize failed"; on -1 *failure holds the result
// of the query (10 when it completed without returning the registers).
int checkSanitizeStatus(int fd, int *failure)
{
    SanitizeStatus st;
    gOutcomeBitsClearAtStart = false;
    const int rc = readSanitizeStatus(fd, st);
    if (lastSanitizeFailed(rc)) {
        gOutcomeBitsClearAtStart = lastAtaReturn.countHigh == CountHigh::Known
                                       ? (lastAtaReturn.count & kSanitizeCompletedGood) == 0
                                       : lastAtaReturn.countHigh == CountHigh::ZeroOrNot && !lastAtaReturn.countHighNonZero;
        return 5;
    }
    if (rc != kSataOk || !st.returned) {
        *failure = rc != kSataOk ? rc : kSataPassThroughFailed;
        return -1;
    }
    if (st.outcomeBits != CountHigh::Known) {
        // Only the progress indicator and whether any state bit is set can be told apart.
        gOutcomeBitsClearAtStart = !st.outcomeNonZero && st.outcomeBits == CountHigh::ZeroOrNot;
        return sanitizeRunning(st) ? 1 : 3;
    }
    gOutcomeBitsClearAtStart = (st.count & kSanitizeCompletedGood) == 0;
    if (st.count & kSanitizeFrozen) return 2;
    if (st.count & kSanitizeInProgress) return 1;
    if (st.count & kSanitizeCompletedGood) return 4;
    return 3;
}

}  // namespace

int sanitize_check_status(int fd)
{
    int failure = 0;
    const int rc = checkSanitizeStatus(fd, &failure);
    return rc == 5 ? 3 : rc;
}

int perform_sanitize_block_erase(int fd) { return startSanitize(fd, 0x12, 0, 0, 0x426B4572); }
int perform_sanitize_overwrite(int fd) { return startSanitize(fd, 0x14, 1, 0x4F57, 0); }
int perform_sanitize_crypto_scramble(int fd) { return startSanitize(fd, 0x11, 0, 0, 0x43727970); }

int do_Sanitize_Device(int fd)
{
    uint16_t methods = VtrlIdWord(idData, 59);
    if ((methods & kSanitizeSupported) == 0) {
        VtrlPrintStr("\n  !! Sanitize Feature Set Is Not Supported By SSD.");
        return -1;
    }
    const DriveAtQuestion drive = VtrlNameDriveAtQuestion(fd);
    if (drive.result != 0) return drive.result;
    if (drive.holdsSystem()) {
        printEraseWarning(true);
    } else {
        VtrlPrintBangRow(52, "  ", "");
        VtrlPrintStr("  !! WARNING - YOU ARE ABOUT TO ERASE ALL USER DATA !!");
        VtrlPrintBangRow(52, "  ", "\n");
    }
    if (!VtrlConfirmForDrive("  Type 'yes' to confirm Sanitize Device - 'no' to abort: ", drive)) {
        VtrlPrintStr("\n  !! Terminating Sanitize Device At User's Request.\n");
        return 1;
    }
    int failure = 0;
    int rc = checkSanitizeStatus(fd, &failure);
    // A state that cannot be read may be a sanitize already running or frozen: nothing starts.
    if (rc == -1) {
        VtrlPrintStr("\n  !!  Unable To Read The Sanitize Status Of The Device; Sanitize Not Started.");
        return failure;
    }
    if (rc == 5) {
        VtrlPrintStr("\n  !!  Last Sanitize Operation Of The Device Failed; Starting A New One.");
        rc = 3;
    }
    if (rc == 1) {
        VtrlPrintStr("\n  !!  Device Already Executing Sanitize Operation.");
        return 1;
    }
    if (rc == 2) {
        VtrlPrintStr("\n  !!  Device Is In Sanitize Frozen State.");
        VtrlPrintStr("  **>> PLEASE HOT-PLUG THE DEVICE BEORE EXECUTING SANITIZE COMMAND. <<**");
        return 2;
    }
    const char *lead = "\n  Issuing Sanitize Device Command....";
    VtrlPrintText(lead);
    flushConsole();
    {
        Progress progress("Sanitize", lead);
        gSanitizeProgress = &progress;
        // No method started leaves the status value, never 0, as the result.
        if (methods & kBlockEraseSupported)
            rc = perform_sanitize_block_erase(fd);
        else if (methods & kOverwriteSupported)
            rc = perform_sanitize_overwrite(fd);
        else if (methods & kCryptoScrambleSupported)
            rc = perform_sanitize_crypto_scramble(fd);
        gSanitizeProgress = nullptr;
    }
    if (rc == kOutcomeUnknown) {
        VtrlPrintStr("OUTCOME UNKNOWN!");
        VtrlPrintStr("  !! Keep The Device Powered: It May Still Be Sanitizing. 'torvik -sanitize' Reports A Sanitize "
                     "Still In Progress.\n");
        return rc;
    }
    VtrlPrintStr(rc == 0 ? "COMPLETE!" : "FAILED!");
    return rc;
}

// In the shell too, a stop in the middle of these ends the process as failed.
int satacmnd_se()
{
    StopEndsAsFailure stopFails;
    return VtrlDoSecurityEraseUnit(deviceFd, 0, 1);
}

int satacmnd_sanitize()
{
    StopEndsAsFailure stopFails;
    return do_Sanitize_Device(deviceFd);
}

// ---- TRIM ----

void make_lba_range_entries(uint8_t *block, const TrimRange *ranges, long long blockNumber, long long count)
{
    long long first = blockNumber * kTrimEntriesPerBlock;
    for (unsigned i = 0; i < kTrimEntriesPerBlock && first + i < count; ++i) {
        const TrimRange &r = ranges[first + i];
        uint8_t *e = block + 8 * i;
        for (int b = 0; b < 6; ++b) e[b] = static_cast<uint8_t>(r.lba >> (8 * b));
        e[6] = static_cast<uint8_t>(r.length);
        e[7] = static_cast<uint8_t>(r.length >> 8);
    }
}

namespace {

// Sends `blocks` DATA SET MANAGEMENT blocks, each filled by fill(block, blockNumber); stops at the
// first failure.
int trimBlocks(int fd, long long blocks, const std::function<void(uint8_t *, long long)> &fill)
{
    VtrlFormat("\n! numPerCmd = %lld", blocks);
    VtrlPrint("\n");
    int rc = kSataOk;
    uint8_t block[512];
    Progress progress("TRIM", nullptr);
    for (long long n = 0; n < blocks; ++n) {
        memset(block, 0, sizeof block);
        fill(block, n);
        rc = VtrlDataSet(fd, sizeof block, block);
        if (rc != kSataOk) {
            VtrlFormat("\n!! TRIM operation Failure !!\n");
            VtrlPrint("\n");
            break;
        }
        progress.update(double(n + 1) / double(blocks));
    }
    progress.finish();
    return rc;
}

long long blocksFor(long long entries) { return (entries + kTrimEntriesPerBlock - 1) / kTrimEntriesPerBlock; }

}  // namespace

int do_Trim(int fd, const TrimRange *ranges, long long count)
{
    if ((VtrlIdWord(idData, 169) & 0x0001) == 0) {
        VtrlPrintStr("\n  !! TRIM is not supported !!");
        return 20;
    }
    if (count <= 0 || ranges == nullptr) return 1;
    return trimBlocks(fd, blocksFor(count),
                      [&](uint8_t *block, long long n) { make_lba_range_entries(block, ranges, n, count); });
}

// ---- the hidden area (Host Protected Area, Accessible Max Address) ----

namespace {

struct HiddenArea {
    bool accessibleMax = false;  // set by Accessible Max Address Configuration, else the HPA feature set
    uint64_t nativeSectors = 0;  // 0: nothing hidden, or nothing could be told
};

bool hpaSupported() { return (VtrlIdWord(idData, 82) & 0x0400) != 0; }
bool accessibleMaxSupported() { return (VtrlIdWord(idData, 119) & 0x0100) != 0; }
const char *hiddenAreaKind(const HiddenArea &h) { return h.accessibleMax ? "Accessible Max Address" : "Host Protected Area"; }

// Sectors beyond the capacity the drive shows the host, from its native maximum: a "whole
// drive" TRIM would not reach them. Said before any question.
HiddenArea findHiddenArea(int fd)
{
    HiddenArea h;
    h.accessibleMax = accessibleMaxSupported();
    if (!address_mode_48 || (!h.accessibleMax && !hpaSupported())) return h;
    uint64_t nativeMax = 0;
    if (VtrlReadNativeMaxAddress(fd, h.accessibleMax, &nativeMax) != kSataOk) {
        VtrlPrintStr("\n  !! The Drive's Native Capacity Could Not Be Read: Sectors Hidden Beyond Its Capacity Cannot "
                     "Be Ruled Out.");
        return h;
    }
    if (nativeMax + 1 <= max_addressable_sectors) return h;
    h.nativeSectors = nativeMax + 1;
    VtrlFormat("\n  !! %s: The Drive Hides %llu Sectors (LBA %llu-%llu) Beyond The %llu It Shows.",
               hiddenAreaKind(h), static_cast<unsigned long long>(h.nativeSectors - max_addressable_sectors),
               static_cast<unsigned long long>(max_addressable_sectors), static_cast<unsigned long long>(nativeMax),
               static_cast<unsigned long long>(max_addressable_sectors));
    VtrlPrint("\n");
    VtrlPrintStr("  !! TRIM Reaches Only The Sectors It Shows Unless The Hidden Area Is Lifted First.");
    return h;
}

// The operator's choice: lift the hidden area before the TRIM, or trim what the drive shows.
bool offerToLift(const HiddenArea &h)
{
    if (h.nativeSectors == 0 || silent) return false;
    VtrlConsole(h.accessibleMax ? "  Type 'yes' to restore the whole native capacity first (the drive keeps it), so that "
                                  "TRIM covers every sector - 'no' to trim only the sectors it shows: "
                                : "  Type 'yes' to lift the hidden area first (until the drive's next power cycle), so "
                                  "that TRIM covers every sector - 'no' to trim only the sectors it shows: ");
    return getUsrConfYesNo() == 1;
}

// SET MAX ADDRESS EXT to the native maximum until the next power cycle (the Host Protected Area
// comes back then, its data trimmed), or SET ACCESSIBLE MAX ADDRESS EXT, which the drive keeps.
// True once the drive's IDENTIFY data shows the whole native capacity.
bool liftHiddenArea(int fd, const HiddenArea &h)
{
    uint64_t nativeMax = 0;
    int rc = VtrlReadNativeMaxAddress(fd, h.accessibleMax, &nativeMax);  // SET MAX ADDRESS must follow it
    if (rc == kSataOk) rc = VtrlSetMaxAddress(fd, h.accessibleMax, nativeMax);
    uint8_t fresh[kIdDataSize];
    if (rc == kSataOk) rc = VtrlGetId(fd, fresh);
    if (rc == kSataOk && VtrlSameDrive(fresh, idData)) {
        memcpy(idData, fresh, kIdDataSize);
        initDeviceProperties();
    }
    if (rc != kSataOk || max_addressable_sectors != h.nativeSectors) {
        VtrlPrintStr("\n  !! The Hidden Area Could Not Be Lifted: Nothing Was Trimmed.");
        return false;
    }
    VtrlFormat(h.accessibleMax ? "\n  The Drive Now Shows Its Whole Native Capacity Of %llu Sectors (It Keeps That Setting)."
                               : "\n  The Hidden Area Is Lifted Until The Drive's Next Power Cycle: %llu Sectors Shown.",
               static_cast<unsigned long long>(max_addressable_sectors));
    VtrlPrint("\n");
    return true;
}

}  // namespace

int do_Trim_All(int fd)
{
    if ((VtrlIdWord(idData, 169) & 0x0001) == 0) {
        VtrlPrintStr("\n  !! TRIM is not supported !!");
        return 20;
    }
    VtrlPrintStr("\n  !! TRIM is supported !!");
    const DriveAtQuestion drive = VtrlNameDriveAtQuestion(fd);
    if (drive.result != 0) return drive.result;
    // Nothing to trim is no success, and a capacity past 48-bit LBAs is not a real drive's.
    if (max_addressable_sectors == 0 || max_addressable_sectors > kMaxTrimLba) {
        VtrlFormat("\n  !! Drive Reports A Capacity Of %llu Sectors - TRIM Refused !!",
                   static_cast<unsigned long long>(max_addressable_sectors));
        VtrlPrint("\n");
        return 1;
    }
    const HiddenArea hidden = findHiddenArea(fd);
    const bool lift = offerToLift(hidden);
    // Trimming every sector loses all data as surely as an erase: it is asked for the same way.
    printEraseWarning(drive.holdsSystem());
    if (!VtrlConfirmForDrive("  Type 'yes' to confirm TRIM - 'no' to abort: ", drive)) {
        VtrlPrintStr("\n  !! Terminating TRIM At User's Request.\n");
        return 1;
    }
    if (lift && !liftHiddenArea(fd, hidden)) return kSataDeviceError;
    long long count = static_cast<long long>((max_addressable_sectors + kTrimRangeSectors - 1) / kTrimRangeSectors);
    VtrlFormat("\n! countEntries = %lld", count);
    VtrlPrint("\n");
    // The ranges of one block at a time: a list of the whole drive's would take 16 bytes per
    // 65535 sectors, gigabytes for the largest capacity a drive may report.
    int rc = trimBlocks(fd, blocksFor(count), [&](uint8_t *block, long long n) {
        TrimRange ranges[kTrimEntriesPerBlock];
        long long first = n * kTrimEntriesPerBlock;
        long long inBlock = std::min<long long>(kTrimEntriesPerBlock, count - first);
        for (long long i = 0; i < inBlock; ++i) {
            uint64_t start = static_cast<uint64_t>(first + i) * kTrimRangeSectors;
            uint64_t left = max_addressable_sectors - start;
            ranges[i] = {start, static_cast<uint16_t>(left < kTrimRangeSectors ? left : kTrimRangeSectors)};
        }
        make_lba_range_entries(block, ranges, 0, inBlock);
    });
    if (rc == kSataOk) {
        VtrlFormat("COMPLETE!\n");
        VtrlPrint("");
        if (hidden.nativeSectors != 0 && !lift) {
            VtrlFormat("\n  !! The %llu Hidden Sectors (LBA %llu-%llu, %s) Were Not Trimmed.",
                       static_cast<unsigned long long>(hidden.nativeSectors - max_addressable_sectors),
                       static_cast<unsigned long long>(max_addressable_sectors),
                       static_cast<unsigned long long>(hidden.nativeSectors - 1), hiddenAreaKind(hidden));
            VtrlPrint("\n");
        }
    }
    return rc;
}
