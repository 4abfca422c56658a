// The signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGPIPE), held back while work that must
// not be cut short runs: an erase that set a temporary password must be allowed to remove it.
#pragma once

// From here until UtilsEndStopDeferral, a stop signal is recorded instead of ending the process;
// the first one writes notice (may be null) to standard output. Calls nest.
void UtilsDeferStopSignals(const char *notice);
// True once a stop signal was held back (work may use it to leave out a step not yet begun).
bool UtilsStopRequested();
// Ends the outermost deferral and restores the previous dispositions; the signal held back, or 0.
int UtilsEndStopDeferral();
// Ends the process as the signal would have (its default action; status 128 + sig if that leaves
// the process alive).
[[noreturn]] void UtilsDeliverStopSignal(int sig);
