// wipexa's door to Linux bound to a bench: SG_IO, node status, clocks, sleep, the system log,
// the kernel's names, the processors and the bench's own disk classification all answered by
// the simulated machine. Used by
// wipexa-sim and by tests that run the library in-process.
#pragma once

#include "bench.h"

namespace drivesim {

// Binds the door to this bench (and makes it the bound bench) until bound again.
void bindWipexaDoor(Bench *bench);

}  // namespace drivesim
