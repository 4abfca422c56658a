// wipexa's command line, banners, drive tables and the operator loop, end to end on bench drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

// Line of 84 stars that frames the serial number line in the banners.
const std::string kStars(84, '*');
// The table printed for the bench's sda; 500118192 sectors of 512 bytes give 256,060,514,304
// bytes, shown as 256.060 GB.
const std::string kSdaTable =
    "\n/dev/sda Vantrel SSD M300\n \n"
    "Serial Number     Size           Security Protocols     Activation Status     Lock status     \n"
    "-------------     ----------     ------------------     -----------------     -----------     \n"
    "VT300A0001234     256.060 GB     Unsecured Device       Deactivated           Unlocked        \n";

TEST(WipexaEntry, SecureEraseOfAChosenDriveWordForWord)
{
    TestBench bench(oneMakerDrive());
    // Known data at the first, a middle and the last sector, so expectErased can confirm each was
    // cleared.
    fill(bench, "sda", {0, 4096, 500118191});
    // Answers: the device name, Y to confirm, then N to the question about another drive.
    RunResult r = bench.runWipexa({"se", "VT300A0001234"}, "/dev/sda\nY\nN\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\nCopyright (C) Vantrel. All rights reserved.\nSecure Erase\n"
                     "Warning: This utility will irrevocably destroy all data on your SSD.\n" +
                         kStars + "\nThe serial number of the drive when this bootable was created is: VT300A0001234\n" +
                         kStars + "\n" + kSdaTable + kNameQuestion +
                         "\nDrive /dev/sda  Model: Vantrel SSD M300  Serial Number: VT300A0001234\n" + kConfirm +
                         "\nSecure Erase for /dev/sda\nSecure Erase Done successfully\n"
                         "\nRead back: 5120 blocks (the first and last MiB and 1024 across the drive), none holds "
                         "what was written before the erase: verified.\n"
                         "\nDo you want to Secure Erase another drive (Y/N)?" +
                         kClosing);
    expectErased(bench, "sda", {0, 4096, 500118191});
    // The temporary password is gone with the erase; the other maker's drive got nothing but IDENTIFY.
    EXPECT_EQ(word(bench.identify("sda"), 128) & 0x0002, 0);
    // Of the listed opcodes the record must hold only the first three, in that order, and never
    // 0xF6.
    EXPECT_EQ(opcodes(bench.record("sda"), {0xF1, 0xF3, 0xF4, 0xF6}), (std::vector<int>{0xF1, 0xF3, 0xF4}));
    EXPECT_EQ(destructiveCommands(bench.record("sdc")), 0);
    // Without a verbose flag the run leaves no trace file.
    EXPECT_FALSE(bench.exists("work/wipexa_log.txt"));
}

TEST(WipexaEntry, RefusedCommandLinesTouchNoDrive)
{
    const std::string wipexaStopped = "\nIncorrect option entered!!! Current execution of Wipexa is stoped.\n";
    const std::string firmwareStopped = "\nIncorrect option entered!!! Current execution of Firmware Update is stoped.\n";
    const std::string longText(100, 'S');
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int exitCode = 1;  // a usage error, but for a properties file that cannot be used
    } cases[] = {
        {{}, "\nMore than one option entered!!! Current execution of Wipexa is stoped.\n\n"},
        {{"SE"}, wipexaStopped},
        {{"erase"}, wipexaStopped},
        {{"se", longText}, wipexaStopped},
        {{"sanitize", longText}, wipexaStopped},
        {{"ffu", "12345"}, firmwareStopped},
        {{"ffu", "12345", "fw.bin", "-v"}, firmwareStopped},
        // "ml" without its firmware file would read past the arguments.
        {{"ml", "12345"}, firmwareStopped},
        {{"ml"}, firmwareStopped},
        {{"ml", longText, "fw.bin"}, firmwareStopped},
        {{"ffu", "12345", "/" + longText}, firmwareStopped},
        {{"ffu", "12345", "fw.bin"}, "\nInvalid device_properties file found", 3},
    };
    // One bench serves every case; since no case may send a command, sda's record must still be
    // empty afterwards.
    TestBench bench(oneMakerDrive());
    for (const Case &c : cases) {
        // Each case is fed answers that would pick and confirm sda if its command line had been
        // accepted.
        RunResult r = bench.runWipexa(c.args, "/dev/sda\nY\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "(none)" : c.args[0]);
    }
    EXPECT_TRUE(bench.record("sda").empty());
    EXPECT_FALSE(bench.exists("work/wipexa_log.txt"));
}

