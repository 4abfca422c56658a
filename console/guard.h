// What comes before every question that may cost the operator data (erase, sanitize, TRIM,
// lifting write protection, a captive self-test) and before a firmware download: the drive is
// read again at its node and named as it answers now (node, model, serial, capacity), and what
// the running system uses it for is said. A drive in use is asked about even with "-s".
#pragma once

#include <cstdint>
#include <string>

#include "diskuse.h"

struct DriveAtQuestion {
    int result = 0;  // 0: go on; else the operation ends with it (said why)
    DiskUseReport uses;
    bool holdsSystem() const { return uses.holdsSystem(); }
    bool inUse() const { return uses.inUse(); }
};

// Reads IDENTIFY DEVICE through fd (the selected drive's handle): the drive must still be the
// one selected. Takes its fresh data into idData, names it and its uses, and sets isPrimary.
DriveAtQuestion VtrlNameDriveAtQuestion(int fd);

// The yes/no question after the warning: skipped with "-s" only for a drive nothing uses.
// True for "yes".
bool VtrlConfirmForDrive(const char *prompt, const DriveAtQuestion &drive);

// The node, model, serial and capacity of IDENTIFY data, as one line's text.
std::string VtrlDriveDescription(const char *node, const uint8_t *identify);
