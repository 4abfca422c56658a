// torvik's firmware download against bench drives: the commands each drive receives, what the
// operator sees, the exit code and the revision the drive runs afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "drive/microcode.h"
#include "test_bench.h"

using drivesim::CommandRecord;
using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;

namespace {

constexpr const char *kSerial = "VT310B0005678";

std::string bench(const std::string &model, const std::string &firmware, const std::string &extra,
                  const std::string &clock = "virtual")
{
    return "clock = " + clock +
           "\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
           "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = " +
           model + "\nserial = " + kSerial + "\nfirmware = " + firmware +
           "\nsectors = 500118192\nwwn = 0x50025F3A1B2C3D4E\n" + extra;
}

struct Download {
    int subcommand;
    unsigned blocks, offset, bytes;
    bool operator==(const Download &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Download &d)
{
    return os << "{0x" << std::hex << d.subcommand << std::dec << ", " << d.blocks << ", " << d.offset << ", "
              << d.bytes << "}";
}

// The DOWNLOAD MICROCODE commands the drive received, as its taskfile carried them.
std::vector<Download> downloads(const std::vector<CommandRecord> &rec)
{
    std::vector<Download> out;
    for (const CommandRecord &r : rec) {
        if (r.opcode() != 0x92 || r.cdb.size() != 16) continue;
        out.push_back({r.cdb[4], unsigned(r.cdb[6] | r.cdb[8] << 8), unsigned(r.cdb[10] | r.cdb[12] << 8),
                       r.dxferLen});
    }
    return out;
}

void writeImage(const TestBench &tb, const std::string &revision, size_t bytes)
{
    auto img = drivesim::makeFirmwareImage(revision, bytes);
    tb.writeFile("work/fw.bin", std::string(img.begin(), img.end()));
}

// The revision the drive reports now, as a later run lists it.
std::string listedRevision(const TestBench &tb)
{
    RunResult r = tb.runTorvik({"-devscan"});
    size_t at = r.out.find("Vantrel SSD M3");
    return at == std::string::npos ? "" : r.out.substr(at + 41, 8);
}

std::string banner(unsigned sectors)
{
    return "\nThe firmware update process is about to begin. Please do not turn off your computer or disconnect the "
           "SSD during the update process.\n\n"
           "\nWARNING: Power must not be removed from device during download!\n\n"
           "Loading Firmware: fw.bin, Size=" +
           std::to_string(sectors) + " sectors\n\nUpdating Firmware...\n";
}

const std::string kAdvice = "\nError: Firmware update process failed. If you use ATA/IDE mode for SATA mode,  Please "
                            "retry it after change AHCI mode for SATA mode in BIOS.\n\n";

TEST(FfuE2E, SegmentedDownloadPrintsProgressAndLeavesTheNewRevision)
{
    TestBench tb(bench("Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 16\n"));
    writeImage(tb, "M32A0200", 40 * 512 - 100);
    RunResult r = tb.runTorvik({"-ffuseg", "fw.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The drive is named between reading the image and the banner.
    EXPECT_TRUE(contains(r.out, "Starting Download\nFirmware File Size 20380\n  Drive: /dev/sda - Model[Vantrel SSD M310] - "))
        << r.out;
    std::string expected = banner(40) + "Download Mode 0x03\nFirmware update process completed successfully.\n";
    EXPECT_TRUE(contains(r.out, expected)) << r.out;
    auto rec = tb.record("sda");
    EXPECT_EQ(downloads(rec), (std::vector<Download>{{3, 16, 0, 8192}, {3, 16, 16, 8192}, {3, 8, 32, 4096}}));
    // After the last segment: IDENTIFY again, so that later displays show the new revision.
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back().opcode(), 0xEC);
    std::string log = tb.readFile("work/torvik.log");
    // The log has the messages too, and the command trace after every DOWNLOAD MICROCODE.
    EXPECT_TRUE(contains(log, "Updating Firmware...\nDownload Mode 0x03\n")) << log;
    EXPECT_TRUE(contains(log, "\nFirmware update process completed successfully.\n")) << log;
    size_t dumps = 0;
    for (size_t at = log.find("Command Info"); at != std::string::npos; at = log.find("Command Info", at + 1)) ++dumps;
    EXPECT_EQ(dumps, 3u);
    EXPECT_EQ(listedRevision(tb), "M32A0200");
}

// Every path of the mode choice, with the segment size from word 235 and the mixed mode of the
// two product lines; each ends with the drive running the new revision.
TEST(FfuE2E, ModeAndSegmentsFollowTheDrive)
{
    struct Case {
        const char *name, *model, *firmware, *extra;
        size_t bytes;
        const char *modeLine;
        std::vector<Download> sent;
    } cases[] = {
        {"M300 mixed: the last segment saves", "Vantrel SSD M300", "M3A10100", "microcode_max_blocks = 16\n", 20 * 512, "Download Mode 0x03 - Mixed mode", {{3, 16, 0, 8192}, {7, 4, 16, 2048}}},
        // The drive says it applied the image after its last full segment: no zero-block save is
        // sent after that (the drive would abort it).
        {"M300 mixed, exact multiple: nothing after the drive applied it", "Vantrel SSD M300", "M3A10100", "microcode_max_blocks = 0\n", 16384, "Download Mode 0x03 - Mixed mode", {{3, 16, 0, 8192}, {3, 16, 16, 8192}}},
        {"M310 at version 0x123 is mixed", "Vantrel SSD M310", "M3123ABC", "microcode_max_blocks = 16\n", 18 * 512, "Download Mode 0x03 - Mixed mode", {{3, 16, 0, 8192}, {7, 2, 16, 1024}}},
        {"M310 at version 0x200 is not", "Vantrel SSD M310", "M3200ABC", "microcode_max_blocks = 16\n", 18 * 512, "Download Mode 0x03", {{3, 16, 0, 8192}, {3, 2, 16, 1024}}},
        {"plain, exact multiple: nothing after the drive applied it", "Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 0\n", 16384, "Download Mode 0x03", {{3, 16, 0, 8192}, {3, 16, 16, 8192}}},
        {"word 235 above 120 gives 120", "Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 200\n", 130 * 512, "Download Mode 0x03", {{3, 120, 0, 61440}, {3, 10, 120, 5120}}},
        // Word 234: the drive's smallest segment (but the last), honoured within word 235.
        {"word 234 raises the default segment", "Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 0\nmicrocode_min_blocks = 32\n", 40 * 512, "Download Mode 0x03", {{3, 32, 0, 16384}, {3, 8, 32, 4096}}},
        {"word 234 above 120 within word 235", "Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 200\nmicrocode_min_blocks = 150\n", 160 * 512, "Download Mode 0x03", {{3, 150, 0, 76800}, {3, 10, 150, 5120}}},
        {"a 1000-byte file goes as 2 sectors", "Vantrel SSD M310", "M32A0100", "", 1000, "Download Mode 0x03", {{3, 2, 0, 1024}}},
        {"no offsets: the whole image at once", "Vantrel SSD M310", "M32A0100", "microcode_offsets = 0\n", 300 * 512, "Download Mode 0x07", {{7, 300, 0, 153600}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestBench tb(bench(c.model, c.firmware, c.extra));
        writeImage(tb, "NEWREV77", c.bytes);
        RunResult r = tb.runTorvik({"-ffu", "fw.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, std::string("Updating Firmware...\n") + c.modeLine +
                                        "\nFirmware update process completed successfully.\n"))
            << r.out;
        EXPECT_EQ(downloads(tb.record("sda")), c.sent);
        EXPECT_EQ(listedRevision(tb), "NEWREV77");
    }
}

// The drive took every command but still expects segments: the image was incomplete. Its
// returned COUNT says so in every sense form, and nothing claims success.
TEST(FfuE2E, DriveThatStillExpectsSegmentsIsNoSuccess)
{
    for (const char *form : {"descriptor", "fixed-sat", "fixed-6.1", "fixed-always"}) {
        for (unsigned sent : {30u, 32u}) {  // a short last segment; an exact multiple (a zero-block command ends it)
            SCOPED_TRACE(std::string(form) + " " + std::to_string(sent));
            TestBench tb(bench("Vantrel SSD M310", "M32A0100", std::string("microcode_max_blocks = 16\nsense = ") + form + "\n"));
            auto img = drivesim::makeFirmwareImage("NEWREV77", 40 * 512);
            tb.writeFile("work/fw.bin", std::string(img.begin(), img.begin() + sent * 512));
            RunResult r = tb.runTorvik({"-ffuseg", "fw.bin"});
            EXPECT_EQ(r.exitCode, 11) << r.out;
            EXPECT_TRUE(contains(r.out, "\nError: Firmware update process failed. The drive still expects further "
                                        "segments of the image: the file is incomplete or not meant for this drive.\n"))
                << r.out;
            EXPECT_FALSE(contains(r.out, "completed successfully")) << r.out;
            EXPECT_FALSE(contains(r.out, "Download Mode 0x07")) << r.out;  // no other mode helps a bad image
            // Every command asks for the returned registers: COUNT says what the drive has.
            std::vector<int> ckCond;
            for (const CommandRecord &c : tb.record("sda"))
                if (c.opcode() == 0x92) ckCond.push_back(c.cdb[2] & 0x20);
            ASSERT_EQ(ckCond.size(), sent == 30 ? 2u : 3u);
            for (int flag : ckCond) EXPECT_EQ(flag, 0x20);
            EXPECT_TRUE(contains(r.out, "The Drive Runs Firmware Revision M32A0100.\n")) << r.out;
            EXPECT_EQ(listedRevision(tb), "M32A0100");
        }
    }
}

// The drive that took the image must answer again before success is said: one lost answer is
// asked again (the drive looked for by its serial), a drive that never answers leaves the
// outcome unknown.
TEST(FfuE2E, NoSuccessLineWhenTheDriveDoesNotAnswerAfterwards)
{
    TestBench tb(bench("Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 16\n"));
    // The scan's, the selection's and the one that names the drive before the download pass.
    tb.setFaults("[fault]\ndrive = sda\nopcode = 0xEC\nskip = 3\ntimes = 0\neffect = errno EIO\n");
    writeImage(tb, "NEWREV77", 20 * 512);
    RunResult r = tb.runTorvik({"-ffuseg", "fw.bin"});
    EXPECT_EQ(r.exitCode, 21) << r.out;
    EXPECT_FALSE(contains(r.out, "completed successfully")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nError: The drive did not answer IDENTIFY DEVICE after the download: the state of "
                                "its firmware is unknown.\n"))
        << r.out;
}

// A failure other than a device error is retried with the whole image; a device error is not,
// and gets the advice about the controller mode.
TEST(FfuE2E, FailedSegmentRetriesWholeImageUnlessTheDeviceRejectedIt)
{
    const std::string drive = "microcode_max_blocks = 16\n";
    {
        TestBench tb(bench("Vantrel SSD M310", "M32A0100", drive));
        tb.setFaults("[fault]\ndrive = sda\nopcode = 0x92\nskip = 1\neffect = errno EIO\n");
        writeImage(tb, "NEWREV77", 40 * 512);
        RunResult r = tb.runTorvik({"-ffuseg", "fw.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "Download Mode 0x03\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "Download Mode 0x07\nFirmware update process completed successfully.\n")) << r.out;
        EXPECT_EQ(downloads(tb.record("sda")),
                  (std::vector<Download>{{3, 16, 0, 8192}, {3, 16, 16, 8192}, {7, 40, 0, 20480}}));
        EXPECT_EQ(listedRevision(tb), "NEWREV77");
    }
    for (unsigned skip : {0u, 2u}) {  // the first and the last segment
        SCOPED_TRACE(skip);
        TestBench tb(bench("Vantrel SSD M310", "M32A0100", drive));
        tb.setFaults("[fault]\ndrive = sda\nopcode = 0x92\nskip = " + std::to_string(skip) + "\neffect = ata 0x04\n");
        writeImage(tb, "NEWREV77", 40 * 512);
        RunResult r = tb.runTorvik({"-ffuseg", "fw.bin"});
        EXPECT_EQ(r.exitCode, 11) << r.out;
        EXPECT_TRUE(contains(r.out, kAdvice)) << r.out;
        EXPECT_FALSE(contains(r.out, "Download Mode 0x07")) << r.out;
        EXPECT_FALSE(contains(r.out, "completed successfully")) << r.out;
        EXPECT_EQ(downloads(tb.record("sda")).size(), skip + 1);
        EXPECT_EQ(listedRevision(tb), "M32A0100");
    }
    {
        // The whole-image command itself fails with a transport error.
        TestBench tb(bench("Vantrel SSD M310", "M32A0100", "microcode_offsets = 0\n"));
        tb.setFaults("[fault]\ndrive = sda\nopcode = 0x92\neffect = host 0x03\n");
        writeImage(tb, "NEWREV77", 4 * 512);
        RunResult r = tb.runTorvik({"-ffu", "fw.bin"});
        EXPECT_EQ(r.exitCode, 10) << r.out;
        EXPECT_TRUE(contains(r.out, "\nError: Firmware update process failed. (10)\n\n")) << r.out;
        EXPECT_EQ(listedRevision(tb), "M32A0100");
    }
}

// The answer to the last segment lost or contradicted: the drive's IDENTIFY data, read again
// (from the drive found again by its serial after a hot-plug), says what it runs. A drive that
// runs the new firmware gets no whole-image download on top, and the success is said with the
// revision; one that does not gets the whole image, as a failure that is not the drive's
// refusal does.
TEST(FfuE2E, LostAnswerToTheLastSegmentIsReadFromTheDrive)
{
    struct Case {
        const char *effect;
        std::vector<Download> sent;
        const char *said;
    } cases[] = {
        {"driver 6", {{3, 16, 0, 8192}, {3, 16, 16, 8192}, {3, 8, 32, 4096}}, "The download was not answered as done, but the drive runs the new firmware.\n"},
        {"nosense", {{3, 16, 0, 8192}, {3, 16, 16, 8192}, {3, 8, 32, 4096}}, "The download was not answered as done, but the drive runs the new firmware.\n"},
        {"hotplug sdd", {{3, 16, 0, 8192}, {3, 16, 16, 8192}, {3, 8, 32, 4096}}, "Download Mode 0x03\n"},
        // Lost before the drive: it still runs the old firmware, and the whole image follows.
        {"errno EIO", {{3, 16, 0, 8192}, {3, 16, 16, 8192}, {3, 8, 32, 4096}, {7, 40, 0, 20480}}, "Download Mode 0x07\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.effect);
        TestBench tb(bench("Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 16\n"));
        tb.setFaults(std::string("[fault]\ndrive = sda\nopcode = 0x92\nskip = 2\neffect = ") + c.effect + "\n");
        writeImage(tb, "NEWREV77", 40 * 512);
        RunResult r = tb.runTorvik({"-ffuseg", "fw.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(contains(r.out, c.said)) << r.out;
        EXPECT_TRUE(contains(r.out, "Firmware update process completed successfully.\n"
                                    "The Drive Now Runs Firmware Revision NEWREV77 (Was M32A0100).\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "failed")) << r.out;
        EXPECT_EQ(downloads(tb.record("sda")), c.sent);
        EXPECT_EQ(listedRevision(tb), "NEWREV77");
    }
}

// A download the drive took without a word (COUNT 0, no indication) while it goes on running
// the same revision is no success: the outcome is unknown and said so.
TEST(FfuE2E, SilentDriveThatRunsTheSameRevisionIsNoSuccess)
{
    TestBench tb(bench("Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 16\n"));
    // The last segment is answered GOOD and not run (a drive that ignores it).
    tb.setFaults("[fault]\ndrive = sda\nopcode = 0x92\nskip = 2\neffect = ignored\n");
    writeImage(tb, "NEWREV77", 40 * 512);
    RunResult r = tb.runTorvik({"-ffuseg", "fw.bin"});
    EXPECT_EQ(r.exitCode, 21) << r.out;
    EXPECT_TRUE(contains(r.out, "\nThe drive took the image without saying whether it applied it, and runs the same "
                                "revision:\nthe outcome of the update is unknown (the new firmware may run after a power "
                                "cycle).\n\nThe Drive Runs Firmware Revision M32A0100.\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "completed successfully")) << r.out;
    EXPECT_EQ(listedRevision(tb), "M32A0100");
}

// Images no command can carry are refused before anything is sent.
TEST(FfuE2E, EmptyAndOversizedImagesAreRefusedBeforeAnyCommand)
{
    struct Case {
        const char *name, *extra;
        off_t bytes;
        const char *message;
    } cases[] = {
        {"empty", "", 0, "\nError: The firmware file 'fw.bin' is empty. Nothing was sent.\n\n"},
        {"whole image beyond 65535 blocks", "microcode_offsets = 0\n", 65536 * 512,
         "\nError: The firmware image has 65536 sectors; DOWNLOAD MICROCODE can carry at most 65535 sectors this "
         "way. Nothing was sent.\n\n"},
        {"segment offsets beyond 65535", "microcode_max_blocks = 16\n", 65536 * 512,
         "\nError: The firmware image has 65536 sectors; DOWNLOAD MICROCODE can carry at most 65535 sectors this "
         "way. Nothing was sent.\n\n"},
        {"larger than any download", "", off_t(1) << 32,
         "\nError: The firmware image has 8388608 sectors; DOWNLOAD MICROCODE can carry at most 65655 sectors this "
         "way. Nothing was sent.\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestBench tb(bench("Vantrel SSD M310", "M32A0100", c.extra));
        tb.writeFile("work/fw.bin", "");
        ASSERT_EQ(truncate((tb.workDir() + "/fw.bin").c_str(), c.bytes), 0);  // sparse: no data written
        RunResult r = tb.runTorvik({"-ffu", "fw.bin"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_FALSE(contains(r.out, "Updating Firmware")) << r.out;
        EXPECT_TRUE(downloads(tb.record("sda")).empty());
    }
}

// A path near the option's limit of 127 characters still appears whole in the messages.
TEST(FfuE2E, LongPathIsPrintedWhole)
{
    TestBench tb(bench("Vantrel SSD M310", "M32A0100", ""));
    std::string dir(60, 'd'), path = dir + "/" + std::string(60, 'f') + ".bin";  // 125 characters
    ASSERT_EQ(mkdir((tb.workDir() + "/" + dir).c_str(), 0755), 0);
    auto img = drivesim::makeFirmwareImage("NEWREV77", 1000);
    tb.writeFile("work/" + path, std::string(img.begin(), img.end()));
    RunResult r = tb.runTorvik({"-ffu", path});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\nLoading Firmware: " + path + ", Size=2 sectors\n\n")) << r.out;
    EXPECT_TRUE(contains(tb.readFile("work/torvik.log"), "\nLoading Firmware: " + path + ", Size=2 sectors\n\n"));
}

TEST(FfuE2E, ShellCommandsDownloadToTheSelectedDrive)
{
    TestBench tb(bench("Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 16\n"));
    writeImage(tb, "NEWREV77", 20 * 512);
    RunResult r = tb.runTorvik({}, "ffuseg\nffu fw.bin\nquit\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\n!! Firmware File Name Not Specified !!\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Download Mode 0x03\nFirmware update process completed successfully.\n")) << r.out;
    EXPECT_EQ(downloads(tb.record("sda")), (std::vector<Download>{{3, 16, 0, 8192}, {3, 4, 16, 2048}}));
    EXPECT_EQ(listedRevision(tb), "NEWREV77");
}

// SIGTERM in the middle of a download, from the command line or the shell: the run must not
// look successful.
TEST(FfuE2E, InterruptedDownloadDoesNotExitZero)
{
    for (bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "shell" : "command line");
        TestBench tb(bench("Vantrel SSD M310", "M32A0100", "microcode_max_blocks = 16\n", "real"));
        tb.setFaults("[fault]\ndrive = sda\nopcode = 0x92\nskip = 1\neffect = delay 5000\n");
        writeImage(tb, "NEWREV77", 40 * 512);
        std::string program = testsupport::buildPath("torvik-sim");
        std::string benchDir = tb.dir(), work = tb.workDir();
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(120);
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 1);
            dup2(in[0], 0);
            close(in[1]);
            if (shell)
                execl(program.c_str(), program.c_str(), "--bench", benchDir.c_str(), (char *)nullptr);
            else
                execl(program.c_str(), program.c_str(), "--bench", benchDir.c_str(), "-ffuseg", "fw.bin",
                      (char *)nullptr);
            _exit(121);
        }
        close(in[0]);
        if (shell) {
            ASSERT_EQ(write(in[1], "ffuseg fw.bin\n", 14), 14);
        }
        for (int i = 0; i < 250 && downloads(tb.record("sda")).empty(); ++i) usleep(20000);
        usleep(300000);
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(in[1]);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_EQ(listedRevision(tb), "M32A0100");
    }
}

}  // namespace
