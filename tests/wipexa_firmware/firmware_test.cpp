// The "cssd" firmware update through the real library on bench drives: segment sizes, each
// download mode as the product line chooses it, what reaches the drive, the job's outcome, the
// refusals that must leave the drive untouched, and validation on the thread pool.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "cssd_firmware.h"
#include "drive/microcode.h"
#include "plugin_bench.h"
#include "vtrl_job.h"
#include "vtrl_status.h"

namespace {

constexpr VTRL_STATUS kAborted = SENSE_STATUS(0x0B, 0x00, 0x00);  // ABORTED COMMAND, as libata says

// Drives of the two product lines and of another maker. The M_K drive's images carry its
// capacity letter at position 7 (L: 256GB); both lines match the revision's first two letters.
const char kMkModel[] = "Vantrel SSD M310 256GB";
const char kJwModel[] = "SSD KW3H 6R 128";
const char kOtherModel[] = "Orbis 860 EVO 500GB";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The drive's log of its capabilities unreadable: its product line decides from IDENTIFY alone.
std::string noCapabilitiesLog(const std::string &drive)
{
    return "[fault]\ndrive = " + drive + "\nopcode = 0x2F\ntimes = 0\neffect = ata 0x04 0x51\n";
}

struct Download {
    u8 subcommand;
    u32 blocks, offset, length;
};

struct Outcome {
    VTRL_STATUS returned;
    VTRL_JOB_STATUS job;
    bool completionRaised;
};

class Firmware : public PluginBench {
protected:
    // A bench image carrying `revision`, written under `name` in the bench directory.
    std::string image(const std::string &name, const std::string &revision, size_t bytes)
    {
        const std::vector<uint8_t> data = drivesim::makeFirmwareImage(revision, bytes);
        const std::string path = dir() + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
        return path;
    }

    // Runs the plugin's update on a job opened as the library opens it for an update.
    Outcome update(VTRL_HANDLE h, const std::string &path, VTRL_FW_ACTIVATION_MODE mode = 0x01)
    {
        VTRL_JOB job = nullptr;
        EXPECT_EQ(openJob(cssd(h)->devName, FRAMEWORK_CONTROLLED_JOB, JOB_FIRMWARE_UPDATE_OPERATION, &job), 0);
        EXPECT_EQ(setJobCompletionEventHandle(job), 0);
        Outcome out = {};
        out.returned = slots(h).vtmiUpdateFirmware(cssd(h), const_cast<s8 *>(path.c_str()), mode, job);
        EXPECT_EQ(vtrlQueryJobs(&job, 1, &out.job), VTRL_STATUS_SUCCESS);
        out.completionRaised =
            UtilsTimedWaitForEvent(static_cast<PVTRL_JOB_INTERNAL>(job)->completeEventHandle, 0) == VTRL_STATUS_SUCCESS;
        EXPECT_EQ(closeJob(&job), VTRL_STATUS_SUCCESS);
        return out;
    }

    std::vector<Download> downloads(const std::string &drive) const
    {
        std::vector<Download> sent;
        for (const drivesim::CommandRecord &r : record(drive)) {
            if (r.cdb.size() != 16 || r.cdb[14] != 0x92) continue;
            sent.push_back({r.cdb[4], u32(r.cdb[8]) << 8 | r.cdb[6], u32(r.cdb[12]) << 8 | r.cdb[10], r.dxferLen});
        }
        return sent;
    }

