// SCSI sense data decoding.
#pragma once

#include "vtrl_types.h"

typedef struct _VTRL_SENSE_KCQ {
    u8 scsiStatus;  // stored by the caller before decoding
    u8 errorCode;   // response code
    u8 senseKey;
    u8 asc;
    u8 ascq;
} VTRL_SENSE_KCQ, *PVTRL_SENSE_KCQ;
static_assert(sizeof(VTRL_SENSE_KCQ) == 5);

// Decodes fixed (70h/71h) or descriptor (72h/73h) sense data into pSense and returns the sense
// status (key << 16 | ASC << 8 | ASCQ); -3 bad arguments, -11 unrecognised format.
VTRL_STATUS ePopulateSenseData(u8 *senseBuffer, u32 senseBuffLen, PVTRL_SENSE_KCQ pSense);
