// Every torvik command, from the command line and in the shell, against a drive that answers
// garbage from its first command or only after the first few (the bench's `random` fault, with
// `skip`): each run must end by itself with a message and an exit status, never with a crash, a
// sanitizer report or a hang, and no success may be reported that the drive's answers do not
// bear out (checked against the command record).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "drive/microcode.h"
#include "test_bench.h"

using drivesim::CommandRecord;
using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

std::string benchText(unsigned skip, unsigned seed)
{
    return benches::ahciMachine() + benches::driveSection("sda", benches::makerM300(2000000) + "dco = 1\n", 0) +
           "[drive sdb]\ncontroller = ahci0\nport = 1\nmodel = Orbis 860 EVO\nserial = S3Z1NB0K123456\n"
           "wwn = 0x5002538E40A1B2C3\n"
           "[fault]\ndrive = sda\ntimes = 0\nskip = " +
           std::to_string(skip) + "\neffect = random " + std::to_string(seed) + "\n";
}

struct Regs;
Regs registers(const CommandRecord &r);
bool goodStatus(uint8_t status);

// The drive did what it was asked: GOOD with all the data, or, for a command that asks for the
// returned registers (CK_COND), those registers with a good STATUS.
bool clean(const CommandRecord &r);

const CommandRecord *last(const std::vector<CommandRecord> &rec, int opcode, int feature = -1)
{
    const CommandRecord *found = nullptr;
    for (const CommandRecord &r : rec)
        if (r.opcode() == opcode && (feature < 0 || r.feature() == feature)) found = &r;
    return found;
}

bool lastClean(const std::vector<CommandRecord> &rec, int opcode, int feature = -1)
{
    const CommandRecord *r = last(rec, opcode, feature);
    return r && clean(*r);
}

// STATUS with DF or BSY set, and a sanitize whose completion fixed sense cannot show, are no
// success either; but torvik still judges STATUS by ERR alone and takes such a sanitize as done.
// Until it does not, the sweep holds it to what it checks today: set true when it does.
constexpr bool kStrictStatus = true;

// The registers a CHECK CONDITION carried, read independently of torvik's reader: descriptor
// 09h anywhere in the descriptor list; fixed sense as SAT-4 places them (VALID set, or a STATUS
// in byte 4), where only COUNT UPPER NONZERO tells of COUNT 15:8; or fixed sense as older kernels
// place them (no VALID, bytes 3-6 zero, STATUS in byte 9), which tells nothing of COUNT 15:8.
struct Regs {
    bool found = false;
    uint8_t status = 0;
    uint16_t count = 0;
    bool countUpperKnown = false;
    uint64_t lba = 0;
};

Regs registers(const CommandRecord &r)
{
    Regs g;
    const std::vector<uint8_t> &s = r.sense;
    if (r.status != 0x02 || s.size() < 8) return g;
    auto at = [&](size_t i) -> uint8_t { return i < std::min<size_t>(s.size(), 8u + s[7]) ? s[i] : 0; };
    uint8_t code = s[0] & 0x7F;
    if (code == 0x72 || code == 0x73) {
        size_t end = std::min<size_t>(s.size(), 8u + s[7]);
        for (size_t p = 8; p + 2 <= end; p += 2u + s[p + 1]) {
            if (s[p] != 0x09 || s[p + 1] < 0x0C || p + 14 > end) continue;
            g.found = true;
            g.status = s[p + 13];
            g.count = static_cast<uint16_t>(s[p + 4] << 8 | s[p + 5]);
            g.countUpperKnown = true;
            g.lba = uint64_t(s[p + 7]) | uint64_t(s[p + 9]) << 8 | uint64_t(s[p + 11]) << 16;
            return g;
        }
        return g;
    }
    if (code != 0x70 && code != 0x71) return g;
    bool valid = s[0] & 0x80;
    bool older = !valid && !at(3) && !at(4) && !at(5) && !at(6) && at(9);
    if (older) {
        g.found = true;
        g.status = at(9);
        g.count = at(11);
        g.lba = uint64_t(at(17)) | uint64_t(at(18)) << 8 | uint64_t(at(19)) << 16;
    } else if (at(4)) {
        g.found = true;
        g.status = at(4);
        g.count = static_cast<uint16_t>(at(6) | ((at(8) & 0x40) ? 0x8000 : 0));  // COUNT UPPER NONZERO
        g.countUpperKnown = (at(8) & 0x40) != 0;
        g.lba = uint64_t(at(9)) | uint64_t(at(10)) << 8 | uint64_t(at(11)) << 16;
    }
    return g;
}

