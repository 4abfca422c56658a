/*
 * Holds the two bench drive definitions shared by the IDENTIFY tests, and runs one torvik report
 * in process against the selected /dev/sda while capturing everything it logs. It also loads the
 * expected golden text, rewriting the file first on request. runReport relies on select() to issue
 * IDENTIFY into idData and open deviceFd, and always calls deselect() before returning.
 */
#include "report_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "drivestate.h"
#include "identify.h"

namespace identify_test {

// The rich_* golden files are this drive's reports, so changing any key here changes all three of
// them.
const char *const kRichBench = R"(clock = virtual
[controller ahci0]
class = ahci
pci = 0000:00:1f.2
[drive sda]
controller = ahci0
model = Vantrel SSD M310 4TB
serial = VT310C0004242
firmware = M31C3000
sectors = 7814037168
wwn = 0x50025F3A1B2C3D4E
dco = 1
identify_word.59 = 0xB110
identify_word.69 = 0x4028
identify_word.82 = 0x706B
identify_word.83 = 0x7C09
identify_word.84 = 0x4163
identify_word.85 = 0x7069
identify_word.86 = 0xBC09
identify_word.87 = 0x4163
identify_word.89 = 0x0001
identify_word.90 = 0x8005
identify_word.91 = 0x0080
identify_word.92 = 0xFFFE
identify_word.105 = 8
identify_word.119 = 0x409C
identify_word.120 = 0x409C
identify_word.128 = 0x0029
identify_word.169 = 0x0001
)";

// Every IDENTIFY word is zero while DCO stays available, which drives each decoder down its zero
// or undefined branch.
const char *const kZeroBench = R"(clock = virtual
[controller ahci0]
class = ahci
pci = 0000:00:1f.2
[drive sda]
controller = ahci0
identify_zero = 1
dco = 1
)";

ReportRun runReport(testsupport::TorvikBench &bench, Report report)
{
    ReportRun run;
    // If selection fails, rc stays -1 and the text says why, so a check for rc == 0 fails with
    // that message.
    if (!bench.select()) {
        run.text = "cannot select /dev/sda";
        return run;
    }
    // The two IDENTIFY reports read only the idData buffer that select() filled. The DCO report
    // sends its own command on deviceFd.
    run.text = testsupport::captureTorvikLog([&] {
        switch (report) {
        case Report::Summary: run.rc = VtrlDisplayIDSummary(idData); break;
        case Report::Complete: run.rc = VtrlDisplayIDComplete(idData); break;
        case Report::Dco: run.rc = VtrlDisplayDCOID(deviceFd); break;
        }
    });
    bench.deselect();
    return run;
}

std::string golden(const std::string &name, const std::string &actual)
{
    std::string path = std::string(VT_SOURCE_DIR) + "/tests/console_identify/golden/" + name;
    // A rewrite happens only when the variable is set and `actual` is non-empty, so a call that
    // passes no `actual` only reads. A missing file yields no text.
    if (getenv("VT_UPDATE_GOLDEN") && !actual.empty()) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace identify_test
