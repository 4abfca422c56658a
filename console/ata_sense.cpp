#include "ata_sense.h"

namespace {

constexpr uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr size_t kAtaStatusReturnLength = 14;  // type, length 0Ch, 12 bytes of registers

// Bytes the sense data claims for itself, never more than was written.
size_t claimedLength(const uint8_t *sense, size_t senseLen)
{
    if (senseLen < 8) return senseLen;
    size_t claimed = 8 + static_cast<size_t>(sense[7]);
    return claimed < senseLen ? claimed : senseLen;
}

AtaReturnRegs fromDescriptor(const uint8_t *sense, size_t senseLen)
{
    AtaReturnRegs r;
    size_t end = claimedLength(sense, senseLen);
    size_t pos = 8;
    while (pos + 2 <= end) {
        const uint8_t *d = sense + pos;
        size_t descLen = 2 + static_cast<size_t>(d[1]);
        if (d[0] == kAtaStatusReturnDescriptor && d[1] >= 0x0C && pos + kAtaStatusReturnLength <= end) {
            r.form = AtaSenseForm::Descriptor;
            r.extend = (d[2] & 0x01) != 0;
            r.error = d[3];
            r.count = static_cast<uint16_t>(d[4] << 8 | d[5]);
            r.lba = static_cast<uint64_t>(d[7]) | static_cast<uint64_t>(d[9]) << 8 |
                    static_cast<uint64_t>(d[11]) << 16 | static_cast<uint64_t>(d[6]) << 24 |
                    static_cast<uint64_t>(d[8]) << 32 | static_cast<uint64_t>(d[10]) << 40;
            r.device = d[12];
            r.status = d[13];
            r.countHigh = CountHigh::Known;
            r.countHighNonZero = d[4] != 0;
            r.lbaBytes = 6;
            return r;
        }
        pos += descLen;
    }
    return r;
}

uint8_t byteAt(const uint8_t *sense, size_t len, size_t i) { return i < len ? sense[i] : 0; }

// The two fixed layouts share the response code, so the STATUS register decides: a drive
// that answered always returns a non-zero STATUS (DRDY after completion, ERR on failure).
// The SAT layout puts it at byte 4 (INFORMATION), the legacy one at byte 9, where the SAT
// layout carries LBA 7:0 instead. VALID set means the INFORMATION field is meaningful,
// which only the SAT layout fills; without VALID, a zero INFORMATION field with a non-zero
// byte 9 can only be the legacy layout.
AtaReturnRegs fromFixed(const uint8_t *sense, size_t senseLen)
{
    AtaReturnRegs r;
    size_t len = claimedLength(sense, senseLen);
    bool valid = (sense[0] & 0x80) != 0;
    bool infoZero = byteAt(sense, len, 3) == 0 && byteAt(sense, len, 4) == 0 && byteAt(sense, len, 5) == 0 &&
                    byteAt(sense, len, 6) == 0;
    bool legacy = !valid && infoZero && byteAt(sense, len, 9) != 0;
    if (legacy) {
        r.form = AtaSenseForm::FixedLegacy;
        r.error = byteAt(sense, len, 8);
        r.status = byteAt(sense, len, 9);
        r.device = byteAt(sense, len, 10);
        r.count = byteAt(sense, len, 11);
        // That layout puts LBA 7:0, 15:8, 23:16 at bytes 17-19, past the 18 bytes it
        // reports: take what was delivered.
        r.lba = static_cast<uint64_t>(byteAt(sense, len, 17)) | static_cast<uint64_t>(byteAt(sense, len, 18)) << 8 |
                static_cast<uint64_t>(byteAt(sense, len, 19)) << 16;
        r.lbaBytes = len > 17 ? static_cast<unsigned>(len - 17 < 3 ? len - 17 : 3) : 0;
        r.extend = (byteAt(sense, len, 16) & 0x80) != 0;
        if (len > 16) {
            r.countHigh = CountHigh::ZeroOrNot;
            r.countHighNonZero = (byteAt(sense, len, 16) & 0x40) != 0;
        }
        return r;
    }
    if (byteAt(sense, len, 4) == 0) return r;  // no STATUS anywhere: not an ATA answer
    r.form = AtaSenseForm::FixedSat;
    r.error = byteAt(sense, len, 3);
    r.status = byteAt(sense, len, 4);
    r.device = byteAt(sense, len, 5);
    r.count = byteAt(sense, len, 6);
    r.extend = (byteAt(sense, len, 8) & 0x80) != 0;
    r.lba = static_cast<uint64_t>(byteAt(sense, len, 9)) | static_cast<uint64_t>(byteAt(sense, len, 10)) << 8 |
            static_cast<uint64_t>(byteAt(sense, len, 11)) << 16;
    r.lbaBytes = len > 9 ? static_cast<unsigned>(len - 9 < 3 ? len - 9 : 3) : 0;
    if (len > 8) {
        r.countHigh = CountHigh::ZeroOrNot;
        r.countHighNonZero = (byteAt(sense, len, 8) & 0x40) != 0;
    }
    return r;
}

}  // namespace

uint8_t senseKeyOf(const uint8_t *sense, size_t senseLen)
{
    if (!sense || senseLen < 3) return 0;
    switch (sense[0] & 0x7F) {
    case 0x72:
    case 0x73:
        return sense[1] & 0x0F;
    case 0x70:
    case 0x71:
        return sense[2] & 0x0F;
    default:
        return 0;
    }
}

SenseCodes senseCodesOf(const uint8_t *sense, size_t senseLen)
{
    SenseCodes c;
    if (!sense || senseLen < 3) return c;
    const uint8_t code = sense[0] & 0x7F;
    const size_t len = claimedLength(sense, senseLen);
    switch (code) {
    case 0x72:
    case 0x73:
        c.key = sense[1] & 0x0F;
        c.asc = byteAt(sense, len, 2);
        c.ascq = byteAt(sense, len, 3);
        break;
    case 0x70:
    case 0x71:
        c.key = sense[2] & 0x0F;
        c.asc = byteAt(sense, len, 12);
        c.ascq = byteAt(sense, len, 13);
        break;
    default:
        return c;
    }
    c.valid = true;
    c.deferred = code == 0x71 || code == 0x73;
    return c;
}

AtaReturnRegs decodeAtaReturn(const uint8_t *sense, size_t senseLen)
{
    if (!sense || senseLen < 8) return {};
    AtaReturnRegs r;
    switch (sense[0] & 0x7F) {
    case 0x71:
    case 0x73:
        r.deferred = true;
        r.senseKey = senseKeyOf(sense, senseLen);
        return r;
    case 0x72:
        r = fromDescriptor(sense, senseLen);
        break;
    case 0x70:
        r = fromFixed(sense, senseLen);
        break;
    default:
        return {};
    }
    if (r.form != AtaSenseForm::None) r.senseKey = senseKeyOf(sense, senseLen);
    return r;
}