    std::string revisionNow(VTRL_HANDLE h) const
    {
        const std::vector<uint8_t> id = identifyNow(h);
        std::string text;
        for (unsigned w = 23; w < 27; ++w) text += {char(id[2 * w + 1]), char(id[2 * w])};
        return text;
    }
};

void expectSuccess(const Outcome &o)
{
    EXPECT_EQ(o.returned, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(o.job.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(o.job.percentCompleted, 100);
    EXPECT_EQ(o.job.status, VTRL_STATUS_SUCCESS);
    EXPECT_TRUE(o.completionRaised);
    const u8 outcome = o.job.info.fwUpdateInfo.outcome;
    EXPECT_TRUE(outcome == VTRL_FW_OUTCOME_APPLIED || outcome == VTRL_FW_OUTCOME_DEFERRED) << int(outcome);
}

void expectRefused(const Outcome &o, VTRL_STATUS why)
{
    EXPECT_EQ(o.returned, why);
    EXPECT_EQ(o.job.jobStatus, JOB_RESULT_FAILED_TO_START);
    EXPECT_EQ(o.job.status, why);
    EXPECT_TRUE(o.completionRaised);
}

TEST_F(Firmware, SegmentsAreAsLargeAsTheDriveAndTheHostPathAllow)
{
    const struct {
        const char *extra;
        u32 blocks;
    } cases[] = {
        {"microcode_max_blocks = 0\n", 16},  // no maximum given
        {"microcode_max_blocks = 8\n", 8},
        {"microcode_max_blocks = 200\n", 120},                              // libata disks are SCSI-hosted: 120 blocks
        {"microcode_max_blocks = 200\nvendor = VANTREL\n", 128},            // an ATA host path: 128
        {"microcode_max_blocks = 200\nmax_hw_sectors_kb = 40\n", 40},       // what the path carries
        {"microcode_min_blocks = 150\nmicrocode_max_blocks = 200\n", 150},  // the drive's minimum
    };
    std::vector<BenchDrive> drives;
    for (size_t i = 0; i < std::size(cases); ++i)
        drives.push_back({std::string("sd") + char('a' + i), kJwModel, cases[i].extra});
    open(benchWith(drives));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].extra);
        VTRL_HANDLE h = openDevice("/dev/" + drives[i].id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(cSSDMicrocodeSegmentBlocks(cssd(h)), cases[i].blocks);
    }
}

TEST_F(Firmware, OffsetDownloadsCoverTheImageInOrderAndTheNewRevisionRuns)
{
    open(benchWith({{"sda", kJwModel, "firmware = JW1A0100\nvendor = VANTREL\n"},
                    {"sdb", kJwModel, "firmware = JW1A0100\nvendor = VANTREL\n"}}));
    VTRL_HANDLE a = openDevice("/dev/sda"), b = openDevice("/dev/sdb");
    ASSERT_TRUE(a && b);
    // 200 KiB in 128-block segments: three whole ones and a last of 16 blocks.
    expectSuccess(update(a, image("JW123.flu", "JW1A0200", 200 * 1024)));
    std::vector<Download> sent = downloads("sda");
    ASSERT_EQ(sent.size(), 4u);
    const u32 offsets[] = {0, 128, 256, 384}, counts[] = {128, 128, 128, 16};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].subcommand, 0x03);  // the J_W line prefers offsets with activation
        EXPECT_EQ(sent[i].offset, offsets[i]);
        EXPECT_EQ(sent[i].blocks, counts[i]);
        EXPECT_EQ(sent[i].length, counts[i] * 512);
    }
    EXPECT_EQ(revisionNow(a), "JW1A0200");
    // An exact multiple of the segment ends with a whole segment.
    expectSuccess(update(b, image("JW124.flu", "JW1A0300", 256 * 1024)));
    sent = downloads("sdb");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.back().offset, 384u);
    EXPECT_EQ(sent.back().blocks, 128u);
    EXPECT_EQ(revisionNow(b), "JW1A0300");
}

