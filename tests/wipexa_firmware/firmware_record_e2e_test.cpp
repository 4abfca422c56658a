// Firmware records end to end on bench drives: one per update attempt of "ffu" or "ml", beside
// the erase records and never in their names, valid against its schema and carrying its own
// digest and the image's; incomplete before the first download command; a records directory that
// cannot be written stops the run before anything is sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ffu_bench.h"
#include "records_support.h"

using namespace wipexa_e2e;
using namespace wipexa_records;
using namespace ffu_bench;

namespace {

namespace fs = std::filesystem;

const char kSchema[] = "wipexa-firmware-record-1.json";
const std::string kM310 = "Vantrel SSD M310 256GB", kJw = "SSD KW3H 6R 128";

// Runs the sha256sum tool and returns the first whitespace-delimited word it prints, the hex
// digest. If the pipe cannot open or nothing is read, it returns an empty string, so a later
// comparison with a record's digest fails.
std::string sha256sum(const std::string &path)
{
    FILE *pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!pipe) return "";
    // The buffer holds 64 hex characters plus the terminator, and %64s caps the read at that
    // width.
    char digest[65] = "";
    if (fscanf(pipe, "%64s", digest) != 1) digest[0] = '\0';
    pclose(pipe);
    return digest;
}

// Keeps only the last path component, so the expected record names do not depend on the records
// directory.
std::string name(const std::string &path) { return fs::path(path).filename().string(); }

TEST(WipexaFirmwareRecords, EveryUpdateAttemptLeavesOneValidRecord)
{
    const std::string mk = drive("sda", 0, kM310, "VT310A0000001", "M31A2050");
    const std::string jw = drive("sda", 0, kJw, "JW510A0000001", "JW1A0100");
    // This fault lets the first download command (opcode 0x92) through, because skip = 1, and
    // answers the second with an abort status. The drive therefore ends "not applied" with exit 4.
    const std::string abortSecondSegment = "[fault]\ndrive = sda\nopcode = 0x92\nskip = 1\neffect = ata 0x04 0x51\n";
    // With skip = 2, the third download command times out. That command is the last one, so the
    // record can only say the outcome is unknown.
    const std::string loseLastAnswer = "[fault]\ndrive = sda\nopcode = 0x92\nskip = 2\neffect = timeout\n";
    // These are the mode texts as the record spells them: offsets with immediate use for the JW
    // line, and save for future use for the M310 line.
    const std::string offsets = "03h (download with offsets and save for immediate and future use)";
    const std::string deferred = "0Eh (download with offsets and save for future use)";
    // Each case holds the command, the image name, the expected exit status, the record's outcome
    // and drive_outcome, and the expected new_revision and mode. In those last two, "null" is how
    // member() reports a JSON null.
    const struct {
        const char *what;
        std::string drives, command, image;
        int status;
        std::string outcome, driveOutcome, newRevision, mode;
    } cases[] = {
        {"updated in segments, media-less", jw, "ml", "JW123.flu", 0, "updated", "applied", "JW1A0200", offsets},
        {"saved for the next power cycle", mk, "ffu", "M3105ABL.bin", 0, "deferred", "saved for its next power cycle",
         "M31A2050", deferred},
        {"the drive already runs the update", drive("sda", 0, kM310, "VT310A0000001", "M31A2060"), "ffu",
         "M3105ABL.bin", 0, "up-to-date", "not sent", "null", "null"},
        {"an image for another capacity", mk, "ffu", "M3105ABM.bin", 3, "refused",
         "not sent: FW image is not compatible with device", "null", "null"},
        {"a revision the update does not apply over", drive("sda", 0, kM310, "VT310A0000001", "M31A1990"), "ml",
         "M3105ABL.bin", 3, "refused", "not sent", "null", "null"},
        {"the drive aborts a segment", mk + abortSecondSegment, "ffu", "M3105ABL.bin", 4, "not-updated",
         "not applied: Command aborted.", "M31A2050", deferred},
        {"the last answer lost", mk + loseLastAnswer, "ml", "M3105ABL.bin", 4, "unknown", "unknown: Driver Error.",
         "M31A2050", deferred},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(benchText(c.drives + kOtherSdc));
        // The image name alone picks the product line's properties, the target revision and the
        // image size for the case.
        const bool isJw = c.image == "JW123.flu";
        bench.writeFile("work/device_properties.xml", isJw ? properties("SSD KW3H", "JW1A0200", {"JW1A0100"})
                                                           : properties("Vantrel SSD M3", "M31A2060", {"M31A2050"}));
        writeImage(bench, c.image, isJw ? "JW1A0200" : "M31A2060", isJw ? 70000 : 130 * 1024);
        const std::string serial = isJw ? "JW510A0000001" : "VT310A0000001";
        // Only "ffu" reads stdin: it is answered /dev/sda, then N. "ml" gets no input.
        RunResult r = bench.runWipexa({c.command, serial, c.image}, c.command == "ffu" ? "/dev/sda\nN\n" : "");
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        const std::vector<std::string> json = recordFiles(bench, ".json"), text = recordFiles(bench, ".txt");
        // Every attempt, a refusal included, leaves exactly one JSON record and one text record.
        ASSERT_EQ(json.size(), 1u) << r.out;
        ASSERT_EQ(text.size(), 1u);
        // The name is the serial, the run's timestamp and "-firmware", with no counter for a first
        // record.
        EXPECT_EQ(name(json[0]), serial + "-20260101T000000Z-firmware.json");
        EXPECT_EQ(fs::path(text[0]).stem(), fs::path(json[0]).stem());
        EXPECT_EQ(checkRecords(json, kSchema), "");
        const std::string record = slurp(json[0]);
        EXPECT_EQ(member(record, "outcome"), c.outcome) << record;
        EXPECT_EQ(member(record, "drive_outcome"), c.driveOutcome) << record;
        EXPECT_EQ(member(record, "command"), c.command);
        // Takes the 8 characters after "firmware = ", for example "M31A2050" for mk, or "M31A2060"
        // in the up-to-date case.
        EXPECT_EQ(member(record, "old_revision"), c.drives.substr(c.drives.find("firmware = ") + 11, 8));
        EXPECT_EQ(member(record, "target_revision"), isJw ? "JW1A0200" : "M31A2060");
        EXPECT_EQ(member(record, "new_revision"), c.newRevision) << record;
        EXPECT_EQ(member(record, "mode"), c.mode) << record;
        // The image as it was when the drive was chosen: its name as given, size and digest.
        EXPECT_EQ(member(record, "name", "image"), c.image);
        EXPECT_EQ(member(record, "size_bytes"), isJw ? "70000" : "133120");
        // The digest is taken from the work-directory file after the run, so it matches only if
        // the image is still as it was.
        EXPECT_EQ(member(record, "sha256", "image"), sha256sum(bench.workDir() + "/" + c.image));
        EXPECT_EQ(member(record, "node"), "/dev/sda");
        EXPECT_EQ(member(record, "serial", "drive"), serial);
        // The text record repeats the outcome after a fixed-width label column.
        EXPECT_TRUE(contains(slurp(text[0]), "Outcome:            " + c.outcome + "\n")) << slurp(text[0]);
    }
}

