// Options, discovery, selection and the command-line run, against a fake system root.
#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "idwords.h"
#include "options.h"
#include "output.h"
#include "scripted_door.h"
#include "vtrlssd.h"

using namespace testsupport;

namespace {

// Builds a null-terminated argv whose pointers point into the strings' own buffers, so args must
// outlive the result and must not be resized while it is in use, or the pointers dangle.
std::vector<char *> argvOf(std::vector<std::string> &args)
{
    std::vector<char *> v;
    for (std::string &a : args) v.push_back(a.data());
    // The closing null keeps the argv[argc] == NULL convention that main's callers provide.
    v.push_back(nullptr);
    return v;
}

// One command-line run as seen from outside: the exit status, everything written to stdout, and
// torvik.log as it was left after the run.
struct RunResult {
    int code;
    std::string out;
    std::string log;
};

class Spine : public testing::Test {
protected:
    // Every test starts with the program bound to a fresh fake root, and the working directory is
    // moved there so relative names such as "fw.bin" or "missing.bin" resolve inside it.
    void SetUp() override
    {
        door.bindTorvik();
        ASSERT_EQ(chdir(door.root.c_str()), 0);
    }
    // Each run in its own process, as the program runs: globals start fresh.
    RunResult run(std::vector<std::string> args)
    {
        // argv[0] is the program name, so the options start at index 1 as the parser expects.
        args.insert(args.begin(), "torvik");
        std::string outPath = door.root + "/stdout.txt";
        // The old log is deleted so that r.log holds only what this run wrote.
        unlink((door.root + "/torvik.log").c_str());
        // Flushed before fork so text still buffered in the parent is not written a second time
        // when the child flushes its copy.
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            // Only the child's fd 1 is redirected; O_TRUNC makes each run's capture start empty.
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            close(fd);
            auto argv = argvOf(args);
            int code = torvikMain(static_cast<int>(args.size()), argv.data());
            fflush(stdout);
            // _exit skips the atexit handlers and static destructors of the test process copied
            // into the child; only the low 8 bits of a status reach waitpid, hence the mask.
            _exit(code & 0xFF);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal is reported as 1000 plus the signal so it cannot be mistaken for an
        // exit code in 0..255: SIGKILL (9) gives 1009.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return {code, readFile(outPath), readFile(door.root + "/torvik.log")};
    }
    // Device number and port are the same value; the profile's defaults are enough for a drive the
    // discovery test counts as supported.
    void addMakerDrive(const std::string &name, int port, IdentifyProfile profile = {})
    {
        door.addAtaDrive("0000:00:1f.2", port, port, name, identifyDrive(makeIdentify(profile)));
    }
    // The fake system the program sees: sysfs tree, /dev nodes, scripted drive answers, and a
    // record of the commands sent.
    ScriptedDoor door;
};

// ---- Number parser and option table --------------------------------------------------------

TEST(VtrlGetNumber, DecimalOrHexOnly)
{
    // -1 is the refusal value: an empty text reads as 0, leading zeros stay decimal, and only a
    // lowercase "0x" prefix starts hex.
    const std::pair<const char *, long long> cases[] = {
        {"0", 0},
        {"31", 31},
        {"0x1f", 31},
        {"0xAbC", 0xABC},
        {"", 0},
        {"010", 10},  // decimal, never octal
        {"0x", -1},
        {"1a", -1},
        {"-1", -1},
        {"+1", -1},
        {"0X1f", -1},
        {" 1", -1},
        {"0x1g", -1},
        {"99999999999999999999999", -1},
    };
    // The quoted text is streamed so a failure names the case that broke.
    for (const auto &[text, value] : cases) EXPECT_EQ(VtrlGetNumber(text), value) << '"' << text << '"';
}

struct ParseCase {
    std::vector<std::string> args;
    // The value VtrlParseCommandLine must return for these arguments.
    int code;
    const char *console;  // expected console text (substring), or null
};

// All cases run in one process, so the option globals pile up across them; the checks after the
// loop see whatever the last case to set each one left.
TEST_F(Spine, OptionParserResultsAndMessages)
{
    // fw.bin lies in the working directory (the fake root), so "-ffu fw.bin" can open it.
    door.writeFile(door.root + "/fw.bin", "x");
    // A 200-character name that matches no file must end with 12 like any unopenable file.
    std::string longName(200, 'f');
    // Returned codes seen here: 0 on success, 6 for an option missing its argument, 7 for a bad
    // value or unknown option, 12 for a file that cannot be opened; "-h" placed first keeps the
    // unknown option after it from being an error.
    const ParseCase cases[] = {
        {{"-d", "31"}, 0, nullptr},
        {{"-d", "0x1f"}, 0, nullptr},
        {{"-d", "32"}, 7, "\nInvalid drive number 32 specified!\n"},
        {{"-d", "-1"}, 7, "\nInvalid drive number -1 specified!\n"},
        {{"-d", "1a"}, 7, "\nInvalid drive number 1a specified!\n"},
        {{"-d"}, 6, "!! Please Specify Device-ID To Be Selected !!\n\nUsage: torvik <option> [-d <device/port>]\n\n"},
        {{"-ffu"}, 6, "Internal error: Firmware update file not found.\n\n"},
        {{"-ffuseg"}, 6, "Internal error: Firmware update file not found\n\n"},
        {{"-ffu", "missing.bin"}, 12, "\nError Opening the File 'missing.bin'. Please Check If File Exists In Given Path.\n\n"},
        {{"-ffu", longName}, 12, nullptr},
        {{"-ffu", "fw.bin"}, 0, nullptr},
        {{"-bogus"}, 7, "Unknown Option Specified on Command Line. Option = -bogus\n\n"},
        {{"-S"}, 7, nullptr},
        {{"-h", "-bogus"}, 0, nullptr},
        {{"-dev"}, 6, "!! Please Specify The Serial Number Of The Device To Be Selected !!\n"},
        {{"-dev", ""}, 6, "!! Please Specify The Serial Number Of The Device To Be Selected !!\n"},
        {{"-d", ""}, 6, "!! Please Specify Device-ID To Be Selected !!\n"},
        {{"-dev", "ABC", "-s"}, 0, "Using Device ABC\n"},
    };
    // Each case gets a fresh argv, but nothing resets the parser's globals between cases.
    for (const ParseCase &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "torvik");
        auto argv = argvOf(args);
        StdoutCapture cap;
        int code = VtrlParseCommandLine(static_cast<int>(args.size()), argv.data());
        std::string out = cap.stop();
        // Failures are labelled with the first option of the case.
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(code, c.code);
        if (c.console) {
            EXPECT_NE(out.find(c.console), std::string::npos) << out;
        }
    }
    // fwDownload and fwFileName come from "-ffu fw.bin", fwDeviceName and fwDownloadDev from the
    // last "-dev" case, silent from its "-s" and displayUsage from "-h".
    EXPECT_EQ(fwDownload, 1);
    EXPECT_STREQ(fwDeviceName, "ABC");
    EXPECT_EQ(fwDownloadDev, 1);
    EXPECT_EQ(silent, 1);
    EXPECT_EQ(displayUsage, 1);
    EXPECT_STREQ(fwFileName, "fw.bin");
}

