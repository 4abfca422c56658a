#include "idwords.h"

#include <cstring>

uint8_t VtrlGetByte(const uint8_t *buffer, size_t byteOffset) { return buffer[byteOffset]; }

uint16_t VtrlGetWord(const uint8_t *buffer, size_t byteOffset)
{
    return static_cast<uint16_t>(buffer[byteOffset] | buffer[byteOffset + 1] << 8);
}

uint32_t VtrlGetLong(const uint8_t *buffer, size_t byteOffset)
{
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

uint16_t VtrlIdWord(const uint8_t *identify, unsigned n) { return VtrlGetWord(identify, 2 * size_t(n)); }

bool VtrlIdBit(const uint8_t *identify, unsigned n, unsigned b) { return (VtrlIdWord(identify, n) >> b) & 1; }

uint64_t VtrlIdWords(const uint8_t *identify, unsigned first, unsigned count)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < count && i < 4; ++i) v |= uint64_t(VtrlIdWord(identify, first + i)) << (16 * i);
    return v;
}

uint64_t VtrlIdWorldWideName(const uint8_t *identify)
{
    uint64_t wwn = 0;
    for (unsigned w = 108; w <= 111; ++w) wwn = wwn << 16 | VtrlIdWord(identify, w);
    return wwn;
}

uint32_t VtrlIdentifyOui(const uint8_t *identify)
{
    return ((uint32_t(VtrlIdWord(identify, 108)) << 12) & 0xFFFFFF) | (VtrlIdWord(identify, 109) >> 4);
}

void VtrlIdentifyText(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length,
                      bool trimLeading)
{
    if (!out || outSize == 0) return;
    out[0] = '\0';
    if (!identify || byteOffset >= kIdentifyBytes) return;
    if (length > kIdentifyBytes - byteOffset) length = static_cast<unsigned>(kIdentifyBytes - byteOffset);
    if (length > outSize - 1) length = static_cast<unsigned>(outSize - 1);
    length &= ~1u;
    for (unsigned i = 0; i < length; i += 2) {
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
        if (c < 0x20 || c > 0x7E) out[i] = '?';
    }
    memmove(out, out + begin, end - begin);
    out[end - begin] = '\0';
}

void get_Identify_Str(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length)
{
    VtrlIdentifyText(identify, out, outSize, byteOffset, length, true);
}
