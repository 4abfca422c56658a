// Read-back verification end to end: a drive that answers every erase as done and keeps its data
// is caught under every method, also when it held nothing before; a drive that erases passes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records_support.h"
#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

namespace fs = std::filesystem;

std::string onlyRecord(const TestBench &bench)
{
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(fs::path(bench.workDir()) / "wipexa-records"))
        if (entry.path().extension() == ".json") found.push_back(entry.path());
    if (found.size() != 1) return "";
    std::ifstream in(found[0]);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string verification(const std::string &record)
{
    const size_t at = record.find("\"verification\": ");
    return at == std::string::npos ? "" : record.substr(at, record.find('}', at) - at + 1);
}

struct Method {
    const char *what, *command, *keys, *script;
};

const std::string kPsid = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const Method kMethods[] = {
    {"security erase", "se", "", "/dev/sda\nY\nN\n"},
    {"sanitize block erase", "sanitize", "", "/dev/sda\nY\nN\n"},
    {"sanitize overwrite", "sanitize", "sanitize = overwrite\n", "/dev/sda\nY\nN\n"},
    {"sanitize crypto scramble", "sanitize", "sanitize = crypto\n", "/dev/sda\nY\nN\n"},
    {"crypto erase", "psid", "opal = 1\n", "/dev/sda\nY\n0123456789ABCDEFGHIJKLMNOPQRSTUV\nN\n"},
};

TEST(WipexaVerify, ADriveThatErasesIsVerified)
{
    for (const Method &m : kMethods) {
        SCOPED_TRACE(m.what);
        TestBench bench(oneMakerDrive(m.keys));
        fill(bench, "sda", {0, 4096, 500118191});
        RunResult r = bench.runWipexa({m.command}, m.script);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "none holds what was written before the erase: verified.\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "not verified")) << r.out;
        const std::string record = onlyRecord(bench);
        EXPECT_TRUE(contains(record, "\"outcome\": \"erased\"")) << record;
        EXPECT_TRUE(contains(verification(record), "\"result\": \"passed\"")) << record;
        EXPECT_TRUE(contains(verification(record), "\"failed_lbas\": []")) << record;
        expectErased(bench, "sda", {0, 4096, 500118191});
    }
}

// A drive whose state after the erase says erased but which kept its data. Whatever it held, an
// empty drive included: the markers written right before the erase are still there afterwards,
// and the run says so.
TEST(WipexaVerify, ADriveThatKeepsItsDataIsNotVerifiedUnderEveryMethod)
{
    for (bool filled : {false, true}) {
        for (const Method &m : kMethods) {
            SCOPED_TRACE(std::string(m.what) + (filled ? ", data on the drive" : ", an empty drive"));
            TestBench bench(oneMakerDrive(std::string(m.keys) + "erase_keeps_data = 1\n"));
            if (filled) fill(bench, "sda", {0, 4096, 500118191});
            RunResult r = bench.runWipexa({m.command}, m.script);
            EXPECT_EQ(r.exitCode, 5) << r.out;
            EXPECT_TRUE(contains(r.out, "the erase is not verified.\n")) << r.out;
            const std::string record = onlyRecord(bench);
            EXPECT_TRUE(contains(record, "\"outcome\": \"not-verified\"")) << record;
            const std::string v = verification(record);
            EXPECT_TRUE(contains(v, "\"result\": \"failed\"")) << v;
            // Every sampled block still holds its marker: the first and last LBAs among them.
            EXPECT_TRUE(contains(v, "\"failed_lbas\": [0, 1, 2,")) << v.substr(0, 300);
            EXPECT_TRUE(contains(v, ", 500118191]")) << v.substr(v.size() > 300 ? v.size() - 300 : 0);
        }
    }
}

// A drive that answers the erase as done and changes nothing, not even its state: the state read
// afterwards already shows nothing was erased (failed, 4), and what the markers replaced is back.
TEST(WipexaVerify, ADriveThatLiesIsFailedAndItsDataPutBack)
{
    for (const Method &m : kMethods) {
        SCOPED_TRACE(m.what);
        TestBench bench(oneMakerDrive(std::string(m.keys) + "erase_lies = 1\n"));
        fill(bench, "sda", {0, 4096, 500118191});
        RunResult r = bench.runWipexa({m.command}, m.script);
        EXPECT_EQ(r.exitCode, 4) << r.out;
        EXPECT_FALSE(contains(r.out, "Done successfully")) << r.out;
        EXPECT_TRUE(contains(onlyRecord(bench), "\"outcome\": \"failed\"")) << onlyRecord(bench);
        expectUntouched(bench, "sda", {0, 4096, 500118191});
    }
}

