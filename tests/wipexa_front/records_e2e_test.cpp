// Erase records end to end on bench drives: one per attempt, whatever its outcome, valid against
// the schema in the repository and carrying its own digest; an incomplete one before the erase
// is sent; a records directory that cannot be written stops the run before any drive is touched.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records_support.h"
#include "wipexa_e2e.h"

using namespace wipexa_e2e;
using namespace wipexa_records;

namespace {

namespace fs = std::filesystem;

const std::string kAbortErase = "[fault]\ndrive = sda\nopcode = 0xF4\neffect = ata 0x04 0x51\n";

TEST(WipexaRecords, EveryAttemptLeavesOneValidRecord)
{
    const std::string psid = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    struct Case {
        const char *what;
        std::string bench;
        std::string command, script;
        int status;
        std::string outcome, driveOutcome, method, category, confirmation;
    } cases[] = {
        {"secure erase", oneMakerDrive(), "se", "/dev/sda\nY\nN\n", 0, "erased", "done", "SECURITY ERASE UNIT", "Clear",
         "Y"},
        {"sanitize", oneMakerDrive(), "sanitize", "/dev/sda\nY\nN\n", 0, "erased", "done", "SANITIZE BLOCK ERASE EXT",
         "Purge", "Y"},
        {"sanitize by overwrite", oneMakerDrive("sanitize = overwrite\n"), "sanitize", "/dev/sda\nY\nN\n", 0, "erased",
         "done", "SANITIZE OVERWRITE EXT", "Purge", "Y"},
        {"crypto erase", oneMakerDrive("opal = 1\n"), "psid", "/dev/sda\nY\n" + psid + "\nN\n", 0, "erased", "done",
         "TCG Revert", "Purge", "Y"},
        {"declined", oneMakerDrive(), "se", "/dev/sda\nN\n", 2, "declined", "not sent", "SECURITY ERASE UNIT", "Clear",
         "N"},
        {"the end of input at the question", oneMakerDrive(), "sanitize", "/dev/sda\n", 2, "declined", "not sent",
         "SANITIZE", "Purge", "end of input"},
        {"the boot drive", benchText(kMakerSda + kOtherSdc, "boot = sda1\n"), "se", "/dev/sda\nY\nN\n", 3, "refused",
         "failed: Not allowed in boot device.", "SECURITY ERASE UNIT", "Clear", "Y"},
        {"an aborted erase", oneMakerDrive("", kAbortErase), "se", "/dev/sda\nY\nN\n", 4, "failed", "failed",
         "SECURITY ERASE UNIT", "Clear", "Y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(c.bench);
        RunResult r = bench.runWipexa({c.command}, c.script);
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        const std::vector<std::string> json = recordFiles(bench, ".json"), text = recordFiles(bench, ".txt");
        ASSERT_EQ(json.size(), 1u) << r.out;
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(fs::path(json[0]).filename().string(), "VT300A0001234-20260101T000000Z.json");
        EXPECT_EQ(fs::path(text[0]).stem(), fs::path(json[0]).stem());
        EXPECT_EQ(checkRecords(json), "");
        const std::string record = slurp(json[0]);
        EXPECT_EQ(member(record, "outcome"), c.outcome) << record;
        EXPECT_EQ(member(record, "drive_outcome").rfind(c.driveOutcome, 0), 0u) << record;
        EXPECT_EQ(member(record, "command"), c.method) << record;
        EXPECT_EQ(member(record, "category"), c.category) << record;
        EXPECT_EQ(member(record, "confirmation"), c.confirmation) << record;
        EXPECT_EQ(member(record, "node"), "/dev/sda");
        EXPECT_EQ(member(record, "serial", "drive"), "VT300A0001234");
        EXPECT_EQ(member(record, "wwn"), "0x50025F3A1B2C3D4E");
        EXPECT_EQ(member(record, "capacity_bytes"), "256060514304");
        EXPECT_EQ(member(record, "drive_shown"), "Drive /dev/sda  Model: Vantrel SSD M300  Serial Number: VT300A0001234");
        EXPECT_EQ(member(record, "hostname"), "bench");
        EXPECT_EQ(member(record, "kernel"), "6.1.0-bench-amd64");
        EXPECT_TRUE(contains(slurp(text[0]), "Outcome:            " + c.outcome + "\n")) << slurp(text[0]);
        if (c.outcome == "refused") {
            EXPECT_TRUE(contains(record, "\"warnings\": [\"This is a boot Device. Your System will crash\"")) << record;
        }
    }
}

// A run under --yes records that nobody was asked, and its records are as valid as the dialogue's,
// for the drive it erased and for the one it refused.
TEST(WipexaRecords, AnUnattendedRunsRecordsAreValid)
{
    TestBench bench(benchText(kMakerSda + kMakerSdb + "sanitize = none\n" + kOtherSdc));
    RunResult r = bench.runWipexa({"sanitize", "--yes", "--device", "/dev/sda", "--device", "/dev/sdb"});
    EXPECT_EQ(r.exitCode, 3) << r.out;
    const std::vector<std::string> json = recordFiles(bench, ".json");
    ASSERT_EQ(json.size(), 2u) << r.out;
    EXPECT_EQ(checkRecords(json), "");
    std::vector<std::string> outcomes;
    for (const std::string &path : json) {
        const std::string record = slurp(path);
        EXPECT_EQ(member(record, "confirmation"), "--yes") << record;
        outcomes.push_back(member(record, "node") + " " + member(record, "outcome"));
    }
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"/dev/sda erased", "/dev/sdb refused"}));
}