bool goodStatus(uint8_t status) { return (status & (kStrictStatus ? 0xA1 : 0x01)) == 0; }

bool clean(const CommandRecord &r)
{
    if (r.err || r.hostStatus || (r.driverStatus & ~0x08) || r.resid) return false;
    bool ckCond = r.cdb.size() > 2 && r.cdb[0] == 0x85 && (r.cdb[2] & 0x20);
    if (r.status == 0) return true;
    if (!ckCond || r.status != 0x02) return false;
    Regs g = registers(r);
    return g.found && goodStatus(g.status);
}

// The revision every sweep's image carries.
const char kNewRevision[] = "M3A10200";

// A download the drive took: it runs the image's revision now, whatever its answers were.
bool downloadEarned(const TestBench &tb)
{
    std::vector<uint8_t> id = tb.identify("sda");
    if (id.size() < 512) return false;
    std::string revision;
    for (unsigned w = 23; w < 27; ++w) revision += {static_cast<char>(id[2 * w + 1]), static_cast<char>(id[2 * w])};
    return revision == kNewRevision;
}

// A sanitize the drive said it finished without error: the last SANITIZE STATUS returned
// registers with a good STATUS, no sanitize running (LBA 15:0 FFFFh) and completion in COUNT
// (where the sense form carries COUNT 15:8).
bool sanitizeEarned(const std::vector<CommandRecord> &rec)
{
    const CommandRecord *r = last(rec, 0xB4);
    if (!r || r->feature() != 0x00) return false;
    Regs g = registers(*r);
    if (!g.found || !goodStatus(g.status) || (g.lba & 0xFFFF) != 0xFFFF) return false;
    if (g.countUpperKnown && !(g.count & 0x8000)) return false;
    return g.countUpperKnown || !kStrictStatus;
}

struct Case {
    std::string name;
    std::vector<std::string> args;  // empty: the shell
    std::string input;
};

// The first success the operator is told of (by exit status or message) that the drive's
// answers do not bear out, or "".
std::string unearnedSuccess(const Case &c, const RunResult &run, const std::vector<CommandRecord> &rec,
                            const TestBench &tb)
{
    const std::string &out = run.out;
    bool shell = c.args.empty();
    bool exitOk = !shell && run.exitCode == 0;
    auto has = [&](const char *arg) {
        for (const std::string &a : c.args)
            if (a == arg) return true;
        return false;
    };
    if (exitOk && has("-ids") && !lastClean(rec, 0xEC)) return "IDENTIFY summary over a failed IDENTIFY";
    if (exitOk && has("-trim")) {
        if (!last(rec, 0x06)) return "TRIM reported done without a TRIM";
        for (const CommandRecord &r : rec)
            if (r.opcode() == 0x06 && !clean(r)) return "TRIM reported done after a failed TRIM";
    }
    if (exitOk && has("-sanitize") && !sanitizeEarned(rec)) return "sanitize reported done";
    if (exitOk && has("-se") && !lastClean(rec, 0xF4) && !sanitizeEarned(rec)) return "erase reported done";
    if (exitOk && (has("-ffu") || has("-ffuseg")) && !downloadEarned(tb)) return "download reported done";
    if (contains(out, "Issuing Sanitize Device Command....COMPLETE!") && !sanitizeEarned(rec))
        return "sanitize COMPLETE!";
    if (contains(out, "Security Erase [<=") && contains(out, " min]...COMPLETE!") && !lastClean(rec, 0xF4))
        return "security erase COMPLETE!";
    if (contains(out, "** PASS **") && !lastClean(rec, 0xB0, 0xD4)) return "self-test PASS";
    if (contains(out, "completed successfully") && !downloadEarned(tb)) return "download completed";
    if (contains(out, "SUCCESS: Read Log Page") && (rec.empty() || !clean(rec.back()))) return "log read SUCCESS";
    if (contains(out, "NORMAL: Device Is Reporting Normal")) {
        const CommandRecord *r = last(rec, 0xB0, 0xDA);
        Regs g = r ? registers(*r) : Regs{};
        if (!g.found || !goodStatus(g.status) || ((g.lba >> 8) & 0xFFFF) != 0xC24F) return "SMART status NORMAL";
    }
    return "";
}

