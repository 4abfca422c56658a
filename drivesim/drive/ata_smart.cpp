// SMART: every subcommand needs the 4Fh/C2h signature in LBA 23:8, and all but ENABLE
// OPERATIONS need SMART enabled. RETURN STATUS answers with the signature, or F4h/2Ch when a
// threshold is exceeded; READ DATA and READ ATTRIBUTE THRESHOLDS carry a few attributes that
// agree with it. The self-test fields of READ DATA come from the self-test family.
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive/ata_logs.h"
#include "drive/families.h"

namespace drivesim {

namespace {

constexpr uint8_t kReadData = 0xD0, kReadThresholds = 0xD1, kEnable = 0xD8, kDisable = 0xD9,
                  kReturnStatus = 0xDA;

bool smartEnabled(AtaDrive &drive) { return drive.state("smart_enabled", "1") == "1"; }

bool smartGuard(AtaDrive &drive, const Taskfile &tf) {
    bool signature = ((tf.lba >> 8) & 0xFF) == 0x4F && ((tf.lba >> 16) & 0xFF) == 0xC2;
    return signature && (uint8_t(tf.feature) == kEnable || smartEnabled(drive));
}

AtaOutcome setEnabled(AtaDrive &drive, const Taskfile &tf, bool on) {
    if (smartEnabled(drive) != on && !drive.setState("smart_enabled", on ? "1" : "0"))
        return ataAbort(tf);
    return ataSuccess(tf);
}
AtaOutcome enableOperations(AtaDrive &d, const Taskfile &tf, DataPort &) { return setEnabled(d, tf, true); }
AtaOutcome disableOperations(AtaDrive &d, const Taskfile &tf, DataPort &) { return setEnabled(d, tf, false); }

AtaOutcome returnStatus(AtaDrive &drive, const Taskfile &tf, DataPort &) {
    AtaOutcome out = ataSuccess(tf);
    uint64_t signature = drive.profile().smartThresholdExceeded ? 0x2CF400 : 0xC24F00;
    out.lba = (tf.lba & ~0xFFFF00ULL) | signature;
    return out;
}

struct Attribute {
    uint8_t id;
    uint16_t flags;
    uint8_t value, worst, threshold;
    uint64_t raw;
};

// A small, healthy set; with the threshold knob the reallocation count has crossed its limit.
int attributes(AtaDrive &drive, Attribute (&out)[4]) {
    uint64_t cycles = std::strtoull(drive.state("power_cycles", "0").c_str(), nullptr, 10);
    bool failing = drive.profile().smartThresholdExceeded;
    out[0] = {5, 0x0033, uint8_t(failing ? 5 : 100), uint8_t(failing ? 5 : 100), 10,
              failing ? 2048u : 0u};                               // reallocated sectors
    out[1] = {9, 0x0032, 100, 100, 0, lifeHours(drive)};           // power-on hours
    out[2] = {12, 0x0032, 100, 100, 0, cycles};                    // power cycles
    out[3] = {194, 0x0022, 67, 60, 0, 33};                         // temperature, Celsius
    return 4;
}

AtaOutcome readData(AtaDrive &drive, const Taskfile &tf, DataPort &port) {
    uint8_t *page = port.toHost(512);
    if (!page)
        return ataAbort(tf);
    std::memset(page, 0, 512);
    page[0] = 0x10;  // data structure revision
    Attribute attr[4];
    int n = attributes(drive, attr);
    for (int i = 0; i < n; ++i) {
        uint8_t *e = page + 2 + 12 * i;
        e[0] = attr[i].id;
        e[1] = uint8_t(attr[i].flags);
        e[2] = uint8_t(attr[i].flags >> 8);
        e[3] = attr[i].value;
        e[4] = attr[i].worst;
        for (int b = 0; b < 6; ++b)
            e[5 + b] = uint8_t(attr[i].raw >> (8 * b));
    }
    page[368] = 0x03;  // SMART data saved before power saving; attribute autosave
    selfTestDataFields(drive, page);
    sealPageChecksum(page);
    return ataSuccess(tf);
}

AtaOutcome readThresholds(AtaDrive &drive, const Taskfile &tf, DataPort &port) {
    uint8_t *page = port.toHost(512);
    if (!page)
        return ataAbort(tf);
    std::memset(page, 0, 512);
    page[0] = 0x10;
    Attribute attr[4];
    int n = attributes(drive, attr);
    for (int i = 0; i < n; ++i) {
        page[2 + 12 * i] = attr[i].id;
        page[3 + 12 * i] = attr[i].threshold;
    }
    sealPageChecksum(page);
    return ataSuccess(tf);
}

void countPowerCycle(AtaDrive &drive) {
    uint64_t cycles = std::strtoull(drive.state("power_cycles", "0").c_str(), nullptr, 10);
    drive.setState("power_cycles", std::to_string(cycles + 1));
}

void reportEnabled(AtaDrive &drive, uint16_t *words) {
    if (!smartEnabled(drive))
        words[85] &= uint16_t(~0x0001);
}

}  // namespace

void registerSmartFamily(CommandTable &table) {
    table.addGuard(0xB0, smartGuard);
    table.addSubcommand(0xB0, kReadData, readData);
    table.addSubcommand(0xB0, kReadThresholds, readThresholds);
    table.addSubcommand(0xB0, kEnable, enableOperations);
    table.addSubcommand(0xB0, kDisable, disableOperations);
    table.addSubcommand(0xB0, kReturnStatus, returnStatus);
    table.addPowerCycleHook(countPowerCycle);
    table.addIdentifyHook(reportEnabled);
}

}  // namespace drivesim
