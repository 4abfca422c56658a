// The drive's TCG Opal 2 TPer behind TRUSTED SEND/RECEIVE (tcg_tper.cpp): drive keys, and the
// Security page of the IDENTIFY DEVICE data log, which says whether the drive supports the
// Trusted Computing feature set.
#pragma once

#include <cstdint>
#include <string>

#include "drive/ata_drive.h"

namespace drivesim {

// opal (0/1, default 0): the drive has the TPer. opal_psid: the PSID on its label (32
// characters). opal_activated (default 1): the Locking SP's life cycle at first use is
// Manufactured (else Manufactured-Inactive). opal_locked (default 0): a locking range is locked.
// opal_psid_enabled (default 1). opal_comid (default 0x7FFE): the TPer's one ComID. opal_tsn
// (default 0x1001): the first session number it gives out. opal_edrive (default 0): protocol
// EEh (IEEE 1667) listed too. opal_pending_polls (default 0): IF-RECVs that find a method's
// answer still in the making. opal_security_page (default 1): the IDENTIFY DEVICE data log
// has the Security page. true when the key is one of these (error set for a bad value).
bool setTcgKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
               bool &ok);

// Page 06h of that log (ACS-4 Security page), from the drive's IDENTIFY data.
void identifySecurityPage(AtaDrive &drive, uint8_t *page);
// The pages the IDENTIFY DEVICE data log (30h) lists in page 00h, ascending: 00h-03h on every
// drive, the Security page (06h) on drives with the TPer that keep it.
unsigned identifyDataLogPages(AtaDrive &drive, uint8_t (&pages)[8]);

}  // namespace drivesim
