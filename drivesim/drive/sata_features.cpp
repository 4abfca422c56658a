// SET FEATURES - enable/disable SATA feature (10h/90h, the feature in COUNT): DMA Setup FIS
// auto-activation (02h), device-initiated power management (03h), software settings
// preservation (06h), device automatic Partial to Slumber transitions (07h) and Device Sleep
// (09h), each only when IDENTIFY word 78 reports it. Word 79
// shows what is enabled; the settings hold until the next power cycle, which restores the
// power-on defaults (SATA 3.x).
#include <cstdlib>
#include <string>

#include "drive/families.h"
#include "drive/settings_features.h"

namespace drivesim {

namespace {

constexpr uint8_t kSetFeatures = 0xEF, kEnableSata = 0x10, kDisableSata = 0x90;
constexpr uint16_t kDevslpBit = 0x0100;
constexpr char kEnabledKey[] = "sata_features_enabled";

struct SataFeature {
    uint8_t count;
    uint16_t bit;  // in words 78 and 79
};
constexpr SataFeature kFeatures[] = {{0x02, 0x0004}, {0x03, 0x0008}, {0x06, 0x0040}, {0x07, 0x0080}, {0x09, kDevslpBit}};

uint16_t powerOnDefaults(const AtaDrive &drive)
{
    return uint16_t(0x0040 | (drive.profile().devslpEnabled ? kDevslpBit : 0));
}

uint16_t enabledNow(const AtaDrive &drive)
{
    std::string saved = drive.state(kEnabledKey);
    return saved.empty() ? powerOnDefaults(drive) : uint16_t(std::strtoul(saved.c_str(), nullptr, 10));
}

uint16_t supportedWord(AtaDrive &drive)
{
    uint8_t id[512];
    drive.identifyData(id);
    return uint16_t(id[2 * 78] | id[2 * 78 + 1] << 8);
}

AtaOutcome setSataFeature(AtaDrive &drive, const Taskfile &tf, bool enable)
{
    for (const SataFeature &f : kFeatures) {
        if (f.count != uint8_t(tf.count))
            continue;
        if (!(supportedWord(drive) & f.bit))
            return ataAbort(tf);
        uint16_t enabled = enabledNow(drive);
        enabled = enable ? uint16_t(enabled | f.bit) : uint16_t(enabled & ~f.bit);
        return drive.setState(kEnabledKey, std::to_string(enabled)) ? ataSuccess(tf) : ataAbort(tf);
    }
    return ataAbort(tf);
}

AtaOutcome enableSataFeature(AtaDrive &drive, const Taskfile &tf, DataPort &) { return setSataFeature(drive, tf, true); }
AtaOutcome disableSataFeature(AtaDrive &drive, const Taskfile &tf, DataPort &) { return setSataFeature(drive, tf, false); }

void reportSataFeatures(AtaDrive &drive, uint16_t *w)
{
    if (drive.profile().devslp)
        w[78] |= kDevslpBit;
    if (settingsKeyNumber(drive, "daps", 0)) {
        w[76] |= 0x4000;  // ACS reports device automatic Partial to Slumber in both words
        w[78] |= 0x0080;
    }
    uint16_t enabled = enabledNow(drive);
    for (const SataFeature &f : kFeatures)
        w[79] = uint16_t((w[79] & ~f.bit) | (w[78] & enabled & f.bit));
}

void restoreDefaults(AtaDrive &drive) { drive.setState(kEnabledKey, ""); }

}  // namespace

void registerSataFeatureFamily(CommandTable &table)
{
    table.addSubcommand(kSetFeatures, kEnableSata, enableSataFeature);
    table.addSubcommand(kSetFeatures, kDisableSata, disableSataFeature);
    table.addIdentifyHook(reportSataFeatures);
    table.addPowerCycleHook(restoreDefaults);
}

}  // namespace drivesim
