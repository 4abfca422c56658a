// IDENTIFY DEVICE data through every torvik report and helper that reads it, then DEVICE
// CONFIGURATION IDENTIFY answered by the rest of the input.
// Input: 512 bytes of IDENTIFY data, a 16-bit offset and length for the text reader, then the
// drive's answers.
#include <cstring>

#include "discovery.h"
#include "drivestate.h"
#include "ffu.h"
#include "identify.h"
#include "idwords.h"
#include "torvik_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::Bytes in(data, size);
    uint8_t id[kIdDataSize] = {};
    in.take(id, 512);
    memcpy(idData, id, sizeof id);
    initDeviceProperties();
    VtrlPrintIdInfoSummary(id);
    VtrlDisplayIDSummary(id);
    VtrlDisplayIDComplete(id);
    VtrlCheckIfSupportedData(id);
    VtrlFwSegmentBlocks(id);
    char text[64];
    get_Identify_Str(id, text, sizeof text, 46, 8);
    getM310Version(text);
    unsigned offset = in.u16(), length = in.u16();
    get_Identify_Str(id, text, sizeof text, offset, length);
    uint32_t value = 0;
    unsigned width = in.u8() % 5, at = in.u16() % 509;
    get_Buf_Value(id, width, &value, at);

    fuzz::ScriptedDrive drive(in);
    fuzz::torvik::answerWith(&drive);
    VtrlDisplayDCOID(3);
    return 0;
}
