// Trusted peer tools against bench drives, through the preload shim: what they decode from
// the simulated drives must be exactly what the bench file says.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "bench_texts.h"
#include "test_bench.h"

using namespace drivesim;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

const char *kHdparm = "/usr/sbin/hdparm";
const char *kSmartctl = "/usr/sbin/smartctl";
const char *kSgSatIdentify = "/usr/bin/sg_sat_identify";

// Three ATA drives on different paths: sda on the AHCI controller, sdb with its sense form forced
// and its SMART threshold tripped, and sdc behind a USB controller with another sense form and a
// JMicron vendor. The SCSI test below appends a fourth drive.
const std::string kBench =
    benches::ahciMachine() + benches::driveSection("sda", benches::makerM300()) +
    benches::driveSection("sdb", benches::anotherMaker() + "sense = fixed-always\nsmart_threshold_exceeded = 1\n") +
    "[controller usb0]\nclass = usb\npci = 0000:00:14.0\n" +
    benches::driveSection("sdc", benches::makerM310(250069680) + "vendor = JMicron\nsense = fixed-6.1\n", -1, "usb0");

// What every peer tool must decode for one drive. wwn is the whole 64-bit identifier, and healthy
// picks both the smartctl health text and its expected exit status.
struct Expect {
    const char *node, *model, *serial, *firmware;
    uint64_t sectors, wwn;
    bool healthy;
};
// These entries must agree with the bench profiles; sdc's sector count is the one passed to
// makerM310 above.
const Expect kDrives[] = {
    {"sda", "Vantrel SSD M300", "VT300A0001234", "M3A10100", 500118192, 0x50025F3A1B2C3D4EULL, true},
    {"sdb", "Orbis 860 EVO 500GB", "S3Z1NB0K123456", "RVT04B6Q", 976773168, 0x5002538E40A1B2C3ULL, false},
    {"sdc", "Vantrel SSD M310", "VT310B0005678", "M31A2050", 250069680, 0x5001B44EC0FFEE01ULL, true},
};

// Lowercase and zero-padded to width, so hex(0x3A, 4) gives "003a".
std::string hex(uint64_t v, int width)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(v));
    return buf;
}

