// torvik's door bound to a bench: what torvik-sim runs with, and what the benchmarks record
// through. Only a bench's own entry point calls it.
#pragma once

#include <scsi/sg.h>

#include <ctime>

#include "bench.h"

namespace drivesim {

struct TorvikDoorOptions {
    unsigned uid = 0;  // the real user id the door reports
    // Replace the bench's SG_IO or sleep (null: the bench's own).
    int (*sgio)(int fd, sg_io_hdr_t *hdr) = nullptr;
    void (*sleepFor)(const struct timespec *ts) = nullptr;
    // Whether torvik is told its standard output is a terminal (null: whether it really is).
    bool (*stdoutIsTerminal)() = nullptr;
};

// Binds torvik's door to the bench bound with bindBench().
void bindTorvikDoor(Bench &bench, const TorvikDoorOptions &options);

}  // namespace drivesim
