// The user capacity a host may set below the native one: the Host Protected Area feature set
// (READ NATIVE MAX ADDRESS EXT 27h, SET MAX ADDRESS EXT 37h, as ACS-2 keeps them) and
// Accessible Max Address Configuration (78h: GET NATIVE MAX ADDRESS EXT 0000h, SET ACCESSIBLE
// MAX ADDRESS EXT 0001h, FREEZE ACCESSIBLE MAX ADDRESS EXT 0002h, ACS-3). IDENTIFY words 60-61,
// 100-103 and 230-233, READ CAPACITY and the sector commands follow the capacity set.
//
// SET MAX ADDRESS EXT must follow a successful READ NATIVE MAX ADDRESS EXT immediately (else
// ABRT); COUNT bit 0 (Volatile Value) set keeps the value over power cycles, and only one such
// setting is taken per power-on (a second gives IDNF, as does a value above the native
// maximum). A setting with the bit clear lasts until the next power cycle, which brings back the
// last kept one. Accessible Max Address settings are always kept; FREEZE refuses further ones
// until the next power cycle. The state lives in the drive's state.txt, since the bench machine
// is not powered off between runs of a program.
#include <algorithm>
#include <cstdlib>

#include "drive/erase_features.h"
#include "drive/families.h"
#include "drive/settings_features.h"

