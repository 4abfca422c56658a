/*
 * Decodes the little-endian 512-byte structures a drive returns. Byte, word and long readers at
 * byte offsets underlie the IDENTIFY word and bit accessors, and those in turn build the
 * multi-word numbers, the World Wide Name and OUI, the byte-swapped text fields and the capacity
 * and sector-size figures. No state is shared: each function reads only the buffer it is given. Of
 * these functions, only VtrlIdentifyText clamps its offsets to kIdentifyBytes; the others trust
 * the caller's offset.
 */
#include "idwords.h"

#include <cstdio>
#include <cstring>
#include <string>

uint8_t VtrlGetByte(const uint8_t *buffer, size_t byteOffset) { return buffer[byteOffset]; }

uint16_t VtrlGetWord(const uint8_t *buffer, size_t byteOffset)
{
    // The lower address is the low byte: bytes 0x34, 0x12 give 0x1234. Both bytes are promoted to
    // int before the shift, so the shift by 8 cannot lose bits.
    return static_cast<uint16_t>(buffer[byteOffset] | buffer[byteOffset + 1] << 8);
}

uint32_t VtrlGetLong(const uint8_t *buffer, size_t byteOffset)
{
    // The word at the lower offset becomes bits 15:0 and the next word bits 31:16.
    return uint32_t(VtrlGetWord(buffer, byteOffset)) | uint32_t(VtrlGetWord(buffer, byteOffset + 2)) << 16;
}

void get_Buf_Value(const uint8_t *buffer, unsigned width, uint32_t *out, unsigned byteOffset)
{
    switch (width) {
    case 1: *out = VtrlGetByte(buffer, byteOffset); break;
    case 2: *out = VtrlGetWord(buffer, byteOffset); break;
    case 4: *out = VtrlGetLong(buffer, byteOffset); break;
    default: break;
    }
}

// Word 83, for example, is bytes 166 and 167.
uint16_t VtrlIdWord(const uint8_t *identify, unsigned n) { return VtrlGetWord(identify, 2 * size_t(n)); }

bool VtrlIdBit(const uint8_t *identify, unsigned n, unsigned b) { return (VtrlIdWord(identify, n) >> b) & 1; }

uint64_t VtrlIdWords(const uint8_t *identify, unsigned first, unsigned count)
{
    uint64_t v = 0;
    // The cap at four words keeps the shift below 64 bits, which would be undefined. Example: word
    // 60 = 0x5000 and word 61 = 0x0001 give 0x15000 sectors.
    for (unsigned i = 0; i < count && i < 4; ++i) v |= uint64_t(VtrlIdWord(identify, first + i)) << (16 * i);
    return v;
}

uint64_t VtrlIdWorldWideName(const uint8_t *identify)
{
    uint64_t wwn = 0;
    // Each step shifts the earlier words up, so word 108 ends in bits 63:48. This is the reverse
    // of the order VtrlIdWords uses.
    for (unsigned w = 108; w <= 111; ++w) wwn = wwn << 16 | VtrlIdWord(identify, w);
    return wwn;
}

uint32_t VtrlIdentifyOui(const uint8_t *identify)
{
    // Shifting word 108 left by 12 and masking to 24 bits puts its bits 11:0 in bits 23:12. Word
    // 109 shifted right by 4 fills bits 11:0. Example: 0x5001 and 0xB4A0 give 0x001B4A.
    return ((uint32_t(VtrlIdWord(identify, 108)) << 12) & 0xFFFFFF) | (VtrlIdWord(identify, 109) >> 4);
}

