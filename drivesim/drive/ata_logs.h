// What the SMART, self-test and log families share: the self-test fields of the SMART data
// page and the self-test log pages (ata_selftest.cpp).
#pragma once

#include <cstdint>

#include "drive/ata_drive.h"

namespace drivesim {

// Settles a background self-test whose time has come, then fills the SMART data page's
// off-line and self-test fields (bytes 362-376).
void selfTestDataFields(AtaDrive &drive, uint8_t *page);
// The SMART self-test log (log 06h) or the extended self-test log (log 07h, one page).
void selfTestLogPage(AtaDrive &drive, bool extended, uint8_t *page);
// Drive life in hours, as the logs stamp their entries.
uint16_t lifeHours(AtaDrive &drive);

// The maker's SATA PHY configuration log A2h (vendor_phy_log.cpp): present on drives whose
// profile says so; one 512-byte page read; one page written (false: the drive aborts).
bool phyConfigLogPresent(AtaDrive &drive);
void phyConfigLogPage(AtaDrive &drive, unsigned page, uint8_t *out);
bool phyConfigLogWrite(AtaDrive &drive, unsigned page, const uint8_t *data);

}  // namespace drivesim