// The read-back's own reads and writes failing, at the first, a spread and the last of them,
// before and after the erase: an erase that kept its data is never called verified, one that
// erased is verified or, when a block could not be shown erased, not verified; the run always ends.
TEST(WipexaVerify, FaultsOnTheReadBackNeverVerifyWhatWasNotShown)
{
    // The sample's commands: 160 reads and as many writes before the erase, 160 reads after.
    const struct {
        int opcode;
        int skip;
    } where[] = {{0x25, 0}, {0x25, 80}, {0x25, 160}, {0x25, 250}, {0x35, 0}, {0x35, 159}};
    for (bool keeps : {false, true}) {
        for (const auto &w : where) {
            for (const char *effect : {"ata 0x40 0x51", "lost"}) {
                SCOPED_TRACE(std::string(keeps ? "keeps its data, " : "erases, ") + std::to_string(w.opcode) + " skip " +
                             std::to_string(w.skip) + ", " + effect);
                TestBench bench(oneMakerDrive(keeps ? "erase_keeps_data = 1\n" : "",
                                              "[fault]\ndrive = sda\nopcode = " + std::to_string(w.opcode) +
                                                  "\nskip = " + std::to_string(w.skip) + "\neffect = " + effect + "\n"));
                RunResult r = bench.runWipexa({"sanitize"}, "/dev/sda\nY\nN\n");
                ASSERT_FALSE(r.timedOut);
                // The fault did hit one of the read-back's commands.
                int faulted = 0;
                for (const CommandRecord &c : bench.record("sda")) faulted += c.opcode() == w.opcode && c.fault != "-";
                EXPECT_EQ(faulted, 1);
                EXPECT_TRUE(contains(r.out, "\nSanitize Done successfully\n")) << r.out;
                if (keeps) {
                    EXPECT_EQ(r.exitCode, 5) << r.out;
                } else {
                    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 5) << r.exitCode << r.out;
                    EXPECT_EQ(r.exitCode == 0, contains(r.out, ": verified.\n")) << r.out;
                }
            }
        }
    }
}

// A drive that keeps its data and whose blocks can be neither read nor written: the sample knows
// nothing of them before the erase, so blocks unreadable after a block erase prove nothing.
TEST(WipexaVerify, BlocksNeverReadNorMarkedBeforeABlockEraseAreNotVerified)
{
    const std::string unreadable = "[fault]\ndrive = sda\nopcode = 37\ntimes = 0\neffect = ata 0x40 0x51\n"
                                   "[fault]\ndrive = sda\nopcode = 53\ntimes = 0\neffect = ata 0x40 0x51\n";
    TestBench bench(oneMakerDrive("erase_keeps_data = 1\n", unreadable));
    RunResult r = bench.runWipexa({"sanitize"}, "/dev/sda\nY\nN\n");
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(contains(r.out, "\nSanitize Done successfully\n")) << r.out;
    EXPECT_EQ(r.exitCode, 5) << r.out;
    EXPECT_FALSE(contains(r.out, ": verified.\n")) << r.out;
}

// A small drive (32 MiB) read back whole.
constexpr uint64_t kSmallDrive = 65536;

std::string smallDrive(const std::string &keys)
{
    return benchText(testsupport::benches::driveSection("sda", testsupport::benches::makerM300(kSmallDrive) + keys, 0) +
                     kOtherSdc);
}

// The reads after the erase command: every block once, none longer than a MiB.
void expectEveryBlockReadOnce(const std::vector<CommandRecord> &record, const std::string &what)
{
    std::vector<int> seen(kSmallDrive, 0);
    bool afterErase = false;
    for (const CommandRecord &c : record) {
        const int op = c.opcode();
        if (op == 0xF4 || (op == 0xB4 && c.feature() != 0 && c.feature() != 0x00) || op == 0x5E) afterErase = true;
        if (!afterErase || op != 0x25) continue;
        const uint64_t lba = uint64_t(c.cdb[7]) << 40 | uint64_t(c.cdb[9]) << 32 | uint64_t(c.cdb[11]) << 24 |
                             uint64_t(c.cdb[8]) << 16 | uint64_t(c.cdb[10]) << 8 | c.cdb[12];
        const unsigned count = unsigned(c.cdb[5]) << 8 | c.cdb[6];
        EXPECT_LE(count, 2048u) << what;
        for (unsigned k = 0; k < count && lba + k < kSmallDrive; ++k) ++seen[lba + k];
    }
    // The sample's blocks are read once more by the sample's own rules: at least once each.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << what;
}

TEST(WipexaVerifyFull, EveryBlockIsReadBackAfterAGoodErase)
{
    for (const Method &m : kMethods) {
        SCOPED_TRACE(m.what);
        TestBench bench(smallDrive(m.keys));
        fill(bench, "sda", {0, 30000, kSmallDrive - 1});
        RunResult r = bench.runWipexa({m.command, "--verify", "full"}, m.script);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\nRead back: every block of the drive (65536), none holds what was written before "
                                    "the erase: verified.\n"))
            << r.out;
        const std::string v = verification(onlyRecord(bench));
        EXPECT_TRUE(contains(v, "\"result\": \"passed\"")) << v;
        EXPECT_TRUE(contains(v, "\"scope\": \"full\", \"blocks_read\": 65536, \"failed_count\": 0")) << v;
        expectEveryBlockReadOnce(bench.record("sda"), m.what);
    }
}