void checkRun(const Case &c, const TestBench &tb, const RunResult &run, unsigned skip, unsigned seed)
{
    std::string where = c.name + " skip=" + std::to_string(skip) + " seed=" + std::to_string(seed);
    ASSERT_FALSE(run.timedOut) << where << ": did not end\n"
                               << run.out.substr(0, 4000);
    ASSERT_EQ(run.signal, 0) << where << ": killed by signal\n"
                             << run.err;
    ASSERT_FALSE(contains(run.err, "Sanitizer")) << where << "\n"
                                                 << run.err;
    ASSERT_FALSE(run.out.empty()) << where;
    std::vector<CommandRecord> rec = tb.record("sda");
    const std::string &out = run.out;
    if (c.args.empty()) {
        EXPECT_EQ(run.exitCode, 0) << where;
    } else {
        static const std::set<int> known = {0, 1, 2, 6, 7, 8, 10, 11, 12, 19, 20, 21, 255};
        EXPECT_TRUE(known.count(run.exitCode)) << where << ": exit " << run.exitCode;
        // The status of an outcome the drive did not let the tool read comes with the words.
        if (run.exitCode == 21) {
            EXPECT_TRUE(contains(out, "UNKNOWN") || contains(out, "nknown")) << where << out;
        }
        bool said = out.find_first_not_of(" \t\r\n") != std::string::npos;
        EXPECT_TRUE(run.exitCode == 0 || said) << where << ": failed without a word";
    }
    std::string unearned = unearnedSuccess(c, run, rec, tb);
    if (!unearned.empty()) {
        std::string lines;
        for (const CommandRecord &r : rec) lines += drivesim::formatRecord(r) + "\n";
        ADD_FAILURE() << where << ": " << unearned << "\n"
                      << out << "\n"
                      << lines;
    }
}

// GARBAGE_SEEDS=N (default 4) and GARBAGE_FIRST_SEED widen the sweep for a long campaign.
unsigned envNumber(const char *name, unsigned fallback)
{
    const char *v = getenv(name);
    return v && *v ? static_cast<unsigned>(strtoul(v, nullptr, 10)) : fallback;
}

