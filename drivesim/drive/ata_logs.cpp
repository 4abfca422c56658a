// The drive's logs, read with SMART READ LOG (the SMART log directory and the SMART logs) and
// READ LOG (DMA) EXT (the general-purpose directory and logs), and the SCT command transport
// written to log E0h. The error logs describe the last of the profile's error_history
// read errors, each after four earlier commands; the counters agree with the SMART
// attributes (power cycles, temperature).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive/ata_logs.h"
#include "drive/families.h"
#include "drive/tcg_tper.h"

namespace drivesim {

namespace {

constexpr uint8_t kSmartReadLog = 0xD5, kSmartWriteLog = 0xD6;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}

uint64_t powerCycles(AtaDrive &drive) { return std::strtoull(drive.state("power_cycles", "0").c_str(), nullptr, 10); }

// --- the error history: event k (1 = oldest) ---

struct Command {
    uint8_t command;
    uint16_t features, count;
    uint64_t lba;
    uint32_t timestampMs;
};

constexpr unsigned kHistory = 5;

Command eventCommand(unsigned k, unsigned m)
{
    static const uint8_t kCommands[kHistory] = {0x61, 0x60, 0xEA, 0x61, 0x60};  // the last one failed
    uint32_t failedAt = k * 3723000u + (k * 37u) % 1000u;                       // 1 h 2 min 3 s apart
    Command c{};
    c.command = kCommands[m];
    c.timestampMs = failedAt - (kHistory - 1 - m) * 7u;
    if (c.command != 0xEA) {
        c.features = 8;                           // sectors
        c.count = uint16_t(((k + m) % 32) << 3);  // NCQ tag
        c.lba = 0x0A345000ULL + k * 0x1000ULL - (kHistory - 1 - m) * 0x100ULL;
    }
    return c;
}

constexpr uint8_t kErrUnc = 0x40, kStatusErr = 0x41, kStateActiveIdle = 0x03;

uint16_t eventHours(unsigned k) { return uint16_t(100 + 5 * k); }

unsigned errorCount(AtaDrive &drive) { return drive.profile().errorHistory; }

// Slot and index of a circular error log with `capacity` entries.
unsigned errorIndex(unsigned events, unsigned capacity) { return events ? (events - 1) % capacity + 1 : 0; }

// A 90-byte entry of the summary and comprehensive logs (28-bit registers).
void smartErrorEntry(unsigned k, uint8_t *e)
{
    for (unsigned m = 0; m < kHistory; ++m) {
        Command c = eventCommand(k, m);
        uint8_t *r = e + 12 * m;
        r[1] = uint8_t(c.features);
        r[2] = uint8_t(c.count);
        r[3] = uint8_t(c.lba), r[4] = uint8_t(c.lba >> 8), r[5] = uint8_t(c.lba >> 16);
        r[6] = uint8_t(0x40 | ((c.lba >> 24) & 0x0F));
        r[7] = c.command;
        put32(r + 8, c.timestampMs);
    }
    Command failed = eventCommand(k, kHistory - 1);
    uint8_t *er = e + 60;
    er[1] = kErrUnc;
    er[2] = uint8_t(failed.count);
    er[3] = uint8_t(failed.lba), er[4] = uint8_t(failed.lba >> 8), er[5] = uint8_t(failed.lba >> 16);
    er[6] = uint8_t(0x40 | ((failed.lba >> 24) & 0x0F));
    er[7] = kStatusErr;
    er[27] = kStateActiveIdle;
    put16(er + 28, eventHours(k));
}

// The extended error log keeps the 48-bit LBA in register order: LBA low, its previous
// content, mid, previous, high, previous.
void putLba48(uint8_t *p, uint64_t lba)
{
    static const int kShift[6] = {0, 24, 8, 32, 16, 40};
    for (int i = 0; i < 6; ++i)
        p[i] = uint8_t(lba >> kShift[i]);
}

// A 124-byte entry of the extended comprehensive log (48-bit registers).
void extErrorEntry(unsigned k, uint8_t *e)
{
    for (unsigned m = 0; m < kHistory; ++m) {
        Command c = eventCommand(k, m);
        uint8_t *r = e + 18 * m;
        r[1] = uint8_t(c.features), r[2] = uint8_t(c.features >> 8);
        r[3] = uint8_t(c.count), r[4] = uint8_t(c.count >> 8);
        putLba48(r + 5, c.lba);
        r[11] = 0x40;
        r[12] = c.command;
        put32(r + 14, c.timestampMs);
    }
    Command failed = eventCommand(k, kHistory - 1);
    uint8_t *er = e + 90;
    er[1] = kErrUnc;
    er[2] = uint8_t(failed.count), er[3] = uint8_t(failed.count >> 8);
    putLba48(er + 4, failed.lba);
    er[10] = 0x40;
    er[11] = kStatusErr;
    er[31] = kStateActiveIdle;
    put16(er + 32, eventHours(k));
}

// Fills page `page` of a circular log of `perPage` entries per page over `pages` pages.
void errorLogPage(AtaDrive &drive, unsigned page, unsigned pages, unsigned perPage, unsigned firstOffset,
                  unsigned entrySize, void (*entry)(unsigned, uint8_t *), uint8_t *out)
{
    const unsigned events = errorCount(drive), capacity = pages * perPage;
    const unsigned oldest = events > capacity ? events - capacity + 1 : 1;
    for (unsigned k = oldest; k <= events; ++k) {
        unsigned slot = (k - 1) % capacity;
        if (slot / perPage == page)
            entry(k, out + firstOffset + (slot % perPage) * entrySize);
    }
}

constexpr unsigned kComprehensivePages = 2, kExtErrorPages = 2;

void summaryLog(AtaDrive &drive, unsigned, uint8_t *out)
{
    out[0] = 0x01;
    out[1] = uint8_t(errorIndex(errorCount(drive), 5));
    errorLogPage(drive, 0, 1, 5, 2, 90, smartErrorEntry, out);
    put16(out + 452, uint16_t(std::min(errorCount(drive), 0xFFFFu)));
    sealPageChecksum(out);
}

void comprehensiveLog(AtaDrive &drive, unsigned page, uint8_t *out)
{
    if (page == 0) {
        out[0] = 0x01;
        out[1] = uint8_t(errorIndex(errorCount(drive), 5 * kComprehensivePages));
        put16(out + 452, uint16_t(std::min(errorCount(drive), 0xFFFFu)));
    }
    errorLogPage(drive, page, kComprehensivePages, 5, 2, 90, smartErrorEntry, out);
    sealPageChecksum(out);
}

void extComprehensiveLog(AtaDrive &drive, unsigned page, uint8_t *out)
{
    out[0] = 0x01;
    if (page == 0) {
        put16(out + 2, uint16_t(errorIndex(errorCount(drive), 4 * kExtErrorPages)));
        put16(out + 500, uint16_t(std::min(errorCount(drive), 0xFFFFu)));
    }
    errorLogPage(drive, page, kExtErrorPages, 4, 4, 124, extErrorEntry, out);
    sealPageChecksum(out);
}

void ncqErrorLog(AtaDrive &drive, unsigned, uint8_t *out)
{
    const unsigned k = errorCount(drive);
    if (k) {
        Command failed = eventCommand(k, kHistory - 1);
        out[0] = uint8_t(failed.count >> 3);  // tag of a queued command (NQ clear)
        out[2] = kStatusErr;
        out[3] = kErrUnc;
        out[4] = uint8_t(failed.lba), out[5] = uint8_t(failed.lba >> 8), out[6] = uint8_t(failed.lba >> 16);
        out[7] = 0x40;
        out[8] = uint8_t(failed.lba >> 24), out[9] = uint8_t(failed.lba >> 32), out[10] = uint8_t(failed.lba >> 40);
        put16(out + 12, failed.features);
        out[14] = 0x03, out[15] = 0x11, out[16] = 0x04;  // MEDIUM ERROR, unrecovered read error
    }
    sealPageChecksum(out);
}

// --- device statistics: pages 00h (list), 01h (general), 04h (general errors), 07h (SSD) ---

constexpr unsigned kStatisticsPages = 8;

void statistic(uint8_t *out, unsigned offset, uint64_t value)
{
    for (int b = 0; b < 6; ++b)
        out[offset + b] = uint8_t(value >> (8 * b));
    out[offset + 7] = 0xC0;  // supported, valid
}

void deviceStatistics(AtaDrive &drive, unsigned page, uint8_t *out)
{
    auto header = [&](uint8_t number) {
        put16(out, 0x0001);
        out[2] = number;
    };
    switch (page) {
    case 0: {
        static const uint8_t kPages[] = {0x00, 0x01, 0x04, 0x07};
        header(0);
        out[8] = sizeof kPages;
        std::memcpy(out + 9, kPages, sizeof kPages);
        break;
    }
    case 1:
        header(1);
        statistic(out, 8, powerCycles(drive));  // lifetime power-on resets
        statistic(out, 16, lifeHours(drive));   // power-on hours
        statistic(out, 24, 0);                  // logical sectors written
        statistic(out, 32, 0);                  // write commands
        statistic(out, 40, 0);                  // logical sectors read
        statistic(out, 48, 0);                  // read commands
        break;
    case 4:
        header(4);
        statistic(out, 8, errorCount(drive));  // reported uncorrectable errors
        statistic(out, 16, 0);                 // resets between acceptance and completion
        break;
    case 7:
        header(7);
        statistic(out, 8, 3);  // percentage used endurance indicator
        break;
    default:
        break;  // not supported: zeros
    }
}

// --- SATA Phy event counters: identifier (bits 14:12 size in words, 11:0 id), value ---

void phyEventCounters(AtaDrive &drive, unsigned, uint8_t *out)
{
    struct Counter {
        uint16_t id;
        unsigned words;
    };
    static const Counter kCounters[] = {{0x001, 2}, {0x003, 2}, {0x004, 2}, {0x006, 2}, {0x007, 2}, {0x008, 1}, {0x009, 2}, {0x00A, 2}, {0x00B, 1}, {0x00D, 1}, {0x00F, 2}, {0x010, 2}, {0x012, 2}, {0x013, 4}};
    const uint64_t cycles = powerCycles(drive);
    unsigned offset = 4;
    for (const Counter &c : kCounters) {
        // Link resets follow the power cycles; the error counters stay small and distinct.
        uint64_t value = c.id == 0x009 || c.id == 0x00A ? cycles + 1 : (c.id * 3u) % 7u;
        put16(out + offset, uint16_t(c.words << 12 | c.id));
        for (unsigned b = 0; b < 2 * c.words; ++b)
            out[offset + 2 + b] = uint8_t(value >> (8 * b));
        offset += 2 + 2 * c.words;
    }
    sealPageChecksum(out);
}

// --- SCT ---

constexpr int8_t kHdaTemp = 33;  // agrees with attribute 194

void sctStatus(AtaDrive &drive, unsigned, uint8_t *out)
{
    put16(out + 0, 0x0003);  // format version
    put16(out + 2, 0x0001);  // SCT version
    put16(out + 4, 0x0001);  // SCT version
    out[10] = 0;             // active, waiting for a command
    uint16_t ext = uint16_t(std::strtoul(drive.state("sct_ext_status", "0").c_str(), nullptr, 10));
    put16(out + 14, ext);
    put16(out + 16, uint16_t(std::strtoul(drive.state("sct_action", "0").c_str(), nullptr, 10)));
    put16(out + 18, uint16_t(std::strtoul(drive.state("sct_function", "0").c_str(), nullptr, 10)));
    out[200] = uint8_t(kHdaTemp);
    out[201] = 25, out[202] = 41;  // this power cycle
    out[203] = 18, out[204] = 55;  // lifetime
}

// SCT temperature history, the data table SCT DATA TABLES (read) returns through E1h.
constexpr uint16_t kHistoryEntries = 128;

void temperatureHistory(uint8_t *out)
{
    put16(out + 0, 0x0002);                            // format version
    put16(out + 2, 1);                                 // sampling period, minutes
    put16(out + 4, 10);                                // interval, minutes
    out[6] = 70, out[7] = 60, out[8] = 0, out[9] = 5;  // max op, over, min op, under limits
    put16(out + 30, kHistoryEntries);
    put16(out + 32, kHistoryEntries - 1);  // index of the newest entry
    for (unsigned i = 0; i < kHistoryEntries; ++i)
        out[34 + i] = i < 100 ? 0x80 : uint8_t(kHdaTemp - 2 + int(i % 5));  // 0x80: no sample
}

void sctData(AtaDrive &drive, unsigned, uint8_t *out)
{
    if (drive.volatileState()["sct_pending"] == "temperature")
        temperatureHistory(out);
}

// --- IDENTIFY DEVICE data (30h): pages 00h (list), 01h (IDENTIFY DEVICE), 02h (capacity),
// 03h (supported capabilities) and, on drives with a TPer, 06h (security), as ACS-3 lays them
// out; the directory counts pages 00h-06h, page 00h lists those the drive has ---

constexpr unsigned kIdentifyDataPages = 7;
constexpr uint64_t kQwordValid = 1ULL << 63;

void putQword(uint8_t *p, uint64_t v)
{
    for (int b = 0; b < 8; ++b)
        p[b] = uint8_t(v >> (8 * b));
}

void identifyDataLog(AtaDrive &drive, unsigned page, uint8_t *out)
{
    uint8_t id[512];
    drive.identifyData(id);
    auto word = [&](unsigned n) { return uint64_t(id[2 * n] | id[2 * n + 1] << 8); };
    uint8_t pages[8];
    const unsigned listed = identifyDataLogPages(drive, pages);
    if (std::find(pages, pages + listed, uint8_t(page)) == pages + listed) return;  // zeroes
    if (page == 0) {
        put16(out, 0x0001);
        out[8] = uint8_t(listed);
        std::memcpy(out + 9, pages, listed);
        return;
    }
    if (page == 6) {
        identifySecurityPage(drive, out);
        return;
    }
    if (page == 1) {
        std::memcpy(out, id, 512);
        return;
    }
    putQword(out, kQwordValid | uint64_t(page) << 16 | 0x0001);
    if (page == 2) {
        const uint64_t sectors = word(100) | word(101) << 16 | word(102) << 32;
        putQword(out + 8, kQwordValid | sectors);
        putQword(out + 16, kQwordValid);  // one logical sector per physical sector, offset 0
        return;
    }
    // Supported capabilities: DOWNLOAD MICROCODE modes and segment sizes, rotation rate, form factor.
    const DriveProfile &p = drive.profile();
    const uint64_t offsets = p.microcodeOffsets ? (1ULL << 34 | 1ULL << 32) : 0;
    putQword(out + 8, kQwordValid);
    putQword(out + 16, kQwordValid | offsets | 1ULL << 33 | uint64_t(p.microcodeMaxBlocks) << 16 | p.microcodeMinBlocks);
    putQword(out + 24, kQwordValid | word(217));
    putQword(out + 32, kQwordValid | (word(168) & 0x0F));
}

// --- the directories ---

struct LogDef {
    uint8_t address;
    unsigned pages;
    bool sl, gpl;
    void (*page)(AtaDrive &, unsigned, uint8_t *);
    bool (*present)(AtaDrive &) = nullptr;                           // null: every drive keeps the log
    bool (*write)(AtaDrive &, unsigned, const uint8_t *) = nullptr;  // null: read only
};

void selfTestLog(AtaDrive &drive, unsigned, uint8_t *out) { selfTestLogPage(drive, false, out); }
void extSelfTestLog(AtaDrive &drive, unsigned, uint8_t *out) { selfTestLogPage(drive, true, out); }

const LogDef kLogs[] = {
    {0x01, 1, true, false, summaryLog},
    {0x02, kComprehensivePages, true, false, comprehensiveLog},
    {0x03, kExtErrorPages, false, true, extComprehensiveLog},
    {0x04, kStatisticsPages, true, true, deviceStatistics},
    {0x06, 1, true, false, selfTestLog},
    {0x07, 1, false, true, extSelfTestLog},
    {0x10, 1, false, true, ncqErrorLog},
    {0x11, 1, false, true, phyEventCounters},
    {0x30, kIdentifyDataPages, true, true, identifyDataLog},
    {0xA2, 2, false, true, phyConfigLogPage, phyConfigLogPresent, phyConfigLogWrite},
    {0xE0, 1, true, true, sctStatus},
    {0xE1, 1, true, true, sctData},
};

bool kept(AtaDrive &drive, const LogDef &l, bool gpl) { return (gpl ? l.gpl : l.sl) && (!l.present || l.present(drive)); }

const LogDef *findLog(AtaDrive &drive, uint8_t address, bool gpl)
{
    for (const LogDef &l : kLogs)
        if (l.address == address && kept(drive, l, gpl))
            return &l;
    return nullptr;
}

void directory(AtaDrive &drive, bool gpl, uint8_t *out)
{
    put16(out, 0x0001);
    for (const LogDef &l : kLogs)
        if (kept(drive, l, gpl))
            put16(out + 2 * l.address, uint16_t(l.pages));
}

// Reads `count` pages from `first` of a log; false when the log or the range does not exist.
bool readPages(AtaDrive &drive, bool gpl, uint8_t address, unsigned first, unsigned count, DataPort &port)
{
    if (count == 0)
        return false;
    const LogDef *log = address == 0 ? nullptr : findLog(drive, address, gpl);
    const unsigned pages = address == 0 ? 1 : log ? log->pages
                                                  : 0;
    if (first + count > pages)
        return false;
    // SCT data moves only while an SCT command has data to hand over.
    if (address == 0xE1 && drive.volatileState()["sct_pending"].empty())
        return false;
    uint8_t *out = port.toHost(size_t(count) * 512);
    if (!out)
        return false;
    std::memset(out, 0, size_t(count) * 512);
    for (unsigned p = 0; p < count; ++p) {
        if (address == 0)
            directory(drive, gpl, out);
        else
            log->page(drive, first + p, out + 512 * p);
    }
    if (address == 0xE1)
        drive.volatileState()["sct_pending"].clear();
    return true;
}

AtaOutcome smartReadLog(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    return readPages(drive, false, uint8_t(tf.lba), 0, uint8_t(tf.count), port) ? ataSuccess(tf) : ataAbort(tf);
}

unsigned extPage(const Taskfile &tf) { return unsigned((tf.lba >> 8) & 0xFF) | unsigned((tf.lba >> 32) & 0xFF) << 8; }

AtaOutcome readLogExt(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    return readPages(drive, true, uint8_t(tf.lba), extPage(tf), tf.count, port) ? ataSuccess(tf) : ataAbort(tf);
}

// SCT command: a key sector written to E0h. Only DATA TABLES - read the temperature history
// is offered; anything else ends with an SCT status the host can read back.
AtaOutcome sctCommand(AtaDrive &drive, const Taskfile &tf, unsigned count, DataPort &port)
{
    const uint8_t *key = count == 1 ? port.fromHost(512) : nullptr;
    if (!key)
        return ataAbort(tf);
    uint16_t action = uint16_t(key[0] | key[1] << 8), function = uint16_t(key[2] | key[3] << 8);
    uint16_t table = uint16_t(key[4] | key[5] << 8);
    drive.setState("sct_action", std::to_string(action));
    drive.setState("sct_function", std::to_string(function));
    if (action == 5 && function == 1 && table == 2) {
        drive.setState("sct_ext_status", "0");
        drive.volatileState()["sct_pending"] = "temperature";
        AtaOutcome out = ataSuccess(tf);
        out.count = 1;  // pages the host reads from E1h
        return out;
    }
    drive.setState("sct_ext_status", "2");  // invalid action code or function
    return ataAbort(tf);
}

AtaOutcome smartWriteLog(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    if (uint8_t(tf.lba) != 0xE0)
        return ataAbort(tf);
    return sctCommand(drive, tf, uint8_t(tf.count), port);
}

// A log that takes writes gets exactly the pages it has, one at a time.
AtaOutcome writeLogPage(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    const LogDef *log = findLog(drive, uint8_t(tf.lba), true);
    const unsigned page = extPage(tf);
    if (!log || !log->write || tf.count != 1 || page >= log->pages)
        return ataAbort(tf);
    const uint8_t *data = port.fromHost(512);
    return data && log->write(drive, page, data) ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome writeLogExt(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    if (uint8_t(tf.lba) != 0xE0)
        return writeLogPage(drive, tf, port);
    if (extPage(tf) != 0)
        return ataAbort(tf);
    return sctCommand(drive, tf, tf.count, port);
}

void reportLogFeatures(AtaDrive &, uint16_t *w)
{
    w[84] |= 0x0023;  // SMART error logging, SMART self-test, general purpose logging
    w[87] |= 0x0023;
    w[119] |= 0x0008;  // READ LOG DMA EXT and WRITE LOG DMA EXT: supported, enabled
    w[120] |= 0x0008;
    w[206] = 0x0021;  // SCT command transport with data tables
}

}  // namespace

void registerLogFamily(CommandTable &table)
{
    table.addSubcommand(0xB0, kSmartReadLog, smartReadLog);
    table.addSubcommand(0xB0, kSmartWriteLog, smartWriteLog);
    table.add(0x2F, readLogExt);
    table.add(0x47, readLogExt);
    table.add(0x3F, writeLogExt);
    table.add(0x57, writeLogExt);
    table.addIdentifyHook(reportLogFeatures);
}

}  // namespace drivesim
