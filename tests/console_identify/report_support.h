// In-process runs of torvik's reports against a bench drive (TorvikBench): the real ATA layer,
// SG_IO transport, SAT layer and drive model answer, and the report is read back from the log
// file it also writes.
#pragma once

#include <string>

#include "in_process_bench.h"

namespace identify_test {

// A rich drive: 48-bit capacity above 2^32 sectors, a WWN, security, TRIM, sanitize, DCO.
extern const char *const kRichBench;
// A drive whose IDENTIFY words are all zero (DCO supported).
extern const char *const kZeroBench;

struct ReportRun {
    int rc = -1;
    std::string text;  // what the report wrote to the log
};

enum class Report { Summary,
                    Complete,
                    Dco };

// Selects /dev/sda of the bench (IDENTIFY into idData) and runs one report.
ReportRun runReport(testsupport::TorvikBench &bench, Report report);

// The expected text of golden/<name>; when VT_UPDATE_GOLDEN is set, writes a non-empty
// actual there first.
std::string golden(const std::string &name, const std::string &actual = "");

}  // namespace identify_test
