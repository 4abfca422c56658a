// torvik's IDENTIFY and DCO reports against hdparm's reading of the same bench drive: every
// field both show must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "report_support.h"
#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;
using testsupport::TorvikBench;
using namespace identify_test;

namespace {

// Both tests skip rather than fail when this binary is absent.
const char *kHdparm = "/usr/sbin/hdparm";

// The text after `label` up to the end of its line in `text`; "" when absent.
std::string after(const std::string &text, const std::string &label)
{
    // Only the first occurrence of `label` counts. On the last line, with no newline after it,
    // find returns npos and substr takes the rest of the text.
    size_t at = text.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    return text.substr(at, text.find('\n', at) - at);
}

// Strips spaces and tabs from both ends. A value made only of blanks becomes "".
std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t lead = s.find_first_not_of(" \t");
    return lead == std::string::npos ? "" : s.substr(lead);
}

std::string lower(std::string s)
{
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
    for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool hdparmListsFeature(const std::string &out, const std::string &feature)
{
    // Matches one line of hdparm's feature list: a newline, a tab, three spaces, then a space or
    // '*' (enabled), a tab, the name, and optional trailing spaces. Enabled and merely supported
    // features both count as listed. `feature` is a regex, so the table escapes its parentheses.
    return std::regex_search(out, std::regex("\n\t   [ *]\t" + feature + "[ ]*\n"));
}

TEST(PeerHdparm, IdentifyFieldsAgreeWithTorvik)
{
    if (!std::filesystem::exists(kHdparm)) GTEST_SKIP() << "hdparm is not installed";
    TorvikBench bench(kRichBench);
    RunResult peer = bench.runPeer(kHdparm, {"-I", "/dev/sda"});
    ASSERT_EQ(peer.exitCode, 0) << peer.err;
    const std::string &h = peer.out;
    std::string summary = runReport(bench, Report::Summary).text;
    std::string complete = runReport(bench, Report::Complete).text;
    // Rebuilds torvik's label layout, padded with dots to 45 characters and followed by a space.
    // For example, "Model Number" (12 characters) gets 33 dots. The label must be at most 45
    // characters long.
    auto dotted = [&](const std::string &label) { return after(complete, label + std::string(45 - label.size(), '.') + " "); };

    EXPECT_EQ(trim(after(h, "Model Number:")), trim(dotted("Model Number")));
    EXPECT_EQ(trim(after(h, "Serial Number:")), trim(dotted("Serial Number")));
    EXPECT_EQ(trim(after(h, "Firmware Revision:")), trim(dotted("Firmware Revision")));

    // Capacity: hdparm's LBA48 count is the number in torvik's NumLBA and 48-bit line.
    std::string lba48 = trim(after(h, "LBA48  user addressable sectors:"));
    ASSERT_FALSE(lba48.empty()) << h;
    EXPECT_TRUE(summary.find("NumLBA[" + lba48 + " (") != std::string::npos) << summary;
    // Comparing the number together with the space after it keeps a longer number that shares the
    // same leading digits from matching.
    EXPECT_EQ(dotted("# of 48-bit User Addressable Sectors").substr(0, lba48.size() + 1), lba48 + " ");
    // torvik prints "<decimal> (0x...)", so only the text before the first space is compared with
    // hdparm's bare count.
    EXPECT_EQ(trim(after(h, "LBA    user addressable sectors:")),
              dotted("# of User Addressable Sectors").substr(0, dotted("# of User Addressable Sectors").find(' ')));

    // Feature sets both name.
    struct Feature {
        const char *hdparm, *torvikLabel;
    } features[] = {
        {"48-bit Address feature set", "  48-bit Feature Set"},
        {"SMART feature set", "  Smart Mode Feature Set"},
        {"Security Mode feature set", "  Security Mode Feature Set"},
        {"Native Command Queueing \\(NCQ\\)", "  NCQ Feature Set"},
        {"Data Set Management TRIM supported \\(limit 8 blocks\\)", "TRIM Command"},
        {"64-bit World wide name", "  64-bit WWN"},
        {"Device Configuration Overlay feature set", "  DCO-Device Overlay Feature Set"},
    };
    // A feature must appear in hdparm's list exactly when torvik marks it "Supported". A feature
    // that both leave out also passes.
    for (const Feature &f : features) {
        SCOPED_TRACE(f.hdparm);
        EXPECT_EQ(hdparmListsFeature(h, f.hdparm), dotted(f.torvikLabel) == "Supported") << h;
    }
    EXPECT_NE(after(h, "Queue depth:").find(dotted("    Queue Depth")), std::string::npos);
    // The same depth must also appear in the summary as "Depth[n]".
    EXPECT_NE(summary.find("Depth[" + trim(after(h, "Queue depth:")) + "]"), std::string::npos);

    // Security state: hdparm's "frozen"/"not frozen" and "supported: enhanced erase".
    bool frozen = h.find("\n\t\tfrozen\n") != std::string::npos;
    // hdparm prints either "frozen" or "not<TAB>frozen", so exactly one of the two forms is
    // expected.
    EXPECT_EQ(frozen, h.find("not\tfrozen") == std::string::npos);
    EXPECT_EQ(dotted("  Security Frozen"), frozen ? "True" : "False");
    EXPECT_EQ(h.find("supported: enhanced erase") != std::string::npos,
              dotted("  Enhanced Security Erase Support") == "Supported");

    // ATA major versions: hdparm lists the supported ones; torvik shows ACS2 when ACS-2 is among them.
    std::string majors = " " + trim(after(h, "Supported:")) + " ";
    // Padding with spaces makes " 9 " match only the whole number 9, not a longer number that
    // contains the digit 9.
    EXPECT_EQ(majors.find(" 9 ") != std::string::npos, dotted("  Major Version") == "ATA-ACS2") << majors;

    // World wide name: NAA, OUI and the 36-bit unique id.
    EXPECT_EQ("0x" + trim(after(h, "NAA\t\t:")), dotted("  IEEE - Naming Authority"));
    std::string oui = trim(after(h, "IEEE OUI\t:"));
    // The values are compared as numbers, so leading zeros and hex letter case do not matter.
    EXPECT_EQ(std::stoul(oui, nullptr, 16), std::stoul(dotted("  Organization Unique Identifier (OUI)"), nullptr, 16));
    std::string unique = trim(after(h, "Unique ID\t:"));
    ASSERT_FALSE(unique.empty()) << h;
    EXPECT_EQ(std::stoull(unique, nullptr, 16), std::stoull(dotted("  36-bit Unique Identifier"), nullptr, 16));
    // The summary prints the id in upper case with an 'h' suffix, for example "ID[A1B2C3D4Eh]".
    // Lowering the summary lets it match hdparm's lower-case digits.
    EXPECT_NE(lower(summary).find("id[" + unique + "h]"), std::string::npos) << summary;
}

TEST(PeerHdparm, DcoSectorCountAgreesWithTorvik)
{
    if (!std::filesystem::exists(kHdparm)) GTEST_SKIP() << "hdparm is not installed";
    TorvikBench bench(kRichBench);
    RunResult peer = bench.runPeer(kHdparm, {"--dco-identify", "/dev/sda"});
    ASSERT_EQ(peer.exitCode, 0) << peer.err;
    // The DCO maximum is compared as the decimal number that torvik prints right after "Sectors",
    // followed by " (".
    std::string sectors = trim(after(peer.out, "Real max sectors:"));
    ASSERT_FALSE(sectors.empty()) << peer.out;
    std::string dco = runReport(bench, Report::Dco).text;
    EXPECT_NE(dco.find("Sectors" + sectors + " ("), std::string::npos) << peer.out << dco;
}

}  // namespace
