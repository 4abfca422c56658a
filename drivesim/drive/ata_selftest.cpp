// SMART EXECUTE OFF-LINE IMMEDIATE: off-line data collection, the short and extended
// self-tests in off-line (background) and captive form, and abort. A captive test holds the
// command for its whole duration; a background test finishes when the bench clock passes its
// end, and is settled the next time the drive is asked about it. The outcome of every test
// comes from the profile; each finished test is logged (SMART and extended self-test logs).
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "drive/ata_logs.h"
#include "drive/families.h"

namespace drivesim {

namespace {

constexpr uint8_t kExecuteOffline = 0xD4;
constexpr uint64_t kNsPerMinute = 60ULL * 1000000000ULL;
constexpr unsigned kSmartLogEntries = 21, kExtLogEntries = 19;
// Status nibbles (bits 7:4 of the execution status).
constexpr uint8_t kPassed = 0x0, kAbortedByHost = 0x1, kReadFailure = 0x7, kInProgress = 0xF;
// Where a failing test stops: an LBA in the first 28 bits, so both logs can show it.
constexpr uint64_t kFailingLba = 0x0012D687;
constexpr uint64_t kHoursInService = 1234;

struct LogEntry {
    uint8_t subcommand = 0;
    uint8_t status = 0;  // execution status byte
    uint16_t hours = 0;
    uint64_t failingLba = 0;
};

std::vector<LogEntry> loadLog(AtaDrive &drive)
{
    std::vector<LogEntry> out;
    std::istringstream in(drive.state("selftest_log"));
    std::string item;
    while (std::getline(in, item, ',')) {
        LogEntry e;
        unsigned sub = 0, status = 0, hours = 0;
        unsigned long long lba = 0;
        if (sscanf(item.c_str(), "%u:%u:%u:%llu", &sub, &status, &hours, &lba) != 4)
            continue;
        e.subcommand = uint8_t(sub), e.status = uint8_t(status), e.hours = uint16_t(hours), e.failingLba = lba;
        out.push_back(e);
    }
    return out;
}

// Newest last; only what the SMART log can hold is kept.
bool appendLog(AtaDrive &drive, const LogEntry &e)
{
    std::vector<LogEntry> log = loadLog(drive);
    log.push_back(e);
    if (log.size() > kSmartLogEntries)
        log.erase(log.begin(), log.end() - kSmartLogEntries);
    std::string text;
    for (const LogEntry &x : log) {
        if (!text.empty())
            text += ",";
        text += std::to_string(x.subcommand) + ":" + std::to_string(x.status) + ":" + std::to_string(x.hours) + ":" +
                std::to_string(x.failingLba);
    }
    return drive.setState("selftest_log", text) && drive.setState("selftest_count",
                                                                  std::to_string(std::strtoul(drive.state("selftest_count", "0").c_str(), nullptr, 10) + 1));
}

uint64_t durationNs(AtaDrive &drive, uint8_t subcommand)
{
    bool extended = (subcommand & 0x7F) == 0x02;
    return uint64_t(extended ? drive.profile().selfTestExtendedMinutes : drive.profile().selfTestShortMinutes) *
           kNsPerMinute;
}

LogEntry finished(AtaDrive &drive, uint8_t subcommand, uint8_t status)
{
    LogEntry e;
    e.subcommand = subcommand;
    e.status = uint8_t(status << 4);
    e.hours = lifeHours(drive);
    if (status == kReadFailure) {
        e.failingLba = kFailingLba;
        e.status |= 0x09;  // 90% of the test remained when the element failed
    }
    return e;
}

uint8_t outcome(AtaDrive &drive) { return drive.profile().selfTestFails ? kReadFailure : kPassed; }

// A background test: "running" = subcommand:startNs.
bool running(AtaDrive &drive, uint8_t &sub, uint64_t &startNs)
{
    std::string r = drive.state("selftest_running");
    unsigned s = 0;
    unsigned long long start = 0;
    if (r.empty() || sscanf(r.c_str(), "%u:%llu", &s, &start) != 2)
        return false;
    sub = uint8_t(s), startNs = start;
    return true;
}

void settle(AtaDrive &drive)
{
    uint8_t sub = 0;
    uint64_t start = 0;
    if (!running(drive, sub, start))
        return;
    if (drive.clock().nowNs() < start + durationNs(drive, sub))
        return;
    uint8_t status = outcome(drive);
    if (appendLog(drive, finished(drive, sub, status)))
        drive.setState("selftest_running", "");
    drive.setState("selftest_status", std::to_string(status << 4));
}

bool abortRunning(AtaDrive &drive)
{
    uint8_t sub = 0;
    uint64_t start = 0;
    if (!running(drive, sub, start))
        return true;
    return appendLog(drive, finished(drive, sub, kAbortedByHost)) && drive.setState("selftest_running", "") &&
           drive.setState("selftest_status", std::to_string(kAbortedByHost << 4));
}

AtaOutcome executeOffline(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    settle(drive);
    const uint8_t sub = uint8_t(tf.lba);
    AtaOutcome out = ataSuccess(tf);
    switch (sub) {
    case 0x00:  // off-line data collection: nothing to collect on this drive
        return drive.setState("offline_status", "2") ? out : ataAbort(tf);
    case 0x01:
    case 0x02: {
        uint8_t s = 0;
        uint64_t t = 0;
        if (running(drive, s, t))
            return ataAbort(tf);
        if (!drive.setState("selftest_running", std::to_string(sub) + ":" + std::to_string(drive.clock().nowNs())))
            return ataAbort(tf);
        return out;
    }
    case 0x7F:
        return abortRunning(drive) ? out : ataAbort(tf);
    case 0x81:
    case 0x82: {
        uint8_t s = 0;
        uint64_t t = 0;
        if (running(drive, s, t))
            return ataAbort(tf);
        out.busyNs = durationNs(drive, sub);
        uint8_t status = outcome(drive);
        if (!appendLog(drive, finished(drive, sub, status)) ||
            !drive.setState("selftest_status", std::to_string(status << 4)))
            return ataAbort(tf);
        if (status != kPassed) {
            // A captive test that fails ends with ERR and the threshold-exceeded signature.
            out = ataAbort(tf);
            out.lba = (tf.lba & ~0xFFFF00ULL) | 0x2CF400;
            out.busyNs = durationNs(drive, sub);
        }
        return out;
    }
    default:
        return ataAbort(tf);
    }
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

uint16_t lifeHours(AtaDrive &drive)
{
    // A drive some weeks in service; the bench clock adds to it.
    return uint16_t(kHoursInService + drive.clock().nowNs() / (60ULL * kNsPerMinute));
}

void selfTestDataFields(AtaDrive &drive, uint8_t *page)
{
    settle(drive);
    uint8_t sub = 0;
    uint64_t start = 0;
    uint8_t offline = uint8_t(std::strtoul(drive.state("offline_status", "0").c_str(), nullptr, 10));
    uint8_t status = uint8_t(std::strtoul(drive.state("selftest_status", "0").c_str(), nullptr, 10));
    if (running(drive, sub, start)) {
        uint64_t total = durationNs(drive, sub), done = drive.clock().nowNs() - start;
        unsigned remainingTenths = unsigned((total - std::min(done, total)) * 10 / (total ? total : 1));
        status = uint8_t(kInProgress << 4 | std::min(9u, remainingTenths));
    }
    page[362] = offline;
    page[363] = status;
    put16(page + 364, 0);  // off-line data collection takes no time
    page[367] = 0x19;      // EXECUTE OFF-LINE IMMEDIATE, off-line read scanning, self-test
    page[370] = 0x01;      // error logging supported
    const DriveProfile &p = drive.profile();
    page[372] = p.selfTestShortMinutes;
    if (p.selfTestExtendedMinutes >= 0xFF) {
        page[373] = 0xFF;
        put16(page + 375, p.selfTestExtendedMinutes);
    } else {
        page[373] = uint8_t(p.selfTestExtendedMinutes);
    }
}

void selfTestLogPage(AtaDrive &drive, bool extended, uint8_t *page)
{
    settle(drive);
    std::memset(page, 0, 512);
    std::vector<LogEntry> log = loadLog(drive);
    const unsigned capacity = extended ? kExtLogEntries : kSmartLogEntries;
    if (log.size() > capacity)
        log.erase(log.begin(), log.end() - capacity);
    // Entries fill the circular log from the first slot; the index names the newest.
    const unsigned total = unsigned(std::strtoul(drive.state("selftest_count", "0").c_str(), nullptr, 10));
    const unsigned first = total >= log.size() ? total - unsigned(log.size()) : 0;
    for (unsigned i = 0; i < log.size(); ++i) {
        const LogEntry &e = log[i];
        unsigned slot = (first + i) % capacity;
        uint8_t *d = extended ? page + 4 + 26 * slot : page + 2 + 24 * slot;
        d[0] = e.subcommand;
        d[1] = e.status;
        put16(d + 2, e.hours);
        d[4] = 0;  // checkpoint
        unsigned lbaBytes = extended ? 6 : 4;
        for (unsigned b = 0; b < lbaBytes; ++b)
            d[5 + b] = uint8_t(e.failingLba >> (8 * b));
    }
    uint16_t index = log.empty() ? 0 : uint16_t((first + log.size() - 1) % capacity + 1);
    if (extended) {
        page[0] = 0x01;
        put16(page + 2, index);
    } else {
        put16(page, 0x0001);
        page[508] = uint8_t(index);
    }
    sealPageChecksum(page);
}

void registerSelfTestFamily(CommandTable &table) { table.addSubcommand(0xB0, kExecuteOffline, executeOffline); }

}  // namespace drivesim