TEST_F(Firmware, EachProductLineChoosesItsModeFromWhatTheDriveOffers)
{
    open(benchWith({
        {"sda", kMkModel, "firmware = M31A2050\n"},                         // offsets with deferred activation
        {"sdb", kJwModel, "firmware = JW1A0100\nmicrocode_offsets = 0\n"},  // whole image only
        // An M310 at version 180 whose drive reports neither offset mode (and no capabilities
        // log): its product line would send offsets and activate with the last segment, but the
        // drive says it takes no offsets, so the image goes whole.
        {"sdc", kMkModel, "firmware = M3180A00\nidentify_word.119 = 0\n"},
    }));
    setFaults("[fault]\ndrive = sdc\nopcode = 0x2F\ntimes = 0\neffect = ata 0x04 0x51\n");
    VTRL_HANDLE deferred = openDevice("/dev/sda"), whole = openDevice("/dev/sdb"), mixed = openDevice("/dev/sdc");
    ASSERT_TRUE(deferred && whole && mixed);

    expectSuccess(update(deferred, image("M3105ABL.bin", "M31A2060", 100 * 1024)));
    std::vector<Download> sent = downloads("sda");
    ASSERT_EQ(sent.size(), 2u);
    for (const Download &d : sent) EXPECT_EQ(d.subcommand, 0x0E);
    // Kept by the drive until the next power cycle; the plugin activates nothing itself.
    EXPECT_EQ(revisionNow(deferred), "M31A2050");

    // 70000 bytes go as 137 whole blocks, the last one padded: the drive checks every byte.
    expectSuccess(update(whole, image("JW125.flu", "JW1A0400", 70000)));
    sent = downloads("sdb");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subcommand, 0x07);
    EXPECT_EQ(sent[0].blocks, 137u);
    EXPECT_EQ(sent[0].offset, 0u);
    EXPECT_EQ(sent[0].length, 137u * 512);
    EXPECT_EQ(revisionNow(whole), "JW1A0400");

    expectSuccess(update(mixed, image("M3181ABL.bin", "M3181A00", 130 * 1024)));
    sent = downloads("sdc");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subcommand, 0x07);
    EXPECT_EQ(sent[0].blocks, 260u);
    EXPECT_EQ(sent[0].offset, 0u);
    EXPECT_EQ(revisionNow(mixed), "M3181A00");
}

TEST_F(Firmware, ADriveThatAbortsTheDownloadEndsTheJobFailedWithItsError)
{
    open(benchWith({{"sda", kJwModel, "firmware = JW1A0100\nvendor = VANTREL\n"},
                    {"sdb", kJwModel, "firmware = JW1A0100\nmicrocode_offsets = 0\n"}}));
    setFaults("[fault]\ndrive = sda\nopcode = 0x92\nfeature = 3\nskip = 2\neffect = ata 0x04 0x51\n"
              "[fault]\ndrive = sdb\nopcode = 0x92\neffect = ata 0x04 0x51\n");
    VTRL_HANDLE segmented = openDevice("/dev/sda"), whole = openDevice("/dev/sdb");
    ASSERT_TRUE(segmented && whole);

    // Aborted at the third of four segments: nothing after it is sent, half was done.
    Outcome o = update(segmented, image("JW123.flu", "JW1A0200", 200 * 1024));
    EXPECT_EQ(o.returned, kAborted);
    EXPECT_EQ(o.job.jobStatus, JOB_RESULT_FAILED);
    EXPECT_EQ(o.job.percentCompleted, 50);
    EXPECT_EQ(o.job.status, kAborted);
    EXPECT_TRUE(o.completionRaised);
    EXPECT_EQ(downloads("sda").size(), 3u);
    EXPECT_EQ(revisionNow(segmented), "JW1A0100");

    o = update(whole, image("JW124.flu", "JW1A0200", 64 * 1024));
    EXPECT_EQ(o.returned, kAborted);
    EXPECT_EQ(o.job.jobStatus, JOB_RESULT_FAILED);
    EXPECT_EQ(o.job.percentCompleted, 0);
    EXPECT_EQ(o.job.status, kAborted);
    EXPECT_EQ(revisionNow(whole), "JW1A0100");
}

