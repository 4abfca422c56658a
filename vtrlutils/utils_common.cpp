/*
 * Small helpers with no shared state: bit tests and bit-field extraction from bytes and words,
 * byte-pair swapping and trimming of fixed-width character fields, little- and big-endian packing
 * of byte arrays, LBA to CHS conversion, a hex dump sent to the trace, and case-insensitive
 * compare, search and integer parsing. The hex dump builds its whole text in one heap buffer
 * through BoundedText, which clips every append at the buffer's end, then traces it in a single
 * call and frees it.
 */
#include "utils_common.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

bool isWhiteSpace(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// -1 for any character that is not a digit of the chosen base; hex letters count, in either case,
// only when hex is set.
int digitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr u32 kMaxDumpBytes = 4096;
constexpr u32 kDumpRowBytes = 16;

}  // namespace

VTRL_BOOL isNthBitSet(u8 byte, u8 nthbit)
{
    return nthbit < 8 && ((byte >> nthbit) & 1) ? VTRL_TRUE : VTRL_FALSE;
}

VTRL_BOOL isNthBitOfWordSet(u16 word, u8 nthbit)
{
    return nthbit < 16 && ((word >> nthbit) & 1) ? VTRL_TRUE : VTRL_FALSE;
}

// Bits startBitIndex to endBitIndex inclusive, with the end clipped to 15; e.g. 0xABCD with start
// 4 and end 7 gives width 4 and (0xABC) & 0xF = 0xC. A reversed range or a start past 15 gives 0.
u32 getPartialWord(u16 *word, u8 startBitIndex, u8 endBitIndex)
{
    if (!word || endBitIndex < startBitIndex || startBitIndex > 15) return 0;
    if (endBitIndex > 15) endBitIndex = 15;
    u32 width = endBitIndex - startBitIndex + 1u;
    return (static_cast<u32>(*word) >> startBitIndex) & ((1u << width) - 1u);
}

u32 getPartialByte(u8 *byte, u8 startBitIndex, u8 endBitIndex)
{
    if (!byte || endBitIndex < startBitIndex || startBitIndex > 7) return 0;
    if (endBitIndex > 7) endBitIndex = 7;
    u32 width = endBitIndex - startBitIndex + 1u;
    return (static_cast<u32>(*byte) >> startBitIndex) & ((1u << width) - 1u);
}

// Exchanges the two bytes of each word, so 0x1234 becomes 0x3412; the same array may be both
// source and destination, as each word is read before it is written.
void WordArraySwap(u16 *wordArray, u16 *swappedWordArray, u32 sizeInWords)
{
    if (!wordArray || !swappedWordArray) return;
    for (u32 i = 0; i < sizeInWords; i++) {
        u16 w = wordArray[i];
        swappedWordArray[i] = static_cast<u16>((w >> 8) | (w << 8));
    }
}

// dest must hold size + 1 bytes, because the blank and then the terminator are written at
// dest[size]. The result is the trimmed length; an all-blank field becomes an empty string and 0.
u32 TrimBothEndSpaces(u8 *dest, u32 size)
{
    if (!dest) {
        UtilsTraceFunction(LEVEL_DEBUG, "One or more input parameter in NULL");
        return 0;
    }
    dest[size] = ' ';
    u32 start = 0;
    while (start < size && isWhiteSpace(dest[start])) start++;
    if (start == size) {
        dest[0] = '\0';
        return 0;
    }
    // Trace for "  ab " with size 5: start stops at 2; end goes from 6 past the blanks at 5 and 4
    // to 4, so the length is 2 and "ab" moves to the front.
    u32 end = size + 1;  // the run includes the blank at dest[size]
    while (end > start && isWhiteSpace(dest[end - 1])) end--;
    u32 length = end - start;
    if (start > 0) memmove(dest, dest + start, length);
    dest[length] = '\0';
    return length;
}

