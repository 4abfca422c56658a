// wipexa's device library for the fuzz targets: its door bound to the scripted drive of the
// current input, a virtual clock, no system log, device nodes that a table says are block
// devices, and the trace on at every level into /dev/null (so that every trace line is
// formatted, outside text included).
#pragma once

#include <sys/types.h>

#include <string>

#include "fuzz_support.h"
#include "vtrl_device.h"

namespace fuzz::wipexa {

// Once per process; root is the system root the library sees ("" for none).
void setUp(const std::string &root = "");
// The drive that answers from now on (null: every command fails with EIO).
void answerWith(ScriptedDrive *drive);
// What stat says of a rooted path that ends in this node name ("/dev/sda"): a block device
// with these numbers; other paths are stat'ed as they are.
void setBlockNode(const std::string &systemPath, unsigned major, unsigned minor);
// A platform handle on no descriptor (the scripted drive does not need one).
DEVHANDLE_LINUX handle(u64 maxTransferLen);

}  // namespace fuzz::wipexa
