// Read-back verification end to end: a drive that answers every erase as done and keeps its data
// is caught under every method, also when it held nothing before; a drive that erases passes.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