// The machine is named by its SMBIOS System Information: maker, product and serial number; a
// machine whose firmware gives no serial has none in the record, nor a host name when the
// kernel was never given one.
TEST(WipexaRecords, TheHostIsNamedByItsFirmwareTables)
{
    const struct {
        const char *what;
        std::string keys, serial, serialLine, hostName;
    } cases[] = {
        {"a serial number", "system_serial = CZ-2041-77Q\n", "CZ-2041-77Q", "Host serial:        CZ-2041-77Q\n",
         "bench"},
        {"no serial number, no host name", "system_serial =\nhostname = (none)\n", "null",
         "Host serial:        -\n", "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestBench bench(benchText(kMakerSda + kOtherSdc, "boot = sdc1\nsystem_manufacturer = Kestrel Computing\n"
                                                         "system_product = Bay Server 12\n" +
                                                             c.keys));
        RunResult r = bench.runWipexa({"se"}, "/dev/sda\nN\n");
        const std::vector<std::string> json = recordFiles(bench, ".json"), text = recordFiles(bench, ".txt");
        ASSERT_EQ(json.size(), 1u) << r.out;
        const std::string record = slurp(json[0]);
        EXPECT_EQ(member(record, "manufacturer", "host"), "Kestrel Computing") << record;
        EXPECT_EQ(member(record, "product", "host"), "Bay Server 12");
        EXPECT_EQ(member(record, "serial", "host"), c.serial);
        EXPECT_EQ(member(record, "hostname"), c.hostName);
        EXPECT_EQ(checkRecords(json), "");
        const std::string person = slurp(text[0]);
        EXPECT_TRUE(contains(person, "Host:               Kestrel Computing Bay Server 12\n")) << person;
        EXPECT_TRUE(contains(person, c.serialLine)) << person;
    }
}

// A firmware revision shorter than its field: the drive pads it with blanks, the record does not.
TEST(WipexaRecords, TheDrivesTextsAreRecordedWithoutTheirPadding)
{
    std::string sda = kMakerSda;
    sda.replace(sda.find("firmware = M3A10100"), 19, "firmware = M3CR046");
    TestBench bench(benchText(sda + kOtherSdc));
    RunResult r = bench.runWipexa({"se"}, "/dev/sda\nN\n");
    const std::vector<std::string> json = recordFiles(bench, ".json"), text = recordFiles(bench, ".txt");
    ASSERT_EQ(json.size(), 1u) << r.out;
    const std::string record = slurp(json[0]);
    EXPECT_EQ(member(record, "firmware"), "M3CR046") << record;
    EXPECT_EQ(member(record, "model", "drive"), "Vantrel SSD M300");
    EXPECT_EQ(member(record, "serial", "drive"), "VT300A0001234");
    EXPECT_TRUE(contains(slurp(text[0]), "Firmware:           M3CR046\n")) << slurp(text[0]);
}

