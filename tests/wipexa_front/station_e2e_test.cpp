// wipexa as an erasure station end to end: several drives named on the command line with --yes,
// erased at once, each with its identity shown first, its own outcome line, record and read-back,
// and the run's exit status the worst of theirs. Drives the run must not touch are refused and
// get no command that changes them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "drive/microcode.h"
#include "wipexa_e2e.h"
#include "records_support.h"

using namespace wipexa_e2e;

namespace {

std::string serialOf(int i) { return "VT310S000" + std::to_string(100 + i); }

// The maker's drive number i (sda, sdb, ...) with a serial number and WWN of its own.
std::string stationDrive(int i, const std::string &keys = "")
{
    const std::string id = std::string("sd") + static_cast<char>('a' + i);
    char wwn[32];
    snprintf(wwn, sizeof wwn, "0x5001B44EC0FF%04X", i + 1);
    return "[drive " + id + "]\ncontroller = ahci0\nport = " + std::to_string(i) +
           "\nmodel = Vantrel SSD M310\nserial = " + serialOf(i) + "\nfirmware = M31A2050\nsectors = 1000215216\nwwn = " +
           wwn + "\n" + keys;
}

// n maker's drives, each with its keys, and another maker's drive after them holding the system.
std::string station(int n, std::map<int, std::string> keys = {}, const std::string &benchWide = "",
                    const std::string &tail = "")
{
    std::string drives;
    for (int i = 0; i < n; ++i) drives += stationDrive(i, keys[i]);
    const std::string systemDisk = std::string("sd") + static_cast<char>('a' + n);
    drives += "[drive " + systemDisk + "]\ncontroller = ahci0\nport = " + std::to_string(n) + "\n" +
              testsupport::benches::anotherMaker();
    return "clock = virtual\nboot = " + systemDisk + "1\n" + benchWide +
           "[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\nports = 16\n" + drives + tail;
}

std::string node(int i) { return std::string("/dev/sd") + static_cast<char>('a' + i); }
std::string id(int i) { return std::string("sd") + static_cast<char>('a' + i); }
std::string line(int i, const std::string &outcome) { return "\n" + node(i) + " " + serialOf(i) + ": " + outcome + "\n"; }

std::vector<std::string> withDevices(std::vector<std::string> args, int n)
{
    for (int i = 0; i < n; ++i) {
        args.push_back("--device");
        args.push_back(node(i));
    }
    return args;
}

// The records written for a serial number, as their JSON texts.
std::vector<std::string> recordsOf(const TestBench &bench, const std::string &serial)
{
    std::vector<std::string> texts;
    const std::filesystem::path dir = bench.workDir() + "/wipexa-records";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(serial + "-", 0) == 0 && entry.path().extension() == ".json")
            texts.push_back(bench.readFile("work/wipexa-records/" + name));
    }
    return texts;
}

void expectRecord(const TestBench &bench, int i, const std::string &outcome)
{
    const std::vector<std::string> records = recordsOf(bench, serialOf(i));
    ASSERT_EQ(records.size(), 1u) << node(i);
    EXPECT_TRUE(contains(records[0], "\"outcome\": \"" + outcome + "\"")) << records[0];
    EXPECT_TRUE(contains(records[0], "\"node\": \"" + node(i) + "\"")) << records[0];
}

const std::vector<uint64_t> kSampled = {0, 4096, 1000215215};