void VtrlIdentifyText(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length,
                      bool trimLeading)
{
    // With no room even for a terminator, nothing is written.
    if (!out || outSize == 0) return;
    // Every later early return therefore leaves an empty string.
    out[0] = '\0';
    if (!identify || byteOffset >= kIdentifyBytes) return;
    if (length > kIdentifyBytes - byteOffset) length = static_cast<unsigned>(kIdentifyBytes - byteOffset);
    // One byte is kept back for the terminator.
    if (length > outSize - 1) length = static_cast<unsigned>(outSize - 1);
    // Each pass copies a whole byte pair, so an odd length drops its last byte. For example,
    // outSize 8 allows 7 characters, which becomes 6.
    length &= ~1u;
    for (unsigned i = 0; i < length; i += 2) {
        // ATA text stores the first character of each word in its high byte, so every pair is
        // swapped.
        out[i] = static_cast<char>(identify[byteOffset + i + 1]);
        out[i + 1] = static_cast<char>(identify[byteOffset + i]);
    }
    // Fields are padded with blanks, by some drives with NUL bytes.
    size_t end = length;
    while (end > 0 && (out[end - 1] == ' ' || out[end - 1] == '\0')) --end;
    size_t begin = 0;
    if (trimLeading)
        while (begin < end && out[begin] == ' ') ++begin;
    for (size_t i = begin; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        // Only the kept range is rewritten. Trimming first means padding bytes never turn into
        // '?'.
        if (c < 0x20 || c > 0x7E) out[i] = '?';
    }
    // Source and destination overlap when leading blanks were skipped, so memmove is required
    // rather than memcpy.
    memmove(out, out + begin, end - begin);
    out[end - begin] = '\0';
}

void get_Identify_Str(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length)
{
    VtrlIdentifyText(identify, out, outSize, byteOffset, length, true);
}

uint64_t VtrlIdUserSectors(const uint8_t *identify)
{
    // Bit 10 of word 83 selects the 64-bit count in words 100-103 over the 32-bit count in words
    // 60-61.
    return VtrlIdBit(identify, 83, 10) ? VtrlIdWords(identify, 100, 4) : VtrlIdWords(identify, 60, 2);
}

namespace {

// Word 106 carries information only with bit 14 set and bit 15 clear.
bool word106Valid(const uint8_t *identify) { return (VtrlIdWord(identify, 106) & 0xC000) == 0x4000; }

}  // namespace

uint32_t VtrlIdLogicalSectorBytes(const uint8_t *identify)
{
    if (!word106Valid(identify) || !VtrlIdBit(identify, 106, 12)) return 512;
    // Words 117-118 count 16-bit words; a value that makes no sector is not believed.
    const uint64_t words = VtrlIdWords(identify, 117, 2);
    // 256 words is a 512-byte sector and 1<<20 words is 2 MiB. Example: 2048 words give 4096
    // bytes.
    if (words < 256 || words > (1u << 20)) return 512;
    return static_cast<uint32_t>(words * 2);
}

uint32_t VtrlIdPhysicalSectorBytes(const uint8_t *identify)
{
    const uint32_t logical = VtrlIdLogicalSectorBytes(identify);
    if (!word106Valid(identify) || !VtrlIdBit(identify, 106, 13)) return logical;
    // The low nibble of word 106 is log2 of the logical sectors per physical sector. For example,
    // 3 with 512-byte logical sectors gives 4096.
    const uint64_t physical = uint64_t(logical) << (VtrlIdWord(identify, 106) & 0x0F);
    // A result above 1 GiB falls back to the logical size.
    return physical > (1u << 30) ? logical : static_cast<uint32_t>(physical);
}

std::string VtrlCapacityText(uint64_t bytes)
{
    char out[32];
    // The thresholds are decimal: 500107862016 bytes prints as "500.1 GB".
    if (bytes >= 1000000000000ULL)
        snprintf(out, sizeof out, "%.2f TB", double(bytes) / 1e12);
    else if (bytes >= 1000000000ULL)
        snprintf(out, sizeof out, "%.1f GB", double(bytes) / 1e9);
    else
        snprintf(out, sizeof out, "%.1f MB", double(bytes) / 1e6);
    return out;
}