// Output needs size + 1 bytes for the terminator; each byte pair is exchanged, so "BA" becomes
// "AB". With trim the trimmed length is returned, otherwise size.
u32 U8ArrayTrimAndSwap(u8 *u8Array, u8 *trimmedSwappedU8Array, u32 size, VTRL_BOOL trim)
{
    if (!u8Array || !trimmedSwappedU8Array) {
        UtilsTraceFunction(LEVEL_DEBUG, "One or more input parameter in NULL");
        return 0;
    }
    for (u32 i = 0; i + 1 < size; i += 2) {
        u8 first = u8Array[i];
        trimmedSwappedU8Array[i] = u8Array[i + 1];
        trimmedSwappedU8Array[i + 1] = first;
    }
    // An odd last byte has no partner; it stays where it was.
    if (size % 2) trimmedSwappedU8Array[size - 1] = u8Array[size - 1];
    if (trim == VTRL_TRUE) return TrimBothEndSpaces(trimmedSwappedU8Array, size);
    trimmedSwappedU8Array[size] = '\0';
    return size;
}

// Little-endian: {0x34, 0x12} packs to 0x1234.
void packU8ArrayIntoU16(u16 *u16Val, u8 *u8Array)
{
    if (!u16Val || !u8Array) return;
    *u16Val = static_cast<u16>(u8Array[0] | (u8Array[1] << 8));
}

void packU8ArrayIntoU32(u32 *u32Val, u8 *u8Array)
{
    if (!u32Val || !u8Array) return;
    u32 v = 0;
    // Walking down from the last byte leaves u8Array[0] lowest: {01, 02, 03, 04} gives 0x04030201.
    for (int i = 3; i >= 0; i--) v = (v << 8) | u8Array[i];
    *u32Val = v;
}

void packU8ArrayIntoU64(u64 *u64Val, u8 *u8Array)
{
    if (!u64Val || !u8Array) return;
    u64 v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | u8Array[i];
    *u64Val = v;
}

void packU8ArrayIntoU64WWN(u64 *u64Val, u8 *u8Array)
{
    if (!u64Val || !u8Array) return;
    u64 v = 0;
    // Big-endian, unlike the packers above: the first byte ends up most significant.
    for (int i = 0; i < 8; i++) v = (v << 8) | u8Array[i];
    *u64Val = v;
}

// Geometry of 255 sectors per track and 15 heads, sectors counted from 1; LBA 1000 gives track 3,
// sector 236, head 3, cylinder 0. The track wraps at 65536 before the cylinder is taken.
void getCHS_From_28BitLBA(u32 _28BitLBA, u8 *sectorNum, u16 *cylinderNum, u8 *headNum)
{
    if (!sectorNum || !cylinderNum || !headNum) return;
    u32 track = _28BitLBA / 255;
    *sectorNum = static_cast<u8>(_28BitLBA % 255 + 1);
    *headNum = static_cast<u8>(track % 15);
    *cylinderNum = static_cast<u16>((track % 65536) / 15);
}

namespace {

// Appends to a fixed text without ever passing its end.
struct BoundedText {
    char *data;
    size_t capacity;
    size_t length = 0;

    void append(const char *piece, size_t pieceLength)
    {
        // Cuts the piece so that the terminator still fits inside capacity.
        if (length + pieceLength >= capacity) pieceLength = capacity - 1 - length;
        memcpy(data + length, piece, pieceLength);
        length += pieceLength;
        data[length] = '\0';
    }
    void append(const char *piece) { append(piece, strlen(piece)); }
    // True once no further character fits before the terminator.
    bool full() const { return length + 1 >= capacity; }
};

}  // namespace