// A 300-character serial is accepted (return 0) but is cut to what the fixed fwDeviceName array
// holds.
TEST_F(Spine, LongSerialArgumentIsCutToItsField)
{
    std::string longSerial(300, 'S');
    std::vector<std::string> args = {"torvik", "-dev", longSerial};
    auto argv = argvOf(args);
    StdoutCapture cap;
    EXPECT_EQ(VtrlParseCommandLine(3, argv.data()), 0);
    cap.stop();
    // sizeof works because fwDeviceName is an array; a length of sizeof - 1 means the field is
    // filled with its terminator still in place.
    EXPECT_EQ(strlen(fwDeviceName), sizeof fwDeviceName - 1);
}

// ---- Text fields and the yes/no prompt ----------------------------------------------------

TEST(IdentifyText, SwapsTrimsAndBounds)
{
    IdentifyProfile s;
    s.model = "  Vantrel SSD  ";
    s.serial = "ABCDEFGHIJKLMNOPQRST";
    // makeIdentify builds the 512-byte IDENTIFY image the helpers below read.
    auto id = makeIdentify(s);
    char out[41];
    // The arguments are byte offsets: the model sits at byte 54 (word 27) over 40 bytes, and the
    // surrounding spaces are trimmed.
    get_Identify_Str(id.data(), out, sizeof out, 54, 40);
    EXPECT_STREQ(out, "Vantrel SSD");
    char serialText[21];
    // The serial uses all 20 bytes, so the output needs 21 for the terminator.
    get_Identify_Str(id.data(), serialText, sizeof serialText, 20, 20);
    EXPECT_STREQ(serialText, "ABCDEFGHIJKLMNOPQRST");
    char small[5];
    // With a 5-byte buffer only the first 4 characters fit, followed by the terminator.
    get_Identify_Str(id.data(), small, sizeof small, 20, 20);
    EXPECT_STREQ(small, "ABCD");
    get_Identify_Str(id.data(), out, sizeof out, 510, 40);  // would run past the 512 bytes
    // The refused read empties out rather than keeping the model text left there earlier.
    EXPECT_EQ(strlen(out), 0u);
    // The sentinel shows whether get_Buf_Value wrote at all.
    uint32_t v = 0xdead;
    // A width of 3 is refused and leaves v unchanged.
    get_Buf_Value(id.data(), 3, &v, 200);
    EXPECT_EQ(v, 0xdeadu);
    // Byte 200 is word 100, the low half of the sector count; the default count 500118192 fits in
    // 32 bits, so the mask changes nothing.
    get_Buf_Value(id.data(), 4, &v, 200);
    EXPECT_EQ(v, 500118192u & 0xFFFFFFFF);
}