TEST(WipexaEntry, VerboseTracesAndShowsTheFlagAsSerialNumber)
{
    TestBench bench(oneMakerDrive());
    RunResult r = bench.runWipexa({"se", "-v"}, "/dev/sda\nN\n");
    // The flag stands where the serial number argument goes, so it is printed as that serial
    // number.
    EXPECT_TRUE(contains(r.out, "The serial number of the drive when this bootable was created is: -v\n")) << r.out;
    const std::string log = bench.readFile("work/wipexa_log.txt");
    // The debug level leaves out the entry and exit lines.
    EXPECT_TRUE(contains(log, "DEBUG: Successfully executed IDENTIFY DEVICE command")) << log.substr(0, 400);
    EXPECT_FALSE(contains(log, "INFO: Entering"));
    r = bench.runWipexa({"sanitize", "--verbose"}, "");
    // A second verbose run appends to the same file, so it grows.
    EXPECT_GT(bench.readFile("work/wipexa_log.txt").size(), log.size());
}

TEST(WipexaEntry, CryptoEraseBannerAndSanitizeBanner)
{
    TestBench bench(oneMakerDrive());
    RunResult r = bench.runWipexa({"psid"}, "");
    // Only the first 520 characters are compared, and the expected text is cut the same way, so
    // two equal-length prefixes are checked.
    EXPECT_EQ(r.out.substr(0, 520),
              std::string("\nVantrel Crypto Erase Utility 1.03\nCopyright (C) Vantrel. All rights reserved.\n\n"
                          "Crypto Erase is used to revert a Vantrel secure SSD back to an out-of-the-box\n"
                          "uninitialized, security-capable state. After a Crypto Erase, all user data will\n"
                          "be destroyed. To perform a Crypto Erase on a SSD, the drive's unique Physical \n"
                          "Security ID (PSID) is required. The PSID is a unique 32 character alphanumeric \n"
                          "string, which can be found on the drive label.\n\n"
                          "Warning: This utility will irrevocably destroy all data on your SSD.\n" +
                          kStars + "\nThe serial number of the drive when this bootable was created is: \n" + kStars +
                          "\n")
                  .substr(0, 520));
    r = bench.runWipexa({"sanitize"}, "");
    // rfind from position 0 checks only that the output begins with the sanitize banner.
    EXPECT_EQ(r.out.rfind("\nCopyright (C) Vantrel. All rights reserved.\nSanitize\nWarning", 0), 0u) << r.out;
}

TEST(WipexaEntry, DeviceNameAnswers)
{
    TestBench bench(oneMakerDrive());
    // Case does not matter; a name too long for its field, an unknown name and another maker's
    // drive are refused, each followed by the question about another drive.
    const std::string tooLong = "/dev/sda" + std::string(20, 'a');
    // Answers: unknown name then Y, overlong name then Y, the other maker's drive then Y, then the
    // uppercase name, N at the confirmation and one spare N.
    RunResult r = bench.runWipexa({"se"}, "/dev/sdz\nY\n" + tooLong + "\nY\n/dev/sdc\nY\n/DEV/SDA\nN\nN\n");
    // Each of the three refused names gets the invalid-device line followed by the question about
    // another drive.
    EXPECT_EQ(occurrences(r.out, "\nInvalid Device\n\nDo you want to Secure Erase another drive (Y/N)?"), 3u) << r.out;
    EXPECT_EQ(occurrences(r.out, "\nDrive /dev/sda  Model: Vantrel SSD M300  Serial Number: VT300A0001234\n" +
                                     std::string(kConfirm)),
              1u);
    // "N" at the confirmation ends the program: no question about another drive follows it.
    EXPECT_TRUE(contains(r.out, std::string(kConfirm) + kClosing));
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    EXPECT_EQ(destructiveCommands(bench.record("sdc")), 0);
}

TEST(WipexaEntry, YesNoAnswersAndTheEndOfInput)
{
    TestBench bench(oneMakerDrive());
    fill(bench, "sda", {0});
    // "yes" is no answer; the end of input answers "N" wherever it comes: declined (2), or refused
    // (3) for a name that matches no drive.
    const std::pair<std::string, int> scripts[] = {
        {"/dev/sda\nyes\nok\n", 2}, {"/dev/sda\n", 2}, {"", 2}, {"/dev/sd", 3}};
    // Every script must end with the closing text within the time limit; the status is 2 when the
    // erase is declined and 3 when the name matches no drive.
    for (const auto &[script, status] : scripts) {
        RunResult r = bench.runWipexa({"se"}, script);
        EXPECT_EQ(r.exitCode, status) << script;
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.out.size() >= sizeof kClosing - 1 &&
                    r.out.compare(r.out.size() - (sizeof kClosing - 1), std::string::npos, kClosing) == 0)
            << r.out;
    }
    RunResult r = bench.runWipexa({"se"}, "/dev/sda\nyes\nok\n");
    // "yes" and "ok" are refused once each before the end of input answers N.
    EXPECT_EQ(occurrences(r.out, kInvalidAnswer), 2u);
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    expectUntouched(bench, "sda", {0});
}

