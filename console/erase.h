// Drive operations that erase: security erase, sanitize, whole-drive TRIM.
#pragma once

#include <cstdint>

// Security erase (mode 0: normal erase; hotplugPrompt 1: ask for a hot-plug while frozen).
int VtrlDoSecurityEraseUnit(int fd, int mode, int hotplugPrompt);
// Set when no other erase may run in place of the last security erase: the operator answered
// "no" (or input ended) at one of its prompts, its outcome could not be read, or the drive kept
// the password set for it.
extern bool securityEraseBarsFallback;

int do_Sanitize_Device(int fd);
// 1 in progress, 2 frozen, 4 completed without error, 3 none of these, -1 status failed.
int sanitize_check_status(int fd);
int perform_sanitize_block_erase(int fd);
int perform_sanitize_overwrite(int fd);
int perform_sanitize_crypto_scramble(int fd);

struct TrimRange {
    uint64_t lba;
    uint16_t length;
};
constexpr uint32_t kTrimRangeSectors = 0xFFFF;
constexpr unsigned kTrimEntriesPerBlock = 64;

int do_Trim_All(int fd);
int do_Trim(int fd, const TrimRange *ranges, long long count);
// Fills the 512-byte block with the entries of ranges blockNumber*64 .. blockNumber*64+63
// (stopping at count); the rest of the block is left as it is.
void make_lba_range_entries(uint8_t *block, const TrimRange *ranges, long long blockNumber, long long count);

// The shell's `se` and `sanitize` on the selected drive.
int satacmnd_se();
int satacmnd_sanitize();
