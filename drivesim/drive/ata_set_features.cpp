// SET FEATURES for the volatile write cache (02h enable, 82h disable; IDENTIFY word 82 bit 5
// supported, word 85 bit 5 enabled) and Advanced Power Management (05h with the level in COUNT,
// 85h disable; word 83 bit 3 supported, word 86 bit 3 enabled, word 91 bits 7:0 the level). ACS
// reserves the levels 00h and FFh: they are aborted. Settings hold until the next power cycle,
// which brings back the drive's power-on defaults.
#include <cstdlib>
#include <string>

#include "drive/families.h"
#include "drive/settings_features.h"

namespace drivesim {

namespace {

constexpr uint8_t kSetFeatures = 0xEF;
constexpr uint8_t kEnableWriteCache = 0x02, kDisableWriteCache = 0x82, kEnableApm = 0x05, kDisableApm = 0x85;
constexpr char kWriteCacheState[] = "write_cache_enabled", kApmState[] = "apm_level";
constexpr uint16_t kWriteCacheBit = 0x0020, kApmBit = 0x0008;

bool writeCacheEnabled(const AtaDrive &drive)
{
    const std::string saved = drive.state(kWriteCacheState);
    return saved.empty() ? settingsKeyNumber(drive, "write_cache", 1) != 0 : saved == "1";
}

bool hasApm(const AtaDrive &drive) { return settingsKeyNumber(drive, "apm", 0) != 0; }

// 0: APM disabled.
uint8_t apmLevel(const AtaDrive &drive)
{
    const std::string saved = drive.state(kApmState);
    return uint8_t(saved.empty() ? settingsKeyNumber(drive, "apm_level", 0x80) : std::strtoul(saved.c_str(), nullptr, 10));
}

bool writeCacheSupported(AtaDrive &drive)
{
    uint8_t id[512];
    drive.identifyData(id);
    return (id[2 * 82] & kWriteCacheBit) != 0;
}

AtaOutcome setWriteCache(AtaDrive &drive, const Taskfile &tf, bool enable)
{
    if (!writeCacheSupported(drive))
        return ataAbort(tf);
    return drive.setState(kWriteCacheState, enable ? "1" : "0") ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome enableWriteCache(AtaDrive &drive, const Taskfile &tf, DataPort &) { return setWriteCache(drive, tf, true); }
AtaOutcome disableWriteCache(AtaDrive &drive, const Taskfile &tf, DataPort &) { return setWriteCache(drive, tf, false); }

AtaOutcome enableApm(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    const uint8_t level = uint8_t(tf.count);
    if (!hasApm(drive) || level == 0x00 || level == 0xFF)
        return ataAbort(tf);
    return drive.setState(kApmState, std::to_string(level)) ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome disableApm(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    if (!hasApm(drive))
        return ataAbort(tf);
    return drive.setState(kApmState, "0") ? ataSuccess(tf) : ataAbort(tf);
}

void reportSettings(AtaDrive &drive, uint16_t *w)
{
    w[85] = uint16_t((w[85] & ~kWriteCacheBit) | ((w[82] & kWriteCacheBit) && writeCacheEnabled(drive) ? kWriteCacheBit : 0));
    if (!hasApm(drive))
        return;
    const uint8_t level = apmLevel(drive);
    w[83] |= kApmBit;
    w[86] = uint16_t((w[86] & ~kApmBit) | (level ? kApmBit : 0));
    w[91] = level;
}

void powerOnDefaults(AtaDrive &drive)
{
    for (const char *key : {kWriteCacheState, kApmState})
        if (!drive.state(key).empty())
            drive.setState(key, "");
}

}  // namespace

void registerSetFeaturesFamily(CommandTable &table)
{
    table.addSubcommand(kSetFeatures, kEnableWriteCache, enableWriteCache);
    table.addSubcommand(kSetFeatures, kDisableWriteCache, disableWriteCache);
    table.addSubcommand(kSetFeatures, kEnableApm, enableApm);
    table.addSubcommand(kSetFeatures, kDisableApm, disableApm);
    table.addIdentifyHook(reportSettings);
    table.addPowerCycleHook(powerOnDefaults);
}

}  // namespace drivesim
