// The shell's buffer commands against bench drives: what the operator sees, what the drive
// received and what it stores afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "buffer_test_support.h"
#include "test_bench.h"

using buffertest::benchWith;
using buffertest::bytesOfDump;
using drivesim::CommandRecord;
using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;

namespace {

constexpr uint64_t kSectors = 500118192;

// Runs the shell with these command lines, then quits.
RunResult shell(const TestBench &bench, const std::string &lines)
{
    RunResult r = bench.runTorvik({}, lines + "q\n");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r;
}

// Data commands the drive received (reads, writes, logs, SMART data): the commands a refused
// request must not have sent.
std::vector<CommandRecord> dataCommands(const TestBench &bench)
{
    std::vector<CommandRecord> out;
    for (const CommandRecord &c : bench.record("sda"))
        if (c.opcode() != 0xEC) out.push_back(c);
    return out;
}

uint64_t cdbLba48(const CommandRecord &c)
{
    const auto &b = c.cdb;
    return uint64_t(b[11]) << 40 | uint64_t(b[9]) << 32 | uint64_t(b[7]) << 24 | uint64_t(b[12]) << 16 |
           uint64_t(b[10]) << 8 | b[8];
}

uint32_t cdbCount(const CommandRecord &c) { return uint32_t(c.cdb[5]) << 8 | c.cdb[6]; }

std::vector<uint8_t> incrementing()
{
    std::vector<uint8_t> v(512);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

const std::string kUnprotect = "wp 0\nyes\n";

TEST(BufferE2E, WriteRefusedUntilProtectionIsLiftedWithYes)
{
    TestBench bench(benchWith(kSectors));
    const std::string box = "\n" + std::string(78, '!') +
                            "\n!! Device Is Write Protected. Please Use 'wp 0' To Disable Write Protection !!\n" +
                            std::string(78, '!') + "\n\n";
    RunResult r = shell(bench, "fillinc\nwr 10 1\nwp 0\nno\nwr 10 1\nwp 1\n" + kUnprotect + "wp 1\nwr 10 1\n");
    size_t boxes = 0;
    for (size_t at = r.out.find(box); at != std::string::npos; at = r.out.find(box, at + 1)) ++boxes;
    EXPECT_EQ(boxes, 3u) << r.out;  // before "wp 0", after "no", and after "wp 1" again
    EXPECT_TRUE(contains(r.out, "\n" + std::string(52, '!') + "\n!! WARNING - DISABLING WRITE PROTECTION           !!\n"
                                                              "!!           WRITE COULD DAMAGE INSTALLED OS DATA !!\n" +
                                    std::string(52, '!') +
                                    "\n\n  Drive: /dev/sda - Model[Vantrel SSD M300] - S/N[VT300A0001234] - "))
        << r.out;
    // The drive holds this machine's system: the question says so.
    EXPECT_TRUE(contains(r.out, "\n  !! /dev/sda Is In Use By The Running System:\n"
                                "  !!   The Root File System (/) Is On /dev/sda1\n"
                                "  Type 'yes' to confirm - 'no' to abort: "))
        << r.out;
    EXPECT_TRUE(dataCommands(bench).empty());
    EXPECT_EQ(bench.readSectors("sda", 10, 1), std::vector<uint8_t>(512, 0));

    r = shell(bench, "fillinc\n" + kUnprotect + "wr 10 1\n");
    EXPECT_FALSE(contains(r.out, "Write Protected")) << r.out;
    EXPECT_EQ(bench.readSectors("sda", 10, 1), incrementing());
    // The box reaches the log too; the confirmation prompt does not.
    std::string log = bench.readFile("work/torvik.log");
    EXPECT_TRUE(contains(log, "!! WARNING - DISABLING WRITE PROTECTION")) << log;
    EXPECT_FALSE(contains(log, "Type 'yes'")) << log;
}

// Write protection belongs to the drive it was lifted for: selecting a drive, another or the
// same one again, protects again, while a rescan that keeps the selection keeps it lifted. The
// question names the drive.
TEST(BufferE2E, WriteProtectionBelongsToTheSelectedDrive)
{
    TestBench bench("clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                    "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Vantrel SSD M300\nserial = VT300A0000001\n"
                    "[drive sdb]\ncontroller = ahci0\nport = 1\nmodel = Vantrel SSD M300\nserial = VT300A0000002\n");
    const std::string refused = "!! Device Is Write Protected. Please Use 'wp 0' To Disable Write Protection !!";
    struct Case {
        const char *between;       // after "wp 0" / "yes" on drive 0
        const char *writtenDrive;  // where "wr 7 1" lands, or null when refused
    } cases[] = {
        {"dev 1\n", nullptr},
        {"dev 0\n", nullptr},
        {"devscan\n", "sda"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.between);
        for (const char *node : {"sda", "sdb"}) bench.writeSectors(node, 7, std::vector<uint8_t>(512, 0));
        RunResult r = shell(bench, std::string("dev 0\nfillinc\nwp 0\nyes\n") + c.between + "wr 7 1\n");
        EXPECT_TRUE(contains(r.out, "\n  Drive: /dev/sda - Model[Vantrel SSD M300] - S/N[VT300A0000001] - ")) << r.out;
        EXPECT_EQ(contains(r.out, refused), c.writtenDrive == nullptr) << r.out;
        for (const char *node : {"sda", "sdb"}) {
            bool written = c.writtenDrive && std::string(node) == c.writtenDrive;
            EXPECT_EQ(bench.readSectors(node, 7, 1), written ? incrementing() : std::vector<uint8_t>(512, 0)) << node;
        }
    }
}

TEST(BufferE2E, WpArgumentsAreChecked)
{
    TestBench bench(benchWith(kSectors));
    struct Case {
        const char *line, *message;
    };
    const Case cases[] = {
        {"wp\n", "\n!! Missing Argument !!\n!! USAGE: wp < 0 | 1 >!!\n"},
        {"wp 2\n", "\n!! Valid Values Are [0 | 1] !!\n"},
        {"wp off\n", "\n!! Valid Values Are [0 | 1] !!\n"},
        {"wp -1\n", "\n!! Valid Values Are [0 | 1] !!\n"},
    };
    for (const Case &c : cases) {
        RunResult r = shell(bench, std::string(c.line) + "fillinc\nwr 1 1\n");
        EXPECT_TRUE(contains(r.out, c.message)) << c.line << r.out;
        EXPECT_TRUE(contains(r.out, "Device Is Write Protected")) << c.line << r.out;
    }
    EXPECT_TRUE(dataCommands(bench).empty());
}

// Every fill pattern, written and read back from the drive's own storage.
TEST(BufferE2E, FillPatternsReachTheSectorsByteForByte)
{
    TestBench bench(benchWith(kSectors));
    std::vector<uint8_t> dec(512), pair(512), cycle(512), rnd(512);
    for (size_t i = 0; i < 512; ++i) {
        dec[i] = static_cast<uint8_t>(0xFF - i % 256);
        pair[i] = i % 2 ? 0x12 : 0x34;
    }
    const uint16_t words[] = {0x00AA, 0xBEEF, 0x0001};
    for (size_t w = 0; w < 256; ++w) {
        cycle[2 * w] = words[w % 3] & 0xFF;
        cycle[2 * w + 1] = words[w % 3] >> 8;
    }
    srand(1);  // the generator as an unseeded program sees it
    for (uint8_t &b : rnd) b = static_cast<uint8_t>(rand() & 0xFF);

    RunResult r = shell(bench, kUnprotect +
                                   "fillinc\nwr 100 3\n"
                                   "filldec\nwr 200 1\n"
                                   "fillb 0x1234\nwr 201 1\n"
                                   "fillb 0xAA 0xBEEF 1\nwr 202 1\n"
                                   "fillrnd\nwr 203 1\n"
                                   "fillb\nwr 204 1\n");  // no values: the buffer keeps its contents
    EXPECT_FALSE(contains(r.out, "Failure")) << r.out;
    for (uint64_t lba : {100, 101, 102}) EXPECT_EQ(bench.readSectors("sda", lba, 1), incrementing()) << lba;
    EXPECT_EQ(bench.readSectors("sda", 103, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(bench.readSectors("sda", 200, 1), dec);
    EXPECT_EQ(bench.readSectors("sda", 201, 1), pair);
    EXPECT_EQ(bench.readSectors("sda", 202, 1), cycle);
    EXPECT_EQ(bench.readSectors("sda", 203, 1), rnd);
    EXPECT_EQ(bench.readSectors("sda", 204, 1), rnd);

    // One single-sector 48-bit write per sector, in order.
    std::vector<uint64_t> lbas;
    for (const CommandRecord &c : dataCommands(bench)) {
        EXPECT_EQ(c.opcode(), 0x35);
        EXPECT_EQ(cdbCount(c), 1u);
        EXPECT_EQ(c.dxferLen, 512u);
        EXPECT_EQ(c.dir, "to");
        lbas.push_back(cdbLba48(c));
    }
    EXPECT_EQ(lbas, (std::vector<uint64_t>{100, 101, 102, 200, 201, 202, 203, 204}));
}

TEST(BufferE2E, FillbRefusesWhatItCannotStoreAndKeepsTheBuffer)
{
    TestBench bench(benchWith(kSectors));
    std::string many = "fillb";
    for (int i = 0; i < 33; ++i) many += " 1";
    RunResult r = shell(bench, kUnprotect + "fillinc\n" + many + "\nfillb 0x10000\nfillb -1\nfillb zz\n" +
                                   "fillb 0x11 zz\nwr 7 1\n");
    EXPECT_TRUE(contains(r.out, "\n!! At Most 32 Values Can Be Specified !!\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n!! Values Should Be Within Range <0000h-FFFFh> !!\n")) << r.out;
    // A word is no value: not a silent no-op, nor a fill with the values before it.
    size_t refusals = 0;
    for (size_t at = r.out.find("\n!! Values Should Be Numeric, e.g. 0xAA !!\n"); at != std::string::npos;
         at = r.out.find("\n!! Values Should Be Numeric, e.g. 0xAA !!\n", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 2u) << r.out;
    EXPECT_EQ(bench.readSectors("sda", 7, 1), incrementing());
}

// "yes" followed by a NUL byte is no "yes": the confirmation is asked again.
TEST(BufferE2E, ConfirmationWithANulByteIsAskedAgain)
{
    TestBench bench(benchWith(kSectors));
    static const char kInput[] = "fillinc\nwp 0\nyes\0\nno\nwr 10 1\n";
    RunResult r = shell(bench, std::string(kInput, sizeof kInput - 1));
    EXPECT_TRUE(contains(r.out, "\n  ERROR : Invalid Input. Please Enter 'yes' or 'no': ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Device Is Write Protected")) << r.out;
    EXPECT_TRUE(dataCommands(bench).empty());
}

// USB bridges and HBAs that honour SAT take the direction of a transfer from T_DIR: a read
// must say it reads.
TEST(BufferE2E, ReadsTellTheTranslatorTheirDirection)
{
    for (const char *extra : {"tdir_check = 1\n", "tdir_check = 1\nidentify_word.83 = 0x4000\n"}) {
        SCOPED_TRACE(extra);
        TestBench bench(benchWith(kSectors, extra));
        bench.writeSectors("sda", 3, incrementing());
        RunResult r = shell(bench, "rd 3 1\ndmp\n");
        EXPECT_FALSE(contains(r.out, "Read Failure")) << r.out;
        std::vector<uint8_t> shown = bytesOfDump(r.out);
        shown.resize(512);
        EXPECT_EQ(shown, incrementing());
        auto cmds = dataCommands(bench);
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].cdb[2], 0x0E);  // T_DIR, BYT_BLOK, length in COUNT
        EXPECT_EQ(cmds[0].dir, "from");
    }
}

// Raw loads keep what the drive sent for 'dmp', but say when it fails its checksum.
TEST(BufferE2E, RawLoadsFlagDataThatFailsItsChecksum)
{
    struct Case {
        const char *line, *fault, *message;
    } cases[] = {
        {"smrdd\n", "opcode = 0xB0\nfeature = 0xD0", "\n! 'SMART Read Data' RETURNED DATA THAT FAILS ITS CHECKSUM !\n"},
        {"rdlog 0x11\n", "opcode = 0x2F\nskip = 1", "\n! Log 0x11 Page 0 RETURNED DATA THAT FAILS ITS CHECKSUM !\n"},
    };
    for (const Case &c : cases) {
        TestBench bench(benchWith(kSectors));
        RunResult r = shell(bench, c.line);
        EXPECT_FALSE(contains(r.out, "FAILS ITS CHECKSUM")) << r.out;
        bench.setFaults(std::string("[fault]\ndrive = sda\n") + c.fault + "\neffect = garbage\n");
        r = shell(bench, c.line);
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    }
}

TEST(BufferE2E, ReadThenDumpShowsTheStoredSectors)
{
    TestBench bench(benchWith(kSectors));
    std::vector<uint8_t> data(4 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 512);
    data[0] = 'V';
    data[1] = 't';
    data[2] = 0x7F;  // not shown as itself
    data[3] = ' ';
    bench.writeSectors("sda", 5000, data);

    RunResult r = shell(bench, "rd 5000 4\ndmp\n");
    EXPECT_EQ(bytesOfDump(r.out), data);
    // 128 lines of the exact layout.
    EXPECT_TRUE(contains(r.out, "   0\\0000  56 74 7f 20 1c 23 2a 31 38 3f 46 4d 54 5b 62 69    Vt. .#*18?FMT[bi\n"))
        << r.out;
    char last[100];
    snprintf(last, sizeof last, "   0\\07f0  ");
    EXPECT_TRUE(contains(r.out, last)) << r.out;
    EXPECT_FALSE(contains(r.out, "   0\\0800  ")) << r.out;
    std::string log = bench.readFile("work/torvik.log");
    EXPECT_EQ(bytesOfDump(log.substr(log.find("   0\\0000"))), data);

    auto cmds = dataCommands(bench);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].opcode(), 0x25);
    EXPECT_EQ(cdbLba48(cmds[0]), 5000u);
    EXPECT_EQ(cdbCount(cmds[0]), 4u);
    EXPECT_EQ(cmds[0].dxferLen, 4u * 512);
    EXPECT_EQ(cmds[0].dir, "from");
}

// A buffer that grows while its read fails shows zeros in the new part, never old heap bytes.
TEST(BufferE2E, BytesAddedByAFailedReadAreZero)
{
    TestBench bench(benchWith(kSectors));
    std::vector<uint8_t> data(8 * 512, 0xC3);
    bench.writeSectors("sda", 0, data);
    bench.setFaults("[fault]\ndrive = sda\nopcode = 0x25\nskip = 1\neffect = ata 0x04 0x51\n");
    RunResult r = shell(bench, "rd 0 8\nfillinc\nrd 0 8\ndmp\n");
    EXPECT_TRUE(contains(r.out, "\n!! Read Failure !!\n")) << r.out;
    std::vector<uint8_t> expected = incrementing();
    expected.resize(8 * 512, 0);
    EXPECT_EQ(bytesOfDump(r.out.substr(r.out.find("Read Failure"))), expected);
}

TEST(BufferE2E, ReadAtTheEndOfTheDriveIsCutToTheLastSector)
{
    TestBench bench(benchWith(1000));
    std::vector<uint8_t> data(2 * 512, 0x5A);
    bench.writeSectors("sda", 998, data);
    RunResult r = shell(bench, "rd 998 5\ndmp\n");
    EXPECT_EQ(bytesOfDump(r.out), data);
    auto cmds = dataCommands(bench);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cdbLba48(cmds[0]), 998u);
    EXPECT_EQ(cdbCount(cmds[0]), 2u);
}