TEST_F(Spine, YesNoPromptRejectsOtherWordsAndEndOfInputIsNo)
{
    // VtrlInit comes before the prompt so its messages also reach torvik.log, which after VtrlExit
    // holds the same text as the console.
    ASSERT_TRUE(VtrlInit());
    // "Yes" (wrong case), "y" and a 100-character word are each refused before "yes" is accepted;
    // then "no" answers the second call, and the third meets end of input.
    setStdin("Yes y " + std::string(100, 'y') + " yes\nno");
    StdoutCapture cap;
    EXPECT_EQ(getUsrConfYesNo(), 1);
    EXPECT_EQ(getUsrConfYesNo(), 0);
    EXPECT_EQ(getUsrConfYesNo(), 0);  // end of input
    std::string out = cap.stop();
    const std::string err = "\n  ERROR : Invalid Input. Please Enter 'yes' or 'no': ";
    // Exactly one error per refused word; "no" and end of input print nothing.
    EXPECT_EQ(out, err + err + err);
    VtrlExit();
    EXPECT_EQ(readFile(door.root + "/torvik.log"), err + err + err);
}

// ---- Discovery ---------------------------------------------------------------------------

TEST_F(Spine, DiscoveryWalksEveryControllerKind)
{
    // The class codes choose which controllers the walk enters; the display controller at 00:02.0
    // is skipped, so sde never shows up.
    door.addController("0000:00:1f.2", 0x010601);  // AHCI
    door.addController("0000:00:1f.1", 0x010180);  // IDE
    door.addController("0000:03:00.0", 0x010400);  // RAID
    door.addController("0000:00:14.0", 0x0c0330);  // USB
    door.addController("0000:00:02.0", 0x030000);  // display: not walked
    // Support is decided by OUI or by model: byOui keeps the default OUI under a foreign model,
    // byModel has a foreign OUI under a matching model, other matches neither.
    IdentifyProfile byOui;
    byOui.model = "Maker XR 512";
    byOui.serial = "OUI1";
    IdentifyProfile byModel;
    byModel.oui = 0x001B44;
    byModel.model = "Vantrel SSD M300";
    byModel.serial = "MODEL1";
    IdentifyProfile other;
    other.oui = 0x0014EE;
    other.model = "Other Disk 1TB";
    other.serial = "OTHER1";
    IdentifyProfile usb;
    usb.serial = "USB1";
    door.addAtaDrive("0000:00:1f.2", 1, 1, "sda", identifyDrive(makeIdentify(byOui)));
    door.addAtaDrive("0000:00:1f.1", 2, 2, "sdb", identifyDrive(makeIdentify(byModel)));
    door.addAtaDrive("0000:03:00.0", 3, 3, "sdc", identifyDrive(makeIdentify(other)));
    door.addUsbDrive("0000:00:14.0", 6, "sdd", identifyDrive(makeIdentify(usb)));
    door.addAtaDrive("0000:00:02.0", 4, 4, "sde", identifyDrive(makeIdentify({})));
    // No answer to IDENTIFY: the device keeps its place, so later indices do not move.
    door.addAtaDrive("0000:00:1f.2", 5, 5, "sdf", silentDrive());
    // A translator that carries no ATA commands (a SCSI disk): left out, as in every run.
    door.addAtaDrive("0000:03:00.0", 7, 7, "sdg", [](const std::vector<uint8_t> &) {
        Answer a;
        a.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0};
        return a;
    });
    // Not a host, not a target: ignored.
    door.mkdirs(door.root + "/sys/bus/pci/devices/0000:00:1f.2/power");

    StdoutCapture cap;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    cap.stop();
    // Listed: sda, sdb, sdc, sdd and sdf (sde is behind the skipped controller, sdg answers with
    // sense only); supported: OUI1, MODEL1 and USB1.
    ASSERT_EQ(numDevices, 5u);
    EXPECT_EQ(numSupportedDevices, 3u);
    // The silent drive has no serial, so it is the entry under the key "".
    std::map<std::string, const DeviceListEntry *> bySerial;
    for (uint32_t i = 0; i < numDevices; ++i) bySerial[devList[i].serialStr] = &devList[i];
    // Five distinct keys also prove that no entry was listed twice.
    ASSERT_EQ(bySerial.size(), 5u);
    EXPECT_STREQ(bySerial[""]->devPath, "/dev/sdf");
    EXPECT_EQ(bySerial[""]->answered, 0);
    EXPECT_EQ(bySerial[""]->isSupported, 0);
    EXPECT_EQ(bySerial["OUI1"]->answered, 1);
    EXPECT_EQ(bySerial["OUI1"]->isSupported, 1);
    // Its name alone makes no system disk: nothing of this machine's system is on it.
    EXPECT_EQ(bySerial["OUI1"]->isPrimary, 0);
    EXPECT_STREQ(bySerial["OUI1"]->devPath, "/dev/sda");
    // The PCI address comes from the controller's name: "0000:00:1f.2" gives device 0x1f and
    // function 2, "0000:03:00.0" gives bus 3.
    EXPECT_EQ(bySerial["OUI1"]->pciDev, 0x1f);
    EXPECT_EQ(bySerial["OUI1"]->pciFunc, 2);
    EXPECT_EQ(bySerial["MODEL1"]->isSupported, 1);
    EXPECT_EQ(bySerial["OTHER1"]->isSupported, 0);
    EXPECT_EQ(bySerial["OTHER1"]->pciBus, 3);
    EXPECT_EQ(bySerial["USB1"]->isSupported, 1);
    EXPECT_STREQ(bySerial["USB1"]->devPath, "/dev/sdd");
    // The USB drive reports the profile's default sector count through IDENTIFY, the same as any
    // other transport.
    EXPECT_EQ(bySerial["USB1"]->userSectorsLow, 500118192u);
    // MODEL1 sets no firmware text, so this is the profile default.
    EXPECT_STREQ(bySerial["MODEL1"]->fwRevStr, "FW01");
    // Probing leaves the selected-drive state alone.
    EXPECT_EQ(idData[0], 0);
    EXPECT_EQ(isPrimary, 0);
    EXPECT_EQ(deviceFd, -1);
    // Every descriptor opened to probe a drive is closed again and marked -1.
    for (uint32_t i = 0; i < numDevices; ++i) EXPECT_EQ(devList[i].fd, -1);
}

