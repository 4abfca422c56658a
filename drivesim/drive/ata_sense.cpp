#include "drive/ata_sense.h"

#include <cstring>

namespace drivesim {

SenseTriple ataErrorToSense(uint8_t status, uint8_t error)
{
    using namespace sense_key;
    // ERROR bit patterns, best matches first; ABRT alone is left to the STATUS table.
    static const struct {
        uint8_t bits;
        SenseTriple sense;
    } errorTable[] = {
        {0xD1, {AbortedCommand, 0x00, 0x00}},
        {0xD0, {AbortedCommand, 0x00, 0x00}},
        {0x61, {HardwareError, 0x00, 0x00}},
        {0x84, {AbortedCommand, 0x47, 0x00}},
        {0x37, {NotReady, 0x04, 0x00}},
        {0x09, {NotReady, 0x04, 0x00}},
        {0x01, {MediumError, 0x13, 0x00}},
        {0x02, {HardwareError, 0x00, 0x00}},
        {0x08, {NotReady, 0x04, 0x00}},
        {0x10, {IllegalRequest, 0x21, 0x00}},
        {0x20, {UnitAttention, 0x28, 0x00}},
        {0x40, {MediumError, 0x11, 0x04}},
        {0x80, {MediumError, 0x11, 0x04}},
    };
    static const struct {
        uint8_t bits;
        SenseTriple sense;
    } statusTable[] = {
        {ata_status::BSY, {AbortedCommand, 0x00, 0x00}},
        {ata_status::DF, {HardwareError, 0x44, 0x00}},
        {0x04 /* CORR */, {RecoveredError, 0x00, 0x00}},
    };
    if (status & ata_status::BSY)
        error = 0;  // no other bit is valid while BSY is set
    if (error)
        for (const auto &row : errorTable)
            if ((row.bits & error) == row.bits)
                return row.sense;
    for (const auto &row : statusTable)
        if (row.bits & status)
            return row.sense;
    return {AbortedCommand, 0x00, 0x00};
}

void setPassThroughSense(ScsiResponse &rsp, SenseForm form, const AtaOutcome &regs, bool ext,
                         bool failed)
{
    SenseTriple s = failed ? ataErrorToSense(regs.status, regs.error)
                           : SenseTriple{sense_key::RecoveredError, 0x00, 0x1D};
    const uint8_t countLow = uint8_t(regs.count), countHigh = ext ? uint8_t(regs.count >> 8) : 0;
    auto lbaByte = [&](int n) -> uint8_t {
        return (n < 3 || ext) ? uint8_t(regs.lba >> (8 * n)) : 0;
    };

    bool descriptor = failed ? form == SenseForm::Descriptor : form != SenseForm::FixedAlways;
    uint8_t *sb = rsp.sense;
    std::memset(sb, 0, sizeof rsp.sense);
    rsp.status = kStatusCheckCondition;
    rsp.driverStatus = kDriverSense;

    if (descriptor) {
        sb[0] = 0x72;
        sb[1] = s.key;
        sb[2] = s.asc;
        sb[3] = s.ascq;
        sb[7] = 14;
        uint8_t *d = sb + 8;  // ATA Status Return descriptor
        d[0] = 0x09;
        d[1] = 0x0C;
        d[2] = ext ? 0x01 : 0x00;
        d[3] = regs.error;
        d[4] = countHigh;
        d[5] = countLow;
        d[6] = lbaByte(3);
        d[7] = lbaByte(0);
        d[8] = lbaByte(4);
        d[9] = lbaByte(1);
        d[10] = lbaByte(5);
        d[11] = lbaByte(2);
        d[12] = regs.device;
        d[13] = regs.status;
        rsp.senseLen = 22;
        return;
    }

    // Fixed format: byte 8 of the SAT layout carries EXTEND and the "upper bytes non-zero" flags.
    uint8_t flags = 0;
    if (ext) {
        flags = 0x80;
        if (countHigh)
            flags |= 0x40;
        if (lbaByte(3) || lbaByte(4) || lbaByte(5))
            flags |= 0x20;
    }
    sb[2] = s.key;
    sb[7] = 0x0A;
    sb[12] = s.asc;
    sb[13] = s.ascq;
    rsp.senseLen = 18;
    if (form == SenseForm::FixedKernel61) {
        // Kernel 6.1 wrote the registers eight bytes too far: INFORMATION stays empty, the four
        // registers land in COMMAND-SPECIFIC INFORMATION and only LBA 7:0 fits in the 18 bytes.
        sb[0] = 0x70;
        sb[8] = regs.error;
        sb[9] = regs.status;
        sb[10] = regs.device;
        sb[11] = countLow;
        sb[16] = flags;
        sb[17] = lbaByte(0);
        return;
    }
    sb[0] = 0xF0;  // VALID: the INFORMATION field holds the registers
    sb[3] = regs.error;
    sb[4] = regs.status;
    sb[5] = regs.device;
    sb[6] = countLow;
    sb[8] = flags;
    sb[9] = lbaByte(0);
    sb[10] = lbaByte(1);
    sb[11] = lbaByte(2);
}

}  // namespace drivesim
