// What each request of the operator came to, and so the run's exit status: with several drives
// in one run the worst outcome stands.
#pragma once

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
enum class AttemptResult { Done, NotVerified, Failed, Declined, Refused };

WipexaExit exitOf(AttemptResult result);

// Starts the run afresh (status 0, no request open).
void resetRun();
// Notes an outcome that belongs to no drive (a name that matches none, a command line refused).
void noteExit(WipexaExit status);
// The run's exit status so far.
WipexaExit runExit();

// One request on one drive: opened when the operator has chosen it, settled by the first outcome
// found (later ones do not overrule it), closed when the flow is over.
void attemptOpen();
void attemptSettle(AttemptResult result);
bool attemptSettled();
// Closes the request; one never settled (a path that said nothing) counts as failed.
void attemptClose();

// Whether a library status refuses the operation before the drive was changed (boot or in-use
// drive, a feature or an image the drive does not take), rather than reporting it failed.
bool isRefusal(VTRL_STATUS status);
