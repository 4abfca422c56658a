// Every log page decoder of torvik on pages from the input, and the logs command (directory,
// the operator's choice, page reads) with the drive's answers and the operator's lines from
// the input.
// Input: a selector (bit 7: the logs command, else a decoder: the table entry), the page count
// read, the pages (up to 64 x 512 bytes, the rest zero); for the logs command instead a
// 16-bit-length block of operator input, then the drive's answers.
#include <cstring>

#include "drivestate.h"
#include "logs.h"
#include "torvik_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::Bytes in(data, size);
    uint8_t select = in.u8();
    if (select & 0x80) {
        fuzz::feedStdin(in.block());
        uint16_t w82 = in.u16(), w85 = in.u16();
        memcpy(idData + 164, &w82, 2);
        memcpy(idData + 170, &w85, 2);
        fuzz::ScriptedDrive drive(in);
        fuzz::torvik::answerWith(&drive);
        display_Logs(3);
        return 0;
    }
    unsigned entries = 0;
    while (LogInfoStructTbl[entries].address != 0xFF) ++entries;
    LogInfoStruct &log = LogInfoStructTbl[select % entries];
    unsigned pages = in.u8();
    log.present = 1;
    log.pages = static_cast<uint8_t>(pages);
    memset(local_small_buf, 0, sizeof local_small_buf);
    in.take(local_small_buf, sizeof local_small_buf);
    VtrlSetDecodedLog(log.address, pages);
    log.handler();
    return 0;
}
