// torvik on a fake machine for the fuzz targets: an AHCI controller with drives sda and sdb, a
// USB enclosure with sdc, their device nodes and /dev/mem under a scratch root, and every SG_IO
// answered by the scripted drive of the current input. Sleeps move a virtual clock; the screen
// clear does nothing.
#pragma once

#include <functional>
#include <string>

#include "fuzz_support.h"

namespace fuzz::torvik {

// Once per process: lays out the machine, binds torvik's door, and quiets stdout. The harness's
// LLVMFuzzerInitialize calls it unless the target defines its own.
void setUp();
// Runs fn in the machine's working directory (where torvik.log lands).
void inWorkDir(const std::function<void()> &fn);
// torvik's process-wide state as a fresh process has it.
void reset();
// The drive that answers from now on (null: every command fails with EIO).
void answerWith(ScriptedDrive *drive);
// A firmware image file of this many bytes in the scratch directory.
std::string imageFile(size_t bytes);
const std::string &root();

}  // namespace fuzz::torvik