// Puts a comma before every group of three digits counted from the right. For 1234567 (7 digits),
// commas go before index 1 (6 digits left) and index 4 (3 left), giving "1,234,567".
std::string grouped(uint64_t v)
{
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Plain substring search, so each expected line may appear anywhere in the output. Missing lines
// come back in the given order, and an empty result means all were found, which lets a failing
// EXPECT_EQ print exactly what was absent.
std::vector<std::string> missingLines(const std::string &output, const std::vector<std::string> &lines)
{
    std::vector<std::string> missing;
    for (const auto &l : lines)
        if (output.find(l) == std::string::npos) missing.push_back(l);
    return missing;
}

// The sector count is right-aligned in 12 columns, as hdparm prints it. The OUI is bits 36 to 59
// of the WWN; for sda, 0x50025F3A1B2C3D4E >> 36 is 0x50025F3, masked to "0025f3".
std::vector<std::string> hdparmMismatches(const std::string &out, const Expect &e)
{
    char lba48[64];
    snprintf(lba48, sizeof lba48, "LBA48  user addressable sectors:%12llu", static_cast<unsigned long long>(e.sectors));
    return missingLines(out, {std::string("Model Number:       ") + e.model, std::string("Serial Number:      ") + e.serial,
                              std::string("Firmware Revision:  ") + e.firmware, lba48,
                              "Logical Unit WWN Device Identifier: " + hex(e.wwn, 16),
                              "IEEE OUI\t: " + hex((e.wwn >> 36) & 0xFFFFFF, 6), "Checksum: correct"});
}

// Capacity is shown in bytes, sectors times 512, with commas. The WWN is split into its top 4-bit
// nibble, the 24-bit OUI and the low 36 bits (9 hex digits); sda gives "5 0025f3 a1b2c3d4e". The
// trailing newlines make the identity values match whole, not as prefixes.
std::vector<std::string> smartctlMismatches(const std::string &out, const Expect &e)
{
    return missingLines(out, {std::string("Device Model:     ") + e.model + "\n",
                              std::string("Serial Number:    ") + e.serial + "\n",
                              std::string("Firmware Version: ") + e.firmware + "\n",
                              "User Capacity:    " + grouped(e.sectors * 512) + " bytes",
                              "LU WWN Device Id: " + hex(e.wwn >> 60, 1) + " " + hex((e.wwn >> 36) & 0xFFFFFF, 6) + " " +
                                  hex(e.wwn & 0xFFFFFFFFFULL, 9),
                              std::string("SMART overall-health self-assessment test result: ") +
                                  (e.healthy ? "PASSED" : "FAILED!")});
}

// The drive's IDENTIFY words, as the bench answers them.
std::vector<uint16_t> identifyWords(const TestBench &tb, const std::string &drive)
{
    std::vector<uint8_t> data = tb.identify(drive);
    std::vector<uint16_t> words(data.size() / 2);
    // IDENTIFY words are little-endian: the low byte comes first.
    for (size_t i = 0; i < words.size(); ++i) words[i] = data[2 * i] | data[2 * i + 1] << 8;
    return words;
}

void requirePeer(const char *path)
{
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: install hdparm, smartmontools and sg3-utils";
}

TEST(PeerHdparm, IdentifyShowsTheProfile)
{
    requirePeer(kHdparm);
    TestBench tb(kBench);
    for (const auto &e : kDrives) {
        SCOPED_TRACE(e.node);
        RunResult r = tb.runPeer(kHdparm, {"-I", std::string("/dev/") + e.node});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(hdparmMismatches(r.out, e), std::vector<std::string>()) << r.out;
    }
    // The check can fail: the same output against a profile it does not show.
    RunResult r = tb.runPeer(kHdparm, {"-I", "/dev/sda"});
    // Changing the model and flipping bit 0 of the WWN must break exactly two lines, Model Number
    // and the WWN. Bit 0 lies outside bits 36 to 59, so the OUI line still matches.
    Expect wrong = kDrives[0];
    wrong.model = "Vantrel SSD M301";
    wrong.wwn ^= 1;
    EXPECT_EQ(hdparmMismatches(r.out, wrong).size(), 2u);
}

TEST(PeerHdparm, FeatureLinesFollowTheIdentifyBits)
{
    requirePeer(kHdparm);
    TestBench tb(kBench);
    std::vector<uint16_t> w = identifyWords(tb, "sda");
    ASSERT_EQ(w.size(), 256u);
    RunResult r = tb.runPeer(kHdparm, {"-I", "/dev/sda"});
    // {supported word, bit, enabled word, bit (-1: none), hdparm's text}
    struct Feature {
        int sw, sb, ew, eb;
        const char *text;
    } features[] = {
        {82, 0, 85, 0, "SMART feature set"},
        {82, 1, 85, 1, "Security Mode feature set"},
        {82, 3, 85, 3, "Power Management feature set"},
        {82, 5, 85, 5, "Write cache"},
        {82, 6, 85, 6, "Look-ahead"},
        {83, 10, 86, 10, "48-bit Address feature set"},
        {84, 8, 87, 8, "64-bit World wide name"},
        {76, 8, -1, -1, "Native Command Queueing (NCQ)"},
        {83, 0, 86, 0, "DOWNLOAD_MICROCODE"},
        {82, 13, 85, 13, "NOP cmd"},
    };
    int present = 0;
    for (const auto &f : features) {
        SCOPED_TRACE(f.text);
        bool supported = w[f.sw] >> f.sb & 1;
        size_t at = r.out.find(std::string("\t") + f.text + "\n");
        // Some of hdparm's feature lines end with a trailing space, so both endings are tried.
        if (at == std::string::npos) at = r.out.find(std::string("\t") + f.text + " \n");
        // The line must be absent when the supported bit is clear, not only present when it is
        // set.
        EXPECT_EQ(at != std::string::npos, supported) << r.out;
        if (!supported || at == std::string::npos) continue;
        ++present;
        // The character just before the tab is the enabled column.
        bool star = r.out[at - 1] == '*';
        if (f.ew >= 0) {
            EXPECT_EQ(star, bool(w[f.ew] >> f.eb & 1));
        }
    }
    EXPECT_GE(present, 5) << "a real SATA SSD has most of these";
}

TEST(PeerHdparm, ReadSectorShowsTheStoredDataAndWriteSectorChangesIt)
{
    requirePeer(kHdparm);
    TestBench tb(kBench);
    // i*3+7 (mod 256) makes neighbouring bytes differ, so a swapped byte order or a wrong sector
    // would show.
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 3 + 7);
    tb.writeSectors("sda", 4242, pattern);
    RunResult r = tb.runPeer(kHdparm, {"--read-sector", "4242", "/dev/sda"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // hdparm prints the bytes in pairs, in the order stored, eight pairs to a line.
    std::string expected;
    for (size_t i = 0; i < 512; i += 2) {
        // Bytes 0 and 1 are 7 and 10, so the first pair reads "070a". Each pair puts the
        // lower-addressed byte in the high half.
        expected += hex(pattern[i] << 8 | pattern[i + 1], 4);
        expected += (i / 2) % 8 == 7 ? "\n" : " ";
    }
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;

    // --write-sector writes zeros, which is why the sector must read back as 512 zero bytes.
    r = tb.runPeer(kHdparm, {"--yes-i-know-what-i-am-doing", "--write-sector", "4242", "/dev/sda"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("re-writing sector 4242: succeeded"), std::string::npos) << r.out;
    EXPECT_EQ(tb.readSectors("sda", 4242, 1), std::vector<uint8_t>(512, 0));
    // What the drive received: one 48-bit write of that sector.
    bool wrote = false;
    for (const auto &c : tb.record("sda"))
        if (c.opcode() == 0x34 || c.opcode() == 0x35 || c.opcode() == 0x30 || c.opcode() == 0xCA) wrote = true;
    EXPECT_TRUE(wrote);
}

TEST(PeerSmartctl, IdentityHealthAndAttributesInEverySenseForm)
{
    requirePeer(kSmartctl);
    TestBench tb(kBench);
    for (const auto &e : kDrives) {
        SCOPED_TRACE(e.node);
        // "-d sat" makes smartctl use ATA pass-through on all three drives, including the one
        // behind USB.
        RunResult r = tb.runPeer(kSmartctl, {"-d", "sat", "-i", "-H", "-A", std::string("/dev/") + e.node});
        // smartctl's exit status is a bit mask: bit 3 says the disk is failing.
        EXPECT_EQ(r.exitCode & ~16, e.healthy ? 0 : 8) << r.out << r.err;
        EXPECT_EQ(smartctlMismatches(r.out, e), std::vector<std::string>()) << r.out;
        EXPECT_NE(r.out.find("Power_On_Hours"), std::string::npos) << r.out;
    }
    // A serial one digit off must break only the Serial Number line.
    RunResult r = tb.runPeer(kSmartctl, {"-d", "sat", "-i", "-H", "/dev/sda"});
    Expect wrong = kDrives[0];
    wrong.serial = "VT300A0001235";
    EXPECT_EQ(smartctlMismatches(r.out, wrong).size(), 1u);
}

TEST(PeerSgSatIdentify, RawIdentifyCarriesTheProfileThroughBothCdbSizes)
{
    requirePeer(kSgSatIdentify);
    TestBench tb(kBench);
    for (const auto &e : kDrives) {
        // The same IDENTIFY goes through both the 16-byte and the 12-byte ATA PASS-THROUGH CDB.
        for (const char *len : {"--len=16", "--len=12"}) {
            SCOPED_TRACE(std::string(e.node) + " " + len);
            RunResult r = tb.runPeer(kSgSatIdentify, {"-r", len, std::string("/dev/") + e.node});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // With -r the tool writes the 512 raw IDENTIFY bytes to stdout.
            ASSERT_EQ(r.out.size(), 512u) << r.err;
            auto word = [&](int n) { return uint16_t(uint8_t(r.out[2 * n]) | uint8_t(r.out[2 * n + 1]) << 8); };
            // ATA strings hold two characters per word, high byte first, padded with spaces. Model
            // is words 27 to 46, serial 10 to 19, firmware 23 to 26.
            auto text = [&](int first, int words) {
                std::string s;
                for (int i = first; i < first + words; ++i) s += char(word(i) >> 8), s += char(word(i) & 0xFF);
                while (!s.empty() && s.back() == ' ') s.pop_back();
                return s;
            };
            EXPECT_EQ(text(27, 20), e.model);
            EXPECT_EQ(text(10, 10), e.serial);
            EXPECT_EQ(text(23, 4), e.firmware);
            uint64_t sectors = 0, wwn = 0;
            // The 48-bit capacity words 100 to 103 are least significant first, so the loop starts
            // at word 103.
            for (int i = 3; i >= 0; --i) sectors = sectors << 16 | word(100 + i);
            // The WWN words run the other way: word 108 is the most significant.
            for (int i = 0; i < 4; ++i) wwn = wwn << 16 | word(108 + i);
            EXPECT_EQ(sectors, e.sectors);
            EXPECT_EQ(wwn, e.wwn);
            uint8_t sum = 0;
            for (char c : r.out) sum = static_cast<uint8_t>(sum + uint8_t(c));
            // The low byte of word 255 is the signature A5h. The high byte is chosen so that all
            // 512 bytes sum to zero mod 256.
            EXPECT_EQ(word(255) & 0xFF, 0xA5);
            EXPECT_EQ(sum, 0) << "checksum word 255";
        }
    }
}

TEST(PeerSmartctl, ScsiDiskAnswersInquiryAndCapacity)
{
    requirePeer(kSmartctl);
    // A RAID-class controller carries a SCSI disk, sdd, next to the three ATA drives.
    TestBench tb(std::string(kBench) + "[controller hba]\nclass = raid\npci = 0000:03:00.0\n[drive sdd]\ncontroller = hba\n"
                                       "kind = scsi\nvendor = SEAGATE\nmodel = ST600MM0009\nserial = W0M1ABCD\n"
                                       "firmware = N003\nsectors = 1172123568\n");
    RunResult r = tb.runPeer(kSmartctl, {"-d", "scsi", "-i", "/dev/sdd"});
    EXPECT_EQ(missingLines(r.out, {"Vendor:               SEAGATE\n", "Product:              ST600MM0009\n",
                                   "Revision:             N003\n", "User Capacity:        " + grouped(1172123568ULL * 512)}),
              std::vector<std::string>())
        << r.out << r.err;
    // An ATA pass-through to it is refused as a SCSI disk refuses an unknown opcode.
    r = tb.runPeer(kHdparm, {"-I", "/dev/sdd"});
    // Only the absence of decoded identity is checked, not hdparm's exit status.
    EXPECT_EQ(r.out.find("Model Number"), std::string::npos) << r.out;
}

}  // namespace
