// smartctl and wipexa's library read the same bench drive: the attributes and thresholds, the
// device statistics, the Phy event counters, the extended self-test log and the extended error
// log that the library decodes are the ones smartctl decodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench.h"
#include "cssd_smart.h"
#include "testing.h"
#include "vtrl_host.h"
#include "vtrl_plugins.h"
#include "vtrl_status.h"
#include "vtrllib.h"
#include "wipexa_door.h"

using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

namespace {

// smartctl is checked for execute permission in SetUp, and every test is skipped rather than
// failed when it is not there.
const char *kSmartctl = "/usr/sbin/smartctl";

// The bench has one drive on an AHCI port, with error history and failing self-tests configured.
// SelfTestAndErrorLogs expects both self-tests started in SetUp to appear as read failures, and
// reads the device error count from both sides.
const char *kBench = "clock = virtual\nboot = none\n"
                     "[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                     "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Vantrel SSD M310 256GB\nserial = VT310A0001234\n"
                     "firmware = M31A2050\nerror_history = 14\nselftest = fail\n";

using Numbers = std::vector<unsigned long long>;

// Collects every match of pattern as a row, reading capture group i+1 as a number in bases[i]. The
// pattern needs at least as many groups as bases has entries. The set drops duplicate rows and
// makes the later comparison independent of order, so two identical table lines count once.
std::set<Numbers> matches(const std::string &text, const std::string &pattern, std::initializer_list<int> bases)
{
    std::set<Numbers> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        Numbers row;
        int group = 1;
        // strtoull stops at the first character that is not valid in the base, and an unmatched
        // group yields an empty string and so 0.
        for (int base : bases) row.push_back(strtoull((*it)[group++].str().c_str(), nullptr, base));
        out.insert(row);
    }
    return out;
}

// Returns the text from heading up to the first blank line after it, which ends a smartctl
// section. A missing heading gives an empty string, so a regex over it finds no rows. A section
// with no blank line after it runs to the end of the text.
std::string section(const std::string &text, const std::string &heading)
{
    size_t at = text.find(heading);
    if (at == std::string::npos) return "";
    size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class LibrarySmartPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kSmartctl, X_OK) != 0) GTEST_SKIP() << kSmartctl << " is not installed";
        bench = std::make_unique<TestBench>(kBench);
        // Two self-tests that fail, run by smartctl's peer of the same drive.
        for (const char *test : {"short", "long"}) bench->runPeer(kSmartctl, {"-d", "sat", "-t", test, "-C", "/dev/sda"});
        // A single -x run prints every section the three tests read: attributes, device
        // statistics, Phy counters, the extended self-test log and the error log. Its output is
        // kept in smartctl for the test bodies.
        RunResult s = bench->runPeer(kSmartctl, {"-d", "sat", "-x", "/dev/sda"});
        // smartctl's exit status is a bit mask whose higher bits report what it found on the
        // drive, such as logged errors or failed self-tests. Only the two lowest bits, taken
        // together, stop the setup.
        ASSERT_NE(s.exitCode & 3, 3) << s.out << s.err;
        smartctl = s.out;
        // The library on the same machine, in this process.
        std::string error;
        // Opens the bench from the TestBench's own directory, so the library and smartctl read the
        // same drive.
        machine = drivesim::Bench::open(bench->dir(), error);
        ASSERT_TRUE(machine) << error;
        drivesim::bindWipexaDoor(machine.get());
        vtrlSetPlugins(kVtrlPlugins, std::size(kVtrlPlugins));
        const VTRL_STATUS init = vtrlLibraryInit(VTRL_LEVEL_SILENT, nullptr);
        // Library set-up is process-wide. A test that runs after another in the same process gets
        // ALREADY_INITIALIZED, which counts as success.
        ASSERT_TRUE(init == VTRL_STATUS_SUCCESS || init == VTRL_STATUS_ALREADY_INITIALIZED) << init;
        s8 node[] = "/dev/sda";
        ASSERT_EQ(vtrlOpenDevice(node, &drive), VTRL_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // drive stays null when SetUp stopped before the open, so only a handle that was opened is
        // closed.
        if (drive) vtrlCloseDevice(drive);
        // Unbinds the host and the bench so the next test does not reach this machine.
        VtrlHostBind("", nullptr);
        drivesim::bindBench(nullptr);
    }
    std::unique_ptr<TestBench> bench;
    std::unique_ptr<drivesim::Bench> machine;
    VTRL_HANDLE drive = nullptr;
    std::string smartctl;
};

