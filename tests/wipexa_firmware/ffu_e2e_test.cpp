// wipexa's firmware commands end to end on bench drives: "ffu" and "ml" with a properties file,
// the drive table and its update status, the download mode each product line chooses, what the
// drives receive and run afterwards, and every refusal, with the drive left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ffu_bench.h"

using namespace wipexa_e2e;
using namespace ffu_bench;

namespace {

const char kBanner[] = "\nCopyright (C) Vantrel. All rights reserved.\nFirmware update\n";
const char kDone[] = "\nFirmware Update done successfully";
const char kFailed[] = "\nFirmware Update failed";
const char kAnother[] = "\nDo you want to update Firmware on another drive (Y/N)?";

struct Download {
    int subcommand;
    unsigned blocks, offset;
    bool operator==(const Download &) const = default;
};

std::vector<Download> downloads(const TestBench &bench, const std::string &id)
{
    std::vector<Download> sent;
    for (const CommandRecord &r : bench.record(id))
        if (r.opcode() == 0x92)
            sent.push_back({r.feature(), unsigned(r.cdb[8]) << 8 | r.cdb[6], unsigned(r.cdb[12]) << 8 | r.cdb[10]});
    return sent;
}

std::string row(const std::string &node, const std::string &model, const std::string &firmware, bool upToDate = false)
{
    return "\n" + node + "  " + model + "  " + firmware + (upToDate ? "  Up-To-Date" : "") + "\n \n";
}

const std::string kM310 = "Vantrel SSD M310 256GB", kM300 = "Vantrel SSD M300 256GB", kJw = "SSD KW3H 6R 128";
// The drives' own log of their capabilities is not readable on these drives, so the product
// line decides from IDENTIFY alone.
const std::string kNoCapabilitiesLog = "[fault]\ndrive = {}\nopcode = 0x2F\ntimes = 0\neffect = ata 0x04 0x51\n";

std::string noCapabilitiesLog(const std::string &id)
{
    std::string text = kNoCapabilitiesLog;
    return text.replace(text.find("{}"), 2, id);
}

TEST(WipexaFfu, EachProductLineModeRisesToSuccessAndTheNextListingShowsTheNewRevision)
{
    // sda: an M310 offering deferred activation (0Eh); sdb: an M310 at version 180 whose drive
    // reports no offset mode: the whole image in one command (never 03h to a drive that takes no
    // offsets); sdd: an M300 with offsets (03h). 130 KiB go as 120 + 120 + 20 blocks on a libata
    // (SCSI-hosted) path.
    TestBench bench(benchText(drive("sda", 0, kM310, "VT310A0000001", "M31A2050") +
                              drive("sdb", 1, kM310, "VT310A0000002", "M3180A00", "identify_word.119 = 0\n") +
                              kOtherSdc + drive("sdd", 3, kM300, "VT300A0000003", "M3A10100") +
                              noCapabilitiesLog("sdb") + noCapabilitiesLog("sdd")));
    bench.writeFile("work/device_properties.xml",
                    properties("Vantrel SSD M3", "M31A2060", {"M31A2050", "M3180A00", "M3A10100"}));
    writeImage(bench, "M3105ABL.bin", "M31A2060", 130 * 1024);

    RunResult r = bench.runWipexa({"ffu", "VT310A0000002", "M3105ABL.bin"},
                                  "/dev/sdb\nY\n/dev/sdd\nY\n/dev/sda\nY\n/dev/sdb\nN\n");
    EXPECT_EQ(r.exitCode, 0);
    // The first listing: every drive can take the update; the other maker's drive is not listed.
    const std::string first = r.out.substr(0, r.out.find(kNameQuestion));
    EXPECT_TRUE(contains(first, row("/dev/sda", kM310, "M31A2050"))) << r.out;
    EXPECT_TRUE(contains(first, row("/dev/sdb", kM310, "M3180A00")));
    EXPECT_TRUE(contains(first, row("/dev/sdd", kM300, "M3A10100")));
    EXPECT_FALSE(contains(r.out, "/dev/sdc"));
    EXPECT_FALSE(contains(r.out, kConfirm));
    // Each outcome as the drive says it: running the new revision, or holding it for the power cycle.
    for (const char *node : {"/dev/sdb", "/dev/sdd"})
        EXPECT_TRUE(contains(r.out, std::string("\nFirmware Update for ") + node + kDone +
                                        "\nThe drive now runs firmware M31A2060." + kAnother))
            << node;
    EXPECT_TRUE(contains(r.out, std::string("\nFirmware Update for /dev/sda") + kDone +
                                    "\nThe new firmware is saved on the drive and takes effect at its next power cycle; "
                                    "until then it runs firmware M31A2050." +
                                    kAnother));
    EXPECT_FALSE(contains(r.out, kFailed));
    // sdb and sdd run the new firmware at once: the next listing says so, and the last choice
    // of sdb is answered without a download.
    EXPECT_TRUE(contains(r.out, row("/dev/sdb", kM310, "M31A2060", true)));
    EXPECT_TRUE(contains(r.out, row("/dev/sdd", kM300, "M31A2060", true)));
    EXPECT_TRUE(contains(r.out, "the selected SSD has the latest firmware" + std::string(kAnother)));
    EXPECT_EQ(r.out.substr(r.out.size() - strlen(kClosing)), kClosing);

    EXPECT_EQ(downloads(bench, "sdb"), (std::vector<Download>{{0x07, 260, 0}}));
    EXPECT_EQ(downloads(bench, "sdd"), (std::vector<Download>{{0x03, 120, 0}, {0x03, 120, 120}, {0x03, 20, 240}}));
    EXPECT_EQ(downloads(bench, "sda"), (std::vector<Download>{{0x0E, 120, 0}, {0x0E, 120, 120}, {0x0E, 20, 240}}));
    EXPECT_EQ(revision(bench, "sdb"), "M31A2060");
    EXPECT_EQ(revision(bench, "sdd"), "M31A2060");
    // sda holds its new firmware for the power cycle the shutdown brings.
    EXPECT_EQ(revision(bench, "sda"), "M31A2050");
    EXPECT_TRUE(contains(r.out, row("/dev/sda", kM310, "M31A2050")));
    EXPECT_TRUE(downloads(bench, "sdc").empty());
}

TEST(WipexaMl, TheDriveWithTheSerialNumberIsUpdatedWithoutQuestions)
{
    // sda takes the whole image in one command (no offsets), sdb in segments; both J_W.
    TestBench bench(benchText(drive("sda", 0, kJw, "JW510A0000001", "JW1A0100", "microcode_offsets = 0\n") +
                              drive("sdb", 1, kJw, "JW510A0000002", "JW1A0100") + kOtherSdc));
    bench.writeFile("work/device_properties.xml", properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
    writeImage(bench, "JW123.flu", "JW1A0200", 70000);

    RunResult r = bench.runWipexa({"ml", "JW510A0000001", "JW123.flu"}, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(kBanner) + kDone + "\nThe drive now runs firmware JW1A0200.\nThe system will be shut down.");
    // 70000 bytes: 137 blocks, the last one padded with zeros.
    EXPECT_EQ(downloads(bench, "sda"), (std::vector<Download>{{0x07, 137, 0}}));
    EXPECT_EQ(revision(bench, "sda"), "JW1A0200");
    EXPECT_TRUE(downloads(bench, "sdb").empty());

    r = bench.runWipexa({"ml", "JW510A0000002", "JW123.flu"}, "");
    EXPECT_EQ(r.out, std::string(kBanner) + kDone + "\nThe drive now runs firmware JW1A0200.\nThe system will be shut down.");
    EXPECT_EQ(downloads(bench, "sdb"), (std::vector<Download>{{0x03, 120, 0}, {0x03, 17, 120}}));
    EXPECT_EQ(revision(bench, "sdb"), "JW1A0200");
    EXPECT_EQ(downloads(bench, "sda").size(), 1u);
}

// What the operator is told is what the drive says: its answers to each segment (COUNT), then the
// revision it reports afterwards. Two segments of 120 and 17 blocks, or an M_K drive's three
// deferred ones, with one answer lost, repeated, without registers, or an image cut short or of
// another revision.
TEST(WipexaMl, TheOutcomeIsWhatTheDriveSays)
{
    const std::string closing = "\nThe system will be shut down.";
    const struct {
        const char *what;
        bool mk;
        std::string faults, imageRevision;
        size_t bytes, truncatedTo;
        std::string expected, runs;
    } cases[] = {
        {"an image cut short: the drive still expects more", false, "", "JW1A0200", 400 * 512, 137 * 512,
         std::string(kFailed) + "\nReason: The drive still expects more of the firmware image; it was not taken.\n" +
             "\nThe drive still runs firmware JW1A0100.",
         "JW1A0100"},
        {"the last answer lost after the drive took it", false,
         "[fault]\ndrive = sda\nopcode = 0x92\nskip = 1\neffect = delay 200000\n", "JW1A0200", 70000, 0,
         std::string(kDone) + "\nThe drive now runs firmware JW1A0200.", "JW1A0200"},
        {"the first segment answered without its registers", false,
         "[fault]\ndrive = sda\nopcode = 0x92\neffect = nosense\n", "JW1A0200", 70000, 0,
         std::string(kFailed) + "\nReason: SCSI error.\n\nThe drive still runs firmware JW1A0100.", "JW1A0100"},
        // The second run of the last segment is refused; the drive runs the image of the first.
        {"the last segment run twice", false, "[fault]\ndrive = sda\nopcode = 0x92\nskip = 1\neffect = repeat\n",
         "JW1A0200", 70000, 0, std::string(kDone) + "\nThe drive now runs firmware JW1A0200.", "JW1A0200"},
        {"the last deferred answer lost", true,
         "[fault]\ndrive = sda\nopcode = 0x92\nskip = 2\neffect = timeout\n", "M31A2060", 130 * 1024, 0,
         std::string(kFailed) + "\nReason: Driver Error.\n" +
             "\nThe outcome is unknown: the drive runs firmware M31A2050 now and may take the new firmware at its next "
             "power cycle.",
         "M31A2050"},
        {"an image of another revision than the file names", false, "", "JW1A0300", 70000, 0,
         std::string(kFailed) + "\nThe drive reports the image applied, but it runs firmware JW1A0300, not JW1A0200.",
         "JW1A0300"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string drives = c.mk ? drive("sda", 0, kM310, "VT310A0000001", "M31A2050")
                                        : drive("sda", 0, kJw, "JW510A0000001", "JW1A0100");
        TestBench bench(benchText(drives + kOtherSdc + c.faults));
        const std::string image = c.mk ? "M3105ABL.bin" : "JW123.flu";
        bench.writeFile("work/device_properties.xml",
                        c.mk ? properties("Vantrel SSD M3", "M31A2060", {"M31A2050"})
                             : properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
        std::vector<uint8_t> data = drivesim::makeFirmwareImage(c.imageRevision, c.bytes);
        if (c.truncatedTo) data.resize(c.truncatedTo);
        bench.writeFile("work/" + image, std::string(data.begin(), data.end()));
        const std::string serial = c.mk ? "VT310A0000001" : "JW510A0000001";
        RunResult r = bench.runWipexa({"ml", serial, image}, "");
        EXPECT_EQ(r.out, std::string(kBanner) + c.expected + closing);
        EXPECT_EQ(revision(bench, "sda"), c.runs);
    }
}

// "ml" applies the rules "ffu" applies, to the revision the drive reports now: only over a
// version the properties file names (a comment names none), never over the new version itself;
// blanks and attributes around a version do not hide it.
TEST(WipexaMl, TheSameVersionRulesAsFfu)
{
    const std::string fileWithComment =
        "<?xml version=\"1.0\"?>\n<update>\n<!-- <dependency>M31A1990</dependency> -->\n"
        "<model kind=\"ssd\">\n  Vantrel SSD M3\n</model>\n<fwversion> M31A2060 </fwversion>\n"
        "<dependency id=\"1\">\n\tM31A2050\n</dependency>\n</update>\n";
    const char kWrongVersion[] = "The selected SSD doesn't have the correct firmware for this update";
    const char kLatest[] = "the selected SSD has the latest firmware";
    const struct {
        const char *firmware;
        const char *verdict;  // null: updated
    } cases[] = {{"M31A1990", kWrongVersion}, {"M31A2060", kLatest}, {"M31A2050", nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firmware);
        // Without the capabilities log the drive takes offsets with immediate activation.
        TestBench bench(benchText(drive("sda", 0, kM310, "VT310A0000001", c.firmware) + kOtherSdc +
                                  noCapabilitiesLog("sda")));
        bench.writeFile("work/device_properties.xml", fileWithComment);
        writeImage(bench, "M3105ABL.bin", "M31A2060", 130 * 1024);
        RunResult ml = bench.runWipexa({"ml", "VT310A0000001", "M3105ABL.bin"}, "");
        RunResult ffu = bench.runWipexa({"ffu", "VT310A0000001", "M3105ABL.bin"}, "/dev/sda\nN\n");
        if (c.verdict) {
            EXPECT_EQ(ml.out, std::string(kBanner) + "\n" + c.verdict + "\nThe system will be shut down.");
            EXPECT_TRUE(contains(ffu.out, std::string(c.verdict) + kAnother)) << ffu.out;
            EXPECT_TRUE(downloads(bench, "sda").empty());
            EXPECT_EQ(revision(bench, "sda"), c.firmware);
        } else {
            EXPECT_TRUE(contains(ml.out, kDone)) << ml.out;
            EXPECT_EQ(revision(bench, "sda"), "M31A2060");
            // The second command finds the drive at the new version and leaves it be.
            EXPECT_TRUE(contains(ffu.out, std::string(kLatest) + kAnother)) << ffu.out;
        }
    }
}

// A device_properties.xml that is a FIFO (or anything but a regular file) is refused at once; it
// once hung both commands for ever.
TEST(WipexaMl, APropertiesFileThatIsNoRegularFileIsRefused)
{
    TestBench bench(benchText(drive("sda", 0, kM310, "VT310A0000001", "M31A2050") + kOtherSdc));
    writeImage(bench, "M3105ABL.bin", "M31A2060", 130 * 1024);
    ASSERT_EQ(mkfifo((bench.workDir() + "/device_properties.xml").c_str(), 0600), 0);
    for (const char *command : {"ml", "ffu"}) {
        RunResult r = bench.runWipexa({command, "VT310A0000001", "M3105ABL.bin"}, "/dev/sda\nN\n", 20);
        EXPECT_FALSE(r.timedOut) << command;
        EXPECT_EQ(r.out, "\nInvalid device_properties file found") << command;
    }
    EXPECT_TRUE(bench.record("sda").empty());
}

// Every refusal and failure: said as such, never as a success, and the drive runs what it ran.
TEST(WipexaFfu, RefusalsAndFailuresLeaveTheDriveAsItWas)
{
    const std::string failed = std::string(kFailed) + "\nReason: ";
    const std::string abortSecondSegment = "[fault]\ndrive = sda\nopcode = 0x92\nskip = 1\neffect = ata 0x04 0x51\n";
    enum class Image { Bench,
                       Empty,
                       Foreign,
                       Missing };
    const struct {
        const char *what;
        std::string command, image;
        Image kind;
        std::string firmware, faults;
        bool security;
        std::string expected;
        size_t downloadsSent;
        int exitCode;  // refused before a download (3), or failed (4)
    } cases[] = {
        {"image for another capacity", "ffu", "M3105ABM.bin", Image::Bench, "M31A2050", "", false,
         "\nFirmware Update for /dev/sda" + failed + "FW image is not compatible with device", 0, 3},
        {"image for another product line", "ffu", "N3105ABL.bin", Image::Bench, "M31A2050", "", false,
         "\nFirmware Update for /dev/sda" + failed + "FW image is not compatible with device", 0, 3},
        {"empty image", "ffu", "M3105ABL.bin", Image::Empty, "M31A2050", "", false,
         failed + "Firmware image file size is zero.", 0, 3},
        {"no image", "ffu", "M3105ABL.bin", Image::Missing, "M31A2050", "", false,
         failed + "Unable to open firmware image file.", 0, 3},
        {"security enabled", "ffu", "M3105ABL.bin", Image::Bench, "M31A2050", "", true,
         "\nCannot update the device security is enabled" + std::string(kFailed) + kAnother, 0, 3},
        {"a version the update does not apply over", "ffu", "M3105ABL.bin", Image::Bench, "M31A1990", "", false,
         "The selected SSD doesn't have the correct firmware for this update" + std::string(kAnother), 0, 3},
        {"the drive aborts a segment", "ffu", "M3105ABL.bin", Image::Bench, "M31A2050", abortSecondSegment, false,
         failed + "Command aborted.", 2, 4},
        {"the drive aborts a segment, media-less", "ml", "M3105ABL.bin", Image::Bench, "M31A2050",
         abortSecondSegment, false, failed + "Command aborted.", 2, 4},
        {"the drive refuses a foreign image", "ffu", "M3105ABL.bin", Image::Foreign, "M31A2050", "", false,
         failed + "Command aborted.", 1, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(benchText(drive("sda", 0, kM310, "VT310A0000001", c.firmware) + kOtherSdc + c.faults));
        if (c.security) {
            ASSERT_TRUE(bench.setSecurityPassword("sda", "secret"));
        }
        bench.writeFile("work/device_properties.xml", properties("Vantrel SSD M3", "M31A2060", {"M31A2050"}));
        switch (c.kind) {
        case Image::Bench: writeImage(bench, c.image, "M31A2060", 130 * 1024); break;
        case Image::Empty: bench.writeFile("work/" + c.image, ""); break;
        case Image::Foreign: bench.writeFile("work/" + c.image, std::string(130 * 1024, '\x5A')); break;
        case Image::Missing: break;
        }
        RunResult r = c.command == "ml" ? bench.runWipexa({"ml", "VT310A0000001", c.image}, "")
                                        : bench.runWipexa({"ffu", "VT310A0000001", c.image}, "/dev/sda\nN\n");
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(contains(r.out, c.expected)) << r.out;
        EXPECT_FALSE(contains(r.out, kDone)) << r.out;
        EXPECT_EQ(downloads(bench, "sda").size(), c.downloadsSent);
        EXPECT_EQ(revision(bench, "sda"), c.firmware);
    }
}

// A download in segments that runs for longer than ten seconds shows its share done, from the
// segments sent, on the lines a pipe gets (here 20 segments of 0.7 s each on the real clock).
TEST(WipexaFfu, ALongDownloadShowsTheShareOfItsSegments)
{
    TestBench bench(realClock(benchText(drive("sda", 0, kJw, "JW510A0000001", "JW1A0100") + kOtherSdc +
                                        "[fault]\ndrive = sda\nopcode = 0x92\ntimes = 0\neffect = delay 700\n")));
    bench.writeFile("work/device_properties.xml", properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
    writeImage(bench, "JW123.flu", "JW1A0200", 20 * 120 * 512);
    RunResult r = bench.runWipexa({"ml", "JW510A0000001", "JW123.flu"}, "", 120);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(downloads(bench, "sda").size(), 20u);
    EXPECT_TRUE(contains(r.out, "\n  Firmware Update: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "% done, 0:1")) << r.out;
    EXPECT_FALSE(contains(r.out, "the drive gives no estimate")) << r.out;
    EXPECT_TRUE(contains(r.out, kDone)) << r.out;
}

// A stop asked for while the segments go out waits for the download's end: a drive is never left
// with half an image because the operator pressed Ctrl-C.
TEST(WipexaFfu, AStopDuringTheDownloadWaitsForItsOutcome)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TestBench bench(realClock(benchText(drive("sda", 0, kJw, "JW510A0000001", "JW1A0100") + kOtherSdc +
                                            "[fault]\ndrive = sda\nopcode = 0x92\ntimes = 0\neffect = delay 300\n")));
        bench.writeFile("work/device_properties.xml", properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
        writeImage(bench, "JW123.flu", "JW1A0200", 150 * 1024);
        Interrupted run = runAndSignal(bench, {"ffu", "JW510A0000001", "JW123.flu"}, "/dev/sda\nN\n", sig,
                                       [](const std::vector<CommandRecord> &rec) { return countCommand(rec, 0x92) > 0; });
        ASSERT_TRUE(run.readyBeforeEnd);
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == sig);
        EXPECT_TRUE(contains(run.out, "\nFirmware Update for /dev/sda")) << run.out;
        EXPECT_TRUE(contains(run.out, "Stop requested"));
        EXPECT_TRUE(contains(run.out, kDone));
        EXPECT_FALSE(contains(run.out, kAnother));
        EXPECT_EQ(downloads(bench, "sda"), (std::vector<Download>{{0x03, 120, 0}, {0x03, 120, 120}, {0x03, 60, 240}}));
        EXPECT_EQ(revision(bench, "sda"), "JW1A0200");
    }
}

}  // namespace
