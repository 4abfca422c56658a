// Byte, bit and string helpers shared by the device library.
#pragma once

#include "vtrl_types.h"

VTRL_BOOL isNthBitSet(u8 byte, u8 nthbit);
VTRL_BOOL isNthBitOfWordSet(u16 word, u8 nthbit);
// Bits startBitIndex..endBitIndex (inclusive), shifted down; 0 when end < start.
u32 getPartialWord(u16 *word, u8 startBitIndex, u8 endBitIndex);
u32 getPartialByte(u8 *byte, u8 startBitIndex, u8 endBitIndex);

// Exchanges the bytes of each word; the arrays may be the same.
void WordArraySwap(u16 *wordArray, u16 *swappedWordArray, u32 sizeInWords);
// Trims white space from both ends of the size-byte field; dest needs size + 1 bytes.
u32 TrimBothEndSpaces(u8 *dest, u32 size);
// ATA string field to C string; the output needs size + 1 bytes.
u32 U8ArrayTrimAndSwap(u8 *u8Array, u8 *trimmedSwappedU8Array, u32 size, VTRL_BOOL trim);

// Little-endian packers; the WWN form is big-endian.
void packU8ArrayIntoU16(u16 *u16Val, u8 *u8Array);
void packU8ArrayIntoU32(u32 *u32Val, u8 *u8Array);
void packU8ArrayIntoU64(u64 *u64Val, u8 *u8Array);
void packU8ArrayIntoU64WWN(u64 *u64Val, u8 *u8Array);

// 255 sectors per track, 15 heads.
void getCHS_From_28BitLBA(u32 _28BitLBA, u8 *sectorNum, u16 *cylinderNum, u8 *headNum);

// Hexadecimal and character dump of at most 4096 bytes into the trace at LEVEL_DEBUG.
void dumpData(u8 *dataBuffer, u32 dataBufferSize);

int UtilsStrCompare(char *pcSrc, char *pcDst);
char *UtilsStrIgnoreCaseStr(char *sourceString, char *subString);
// Digits only (hexadecimal when allowHexaChars); 0 stored, -1 refused or out of int range.
int UtilsConvertToInteger(const char *numberString, int *value, int allowHexaChars);
int UtilsSnprintf(char *buffer, unsigned int sizeOfBuffer, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
VTRL_STATUS UtilsGetEnv(char *envVarName, char *envVarValue, unsigned char inputLength);
