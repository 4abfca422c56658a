// SMART data and thresholds through the attribute table, then the attribute display and the
// captive self-tests with the drive's answers from the input.
// Input: 512 bytes of SMART data, 512 of thresholds, IDENTIFY words 84 and 85, a selector, then
// the drive's answers.
#include <cstring>

#include "drivestate.h"
#include "options.h"
#include "smart.h"
#include "torvik_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::Bytes in(data, size);
    uint8_t smartData[512] = {}, thresholds[512] = {};
    in.take(smartData, sizeof smartData);
    in.take(thresholds, sizeof thresholds);
    VtrlProcessSmartAttrData(smartData, thresholds);

    uint16_t w84 = in.u16(), w85 = in.u16();
    memcpy(idData + 168, &w84, 2);
    memcpy(idData + 170, &w85, 2);
    uint8_t select = in.u8();
    silent = select & 0x80 ? 1 : 0;
    isPrimary = select & 0x40 ? 1 : 0;
    fuzz::feedStdin(in.block());
    fuzz::ScriptedDrive drive(in);
    fuzz::torvik::answerWith(&drive);
    switch (select % 3) {
    case 0: VtrlDisplaySMARTAttributes(3); break;
    case 1: VtrlDoSMARTSelfTest(3, 0x81); break;
    default: VtrlDoSMARTSelfTest(3, 0x82); break;
    }
    return 0;
}