TEST(WipexaStation, EightDrivesSanitizedAtOnce)
{
    TestBench bench(station(8));
    for (int i = 0; i < 8; ++i) fill(bench, id(i), {0, 4096, 1000215215});
    RunResult r = bench.runWipexa(withDevices({"sanitize", "--yes"}, 8));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(node(i));
        // Named before anything is sent, then its one outcome line.
        const size_t shown = r.out.find("\nDrive " + node(i) + "  Model: Vantrel SSD M310  Serial Number: " + serialOf(i));
        const size_t started = r.out.find("\nSanitize of 8 drives at once\n");
        EXPECT_LT(shown, started) << r.out;
        EXPECT_EQ(occurrences(r.out, line(i, "Sanitize Done successfully")), 1u) << r.out;
        EXPECT_TRUE(contains(r.out, "\n" + node(i) + " " + serialOf(i) + ": Read back: ")) << r.out;
        expectRecord(bench, i, "erased");
        expectErased(bench, id(i), {0, 4096, 1000215215});
    }
    EXPECT_TRUE(contains(r.out, "\n8 drives: 8 erased, 0 not verified, 0 failed, 0 refused, 0 not done\n")) << r.out;
    const std::vector<std::string> files = wipexa_records::recordFiles(bench, ".json");
    EXPECT_EQ(files.size(), 8u);
    EXPECT_EQ(wipexa_records::checkRecords(files), "");
    EXPECT_TRUE(contains(r.out, kClosing)) << r.out;
    EXPECT_EQ(destructiveCommands(bench.record(id(8))), 0) << "the system disk";
}

// One drive fails its sanitize, one lies about it, one keeps its data, one is pulled out while it
// runs: each says so on its own line, the others finish, and the status is the worst of them.
TEST(WipexaStation, FailingLyingAndPulledDrivesDoNotStopTheOthers)
{
    const std::string abortSanitize = "[fault]\ndrive = sdb\nopcode = 0xB4\nfeature = 0x12\neffect = ata 0x04 0x51\n";
    // The first status query after sde took its sanitize finds it gone.
    const std::string pull = "[fault]\ndrive = sde\nopcode = 0xB4\nfeature = 0x00\nskip = 1\neffect = vanish\n";
    TestBench bench(station(6, {{2, "erase_lies = 1\n"}, {3, "erase_keeps_data = 1\n"}}, "", abortSanitize + pull));
    for (int i = 0; i < 6; ++i) fill(bench, id(i), {0, 4096, 1000215215});
    RunResult r = bench.runWipexa(withDevices({"sanitize", "--yes", "--method", "block"}, 6));
    EXPECT_EQ(r.exitCode, 5) << r.out;
    EXPECT_TRUE(contains(r.out, line(0, "Sanitize Done successfully"))) << r.out;
    EXPECT_TRUE(contains(r.out, line(1, "Sanitize Failed"))) << r.out;
    EXPECT_TRUE(contains(r.out, line(2, "Sanitize Failed"))) << r.out;
    EXPECT_TRUE(contains(r.out, line(3, "Sanitize Done successfully, but the read-back does not show it: not verified")))
        << r.out;
    // Not asked again for ten minutes: the host says nothing is attached.
    EXPECT_TRUE(contains(r.out, "\n" + node(4) + " " + serialOf(4) +
                                    ": The drive is no longer attached (pulled out?); wipexa stops waiting for it.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, line(4, "Sanitize outcome unknown: the drive is gone from /dev/sde (pulled out during "
                                        "the erase?)")))
        << r.out;
    EXPECT_TRUE(contains(r.out, line(5, "Sanitize Done successfully"))) << r.out;
    EXPECT_TRUE(contains(r.out, "\n6 drives: 2 erased, 1 not verified, 3 failed, 0 refused, 0 not done\n")) << r.out;
    const char *records[] = {"erased", "failed", "failed", "not-verified", "failed", "erased"};
    for (int i = 0; i < 6; ++i) expectRecord(bench, i, records[i]);
    EXPECT_EQ(wipexa_records::checkRecords(wipexa_records::recordFiles(bench, ".json")), "");
    for (int i : {0, 5}) expectErased(bench, id(i), {0, 4096, 1000215215});
    // The drives that refused or faked the sanitize get back what the read-back's markers replaced.
    for (int i : {1, 2}) expectUntouched(bench, id(i), {0, 4096, 1000215215});
}