// Dumps at most 4096 bytes, 16 to a row, each row labelled with its offset and followed by a
// printable-character column; the column-number header is written only when there is more than one
// row.
void dumpData(u8 *dataBuffer, u32 dataBufferSize)
{
    u32 count = dataBufferSize > kMaxDumpBytes ? kMaxDumpBytes : dataBufferSize;
    UtilsTraceFunction(LEVEL_DEBUG, "No. of Bytes Dumped  : %u", count);
    if (!dataBuffer || count == 0) return;

    // Sized from the layout: the header, then per row "\nByte %-7d: ", three characters a byte,
    // and the character column of two blanks and up to 16 characters.
    constexpr size_t kHeaderLength = 2 + 14 + 3 * kDumpRowBytes + 1;
    constexpr size_t kRowLength = 15 + 3 * kDumpRowBytes + 2 + kDumpRowBytes;
    u32 rows = (count + kDumpRowBytes - 1) / kDumpRowBytes;
    // For 20 bytes: 2 rows, so 65 + 2 * 81 + 1 = 228 bytes.
    size_t capacity = kHeaderLength + rows * kRowLength + 1;
    char *buffer = static_cast<char *>(malloc(capacity));
    if (!buffer) return;
    BoundedText text{buffer, capacity};
    text.data[0] = '\0';

    char piece[32];
    if (count > kDumpRowBytes) {
        text.append("\n\n              ");
        for (u32 column = 1; column <= kDumpRowBytes; column++) {
            snprintf(piece, sizeof piece, "%3u", column);
            text.append(piece);
        }
        text.append("\n");
    }
    char characters[2 + kDumpRowBytes + 1] = "";
    size_t characterCount = 0;
    for (u32 i = 0; i < count && !text.full(); i++) {
        if (i % kDumpRowBytes == 0) {
            // The previous row's character column is flushed as each new row starts; on the first
            // row it is still empty.
            text.append(characters, characterCount);
            characters[0] = characters[1] = ' ';
            characterCount = 2;
            snprintf(piece, sizeof piece, "\nByte %-7d: ", static_cast<int>(i));
            text.append(piece);
        }
        u8 b = dataBuffer[i];
        snprintf(piece, sizeof piece, "%02x ", b);
        text.append(piece);
        // Bytes of 0x80 and up, blanks and control characters show as '.'.
        characters[characterCount++] = (b < 0x80 && isgraph(b)) ? static_cast<char>(b) : '.';
    }
    text.append(characters, characterCount);
    UtilsTraceFunction(LEVEL_DEBUG, "%s", text.data);
    free(buffer);
}

// Case-insensitive; two null strings are equal, a single null gives -1. On a mismatch the
// difference of the original characters is returned.
int UtilsStrCompare(char *pcSrc, char *pcDst)
{
    if (!pcSrc || !pcDst) return pcSrc == pcDst ? 0 : -1;
    size_t i = 0;
    for (;; i++) {
        unsigned char a = static_cast<unsigned char>(pcSrc[i]);
        unsigned char b = static_cast<unsigned char>(pcDst[i]);
        if (toupper(a) != toupper(b)) return pcSrc[i] - pcDst[i];
        if (a == '\0') return 0;
    }
}

// Pointer to the first case-insensitive match in sourceString; an empty subString matches at its
// start, and the scan stops at the source's terminator.
char *UtilsStrIgnoreCaseStr(char *sourceString, char *subString)
{
    if (!sourceString || !subString) return nullptr;
    size_t needle = strlen(subString);
    for (char *start = sourceString;; start++) {
        size_t k = 0;
        while (k < needle && start[k] &&
               toupper(static_cast<unsigned char>(start[k])) == toupper(static_cast<unsigned char>(subString[k])))
            k++;
        if (k == needle) return start;
        if (!*start) return nullptr;
    }
}

// Every character must be a digit of the base, with no sign or prefix; a value above INT_MAX
// fails. "7f" with hex allowed gives 127.
int UtilsConvertToInteger(const char *numberString, int *value, int allowHexaChars)
{
    if (!numberString || !value || !*numberString) return -1;
    bool hex = allowHexaChars != 0;
    long long base = hex ? 16 : 10;
    long long result = 0;
    for (const char *p = numberString; *p; p++) {
        int digit = digitValue(*p, hex);
        if (digit < 0) return -1;
        result = result * base + digit;
        if (result > INT_MAX) return -1;
    }
    *value = static_cast<int>(result);
    return 0;
}

int UtilsSnprintf(char *buffer, unsigned int sizeOfBuffer, const char *format, ...)
{
    if (!format) return -1;
    // With no buffer, vsnprintf is given size 0 and only the needed length comes back.
    if (!buffer) sizeOfBuffer = 0;
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, sizeOfBuffer, format, args);
    va_end(args);
    return length;
}

VTRL_STATUS UtilsGetEnv(char *envVarName, char *envVarValue, unsigned char inputLength)
{
    if (!envVarName || !envVarValue || inputLength == 0) return VTRL_STATUS_INVALID_PARAMETER;
    const char *value = getenv(envVarName);
    if (!value) return VTRL_STATUS_FAILURE;
    // A longer value is cut to inputLength - 1 characters.
    snprintf(envVarValue, inputLength, "%s", value);
    return VTRL_STATUS_SUCCESS;
}