void sweep(const Case &c)
{
    const std::vector<unsigned> skips = {0, 1, 2, 3, 5, 8};
    unsigned first = envNumber("GARBAGE_FIRST_SEED", 1), seeds = envNumber("GARBAGE_SEEDS", 4);
    for (unsigned seed = first; seed < first + seeds; ++seed) {
        for (unsigned skip : skips) {
            TestBench tb(benchText(skip, seed));
            std::vector<std::string> args = c.args;
            for (std::string &a : args)
                if (a == "IMAGE") {
                    a = tb.dir() + "/fw.bin";
                    std::vector<uint8_t> image = drivesim::makeFirmwareImage(kNewRevision, 40 * 512);
                    tb.writeFile("fw.bin", std::string(image.begin(), image.end()));
                }
            std::string input = c.input;
            size_t at = input.find("IMAGE");
            if (at != std::string::npos) {
                std::vector<uint8_t> image = drivesim::makeFirmwareImage(kNewRevision, 40 * 512);
                tb.writeFile("fw.bin", std::string(image.begin(), image.end()));
                input.replace(at, 5, "../fw.bin");  // from the work directory, in the shell's characters
            }
            RunResult run = tb.runTorvik(args, input, 60);
            checkRun(c, tb, run, skip, seed);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class GarbageDrive : public ::testing::TestWithParam<Case> {};

TEST_P(GarbageDrive, EndsWithAMessageAndNoUnearnedSuccess) { sweep(GetParam()); }

const Case kCommandLine[] = {
    {"devscan", {"-devscan"}, ""},
    {"ids", {"-ids"}, ""},
    {"ids_by_index", {"-d", "0", "-ids"}, ""},
    {"ids_by_serial", {"-dev", "VT300A0001234", "-ids"}, ""},
    {"se", {"-se"}, "yes\nyes\n"},
    {"se_silent", {"-s", "-se"}, ""},
    {"sanitize", {"-sanitize"}, "yes\n"},
    {"sanitize_silent", {"-s", "-sanitize"}, ""},
    {"trim", {"-s", "-trim"}, "yes\n"},
    {"ffu", {"-ffu", "IMAGE"}, ""},
    {"ffuseg", {"-ffuseg", "IMAGE"}, ""},
};
INSTANTIATE_TEST_SUITE_P(CommandLine, GarbageDrive, ::testing::ValuesIn(kCommandLine),
                         [](const auto &info) { return info.param.name; });

// Each shell session selects the maker's drive (the only supported one) and ends with quit; a
// command that tells of a success is the session's last, so that the record's last command of
// its kind is the one the claim rests on.
const Case kShell[] = {
    {"ids", {}, "ids\nidc\nquit\n"},
    {"dco", {}, "dco\nquit\n"},
    {"sa", {}, "sa\nquit\n"},
    {"sst", {}, "sst\nyes\nquit\n"},
    {"est", {}, "est\nyes\nquit\n"},
    {"logs", {}, "logs\na\n\n0x06\n\nq\nquit\n"},
    {"smrs", {}, "smrs\nquit\n"},
    {"smrdd", {}, "smrdd\ndmp\nquit\n"},
    {"id", {}, "id\ndmp\nquit\n"},
    {"rd", {}, "rd 0 8\ndmp\nrd 1999990 20\nquit\n"},
    {"wr", {}, "fillinc\nwp 0\nyes\nwr 100 3\nquit\n"},
    {"rdlog", {}, "rdlog 0x11\nquit\n"},
    {"rdlog_smart", {}, "rdlog 0x06\nquit\n"},
    {"se", {}, "se\nyes\nyes\nquit\n"},
    {"sanitize", {}, "sanitize\nyes\nquit\n"},
    {"ffu", {}, "ffu IMAGE\nquit\n"},
    {"ffuseg", {}, "ffuseg IMAGE\nquit\n"},
    {"selection", {}, "devscan\nlist\ndev 0\nids\ndev 1\ncls\nahci\nquit\n"},
};
INSTANTIATE_TEST_SUITE_P(Shell, GarbageDrive, ::testing::ValuesIn(kShell),
                         [](const auto &info) { return info.param.name; });

}  // namespace

namespace {

std::vector<std::string> recordLines(const TestBench &tb)
{
    std::vector<std::string> lines;
    for (const CommandRecord &r : tb.record("sda")) lines.push_back(drivesim::formatRecord(r));
    return lines;
}

// The same seed gives the same answers in a fresh bench, so a failure found in a sweep can be
// run again; another seed gives other answers.
TEST(GarbageDriveBench, AnswersAreReproducibleBySeed)
{
    auto run = [](unsigned seed) {
        TestBench tb(benchText(2, seed));  // the scan's and the selection's IDENTIFY answer well
        tb.runTorvik({}, "ids\nsa\nlogs\na\n\nq\nrd 0 8\nsmrs\nquit\n", 60);
        return recordLines(tb);
    };
    unsigned seed = 7;
    std::vector<std::string> first = run(seed);
    ASSERT_GT(first.size(), 3u);
    EXPECT_EQ(run(seed), first);
    EXPECT_NE(run(seed + 1), first);
}

}  // namespace