TEST_F(LibrarySmartPeer, AttributesAndThresholds)
{
    VTRL_SMART_ATTRIBUTE_LIST list = {};
    ASSERT_EQ(vtrlGetDeviceSMARTData(drive, &list), VTRL_STATUS_SUCCESS);
    std::set<Numbers> ours;
    for (unsigned i = 0; i < list.numSmartParams; ++i) {
        const VTRL_SMART_ATTRIBUTE_ATA &a = list.ataSmartAttributes[i];
        // Each row holds ID, value, worst, threshold and raw value, the same five columns, in the
        // same order, that the regex below takes from smartctl.
        ours.insert({a.smartAttributeID, a.smartCurrentNormalizedValue, a.smartWorstNormalizedValue,
                     a.smartThresholdNormalizedValue, a.smartRAWData});
    }
    // The library leaves out attributes its product line has no name for (194 here).
    std::set<Numbers> theirs;
    // Matches a brief attribute row: ID, name, six flag characters, VALUE, WORST, THRESH, the
    // failed column skipped, then a raw value made only of digits up to the line end. A raw value
    // followed by extra text does not match.
    for (const Numbers &row : matches(smartctl, R"(\n *(\d+) \S+ +[-A-Z]{6} +(\d+) +(\d+) +(\d+) +\S+ +(\d+)(?=\n))",
                                      {10, 10, 10, 10, 10}))
        if (row[0] != 194) theirs.insert(row);
    // Three attributes remain once 194 is left out of smartctl's rows.
    EXPECT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours, theirs) << smartctl;
}

TEST_F(LibrarySmartPeer, DeviceStatisticsAndPhyCounters)
{
    VTRL_ATA_DEVICE_STATISTICS_LOG stats = {};
    // Log address 0x04 is the ATA Device Statistics log; eight pages are read from page 0.
    ASSERT_EQ(vtrlGetATALogPages(drive, 0x04, 0, 8, &stats, sizeof stats), VTRL_STATUS_SUCCESS);
    auto statistic = [&](const std::string &name) {
        // Matches a statistics row of page, offset, one-digit size, decimal value, three flag
        // characters and then the name. For example, "0x01  0x008  4    14  ---  Lifetime Power-On
        // Resets" gives 14. A missing row gives ~0ull, so the comparison fails instead of matching
        // a zero.
        const std::set<Numbers> rows = matches(smartctl, "\\n0x0\\d  0x0[0-9a-f]{2}  \\d +(\\d+)  ...  " + name, {10});
        return rows.empty() ? ~0ull : (*rows.begin())[0];
    };
    EXPECT_EQ(stats.generalStatisticsPage.powerOnResetEventNum, statistic("Lifetime Power-On Resets")) << smartctl;
    EXPECT_EQ(stats.generalStatisticsPage.powerOnHours, statistic("Power-on Hours"));
    EXPECT_EQ(stats.generalErrorStatisticsPage.noOfUncorrectableErrors,
              statistic("Number of Reported Uncorrectable Errors"));
    EXPECT_EQ(stats.solidStateDeviceStatisticsPage.percentUsedEnduranceIndicator,
              statistic("Percentage Used Endurance Indicator"));

    VTRL_ATA_PHY_EVENT_COUNTER_LOG phy = {};
    // Log 0x11 is the SATA Phy event counter log, one page.
    ASSERT_EQ(vtrlGetATALogPages(drive, 0x11, 0, 1, &phy, sizeof phy), VTRL_STATUS_SUCCESS);
    std::set<Numbers> ours;
    for (const ATA_PHY_EVENT_COUNTER &c : phy.ataPhyCounter)
        if (c.counterIdentifier) ours.insert({c.counterIdentifier, c.counterValue});
    std::set<Numbers> theirs;
    // Reads the hex counter ID and the decimal value and skips the size column. Only rows inside
    // the Phy section are read, so 0x rows from other tables do not mix in.
    for (const Numbers &row : matches(section(smartctl, "SATA Phy Event Counters (GP Log 0x11)"),
                                      R"(\n0x([0-9a-f]{4}) +\d+ +(\d+) )", {16, 10}))
        theirs.insert(row);
    EXPECT_GE(ours.size(), 10u);
    EXPECT_EQ(ours, theirs) << smartctl;
}

