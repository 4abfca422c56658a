// Reading the 512-byte structures a drive returns (IDENTIFY DEVICE, DEVICE CONFIGURATION
// IDENTIFY, logs, SMART data): little-endian values at byte offsets, IDENTIFY words, numbers
// made of several words, and text fields. Every reader of such data in the console comes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 512 bytes of IDENTIFY DEVICE data and room after it, zero.
constexpr size_t kIdDataSize = 560;
constexpr size_t kIdentifyBytes = 512;

// Unsigned 8-, 16- or 32-bit little-endian value at a byte offset of a buffer.
uint8_t VtrlGetByte(const uint8_t *buffer, size_t byteOffset);
uint16_t VtrlGetWord(const uint8_t *buffer, size_t byteOffset);
uint32_t VtrlGetLong(const uint8_t *buffer, size_t byteOffset);
// 1-, 2- or 4-byte little-endian value; other widths leave out untouched.
void get_Buf_Value(const uint8_t *buffer, unsigned width, uint32_t *out, unsigned byteOffset);

// IDENTIFY word n: the 16-bit little-endian value at byte 2n.
uint16_t VtrlIdWord(const uint8_t *identify, unsigned n);
// Bit b of IDENTIFY word n.
bool VtrlIdBit(const uint8_t *identify, unsigned n, unsigned b);
// count (1-4) words from word first as one number, the first word least significant: the
// capacity in words 60-61 and 100-103.
uint64_t VtrlIdWords(const uint8_t *identify, unsigned first, unsigned count);
// The World Wide Name in words 108-111, the first word the most significant.
uint64_t VtrlIdWorldWideName(const uint8_t *identify);
// The IEEE OUI inside the World Wide Name: bits 11:0 of word 108, then bits 15:4 of word 109.
uint32_t VtrlIdentifyOui(const uint8_t *identify);

// Text fields: byte offset and length in characters.
struct IdTextField {
    unsigned byteOffset, length;
};
constexpr IdTextField kIdSerial{20, 20};   // words 10-19
constexpr IdTextField kIdFirmware{46, 8};  // words 23-26
constexpr IdTextField kIdModel{54, 40};    // words 27-46

// Text field of IDENTIFY data: length/2 words from byteOffset, high byte first, then leading
// and trailing blanks removed. out must hold outSize bytes; the text is cut to fit. Bytes
// outside printable ASCII show as '?': a drive's text must not reach the terminal as control
// sequences.
void get_Identify_Str(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length);
// The same with the leading blanks kept when trimLeading is false.
void VtrlIdentifyText(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length,
                      bool trimLeading);

// User-addressable sectors: words 100-103 with the 48-bit feature set, else words 60-61.
uint64_t VtrlIdUserSectors(const uint8_t *identify);
// Bytes of a logical sector (words 106, 117-118; 512 unless the drive says otherwise) and of a
// physical sector (word 106: logical sectors per physical sector).
uint32_t VtrlIdLogicalSectorBytes(const uint8_t *identify);
uint32_t VtrlIdPhysicalSectorBytes(const uint8_t *identify);

// "500.1 GB", "2.00 TB": a capacity in bytes as drives are sold (powers of ten).
std::string VtrlCapacityText(uint64_t bytes);
