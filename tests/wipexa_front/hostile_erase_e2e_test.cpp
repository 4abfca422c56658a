// Every erase flow on a drive whose answer to one command goes astray, for every command of the
// flow in turn: the answer is lost (the drive ran the command), repeated (the drive ran it twice)
// or garbled (garbage data, or a random answer from a drive the command never reached). Whatever
// happens, wipexa ends with what the drive says, or says that the outcome is unknown: it never
// claims an erase the drive did not do, a failure of an erase it did, or stays silent about a
// password it left.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

const std::initializer_list<uint64_t> kLbas = {0, 4096, 500118191};
const std::string kPsid = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

std::string driveState(const TestBench &bench, const std::string &key)
{
    std::ifstream in(bench.dir() + "/drives/sda/state.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

bool allErased(const TestBench &bench)
{
    for (uint64_t lba : kLbas)
        if (!allZero(bench.readSectors("sda", lba, 1))) return false;
    return true;
}

bool allUntouched(const TestBench &bench)
{
    uint8_t seed = 0;
    for (uint64_t lba : kLbas)
        if (bench.readSectors("sda", lba, 1) != pattern(seed++)) return false;
    return true;
}

// What a run said of the erase.
enum class Said { Nothing,
                  Done,
                  Failed,
                  Unknown };

struct Flow {
    const char *command;
    std::string keys, script;
    const char *done, *failed, *unknown;
    // Whether what the drive holds now agrees with what was said.
    std::function<void(const TestBench &, Said, const std::string &out)> check;
};

Said said(const Flow &f, const std::string &out)
{
    const bool done = contains(out, f.done), failed = contains(out, f.failed), unknown = contains(out, f.unknown);
    EXPECT_LE(done + failed + unknown, 1) << out;
    return done ? Said::Done : failed ? Said::Failed
                           : unknown  ? Said::Unknown
                                      : Said::Nothing;
}

// The effects each command meets in turn; garbled answers alternate between garbage data from the
// drive and a random answer from a drive never reached.
std::vector<std::string> effectsFor(size_t index)
{
    return {"lost", "repeat", index % 2 ? "random " + std::to_string(index) : "garbage"};
}

// Part `part` of `parts` of the commands (every parts-th one), so that a long flow's runs can be
// spread over several tests.
void runEveryFault(const Flow &flow, size_t part = 0, size_t parts = 1)
{
    // The commands of a clean run, from the fresh look at the chosen drive (its second IDENTIFY) on.
    TestBench clean(oneMakerDrive(flow.keys));
    fill(clean, "sda", kLbas);
    RunResult cleanRun = clean.runWipexa({flow.command}, flow.script);
    ASSERT_TRUE(contains(cleanRun.out, flow.done)) << cleanRun.out;
    const std::vector<CommandRecord> rec = clean.record("sda");
    size_t first = 0;
    for (int identifies = 0; first < rec.size(); ++first)
        if (rec[first].opcode() == 0xEC && ++identifies == 2) break;
    ASSERT_LT(first, rec.size());
    for (size_t index = first + part; index < rec.size(); index += parts) {
        // The read-back's sector reads and writes (thousands) are faulted in a test of their own.
        if (rec[index].opcode() == 0x25 || rec[index].opcode() == 0x35) continue;
        for (const std::string &effect : effectsFor(index)) {
            SCOPED_TRACE("command " + std::to_string(index) + " (" + std::to_string(rec[index].opcode()) + "), " + effect);
            TestBench bench(oneMakerDrive(flow.keys, "[fault]\ndrive = sda\nskip = " + std::to_string(index) +
                                                         "\neffect = " + effect + "\n"));
            fill(bench, "sda", kLbas);
            RunResult r = bench.runWipexa({flow.command}, flow.script);
            ASSERT_FALSE(r.timedOut) << r.out;
            // Success only when the drive's outcome was; refused (3) or failed (4) otherwise.
            const Said s = said(flow, r.out);
            if (s == Said::Done)
                EXPECT_EQ(r.exitCode, 0) << r.out;
            else
                EXPECT_TRUE(r.exitCode == 3 || r.exitCode == 4) << r.exitCode << r.out;
            flow.check(bench, s, r.out);
        }
    }
}

TEST(WipexaHostileDrive, SecureErase)
{
    runEveryFault({"se", "", "/dev/sda\nY\nN\n", "\nSecure Erase Done successfully\n", "\nsecure erase Failed\n",
                   "\nSecure Erase outcome unknown\n", [](const TestBench &bench, Said s, const std::string &out) {
                       const bool enabled = word(bench.identify("sda"), 128) & 0x0002;
                       if (s == Said::Done) {
                           EXPECT_TRUE(allErased(bench)) << out;
                           EXPECT_FALSE(enabled) << out;
                       }
                       if (s == Said::Failed || s == Said::Nothing) {
                           EXPECT_TRUE(allUntouched(bench)) << out;
                       }
                       // A password the drive keeps is named to the operator.
                       if (enabled) {
                           EXPECT_TRUE(contains(out, "user password qvz482")) << out;
                       }
                       if (s == Said::Nothing) {
                           EXPECT_FALSE(enabled) << out;
                       }
                   }});
}

void checkSanitize(const TestBench &bench, Said s, const std::string &out)
{
    const std::string phase = driveState(bench, "san_phase");
    switch (s) {
    case Said::Done:
        EXPECT_EQ(phase, "done") << out;
        EXPECT_TRUE(allErased(bench)) << out;
        break;
    case Said::Failed:
        // The drive says it failed, or it never started one.
        if (phase != "failed") {
            EXPECT_NE(phase, "running") << out;
            EXPECT_NE(phase, "done") << out;
            EXPECT_TRUE(allUntouched(bench)) << out;
        }
        break;
    case Said::Nothing:
        EXPECT_TRUE(phase.empty() || phase == "idle") << out;
        EXPECT_TRUE(allUntouched(bench)) << out;
        break;
    case Said::Unknown:
        break;
    }
}

TEST(WipexaHostileDrive, SanitizeBlockErase)
{
    runEveryFault({"sanitize", "sanitize_seconds = 3\n", "/dev/sda\nY\nN\n", "\nSanitize Done successfully\n",
                   "\nSanitize Failed\n", "\nSanitize outcome unknown", checkSanitize});
}

TEST(WipexaHostileDrive, SanitizeOverwrite)
{
    runEveryFault({"sanitize", "sanitize = overwrite\nsanitize_seconds = 3\n", "/dev/sda\nY\nN\n",
                   "\nSanitize Done successfully\n", "\nSanitize Failed\n", "\nSanitize outcome unknown", checkSanitize});
}

TEST(WipexaHostileDrive, SanitizeCryptoScramble)
{
    runEveryFault({"sanitize", "sanitize = crypto\nsanitize_seconds = 3\n", "/dev/sda\nY\nN\n",
                   "\nSanitize Done successfully\n", "\nSanitize Failed\n", "\nSanitize outcome unknown", checkSanitize});
}

Flow cryptoErase()
{
    return {"psid", "opal = 1\n", "/dev/sda\nY\n" + kPsid + "\nN\n", "Crypto Erase Done successfully\n",
            "\nCrypto Erase Failed", "\nCrypto Erase outcome unknown",
            [](const TestBench &bench, Said s, const std::string &out) {
                const bool reverted = driveState(bench, "tcg_reverts") == "1";
                if (s == Said::Done) {
                    EXPECT_TRUE(reverted) << out;
                    EXPECT_TRUE(allErased(bench)) << out;
                }
                if (s == Said::Failed || s == Said::Nothing) {
                    EXPECT_FALSE(reverted) << out;
                    EXPECT_TRUE(allUntouched(bench)) << out;
                }
                EXPECT_EQ(driveState(bench, "tcg_session"), "") << "no session left open\n"
                                                                << out;
            }};
}

// The crypto erase sends many TCG commands: its runs are spread over three tests.
TEST(WipexaHostileDrive, CryptoEraseFirstThird) { runEveryFault(cryptoErase(), 0, 3); }
TEST(WipexaHostileDrive, CryptoEraseSecondThird) { runEveryFault(cryptoErase(), 1, 3); }
TEST(WipexaHostileDrive, CryptoEraseLastThird) { runEveryFault(cryptoErase(), 2, 3); }

}  // namespace