// Two updates and an erase of one drive within one second: three records, none replacing another,
// each valid against its own schema.
TEST(WipexaFirmwareRecords, NamesKeepFirmwareAndEraseRecordsApart)
{
    TestBench bench(benchText(drive("sda", 0, kJw, "JW510A0000001", "JW1A0100") + kOtherSdc));
    bench.writeFile("work/device_properties.xml", properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
    writeImage(bench, "JW123.flu", "JW1A0200", 70000);
    EXPECT_EQ(bench.runWipexa({"ml", "JW510A0000001", "JW123.flu"}, "").exitCode, 0);
    EXPECT_EQ(bench.runWipexa({"ml", "JW510A0000001", "JW123.flu"}, "").exitCode, 0);
    // "se" is answered /dev/sda, Y, then N.
    EXPECT_EQ(bench.runWipexa({"se"}, "/dev/sda\nY\nN\n").exitCode, 0);
    const std::vector<std::string> json = recordFiles(bench, ".json");
    ASSERT_EQ(json.size(), 3u);
    // A second firmware record for the same serial and timestamp gets the "-2" suffix, and it
    // sorts ahead of the first.
    EXPECT_EQ(name(json[0]), "JW510A0000001-20260101T000000Z-firmware-2.json");
    EXPECT_EQ(name(json[1]), "JW510A0000001-20260101T000000Z-firmware.json");
    // The erase record has no "-firmware" part, so no firmware record can take its name.
    EXPECT_EQ(name(json[2]), "JW510A0000001-20260101T000000Z.json");
    EXPECT_EQ(member(slurp(json[1]), "outcome"), "updated");
    // The first run already put JW1A0200 on the drive, so the second run finds nothing to do.
    EXPECT_EQ(member(slurp(json[0]), "outcome"), "up-to-date");
    EXPECT_EQ(member(slurp(json[2]), "outcome"), "erased");
    EXPECT_EQ(checkRecords({json[0], json[1]}, kSchema), "");
    // The erase record is checked with checkRecords' default schema, not kSchema.
    EXPECT_EQ(checkRecords({json[2]}), "");
}

TEST(WipexaFirmwareRecords, ADirectoryThatCannotBeWrittenStopsTheRunBeforeAnythingIsSent)
{
    TestBench bench(benchText(drive("sda", 0, kJw, "JW510A0000001", "JW1A0100") + kOtherSdc));
    bench.writeFile("work/device_properties.xml", properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
    writeImage(bench, "JW123.flu", "JW1A0200", 70000);
    // A plain file named as the records directory, so records cannot be written under it.
    bench.writeFile("work/a-file", "not a directory\n");
    for (const char *command : {"ffu", "ml"}) {
        SCOPED_TRACE(command);
        // Both commands get the same input, although only ffu reads it.
        RunResult r = bench.runWipexa({command, "JW510A0000001", "JW123.flu", "--records", "a-file"}, "/dev/sda\nN\n");
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(contains(r.out, "\nThe firmware records directory a-file cannot be written (")) << r.out;
        // The check happens before the drive is asked for, so the question never appears.
        EXPECT_FALSE(contains(r.out, kNameQuestion)) << r.out;
    }
    // The bench logged no command at all for sda, and the revision it runs is unchanged.
    EXPECT_TRUE(bench.record("sda").empty());
    EXPECT_EQ(revision(bench, "sda"), "JW1A0100");
}

// An image that is a FIFO is no image: refused at once (opening it waited for a writer for ever),
// its record without size or digest.
TEST(WipexaFirmwareRecords, AnImageThatIsAFifoIsRefusedAtOnce)
{
    TestBench bench(benchText(drive("sda", 0, kJw, "JW510A0000001", "JW1A0100") + kOtherSdc));
    bench.writeFile("work/device_properties.xml", properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
    // A FIFO with no writer at the image path. Opening it for reading would block.
    ASSERT_EQ(mkfifo((bench.workDir() + "/JW123.flu").c_str(), 0600), 0);
    // The time limit makes a blocking open show up as timedOut instead of hanging the test.
    RunResult r = bench.runWipexa({"ml", "JW510A0000001", "JW123.flu"}, "", 20);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(contains(r.out, "Unable to open firmware image file.")) << r.out;
    // No download command reached the drive.
    EXPECT_EQ(countCommand(bench.record("sda"), 0x92), 0);
    const std::vector<std::string> json = recordFiles(bench, ".json");
    ASSERT_EQ(json.size(), 1u);
    const std::string record = slurp(json[0]);
    EXPECT_EQ(member(record, "outcome"), "refused");
    // Size and digest are null because the file's contents were never read.
    EXPECT_TRUE(contains(record, "\"image\": {\"name\": \"JW123.flu\", \"size_bytes\": null, \"sha256\": null}"))
        << record;
    EXPECT_EQ(checkRecords(json, kSchema), "");
}

// The process killed while the segments go out (a power loss): the record written before the
// first download command is there, marked incomplete.
TEST(WipexaFirmwareRecords, AKillDuringTheDownloadLeavesTheIncompleteRecord)
{
    // The real clock and this fault slow every download answer, so the kill lands in the middle of
    // the download.
    TestBench bench(realClock(benchText(drive("sda", 0, kJw, "JW510A0000001", "JW1A0100") + kOtherSdc +
                                        "[fault]\ndrive = sda\nopcode = 0x92\ntimes = 0\neffect = delay 300\n")));
    bench.writeFile("work/device_properties.xml", properties("SSD KW3H", "JW1A0200", {"JW1A0100"}));
    writeImage(bench, "JW123.flu", "JW1A0200", 150 * 1024);
    // Sends SIGKILL once the bench has logged at least one download command.
    Interrupted run = runAndSignal(bench, {"ml", "JW510A0000001", "JW123.flu"}, "", SIGKILL,
                                   [](const std::vector<CommandRecord> &rec) { return countCommand(rec, 0x92) > 0; });
    // The condition was met before the process ended on its own, so the kill really came mid-run.
    ASSERT_TRUE(run.readyBeforeEnd) << run.out;
    // The process ended by a signal, so nothing after the first download could update the record.
    ASSERT_TRUE(WIFSIGNALED(run.status));
    const std::vector<std::string> json = recordFiles(bench, ".json");
    ASSERT_EQ(json.size(), 1u);
    const std::string record = slurp(json[0]);
    EXPECT_EQ(member(record, "outcome"), "incomplete") << record;
    // End time and drive outcome still hold what was written before the first download command.
    EXPECT_EQ(member(record, "ended"), "null");
    EXPECT_EQ(member(record, "drive_outcome"), "sent; no outcome recorded");
    EXPECT_EQ(checkRecords(json, kSchema), "");
}

}  // namespace
