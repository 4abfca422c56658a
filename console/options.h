// What the operator asked for: the options of a command-line run, and the run mode.
#pragma once

#include <cstdint>

extern uint8_t displayUsage;
extern uint8_t silent;
extern uint8_t idSummaryCommand;
extern uint8_t secureErase;
extern uint8_t fwDownload;
extern uint8_t fwDownloadMode;
extern char fwFileName[128];
extern uint8_t fwDownloadDev;
extern char fwDeviceName[128];
extern uint8_t doDevscan;
extern uint8_t do_Perform_Sanitize_Device;
extern uint8_t do_trim_all;
// "-sa": the shell's SMART attribute table as a one-shot.
extern uint8_t smartAttributesCommand;
// "--json": the report as one JSON document on standard output.
extern uint8_t jsonOutput;

// True while the interactive shell runs: a signal then ends the process with status 0. Read by
// the signal handler.
void VtrlSetShellMode(bool on);
bool VtrlShellMode();
