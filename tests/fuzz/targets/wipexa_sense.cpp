// Sense data as wipexa decodes it: the sense status of any bytes, the ATA registers a SAT layer
// returns in them, and the messages of the statuses that come out.
// Input: the sense bytes.
#include "vtrl_device.h"
#include "vtrl_sense.h"
#include "vtrl_status.h"
#include "wipexa_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::wipexa::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The library's callers hand over a copy of at most the sense buffer they own.
    u8 sense[256] = {};
    u32 n = static_cast<u32>(size < sizeof sense ? size : sizeof sense);
    for (u32 i = 0; i < n; ++i) sense[i] = data[i];
    VTRL_SENSE_KCQ kcq = {};
    VTRL_STATUS status = ePopulateSenseData(sense, n, &kcq);
    char text[256];
    vtrlGetErrorString(status, text, sizeof text);
    getSCSIErrorString(status, text, sizeof text);
    VTRL_ATA_RETURN_REGS regs = {};
    VTRLDecodeAtaReturnRegisters(sense, n, &regs);
    return 0;
}
