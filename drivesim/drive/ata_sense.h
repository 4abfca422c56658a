// Sense data for ATA PASS-THROUGH results, byte for byte as the Linux kernel's SATL builds it
// in each of the forms a real machine can send.
#pragma once

#include <cstdint>

#include "drive/ata_drive.h"
#include "drive/scsi_common.h"

namespace drivesim {

struct SenseTriple {
    uint8_t key, asc, ascq;
};

// Maps a failed command's STATUS and ERROR to sense key, ASC and ASCQ as libata does.
SenseTriple ataErrorToSense(uint8_t status, uint8_t error);

// Sets CHECK CONDITION and the pass-through sense for a command that failed (failed == true)
// or that succeeded with CK_COND set.
void setPassThroughSense(ScsiResponse &rsp, SenseForm form, const AtaOutcome &regs, bool ext,
                         bool failed);

}  // namespace drivesim