TEST_F(Spine, ListHoldsThirtyOneAndStopsProbing)
{
    door.addController("0000:00:1f.2", 0x010601);
    // Forty drives, each with device number and port i and its own serial.
    for (int i = 0; i < 40; ++i) {
        IdentifyProfile s;
        s.serial = "S" + std::to_string(i);
        door.addAtaDrive("0000:00:1f.2", i, i, "sd" + std::to_string(i), identifyDrive(makeIdentify(s)));
    }
    StdoutCapture cap;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    std::string out = cap.stop();
    EXPECT_EQ(numDevices, 31u);
    EXPECT_EQ(numSupportedDevices, 31u);
    // door.record holds one command per listed drive, so probing stopped once the list was full.
    EXPECT_EQ(door.record.size(), 31u);  // no IDENTIFY for devices that cannot be listed
    EXPECT_NE(out.find("only the first 31 are listed"), std::string::npos);
}

// The ports of the AHCI controller 0000:00:1f.2 in the order the list takes them: port order,
// whatever order the directory lists them in.
std::vector<int> walkOrder(const ScriptedDoor &door)
{
    // Returns the "ataN" port numbers sorted as numbers, so ata10 comes after ata9 instead of
    // after ata1 as a text sort would put it.
    std::vector<int> walk;
    DIR *ctrl = opendir((door.root + "/sys/bus/pci/devices/0000:00:1f.2").c_str());
    // readdir gives no fixed order, which is why the ports are sorted; if the directory cannot be
    // opened the loop never runs and the result is empty.
    while (struct dirent *e = ctrl ? readdir(ctrl) : nullptr) {
        int port;
        if (sscanf(e->d_name, "ata%d", &port) == 1) walk.push_back(port);
    }
    if (ctrl) closedir(ctrl);
    std::sort(walk.begin(), walk.end());
    return walk;
}