TEST_F(LibrarySmartPeer, SelfTestAndErrorLogs)
{
    VTRL_ATA_EXTENDED_SELF_TEST_LOG tests = {};
    // Log 0x07 is the extended self-test log.
    ASSERT_EQ(vtrlGetATALogPages(drive, 0x07, 0, 1, &tests, sizeof tests), VTRL_STATUS_SUCCESS);
    ASSERT_NE(tests.selfTestLogPage, nullptr);
    std::set<Numbers> ours;
    for (const DESCRIPTOR_ENTRY &e : tests.selfTestLogPage[0].descriptorEntry) {
        // A zero first field marks an unused descriptor.
        if (!e.lbaContent) continue;
        unsigned long long lba = 0;
        // Byte 0 of the six-byte failing LBA is the least significant. Bytes {0x87, 0xD6, 0x12, 0,
        // 0, 0} build 0x12D687 = 1234567.
        for (int b = 5; b >= 0; --b) lba = lba << 8 | e.failingLBA[b];
        ours.insert({e.lbaContent, e.selfTestExecutionStatus, lba});
    }
    // The call leaves the page buffer for the caller to free.
    free(tests.selfTestLogPage);
    // smartctl: "# 1  Short captive  Completed: read failure  90%  1234  1234567"
    std::set<Numbers> theirs;
    // Each row maps to the library's fields: Short becomes 0x81 and Extended 0x82. The remaining
    // percentage becomes the status byte 0x70 | percent / 10, so "90%" gives 0x79.
    const std::regex entry(R"(# *\d+ +(Short|Extended) captive +Completed: read failure +(\d+)% +\d+ +(\d+))");
    const std::string log = section(smartctl, "SMART Extended Self-test Log");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry); it != std::sregex_iterator(); ++it)
        theirs.insert({(*it)[1] == "Short" ? 0x81ull : 0x82ull, 0x70 | strtoull((*it)[2].str().c_str(), nullptr, 10) / 10,
                       strtoull((*it)[3].str().c_str(), nullptr, 10)});
    // Both self-tests started in SetUp must be listed.
    EXPECT_EQ(theirs.size(), 2u) << smartctl;
    EXPECT_EQ(ours, theirs) << log;

    VTRL_ATA_EXT_SMART_ERROR_LOG errors = {};
    // Log 0x03 is the extended comprehensive error log, two pages.
    ASSERT_EQ(vtrlGetATALogPages(drive, 0x03, 0, 2, &errors, sizeof errors), VTRL_STATUS_SUCCESS);
    const std::set<Numbers> count = matches(smartctl, R"(Device Error Count: (\d+))", {10});
    ASSERT_EQ(count.size(), 1u) << smartctl;
    EXPECT_EQ(errors.deviceErrorCount, (*count.begin())[0]);
    // Freed by the caller, like the self-test buffer.
    free(errors.errorLogDataStructure);
}

}  // namespace