// A drive that keeps its data: every marker is still there. The record counts them all and lists
// the first thousand.
TEST(WipexaVerifyFull, ADriveThatKeepsItsDataFailsWithTheFailedBlocksCounted)
{
    TestBench bench(smallDrive("erase_keeps_data = 1\n"));
    RunResult r = bench.runWipexa({"sanitize", "--verify=full"}, "/dev/sda\nY\nN\n");
    EXPECT_EQ(r.exitCode, 5) << r.out;
    EXPECT_TRUE(contains(r.out, " of 65536 blocks still hold what was written before the erase, or cannot be read (the "
                                "first at LBA 0): the erase is not verified.\n"))
        << r.out;
    const std::string record = onlyRecord(bench);
    const std::string v = verification(record);
    EXPECT_TRUE(contains(v, "\"result\": \"failed\"")) << v;
    const size_t sampledAt = v.find("\"blocks_sampled\": ") + 18;
    const std::string sampled = v.substr(sampledAt, v.find(',', sampledAt) - sampledAt);
    EXPECT_TRUE(contains(v, "\"failed_count\": " + sampled + "}")) << v;
    const size_t listAt = v.find("\"failed_lbas\": [");
    const std::string list = v.substr(listAt, v.find(']', listAt) - listAt);
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 999) << list;
    EXPECT_TRUE(contains(list, "[0, 1, 2,")) << list;
    EXPECT_TRUE(contains(record, "\"outcome\": \"not-verified\""));
    EXPECT_EQ(wipexa_records::checkRecords({(std::filesystem::path(bench.workDir()) / "wipexa-records").string() + "/" +
                                            "VT300A0001234-20260101T000000Z.json"}),
              "");
    // Only the verification's scope is asked for: anything else is a usage error.
    EXPECT_EQ(bench.runWipexa({"se", "--verify", "most"}, "").exitCode, 1);
    EXPECT_EQ(bench.runWipexa({"se", "--verify"}, "").exitCode, 1);
}

// A drive of 4096-byte logical sectors (64 MiB): the markers and the reads are whole sectors of
// its own length, so a good erase is verified and a drive that keeps its data is not, by the
// sample and by the whole-drive read.
TEST(WipexaVerify4Kn, SectorsOfTheDrivesOwnLength)
{
    constexpr uint64_t kSectors = 16384;
    const struct {
        const char *what, *command, *keys, *script;
        bool full;
        int status;
    } cases[] = {
        {"security erase", "se", "", "/dev/sda\nY\nN\n", false, 0},
        {"sanitize block erase", "sanitize", "", "/dev/sda\nY\nN\n", false, 0},
        {"sanitize overwrite, every block", "sanitize", "sanitize = overwrite\n", "/dev/sda\nY\nN\n", true, 0},
        {"a drive that keeps its data", "se", "erase_keeps_data = 1\n", "/dev/sda\nY\nN\n", false, 5},
        {"a drive that keeps its data, every block", "sanitize", "erase_keeps_data = 1\n", "/dev/sda\nY\nN\n", true,
         5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(benchText(
            testsupport::benches::driveSection("sda",
                                               testsupport::benches::makerM300(kSectors) +
                                                   "logical_sector_size = 4096\n" + c.keys,
                                               0) +
            kOtherSdc));
        std::vector<std::string> args = {c.command};
        if (c.full) args.insert(args.end(), {"--verify", "full"});
        RunResult r = bench.runWipexa(args, c.script);
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        EXPECT_EQ(contains(r.out, ": verified.\n"), c.status == 0) << r.out;
        if (c.full && c.status == 0) {
            EXPECT_TRUE(contains(r.out, "every block of the drive (16384)")) << r.out;
        }
        const std::string record = onlyRecord(bench);
        EXPECT_TRUE(contains(record, "\"capacity_bytes\": 67108864, \"logical_sector_size\": 4096")) << record;
        if (c.status == 5) {
            EXPECT_TRUE(contains(verification(record), "\"failed_lbas\": [0, 1, 2,")) << record;
        }
        // Every read and write of the sample moves whole sectors of 4096 bytes.
        for (const CommandRecord &cmd : bench.record("sda"))
            if (cmd.opcode() == 0x25 || cmd.opcode() == 0x35) {
                const unsigned count = unsigned(cmd.cdb[5]) << 8 | cmd.cdb[6];
                EXPECT_EQ(cmd.dxferLen, count * 4096u);
            }
    }
}

}  // namespace
