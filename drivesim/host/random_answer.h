// The `random` fault: a drive that answers garbage. Each command gets an answer that is well
// formed as the kernel would hand it over (a status the SG driver can report, sense only with
// CHECK CONDITION, sb_len_wr within mx_sb_len, a residue within dxfer_len) and random in every
// field the drive, a bridge or the transport decide: the outcome, the data, the sense form and
// bytes, the returned ATA registers, host and driver status, an ioctl error. The drive itself
// is not reached. The same seed and the same command give the same answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device.h"

namespace drivesim {

struct RandomAnswer {
    int err = 0;       // non-zero: the ioctl fails with this errno
    ScsiResponse rsp;  // otherwise the answer; data was written for a data-in command
};

// seed: the rule's seed mixed with how often it fired; data/dataLen: the caller's transfer
// buffer, filled (up to the residue) when dataIn.
RandomAnswer randomAnswer(uint64_t seed, const uint8_t *cdb, size_t cdbLen, uint8_t *data, size_t dataLen,
                          bool dataIn);

}  // namespace drivesim
