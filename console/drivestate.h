// The selected drive: its handle, IDENTIFY data, list index and what follows from them; how a
// drive is selected from the device list, read again and found again after a hot-plug; and how
// the program ends, by exit or by a stop signal, leaving no drive handle open.
#pragma once

#include <signal.h>

#include <cstdint>

#include "idwords.h"

constexpr uint16_t kNoPort = 0xFFFF;
// Result and exit status of an operation whose outcome the drive did not let the tool read (an
// answer lost, a state that cannot be read back): neither success nor failure is claimed.
constexpr int kOutcomeUnknown = 21;

extern uint16_t portNum;  // index in the device list; kNoPort: none selected
extern int deviceFd;      // -1: none
extern uint8_t idData[kIdDataSize];
extern uint8_t isPrimary;
extern uint8_t address_mode_48;
extern uint64_t max_addressable_sectors;
// The strings of the last one-line drive summary.
extern char model[41], fw[9], serial[21];

// address_mode_48 and max_addressable_sectors from idData.
void initDeviceProperties();
// The one-line summary every drive operation begins with.
void VtrlPrintIdInfoSummary(const uint8_t *identify);
// 0 when the OUI in idData is the maker's, else 19.
int VtrlCheckIfSupported();

// Selection. Each returns the open handle or -1, and on success leaves the drive's IDENTIFY
// data from the scan in idData and its handle in deviceFd and in its list entry.
// The command-line run's way: by serial ("-dev"), by index ("-d"), or the first supported.
int getFd();
int VtrlGetFirstSSD();
// -1 when no drive has the serial; kSelectionAmbiguous (said why) when more than one has it.
int VtrlGetFdFromSerialNum(const char *serial);
constexpr int kSelectionAmbiguous = -3;
int VtrlGetFdFromPortNum(uint32_t index);

// Prints lead, then the selected drive's node, model and serial, as one line (console and log).
void VtrlPrintSelectedDrive(const char *lead);
constexpr int kSelectionDriveChanged = -2;
// Reads IDENTIFY DEVICE from the selected drive (deviceFd) into idData, after checking that
// the drive at that node is still the one the scan listed there. 0; the command's result when
// IDENTIFY failed; kSelectionDriveChanged (said why) when another drive answered.
int VtrlIdentifySelectedDrive();
// After a hot-plug, a replug or an answer from another drive at its node, the old handle may
// lead nowhere: the drive selected (idData) is opened afresh, found by its serial number (under
// its old name first, then wherever a new scan finds it), and becomes the selection again
// (deviceFd, *fd, the shell's portNum). 0; else (said why unless quiet) the drive was not found.
int VtrlReopenSelectedDrive(int *fd, bool quiet = false);
// The selected drive's IDENTIFY data read again after an answer that leaves its state in doubt:
// through *fd, or from wherever the drive is found again (quietly). True with idData fresh.
bool VtrlRereadSelectedDrive(int *fd);

// Closes every drive handle and the log.
void VtrlExit();
// Installed for the stop signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE). Called with 0 (the
// shell's quit), it ends the process with status 0 after an orderly close.
void signal_handler(int sig);
void VtrlInstallSignalHandlers();

// For the lifetime of an operation that changes the drive, a stop ends the process with 128 +
// the signal even in the shell: the operation did not finish, and a status of 0 would say all
// went well.
class StopEndsAsFailure {
public:
    StopEndsAsFailure();
    ~StopEndsAsFailure();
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

// Holds the stop signals back for its lifetime, for the span in which the tool has left the
// drive in a state only the tool can undo. A stop asked for meanwhile takes effect when the
// span ends, after the clean-up.
class StopSignalsDeferred {
public:
    StopSignalsDeferred();
    ~StopSignalsDeferred();
    StopSignalsDeferred(const StopSignalsDeferred &) = delete;
    StopSignalsDeferred &operator=(const StopSignalsDeferred &) = delete;
    // True when a stop signal has come in and waits.
    bool stopRequested() const;

private:
    sigset_t previous_;
};