TEST(WipexaEntry, NoDrivesToOffer)
{
    TestBench bench(benchText(kOtherSdc));
    RunResult r = bench.runWipexa({"sanitize"}, "");
    // Only another maker's drive is on the bench, so nothing is listed and the run closes at once.
    EXPECT_TRUE(contains(r.out, std::string("\nNo devices found") + kClosing)) << r.out;
    // With a model string from the properties file the message names the update.
    bench.writeFile("work/device_properties.xml",
                    "<model>Vantrel</model><fwversion>M3A10200</fwversion><dependency>M3A10100</dependency>");
    r = bench.runWipexa({"ffu", "VT300A0001234", "fw.bin"}, "");
    EXPECT_TRUE(contains(r.out, "\nThere are no SSDs on this system that match the model string of this update" +
                                    std::string(kClosing)))
        << r.out;
}

TEST(WipexaEntry, EveryMakerDriveListedInItsOwnRow)
{
    // Another maker's drive at sda, the maker's at sdb and sdd: each row shows its own drive's data.
    TestBench bench(benchText("[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Orbis 860 EVO 500GB\n"
                              "serial = S3Z1NB0K123456\n" +
                                  kMakerSdb +
                                  "[drive sdd]\ncontroller = ahci0\nport = 3\nmodel = Vantrel SSD M300\n"
                                  "serial = VT300A0001234\nsectors = 2000\nsecurity_password = secret\n",
                              "boot = sda1\n"));
    // With an empty script the table is printed and the end of input ends the run.
    RunResult r = bench.runWipexa({"se"}, "");
    EXPECT_TRUE(contains(r.out, "\n/dev/sdb Vantrel SSD M310\n \nSerial Number     Size           Security")) << r.out;
    EXPECT_TRUE(contains(r.out, "VT310B0005678     512.110 GB     Unsecured Device       Deactivated           Unlocked"));
    EXPECT_TRUE(contains(r.out, "\n/dev/sdd Vantrel SSD M300\n"));
    // 2000 sectors of 512 bytes are 1,024,000 bytes, printed as 1.024 MB; the drive with a
    // security password shows as Activated and Locked.
    EXPECT_TRUE(contains(r.out, "VT300A0001234     1.024 MB     Unsecured Device       Activated             Locked"))
        << r.out;
    // Another maker's drive gets no row at all.
    EXPECT_FALSE(contains(r.out, "Orbis"));
}