TEST_F(Firmware, RefusalsSendNothingToTheDrive)
{
    open(benchWith({{"sda", kMkModel, "firmware = M31A2050\n"},
                    {"sdb", kOtherModel, ""},
                    {"sdc", "Orbis TX200 480GB", ""}}));  // claimed by the SMART extension: no firmware rules
    VTRL_HANDLE mk = openDevice("/dev/sda"), other = openDevice("/dev/sdb"), smart = openDevice("/dev/sdc");
    ASSERT_TRUE(mk && other && smart);
    const std::string good = image("M3105ABL.bin", "M31A2060", 100 * 1024);
    const std::string empty = dir() + "/M3105ABL.empty";
    std::ofstream(empty).close();
    // Larger than 65535 blocks: no download could carry it (a sparse file).
    const std::string huge = dir() + "/M3105ABL.huge";
    std::ofstream(huge).close();
    ASSERT_EQ(truncate(huge.c_str(), off_t(0x10000) * 512), 0);
    const std::string folder = dir() + "/M3105ABL.dir";
    mkdir(folder.c_str(), 0700);

    const struct {
        const char *what;
        VTRL_HANDLE drive;
        std::string path;
        VTRL_FW_ACTIVATION_MODE mode;
        VTRL_STATUS why;
        JOB_CURRENT_STATUS outcome;
    } cases[] = {
        {"another maker's drive", other, good, 0x01, VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED, JOB_RESULT_FAILED_TO_START},
        {"no firmware rules", smart, good, 0x01, VTRL_STATUS_OPERATION_NOT_SUPPORTED, JOB_RESULT_FAILED_TO_START},
        {"activation mode", mk, good, 0x02, VTRL_STATUS_ACTIVATION_MODE_NOT_SUPPORTED, JOB_RESULT_FAILED_TO_START},
        {"500GB image", mk, image("M3105ABM.bin", "M31A2060", 100 * 1024), 0x01,
         VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE, JOB_RESULT_FAILED_TO_START},
        {"other product line", mk, image("N3105ABL.bin", "M31A2060", 100 * 1024), 0x01,
         VTRL_STATUS_FW_IMAGE_NOT_COMPATIBLE_WITH_DEVICE, JOB_RESULT_FAILED_TO_START},
        {"missing file", mk, dir() + "/M3105ABL.none", 0x01, VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE,
         JOB_RESULT_FAILED_TO_START},
        {"directory", mk, folder, 0x01, VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE, JOB_RESULT_FAILED_TO_START},
        {"empty file", mk, empty, 0x01, VTRL_STATUS_FW_IMAGE_SIZE_ZERO, JOB_RESULT_FAILED_TO_START},
        {"65536 blocks", mk, huge, 0x01, VTRL_STATUS_INVALID_FIRMWARE_IMAGE, JOB_RESULT_FAILED_TO_START},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = update(c.drive, c.path, c.mode);
        EXPECT_EQ(o.returned, c.why);
        EXPECT_EQ(o.job.jobStatus, c.outcome);
        EXPECT_EQ(o.job.status, c.why);
        EXPECT_TRUE(o.completionRaised);
    }
    for (const char *drive : {"sda", "sdb", "sdc"}) EXPECT_TRUE(downloads(drive).empty()) << drive;
    EXPECT_EQ(revisionNow(mk), "M31A2050");
}

// An image shorter than one segment is sent as one segment of its own length, in the drive's
// offset mode, and the drive takes it.
TEST_F(Firmware, AnImageShorterThanOneSegmentIsOneSegment)
{
    open(benchWith({{"sda", kMkModel, "firmware = M31A2050\n"}, {"sdb", kJwModel, "firmware = JW1A0100\n"}}));
    VTRL_HANDLE deferred = openDevice("/dev/sda"), offsets = openDevice("/dev/sdb");
    ASSERT_TRUE(deferred && offsets);
    Outcome o = update(deferred, image("M3105ABL.bin", "M31A2060", 30 * 1024 + 100));
    expectSuccess(o);
    EXPECT_EQ(o.job.info.fwUpdateInfo.outcome, VTRL_FW_OUTCOME_DEFERRED);
    EXPECT_STREQ(o.job.info.fwUpdateInfo.runningRevision, "M31A2050");
    std::vector<Download> sent = downloads("sda");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subcommand, 0x0E);
    EXPECT_EQ(sent[0].blocks, 61u);
    EXPECT_EQ(sent[0].offset, 0u);

    o = update(offsets, image("JW123.flu", "JW1A0200", 1024));
    expectSuccess(o);
    EXPECT_EQ(o.job.info.fwUpdateInfo.outcome, VTRL_FW_OUTCOME_APPLIED);
    EXPECT_STREQ(o.job.info.fwUpdateInfo.runningRevision, "JW1A0200");
    sent = downloads("sdb");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subcommand, 0x03);
    EXPECT_EQ(sent[0].blocks, 2u);
    EXPECT_EQ(revisionNow(offsets), "JW1A0200");
}