// A read larger than the host passes at once (max_hw_sectors_kb) goes out in pieces it takes.
TEST(BufferE2E, ReadsLargerThanTheHostTakesAreSplit)
{
    struct Case {
        const char *controller, *line;
        uint64_t lba;
        uint32_t count;
        std::vector<uint32_t> pieces;
        bool dump;  // check every byte the buffer got (small reads only: a line per 16 bytes)
    };
    const Case cases[] = {
        {"class = usb\n", "rd 7 300", 7, 300, {240, 60}, true},         // a bridge's 120 KiB
        {"class = ahci\n", "rd 0 65535", 0, 65535, {65534, 1}, false},  // 32767 KiB
        {"class = ahci\n", "rd 9 65534", 9, 65534, {65534}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = benchWith(kSectors);
        text.replace(text.find("class = ahci\n"), 13, c.controller);
        TestBench bench(text);
        std::vector<uint8_t> data(size_t(c.count) * 512);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + i);
        bench.writeSectors("sda", c.lba, data);
        RunResult r = shell(bench, std::string(c.line) + (c.dump ? "\ndmp\n" : "\n"));
        EXPECT_FALSE(contains(r.out, "Failure")) << r.out;
        std::vector<uint32_t> pieces;
        uint64_t next = c.lba;
        for (const CommandRecord &cmd : dataCommands(bench)) {
            if (cmd.opcode() != 0x25) continue;
            EXPECT_EQ(cdbLba48(cmd), next);
            next += cdbCount(cmd);
            pieces.push_back(cdbCount(cmd));
        }
        EXPECT_EQ(pieces, c.pieces);
        if (c.dump) {
            EXPECT_EQ(bytesOfDump(r.out), data);
        }
    }
}