// Under --yes the in-use guard refuses: the disk of the running system, a mounted file system,
// swap and a volume member are each named with the reason and get no command that changes them,
// while the free drive among them is erased.
TEST(WipexaStation, DrivesInUseAreRefusedAndNothingIsSent)
{
    const std::string volume = "[volume dm-0]\nname = vg-data\nslaves = sde1\n";
    std::string text = station(5, {{2, "partitions = 2\n"}}, "mounts = sdb1 /mnt/data\nswaps = sdc2\n", volume);
    text.replace(text.find("boot = sdf1"), 11, "boot = sda1");
    TestBench bench(text);
    for (int i = 0; i < 5; ++i) fill(bench, id(i), {0, 4096, 1000215215});
    RunResult r = bench.runWipexa(withDevices({"se", "--yes"}, 5));
    EXPECT_EQ(r.exitCode, 3) << r.out;
    const char *reasons[] = {"refused, nothing was sent: This is a boot Device (it holds the running system)",
                             "refused, nothing was sent: This Device is in use (/dev/sdb1 mounted at /mnt/data)",
                             "refused, nothing was sent: This Device is in use (", nullptr,
                             "refused, nothing was sent: This Device is in use ("};
    for (int i : {0, 1, 2, 4}) {
        SCOPED_TRACE(node(i));
        EXPECT_TRUE(contains(r.out, "\n" + node(i) + " " + serialOf(i) + ": " + reasons[i])) << r.out;
        EXPECT_EQ(destructiveCommands(bench.record(id(i))), 0);
        expectUntouched(bench, id(i), {0, 4096, 1000215215});
        expectRecord(bench, i, "refused");
    }
    EXPECT_TRUE(contains(r.out, line(3, "Secure Erase Done successfully"))) << r.out;
    expectErased(bench, id(3), {0, 4096, 1000215215});
}

