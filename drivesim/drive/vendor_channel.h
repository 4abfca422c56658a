// The maker's vendor command channel on LBA 256 (vendor_channel.cpp): drive keys.
#pragma once

#include <string>

#include "drive/drive_factory.h"

namespace drivesim {

// vendor_channel (0/1): the drive speaks the channel (default 0: LBA 256 is user data like any
// other sector). vendor_fs_sectors: the sector count the drive reports in a file's information,
// whatever the file holds (a drive that lies). vendor_status_marker (0/1): the status sector
// carries "STAT" (default 1). vendor_status_error: every command ends with this status.
// true when the key is one of these (error set for a bad value).
bool setVendorChannelKey(DriveProfile &profile, const std::string &key, const std::string &value,
                         std::string &error, bool &ok);

}  // namespace drivesim
