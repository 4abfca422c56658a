// smartctl and torvik read the same bench drive: the attribute values and thresholds, the
// self-test log entries, the error-log entries, the device statistics and the Phy event
// counters that torvik prints are the ones smartctl decodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench_texts.h"
#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

const char *kSmartctl = "/usr/sbin/smartctl";

// Only sdb is read by smartctl; its maker section adds error_history = 14 and failing self-tests,
// so its logs have entries to compare.
const std::string kBench = "clock = virtual\nboot = sda1\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                           "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Orbis 860 EVO 500GB\n"
                           "serial = S3Z1NB0K123456\nwwn = 0x5002538E40A1B2C3\n" +
                           benches::driveSection("sdb", benches::makerM300() + "error_history = 14\nselftest = fail\n", 1);

// Collects every non-overlapping match of re in text, in order of position, so callers can compare
// or count them.
std::vector<std::smatch> matches(const std::string &text, const std::regex &re)
{
    std::vector<std::smatch> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(*it);
    return out;
}

// The text from `from` up to `to` (or the end); empty when `from` is missing.
std::string between(const std::string &text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at == std::string::npos) return "";
    // The search for `to` starts at `from`, so an earlier `to` is ignored; a missing `to` yields
    // the rest of the text.
    size_t end = text.find(to, at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// strtoull with no end pointer parses only the leading digits, giving 0 when none parse; hex
// fields are passed without their 0x prefix.
unsigned long long num(const std::string &s, int base = 10) { return strtoull(s.c_str(), nullptr, base); }

// The text from a heading to the next blank-line-separated heading of smartctl's report.
std::string section(const std::string &text, const std::string &heading)
{
    size_t at = text.find(heading);
    if (at == std::string::npos) return "";
    // Ends at the first blank line after the heading, which is where smartctl closes each of its
    // sections.
    size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class SmartPeer : public ::testing::Test {
protected:
    // The skip check comes first, then one torvik session and one smartctl run on the same bench;
    // every test only parses the two saved outputs.
    void SetUp() override
    {
        if (access(kSmartctl, X_OK) != 0) GTEST_SKIP() << kSmartctl << " is not installed";
        bench = std::make_unique<TestBench>(kBench);
        // A short self-test that fails and an extended one that fails too leave two entries.
        RunResult t = bench->runTorvik({}, "sst\nest\nsa\nlogs\na\n\nq\nq\n");
        ASSERT_EQ(t.exitCode, 0) << t.out << t.err;
        torvik = t.out;
        RunResult s = bench->runPeer(kSmartctl, {"-d", "sat", "-x", "/dev/sdb"});
        // Higher exit bits, which smartctl sets for failing health or logged errors, are expected
        // on this drive and left unchecked.
        ASSERT_NE(s.exitCode & 3, 3) << s.out << s.err;  // the device opened and answered
        smartctl = s.out;
    }
    std::unique_ptr<TestBench> bench;
    std::string torvik, smartctl;
};

TEST_F(SmartPeer, AttributeValuesAndThresholds)
{
    using Row = std::tuple<unsigned long long, unsigned long long, unsigned long long, unsigned long long,
                           unsigned long long>;
    std::set<Row> ours, theirs;
    // Each row becomes (ID, value, worst, threshold, raw), in the same order as smartctl's VALUE
    // WORST THRESH and RAW_VALUE columns; the flags column [-A-Z]{6} and FAIL column are skipped.
    for (const auto &m : matches(torvik, std::regex(R"(\n (\d{3}) \| .{28} \| 0x[0-9A-F]+ \| (\d+) \| (\d+) \| (\d+) \| (\d+)(?=\n))")))
        ours.insert({num(m[1]), num(m[2]), num(m[3]), num(m[4]), num(m[5])});
    for (const auto &m : matches(smartctl, std::regex(R"(\n *(\d+) \S+ +[-A-Z]{6} +(\d+) +(\d+) +(\d+) +\S+ +(\d+)(?=\n))")))
        theirs.insert({num(m[1]), num(m[2]), num(m[3]), num(m[4]), num(m[5])});
    // A floor on the count, so that two empty sets cannot pass the equality below.
    EXPECT_GE(ours.size(), 4u) << torvik;
    EXPECT_EQ(ours, theirs) << smartctl;
}

TEST_F(SmartPeer, SelfTestLogEntries)
{
    // torvik: extended self-test log entries (content, status, hours, failing LBA).
    struct Entry {
        unsigned content, status;
        unsigned long long hours, lba;
        // Ordering by the tied tuple lets entries go into a std::set, which makes the comparison
        // independent of log order.
        auto key() const { return std::tie(content, status, hours, lba); }
        bool operator<(const Entry &o) const { return key() < o.key(); }
        bool operator==(const Entry &o) const { return key() == o.key(); }
    };
    std::string ext = between(torvik, "EXTENDED SMART SELF TEST ERROR LOG", "NCQ COMMAND ERROR LOG");
    std::set<Entry> ours;
    std::regex entry(R"(LBA Content\t\t: 0x([0-9a-f]+)\n   Execution Status\t: 0x([0-9a-f]+)\n   ChkPoint Byte\t: 0x[0-9a-f]+\n)"
                     R"(   Failing LBA Low\t: 0x([0-9a-f]+)\n   Failing LBA High\t: 0x([0-9a-f]+)\n)"
                     R"(   TIME STAMP\(Days:Hrs\) : (\d+):(\d+)\n)");
    for (const auto &m : matches(ext, entry)) {
        // Entries whose content byte is zero are left out of the comparison.
        if (num(m[1], 16) == 0) continue;
        // Hours are days*24+hrs, e.g. 51:10 gives 1234; the LBA joins high<<32 with low, e.g. high
        // 0x0, low 0x12d687 gives 1234567.
        ours.insert({unsigned(num(m[1], 16)), unsigned(num(m[2], 16)), num(m[5]) * 24 + num(m[6]),
                     num(m[4], 16) << 32 | num(m[3], 16)});
    }
    // smartctl: "# 1  Short captive  Completed: read failure  90%  1234  1234567"
    const std::map<std::string, unsigned> kinds = {{"Short captive", 0x81}, {"Extended captive", 0x82}};
    const std::map<std::string, unsigned> states = {{"Completed without error", 0x0}, {"Completed: read failure", 0x7}};
    std::set<Entry> theirs;
    std::string log = section(smartctl, "SMART Extended Self-test Log");
    for (const auto &m : matches(log, std::regex(R"(# *\d+ +(\S+ \S+) +(.+?) +(\d+)% +(\d+) +(\S+))"))) {
        // Asserted first so that text missing from either map stops the test instead of making
        // .at() throw.
        ASSERT_TRUE(kinds.count(m[1]) && states.count(m[2])) << m[0];
        // The state goes in the high nibble and the percent left, divided by 10, in the low one:
        // "Completed: read failure" at 90% gives 0x7<<4|9 = 0x79.
        unsigned status = states.at(m[2]) << 4 | unsigned(num(m[3]) / 10);
        // smartctl prints "-" when there is no failing LBA; torvik's side holds 0 then.
        theirs.insert({kinds.at(m[1]), status, num(m[4]), m[5] == "-" ? 0 : num(m[5])});
    }
    EXPECT_EQ(theirs.size(), 2u) << smartctl;
    EXPECT_EQ(ours.size(), theirs.size()) << ext;
    EXPECT_TRUE(ours == theirs) << log << "\n"
                                << ext;
}

TEST_F(SmartPeer, ErrorLogEntries)
{
    // torvik's extended error log: the error record's LBA and hours, newest first.
    std::string ext = between(torvik, "EXTENDED COMPREHENSIVE SMART ERROR LOG", "LOG DEVICE STATISTICS");
    std::vector<std::pair<unsigned long long, unsigned long long>> ours, theirs;
    // The LBA is joined from a 4-hex-digit high part and an 8-hex-digit low part, and the time is
    // days:hours turned into hours.
    for (const auto &m : matches(ext, std::regex(R"(ERR#  40  40  41  [0-9a-f]{4} ([0-9a-f]{4})_([0-9a-f]{8}) \S+ +(\d+):(\d+))")))
        ours.push_back({num(m[1], 16) << 32 | num(m[2], 16), num(m[3]) * 24 + num(m[4])});
    // [^]*? crosses line ends lazily, pairing each "Error N" header with the first UNC line after
    // it; vectors keep order, so both lists must run newest first.
    for (const auto &m : matches(smartctl, std::regex(R"(Error \d+ \[\d+\] occurred at disk power-on lifetime: (\d+) hours[^]*?Error: UNC at LBA = 0x([0-9a-f]+))")))
        theirs.push_back({num(m[2], 16), num(m[1])});
    // Eight records are expected from the bench's error history.
    EXPECT_EQ(ours.size(), 8u) << ext;
    EXPECT_EQ(ours, theirs) << smartctl;
    std::smatch count;
    ASSERT_TRUE(std::regex_search(smartctl, count, std::regex(R"(Device Error Count: (\d+))")));
    EXPECT_NE(ext.find("Device Error Count\t\t: " + count[1].str() + "\n"), std::string::npos) << ext;
}

TEST_F(SmartPeer, DeviceStatisticsAgreeWithWhatTorvikShows)
{
    // torvik does not decode the statistics log; its figures must match what torvik does show.
    auto statistic = [&](const std::string &name) -> long long {
        std::smatch m;
        // The "..." matches the three flag characters between the value and the name; a missing
        // row gives -1, which no count can equal.
        if (!std::regex_search(smartctl, m, std::regex("\\n0x0\\d  0x0[0-9a-f]{2}  \\d +(\\d+)  ...  " + name)))
            return -1;
        return static_cast<long long>(num(m[1]));
    };
    std::smatch attr;
    // The last group is the raw value of attribute 9, compared with the power-on hours statistic.
    ASSERT_TRUE(std::regex_search(torvik, attr, std::regex(R"(\n 009 \| .{28} \| 0x[0-9A-F]+ \| \d+ \| \d+ \| \d+ \| (\d+)\n)")));
    EXPECT_EQ(statistic("Power-on Hours"), static_cast<long long>(num(attr[1]))) << smartctl;
    ASSERT_TRUE(std::regex_search(torvik, attr, std::regex(R"(\n 012 \| .{28} \| 0x[0-9A-F]+ \| \d+ \| \d+ \| \d+ \| (\d+)\n)")));
    EXPECT_EQ(statistic("Lifetime Power-On Resets"), static_cast<long long>(num(attr[1])));
    std::smatch count;
    ASSERT_TRUE(std::regex_search(torvik, count, std::regex(R"(Device Error Count\t\t: (\d+))")));
    // The uncorrectable-errors statistic is checked against torvik's Device Error Count, the same
    // figure ErrorLogEntries matches with smartctl.
    EXPECT_EQ(statistic("Number of Reported Uncorrectable Errors"), static_cast<long long>(num(count[1])));
}

TEST_F(SmartPeer, PhyEventCounters)
{
    // torvik: "N  <name>  0x<value>\t<size>"; smartctl: "0x000a  4  1  <description>".
    std::string phy = between(torvik, "SATA PHY EVENT COUNTER", "SCT COMMAND STATUS");
    std::vector<std::pair<unsigned long long, unsigned long long>> ours, theirs;
    // Each torvik row gives (value, size), both hex; the name column is a fixed 36 characters.
    for (const auto &m : matches(phy, std::regex(R"(\n\d+  .{36} 0x([0-9a-f]+)\t([0-9a-f]+)(?=\n))")))
        ours.push_back({num(m[1], 16), num(m[2], 16)});
    // smartctl prints size before value in decimal, so the groups are swapped to build the same
    // (value, size) pairs.
    for (const auto &m : matches(section(smartctl, "SATA Phy Event Counters (GP Log 0x11)"), std::regex(R"(\n0x[0-9a-f]{4} +(\d+) +(\d+) )")))
        theirs.push_back({num(m[2]), num(m[1])});
    EXPECT_GE(ours.size(), 10u) << phy;
    EXPECT_EQ(ours, theirs) << smartctl;
}

}  // namespace
