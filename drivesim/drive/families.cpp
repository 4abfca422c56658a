/*
 * Fills the command table with every command family of the ATA drive model. The order is fixed:
 * registerIdentifyOverrides comes last, so the profile's IDENTIFY word overrides follow every
 * other identify hook.
 */
#include "drive/families.h"

namespace drivesim {

void registerAllFamilies(CommandTable &table)
{
    registerIdentifyFamily(table);
    registerReadWriteFamily(table);
    registerSmartFamily(table);
    registerPowerFamily(table);
    registerSelfTestFamily(table);
    registerLogFamily(table);
    registerSecurityFamily(table);
    registerSanitizeFamily(table);
    registerDsmFamily(table);
    registerMicrocodeFamily(table);
    registerSataFeatureFamily(table);
    registerVendorChannelFamily(table);
    registerTcgFamily(table);
    registerCapacityFamily(table);
    registerSetFeaturesFamily(table);
    registerDcoFamily(table);
    registerIdentifyOverrides(table);  // keep last
}

}  // namespace drivesim
