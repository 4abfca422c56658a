// Reading the ATA registers a drive returned from the sense data of an ATA PASS-THROUGH
// command. Kernels and host adapters send them in three layouts: descriptor sense with the
// ATA Status Return descriptor, fixed sense as SAT places the registers, and the fixed sense
// of older kernels (registers at bytes 8-11). Every reader of returned registers goes here.
#pragma once

#include <cstddef>
#include <cstdint>

enum class AtaSenseForm {
    None,         // no ATA registers in this sense data
    Descriptor,   // 72h/73h with descriptor 09h
    FixedSat,     // 70h/71h (VALID or not), registers in INFORMATION and COMMAND-SPECIFIC
    FixedLegacy,  // 70h/71h, registers at bytes 8-11 (kernels before the SAT layout)
};

// How much of COUNT 15:8 the sense data carries: the descriptor all of it, the fixed forms only
// SAT's COUNT UPPER NONZERO flag (byte 8, bit 6; the 6.1 layout moved it to byte 16).
enum class CountHigh { Known,
                       ZeroOrNot,
                       Unknown };

struct AtaReturnRegs {
    AtaSenseForm form = AtaSenseForm::None;
    uint8_t senseKey = 0;
    uint8_t error = 0;
    uint8_t status = 0;
    uint8_t device = 0;
    uint16_t count = 0;  // fixed forms carry COUNT 7:0 only
    uint64_t lba = 0;    // descriptor: LBA 47:0; fixed forms: LBA 23:0 (as far as delivered)
    bool extend = false;
    CountHigh countHigh = CountHigh::Unknown;
    bool countHighNonZero = false;  // meaningful unless countHigh is Unknown
    unsigned lbaBytes = 0;          // low-order LBA bytes the sense data delivered
    // Deferred sense (71h/73h) reports an error of an earlier command: nothing in it belongs to
    // the command it came back with, so no registers are taken from it (form stays None).
    bool deferred = false;
};

// Sense key, additional sense code and qualifier of fixed or descriptor sense data, and
// whether it reports a current or a deferred error.
struct SenseCodes {
    bool valid = false;  // a known response code with its key
    bool deferred = false;
    uint8_t key = 0, asc = 0, ascq = 0;
};
SenseCodes senseCodesOf(const uint8_t *sense, size_t senseLen);

// Sense key of fixed or descriptor sense data; 0 when there is none.
uint8_t senseKeyOf(const uint8_t *sense, size_t senseLen);

// senseLen is the number of bytes the transport wrote; nothing beyond it is read.
AtaReturnRegs decodeAtaReturn(const uint8_t *sense, size_t senseLen);
