// The shell's data buffer and the commands that move raw data through it: sector reads and
// writes, buffer fills and dumps, one log, the SMART data and the IDENTIFY data.
#pragma once

#include <cstddef>
#include <cstdint>

// The buffer itself (`buffer`, `buffer_size`, VtrlBufferResize) is in cmdline.h.

// While set, `wr` refuses to run. Starts set, and is set again whenever the selection changes:
// `wp 0` lifts it for the drive selected at the time only.
extern uint8_t writeProtected;
constexpr unsigned kMaxFillPatterns = 32;
extern uint16_t patterns[kMaxFillPatterns];

// Sectors one read carries in each command form.
constexpr uint32_t kMaxSectorsExt = 0xFFFF;
constexpr uint32_t kMaxSectors28 = 256;

// The number of sectors the selected drive can be addressed with by the shell's commands:
// its capacity, cut to what the command form of the drive (28- or 48-bit) reaches.
uint64_t VtrlSectorLimit();

// General commands.
int cmnd_dmp();
int cmnd_fillb();
int cmnd_filldec();
int cmnd_fillinc();
int cmnd_fillrnd();

// Device commands.
int satacmnd_id();
int satacmnd_rd();
int satacmnd_rdlog();
int satacmnd_smrdd();
int satacmnd_smrs();
int satacmnd_wp();
int satacmnd_wr();
