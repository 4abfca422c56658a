#include "options.h"

#include <signal.h>

uint8_t displayUsage = 0;
uint8_t silent = 0;
uint8_t idSummaryCommand = 0;
uint8_t secureErase = 0;
uint8_t fwDownload = 0;
uint8_t fwDownloadMode = 7;
char fwFileName[128] = "";
uint8_t fwDownloadDev = 0;
char fwDeviceName[128] = "";
uint8_t doDevscan = 0;
uint8_t do_Perform_Sanitize_Device = 0;
uint8_t do_trim_all = 0;
uint8_t smartAttributesCommand = 0;
uint8_t jsonOutput = 0;

namespace {

volatile sig_atomic_t gShellMode = 0;

}  // namespace

void VtrlSetShellMode(bool on) { gShellMode = on ? 1 : 0; }
bool VtrlShellMode() { return gShellMode != 0; }
