// What wipexa's unit tests need of the scripted door besides the door itself.
#pragma once

#include <cstdint>

#include "scripted_door.h"
#include "vtrl_device.h"

namespace testsupport {

// A platform handle that talks to the scripted door without opening anything.
DEVHANDLE_LINUX scriptedHandle(uint64_t maxTransferLen = 1 << 20);

}  // namespace testsupport