// The scan asks every drive at once, but what it says and lists follows the list order (port
// order), not the order the drives answer in: here the last drive answers first and the first
// last.
TEST_F(Spine, ScanReportsInListOrderWhateverOrderTheDrivesAnswerIn)
{
    door.addController("0000:00:1f.2", 0x010601);
    // Makes a responder whose ioctl fails with the given errno, so the drive never answers at all.
    auto failsWith = [](int err) {
        return [err](const std::vector<uint8_t> &) {
            Answer a;
            a.ioctlErrno = err;
            return a;
        };
    };
    const char *names[] = {"sda", "sdb", "sdc", "sdd", "sde", "sdf"};
    for (int i = 0; i < 6; ++i) {
        IdentifyProfile p;
        p.serial = "S" + std::to_string(i);
        // sdb fails with EIO and sde with ENXIO; the rest answer IDENTIFY with serial "S" plus
        // their index.
        Responder r = i == 1 ? failsWith(EIO) : i == 4 ? failsWith(ENXIO)
                                                       : identifyDrive(makeIdentify(p));
        door.addAtaDrive("0000:00:1f.2", i, i, names[i], r);
    }
    // The later a unit comes in the list, the sooner it answers.
    std::vector<int> walk = walkOrder(door);
    // The k-th port in walk order waits (size - 1 - k) * 40 ms: with six ports the first waits 200
    // ms and the last 0, so answers come in reverse list order.
    for (size_t k = 0; k < walk.size(); ++k)
        door.answerDelayMs["/dev/" + std::string(names[walk[k]])] = static_cast<unsigned>(walk.size() - 1 - k) * 40;
    StdoutCapture cap;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    std::string out = cap.stop();
    ASSERT_EQ(numDevices, 6u);
    // The list and the messages follow the ports.
    std::vector<std::string> expectedMessages;
    // Entry i must be the drive on the i-th port of the walk.
    for (uint32_t i = 0; i < numDevices; ++i) {
        std::string node = devList[i].devPath;
        EXPECT_EQ(node, "/dev/" + std::string(names[walk[i]]));
        if (node == "/dev/sdb" || node == "/dev/sde") {
            EXPECT_EQ(devList[i].answered, 0) << node;
            // The text after the code is the system's error string for errno 5 and 6.
            expectedMessages.push_back(node == "/dev/sdb" ? "\nIOCTL Failed With Error Code 5 : Input/output error!\n"
                                                          : "\nIOCTL Failed With Error Code 6 : No such device or address!\n");
        } else {
            // The serial follows from the node's letter: "/dev/sdc" gives 'c' - 'a' = 2, so "S2".
            EXPECT_EQ(devList[i].serialStr, "S" + std::string(1, node.back() - 'a' + '0')) << node;
        }
    }
    // Both failures are reported in list order, sdb before sde, even though sde (40 ms) answers
    // before sdb (160 ms).
    EXPECT_EQ(out, expectedMessages[0] + expectedMessages[1]);
    // One IDENTIFY per drive, the failed ones included.
    EXPECT_EQ(door.record.size(), 6u);
}

// A unit with two block devices: when the first node's IDENTIFY fails in any way the judgement
// counts as a failure (here a short transfer), the scan goes on to the next node of the unit.
TEST_F(Spine, ScanTriesTheNextNodeOfAUnitWhoseFirstNodeFails)
{
    door.addController("0000:00:1f.2", 0x010601);
    // The block directory of a single logical unit, holding two nodes.
    std::string block = door.root + "/sys/bus/pci/devices/0000:00:1f.2/ata1/host1/target1:0:0/1:0:0:0/block/";
    door.mkdirs(block + "sdx");
    door.mkdirs(block + "sdy");
    // Empty files make both /dev nodes openable.
    door.writeFile(door.root + "/dev/sdx", "");
    door.writeFile(door.root + "/dev/sdy", "");
    std::vector<std::string> nodes;
    // The nodes are taken in readdir order, which the test takes to be the order the scan tries
    // them; dot entries are left out.
    DIR *d = opendir(block.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') nodes.push_back(std::string("/dev/") + e->d_name);
    if (d) closedir(d);
    ASSERT_EQ(nodes.size(), 2u);
    IdentifyProfile p;
    p.serial = "SECOND";
    std::vector<uint8_t> id = makeIdentify(p);
    // The first node returns the full image but reports 256 bytes not transferred, which counts as
    // a failed IDENTIFY.
    door.drives[nodes[0]] = [id](const std::vector<uint8_t> &) {
        Answer a;
        a.dataIn = id;
        a.resid = 256;
        return a;
    };
    door.drives[nodes[1]] = identifyDrive(id);
    StdoutCapture cap;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    // The short transfer is reported once, with the received and expected byte counts.
    EXPECT_EQ(cap.stop(), "\n! 'Identify Data' RETURNED 256 OF 512 BYTES !\n");
    ASSERT_EQ(numDevices, 1u);
    // The unit is listed through its second node, with the second node's answer.
    EXPECT_EQ(devList[0].devPath, nodes[1]);
    EXPECT_EQ(devList[0].answered, 1);
    EXPECT_STREQ(devList[0].serialStr, "SECOND");
    // Two commands: one failed on the first node, one answered on the second.
    EXPECT_EQ(door.record.size(), 2u);
}

// Units that carry no ATA commands take no place in the list, so the scan goes on past its
// first 31 units: it asks exactly the units a scan one by one would ask, and no others.
TEST_F(Spine, UnitsWithoutAtaDoNotShortenTheList)
{
    door.addController("0000:00:1f.2", 0x010601);
    // Same sense-only answer as sdg in the discovery test: such a unit takes no place in the list.
    auto notAta = [](const std::vector<uint8_t> &) {
        Answer a;
        a.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0};
        return a;
    };
    for (int i = 0; i < 40; ++i) {
        IdentifyProfile p;
        p.serial = "S" + std::to_string(i);
        door.addAtaDrive("0000:00:1f.2", i, i, "sd" + std::to_string(i),
                         i % 5 == 0 ? Responder(notAta) : identifyDrive(makeIdentify(p)));
    }
    // The units a one-by-one scan asks are those up to the 31st that answers.
    std::vector<int> walk = walkOrder(door);
    // Counts how many units a one-by-one scan probes before 31 are listed: ports 0..38 hold 8
    // non-ATA units (0, 5, ..., 35), so the 31st listed is port 38 and asked = 39.
    size_t asked = 0;
    for (int listed = 0; asked < walk.size() && listed < 31; ++asked) listed += walk[asked] % 5 != 0;
    StdoutCapture cap;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    std::string out = cap.stop();
    EXPECT_EQ(numDevices, 31u);
    EXPECT_EQ(door.record.size(), asked);
    // The "first 31" notice is expected exactly when some unit was left unasked; here asked = 39
    // of 40, so it appears.
    EXPECT_EQ(out.find("only the first 31 are listed") != std::string::npos, asked < walk.size()) << out;
    // Every entry has a serial, so no sense-only unit took a slot.
    for (uint32_t i = 0; i < numDevices; ++i) EXPECT_STRNE(devList[i].serialStr, "") << i;
}