namespace drivesim {

namespace {

constexpr uint8_t kReadNativeMaxExt = 0x27, kSetMaxExt = 0x37, kAccessibleMax = 0x78;
constexpr uint8_t kGetNativeMax = 0x00, kSetAccessibleMax = 0x01, kFreezeAccessibleMax = 0x02;

// Keys kept across power cycles, and those a power cycle clears.
constexpr char kHpaMax[] = "hpa_max", kAmacMax[] = "amac_max";
constexpr char kHpaVolatileMax[] = "hpa_volatile_max", kHpaKeptSincePowerOn[] = "hpa_kept_since_power_on",
               kAmacFrozen[] = "amac_frozen";

struct KeySpec {
    const char *key;
    uint64_t max;
};
// hpa_sectors and amac_sectors: the capacity shown at first use, below the native one, as a
// maximum set before the bench began (the HPA one kept over power cycles).
const KeySpec kKeys[] = {{"hpa", 1}, {"amac", 1}, {"apm", 1}, {"apm_level", 0xFE}, {"write_cache", 1}, {"daps", 1}, {"hpa_sectors", 0xFFFFFFFFFFFFULL}, {"amac_sectors", 0xFFFFFFFFFFFFULL}};

bool stateSet(const AtaDrive &drive, const char *key) { return !drive.state(key).empty(); }
uint64_t stateLba(const AtaDrive &drive, const char *key) { return std::strtoull(drive.state(key).c_str(), nullptr, 10); }

uint64_t nativeMax(const AtaDrive &drive) { return drive.profile().sectors - 1; }

bool hasHpa(const AtaDrive &drive) { return settingsKeyNumber(drive, "hpa", 0) != 0; }
bool hasAmac(const AtaDrive &drive) { return settingsKeyNumber(drive, "amac", 0) != 0; }

AtaOutcome withLba(const Taskfile &tf, uint64_t lba)
{
    AtaOutcome out = ataSuccess(tf);
    out.lba = lba;
    out.device = 0x40;
    return out;
}

AtaOutcome readNativeMax(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    return hasHpa(drive) ? withLba(tf, nativeMax(drive)) : ataAbort(tf);
}

AtaOutcome setMax(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    if (!hasHpa(drive) || drive.previousCommand() != kReadNativeMaxExt || !drive.previousSucceeded())
        return ataAbort(tf);
    const uint64_t lba = tf.lba & 0xFFFFFFFFFFFFULL;
    if (lba > nativeMax(drive))
        return ataFailure(tf, ata_error::IDNF);
    bool kept = true;
    if (tf.count & 0x01) {
        if (stateSet(drive, kHpaKeptSincePowerOn))
            return ataFailure(tf, ata_error::IDNF);
        kept = drive.setState(kHpaMax, std::to_string(lba)) && drive.setState(kHpaVolatileMax, "") &&
               drive.setState(kHpaKeptSincePowerOn, "1");
    } else {
        kept = drive.setState(kHpaVolatileMax, std::to_string(lba));
    }
    return kept ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome getNativeMax(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    return (tf.feature >> 8) == 0 ? withLba(tf, nativeMax(drive)) : ataAbort(tf);
}

AtaOutcome setAccessibleMax(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    const uint64_t lba = tf.lba & 0xFFFFFFFFFFFFULL;
    if ((tf.feature >> 8) != 0 || stateSet(drive, kAmacFrozen) || lba > nativeMax(drive))
        return ataAbort(tf);
    return drive.setState(kAmacMax, std::to_string(lba)) ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome freezeAccessibleMax(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    if ((tf.feature >> 8) != 0)
        return ataAbort(tf);
    return drive.setState(kAmacFrozen, "1") ? ataSuccess(tf) : ataAbort(tf);
}

bool accessibleMaxGuard(AtaDrive &drive, const Taskfile &) { return hasAmac(drive); }

void reportCapacity(AtaDrive &drive, uint16_t *w)
{
    if (hasHpa(drive)) {
        w[82] |= 0x0400;
        w[85] |= 0x0400;
    }
    if (hasAmac(drive)) {
        w[119] |= 0x0100;
        w[120] |= 0x0100;
    }
    const uint64_t sectors = accessibleSectors(drive);
    const uint32_t sectors28 = uint32_t(std::min<uint64_t>(sectors, 0x0FFFFFFF));
    w[60] = uint16_t(sectors28);
    w[61] = uint16_t(sectors28 >> 16);
    for (int i = 0; i < 4; ++i) {
        w[100 + i] = uint16_t(sectors >> (16 * i));
        w[230 + i] = uint16_t(sectors >> (16 * i));
    }
}

void powerOn(AtaDrive &drive)
{
    for (const char *key : {kHpaVolatileMax, kHpaKeptSincePowerOn, kAmacFrozen})
        if (stateSet(drive, key))
            drive.setState(key, "");
}

}  // namespace

bool setSettingsKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
                    bool &ok)
{
    const KeySpec *found = nullptr;
    for (const KeySpec &k : kKeys)
        if (key == k.key)
            found = &k;
    if (!found)
        return false;
    uint64_t n = 0;
    ok = parseFeatureNumber(value, found->max, n);
    if (!ok) {
        error = "bad value \"" + value + "\" for drive key \"" + key + "\"";
        return true;
    }
    profile.extra += key + "=" + std::to_string(n) + "\n";
    return true;
}

uint64_t settingsKeyNumber(const AtaDrive &drive, const char *key, uint64_t fallback)
{
    return eraseFeatureNumber(drive.profile(), key, fallback);
}

uint64_t accessibleSectors(const AtaDrive &drive)
{
    const uint64_t native = drive.profile().sectors;
    uint64_t max = native - 1;
    if (stateSet(drive, kHpaVolatileMax))
        max = stateLba(drive, kHpaVolatileMax);
    else if (stateSet(drive, kHpaMax))
        max = stateLba(drive, kHpaMax);
    else if (stateSet(drive, kAmacMax))
        max = stateLba(drive, kAmacMax);
    else if (hasHpa(drive) && settingsKeyNumber(drive, "hpa_sectors", 0) != 0)
        max = settingsKeyNumber(drive, "hpa_sectors", 0) - 1;
    else if (hasAmac(drive) && settingsKeyNumber(drive, "amac_sectors", 0) != 0)
        max = settingsKeyNumber(drive, "amac_sectors", 0) - 1;
    return std::min(max + 1, native);
}

void registerCapacityFamily(CommandTable &table)
{
    table.add(kReadNativeMaxExt, readNativeMax);
    table.add(kSetMaxExt, setMax);
    table.addGuard(kAccessibleMax, accessibleMaxGuard);
    table.addSubcommand(kAccessibleMax, kGetNativeMax, getNativeMax);
    table.addSubcommand(kAccessibleMax, kSetAccessibleMax, setAccessibleMax);
    table.addSubcommand(kAccessibleMax, kFreezeAccessibleMax, freezeAccessibleMax);
    table.addIdentifyHook(reportCapacity);
    table.addPowerCycleHook(powerOn);
}

}  // namespace drivesim
