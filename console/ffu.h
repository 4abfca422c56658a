// Firmware download: the image file is read whole into one buffer and sent with DOWNLOAD
// MICROCODE, in one command (mode 7) or in segments with offsets (mode 3).
#pragma once

#include <cstdint>

// Downloads the firmware file to the drive; 0 on success, else an error code.
int VtrlDoFwDownload(int fd, const char *path, uint8_t mode);

// Reads the file into a new zero-padded buffer of a multiple of 512 bytes (free() it);
// 0, 1 (too large to download at all), 2 (memory or read failure) or 12 (cannot open).
int VtrlReadFileToBuf(const char *path, uint32_t *size, uint8_t **buffer);
int VtrlDoFwDownloadOffset(int fd, int mixed, uint32_t size, uint8_t *buffer);
int VtrlDoFwDownloadSaveImmediate(int fd, uint32_t size, uint8_t *buffer);

// The shell's `ffu` (mode 7) and `ffuseg` (mode 3): the file name is the next token.
int satacmnd_ffu();
int satacmnd_ffuseg();

// Blocks per segmented command, from IDENTIFY words 235 (maximum) and 234 (minimum) and the
// host's transfer limit in sectors (0: not known).
uint32_t VtrlFwSegmentBlocks(const uint8_t *identify, uint32_t hostSectors = 0);
uint16_t getM310Version(const char *fwRev);
uint8_t charToHex(char c);