// Requests the drive or the command form cannot take are refused before anything is sent.
TEST(BufferE2E, BadRequestsAreRefusedWithoutACommand)
{
    struct Case {
        uint64_t sectors;
        const char *line, *message;
    };
    const Case cases[] = {
        {1000, "rd 1000 1", "\n!! Out Of Range LBA Value Specified. Valid Range 0-999 !!\n\n"},
        {1000, "wr 4294967301 1", "\n!! Out Of Range LBA Value Specified. Valid Range 0-999 !!\n\n"},
        {1000, "rd -1 1", "\n!! Out Of Range LBA Value Specified. Valid Range 0-999 !!\n\n"},
        // Above 2 TiB the whole LBA counts: 0x10000000005 is not LBA 5.
        {5000000000, "wr 0x10000000005 1", "Valid Range 0-4999999999 !!\n"},
        {5000000000, "rd 5000000000 1", "Valid Range 0-4999999999 !!\n"},
        {1000, "rd 0 0", "\n!! Invalid Sector Count Value Specified. Non-Zero Value Should Be Specified !!\n"},
        {1000, "wr 0 0", "\n!! Invalid Sector Count Value Specified. Non-Zero Value Should Be Specified !!\n"},
        {1000, "rd 0 -3", "\n!! Invalid Sector Count Value Specified !!\n"},
        {kSectors, "rd 0 65536", "\n!! Sector Count Too Large. At Most 65535 Sectors Can Be Read At Once !!\n"},
        {1000, "rd", "\n!! LBA Value Should Be Specified !!\n!! USAGE: rd <lba> <sc> !!\n"},
        {1000, "rd 5", "\n!! Sector Count Value Should Be Specified !!\n!! USAGE: rd <lba> <sc> !!\n"},
        {1000, "rd x 5", "\n!! Invalid LBA Value Specified !!\n"},
        {1000, "rd 5 x", "\n!! Invalid Sector Count Value Specified !!\n"},
        {1000, "wr", "\n!! LBA Value Should Be Specified !!\n!! USAGE: wr <lba> <sc> !!\n"},
        {1000, "wr 5", "\n!! Sector Count Value Should Be Specified !!\n!! USAGE: wr <lba> <sc> !!\n"},
        {1000, "wr x 1", "\n!! Invalid LBA Value Specified. Numeric Value Should Be Specified !!\n"},
        {1000, "wr 1 x", "\n!! Invalid Sector Count Value Specified. Numeric Value Should Be Specified !!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TestBench bench(benchWith(c.sectors));
        RunResult r = shell(bench, kUnprotect + "fillinc\n" + c.line + "\n");
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_TRUE(dataCommands(bench).empty());
    }
}

TEST(BufferE2E, DriveWithoutCapacityRefusesSectorCommands)
{
    // No user sectors in words 60-61 nor in 100-103: no LBA is valid, and no range can be named.
    TestBench bench(benchWith(1000, "identify_word.60 = 0\nidentify_word.61 = 0\nidentify_word.100 = 0\n"
                                    "identify_word.101 = 0\nidentify_word.102 = 0\nidentify_word.103 = 0\n"));
    RunResult r = shell(bench, kUnprotect + "fillinc\nrd 0 1\nwr 0 1\n");
    const std::string refused = "\n!! Drive Reports A Capacity Of 0 Sectors - Command Refused !!\n";
    size_t first = r.out.find(refused);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(refused, first + 1), std::string::npos) << r.out;
    EXPECT_FALSE(contains(r.out, "Valid Range")) << r.out;
    EXPECT_TRUE(dataCommands(bench).empty());
}

