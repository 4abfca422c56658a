// Every command of torvik's security erase, sanitize and firmware downloads, one at a time, under
// every way an answer can go astray: lost before the drive (errno, host status, time-out, a
// drive that vanishes), lost after the drive ran the command (driver status, no sense, a
// hot-plug right after it), garbled (garbage data, a random answer), an earlier command's
// deferred error, a drive that answers GOOD without doing anything, and a plain refusal. Each
// run must end with what the drive's state bears out, or say that the outcome is unknown (exit
// 21): never a success the drive did not have, never a failure it did not have, and never a
// password left on the drive without a word.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

constexpr int kOutcomeUnknown = 21;
const char kNewRevision[] = "M3A10200";
const uint64_t kDataLbas[] = {0, 1000, 1999999};

uint16_t word(const std::vector<uint8_t> &id, unsigned n) { return static_cast<uint16_t>(id[2 * n] | id[2 * n + 1] << 8); }

std::string revisionOf(const TestBench &tb)
{
    std::vector<uint8_t> id = tb.identify("sda");
    std::string rev;
    for (unsigned w = 23; w < 27 && id.size() >= 512; ++w) rev += {static_cast<char>(id[2 * w + 1]), static_cast<char>(id[2 * w])};
    return rev;
}

bool dataGone(const TestBench &tb)
{
    for (uint64_t lba : kDataLbas)
        for (uint8_t b : tb.readSectors("sda", lba, 1))
            if (b) return false;
    return true;
}

struct Flow {
    const char *name;
    std::string driveKeys;
    std::vector<std::string> args;
    std::function<bool(const TestBench &)> done;  // the drive's state shows the operation done
};

const Flow kFlows[] = {
    // No sanitize to fall back on: the exit status is the security erase's own.
    {"se", "sanitize = none\n", {"-s", "-se"}, dataGone},
    {"sanitize", "sanitize = block\nsanitize_seconds = 6\n", {"-s", "-sanitize"}, dataGone},
    {"ffu", "microcode_offsets = 0\n", {"-ffu", "IMAGE"}, [](const TestBench &tb) { return revisionOf(tb) == kNewRevision; }},
    {"ffuseg", "microcode_max_blocks = 16\n", {"-ffuseg", "IMAGE"}, [](const TestBench &tb) { return revisionOf(tb) == kNewRevision; }},
};

const char *const kFaultKinds[] = {
    "errno EIO",
    "host 3",
    "timeout",
    "vanish",
    "replug",
    "driver 6",
    "nosense",
    "hotplug",
    "garbage",
    "random 7",
    "deferred",
    "ignored",
    "ata 0x04 0x51",
};

// The machine runs from a live image: "-s" asks nothing of a drive no system stands on.
std::string benchFor(const Flow &f, const std::string &faults = "")
{
    return benches::ahciMachine("boot = none\n") +
           benches::driveSection("sda", benches::makerM300(2000000) + f.driveKeys + faults, 0);
}

RunResult run(const Flow &f, TestBench &tb)
{
    std::vector<uint8_t> sector(512, 0x5A);
    for (uint64_t lba : kDataLbas) tb.writeSectors("sda", lba, sector);
    std::vector<std::string> args = f.args;
    for (std::string &a : args)
        if (a == "IMAGE") {
            std::vector<uint8_t> image = drivesim::makeFirmwareImage(kNewRevision, 40 * 512);
            tb.writeFile("fw.bin", std::string(image.begin(), image.end()));
            a = tb.dir() + "/fw.bin";
        }
    return tb.runTorvik(args, "", 120);
}

// One command of the clean run: the fault rule that hits it and only it.
struct Target {
    int opcode, feature;
    unsigned skip;
};

std::vector<Target> targetsOf(const std::vector<CommandRecord> &rec)
{
    std::vector<Target> out;
    // The first two commands are the scan's and the selection's IDENTIFY.
    for (size_t i = 2; i < rec.size(); ++i) {
        unsigned earlier = 0;
        for (size_t j = 0; j < i; ++j) earlier += rec[j].opcode() == rec[i].opcode() && rec[j].feature() == rec[i].feature();
        out.push_back({rec[i].opcode(), rec[i].feature(), earlier});
    }
    return out;
}

std::string faultRule(const Target &t, const char *kind)
{
    char text[200];
    snprintf(text, sizeof text, "[fault]\ndrive = sda\nopcode = 0x%02x\nfeature = %d\nskip = %u\neffect = %s\n", t.opcode,
             t.feature, t.skip, kind);
    return text;
}

// What the operator was told against what the drive did.
void judge(const Flow &f, const TestBench &tb, const RunResult &r, const std::string &where)
{
    ASSERT_FALSE(r.timedOut) << where << "\n"
                             << r.out;
    ASSERT_EQ(r.signal, 0) << where << "\n"
                           << r.err;
    const bool done = f.done(tb);
    const std::string &out = r.out;
    if (r.exitCode == 0) {
        EXPECT_TRUE(done) << where << ": success the drive did not have\n"
                          << out;
    } else if (r.exitCode == kOutcomeUnknown) {
        EXPECT_TRUE(contains(out, "UNKNOWN") || contains(out, "unknown")) << where << ": exit 21 without a word\n"
                                                                          << out;
    } else {
        EXPECT_FALSE(done) << where << ": failure (exit " << r.exitCode << ") the drive did not have\n"
                           << out;
    }
    if (contains(out, "COMPLETE!") || contains(out, "completed successfully")) {
        EXPECT_TRUE(done) << where << ": success said\n"
                          << out;
    }
    if (contains(out, "FAILED!") || contains(out, "Firmware update process failed")) {
        EXPECT_FALSE(done) << where << ": failure said\n"
                           << out;
    }
    std::vector<uint8_t> id = tb.identify("sda");
    if (id.size() >= 512 && (word(id, 128) & 0x0002)) {
        EXPECT_TRUE(contains(out, "Lock At Its Next Power-On")) << where << ": password left without a word\n"
                                                                << out;
    }
}

class LostAnswers : public ::testing::TestWithParam<Flow> {};

TEST_P(LostAnswers, EveryCommandUnderEveryFaultEndsWithTheDrivesOutcomeOrUnknown)
{
    const Flow &f = GetParam();
    std::vector<Target> targets;
    {
        TestBench clean(benchFor(f));
        RunResult r = run(f, clean);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        ASSERT_TRUE(f.done(clean));
        targets = targetsOf(clean.record("sda"));
        ASSERT_GE(targets.size(), 1u);
    }
    for (const Target &t : targets) {
        for (const char *kind : kFaultKinds) {
            TestBench tb(benchFor(f, faultRule(t, kind)));
            RunResult r = run(f, tb);
            char where[120];
            snprintf(where, sizeof where, "%s: command %02Xh/%02Xh #%u, %s", f.name, t.opcode, t.feature, t.skip, kind);
            judge(f, tb, r, where);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, LostAnswers, ::testing::ValuesIn(kFlows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
