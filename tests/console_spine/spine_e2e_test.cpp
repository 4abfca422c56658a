// torvik's command-line run against bench drives: exit codes and messages, "torvik.log",
// and what each drive received.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bench_texts.h"
#include "test_bench.h"

using drivesim::CommandRecord;
using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

std::string demoBench()
{
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/drivesim/host/demo.bench");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One AHCI controller and two drives: the maker's (by OUI) and another maker's.
std::string smallBench(const std::string &makerDriveExtra = "") { return benches::makerAndAnother(makerDriveExtra); }

std::string tableLine(int id, const char *model, const char *fwRev, const char *serial, unsigned bus, unsigned dev,
                      unsigned func, const char *node)
{
    char line[200];
    snprintf(line, sizeof line, "%-5d %-40s %-8s %-20s %.2X:%.2X:%X   %-20s\n", id, model, fwRev, serial, bus, dev,
             func, node);
    return line;
}

std::string tableHeader()
{
    char header[200];
    snprintf(header, sizeof header, "%-5s %-40s %-8s %-20s %-10s %-20s\n", "ID", "Model ID", "FW Rev", "Serial #",
             "PCI", "Name");
    return std::string(header) + std::string(99, '=') + "\n";
}

std::string tableFooter() { return std::string(99, '=') + "\n\n"; }

int countOpcode(const std::vector<CommandRecord> &rec, int opcode)
{
    int n = 0;
    for (const CommandRecord &r : rec) n += r.opcode() == opcode;
    return n;
}

// The list ID of a device node in a "-devscan" table (IDs follow the sysfs walk order).
int idOf(const std::string &table, const std::string &node)
{
    size_t at = table.find(" " + node + " ");
    if (at == std::string::npos) return -1;
    size_t lineStart = table.rfind('\n', at);
    return atoi(table.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
}

TEST(SpineE2E, DevscanListsEveryAtaDriveOfTheDemoBench)
{
    TestBench bench(demoBench());
    RunResult r = bench.runTorvik({"-devscan"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    struct Row {
        const char *node, *model, *fwRev, *serial;
        unsigned dev;
    };
    const Row rows[] = {
        {"/dev/sda", "Vantrel SSD M300 256GB", "M3A10100", "VT300A0001234", 0x17},
        {"/dev/sdb", "Vantrel SSD M310 512GB", "M31A2050", "VT310B0005678", 0x17},
        {"/dev/sdc", "Orbis 860 EVO 500GB", "RVT04B6Q", "S3Z1NB0K123456", 0x17},
        {"/dev/sdd", "Vantrel SSD M300 128GB", "M3A10100", "VT300A0009999", 0x14},  // behind the USB bridge
    };
    EXPECT_EQ(r.out.rfind(tableHeader(), 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tableFooter().size()), tableFooter());
    std::set<int> ids;
    for (const Row &row : rows) {
        int id = idOf(r.out, row.node);
        ids.insert(id);
        EXPECT_TRUE(contains(r.out, tableLine(id, row.model, row.fwRev, row.serial, 0, row.dev, 0, row.node)))
            << row.node << "\n"
            << r.out;
    }
    EXPECT_EQ(ids, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(r.out.size(), tableHeader().size() + 4 * tableLine(0, "", "", "", 0, 0, 0, "x").size() +
                                tableFooter().size());
    EXPECT_FALSE(contains(r.out, "/dev/sde"));
    // The log holds the table too, after the SCSI disk's rejected IDENTIFY (dumped to the log only).
    std::string log = bench.readFile("work/torvik.log");
    ASSERT_GE(log.size(), r.out.size());
    EXPECT_EQ(log.substr(log.size() - r.out.size()), r.out);
    EXPECT_TRUE(contains(log, "\nSense data: 0x70 0x00 0x05 ")) << log;
    EXPECT_FALSE(contains(r.out, "COMMAND"));  // no ATA registers came back: no ATA error line
    // One IDENTIFY per ATA drive and nothing else; the SCSI disk rejects the one it gets.
    for (const char *drive : {"sda", "sdb", "sdc", "sdd"}) {
        auto rec = bench.record(drive);
        ASSERT_EQ(rec.size(), 1u) << drive;
        EXPECT_EQ(rec[0].opcode(), 0xEC);
        EXPECT_EQ(rec[0].dxferLen, 512u);
        EXPECT_EQ(rec[0].timeoutMs, 100000u);
        EXPECT_EQ(rec[0].dir, "from");
    }
    EXPECT_LE(bench.record("sde").size(), 1u);
}

struct ExitCase {
    std::vector<std::string> args;
    int code;
    std::string console;  // exact standard output
    std::string log;      // exact "torvik.log"
};

TEST(SpineE2E, ExitCodesAndMessagesOfTheCommandLine)
{
    TestBench bench(smallBench());
    bench.writeFile("work/fw.bin", std::string(1024, 'F'));
    RunResult scan = bench.runTorvik({"-devscan"});
    const std::string makerId = std::to_string(idOf(scan.out, "/dev/sda"));
    const std::string otherId = std::to_string(idOf(scan.out, "/dev/sdb"));
    const std::string noDevice = "\nError: No supported device found.\n";
    const std::string kNoSerial = "!! Please Specify The Serial Number Of The Device To Be Selected !!\n\n"
                                  "Usage: torvik <option> [-dev <serial number>]\n\n";
    const std::string kNoIndex = "!! Please Specify Device-ID To Be Selected !!\n\nUsage: torvik <option> [-d <device/port>]\n\n";
    const ExitCase cases[] = {
        {{"-h", "-nonsense"}, 0, "\nThis option is not supported.\n", "\nThis option is not supported.\n"},
        {{"-x"}, 7, "Unknown Option Specified on Command Line. Option = -x\n\n", ""},
        {{"-d", "32"}, 7, "\nInvalid drive number 32 specified!\n", ""},
        {{"-d", "1a"}, 7, "\nInvalid drive number 1a specified!\n", ""},
        {{"-d"}, 6, kNoIndex, kNoIndex},
        {{"-ffu"}, 6, "Internal error: Firmware update file not found.\n\n", "Internal error: Firmware update file not found.\n\n"},
        {{"-ffuseg"}, 6, "Internal error: Firmware update file not found\n\n", "Internal error: Firmware update file not found\n\n"},
        {{"-ffu", "nothere.bin"},
         12,
         "\nError Opening the File 'nothere.bin'. Please Check If File Exists In Given Path.\n\n",
         ""},
        {{"-d", "31"}, 1, "\r\nportNumber 31 > 1" + noDevice, noDevice},
        {{"-d", "0x" + otherId}, 19, "Error: Device is not a supported SSD.\n\n", "Error: Device is not a supported SSD.\n\n"},
        {{"-dev", "S3Z1NB0K123456"}, 1, "Using Device S3Z1NB0K123456\n" + noDevice, noDevice},
        {{"-dev", "VT300A0001234"}, 0, "Using Device VT300A0001234\nFound VT300A0001234\n", ""},
        // Without a serial (or with an empty one) "-dev" would leave the default drive selected.
        {{"-dev"}, 6, kNoSerial, kNoSerial},
        {{"-dev", ""}, 6, kNoSerial, kNoSerial},
        {{"-d", ""}, 6, kNoIndex, kNoIndex},  // not drive 0
        {{"-s", "-d", makerId}, 0, "", ""},
    };
    for (const ExitCase &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        RunResult r = bench.runTorvik(c.args);
        EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
        EXPECT_EQ(r.out, c.console);
        EXPECT_EQ(bench.readFile("work/torvik.log"), c.log);
    }
    // Option errors end the run before any drive is touched.
    bench.clearRecord("sda");
    bench.runTorvik({"-ffu", "nothere.bin", "-d", makerId});
    bench.runTorvik({"-d", "99"});
    EXPECT_EQ(bench.runTorvik({"-trim", "-s", "-dev"}).exitCode, 6);
    EXPECT_EQ(bench.runTorvik({"-sanitize", "-s", "-d", ""}).exitCode, 6);
    EXPECT_TRUE(bench.record("sda").empty());
}

TEST(SpineE2E, NotRootStopsBeforeTheLog)
{
    TestBench bench(smallBench());
    RunResult r = bench.runSim("torvik-sim", {"--uid", "1000", "-devscan"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nError: This utility must be run as root.\n\n");
    EXPECT_FALSE(bench.exists("work/torvik.log"));
    EXPECT_TRUE(bench.record("sda").empty());
}

// Root writes "torvik.log" wherever the operator stands: a link planted there under that name
// must not make it overwrite another file.
TEST(SpineE2E, LogFileIsNeverALinkToAnotherFile)
{
    for (bool symbolic : {true, false}) {
        TestBench bench(smallBench());
        const std::string victim = bench.dir() + "/victim.txt", log = bench.workDir() + "/torvik.log";
        bench.writeFile("victim.txt", "precious\n");
        ASSERT_EQ(symbolic ? symlink(victim.c_str(), log.c_str()) : link(victim.c_str(), log.c_str()), 0);
        RunResult r = bench.runTorvik({"-devscan"});
        EXPECT_EQ(r.exitCode, 1) << symbolic;
        EXPECT_EQ(r.out, "\n! ERROR: Unable to create log file torvik.log !");
        EXPECT_EQ(bench.readFile("victim.txt"), "precious\n");
        EXPECT_TRUE(bench.record("sda").empty());
    }
    // A log left by an earlier run is emptied and written anew.
    TestBench bench(smallBench());
    bench.writeFile("work/torvik.log", std::string(5000, 'x'));
    EXPECT_EQ(bench.runTorvik({"-devscan"}).exitCode, 0);
    std::string log = bench.readFile("work/torvik.log");
    EXPECT_EQ(log.find('x'), std::string::npos);
    EXPECT_TRUE(contains(log, "VT300A0001234"));
}

TEST(SpineE2E, LogFileThatCannotBeCreated)
{
    TestBench bench(smallBench());
    mkdir((bench.workDir() + "/torvik.log").c_str(), 0755);  // a directory where the log should go
    RunResult r = bench.runTorvik({"-devscan"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\n! ERROR: Unable to create log file torvik.log !");
}

// A failing IDENTIFY at selection, reported from each sense layout a kernel sends.
TEST(SpineE2E, FailedIdentifyIsReportedInEverySenseForm)
{
    for (const char *form : {"descriptor", "fixed-sat", "fixed-6.1", "fixed-always"}) {
        SCOPED_TRACE(form);
        TestBench bench(smallBench(std::string("sense = ") + form + "\n"));
        // Discovery's IDENTIFY passes; the selected drive's IDENTIFY is aborted.
        bench.setFaults("[fault]\ndrive = sda\nopcode = 0xEC\nskip = 1\neffect = ata 0x04 0x51\n");
        RunResult r = bench.runTorvik({"-dev", "VT300A0001234"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        const std::string report = "\n! 'Identify Data' COMMAND WAS ABORTED BY THE DEVICE !\n"
                                   "\n****> COMMAND ERROR\n"
                                   "  **> SATA Command  : Command  0xEC\n"
                                   "  **                  Feature  0x00\n"
                                   "  **                  LBA      0x0\n"
                                   "  **                  Count    0x1\n"
                                   "  **                  Status   0x51\n"
                                   "  **                  Error    0x04\n\n";
        EXPECT_EQ(r.out, "Using Device VT300A0001234\nFound VT300A0001234\n" + report + "Device not found. Please attach a supported SSD before running the command.\n\n");
        std::string log = bench.readFile("work/torvik.log");
        EXPECT_TRUE(contains(log, "\nCDB: 0x85 0x08 0x0e 0x00 0x00 0x00 0x01 0x00 0x00 0x00 0x00 0x00 0x00 0xa0 0xec "
                                  "0x00 \nSense data: 0x"))
            << log;
        EXPECT_TRUE(contains(log, report));
        EXPECT_TRUE(contains(log, "\nSCSI status=0x2(CHECK CONDITION)\n"));
        EXPECT_TRUE(contains(log, "0003 00EC 0000 000000000000 0001      51  04  000000000000  0001<==FAILED\n\n"))
            << log;
        EXPECT_TRUE(contains(log, "<==FAILED\n\n"));
        auto rec = bench.record("sda");
        ASSERT_EQ(rec.size(), 2u);  // discovery and selection; nothing after the failure
        EXPECT_FALSE(rec[1].sense.empty());
    }
}

// Three maker drives on one controller, and a fourth (not plugged in) to swap into a bay.
std::string threeDriveBench(const std::string &extra = "")
{
    std::string text = "clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n";
    const char *serials[] = {"VT300A0000001", "VT300A0000002", "VT300A0000003"};
    for (int i = 0; i < 3; ++i)
        text += std::string("[drive sd") + char('a' + i) + "]\ncontroller = ahci0\nport = " + std::to_string(i) +
                "\nmodel = Vantrel SSD M300\nserial = " + serials[i] + "\nwwn = 0x50025F3A1B2C3D4" +
                char('0' + i) + "\n" + extra;
    text += "[drive sdx]\ncontroller = ahci0\nport = 5\nplugged = 0\nmodel = Vantrel SSD M300\n"
            "serial = VT300A0000099\nwwn = 0x50025F3A1B2C3D49\n";
    // A clone of the first drive: the same model and serial, another World Wide Name.
    text += "[drive sdy]\ncontroller = ahci0\nport = 6\nplugged = 0\nmodel = Vantrel SSD M300\n"
            "serial = VT300A0000001\nwwn = 0x50025F3A1B2C3D4F\n";
    return text;
}

// A drive that fails IDENTIFY in this run keeps its index: "-d N" names the drive it named in
// the listing the operator read, whatever form the failure takes.
TEST(SpineE2E, IndexKeepsNamingTheSameDriveWhenAnotherDoesNotAnswer)
{
    const char *failures[][2] = {{"descriptor", "errno EIO"}, {"descriptor", "ata 0x04 0x51"}, {"fixed-sat", "ata 0x04 0x51"}, {"fixed-6.1", "ata 0x04 0x51"}, {"fixed-always", "ata 0x04 0x51"}, {"descriptor", "timeout"}, {"descriptor", "host 4"}};
    for (const auto &f : failures) {
        SCOPED_TRACE(std::string(f[0]) + " " + f[1]);
        TestBench bench(threeDriveBench(std::string("sense = ") + f[0] + "\n"));
        RunResult scan = bench.runTorvik({"-devscan"});
        std::map<int, std::string> byId;
        for (const char *node : {"sda", "sdb", "sdc"}) byId[idOf(scan.out, std::string("/dev/") + node)] = node;
        ASSERT_EQ(byId.size(), 3u) << scan.out;
        ASSERT_EQ(byId.begin()->first, 0);
        const std::string failing = byId[0], target = byId[1];
        // The first drive listed fails its IDENTIFY during this run's scan.
        bench.setFaults("[fault]\ndrive = " + failing + "\nopcode = 0xEC\neffect = " + f[1] + "\n");
        for (const char *node : {"sda", "sdb", "sdc"}) bench.clearRecord(node);
        RunResult r = bench.runTorvik({"-d", "1", "-sanitize", "-s"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        for (const auto &[id, node] : byId)
            EXPECT_EQ(countOpcode(bench.record(node), 0xB4) > 0, node == target) << node;
        // The listing shows the place, and "-d 0" refuses the drive that did not answer.
        bench.setFaults("[fault]\ndrive = " + failing + "\nopcode = 0xEC\ntimes = 0\neffect = " + f[1] + "\n");
        scan = bench.runTorvik({"-devscan"});
        EXPECT_EQ(idOf(scan.out, "/dev/" + failing), 0) << scan.out;
        EXPECT_TRUE(contains(scan.out, "<No Answer To IDENTIFY DEVICE>")) << scan.out;
        r = bench.runTorvik({"-d", "0", "-sanitize", "-s"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "did not answer IDENTIFY DEVICE during the scan")) << r.out;
        EXPECT_EQ(countOpcode(bench.record(failing), 0xB4), 0);
    }
}

// A drive swapped into the bay between the scan and the selection is not the one named: by
// serial, by index, or as the first supported drive, nothing destructive reaches it; nor a
// clone of the same model and serial, which only its World Wide Name tells apart.
TEST(SpineE2E, DriveSwappedAfterTheScanIsRefused)
{
    const std::vector<std::string> selections[] = {
        {"-dev", "VT300A0000001"}, {"-d", "0"}, {}};
    const struct {
        const char *drive, *message;
    } swaps[] = {
        {"sdx", "\n!! /dev/sda Now Holds Model[Vantrel SSD M300] S/N[VT300A0000099], Not The Drive Listed There\n"
                "!! (Model[Vantrel SSD M300] S/N[VT300A0000001]): Nothing Is Sent To It !!\n"},
        {"sdy", "\n!! /dev/sda Now Holds Model[Vantrel SSD M300] S/N[VT300A0000001], Not The Drive Listed There\n"
                "!! (Model[Vantrel SSD M300] S/N[VT300A0000001]): Nothing Is Sent To It !!\n\n"
                "!! The Two Differ In Their World Wide Name: 50025F3A1B2C3D4F Now, 50025F3A1B2C3D40 Listed !!\n"},
    };
    for (const auto &swap : swaps) {
        for (const auto &selection : selections) {
            TestBench bench(threeDriveBench());
            RunResult scan = bench.runTorvik({"-devscan"});
            ASSERT_EQ(idOf(scan.out, "/dev/sda"), 0) << scan.out;
            std::vector<std::string> args = selection;
            args.insert(args.end(), {"-sanitize", "-s"});
            SCOPED_TRACE(std::string(swap.drive) + " " + args[0]);
            bench.setFaults(std::string("[fault]\ndrive = sda\nopcode = 0xEC\neffect = swap ") + swap.drive + "\n");
            bench.clearRecord("sda");
            RunResult r = bench.runTorvik(args);
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_TRUE(contains(r.out, swap.message)) << r.out;
            EXPECT_FALSE(contains(r.out, "Sanitize"));
            auto rec = bench.record(swap.drive);
            ASSERT_EQ(rec.size(), 1u);  // the selection's IDENTIFY, nothing else
            EXPECT_EQ(rec[0].opcode(), 0xEC);
            EXPECT_EQ(bench.nodeName(swap.drive), "sda");
        }
    }
}

// The list follows the wiring: controllers by PCI address, then ports (ATA port, USB bus and
// port, SCSI host, channel, target and LUN), not the order sysfs lists directories in (a hash
// of their names). Here the node names, the order of the controllers in the bench file and the
// directory order all disagree with it.
TEST(SpineE2E, ListFollowsControllersAndPortsNotDirectoryOrder)
{
    struct Slot {
        const char *controller;
        int port;
        const char *node;
    };
    const Slot inListOrder[] = {
        {"usb0", 0, "sdk"},
        {"usb0", 1, "sdj"},
        {"ide0", 0, "sdi"},
        {"ide0", 1, "sdh"},
        {"ahci0", 0, "sdg"},
        {"ahci0", 1, "sda"},
        {"ahci0", 2, "sdf"},
        {"ahci0", 3, "sdb"},
        {"ahci0", 4, "sde"},
        {"ahci0", 5, "sdc"},
        {"raid0", 0, "sdl"},
        {"raid0", 1, "sdd"},
    };
    std::string text = "clock = virtual\n"
                       "[controller raid0]\nclass = raid\npci = 0000:03:00.0\n"
                       "[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                       "[controller usb0]\nclass = usb\npci = 0000:00:14.0\n"
                       "[controller ide0]\nclass = ide\npci = 0000:00:1f.1\n";
    int n = 0;
    for (const Slot &slot : inListOrder)
        text += std::string("[drive ") + slot.node + "]\ncontroller = " + slot.controller +
                "\nport = " + std::to_string(slot.port) + "\nmodel = Vantrel SSD M300\nserial = VTORDER" +
                std::to_string(n++) + "\n";
    TestBench bench(text);
    RunResult r = bench.runTorvik({"-devscan"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (int id = 0; id < n; ++id)
        EXPECT_EQ(idOf(r.out, std::string("/dev/") + inListOrder[id].node), id) << inListOrder[id].node << "\n"
                                                                                << r.out;
}

// A drive plugged in between two runs moves only the drives after it: "-d 2" of the listing the
// operator read still names its drive when the new one sits on a later port, and the run names
// the drive it changes before it acts, on the console and in the log.
TEST(SpineE2E, ADriveAddedBetweenRunsMovesOnlyTheDrivesAfterIt)
{
    std::string text = "clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\nports = 6\n";
    const struct {
        const char *node;
        int port;
        bool plugged;
    } drives[] = {{"sda", 0, true}, {"sdb", 2, true}, {"sdc", 3, true}, {"sdd", 4, true}, {"sdx", 5, false}, {"sdy", 1, false}};
    for (const auto &d : drives)
        text += std::string("[drive ") + d.node + "]\ncontroller = ahci0\nport = " + std::to_string(d.port) +
                "\nmodel = Vantrel SSD M300\nserial = VTPORT" + std::to_string(d.port) + "\nplugged = " +
                (d.plugged ? "1" : "0") + "\nsanitize_seconds = 2\n";
    TestBench bench(text);
    RunResult scan = bench.runTorvik({"-devscan"});
    ASSERT_EQ(idOf(scan.out, "/dev/sdc"), 2) << scan.out;

    bench.setNodeName("sdx", "sdx");  // port 5: after every listed drive
    RunResult r = bench.runTorvik({"-d", "2", "-sanitize", "-s"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string named = "Selected Drive: /dev/sdc - Model[Vantrel SSD M300] - S/N[VTPORT3]\n";
    EXPECT_EQ(r.out.rfind(named, 0), 0u) << r.out;
    EXPECT_TRUE(contains(bench.readFile("work/torvik.log"), named)) << bench.readFile("work/torvik.log");
    for (const char *node : {"sda", "sdb", "sdd", "sdx"}) EXPECT_EQ(countOpcode(bench.record(node), 0xB4), 0) << node;
    EXPECT_GT(countOpcode(bench.record("sdc"), 0xB4), 0);

    bench.setNodeName("sdy", "sdy");  // port 1: the drives after it move by one, the one before stays
    RunResult again = bench.runTorvik({"-devscan"});
    EXPECT_EQ(idOf(again.out, "/dev/sda"), 0) << again.out;
    EXPECT_EQ(idOf(again.out, "/dev/sdy"), 1);
    EXPECT_EQ(idOf(again.out, "/dev/sdb"), 2);
    EXPECT_EQ(idOf(again.out, "/dev/sdc"), 3);
}

// A deferred error (SPC response code 71h/73h: an earlier command's error) coming back to the
// scan's IDENTIFY says nothing about the unit, not even as ILLEGAL REQUEST / INVALID COMMAND
// OPERATION CODE: it is reported as such and the IDENTIFY sent again. A unit that still does
// not answer keeps its place, so "-d 1" names the drive it named in the listing.
TEST(SpineE2E, DeferredErrorAtTheScanNeverDropsADrive)
{
    for (const char *form : {"descriptor", "fixed-sat"}) {
        for (unsigned times : {1u, 0u}) {
            SCOPED_TRACE(std::string(form) + (times ? " once" : " always"));
            TestBench bench(threeDriveBench(std::string("sense = ") + form + "\n"));
            bench.setFaults("[fault]\ndrive = sda\nopcode = 0xEC\ntimes = " + std::to_string(times) +
                            "\neffect = deferred 0x05 0x20 0x00\n");
            RunResult scan = bench.runTorvik({"-devscan"});
            EXPECT_TRUE(contains(scan.out, "\n! Device Reported A Deferred Error Of An Earlier Command Instead Of "
                                           "'Identify Data': Sense Key 5h, ASC 20h, ASCQ 00h !\n"))
                << scan.out;
            EXPECT_EQ(idOf(scan.out, "/dev/sda"), 0) << scan.out;
            EXPECT_EQ(idOf(scan.out, "/dev/sdb"), 1) << scan.out;
            EXPECT_EQ(contains(scan.out, "VT300A0000001"), times == 1) << scan.out;
            EXPECT_EQ(contains(scan.out, "<No Answer To IDENTIFY DEVICE>"), times == 0) << scan.out;

            bench.setFaults("[fault]\ndrive = sda\nopcode = 0xEC\ntimes = 0\neffect = deferred 0x05 0x20 0x00\n");
            RunResult r = bench.runTorvik({"-d", "1", "-sanitize", "-s"});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_GT(countOpcode(bench.record("sdb"), 0xB4), 0);
            EXPECT_EQ(countOpcode(bench.record("sdc"), 0xB4), 0);
        }
    }
}

// A serial two devices report names neither: "-dev" refuses it and names both nodes.
TEST(SpineE2E, SerialThatTwoDrivesReportIsRefused)
{
    TestBench bench("clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                    "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Vantrel SSD M300\nserial = VT300DUP\n"
                    "wwn = 0x50025F3A1B2C3D41\n"
                    "[drive sdb]\ncontroller = ahci0\nport = 1\nmodel = Vantrel SSD M300\nserial = VT300DUP\n"
                    "wwn = 0x50025F3A1B2C3D42\n");
    RunResult r = bench.runTorvik({"-dev", "VT300DUP", "-sanitize", "-s"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out, "Using Device VT300DUP\n"
                     "\n!! Serial Number VT300DUP Is Reported By More Than One Device:\n"
                     "!!   /dev/sda\n!!   /dev/sdb\n"
                     "!! No Device Selected: Use '-d <ID>' With The ID That '-devscan' Shows !!\n\n");
    for (const char *node : {"sda", "sdb"}) {
        auto rec = bench.record(node);
        ASSERT_EQ(rec.size(), 1u) << node;  // the scan's IDENTIFY only
        EXPECT_EQ(rec[0].opcode(), 0xEC);
    }
}

// A drive's text fields reach the terminal: bytes outside printable ASCII (an escape sequence
// that would clear the screen, a bell, an 8-bit CSI) are shown as '?'.
TEST(SpineE2E, DriveTextIsShownPrintable)
{
    // Model "\x1b[2J..." and the rest blank, serial "\aA...", firmware "\x9bA...".
    TestBench bench(smallBench("identify_word.27 = 0x1B5B\nidentify_word.28 = 0x324A\nidentify_word.10 = 0x0741\n"
                               "identify_word.23 = 0x9B41\n"));
    std::string all;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-devscan"}, std::vector<std::string>{"-ids", "-d", "0"},
                                                 std::vector<std::string>{"-ids", "-d", "1"}}) {
        RunResult r = bench.runTorvik(args);
        all += r.out + bench.readFile("work/torvik.log");
    }
    EXPECT_TRUE(contains(all, "?[2J")) << all;
    for (char c : all) {
        unsigned char u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u == '\n' || u == '\r' || u == '\t' || (u >= 0x20 && u < 0x7F)) << std::hex << unsigned(u);
    }
    RunResult r = bench.runTorvik({}, "list\nids\nq\n");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\a'), std::string::npos);
}

TEST(SpineE2E, TransportFailureIsReported)
{
    TestBench bench(smallBench());
    bench.setFaults("[fault]\ndrive = sda\nopcode = 0xEC\nskip = 1\neffect = errno EIO\n");
    RunResult r = bench.runTorvik({"-dev", "VT300A0001234"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Using Device VT300A0001234\nFound VT300A0001234\n\nIOCTL Failed With Error Code 5 : Input/output error!\n"
                     "Device not found. Please attach a supported SSD before running the command.\n\n");
}

TEST(SpineE2E, ControllersOfEveryKindAndDrivesThatDoNotAnswer)
{
    TestBench bench("clock = virtual\n"
                    "[controller ide0]\nclass = ide\npci = 0000:00:1f.1\n"
                    "[controller raid0]\nclass = raid\npci = 0000:03:00.0\n"
                    "[controller usb0]\nclass = usb\npci = 0000:00:14.0\n"
                    "[controller sas0]\nclass = other\npci = 0000:04:00.0\n"
                    "[drive sda]\ncontroller = ide0\nmodel = Vantrel SSD M300\nserial = IDE1\n"
                    "wwn = 0x50025F3A1B2C3D4E\n"
                    "[drive sdb]\ncontroller = raid0\nmodel = Vantrel SSD M310\nserial = RAID1\n"
                    "wwn = 0x5001B44EC0FFEE01\n"
                    "[drive sdc]\ncontroller = usb0\nmodel = Some USB SSD\nserial = USB1\n"
                    "wwn = 0x50025F3A1B2C0001\n"
                    "[drive sdd]\ncontroller = sas0\nmodel = Vantrel SSD M300\nserial = SAS1\n"
                    "[drive sde]\ncontroller = raid0\nmodel = Vantrel SSD M300\nserial = DEAD1\n"
                    "[fault]\ndrive = sde\nopcode = 0xEC\ntimes = 0\neffect = ata 0x04 0x51\n");
    RunResult r = bench.runTorvik({"-devscan"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, " IDE1 ")) << r.out;
    EXPECT_TRUE(contains(r.out, " RAID1 ")) << r.out;
    EXPECT_TRUE(contains(r.out, " USB1 ")) << r.out;
    EXPECT_FALSE(contains(r.out, "SAS1"));   // not behind a SATA, IDE, RAID or USB controller
    EXPECT_FALSE(contains(r.out, "DEAD1"));  // does not answer IDENTIFY, but keeps its place
    EXPECT_TRUE(contains(r.out, "<No Answer To IDENTIFY DEVICE>")) << r.out;
    EXPECT_TRUE(contains(r.out, " /dev/sde ")) << r.out;
    EXPECT_TRUE(contains(r.out, "! 'Identify Data' COMMAND WAS ABORTED BY THE DEVICE !"));
    EXPECT_TRUE(bench.record("sdd").empty());

    // The USB drive is the maker's by OUI, the RAID one by model text only.
    r = bench.runTorvik({"-dev", "USB1"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    r = bench.runTorvik({"-dev", "RAID1"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(SpineE2E, FirstSupportedDriveSkipsOtherMakers)
{
    TestBench bench("clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                    "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Orbis 860\nserial = OTHER\n"
                    "wwn = 0x5002538E40A1B2C3\n"
                    "[drive sdb]\ncontroller = ahci0\nport = 1\nmodel = Vantrel SSD M310\nserial = MINE\n"
                    "wwn = 0x5001B44EC0FFEE01\n");
    RunResult r = bench.runTorvik({"-s"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(countOpcode(bench.record("sdb"), 0xEC), 2);  // discovery, then the selected drive
    EXPECT_EQ(countOpcode(bench.record("sda"), 0xEC), 1);
}

TEST(SpineE2E, MoreAnsweringDevicesThanTheListHolds)
{
    std::string text = "clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\nports = 32\n"
                       "[controller ahci1]\nclass = ahci\npci = 0000:00:1f.3\nports = 32\n";
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) {
        std::string name = i < 26 ? std::string("sd") + char('a' + i) : std::string("sda") + char('a' + i - 26);
        names.push_back(name);
        text += "[drive " + name + "]\ncontroller = " + (i < 20 ? "ahci0" : "ahci1") +
                "\nport = " + std::to_string(i % 20) +
                "\nmodel = Vantrel SSD M300\nserial = SER" + std::to_string(i) + "\nwwn = 0x50025F3A1B2C3D4E\n";
    }
    TestBench bench(text);
    RunResult r = bench.runTorvik({"-devscan"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "only the first 31 are listed")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n30    ")) << r.out;
    EXPECT_FALSE(contains(r.out, "\n31    "));
    int probed = 0;
    for (const std::string &n : names) probed += static_cast<int>(bench.record(n).size());
    EXPECT_EQ(probed, 31);  // the devices beyond the list are not even asked
}

TEST(SpineE2E, UnreadableSysfsIsReported)
{
    TestBench bench(smallBench());
    // A logical unit without its block directory, then no PCI directory at all.
    char *blockDir = realpath((bench.root() + "/sys/block/sdb/..").c_str(), nullptr);
    ASSERT_NE(blockDir, nullptr);
    std::string cmd = std::string("rm -rf '") + blockDir + "'";
    free(blockDir);
    ASSERT_EQ(system(cmd.c_str()), 0);
    RunResult r = bench.runTorvik({"-devscan"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "Come out of the loop if we can not ope 'block' directory\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "VT300A0001234"));
    EXPECT_FALSE(contains(r.out, "S3Z1NB0K123456"));

    // Root reads any directory, so the PCI directory is made a plain file: opening it fails.
    cmd = "rm -rf " + bench.root() + "/sys/bus/pci/devices && touch " + bench.root() + "/sys/bus/pci/devices";
    ASSERT_EQ(system(cmd.c_str()), 0);
    r = bench.runTorvik({"-d", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\n!! No access permissions to directory \"/sys/bus/pci\" !!\n"
                     "!! No access permissions to directory \"/sys/bus/pci\" !!\n\n"
                     "\r\nportNumber 0 > 4294967295\nError: No supported device found.\n");
}

// SIGTERM while the selected drive works on a command: the run must not look successful.
TEST(SpineE2E, SignalDuringACommandEndsWith128PlusSignal)
{
    TestBench bench("clock = real\n" + smallBench().substr(std::string("clock = virtual\n").size()));
    bench.setFaults("[fault]\ndrive = sda\nopcode = 0xEC\nskip = 1\neffect = delay 5000\n");
    std::string program = testsupport::buildPath("torvik-sim");
    std::string benchDir = bench.dir(), work = bench.workDir();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(120);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        execl(program.c_str(), program.c_str(), "--bench", benchDir.c_str(), "-dev", "VT300A0001234", (char *)nullptr);
        _exit(121);
    }
    // Discovery's IDENTIFY is recorded once done; the selected drive's one then takes 5 s.
    for (int i = 0; i < 200 && bench.record("sda").empty(); ++i) usleep(20000);
    usleep(300000);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

}  // namespace
