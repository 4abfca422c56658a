// wipexa: the erase and firmware-update utility of the boot image. A command word picks the job;
// the operator picks drives by device name from the tables until done.
#pragma once

#include <span>

#include "session.h"
#include "vtrllib.h"

// The program's entry, with the plugins the program is built with (kVtrlPlugins): returns the
// process exit code: the worst outcome of the run (attempt.h).
int wipexaMain(int argc, char **argv, std::span<const VtrlPluginEntryPoint> plugins);
// The job of the command word: the interactive loop, or the firmware update of the drive with
// serialNumber for "ml". 0, or -1 when "ml" found no drive or failed.
int perform_drive_erase(COMMAND_TYPE cmd_type);
