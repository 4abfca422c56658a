// Profile keys and shared state of the erase-related command families (ATA Security,
// Sanitize, DATA SET MANAGEMENT TRIM), and the gate that keeps media commands away from a
// drive that is locked or sanitizing.
#pragma once

#include <cstdint>
#include <string>

#include "drive/ata_drive.h"

namespace drivesim {

// A bench-file drive key of these families: true when the key is one of theirs (with error
// set for a bad value), false for a key they do not know.
bool setEraseFeatureKey(DriveProfile &profile, const std::string &key, const std::string &value,
                        std::string &error, bool &ok);

// The value of such a key as the bench file gave it, or the fallback.
std::string eraseFeature(const DriveProfile &profile, const std::string &key, const std::string &fallback);
uint64_t eraseFeatureNumber(const DriveProfile &profile, const std::string &key, uint64_t fallback);
// A bench-file number as these keys take it: decimal or 0x hexadecimal, at most max.
bool parseFeatureNumber(const std::string &text, uint64_t max, uint64_t &out);

// A drive that answers every erase (SECURITY ERASE UNIT, a sanitize, a PSID revert, TRIM) as
// done and changes nothing: the drive key erase_lies.
bool eraseLies(const DriveProfile &profile);
// Empties the whole media for an erase, unless the drive keeps its data through erases whose
// state it otherwise changes as it should (the drive key erase_keeps_data). False on failure.
bool eraseMedia(AtaDrive &drive);

// Whether the Security feature set has the drive locked (media access refused).
bool securityLocked(AtaDrive &drive);
// What a TPer revert does to the ATA Security feature set of a drive that ties the two
// together: the user password goes and security is disabled.
void securityDisabledByRevert(AtaDrive &drive);
// Whether a sanitize operation runs or failed (most commands refused); completes a finished
// operation first.
bool sanitizeBlocksCommands(AtaDrive &drive);

// Time an erase time word (IDENTIFY 89/90) announces, in nanoseconds: bit 15 selects the
// extended format (bits 14:0) over the short one (bits 7:0, 255 meaning more than 508 min).
uint64_t eraseTimeNs(uint16_t word);

}  // namespace drivesim