// Selecting a drive without 48-bit addressing after one with it: the old drive's command form
// must not carry over.
TEST(BufferE2E, CommandFormFollowsTheSelectedDrive)
{
    const std::string drive =
        "controller = ahci0\nmodel = Vantrel SSD M300\nfirmware = M3A10100\nsectors = 1000\n";
    TestBench bench("clock = virtual\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
                    "[drive sda]\n" +
                    drive + "port = 0\nserial = VT300A0001234\nwwn = 0x50025F3A1B2C3D4E\n"
                            "[drive sdb]\n" +
                    drive + "port = 1\nserial = VT300A0005678\nwwn = 0x50025F3A1B2C3D4F\n"
                            "identify_word.83 = 0x7000\nidentify_word.86 = 0xB000\n");
    RunResult r = shell(bench, "dev 0\nrd 5 1\ndev 1\nrd 5 1\n" + kUnprotect + "fillinc\nwr 6 1\n");
    std::vector<int> sda, sdb;
    for (const CommandRecord &c : bench.record("sda"))
        if (c.opcode() != 0xEC) sda.push_back(c.opcode());
    for (const CommandRecord &c : bench.record("sdb"))
        if (c.opcode() != 0xEC) sdb.push_back(c.opcode());
    EXPECT_EQ(sda, (std::vector<int>{0x25}));
    EXPECT_EQ(sdb, (std::vector<int>{0xC8, 0xCA})) << r.out;
}