TEST_F(Spine, UnreadableDirectoriesAreSkippedOrReported)
{
    door.addController("0000:00:1f.2", 0x010601);
    addMakerDrive("sda", 1);
    // A logical unit whose block directory is missing, and one target that cannot be read.
    door.mkdirs(door.root + "/sys/bus/pci/devices/0000:00:1f.2/ata2/host2/target2:0:0/2:0:0:0");
    door.mkdirs(door.root + "/sys/bus/pci/devices/0000:00:1f.2/ata3/host3/target3:0:0");
    // Mode 0 makes the target unreadable for everyone but root.
    chmod((door.root + "/sys/bus/pci/devices/0000:00:1f.2/ata3/host3/target3:0:0").c_str(), 0);
    StdoutCapture cap;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    std::string out = cap.stop();
    // Only sda is listed; the broken unit and target add nothing.
    EXPECT_EQ(numDevices, 1u);
    EXPECT_NE(out.find("Come out of the loop if we can not ope 'block' directory\n"), std::string::npos);
    if (geteuid() != 0) {  // root reads it anyway
        EXPECT_NE(out.find("cannot opendir = \""), std::string::npos);
    }

    door.mkdirs(door.root + "/x");
    // With /sys/bus/pci gone, the walk cannot even start.
    std::string cmd = "rm -rf '" + door.root + "/sys/bus/pci'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // Re-initialised before the second scan, which returns 12 and prints the permissions message
    // twice.
    ASSERT_TRUE(VtrlInit());
    StdoutCapture cap2;
    EXPECT_EQ(VtrlBuildDeviceList(), 12);
    out = cap2.stop();
    EXPECT_EQ(out, "\n!! No access permissions to directory \"/sys/bus/pci\" !!\n"
                   "!! No access permissions to directory \"/sys/bus/pci\" !!\n\n");
}

TEST_F(Spine, DiscoveryAndSelectionMessages)
{
    door.addController("0000:00:1f.2", 0x010601);
    IdentifyProfile other;
    other.oui = 0x0014EE;
    other.model = "Other Disk";
    door.addAtaDrive("0000:00:1f.2", 1, 1, "sda", identifyDrive(makeIdentify(other)));
    // A target and a logical unit that are files, not directories: they cannot be opened.
    std::string host = door.root + "/sys/bus/pci/devices/0000:00:1f.2/ata2/host2/";
    // target2:0:0 is a plain file, and target2:0:1 is a directory whose logical unit is a plain
    // file, so opendir fails on both.
    door.mkdirs(host + "target2:0:1");
    door.writeFile(host + "target2:0:0", "");
    door.writeFile(host + "target2:0:1/2:0:1:0", "");
    // A PCI function without a class attribute.
    door.mkdirs(door.root + "/sys/bus/pci/devices/0000:00:1c.0");
    ASSERT_TRUE(VtrlInit());
    StdoutCapture cap;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    // With devices listed but none supported, the "No Supported Device Found" box is printed.
    display_device_list(1);
    std::string out = cap.stop();
    EXPECT_NE(out.find("cannot opendir = \"/sys/bus/pci/devices/0000:00:1f.2/ata2/host2/target2:0:0/\"\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("cannot opendir = \"/sys/bus/pci/devices/0000:00:1f.2/ata2/host2/target2:0:1/2:0:1:0/\"\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n! Unable To Open SysFs File '/sys/bus/pci/devices//0000:00:1c.0/class' !\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"
                       "!!       No Supported Device Found                      !!\n"),
              std::string::npos);
    // The device node disappears between discovery and selection.
    unlink((door.root + "/dev/sda").c_str());
    StdoutCapture cap2;
    // Index 0 is in range, but opening the node fails with ENOENT (errno 2), so the lookup returns
    // -1.
    EXPECT_EQ(VtrlGetFdFromPortNum(0), -1);
    EXPECT_EQ(cap2.stop(), "\r\nCan't open file /dev/sda, errno=2");
    // Forcing support lets VtrlGetFirstSSD choose the drive and meet the same open failure,
    // reported in its own words.
    devList[0].isSupported = 1;
    numSupportedDevices = 1;
    StdoutCapture cap3;
    EXPECT_EQ(VtrlGetFirstSSD(), -1);
    EXPECT_EQ(cap3.stop(), "\r\nfailed to open file /dev/sda");
    // A failed open leaves no descriptor selected.
    EXPECT_EQ(deviceFd, -1);
}

