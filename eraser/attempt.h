// What each request of the operator came to, and so the run's exit status: with several drives
// in one run the worst outcome stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "erase_record.h"
#include "firmware_record.h"
#include "vtrllib.h"

// The exit statuses, in the order in which one outranks another.
enum WipexaExit : int {
    WIPEXA_EXIT_DONE = 0,          // everything asked for was done
    WIPEXA_EXIT_USAGE = 1,         // the command line was refused
    WIPEXA_EXIT_DECLINED = 2,      // the operator said no, gave no usable answer, or the input ended
    WIPEXA_EXIT_REFUSED = 3,       // nothing was done: boot or in-use drive, unsupported, no such drive...
    WIPEXA_EXIT_FAILED = 4,        // the operation failed, or its outcome cannot be known
    WIPEXA_EXIT_NOT_VERIFIED = 5,  // the drive said done, but what was read back says otherwise
};

// How one request on one drive ended.
enum class AttemptResult { Done,
                           NotVerified,
                           Failed,
                           Declined,
                           Refused };

WipexaExit exitOf(AttemptResult result);

// Starts the run afresh (status 0, no request open).
void resetRun();
// Notes an outcome that belongs to no drive (a name that matches none, a command line refused).
void noteExit(WipexaExit status);
// The run's exit status so far.
WipexaExit runExit();

// One request on one drive: opened when the operator has chosen it, settled by the first outcome
// found (later ones do not overrule it), closed when the flow is over.
struct Attempt {
    bool open = false;
    bool settled = false;
    AttemptResult result = AttemptResult::Failed;
    EraseRecord record;
    bool hasDrive = false;
    std::string recordStem;  // the record's file name without its extension, once written
    // A firmware update's request: its own record, and its outcome when done or failed.
    bool firmware = false;
    FirmwareDetails firmwareDetails;
    std::string firmwareOutcome;
};

// The attempt* functions below act on the calling thread's current request: the run's own (the
// dialogue's, one at a time) unless a scope names another, as each drive of an unattended run
// has on its own thread.
class AttemptScope {
public:
    explicit AttemptScope(Attempt &attempt);
    ~AttemptScope();
    AttemptScope(const AttemptScope &) = delete;
    AttemptScope &operator=(const AttemptScope &) = delete;

private:
    Attempt *previous_;
};

void attemptOpen();
void attemptSettle(AttemptResult result);
bool attemptSettled();
// Closes the request; one never settled (a path that said nothing) counts as failed.
void attemptClose();

// Erase and firmware records: kept in dir for the rest of the run ("" or never called: none are
// kept). The directory is made when missing and tried with a file written; false (with a message
// naming it) when it cannot be written.
bool recordsUse(const char *dir, bool firmware = false);

// What the record of the open request says. The drive as the operator chose it (the listing's or
// a fresh read) and its geometry (may be null); the method and its IEEE 2883 category; what the
// operator was shown and answered; what the drive reported.
void attemptDrive(const char *node, const VTRL_DEVICE_ASSET &asset, const VTRL_DEVICE_GEOMETRY_INFO *geometry,
                  VTRL_HANDLE handle);
void attemptMethod(const char *command, const char *mode, const char *category);
void attemptShown(const std::string &driveLine);
void attemptWarning(const std::string &text);
void attemptAnswer(const char *answer);
void attemptDriveSaid(const std::string &text);
// scope: "sample" or "full"; read: the blocks read back; failedCount: how many failed (failed
// lists the first of them).
void attemptVerified(const char *result, uint64_t sampled, const std::string &seed, const std::vector<uint64_t> &failed,
                     const char *scope, uint64_t read, uint64_t failedCount);
// Right before the erase (or the firmware download) is sent: the record, marked incomplete, is on
// disk, so that a power loss leaves a trace. False (with a message naming the directory, and the
// request refused) when it cannot be written: nothing must be sent then.
bool attemptBeforeErase();

// The open request is a firmware update ("ffu" or "ml") of the image at path to targetRevision:
// its record is a firmware record, and the image is read for its size and digest now.
void attemptFirmware(const char *command, const char *image, const char *targetRevision);
// What the update came to, where the request is done or failed: "updated", "deferred",
// "up-to-date", "not-updated" or "unknown" (a refusal or a decline is said by attemptSettle); the
// revision the drive reports afterwards ("" when not read) and the download mode sent.
void attemptFirmwareEnded(const char *outcome, const std::string &newRevision, const std::string &mode);

// Whether a library status refuses the operation before the drive was changed (boot or in-use
// drive, a feature or an image the drive does not take), rather than reporting it failed.
bool isRefusal(VTRL_STATUS status);