// Names: a node in any case or without /dev/, serial numbers, a name that matches nothing, a
// serial number two drives report, a drive named twice.
TEST(WipexaStation, EachNameChoosesOneDriveOrIsRefused)
{
    std::string text = station(3);
    // sdc reports sdb's serial number (its WWN still its own).
    text.replace(text.find("serial = " + serialOf(2)), 9 + serialOf(2).size(), "serial = " + serialOf(1));
    TestBench bench(text);
    RunResult r = bench.runWipexa({"sanitize", "--yes", "--device", "SDA", "--serial", serialOf(0), "--device",
                                   "/dev/sdz", "--serial", serialOf(1), "--serial", "NOSUCH"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(occurrences(r.out, line(0, "Sanitize Done successfully")), 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "\n" + serialOf(0) + " names /dev/sda again; it is erased once\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n/dev/sdz: refused, nothing was sent: no drive of the maker answers at this name\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n" + serialOf(1) + ": refused, nothing was sent: this serial number names 2 drives "
                                                     "(/dev/sdb, /dev/sdc)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\nNOSUCH: refused, nothing was sent: no drive of the maker has this serial number\n"))
        << r.out;
    for (int i : {1, 2}) EXPECT_EQ(destructiveCommands(bench.record(id(i))), 0) << node(i);
}

// Without an operator, what the dialogue would ask about is refused: a frozen drive (nobody to
// power-cycle it), a drive with a user password (nobody to give it), a sanitize method the drive
// lacks.
TEST(WipexaStation, WhatWouldNeedAnOperatorIsRefused)
{
    TestBench bench(station(3, {{0, "security_frozen = 1\n"}, {1, "security_password = secret\n"}}));
    RunResult r = bench.runWipexa(withDevices({"se", "--yes"}, 3));
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(contains(r.out, line(0, "refused, nothing was sent: Secure Erase cannot be performed on the selected "
                                        "drive becasue it is Security Frozen")))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n" + node(1) + " " + serialOf(1) + ": refused, nothing was sent: Security is enabled"))
        << r.out;
    EXPECT_TRUE(contains(r.out, line(2, "Secure Erase Done successfully"))) << r.out;
    for (int i : {0, 1}) EXPECT_EQ(destructiveCommands(bench.record(id(i))), 0) << node(i);

    TestBench sanitize(station(2, {{1, "sanitize = crypto\n"}}));
    r = sanitize.runWipexa(withDevices({"sanitize", "--yes", "--method", "block"}, 2));
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(contains(r.out, line(1, "refused, nothing was sent: the drive doesnt support sanitize by block erase")))
        << r.out;
    EXPECT_EQ(destructiveCommands(sanitize.record("sdb")), 0);
    EXPECT_TRUE(contains(r.out, line(0, "Sanitize Done successfully"))) << r.out;
}

TEST(WipexaStation, PsidsComeFromTheFileAndADriveWithoutOneIsRefused)
{
    TestBench bench(station(3, {{0, "opal = 1\n"}, {1, "opal = 1\n"}, {2, "opal = 1\n"}}));
    bench.writeFile("work/psids.txt", "# station 4\n\n" + serialOf(0) + " 0123456789ABCDEFGHIJKLMNOPQRSTUV\r\n" +
                                          serialOf(2) + "\t0123456789ABCDEFGHIJKLMNOPQRSTUX\n");
    RunResult r = bench.runWipexa(withDevices({"psid", "--yes", "--psid-file", "psids.txt"}, 3));
    EXPECT_EQ(r.exitCode, 4) << r.out;
    EXPECT_TRUE(contains(r.out, line(0, "Crypto Erase Done successfully"))) << r.out;
    EXPECT_TRUE(contains(r.out, line(1, "refused, nothing was sent: no PSID for serial number " + serialOf(1) +
                                            " in psids.txt")))
        << r.out;
    EXPECT_EQ(destructiveCommands(bench.record("sdb")), 0);
    // A wrong PSID is the drive's to refuse.
    EXPECT_TRUE(contains(r.out, line(2, "Crypto Erase Failed"))) << r.out;

    // A file with a line that is not SERIAL PSID stops the run before any drive is touched.
    struct Case {
        const char *what, *text, *said;
    } cases[] = {
        {"a short PSID", "VT310S000100 0123456789\n", "psids.txt line 1: a PSID is 32 letters and digits"},
        {"a third field", "VT310S000100 0123456789ABCDEFGHIJKLMNOPQRSTUV x\n", "psids.txt line 1: not SERIAL PSID"},
        {"a control byte", "# ok\nVT310S000100 0123456789ABCDEFGHIJ\x1bLMNOPQRSTUV\n",
         "psids.txt line 2: a character that is not printable ASCII"},
        {"two PSIDs for one drive",
         "VT310S000100 0123456789ABCDEFGHIJKLMNOPQRSTUV\nVT310S000100 0123456789ABCDEFGHIJKLMNOPQRSTUW\n",
         "psids.txt line 2: a second PSID for VT310S000100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bench.writeFile("work/psids.txt", c.text);
        bench.clearRecord("sda");
        r = bench.runWipexa(withDevices({"psid", "--yes", "--psid-file", "psids.txt"}, 1));
        EXPECT_EQ(r.exitCode, 3) << r.out;
        EXPECT_TRUE(contains(r.out, std::string("\n") + c.said + "; nothing was done.\n")) << r.out;
        EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    }
    r = bench.runWipexa(withDevices({"psid", "--yes", "--psid-file", "missing.txt"}, 1));
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(contains(r.out, "the PSID file missing.txt cannot be read")) << r.out;
}

TEST(WipexaStation, OptionsThatDoNotFitAreRefusedBeforeAnyDrive)
{
    const std::vector<std::vector<std::string>> lines = {
        {"se", "--device", "/dev/sda"},
        {"se", "--yes"},
        {"se", "--yes", "--device"},
        {"se", "--yes", "--device", "/dev/sda", "--method", "block"},
        {"sanitize", "--yes", "--device", "/dev/sda", "--method", "fast"},
        {"sanitize", "--yes", "--device", "/dev/sda", "--psid-file", "p.txt"},
        {"psid", "--yes", "--device", "/dev/sda"},
        {"ffu", "--yes", "--device", "/dev/sda"},
        {"ml", "--yes", "--device", "/dev/sda"},
        {"ml", "--yes", "--device", "/dev/sda", "--method", "block", "F.bin"},
        {"sanitize", "--yes", "--wait-for", "0"},
        {"sanitize", "--yes", "--wait-for=33"},
    };
    TestBench bench(station(1));
    for (const auto &args : lines) {
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult r = bench.runWipexa(args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "Current execution of")) << r.out;
    }
    EXPECT_EQ(bench.record("sda").size(), 0u);
}

// A stop while the drives sanitize: held back until every running drive's outcome is printed,
// then wipexa ends as the signal says.
TEST(WipexaStation, AStopWaitsForEveryRunningDrive)
{
    TestBench bench(realClock(station(4, {{0, "sanitize_seconds = 2\n"}, {1, "sanitize_seconds = 2\n"}, {2, "sanitize_seconds = 2\n"}, {3, "sanitize_seconds = 2\n"}})));
    for (int i = 0; i < 4; ++i) fill(bench, id(i), {0, 4096, 1000215215});
    auto sanitizing = [](const std::vector<CommandRecord> &rec) { return countCommand(rec, 0xB4, 0x12) > 0; };
    Interrupted run = runAndSignal(bench, withDevices({"sanitize", "--yes", "--method", "block"}, 4), "", SIGTERM,
                                   sanitizing);
    ASSERT_TRUE(run.readyBeforeEnd) << run.out;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.out;
    EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
    EXPECT_TRUE(contains(run.out, "Stop requested")) << run.out;
    // A drive whose sanitize had gone out is followed to its end; one whose had not is not
    // started, and keeps its data. None is left unreported.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(node(i));
        if (countCommand(bench.record(id(i)), 0xB4, 0x12) > 0) {
            EXPECT_TRUE(contains(run.out, line(i, "Sanitize Done successfully"))) << run.out;
            expectRecord(bench, i, "erased");
        } else {
            EXPECT_TRUE(contains(run.out, line(i, "not started: a stop was requested"))) << run.out;
            expectRecord(bench, i, "declined");
            expectUntouched(bench, id(i), {0, 4096, 1000215215});
        }
    }
    EXPECT_FALSE(contains(run.out, kClosing)) << run.out;
}

}  // namespace

