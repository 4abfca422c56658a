// torvik's entry point, options and run modes.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "idwords.h"
#include "output.h"

// The program's entry: returns the process exit code.
int torvikMain(int argc, char **argv);

constexpr uint16_t kNoPort = 0xFFFF;
// Result and exit status of an operation whose outcome the drive did not let the tool read (an
// answer lost, a state that cannot be read back): neither success nor failure is claimed.
constexpr int kOutcomeUnknown = 21;

// Options and run-mode flags.
extern uint8_t displayUsage;
extern uint8_t silent;
extern uint8_t idSummaryCommand;
extern uint8_t secureErase;
extern uint8_t fwDownload;
extern uint8_t fwDownloadMode;
extern char fwFileName[128];
extern uint8_t fwDownloadDev;
extern char fwDeviceName[128];
extern uint16_t portNum;
extern uint8_t doDevscan;
extern uint8_t do_Perform_Sanitize_Device;
extern uint8_t do_trim_all;

// The selected drive.
extern int deviceFd;
extern uint8_t idData[kIdDataSize];
extern uint8_t address_mode_48;
extern uint64_t max_addressable_sectors;

// The strings of the last one-line drive summary.
extern char model[41], fw[9], serial[21];

int VtrlParseCommandLine(int argc, char **argv);
void VtrlExit();
// Installed for SIGINT and SIGTERM. Called with 0 (the shell's quit), it ends the process
// with status 0 after an orderly close.
void signal_handler(int sig);
void VtrlPrintUsage();


void initDeviceProperties();
int getFd();
void VtrlPrintIdInfoSummary(const uint8_t *identify);

// True while the interactive shell runs: a signal then ends the process with status 0.
void VtrlSetShellMode(bool on);
bool VtrlShellMode();

// For the lifetime of an operation that changes the drive, a stop ends the process with 128 +
// the signal even in the shell: the operation did not finish, and a status of 0 would say all
// went well.
class StopEndsAsFailure {
public:
    StopEndsAsFailure() : previous_(VtrlShellMode()) { VtrlSetShellMode(false); }
    ~StopEndsAsFailure() { VtrlSetShellMode(previous_); }
    StopEndsAsFailure(const StopEndsAsFailure &) = delete;
    StopEndsAsFailure &operator=(const StopEndsAsFailure &) = delete;

private:
    bool previous_;
};

// A text the signal handler prints (console and log) before it ends the process, for the span
// in which the drive goes on working by itself: what a stop leaves behind. The text must
// outlive the object (a literal).
class StopNote {
public:
    explicit StopNote(const char *text);
    ~StopNote();
    StopNote(const StopNote &) = delete;
    StopNote &operator=(const StopNote &) = delete;

private:
    const char *previous_;
};

// Holds SIGINT and SIGTERM back for its lifetime, for the span in which the tool has left the
// drive in a state only the tool can undo. A stop asked for meanwhile takes effect when the
// span ends, after the clean-up.
class StopSignalsDeferred {
public:
    StopSignalsDeferred();
    ~StopSignalsDeferred();
    StopSignalsDeferred(const StopSignalsDeferred &) = delete;
    StopSignalsDeferred &operator=(const StopSignalsDeferred &) = delete;
    // True when SIGINT or SIGTERM has come in and waits.
    bool stopRequested() const;

private:
    sigset_t previous_;
};
