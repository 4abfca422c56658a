// Sense data and returned registers as torvik's ATA layer judges them: the register reader on
// raw sense bytes, then a run of commands (more than the trace ring holds) whose outcomes come
// from the input, through the send routine, the error report, the trace dump and the
// CK_COND readers (SMART RETURN STATUS, SANITIZE STATUS).
// Input: a length byte and that much raw sense, then per command one selector byte and the
// drive's answer.
#include <cstring>

#include "ata_sense.h"
#include "erase.h"
#include "idwords.h"
#include "torvik_harness.h"
#include "vtrl_satacmnds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::Bytes in(data, size);
    uint8_t raw[255];
    size_t n = in.take(raw, in.u8());
    decodeAtaReturn(raw, n);

    fuzz::ScriptedDrive drive(in);
    fuzz::torvik::answerWith(&drive);
    uint8_t buf[kIdDataSize];
    for (int i = 0; i < 40 && !in.empty(); ++i) {
        switch (in.u8() % 6) {
        case 0: VtrlGetId(3, buf); break;
        case 1: {
            int status = -1;
            VtrlSmartReturnStatus(3, &status);
            break;
        }
        case 2: sanitize_check_status(3); break;
        case 3: {
            uint16_t count = 0;
            uint32_t lba = 0;
            satacmnd_sanitize_device(3, 0, 0, 0, 0, &count, &lba);
            break;
        }
        case 4: VtrlSmartReadData(3, buf); break;
        default: VtrlSecurityErasePrepare(3); break;
        }
        VtrlLastReturnGood();
    }
    Torvik_TraceShow();
    return 0;
}
