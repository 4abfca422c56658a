// SMART: every subcommand needs the 4Fh/C2h signature in LBA 23:8, and all but ENABLE
// OPERATIONS need SMART enabled. RETURN STATUS answers with the signature, or F4h/2Ch when a
// threshold is exceeded; READ DATA and READ ATTRIBUTE THRESHOLDS carry a few attributes that
// agree with it. The self-test fields of READ DATA come from the self-test family.
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "drive/ata_logs.h"
#include "drive/erase_features.h"
#include "drive/families.h"

namespace drivesim {

namespace {

// These subcommand codes are read from the low byte of FEATURE; all five share opcode B0h.
constexpr uint8_t kReadData = 0xD0, kReadThresholds = 0xD1, kEnable = 0xD8, kDisable = 0xD9,
                  kReturnStatus = 0xDA;

// Any stored value other than "1" counts as disabled; with "1" as the default, a drive that has
// never stored the key counts as enabled.
bool smartEnabled(AtaDrive &drive) { return drive.state("smart_enabled", "1") == "1"; }

bool smartGuard(AtaDrive &drive, const Taskfile &tf)
{
    // LBA bits 15:8 must be 4Fh and bits 23:16 must be C2h; bits 7:0 and the bits above 23 are not
    // checked.
    bool signature = ((tf.lba >> 8) & 0xFF) == 0x4F && ((tf.lba >> 16) & 0xFF) == 0xC2;
    // ENABLE OPERATIONS passes on the signature alone, so SMART can be turned back on after it was
    // disabled.
    return signature && (uint8_t(tf.feature) == kEnable || smartEnabled(drive));
}

AtaOutcome setEnabled(AtaDrive &drive, const Taskfile &tf, bool on)
{
    // The state is written only when the setting actually changes: enabling an already enabled
    // drive succeeds without writing anything. A failed write aborts the command.
    if (smartEnabled(drive) != on && !drive.setState("smart_enabled", on ? "1" : "0"))
        return ataAbort(tf);
    return ataSuccess(tf);
}
AtaOutcome enableOperations(AtaDrive &d, const Taskfile &tf, DataPort &) { return setEnabled(d, tf, true); }
AtaOutcome disableOperations(AtaDrive &d, const Taskfile &tf, DataPort &) { return setEnabled(d, tf, false); }

AtaOutcome returnStatus(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    AtaOutcome out = ataSuccess(tf);
    // The signature goes in LBA 23:8: 0xC24F00 puts 4Fh in bits 15:8 and C2h in bits 23:16, while
    // 0x2CF400 puts F4h and 2Ch there.
    uint64_t signature = drive.profile().smartThresholdExceeded ? 0x2CF400 : 0xC24F00;
    // The mask clears only bits 23:8, so LBA 7:0 and the upper bits come back as the host sent
    // them.
    out.lba = (tf.lba & ~0xFFFF00ULL) | signature;
    return out;
}

struct Attribute {
    uint8_t id;
    uint16_t flags;
    uint8_t value, worst, threshold;
    uint64_t raw;
    // This is false when the entry gave "-" as its threshold, and readThresholds then skips the
    // attribute.
    bool hasThreshold = true;
};

// Thirty entries of 12 bytes, starting at offset 2, end at byte 361, before byte 368, which
// readData fills.
constexpr unsigned kMaxAttributes = 30;

// "id:value:worst:threshold:raw[:flags]" entries separated by commas; a threshold of "-" leaves
// the attribute out of the threshold sector.
bool parseAttributes(const std::string &text, std::vector<Attribute> &out)
{
    // When parsing fails, out may still hold the entries parsed before the bad one.
    out.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        while (!entry.empty() && entry.front() == ' ')
            entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ')
            entry.pop_back();
        // Empty entries, such as those from ",," or a trailing comma, are skipped rather than
        // rejected.
        if (entry.empty())
            continue;
        std::vector<std::string> f;
        size_t s = 0;
        // The <= keeps a trailing empty field: "5:100:100:10:" splits into five fields, and the
        // empty last one then fails as a number.
        while (s <= entry.size()) {
            size_t e = entry.find(':', s);
            if (e == std::string::npos)
                e = entry.size();
            f.push_back(entry.substr(s, e - s));
            s = e + 1;
        }
        if (f.size() != 5 && f.size() != 6)
            return false;
        // Flags default to 0x0032 when there is no sixth field, and the threshold stays 0 when it
        // is "-".
        uint64_t id, value, worst, threshold = 0, raw, flags = 0x0032;
        bool hasThreshold = f[3] != "-";
        // An id of 0 is refused; raw is limited to 48 bits because readData writes six raw bytes.
        if (!parseFeatureNumber(f[0], 255, id) || id == 0 || !parseFeatureNumber(f[1], 255, value) ||
            !parseFeatureNumber(f[2], 255, worst) || (hasThreshold && !parseFeatureNumber(f[3], 255, threshold)) ||
            !parseFeatureNumber(f[4], 0xFFFFFFFFFFFFULL, raw) || (f.size() == 6 && !parseFeatureNumber(f[5], 0xFFFF, flags)))
            return false;
        // A 31st entry fails the whole text, not just that entry.
        if (out.size() == kMaxAttributes)
            return false;
        out.push_back({uint8_t(id), uint16_t(flags), uint8_t(value), uint8_t(worst), uint8_t(threshold), raw, hasThreshold});
    }
    return true;
}

// A small, healthy set; with the threshold knob the reallocation count has crossed its limit.
// The drive key smart_attributes replaces it.
std::vector<Attribute> attributes(AtaDrive &drive)
{
    std::vector<Attribute> out;
    // setSmartKey stores this key only after it parses to at least one entry.
    const std::string given = eraseFeature(drive.profile(), "smart_attributes", "");
    if (!given.empty() && parseAttributes(given, out))
        return out;
    // This is the counter kept by countPowerCycle; a missing or non-numeric value reads as 0.
    uint64_t cycles = std::strtoull(drive.state("power_cycles", "0").c_str(), nullptr, 10);
    bool failing = drive.profile().smartThresholdExceeded;
    // When failing, value and worst are 5, below threshold 10, which agrees with the F4h/2Ch
    // answer of RETURN STATUS.
    out.push_back({5, 0x0033, uint8_t(failing ? 5 : 100), uint8_t(failing ? 5 : 100), 10,
                   failing ? 2048u : 0u});                      // reallocated sectors
    out.push_back({9, 0x0032, 100, 100, 0, lifeHours(drive)});  // power-on hours
    out.push_back({12, 0x0032, 100, 100, 0, cycles});           // power cycles
    out.push_back({194, 0x0022, 67, 60, 0, 33});                // temperature, Celsius
    return out;
}

AtaOutcome readData(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    uint8_t *page = port.toHost(512);
    // Without a 512-byte buffer toward the host, the command aborts with no data.
    if (!page)
        return ataAbort(tf);
    std::memset(page, 0, 512);
    page[0] = 0x10;  // data structure revision
    const std::vector<Attribute> attr = attributes(drive);
    for (size_t i = 0; i < attr.size(); ++i) {
        // Entry i starts at byte 2 + 12*i, so the third attribute starts at byte 26; byte 11 of
        // each entry stays zero.
        uint8_t *e = page + 2 + 12 * i;
        e[0] = attr[i].id;
        e[1] = uint8_t(attr[i].flags);
        e[2] = uint8_t(attr[i].flags >> 8);
        e[3] = attr[i].value;
        e[4] = attr[i].worst;
        // The raw value is written little-endian in bytes 5 to 10 of the entry.
        for (int b = 0; b < 6; ++b)
            e[5 + b] = uint8_t(attr[i].raw >> (8 * b));
    }
    page[368] = 0x03;  // SMART data saved before power saving; attribute autosave
    selfTestDataFields(drive, page);
    // The page is sealed after the self-test fields are written, so the checksum covers everything
    // written above.
    sealPageChecksum(page);
    return ataSuccess(tf);
}

AtaOutcome readThresholds(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    uint8_t *page = port.toHost(512);
    if (!page)
        return ataAbort(tf);
    std::memset(page, 0, 512);
    page[0] = 0x10;
    // Only attributes with a threshold take a slot, so slots are packed. With ids 5, 9 ("-") and
    // 12, id 12 lands in slot 1 here but in entry 2 of READ DATA.
    size_t slot = 0;
    for (const Attribute &a : attributes(drive)) {
        if (!a.hasThreshold)
            continue;
        page[2 + 12 * slot] = a.id;
        page[3 + 12 * slot] = a.threshold;
        ++slot;
    }
    sealPageChecksum(page);
    return ataSuccess(tf);
}

void countPowerCycle(AtaDrive &drive)
{
    // The counter is read, incremented and written back; attributes() reports it as attribute 12.
    uint64_t cycles = std::strtoull(drive.state("power_cycles", "0").c_str(), nullptr, 10);
    drive.setState("power_cycles", std::to_string(cycles + 1));
}

void reportEnabled(AtaDrive &drive, uint16_t *words)
{
    // The hook only clears word 85 bit 0; when SMART is enabled, the bit is left as it is.
    if (!smartEnabled(drive))
        words[85] &= uint16_t(~0x0001);
}

}  // namespace