// Two attempts on the same drive within the same second keep two records.
TEST(WipexaRecords, ASecondAttemptInTheSameSecondDoesNotReplaceTheFirst)
{
    TestBench bench(oneMakerDrive("", kAbortErase));
    RunResult r = bench.runWipexa({"se"}, "/dev/sda\nY\nY\n/dev/sda\nY\nN\n");
    const std::vector<std::string> json = recordFiles(bench, ".json");
    ASSERT_EQ(json.size(), 2u) << r.out;
    EXPECT_EQ(fs::path(json[1]).filename().string(), "VT300A0001234-20260101T000000Z.json");
    EXPECT_EQ(fs::path(json[0]).filename().string(), "VT300A0001234-20260101T000000Z-2.json");
    EXPECT_EQ(member(slurp(json[1]), "outcome"), "failed");
    EXPECT_EQ(member(slurp(json[0]), "outcome"), "erased");
    EXPECT_EQ(checkRecords(json), "");
    EXPECT_EQ(r.exitCode, 4);
}

TEST(WipexaRecords, ADirectoryThatCannotBeWrittenStopsTheRunBeforeAnyDrive)
{
    TestBench bench(oneMakerDrive());
    fill(bench, "sda", {0});
    bench.writeFile("work/a-file", "not a directory\n");
    for (const std::string &dir : {std::string("a-file"), std::string("missing/records")}) {
        SCOPED_TRACE(dir);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"se", "--records", dir}, std::vector<std::string>{"sanitize", "--records=" + dir}}) {
            RunResult r = bench.runWipexa(args, "/dev/sda\nY\nN\n");
            EXPECT_EQ(r.exitCode, 3);
            EXPECT_TRUE(contains(r.out, "\nThe erase records directory " + dir + " cannot be written (")) << r.out;
            EXPECT_FALSE(contains(r.out, kNameQuestion)) << r.out;
        }
    }
    EXPECT_TRUE(bench.record("sda").empty());
    expectUntouched(bench, "sda", {0});
    // A records option without its directory is a usage error.
    EXPECT_EQ(bench.runWipexa({"se", "--records"}, "").exitCode, 1);
    // Given, it is where the records go; the serial number argument keeps its place.
    RunResult r = bench.runWipexa({"se", "--records", "audit", "VT300A0001234"}, "/dev/sda\nN\n");
    EXPECT_TRUE(contains(r.out, "created is: VT300A0001234\n")) << r.out;
    EXPECT_EQ(recordFiles(bench, ".json", "audit").size(), 1u);
    EXPECT_TRUE(recordFiles(bench, ".json").empty());
}

// A power loss while the drive erases (here the process killed outright): the record written
// before the erase was sent is there, marked incomplete.
TEST(WipexaRecords, APowerLossDuringTheEraseLeavesTheIncompleteRecord)
{
    TestBench bench(realClock(oneMakerDrive()));
    Interrupted run = runAndSignal(bench, {"se"}, "/dev/sda\nY\nN\n", SIGKILL, [](const std::vector<CommandRecord> &rec) {
        // The command before the erase unit: the kill lands before it or while it runs.
        return countCommand(rec, 0xF3) > 0;
    });
    ASSERT_TRUE(run.readyBeforeEnd) << run.out;
    ASSERT_TRUE(WIFSIGNALED(run.status));
    const std::vector<std::string> json = recordFiles(bench, ".json");
    ASSERT_EQ(json.size(), 1u);
    const std::string record = slurp(json[0]);
    EXPECT_EQ(member(record, "outcome"), "incomplete") << record;
    EXPECT_EQ(member(record, "ended"), "null");
    EXPECT_EQ(member(record, "drive_outcome"), "sent; no outcome recorded");
    EXPECT_EQ(checkRecords(json), "");
    // No temporary file is left where a reader would take it for a record.
    EXPECT_EQ(recordFiles(bench, ".txt").size(), 1u);
}

// A stop while the drive sanitizes waits for its outcome, and the final record is written
// before wipexa ends by the signal.
TEST(WipexaRecords, AStopDuringTheSanitizeStillLeavesTheFinalRecord)
{
    TestBench bench(realClock(oneMakerDrive("sanitize_seconds = 2\n")));
    Interrupted run = runAndSignal(bench, {"sanitize"}, "/dev/sda\nY\nN\n", SIGTERM,
                                   [](const std::vector<CommandRecord> &rec) { return countCommand(rec, 0xB4, 0x12) > 0; });
    ASSERT_TRUE(run.readyBeforeEnd) << run.out;
    EXPECT_TRUE(WIFSIGNALED(run.status) || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGTERM))
        << run.status;
    EXPECT_TRUE(contains(run.out, "\nSanitize Done successfully\n")) << run.out;
    const std::vector<std::string> json = recordFiles(bench, ".json");
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(member(slurp(json[0]), "outcome"), "erased");
    EXPECT_EQ(checkRecords(json), "");
}

}  // namespace
