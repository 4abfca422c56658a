// Helpers for the drive model tests: a fixed clock, a scratch state directory, CDB builders
// and a hex view of sense data.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device.h"
#include "drive/drive_factory.h"

namespace drivesim::test {

// nowNs returns one second, in nanoseconds, on every call. Any time the drive model reads is
// therefore the same in every test and every run, which keeps the results repeatable.
struct FixedClock : Clock {
    uint64_t nowNs() override { return 1'000'000'000; }
};

// Each instance gets its own new directory, so drives made from different StateDir objects never
// share saved state. The destructor deletes the whole tree; the error_code overload keeps it from
// throwing if the removal fails.
struct StateDir {
    std::string path;
    StateDir()
    {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
        // string passed through data().
        std::string tmpl = (std::filesystem::temp_directory_path() / "drivesim-XXXXXX").string();
        path = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~StateDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// ATA PASS-THROUGH (16). byte1 = MULTIPLE_COUNT | PROTOCOL << 1 | EXTEND, byte2 the flags.
inline std::array<uint8_t, 16> ata16(uint8_t byte1, uint8_t byte2, uint8_t command,
                                     uint16_t feature = 0, uint16_t count = 0, uint64_t lba = 0,
                                     uint8_t device = 0)
{
    // The 48-bit register pairs go high byte first: FEATURE 15:8 then 7:0, and likewise for COUNT.
    // The LBA is interleaved as 31:24, 7:0, 39:32, 15:8, 47:40, 23:16. For example, lba 0x12345678
    // fills bytes 7..12 with 12 78 00 56 00 34.
    return {0x85,
            byte1,
            byte2,
            uint8_t(feature >> 8),
            uint8_t(feature),
            uint8_t(count >> 8),
            uint8_t(count),
            uint8_t(lba >> 24),
            uint8_t(lba),
            uint8_t(lba >> 32),
            uint8_t(lba >> 8),
            uint8_t(lba >> 40),
            uint8_t(lba >> 16),
            device,
            command,
            0};
}

// Common protocol bytes and flag bytes.
inline constexpr uint8_t kNonData = 0x06, kNonData48 = 0x07, kPioIn = 0x08, kPioIn48 = 0x09,
                         kPioOut = 0x0A, kPioOut48 = 0x0B, kDma = 0x0C, kDma48 = 0x0D;
// Byte 2 flag bits are CK_COND 0x20, T_DIR 0x08 and BYT_BLOK 0x04, with T_LENGTH in bits 1:0. So
// kFlagsIn 0x0E is a from-device transfer whose length is counted in sectors. kFlagsOut 0x06 is
// the same with T_DIR clear.
inline constexpr uint8_t kFlagsIn = 0x0E, kFlagsOut = 0x06, kCkCond = 0x20;

// The request points at the caller's CDB and buffer rather than holding its own copies, so both
// must stay valid until execute returns.
inline ScsiResponse run(Device &dev, const uint8_t *cdb, size_t cdbLen, DataDir dir = DataDir::None,
                        uint8_t *data = nullptr, size_t len = 0, DriveFault fault = {})
{
    ScsiRequest req;
    req.cdb = cdb;
    req.cdbLen = cdbLen;
    req.dir = dir;
    req.data = data;
    req.dataLen = len;
    req.fault = fault;
    ScsiResponse rsp;
    dev.execute(req, rsp);
    return rsp;
}

// Taking N from the array type keeps the CDB length the same as the array's size.
template <size_t N>
ScsiResponse run(Device &dev, const std::array<uint8_t, N> &cdb, DataDir dir = DataDir::None,
                 uint8_t *data = nullptr, size_t len = 0, DriveFault fault = {})
{
    return run(dev, cdb.data(), N, dir, data, len, fault);
}

// Bytes are printed as lower-case two-digit hex with single spaces and no leading space. This is
// the exact format of the expected sense strings in the tests. b holds " xx" plus its terminator.
inline std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}
inline std::string senseHex(const ScsiResponse &r) { return hex(r.sense, r.senseLen); }

// The text of IDENTIFY words (first character in the high byte).
inline std::string idText(const uint8_t *id, int firstWord, int words)
{
    std::string s;
    for (int w = firstWord; w < firstWord + words; ++w) {
        // ATA strings keep the first character of each word in the high byte, which is the odd
        // byte in this little-endian buffer.
        s += char(id[2 * w + 1]);
        s += char(id[2 * w]);
    }
    return s;
}
// Words are little-endian: byte 2w is the low half and byte 2w+1 the high half. Word 82, for
// example, is bytes 164 and 165.
inline uint16_t idWord(const uint8_t *id, int w) { return uint16_t(id[2 * w] | id[2 * w + 1] << 8); }

}  // namespace drivesim::test