TEST(BufferE2E, LargeDriveSendsEveryLbaBit)
{
    TestBench bench(benchWith(5000000000));
    const uint64_t high = (uint64_t(1) << 32) + 5;
    RunResult r = shell(bench, kUnprotect + "fillinc\nwr " + std::to_string(high) + " 1\nwr 4999999999 9\n" +
                                   "rd " + std::to_string(high) + " 1\ndmp\n");
    EXPECT_EQ(bench.readSectors("sda", high, 1), incrementing());
    EXPECT_EQ(bench.readSectors("sda", 4999999999, 1), incrementing());  // cut to the last sector
    EXPECT_EQ(bench.readSectors("sda", 5, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(bytesOfDump(r.out), incrementing());
    std::vector<uint64_t> lbas;
    for (const CommandRecord &c : dataCommands(bench)) lbas.push_back(cdbLba48(c));
    EXPECT_EQ(lbas, (std::vector<uint64_t>{high, 4999999999, high}));
}

TEST(BufferE2E, IdCopiesTheIdentifyDataIntoTheBuffer)
{
    TestBench bench(benchWith(kSectors));
    RunResult r = shell(bench, "rd 0 2\nid\ndmp\n");
    std::vector<uint8_t> bytes = bytesOfDump(r.out);
    ASSERT_EQ(bytes.size(), 1024u) << r.out;  // no resize: the second sector stays
    std::string modelText;
    for (int w = 27; w < 47; ++w) modelText += char(bytes[2 * w + 1]), modelText += char(bytes[2 * w]);
    EXPECT_EQ(modelText.substr(0, 16), "Vantrel SSD M300");
    uint8_t sum = 0;
    for (int i = 0; i < 512; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    EXPECT_EQ(sum, 0);  // the whole IDENTIFY page, its checksum with it
    EXPECT_EQ(bytes[510], 0xA5);
}

TEST(BufferE2E, SmrddReadsSmartDataIntoA512ByteBuffer)
{
    TestBench bench(benchWith(kSectors));
    RunResult r = shell(bench, "rd 0 4\nsmrdd\ndmp\n");
    EXPECT_FALSE(contains(r.out, "SMART Read Data failed")) << r.out;
    std::vector<uint8_t> bytes = bytesOfDump(r.out);
    ASSERT_EQ(bytes.size(), 512u) << r.out;
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);  // SMART data carries its own checksum
    auto cmds = dataCommands(bench);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[1].opcode(), 0xB0);
    EXPECT_EQ(cmds[1].feature(), 0xD0);

    bench.setFaults("[fault]\ndrive = sda\nopcode = 0xB0\nfeature = 0xD0\neffect = ata 0x04 0x51\n");
    r = shell(bench, "smrdd\n");
    EXPECT_TRUE(contains(r.out, "\n  !! SMART Read Data failed.\n")) << r.out;
}

TEST(BufferE2E, SmrsReportsTheDrivesVerdictAndNeverAssumesNormal)
{
    // Every sense form a SAT layer may answer with carries the verdict.
    for (const char *sense : {"descriptor", "fixed-sat", "fixed-6.1", "fixed-always"}) {
        SCOPED_TRACE(sense);
        TestBench normal(benchWith(kSectors, std::string("sense = ") + sense + "\n"));
        RunResult r = shell(normal, "smrs\n");
        EXPECT_TRUE(contains(r.out, "\n!! NORMAL: Device Is Reporting Normal Operational Condition !!\n")) << r.out;
        TestBench failing(benchWith(kSectors, std::string("sense = ") + sense + "\nsmart_threshold_exceeded = 1\n"));
        r = shell(failing, "smrs\n");
        EXPECT_TRUE(contains(r.out, "\n!! WARNING: Device Is Reporting Early-Warning Failure !!\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "NORMAL")) << r.out;
    }
    // Replies that carry no verdict: never NORMAL, and said so. A STATUS with DF (device fault)
    // or BSY ends the command without ERR, but what it returned does not hold.
    for (const char *sense : {"descriptor", "fixed-sat", "fixed-6.1", "fixed-always"}) {
        for (const char *effect : {"nosense", "ata 0x04 0x51", "ata 0x00 0x70", "ata 0x00 0xd0", "errno EIO", "host 3"}) {
            // A transport failure looks the same in every sense form.
            if (std::string(effect).rfind("ata", 0) != 0 && std::string(sense) != "descriptor") continue;
            SCOPED_TRACE(std::string(sense) + " " + effect);
            TestBench bench(benchWith(kSectors, std::string("sense = ") + sense + "\n"));
            bench.setFaults(std::string("[fault]\ndrive = sda\nopcode = 0xB0\nfeature = 0xDA\neffect = ") + effect + "\n");
            RunResult r = shell(bench, "smrs\n");
            EXPECT_FALSE(contains(r.out, "NORMAL")) << r.out;
            EXPECT_FALSE(contains(r.out, "Early-Warning")) << r.out;
            EXPECT_TRUE(contains(r.out, "\n!! SMART Return Status Failed: The Drive's Verdict Could Not Be Read !!\n"))
                << r.out;
        }
    }
}

}  // namespace

namespace {

struct LogRead {
    int opcode;  // 0x2F READ LOG EXT, 0xB0 SMART READ LOG
    unsigned address, pages;
};

LogRead logReadOf(const CommandRecord &c)
{
    if (c.opcode() == 0x2F) return {0x2F, c.cdb[8], cdbCount(c)};
    return {c.opcode(), c.cdb[8], c.cdb[6]};
}

bool pageChecksumsGood(const std::vector<uint8_t> &bytes)
{
    for (size_t page = 0; page + 512 <= bytes.size(); page += 512) {
        uint8_t sum = 0;
        for (size_t i = 0; i < 512; ++i) sum = static_cast<uint8_t>(sum + bytes[page + i]);
        if (sum != 0) return false;
    }
    return !bytes.empty();
}

TEST(BufferE2E, RdlogReadsWholeLogsByTheirDirectoryCount)
{
    struct Case {
        const char *address;
        unsigned pages;
        std::vector<std::pair<int, unsigned>> reads;  // {opcode, address} after the GPL directory
        bool checksummed;
    };
    const Case cases[] = {
        {"0x03", 2, {{0x2F, 0x03}}, false},
        {"0x11", 1, {{0x2F, 0x11}}, false},
        {"4", 8, {{0x2F, 0x04}}, false},
        // Logs only SMART READ LOG reaches: their pages come from the SMART log directory.
        {"0x01", 1, {{0xB0, 0x00}, {0xB0, 0x01}}, true},
        {"0x02", 2, {{0xB0, 0x00}, {0xB0, 0x02}}, true},
        {"0x06", 1, {{0xB0, 0x00}, {0xB0, 0x06}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        TestBench bench(benchWith(kSectors));
        RunResult r = shell(bench, std::string("rd 0 16\nrdlog ") + c.address + "\ndmp\n");
        char success[100];
        snprintf(success, sizeof success, "\n!! SUCCESS: Read Log Page 0x%.2X. Execute 'dmp' To Check Log Data !!\n\n",
                 static_cast<unsigned>(strtoul(c.address, nullptr, 0)));
        EXPECT_TRUE(contains(r.out, success)) << r.out;
        std::vector<uint8_t> bytes = bytesOfDump(r.out.substr(r.out.find("SUCCESS")));
        EXPECT_EQ(bytes.size(), c.pages * 512u);
        if (c.checksummed) {
            EXPECT_TRUE(pageChecksumsGood(bytes));
        }
        auto cmds = dataCommands(bench);
        ASSERT_EQ(cmds.size(), 2 + c.reads.size());
        LogRead dir = logReadOf(cmds[1]);
        EXPECT_EQ(dir.opcode, 0x2F);
        EXPECT_EQ(dir.address, 0u);
        EXPECT_EQ(dir.pages, 1u);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            LogRead got = logReadOf(cmds[2 + i]);
            EXPECT_EQ(got.opcode, c.reads[i].first);
            EXPECT_EQ(got.address, c.reads[i].second);
            if (c.reads[i].first == 0xB0) {
                EXPECT_EQ(cmds[2 + i].feature(), 0xD5);
            }
        }
        LogRead last = logReadOf(cmds.back());
        EXPECT_EQ(last.pages, c.pages);
        EXPECT_EQ(cmds.back().dxferLen, c.pages * 512u);
        if (last.opcode == 0x2F) {
            EXPECT_EQ(cmds.back().cdb[10], 0);  // from page 0
        }
    }
}

TEST(BufferE2E, RdlogRefusesAndReportsFailures)
{
    struct Case {
        const char *line, *fault, *message;
        size_t commands;  // data commands the drive may receive
    };
    const Case cases[] = {
        {"rdlog", "", "\n!! Log Address Should Be Specified For This Command !!\n!! USAGE: 'rdlog' <log addr> !!\n", 0},
        {"rdlog smart", "",
         "\n!! Log Address Should Be Numeric Value Within Range <00h-FFh> !!\n!! USAGE: 'rdlog' <log addr> !!\n", 0},
        {"rdlog 256", "", "\n!! Log Address Should Be Within Range <00h-FFh> !!\n", 0},
        {"rdlog -1", "", "\n!! Log Address Should Be Within Range <00h-FFh> !!\n", 0},
        {"rdlog 0x80", "",
         "\n!! Log Page Not Supported !!\n!! Please Check The List Of Supported Pages Using 'logs' Command !!\n", 1},
        {"rdlog 0", "",
         "\n!! Log Page Not Supported !!\n!! Please Check The List Of Supported Pages Using 'logs' Command !!\n", 1},
        {"rdlog 0x09", "",
         "\n!! Log Page Not Supported !!\n!! Please Check The List Of Supported Pages Using 'logs' Command !!\n", 2},
        {"rdlog 0xE1", "",
         "\n!! Failed Reading Log Page 0xE1 !!\n!! Please Check If The Page Is Supported using 'logs' Command !!\n", 2},
        {"rdlog 0x11", "[fault]\ndrive = sda\nopcode = 0x2F\neffect = ata 0x04 0x51\n",
         "!! Read LOG_DIRECTORY Failed !!\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TestBench bench(benchWith(kSectors));
        bench.setFaults(c.fault);
        RunResult r = shell(bench, std::string(c.line) + "\n");
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_FALSE(contains(r.out, "SUCCESS")) << r.out;
        EXPECT_EQ(dataCommands(bench).size(), c.commands);
    }
}

}  // namespace