// ---- Selection and the command-line run ----------------------------------------------------

TEST_F(Spine, SelectionByIndexSerialAndFirstSupported)
{
    door.addController("0000:00:1f.2", 0x010601);
    IdentifyProfile other;
    other.oui = 0x0014EE;
    other.model = "Other Disk";
    other.serial = "OTHER";
    door.addAtaDrive("0000:00:1f.2", 1, 1, "sda", identifyDrive(makeIdentify(other)));
    IdentifyProfile mine;
    mine.serial = "MINE";
    addMakerDrive("sdb", 2, mine);
    StdoutCapture cap;
    VtrlBuildDeviceList();
    // The first supported drive is sdb at index 1, since sda's OUI and model both fail the check.
    int fd = VtrlGetFirstSSD();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(deviceFd, fd);
    // Selection copies the chosen entry's IDENTIFY image into idData.
    EXPECT_EQ(memcmp(idData, devList[1].identifyData, kIdDataSize), 0);
    EXPECT_EQ(VtrlGetFdFromSerialNum("OTHER"), -1);  // only supported drives by serial
    EXPECT_GE(VtrlGetFdFromPortNum(0), 0);           // any drive by index
    EXPECT_EQ(isPrimary, 0);                         // "/dev/sda" holds no system here
    // With two entries the highest index is 1, as the message "2 > 1" shows.
    EXPECT_EQ(VtrlGetFdFromPortNum(2), -1);
    std::string out = cap.stop();
    EXPECT_NE(out.find("\r\nportNumber 2 > 1"), std::string::npos);
}

// A serial is the whole text: a longer argument that merely begins with a drive's 20-character
// serial names no drive, or a typo could select (and erase) the wrong one.
TEST_F(Spine, SerialSelectionMatchesTheWholeSerial)
{
    door.addController("0000:00:1f.2", 0x010601);
    IdentifyProfile mine;
    mine.serial = "ABCDEFGHIJ0123456789";  // all 20 characters used
    addMakerDrive("sda", 1, mine);
    StdoutCapture cap;
    VtrlBuildDeviceList();
    // A text longer than the serial that begins with it, and next a text one character shorter,
    // both select nothing.
    EXPECT_EQ(VtrlGetFdFromSerialNum("ABCDEFGHIJ0123456789X"), -1);
    EXPECT_EQ(VtrlGetFdFromSerialNum("ABCDEFGHIJ012345678"), -1);
    // Failed lookups leave deviceFd unset.
    EXPECT_EQ(deviceFd, -1);
    EXPECT_GE(VtrlGetFdFromSerialNum("ABCDEFGHIJ0123456789"), 0);
    cap.stop();
}

TEST_F(Spine, EmptyListRefusesEveryIndex)
{
    StdoutCapture cap;
    // With no entries the highest index is 0 - 1 in 32-bit unsigned arithmetic, printed as
    // 4294967295, and still every index is refused.
    EXPECT_EQ(VtrlGetFdFromPortNum(0), -1);
    EXPECT_EQ(cap.stop(), "\r\nportNumber 0 > 4294967295");
}

