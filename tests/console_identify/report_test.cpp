// torvik's IDENTIFY summary, complete IDENTIFY report and DCO report: golden output against
// bench drives, the decoding rules on crafted IDENTIFY words, and the drive model's answer to
// DEVICE CONFIGURATION IDENTIFY.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drive/ata_drive.h"
#include "identify.h"
#include "idwords.h"
#include "output.h"
#include "report_support.h"
#include "scripted_door.h"
#include "test_bench.h"
#include "vtrl_satacmnds.h"

using testsupport::RunResult;
using testsupport::TestBench;
using testsupport::TorvikBench;
using namespace identify_test;
using testsupport::contains;

namespace {

// Mirrors torvik's layout: the label is padded with dots to 45 characters, then a space, the value
// and a newline. Labels of 45 characters or more get neither dots nor the space, matching the
// DottedLabels cases.
std::string dotted(const std::string &label, const std::string &value)
{
    return label + std::string(label.size() < 45 ? 45 - label.size() : 0, '.') + (label.size() < 45 ? " " : "") +
           value + "\n";
}

// ---- golden output against bench drives ----

struct GoldenCase {
    const char *name;
    // Holds the address of the bench text, which is read when the test runs.
    const char *const *bench;
    Report report;
};

// Every bench is paired with every report. Each name is the golden file under
// tests/console_identify/golden.
const GoldenCase kGolden[] = {
    {"rich_summary.txt", &kRichBench, Report::Summary},
    {"rich_complete.txt", &kRichBench, Report::Complete},
    {"rich_dco.txt", &kRichBench, Report::Dco},
    {"zero_summary.txt", &kZeroBench, Report::Summary},
    {"zero_complete.txt", &kZeroBench, Report::Complete},
    {"zero_dco.txt", &kZeroBench, Report::Dco},
};

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, ReportMatches)
{
    const GoldenCase &c = GetParam();
    TorvikBench bench(*c.bench);
    ReportRun run = runReport(bench, c.report);
    EXPECT_EQ(run.rc, 0) << run.text;
    // With VT_UPDATE_GOLDEN set, this call first writes run.text, so the comparison passes and the
    // file is updated.
    EXPECT_EQ(run.text, golden(c.name, run.text));
    // The IDENTIFY reports read the buffer only; the DCO report sends its one command.
    auto rec = bench.record("sda");
    // The recording begins with the IDENTIFY (0xEC) sent by select(). Only the DCO report adds a
    // DEVICE CONFIGURATION command (0xB1).
    ASSERT_EQ(rec.size(), c.report == Report::Dco ? 2u : 1u);
    EXPECT_EQ(rec[0].opcode(), 0xEC);
    if (c.report == Report::Dco) {
        EXPECT_EQ(rec[1].opcode(), 0xB1);
    }
}

