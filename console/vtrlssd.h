// torvik's entry point, options, run modes, and the output mechanism every console unit
// prints through (the line buffer Log_FB, the console and "torvik.log").
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "idwords.h"

// The program's entry: returns the process exit code.
int torvikMain(int argc, char **argv);

constexpr const char *kLogFileName = "torvik.log";
constexpr const char *kToolVersion = "01.20";
constexpr size_t kLogBufferSize = 150;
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

// Output.
extern char Log_FB[kLogBufferSize];
extern FILE *Log_FP;
extern char model[41], fw[9], serial[21];

int VtrlParseCommandLine(int argc, char **argv);
bool VtrlInit();
void VtrlExit();
// Installed for SIGINT and SIGTERM. Called with 0 (the shell's quit), it ends the process
// with status 0 after an orderly close.
void signal_handler(int sig);
void VtrlDisplayBanner();
void VtrlPrintUsage();

// Formats into Log_FB, cutting what does not fit. Never pass outside text as the format.
void VtrlFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Like VtrlFormat, but appends to what Log_FB already holds.
void VtrlAppend(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes Log_FB to the console and the log; a flag starting with '\n' adds a newline.
void VtrlPrint(const char *flag);
void VtrlPrintStr(const char *text);
// Prints the text as it stands: its own newlines only, none added.
void VtrlPrintText(const char *text);
// One row of a "!" box between before and after, printed as a line.
void VtrlPrintBangRow(size_t width, const char *before = "", const char *after = "");
// Writes Log_FB to the log only.
void VtrlLog();
// Console only (prompts and the few texts the log does not get).
void VtrlConsole(const char *format, ...) __attribute__((format(printf, 1, 2)));
void clear_screen();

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
