// The bench's firmware images for DOWNLOAD MICROCODE. What a real drive accepts is its maker's
// secret; a bench drive accepts an image whose first 512-byte block is this header:
//   bytes  0-7   "BENCHFW1"
//   bytes  8-15  the firmware revision it carries, ASCII, padded with blanks
//   bytes 16-19  the image length in 512-byte blocks, header included (little-endian)
//   bytes 20-23  FNV-1a (32-bit) of every byte after the header block, up to that length
// Anything else is refused (command aborted), as a drive refuses a foreign image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drivesim {

inline constexpr char kFirmwareImageMagic[8] = {'B', 'E', 'N', 'C', 'H', 'F', 'W', '1'};

uint32_t firmwareImageHash(const uint8_t *data, size_t len, uint32_t hash = 0x811C9DC5u);

// An image of `bytes` bytes (at least 24) carrying `revision` (at most 8 characters): the
// header, then a pattern; the length field counts the last partial block, whose missing tail
// the host pads with zeros.
std::vector<uint8_t> makeFirmwareImage(const std::string &revision, size_t bytes);

}  // namespace drivesim
