/*
 * Checks that ePopulateSenseData reads the response code, sense key, ASC and ASCQ from both fixed
 * and descriptor sense formats, and returns them packed as key << 16 | ASC << 8 | ASCQ; for
 * example, key 5, ASC 0x20 and ASCQ 0 give 0x052000. The first test walks a table of cases,
 * including truncated buffers whose missing bytes read as zero. The second checks the negative
 * statuses for unknown response codes and for a missing buffer, length or output.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vtrl_sense.h"

namespace {

// One decoding case: the input bytes, the expected return, and the fields expected in the decoded
// structure.
struct SenseCase {
    const char *what;
    std::vector<u8> sense;
    VTRL_STATUS status;
    u8 errorCode, key, asc, ascq;
};

// Builds an 18-byte fixed-format buffer: response code in byte 0, key in byte 2, ASC and ASCQ in
// bytes 12 and 13. Byte 7 holds an additional length of 10, covering the bytes after byte 7 (8 +
// 10 = 18).
std::vector<u8> fixedSense(u8 code, u8 key, u8 asc, u8 ascq)
{
    std::vector<u8> s(18, 0);
    s[0] = code;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

TEST(SenseDecoding, FixedAndDescriptorFormats)
{
    const SenseCase cases[] = {
        {"fixed current", fixedSense(0x70, 0x05, 0x20, 0x00), 0x052000, 0x70, 5, 0x20, 0},
        {"fixed deferred", fixedSense(0x71, 0x03, 0x11, 0x00), 0x031100, 0x71, 3, 0x11, 0},
        // VALID bit set: still fixed format.
        {"fixed with VALID", fixedSense(0xF0, 0x0B, 0x00, 0x06), 0x0B0006, 0xF0, 0x0B, 0, 6},
        {"fixed deferred with VALID", fixedSense(0xF1, 0x04, 0x44, 0x00), 0x044400, 0xF1, 4, 0x44, 0},
        // Only the low nibble of byte 2 is the key (FILEMARK/EOM/ILI bits above it).
        {"fixed with flag bits", fixedSense(0x70, 0xE6, 0x29, 0x01), 0x062901, 0x70, 6, 0x29, 1},
        {"descriptor, pass-through info", {0x72, 0x00, 0x00, 0x1D, 0, 0, 0, 14}, 0x00001D, 0x72, 0, 0, 0x1D},
        {"descriptor deferred", {0x73, 0x05, 0x24, 0x00}, 0x052400, 0x73, 5, 0x24, 0},
        {"descriptor all zero", {0x72, 0, 0, 0, 0, 0, 0, 0}, 0, 0x72, 0, 0, 0},
        // Bytes the device did not return read as zero.
        {"fixed, cut after the key", {0x70, 0x00, 0x02}, 0x020000, 0x70, 2, 0, 0},
        {"descriptor, cut after ASC", {0x72, 0x0B, 0x47}, 0x0B4700, 0x72, 0x0B, 0x47, 0},
    };
    for (const SenseCase &c : cases) {
        VTRL_SENSE_KCQ kcq{};
        // scsiStatus is preset and checked afterwards, to show that decoding leaves it untouched.
        kcq.scsiStatus = 0x02;
        std::vector<u8> sense = c.sense;
        EXPECT_EQ(ePopulateSenseData(sense.data(), sense.size(), &kcq), c.status) << c.what;
        EXPECT_EQ(kcq.scsiStatus, 0x02) << c.what;
        EXPECT_EQ(kcq.errorCode, c.errorCode) << c.what;
        EXPECT_EQ(kcq.senseKey, c.key) << c.what;
        EXPECT_EQ(kcq.asc, c.asc) << c.what;
        EXPECT_EQ(kcq.ascq, c.ascq) << c.what;
    }
}

TEST(SenseDecoding, RefusesWhatItCannotDecode)
{
    VTRL_SENSE_KCQ kcq{};
    // Response code 0x00 is neither a fixed code (0x70, 0x71) nor a descriptor code (0x72, 0x73),
    // with or without the VALID bit, so it is refused with -11.
    u8 sense[18] = {0x00, 0, 0x05};
    EXPECT_EQ(ePopulateSenseData(sense, sizeof sense, &kcq), -11);
    sense[0] = 0x7F;  // vendor-specific response code
    EXPECT_EQ(ePopulateSenseData(sense, sizeof sense, &kcq), -11);
    sense[0] = 0x70;
    // A null buffer, a zero length and a null output each give -3.
    EXPECT_EQ(ePopulateSenseData(nullptr, sizeof sense, &kcq), -3);
    EXPECT_EQ(ePopulateSenseData(sense, 0, &kcq), -3);
    EXPECT_EQ(ePopulateSenseData(sense, sizeof sense, nullptr), -3);
}

}  // namespace
