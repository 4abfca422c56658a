// In-process runs of torvik's reports against a bench drive: the door is bound to the bench,
// so the real ATA layer, SG_IO transport, SAT layer and drive model answer, and the report
// is read back from the log file it also writes.
#pragma once

#include <functional>
#include <string>

#include "testing.h"

namespace identify_test {

// A rich drive: 48-bit capacity above 2^32 sectors, a WWN, security, TRIM, sanitize, DCO.
extern const char *const kRichBench;
// A drive whose IDENTIFY words are all zero (DCO supported).
extern const char *const kZeroBench;

struct ReportRun {
    int rc = -1;
    std::string text;  // what the report wrote to the log
};

enum class Report { Summary, Complete, Dco };

// Selects /dev/sda of the bench (IDENTIFY into idData) and runs one report.
ReportRun runReport(const drivesim::e2e::TestBench &bench, Report report);

// What fn prints through the program's output, read back from the log file it also writes.
std::string captureLog(const std::function<void()> &fn);

// The expected text of golden/<name>; when VT_UPDATE_GOLDEN is set, writes a non-empty
// actual there first.
std::string golden(const std::string &name, const std::string &actual = "");

}  // namespace identify_test