TEST(WipexaEntry, DriveTextReachesTheTerminalOnlyAsPrintableCharacters)
{
    // Model characters 16-17 and serial characters 14-15 are an escape sequence's start.
    TestBench bench(benchText("[drive sdd]\ncontroller = ahci0\nport = 3\nmodel = Vantrel SSD M300\n"
                              "serial = VT300A0001234\nidentify_word.35 = 0x1B5B\nidentify_word.17 = 0x1B07\n"));
    for (const char *command : {"se", "sanitize"}) {
        RunResult r = bench.runWipexa({command}, "");
        // The escape byte is printed as '?' while the printable '[' after it is kept; in the
        // serial both bytes turn into '?'.
        EXPECT_TRUE(contains(r.out, "\n/dev/sdd Vantrel SSD M300?[\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "\nVT300A0001234 ??     "));
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << command;
        EXPECT_EQ(r.out.find('\x07'), std::string::npos) << command;
    }
}

TEST(WipexaEntry, BootDriveIsWarnedAskedAndNotErased)
{
    TestBench bench(benchText(kMakerSda + kOtherSdc, "boot = sda1\n"));
    fill(bench, "sda", {0, 4096});
    RunResult r = bench.runWipexa({"se"}, "/dev/sda\nY\nN\n");
    // The boot warning and the in-use warning both come before the confirmation, and even after Y
    // the erase is refused for the boot device.
    EXPECT_TRUE(contains(r.out, "\nThis is a boot Device. Your System will crash\n"
                                "\nThis Device is in use (/dev/sda1 mounted at /). Your System will crash\n" +
                                    std::string(kConfirm) +
                                    "\nSecure Erase for /dev/sda\nsecure erase Failed\n\n\nReason: Not allowed in boot device.\n"))
        << r.out;
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    // The filled sectors still hold their data, since no destructive command was sent.
    expectUntouched(bench, "sda", {0, 4096});
}

TEST(WipexaEntry, DiskInUseIsNamedBeforeTheQuestion)
{
    // sda has three partitions, two mounted and the third used as swap; sdb is the slave of a
    // volume mounted at /data.
    TestBench bench(benchText(kMakerSda + "partitions = 3\n" + kOtherSdc + kMakerSdb + "opal = 1\n" +
                                  "[volume dm-0]\nslaves = sdb\nname = vg-data\n",
                              "boot = sdc1\nmounts = sda1 /srv/data, sda2 /home, dm-0 /data\nswaps = sda3\n"));
    RunResult r = bench.runWipexa({"sanitize"}, "/dev/sda\nN\n");
    EXPECT_TRUE(contains(r.out, "\nThis Device is in use (/dev/sda1 mounted at /srv/data, /dev/sda2 mounted at /home, "
                                "/dev/sda3 in use as swap). Your System will crash\n" +
                                    std::string(kConfirm)))
        << r.out;
    r = bench.runWipexa({"psid"}, "/dev/sdb\nN\n");
    EXPECT_TRUE(contains(r.out, "\nThis Device is in use (sdb held by dm-0, /dev/dm-0 mounted at /data). Your System "
                                "will crash\n" +
                                    std::string(kConfirm)))
        << r.out;
    // A disk nothing uses gets no warning.
    bench.setBenchText(benchText(kMakerSda + kOtherSdc));
    r = bench.runWipexa({"se"}, "/dev/sda\nN\n");
    EXPECT_FALSE(contains(r.out, "in use")) << r.out;
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
}

// A disk mounted after boot on a system whose /etc/mtab is a plain file from boot time (or
// missing): the kernel's own table names the mount all the same.
TEST(WipexaEntry, AMountOnlyTheKernelListsIsNamed)
{
    for (const char *mtab : {"stale", "none"}) {
        SCOPED_TRACE(mtab);
        TestBench bench(benchText(kMakerSda + kOtherSdc, std::string("boot = sdc1\nmounts = sda1 /mnt/data\nmtab = ") +
                                                             mtab + "\n"));
        // Neither form of /etc/mtab lists the mount, so the warning can only come from the
        // kernel's table.
        EXPECT_EQ(contains(bench.readFile("root/etc/mtab"), "/mnt/data"), false);
        RunResult r = bench.runWipexa({"sanitize"}, "/dev/sda\nN\n");
        EXPECT_TRUE(contains(r.out, "\nThis Device is in use (/dev/sda1 mounted at /mnt/data). Your System will crash\n" +
                                        std::string(kConfirm)))
            << r.out;
        EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    }
}

TEST(WipexaEntry, DriveSwappedSinceTheListingIsNotTouched)
{
    // While the operator reads the table, the drive at /dev/sda is swapped for another one.
    TestBench bench(oneMakerDrive("", "[drive sdf]\ncontroller = ahci0\nport = 4\nplugged = 0\nmodel = Vantrel SSD M300\n"
                                      "serial = VT300A0009999\n[fault]\ndrive = sda\nopcode = 0xec\neffect = swap sdf\n"));
    fill(bench, "sdf", {0});
    RunResult r = bench.runWipexa({"se"}, "/dev/sda\nY\nN\n");
    EXPECT_TRUE(contains(r.out, "\nThe drive at /dev/sda is no longer the drive listed (serial number VT300A0001234, now "
                                "VT300A0009999); nothing was done\n\nDo you want to Secure Erase another drive (Y/N)?"))
        << r.out;
    // The run stops before asking for confirmation and sends nothing destructive to the new drive.
    EXPECT_FALSE(contains(r.out, kConfirm));
    EXPECT_EQ(destructiveCommands(bench.record("sdf")), 0);
    expectUntouched(bench, "sdf", {0});
}

TEST(WipexaEntry, AnotherDriveListsAfresh)
{
    TestBench bench(oneMakerDrive());
    // Each unknown name is refused and answered with yes in upper or lower case, then n; the table
    // is printed again before each of the three names.
    RunResult r = bench.runWipexa({"sanitize"}, "/dev/sdq\nY\n/dev/sdq\ny\n/dev/sdq\nn\n");
    EXPECT_EQ(occurrences(r.out, kSdaTable), 3u);
    EXPECT_EQ(occurrences(r.out, "\nDo you want to Sanitize another drive (Y/N)?"), 3u);
}

}  // namespace