TEST_F(Spine, ExitCodesOfTheCommandLineRun)
{
    door.addController("0000:00:1f.2", 0x010601);
    IdentifyProfile mine;
    mine.serial = "MINE";
    addMakerDrive("sda", 1, mine);

    // 31 passes the parser but exceeds the one listed index, so the run fails with 1 and logs the
    // error.
    RunResult r = run({"-d", "31"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\r\nportNumber 31 > 0"), std::string::npos);
    EXPECT_NE(r.log.find("\nError: No supported device found.\n"), std::string::npos);

    // "-h" with any other option only prints that the option is unsupported, to console and log
    // alike, and exits 0.
    r = run({"-h", "-whatever"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "\nThis option is not supported.\n");
    EXPECT_EQ(r.log, "\nThis option is not supported.\n");

    // An unknown serial ends the run with 1.
    r = run({"-dev", "NOPE"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Using Device NOPE\n\nError: No supported device found.\n");

    // A supported drive selected with no operation requested exits 0 after naming it.
    r = run({"-dev", "MINE"});  // selected, supported, no operation flag
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Using Device MINE\nFound MINE\n");

    r = run({"-ids"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("IDENTIFY DATA DISPLAY - SUMMARY"), std::string::npos);
}

TEST_F(Spine, NotRootAndUnsupportedDrives)
{
    // The fake uid is checked before anything else; it is reset because the remaining runs use the
    // same door.
    door.uid = 1000;
    RunResult r = run({"-devscan"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "\nError: This utility must be run as root.\n\n");
    door.uid = 0;

    door.addController("0000:00:1f.2", 0x010601);
    IdentifyProfile other;
    other.oui = 0x0014EE;
    other.model = "Other Disk";
    door.addAtaDrive("0000:00:1f.2", 1, 1, "sda", identifyDrive(makeIdentify(other)));
    // A listed but unsupported drive selected by index exits with 19.
    r = run({"-d", "0"});
    EXPECT_EQ(r.code, 19);
    EXPECT_EQ(r.log, "Error: Device is not a supported SSD.\n\n");

    // IDENTIFY answered at discovery, fails at selection time.
    int calls = 0;
    door.drives["/dev/sda"] = [&calls](const std::vector<uint8_t> &cdb) {
        Answer a;
        // cdb[14] is the ATA command byte of ATA PASS-THROUGH(16) and 0xEC is IDENTIFY DEVICE;
        // only the first IDENTIFY answers, and every later command is aborted.
        if (++calls == 1 && cdb[14] == 0xEC)
            a.dataIn = makeIdentify({});
        else
            a.sense = abortSense(SenseForm::FixedLegacy, 0x04, 0x51, 0, 0);
        return a;
    };
    r = run({"-d", "0"});
    // The abort at selection makes the drive unavailable: exit 1 with both messages.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\n! 'Identify Data' COMMAND WAS ABORTED BY THE DEVICE !\n"), std::string::npos);
    EXPECT_NE(r.out.find("Device not found. Please attach a supported SSD before running the command.\n\n"),
              std::string::npos);
}

TEST_F(Spine, DevscanPrintsTheTable)
{
    door.addController("0000:00:1f.2", 0x010601);
    IdentifyProfile mine;
    mine.model = "Vantrel SSD M310 256GB";
    mine.serial = "SN0001";
    mine.firmware = "FW01";
    addMakerDrive("sda", 1, mine);
    RunResult r = run({"-devscan"});
    EXPECT_EQ(r.code, 0);
    // The table is framed by rules of 99 '=' characters.
    std::string rule(99, '=');
    char line[200];
    // The row layout: index, model, firmware, serial, PCI bus:device:function as "00:1F:2" (%.2X
    // gives at least two hex digits) and node.
    snprintf(line, sizeof line, "%-5d %-40s %-8s %-20s %.2X:%.2X:%X   %-20s\n", 0, "Vantrel SSD M310 256GB", "FW01",
             "SN0001", 0, 0x1f, 2, "/dev/sda");
    char header[200];
    snprintf(header, sizeof header, "%-5s %-40s %-8s %-20s %-10s %-20s\n", "ID", "Model ID", "FW Rev", "Serial #",
             "PCI", "Name");
    std::string expected = std::string(header) + rule + "\n" + line + rule + "\n\n";
    EXPECT_EQ(r.out, expected);
    // The log receives exactly the console text.
    EXPECT_EQ(r.log, expected);
}

TEST_F(Spine, NoDevicesBoxes)
{
    StdoutCapture cap;
    display_device_list(0);
    EXPECT_EQ(cap.stop(), "\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"
                          "!!       No Devices Found                      !!\n"
                          "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n");
}

TEST_F(Spine, SignalEndsCommandLineRunWith128PlusSignal)
{
    door.addController("0000:00:1f.2", 0x010601);
    // The drive takes a signal in the middle of the selected drive's IDENTIFY.
    int calls = 0;
    door.addAtaDrive("0000:00:1f.2", 1, 1, "sda", [&calls](const std::vector<uint8_t> &) {
        // The signal arrives while the command is in progress.
        if (++calls == 2) raise(SIGTERM);
        Answer a;
        a.dataIn = makeIdentify({});
        return a;
    });
    RunResult r = run({"-d", "0"});
    // The program catches SIGTERM and exits normally with 128 + 15 = 143; a death by the signal
    // would appear as 1015.
    EXPECT_EQ(r.code, 128 + SIGTERM);
    EXPECT_EQ(r.out, "\n\n");

    // In the shell a signal is its ordinary way out: status 0.
    door.raiseOnGetuid = SIGINT;
    r = run({});
    EXPECT_EQ(r.code, 0);
}

}  // namespace