// --wait-for: the run waits, listing again, until the drives are there (a tray plugged in while it
// waits), then erases every drive of the maker when none is named.
TEST(WipexaStation, WaitsForTheDrivesThenErasesThemAll)
{
    std::map<int, std::string> keys = {{1, "plugged = 0\n"}};
    const std::string plug = "[fault]\ndrive = sda\nopcode = 0xEC\nskip = 2\neffect = plug sdb\n";
    TestBench bench(station(2, keys, "", plug));
    RunResult r = bench.runWipexa({"sanitize", "--yes", "--wait-for", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\nWaiting for 2 drives of the maker: 1 present\n")) << r.out;
    EXPECT_LT(r.out.find("Waiting for"), r.out.find("\nSanitize of 2 drives at once\n")) << r.out;
    for (int i : {0, 1}) EXPECT_TRUE(contains(r.out, line(i, "Sanitize Done successfully"))) << r.out;
    // The other maker's drive, the system disk, is no drive of the maker: never a candidate.
    EXPECT_EQ(destructiveCommands(bench.record("sdc")), 0);
}

// A stop while waiting ends the run as the signal says, with nothing sent.
TEST(WipexaStation, AStopWhileWaitingEndsTheRun)
{
    TestBench bench(realClock(station(1)));
    auto listedTwice = [](const std::vector<CommandRecord> &rec) { return countCommand(rec, 0xEC) >= 2; };
    Interrupted run = runAndSignal(bench, {"sanitize", "--yes", "--wait-for", "3"}, "", SIGINT, listedTwice);
    ASSERT_TRUE(run.readyBeforeEnd) << run.out;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.out;
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    EXPECT_TRUE(contains(run.out, "\nWaiting for 3 drives of the maker: 1 present\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "\nStopped while waiting for the drives; nothing was done.\n")) << run.out;
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
}

// Through a pipe each drive's progress is a plain line of its own, headed by the drive.
TEST(WipexaStation, ProgressThroughAPipeIsALinePerDrive)
{
    TestBench bench(realClock(station(2, {{0, "sanitize_seconds = 12\n"}, {1, "sanitize_seconds = 12\n"}})));
    RunResult r = bench.runWipexa(withDevices({"sanitize", "--yes"}, 2));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (int i : {0, 1}) {
        const std::string head = "\n" + node(i) + " " + serialOf(i) + ": Sanitize: ";
        const size_t progress = r.out.find(head);
        ASSERT_NE(progress, std::string::npos) << r.out;
        EXPECT_TRUE(contains(r.out.substr(progress + head.size(), 40), "% done, 0:1")) << r.out;
        EXPECT_LT(progress, r.out.find(line(i, "Sanitize Done successfully"))) << r.out;
    }
    EXPECT_FALSE(contains(r.out, "\r")) << r.out;
    EXPECT_FALSE(contains(r.out, "\033")) << r.out;
}

// "ml --yes FILE": the named drives updated at once, each as "ml" would update it alone: one that
// runs the new firmware already has nothing to do, one whose firmware the update does not apply
// over is refused, the disk of the running system is refused.
TEST(WipexaStation, FirmwareOfSeveralDrivesAtOnce)
{
    std::string text = station(4, {{2, "firmware = M31A2060\n"}, {3, "firmware = M31A1990\n"}});
    TestBench bench(text);
    bench.writeFile("work/device_properties.xml", "<update>\n<model>Vantrel SSD M3</model>\n<fwversion>M31A2060"
                                                  "</fwversion>\n<dependency>M31A2050</dependency>\n</update>\n");
    const std::vector<uint8_t> image = drivesim::makeFirmwareImage("M31A2060", 130 * 1024);
    bench.writeFile("work/M3105ABL.bin", std::string(image.begin(), image.end()));
    // The model number carries the capacity the image's name gives.
    for (int i = 0; i < 4; ++i) {
        const std::string section = "model = Vantrel SSD M310\nserial = " + serialOf(i);
        text.replace(text.find(section), section.size(), "model = Vantrel SSD M310 256GB\nserial = " + serialOf(i));
    }
    bench.setBenchText(text);
    RunResult r = bench.runWipexa(withDevices({"ml", "--yes", "M3105ABL.bin"}, 4));
    EXPECT_EQ(r.exitCode, 3) << r.out;
    for (int i : {0, 1}) {
        EXPECT_TRUE(contains(r.out, line(i, "Firmware Update done successfully"))) << r.out;
        EXPECT_TRUE(contains(r.out, "\n" + node(i) + " " + serialOf(i) +
                                        ": The new firmware is saved on the drive and takes effect at its next power "
                                        "cycle; until then it runs firmware M31A2050.\n"))
            << r.out;
    }
    EXPECT_TRUE(contains(r.out, line(2, "the selected SSD has the latest firmware"))) << r.out;
    EXPECT_TRUE(contains(r.out, line(3, "refused, nothing was sent: The selected SSD doesn't have the correct firmware "
                                        "for this update")))
        << r.out;
    for (int i : {2, 3}) EXPECT_EQ(countCommand(bench.record(id(i)), 0x92), 0) << node(i);
    EXPECT_TRUE(contains(r.out, "\n4 drives: 3 updated, 0 failed, 1 refused, 0 not done\n")) << r.out;
    // Each drive its own firmware record, as if it had been updated alone.
    const char *outcomes[] = {"deferred", "deferred", "up-to-date", "refused"};
    for (int i = 0; i < 4; ++i) expectRecord(bench, i, outcomes[i]);
    const std::vector<std::string> files = wipexa_records::recordFiles(bench, ".json");
    EXPECT_EQ(files.size(), 4u);
    for (const std::string &f : files) EXPECT_NE(f.find("-firmware.json"), std::string::npos) << f;
    EXPECT_EQ(wipexa_records::checkRecords(files, "wipexa-firmware-record-1.json"), "");
    EXPECT_TRUE(contains(r.out, "\nThe system will be shut down.")) << r.out;
}