bool setSmartKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
                 bool &ok)
{
    // Returning false means the key is not this family's; true means the key was handled, and ok
    // says whether the value was good.
    if (key != "smart_attributes")
        return false;
    std::vector<Attribute> parsed;
    // An empty or all-blank list is refused, so a stored key always yields at least one entry.
    ok = parseAttributes(value, parsed) && !parsed.empty();
    if (!ok) {
        error = "bad value \"" + value + "\" for drive key \"" + key + "\"";
        return true;
    }
    // The key is appended as a "key=value" line; eraseFeature reads the last such line, so a
    // repeated key takes the newest value.
    profile.extra += key + "=" + value + "\n";
    return true;
}

void registerSmartFamily(CommandTable &table)
{
    // smartGuard is registered for opcode B0h, under which the five subcommands are keyed by
    // FEATURE.
    table.addGuard(0xB0, smartGuard);
    table.addSubcommand(0xB0, kReadData, readData);
    table.addSubcommand(0xB0, kReadThresholds, readThresholds);
    table.addSubcommand(0xB0, kEnable, enableOperations);
    table.addSubcommand(0xB0, kDisable, disableOperations);
    table.addSubcommand(0xB0, kReturnStatus, returnStatus);
    // Each power cycle increments the counter that attribute 12 reports.
    table.addPowerCycleHook(countPowerCycle);
    table.addIdentifyHook(reportEnabled);
}

}  // namespace drivesim