// A drive whose IDENTIFY says it takes no offsets never gets 03h: the whole image in one command
// where the host path carries it, else nothing, with the reason.
TEST_F(Firmware, ADriveThatTakesNoOffsetsGetsTheWholeImageOrNothing)
{
    const std::string m300 = "Vantrel SSD M300 256GB";
    open(benchWith({
        {"sda", m300, "firmware = M3A10100\nidentify_word.119 = 0\n"},
        // Word 120 says the offsets are not enabled, though word 119 says supported.
        {"sdb", m300, "firmware = M3A10100\nidentify_word.120 = 0x4000\n"},
        {"sdc", m300, "firmware = M3A10100\nidentify_word.119 = 0\nmax_hw_sectors_kb = 64\n"},
    }));
    setFaults(noCapabilitiesLog("sda") + noCapabilitiesLog("sdb") + noCapabilitiesLog("sdc"));
    VTRL_HANDLE whole = openDevice("/dev/sda"), disabled = openDevice("/dev/sdb"), narrow = openDevice("/dev/sdc");
    ASSERT_TRUE(whole && disabled && narrow);
    const std::string path = image("M3105ABL.bin", "M3A10200", 130 * 1024);
    for (const char *drive : {"sda", "sdb"}) {
        SCOPED_TRACE(drive);
        expectSuccess(update(std::string(drive) == "sda" ? whole : disabled, path));
        const std::vector<Download> sent = downloads(drive);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].subcommand, 0x07);
        EXPECT_EQ(sent[0].blocks, 260u);
    }
    // 130 KiB do not go through a 64 KiB path in one command.
    expectRefused(update(narrow, path), VTRL_STATUS_FW_IMAGE_TOO_LARGE_WITHOUT_OFFSETS);
    EXPECT_TRUE(downloads("sdc").empty());
    EXPECT_EQ(revisionNow(narrow), "M3A10100");
}

