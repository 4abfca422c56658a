/*
 * Decodes a SCSI sense buffer into its key, ASC and ASCQ, picking the fixed or descriptor layout
 * from the response code, then traces and returns the combined sense status.
 */
#include "vtrl_sense.h"

#include "utils_trace.h"
#include "vtrl_status.h"

VTRL_STATUS ePopulateSenseData(u8 *senseBuffer, u32 senseBuffLen, PVTRL_SENSE_KCQ pSense)
{
    if (!senseBuffer || senseBuffLen == 0 || !pSense) return VTRL_STATUS_INVALID_PARAMETER;
    // Bytes the device did not return count as zero.
    auto byteAt = [&](u32 index) -> u8 { return index < senseBuffLen ? senseBuffer[index] : 0; };

    // Bit 7 of byte 0 is the VALID bit of fixed sense; the response code is bits 6:0.
    u8 responseCode = byteAt(0) & 0x7F;
    switch (responseCode) {
    case 0x70:
    case 0x71:
        // errorCode keeps the VALID bit, so a fixed buffer starting 0xF0 matches 0x70 here but
        // stores 0xF0.
        pSense->errorCode = byteAt(0);
        pSense->senseKey = byteAt(2) & 0x0F;
        pSense->asc = byteAt(12);
        // An 8-byte fixed buffer has no bytes 12 and 13, so ASC and ASCQ read as zero.
        pSense->ascq = byteAt(13);
        break;
    case 0x72:
    case 0x73:
        UtilsTraceFunction(LEVEL_DEBUG, "Sense Data with type 72h or 73h");
        pSense->errorCode = byteAt(0);
        pSense->senseKey = byteAt(1) & 0x0F;
        pSense->asc = byteAt(2);
        pSense->ascq = byteAt(3);
        break;
    default:
        UtilsTraceFunction(LEVEL_DEBUG, "sense data invalid");
        // pSense is left untouched on this path.
        return VTRL_STATUS_SCSI_ERROR;
    }
    // For example, key 5, ASC 0x24 and ASCQ 0 give 0x52400.
    VTRL_STATUS status = SENSE_STATUS(pSense->senseKey, pSense->asc, pSense->ascq);
    UtilsTraceFunction(LEVEL_WARNING,
                       " SCSI Error Code: 0x%x, Status: 0x%x, SCSI Sense Key: 0x%x, SCSI ASC: 0x%x, SCSI ASCQ: 0x%x",
                       pSense->errorCode, static_cast<unsigned>(status), pSense->senseKey, pSense->asc, pSense->ascq);
    return status;
}
