// The ATA command families. Each lives in its own file and registers its opcodes, guards
// and IDENTIFY hooks here; a new family adds its file and one line in families.cpp.
#pragma once

#include <string>

#include "drive/ata_drive.h"

namespace drivesim {

void registerIdentifyFamily(CommandTable &table);   // ata_identify.cpp
void registerReadWriteFamily(CommandTable &table);  // ata_rw.cpp
void registerSmartFamily(CommandTable &table);      // ata_smart.cpp
void registerPowerFamily(CommandTable &table);      // ata_power.cpp
void registerDcoFamily(CommandTable &table);        // dco.cpp
// The profile's IDENTIFY word overrides (dco.cpp): registered last, after every family's hook.
void registerIdentifyOverrides(CommandTable &table);
void registerSelfTestFamily(CommandTable &table);       // ata_selftest.cpp
void registerLogFamily(CommandTable &table);            // ata_logs.cpp
void registerSecurityFamily(CommandTable &table);       // ata_security.cpp
void registerSanitizeFamily(CommandTable &table);       // ata_sanitize.cpp
void registerDsmFamily(CommandTable &table);            // ata_dsm.cpp
void registerMicrocodeFamily(CommandTable &table);      // microcode.cpp
void registerSataFeatureFamily(CommandTable &table);    // sata_features.cpp
void registerVendorChannelFamily(CommandTable &table);  // vendor_channel.cpp
void registerTcgFamily(CommandTable &table);            // tcg_tper.cpp
void registerCapacityFamily(CommandTable &table);       // ata_capacity.cpp
void registerSetFeaturesFamily(CommandTable &table);    // ata_set_features.cpp

// The drive key smart_attributes (ata_smart.cpp): true when the key is it (error set for a bad
// value, ok false).
bool setSmartKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
                 bool &ok);

}  // namespace drivesim