// The drive took every segment and still expects more: an image cut short is not taken, and the
// drive says it runs what it ran.
TEST_F(Firmware, ATruncatedImageIsNotTakenAndTheDriveSaysSo)
{
    open(benchWith({{"sda", kJwModel, "firmware = JW1A0100\nvendor = VANTREL\n"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> data = drivesim::makeFirmwareImage("JW1A0200", 400 * 512);
    data.resize(200 * 512);
    const std::string path = dir() + "/JW123.flu";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
    Outcome o = update(h, path);
    EXPECT_EQ(o.returned, VTRL_STATUS_FW_DOWNLOAD_INCOMPLETE);
    EXPECT_EQ(o.job.jobStatus, JOB_RESULT_FAILED);
    EXPECT_EQ(o.job.status, VTRL_STATUS_FW_DOWNLOAD_INCOMPLETE);
    EXPECT_EQ(o.job.info.fwUpdateInfo.outcome, VTRL_FW_OUTCOME_NOT_APPLIED);
    EXPECT_STREQ(o.job.info.fwUpdateInfo.runningRevision, "JW1A0100");
    EXPECT_EQ(downloads("sda").size(), 2u);
    EXPECT_EQ(revisionNow(h), "JW1A0100");
}

// Every DOWNLOAD MICROCODE of an update, one at a time, answered lost (the drive never got it, or
// got it and the answer went), repeated (run twice), without registers, garbled, or refused: the
// job ends with what the drive says. It reports the revision the drive runs; it succeeds only if
// the drive runs the new firmware or holds it for its next power cycle, and never calls an image
// not taken when the drive has it.
TEST_F(Firmware, EveryAnswerLostRepeatedOrGarbledEndsWithWhatTheDriveSays)
{
    const struct {
        const char *what, *model, *extra, *name, *before, *after;
        size_t bytes;
        unsigned commands;
    } lines[] = {
        {"offsets, immediate", kJwModel, "firmware = JW1A0100\nvendor = VANTREL\n", "JW123.flu", "JW1A0100",
         "JW1A0200", 200 * 1024, 4},
        {"offsets, deferred", kMkModel, "firmware = M31A2050\n", "M3105ABL.bin", "M31A2050", "M31A2060", 100 * 1024, 2},
        {"whole image", kJwModel, "firmware = JW1A0100\nmicrocode_offsets = 0\n", "JW125.flu", "JW1A0100", "JW1A0400",
         70000, 1},
    };
    const char *effects[] = {"errno EIO", "timeout", "delay 200000", "nosense", "repeat", "random 7", "ata 0x04 0x51"};
    // One drive a case, all on one bench: sda, sdb, ..., sdz, sdaa, ...
    struct Case {
        size_t line;
        unsigned command;
        const char *effect;
        std::string drive;
    };
    std::vector<Case> cases;
    std::vector<BenchDrive> drives;
    std::string faults;
    for (size_t l = 0; l < std::size(lines); ++l) {
        for (unsigned k = 0; k < lines[l].commands; ++k) {
            for (const char *effect : effects) {
                const size_t n = cases.size();
                std::string id = n < 26 ? std::string("sd") + char('a' + n)
                                        : std::string("sd") + char('a' + n / 26 - 1) + char('a' + n % 26);
                cases.push_back({l, k, effect, id});
                drives.push_back({id, lines[l].model, lines[l].extra});
                faults += "[fault]\ndrive = " + id + "\nopcode = 0x92\nskip = " + std::to_string(k) +
                          "\neffect = " + effect + "\n";
            }
        }
    }
    open(benchWith(drives));
    setFaults(faults);
    std::vector<std::string> images;
    for (const auto &line : lines) images.push_back(image(line.name, line.after, line.bytes));
    for (const Case &c : cases) {
        const auto &line = lines[c.line];
        const std::string effect = c.effect;
        SCOPED_TRACE(std::string(line.what) + ", command " + std::to_string(c.command + 1) + ": " + effect + " on " +
                     c.drive);
        VTRL_HANDLE h = openDevice("/dev/" + c.drive);
        ASSERT_NE(h, nullptr);
        const Outcome o = update(h, images[c.line]);
        const VTRL_FW_UPDATE_INFO &fw = o.job.info.fwUpdateInfo;
        const std::string runs = revisionNow(h);
        std::ifstream stateFile(dir() + "/drives/" + c.drive + "/state.txt");
        std::stringstream state;
        state << stateFile.rdbuf();
        const bool saved = contains(state.str(), std::string("microcode.deferred=") + line.after);
        const bool success = o.job.jobStatus == JOB_RESULT_SUCCESS;

        EXPECT_TRUE(o.completionRaised);
        EXPECT_NE(fw.outcome, VTRL_FW_OUTCOME_NONE);
        EXPECT_EQ(fw.runningRevision, runs);
        EXPECT_EQ(success, fw.outcome == VTRL_FW_OUTCOME_APPLIED || fw.outcome == VTRL_FW_OUTCOME_DEFERRED);
        EXPECT_EQ(o.returned, o.job.status);
        if (!success) {
            EXPECT_NE(o.job.status, VTRL_STATUS_SUCCESS);
        }
        if (fw.outcome == VTRL_FW_OUTCOME_APPLIED) {
            EXPECT_EQ(runs, line.after);
        }
        if (fw.outcome == VTRL_FW_OUTCOME_NOT_APPLIED) {
            EXPECT_EQ(runs, line.before);
            EXPECT_FALSE(saved);
        }
        // What the drive has is never called not taken, nor left out of a success.
        if (runs == line.after) {
            EXPECT_EQ(fw.outcome, VTRL_FW_OUTCOME_APPLIED);
        }
        if (saved) {
            EXPECT_TRUE(fw.outcome == VTRL_FW_OUTCOME_DEFERRED || fw.outcome == VTRL_FW_OUTCOME_UNKNOWN);
        }
        // A drive that answers garbage can claim anything; one that answers at all cannot be said
        // to hold for later what it does not hold.
        if (fw.outcome == VTRL_FW_OUTCOME_DEFERRED && effect.rfind("random", 0) != 0) {
            EXPECT_TRUE(saved);
        }
        // The last command taken by the drive and its answer lost after its time-out: the drive
        // runs the new firmware (immediate) or may hold it (deferred).
        if (effect == "delay 200000" && c.command + 1 == line.commands) {
            EXPECT_EQ(fw.outcome, line.commands == 2 ? VTRL_FW_OUTCOME_UNKNOWN : VTRL_FW_OUTCOME_APPLIED);
        }
        // Refused before the end: not taken, said so.
        if (effect == "ata 0x04 0x51" && c.command + 1 < line.commands) {
            EXPECT_EQ(fw.outcome, VTRL_FW_OUTCOME_NOT_APPLIED);
        }
    }
}

TEST_F(Firmware, ADriveThatIsNoLongerTheOneOpenedIsNotWritten)
{
    open(benchWith({{"sda", kMkModel, "firmware = M31A2050\n"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    // The handle remembers another serial number than the drive now answers with.
    cssd(h)->identifyDeviceBuffer[20] ^= 0x01;
    expectRefused(update(h, image("M3105ABL.bin", "M31A2060", 100 * 1024)), VTRL_STATUS_INVALID_DEVICE);
    EXPECT_TRUE(downloads("sda").empty());
}

TEST_F(Firmware, ValidationAsksEveryDriveAtOnceAndReportsItAsItIsNow)
{
    open(benchWith({{"sda", kMkModel, "firmware = M31A2050"},
                    {"sdb", "Vantrel SSD M310 500GB", "firmware = M31A2050"},
                    {"sdc", kJwModel, "firmware = JW1A0100"},
                    {"sdd", kOtherModel, ""},
                    {"sde", "Orbis TX200 480GB", ""}}));
    std::vector<VTRL_HANDLE> handles;
    for (const char *node : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}) handles.push_back(openDevice(node));
    s8 name[] = "M3105ABL.bin";  // a 256GB M_K image
    VTRL_DEVICE_FW_UPDATE_LIST list = {};
    EXPECT_EQ(vtrlValidateFWImage(handles.data(), u32(handles.size()), name, &list), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(list.numDevice, 5u);

    const VTRL_DEVICE_FW_UPDATE_STATUS &fits = list.status[0];
    EXPECT_STREQ(fits.devName, "/dev/sda");
    EXPECT_STREQ(fits.serialNo, "SN-sda");
    EXPECT_STREQ(fits.fwRevision, "M31A2050");
    EXPECT_EQ(fits.bCompatible, 1);
    EXPECT_EQ(fits.bLowerRev, 0);
    EXPECT_EQ(fits.supportedActivationModes, 0x01);
    EXPECT_EQ(fits.bPowerCycleRequired, 1);
    EXPECT_EQ(fits.status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(list.status[1].bCompatible, 0);  // a 500GB drive
    EXPECT_EQ(list.status[1].status, VTRL_STATUS_FAILURE);
    EXPECT_EQ(list.status[2].status, VTRL_STATUS_FAILURE);  // another product line
    EXPECT_STREQ(list.status[2].fwRevision, "JW1A0100");
    // Another maker's drive: refused before anything of it is reported.
    EXPECT_EQ(list.status[3].status, VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(list.status[3].devName[0], '\0');
    EXPECT_EQ(list.status[4].status, VTRL_STATUS_OPERATION_NOT_SUPPORTED);

    // After an update the drive is validated with the revision it runs now, not the one its
    // handle read at open.
    expectSuccess(update(handles[2], image("JW123.flu", "JW1A0200", 200 * 1024)));
    s8 jwName[] = "JW130.flu";
    list = {};
    EXPECT_EQ(vtrlValidateFWImage(&handles[2], 1, jwName, &list), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(list.status[0].fwRevision, "JW1A0200");
    EXPECT_EQ(list.status[0].status, VTRL_STATUS_SUCCESS);
}

// Through the library as the front end calls it: the update runs on a worker thread per drive,
// and the wait ends with each drive's own outcome.
TEST_F(Firmware, TheLibrarysUpdateRunsOnWorkersAndTheWaitEndsWithEachOutcome)
{
    open(benchWith({{"sda", kJwModel, "firmware = JW1A0100\n"}, {"sdb", kJwModel, "firmware = JW1A0100\n"}}));
    setFaults("[fault]\ndrive = sdb\nopcode = 0x92\nskip = 1\neffect = ata 0x04 0x51\n");
    VTRL_HANDLE drives[] = {openDevice("/dev/sda"), openDevice("/dev/sdb")};
    ASSERT_TRUE(drives[0] && drives[1]);
    std::string path = image("JW123.flu", "JW1A0200", 200 * 1024);
    VTRL_STATUS started[2] = {};
    VTRL_JOB jobs[2] = {};
    ASSERT_EQ(vtrlUpdateFirmware(drives, 2, path.data(), 0x01, started, jobs), VTRL_STATUS_SUCCESS);
    VTRL_JOB_STATUS outcome[2] = {};
    ASSERT_EQ(vtrlWaitForJobsToComplete(jobs, 2, 0xFFFFFFFFu, outcome), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(outcome[0].jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(outcome[0].status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(revisionNow(drives[0]), "JW1A0200");
    EXPECT_EQ(outcome[1].jobStatus, JOB_RESULT_FAILED);
    EXPECT_EQ(outcome[1].status, kAborted);
    EXPECT_EQ(revisionNow(drives[1]), "JW1A0100");
    EXPECT_EQ(downloads("sdb").size(), 2u);
    for (VTRL_JOB &job : jobs) EXPECT_EQ(closeJob(&job), VTRL_STATUS_SUCCESS);
}

// While the launch runs the download on its worker, another thread can read the job's share done
// through the device: only a job that has not ended, its share rising; the download reports the
// subcommand it sent.
TEST_F(Firmware, TheRunningDownloadsShareCanBeReadFromAnotherThread)
{
    open(benchWith({{"sda", kJwModel, "firmware = JW1A0100\n"}}));
    VTRL_HANDLE drive = openDevice("/dev/sda");
    ASSERT_TRUE(drive);
    std::string path = image("JW123.flu", "JW1A0200", 20 * 120 * 512);
    VTRL_JOB_STATUS none = {};
    EXPECT_EQ(vtrlPeekDeviceJob(drive, JOB_FIRMWARE_UPDATE_OPERATION, &none), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(vtrlPeekDeviceJob(drive, JOB_FIRMWARE_UPDATE_OPERATION, nullptr), VTRL_STATUS_INVALID_PARAMETER);
    std::atomic<bool> done{false};
    std::vector<VTRL_JOB_STATUS> seen;
    std::thread peeker([&] {
        while (!done.load()) {
            VTRL_JOB_STATUS now = {};
            if (vtrlPeekDeviceJob(drive, JOB_FIRMWARE_UPDATE_OPERATION, &now) == VTRL_STATUS_SUCCESS) seen.push_back(now);
            std::this_thread::yield();
        }
    });
    VTRL_STATUS started = VTRL_STATUS_SUCCESS;
    VTRL_JOB job = nullptr;
    const VTRL_STATUS launched = vtrlUpdateFirmware(&drive, 1, path.data(), 0x01, &started, &job);
    done = true;
    peeker.join();
    ASSERT_EQ(launched, VTRL_STATUS_SUCCESS);
    int last = 0;
    for (const VTRL_JOB_STATUS &s : seen) {
        EXPECT_TRUE(s.jobStatus == JOB_RESULT_INITIALIZED || s.jobStatus == JOB_RESULT_IN_PROGRESS) << s.jobStatus;
        EXPECT_EQ(s.operationType, JOB_FIRMWARE_UPDATE_OPERATION);
        EXPECT_GE(s.percentCompleted, last);
        EXPECT_LT(s.percentCompleted, 100);
        last = s.percentCompleted;
    }
    // Ended: nothing runs any more.
    EXPECT_EQ(vtrlPeekDeviceJob(drive, JOB_FIRMWARE_UPDATE_OPERATION, &none), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    VTRL_JOB_STATUS outcome = {};
    ASSERT_EQ(vtrlQueryJobs(&job, 1, &outcome), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(outcome.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(outcome.info.fwUpdateInfo.downloadMode, 0x03);
    EXPECT_EQ(outcome.info.fwUpdateInfo.lastSubcommand, 0x03);
    EXPECT_EQ(closeJob(&job), VTRL_STATUS_SUCCESS);
}

}  // namespace