// Drops the extension, so "rich_summary.txt" names the test instance "rich_summary".
INSTANTIATE_TEST_SUITE_P(Reports, Golden, testing::ValuesIn(kGolden),
                         [](const testing::TestParamInfo<GoldenCase> &info) {
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

// Here torvik runs as its own process. The same summary must reach both stdout and
// work/torvik.log.
TEST(IdentifyCommandLine, IdsPrintsTheSummaryToConsoleAndLog)
{
    TestBench bench(kRichBench);
    RunResult r = bench.runTorvik({"-ids"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string expected = golden("rich_summary.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(contains(r.out, expected)) << r.out;
    EXPECT_TRUE(contains(bench.readFile("work/torvik.log"), expected));
}

// ---- decoding rules on crafted IDENTIFY words ----

struct Words {
    uint8_t bytes[kIdDataSize] = {};
    // Stores the word low byte first. For example, word 83 = 0x4400 sets bytes[166] = 0x00 and
    // bytes[167] = 0x44. Returning *this allows chained calls.
    Words &set(unsigned word, uint16_t value)
    {
        bytes[2 * word] = uint8_t(value);
        bytes[2 * word + 1] = uint8_t(value >> 8);
        return *this;
    }
    // Each call decodes the whole buffer again. Every word not set explicitly is zero.
    std::string summary()
    {
        return testsupport::captureTorvikLog([&] { VtrlDisplayIDSummary(bytes); });
    }
    std::string complete()
    {
        return testsupport::captureTorvikLog([&] { VtrlDisplayIDComplete(bytes); });
    }
};

// 0x0000 and 0xFFFF both give 0, and 0x0200 and 0x07F0 both give 8. The result therefore depends
// on more than the highest bit that is set.
TEST(IdentifyRules, AtaMajorNumber)
{
    struct {
        uint16_t word80, major;
    } cases[] = {
        {0x0000, 0},
        {0xFFFF, 0},
        {0x0010, 4},
        {0x0070, 6},
        {0x01F0, 8},
        {0x01E0, 4},
        {0x0200, 8},
        {0x07F0, 8},
    };
    for (auto c : cases) EXPECT_EQ(VtrlAtaMajorNumber(c.word80), c.major) << std::hex << c.word80;
}

TEST(IdentifyRules, RevisionLineAndMajorVersionLine)
{
    struct {
        uint16_t word80;
        const char *summaryPiece;
        const char *majorLine;  // null: no line
    } cases[] = {
        {0x01F0, "Major/Minor[ATA-8,", "ATA-8"},
        {0x0FE0, "Major/Minor[ACS2,", "ATA-ACS2"},
        {0x0400, "Major/Minor[6Dh],", nullptr},
        // "not reported" must not read as an ACS drive
        {0xFFFF, "Major/Minor[ATA-0,", "ATA-0"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.word80);
        Words w;
        // Word 81 = 0x6D is the minor version in every case. It appears as "6Dh" when the major
        // word names no version.
        w.set(80, c.word80).set(81, 0x6D);
        EXPECT_TRUE(contains(w.summary(), c.summaryPiece)) << w.summary();
        std::string complete = w.complete();
        EXPECT_EQ(contains(complete, "  Major Version"), c.majorLine != nullptr);
        if (c.majorLine) {
            EXPECT_TRUE(contains(complete, dotted("  Major Version", c.majorLine))) << complete;
        }
    }
}

TEST(IdentifyRules, NegotiatedSpeed)
{
    struct {
        uint16_t word77;
        const char *summary, *complete;
    } cases[] = {
        {0x0000, "Negotiated[Undefined]", nullptr},
        {0x0002, "Negotiated[1.5Gbps]", "1.5Gbps"},
        {0x0014, "Negotiated[3.0Gbps]", "3.0Gbps"},
        {0x000C, "Negotiated[6.0Gbps]", "6.0Gbps"},
    };
    for (auto c : cases) {
        Words w;
        // Words 80 and 76 stay fixed so that only word 77 varies. A zero word 77 shows "Undefined"
        // in the summary and removes the line from the complete report.
        w.set(80, 0x01F0).set(76, 0x000E).set(77, c.word77);
        EXPECT_TRUE(contains(w.summary(), c.summary)) << w.summary();
        std::string complete = w.complete();
        if (c.complete) {
            EXPECT_TRUE(contains(complete, dotted("  Negotiated SATA Signal Speed", c.complete))) << complete;
        } else {
            EXPECT_FALSE(contains(complete, "Negotiated SATA Signal Speed"));
        }
    }
}

TEST(IdentifyRules, SecurityEraseTimes)
{
    struct {
        uint16_t word89;
        const char *summary, *complete;
    } cases[] = {
        {0, "Time[N 0,E 0]", "Not Defined"},
        {10, "Time[N 20,E 0]", "20 minutes"},
        {255, "Time[N >508,E 0]", ">508 minutes"},
        // Extended format: bits 14:0 count, the reserved high byte of the short form is not.
        {0x8200, "Time[N 1024,E 0]", "1024 minutes"},
        {0xFFFF, "Time[N >65532,E 0]", ">65532 minutes"},
        {0x0105, "Time[N 10,E 0]", "10 minutes"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.word89);
        Words w;
        // Word 128 is fixed at 0x0001. In the short form the low byte counts two minutes per unit:
        // 10 gives 20, and 255 gives ">508". With bit 15 set, bits 14:0 count: 0x8200 gives 0x200
        // × 2 = 1024 minutes. 0x0105 is short form, so the high byte is ignored and 5 gives 10.
        w.set(128, 0x0001).set(89, c.word89);
        EXPECT_TRUE(contains(w.summary(), c.summary)) << w.summary();
        EXPECT_TRUE(contains(w.complete(), dotted("  Security Erase Time", c.complete))) << w.complete();
    }
}

TEST(IdentifyRules, CapacitiesUseEveryBitOfTheirWords)
{
    Words w;
    // 48-bit count 0x0001_2345_6789_ABCD: above any 32-bit field, and with bit 31 set.
    w.set(83, 0x4400).set(100, 0xABCD).set(101, 0x6789).set(102, 0x2345).set(103, 0x0001);
    // Words 60-61 give 0x8FFFFFFF = 2415919103, so bit 31 must not be read as a sign. Words 57-58
    // give 0xFC000010, and word 7 holds a different value that must not appear as the current
    // capacity.
    w.set(60, 0xFFFF).set(61, 0x8FFF).set(53, 0x0001).set(57, 0x0010).set(58, 0xFC00).set(7, 0x1234);
    std::string summary = w.summary();
    EXPECT_TRUE(contains(summary, "NumLBA[320255973501901 (123456789ABCDh)]")) << summary;
    std::string complete = w.complete();
    EXPECT_TRUE(contains(complete, dotted("# of 48-bit User Addressable Sectors", "320255973501901 (0x123456789abcd)")));
    EXPECT_TRUE(contains(complete, dotted("# of User Addressable Sectors", "2415919103 (0x8fffffff)"))) << complete;
    // The current capacity is words 57-58, not the reserved words 7-8.
    EXPECT_TRUE(contains(complete, dotted("Current Capacity in Sectors", "4227858448 (0xfc000010)"))) << complete;

    // Without 48-bit addressing words 100-103 mean nothing: the summary shows words 60-61.
    Words small;
    // Word 83 is zero here, so word 100 must be ignored.
    small.set(60, 0x1000).set(100, 0x7777);
    EXPECT_TRUE(contains(small.summary(), "NumLBA[4096 (1000h)]")) << small.summary();
}

TEST(IdentifyRules, WorldWideName)
{
    Words w;
    // Word 108's top nibble is the NAA (5). The OUI is its other 12 bits followed by the top 12
    // bits of word 109, which gives 0x0025F3. The unique id is word 109's low nibble followed by
    // words 110-111, which gives 0xA1B2C3D4E.
    w.set(80, 0x01F0).set(84, 0x4100).set(108, 0x5002).set(109, 0x5F3A).set(110, 0x1B2C).set(111, 0x3D4E);
    w.set(112, 0xFFFF);  // not part of the name
    EXPECT_TRUE(contains(w.summary(), "     WWN: IEEE[5h], OUI[25F3h], ID[A1B2C3D4Eh]\n")) << w.summary();
    std::string complete = w.complete();
    EXPECT_TRUE(contains(complete, dotted("  IEEE - Naming Authority", "0x5")));
    EXPECT_TRUE(contains(complete, dotted("  Organization Unique Identifier (OUI)", "0x25f3")));
    EXPECT_TRUE(contains(complete, dotted("  36-bit Unique Identifier", "0xA1B2C3D4E"))) << complete;

    Words none;
    // Without word 84 set as above, the name words are present but no WWN line is printed.
    none.set(80, 0x01F0).set(108, 0x5002);
    EXPECT_FALSE(contains(none.summary(), "WWN"));
    EXPECT_FALSE(contains(none.complete(), "WWN"));
}

TEST(IdentifyRules, FieldsWiderThanAByte)
{
    Words w;
    // The values above 255 show that all 16 bits of each cycle-time word are read. For word 91,
    // only the low byte 0xFE (254) is the level.
    w.set(53, 0x0002).set(65, 480).set(66, 300).set(67, 383).set(68, 256).set(91, 0x40FE);
    std::string complete = w.complete();
    EXPECT_TRUE(contains(complete, dotted("  Minimum DMA Cycle Time (ns)", "480ns"))) << complete;
    EXPECT_TRUE(contains(complete, dotted("  Recommend DMA Cycle Time (ns)", "300ns")));
    EXPECT_TRUE(contains(complete, dotted("Min PIO Cycle Time without IORDY (ns)", "383ns")));
    EXPECT_TRUE(contains(complete, dotted("Min PIO Cycle Time with IORDY (ns)", "256ns")));
    // The APM level is the low byte; the high byte is reserved.
    EXPECT_TRUE(contains(complete, dotted("Advanced Power Management Level", "254")));
}

// The complete report shows the text fields unpadded but never a drive's control bytes.
TEST(IdentifyRules, TextFieldsShowNoControlBytes)
{
    Words w;
    // ATA strings keep two characters per word, high byte first, so word 27 = 0x1B5B gives ESC
    // then '['. Control bytes and bytes above 0x7E are printed as '?', and trailing zero bytes are
    // dropped.
    w.set(27, 0x1B5B).set(28, 0x3243).set(29, 0x7F41);  // model "\x1b[2C\x7fA": a cursor move and DEL
    w.set(10, 0x0D0A).set(11, 0x9C42);                  // serial "\r\n" "B" after an 8-bit CSI
    w.set(23, 0x4D33);                                  // firmware "M3"
    std::string text = w.complete();
    // Every output byte must be a newline or printable ASCII.
    for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(static_cast<unsigned char>(c));
    EXPECT_TRUE(contains(text, "Model Number" + std::string(33, '.') + " ?[2C?A\n")) << text;
    EXPECT_TRUE(contains(text, "Serial Number" + std::string(32, '.') + " ???B\n")) << text;
    EXPECT_TRUE(contains(text, "Firmware Revision" + std::string(28, '.') + " M3\n")) << text;
}

TEST(IdentifyRules, SanitizeSupportIsNotHiddenByTheMultipleCountBit)
{
    struct {
        uint16_t word59;
        const char *status;
        bool details;
    } cases[] = {
        {0x0000, "Not Valid", false},
        {0x0110, "Valid", true},
        {0x3000, "Valid", true},  // sanitize and CRYPTO SCRAMBLE, no multiple count
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.word59);
        Words w;
        // Word 59 must be judged as valid even when the multiple-count bit is clear, as 0x3000
        // shows. Only valid values print the sanitize details.
        w.set(59, c.word59);
        std::string complete = w.complete();
        EXPECT_TRUE(contains(complete, dotted("Sanitize Status (Word 59)", c.status))) << complete;
        EXPECT_EQ(contains(complete, "  Sanitize Feature Set Supported"), c.details);
    }
    Words w;
    w.set(59, 0x3000);
    EXPECT_TRUE(contains(w.complete(), dotted("    CRYPTO SCRAMBLE EXT Command", "True")));
}

TEST(IdentifyRules, DottedLabels)
{
    struct {
        std::string label, expected;
    } cases[] = {
        {"", std::string(45, '.') + " "},
        {"Model Number", "Model Number" + std::string(33, '.') + " "},
        {std::string(44, 'x'), std::string(44, 'x') + ". "},
        {std::string(45, 'x'), std::string(45, 'x')},
        {std::string(60, 'x'), std::string(60, 'x')},
    };
    for (const auto &c : cases) {
        // Labels of 45 characters or more are copied unchanged; shorter ones are padded as in the
        // local dotted helper.
        char out[kDottedLabelSize];
        VtrlStrcpyWithDots(out, c.label.c_str());
        EXPECT_EQ(std::string(out), c.expected) << c.label.size();
    }
}

// ---- DCO report: refusals and damaged data ----

TEST(DcoReport, RefusedOverlayPrintsTheFailureLines)
{
    // The first profile has no dco key, and the second has DCO frozen. Both refusals must end in
    // kSataDeviceError and the two failure lines, with no data display.
    const char *profiles[] = {"", "dco = 1\ndco_frozen = 1\n"};
    for (const char *extra : profiles) {
        SCOPED_TRACE(extra);
        TorvikBench bench(std::string("clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                                      "[drive sda]\ncontroller = ahci0\n") +
                          extra);
        ReportRun run = runReport(bench, Report::Dco);
        EXPECT_EQ(run.rc, kSataDeviceError) << run.text;
        EXPECT_TRUE(contains(run.text, "!! Failed to get DCO Identification Information of device !!\n\n"
                                       "!! Please Hot-Plug the Device Before Executing Next Command !!\n\n"))
            << run.text;
        EXPECT_FALSE(contains(run.text, "DCO IDENTIFY DATA DISPLAY"));
    }
}

// Every command is answered with good status and 512 bytes of overlay data whose signature is
// intact but whose sum is not.
testsupport::Answer damagedOverlay()
{
    // Keeps word 0 = 2 and the 0xA5 signature at byte 510, so only the byte sum of all 512 bytes
    // is wrong.
    testsupport::Answer a;
    a.dataIn.assign(512, 0);
    a.dataIn[0] = 2;
    a.dataIn[2] = 0x07;
    a.dataIn[510] = 0xA5;
    a.dataIn[511] = 0x00;  // should be 0x59
    return a;
}

TEST(DcoReport, DataFailingItsChecksumIsNotShown)
{
    testsupport::ScriptedDoor door;
    door.answerAll(damagedOverlay());
    door.bindTorvik();
    int rc = 0;
    // Every command gets the scripted answer, so the descriptor value does not matter. A checksum
    // failure gives kSataPassThroughFailed, which differs from the code returned for a refused
    // command.
    std::string text = testsupport::captureTorvikLog([&] { rc = VtrlDisplayDCOID(3); });
    EXPECT_EQ(rc, kSataPassThroughFailed);
    EXPECT_TRUE(contains(text, "FAILS ITS CHECKSUM")) << text;
    EXPECT_TRUE(contains(text, "!! Failed to get DCO Identification Information of device !!")) << text;
    EXPECT_FALSE(contains(text, "DCO IDENTIFY DATA DISPLAY"));
}

TEST(IdentifyShell, IdcAndDcoPrintTheirReportsForTheSelectedDrive)
{
    TestBench bench(kRichBench);
    // The shell reads its commands from stdin and ends at "q".
    RunResult r = bench.runTorvik({}, "idc\ndco\nids\nq\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char *name : {"rich_complete.txt", "rich_dco.txt", "rich_summary.txt"}) {
        std::string expected = golden(name);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(contains(r.out, expected)) << name << "\n"
                                               << r.out;
    }
    // IDENTIFY at discovery and when the shell selects the drive, one DEVICE CONFIGURATION
    // IDENTIFY for `dco`, nothing else.
    auto rec = bench.record("sda");
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].opcode(), 0xEC);
    EXPECT_EQ(rec[1].opcode(), 0xEC);
    EXPECT_EQ(rec[2].opcode(), 0xB1);
}

// ---- the drive model's DEVICE CONFIGURATION IDENTIFY ----

struct FixedClock : drivesim::Clock {
    // Time stands still at one second, so timing in the drive model cannot vary between runs.
    uint64_t nowNs() override { return 1'000'000'000; }
};

class DcoModel : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dco-XXXXXX").string();
        // mkdtemp fills in the template in place. The directory holds the drive's state and is
        // removed in TearDown.
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir = tmpl;
        profile.dco = true;
        profile.sectors = 7814037168ULL;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    drivesim::AtaOutcome run(drivesim::AtaDrive &drive, uint8_t feature, uint8_t *data = nullptr)
    {
        drivesim::Taskfile tf;
        tf.command = 0xB1;
        tf.feature = feature;
        drivesim::DataPort port(data ? drivesim::DataDir::FromDevice : drivesim::DataDir::None, data, data ? 512 : 0);
        // The port carries 512 bytes from the device only when `data` is given; otherwise the
        // command has no data. finish() runs after execute.
        auto out = drive.execute(tf, port, {});
        port.finish();
        return out;
    }
    static uint16_t word(const uint8_t *d, unsigned n) { return uint16_t(d[2 * n] | d[2 * n + 1] << 8); }

    std::string dir;
    drivesim::DriveProfile profile;
    FixedClock clock;
};

TEST_F(DcoModel, IdentifyReturnsTheOverlayOfWhatTheDriveHas)
{
    drivesim::AtaDrive drive(profile, dir, clock);
    uint8_t id[512], dco[512];
    drive.identifyData(id);
    EXPECT_TRUE(word(id, 83) & 0x0800);  // the feature set is announced
    ASSERT_FALSE(run(drive, 0xC2, dco).failed());
    // Word 0 is 2. Words 1 and 2 repeat the low bits of IDENTIFY words 63 and 88. Words 3-6 hold
    // the highest LBA, least significant word first: 7814037168 - 1 = 7814037167.
    EXPECT_EQ(word(dco, 0), 2);
    EXPECT_EQ(word(dco, 1), word(id, 63) & 7);
    EXPECT_EQ(word(dco, 2), word(id, 88) & 0x7F);
    uint64_t maxLba = 0;
    for (int i = 0; i < 4; ++i) maxLba |= uint64_t(word(dco, 3 + i)) << (16 * i);
    EXPECT_EQ(maxLba, profile.sectors - 1);
    EXPECT_TRUE(word(dco, 7) & 0x0100);  // 48-bit addressing may be removed
    EXPECT_TRUE(word(dco, 8) & 0x0001);  // NCQ
    EXPECT_EQ(dco[510], 0xA5);
    // The 512 bytes, signature included, must add up to 0 modulo 256.
    uint8_t sum = 0;
    for (uint8_t b : dco) sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0);
}

TEST_F(DcoModel, AbortedWithoutTheFeatureSetOrWhenFrozen)
{
    uint8_t dco[512];
    {
        // A copy of the fixture profile with DCO off clears word 83 bit 11 and makes the command
        // abort with ABRT.
        drivesim::DriveProfile none = profile;
        none.dco = false;
        drivesim::AtaDrive drive(none, dir, clock);
        uint8_t id[512];
        drive.identifyData(id);
        EXPECT_FALSE(word(id, 83) & 0x0800);
        auto out = run(drive, 0xC2, dco);
        EXPECT_TRUE(out.failed());
        EXPECT_EQ(out.error, drivesim::ata_error::ABRT);
    }
    drivesim::AtaDrive drive(profile, dir, clock);
    // After the freeze, both IDENTIFY and a second freeze fail. Only powerCycle() clears the
    // freeze.
    EXPECT_FALSE(run(drive, 0xC1).failed());  // FREEZE LOCK
    EXPECT_TRUE(run(drive, 0xC2, dco).failed());
    EXPECT_TRUE(run(drive, 0xC1).failed());  // frozen already
    drive.powerCycle();
    EXPECT_FALSE(run(drive, 0xC2, dco).failed());
    EXPECT_TRUE(run(drive, 0xC0, dco).failed());  // SET is not offered

    // With dcoFrozen set, the freeze is applied again on every power cycle, so IDENTIFY still
    // fails after one.
    drivesim::DriveProfile boot = profile;
    boot.dcoFrozen = true;  // locked again at every power-on
    drivesim::AtaDrive locked(boot, dir, clock);
    locked.powerCycle();
    EXPECT_TRUE(run(locked, 0xC2, dco).failed());
}

TEST_F(DcoModel, ProfileKeys)
{
    drivesim::DriveProfile p;
    std::string error;
    // An index of 255 is refused, as are a value above 0xFFFF and an index that is not a number.
    // Each refused call leaves `p` as it was.
    EXPECT_TRUE(drivesim::setProfileKey(p, "identify_word.128", "0x0021", error)) << error;
    EXPECT_TRUE(drivesim::setProfileKey(p, "identify_zero", "1", error));
    EXPECT_FALSE(drivesim::setProfileKey(p, "identify_word.255", "1", error));
    EXPECT_FALSE(drivesim::setProfileKey(p, "identify_word.1", "0x10000", error));
    EXPECT_FALSE(drivesim::setProfileKey(p, "identify_word.x", "1", error));
    drivesim::AtaDrive drive(p, dir, clock);
    uint8_t id[512];
    drive.identifyData(id);
    // Explicit words are applied on top of the zeroed data, so only word 128 is non-zero. Byte 510
    // still holds the 0xA5 signature.
    for (unsigned n = 0; n < 255; ++n) EXPECT_EQ(word(id, n), n == 128 ? 0x0021 : 0) << n;
    EXPECT_EQ(id[510], 0xA5);
}

}  // namespace
