// The drive's user capacity (Host Protected Area and Accessible Max Address Configuration,
// ata_capacity.cpp) and the power and cache settings SET FEATURES changes
// (ata_set_features.cpp): their drive keys and the capacity the other families obey.
#pragma once

#include <cstdint>
#include <string>

#include "drive/ata_drive.h"

namespace drivesim {

// hpa (default 0): the Host Protected Area feature set (IDENTIFY words 82/85 bit 10; READ NATIVE
// MAX ADDRESS EXT, SET MAX ADDRESS EXT). amac (default 0): Accessible Max Address
// Configuration (words 119/120 bit 8; GET NATIVE MAX ADDRESS EXT, SET ACCESSIBLE MAX ADDRESS
// EXT, FREEZE ACCESSIBLE MAX ADDRESS EXT). apm (default 0): Advanced Power Management (words
// 83/86 bit 3), apm_level (default 128; 0: disabled) its level at power-on (word 91).
// write_cache (default 1): the volatile write cache enabled at power-on (word 85 bit 5). daps
// (default 0): device automatic Partial to Slumber transitions (word 76 bit 14, word 78 bit 7;
// SET FEATURES 10h/90h COUNT 07h, word 79 bit 7). true when the key is one of these (error set
// for a bad value).
bool setSettingsKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
                    bool &ok);
uint64_t settingsKeyNumber(const AtaDrive &drive, const char *key, uint64_t fallback);

// Sectors a host may address now: the native capacity, or less after SET MAX.
uint64_t accessibleSectors(const AtaDrive &drive);

}  // namespace drivesim
