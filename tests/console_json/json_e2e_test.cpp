// "--json": one document on standard output and nothing else, the same data as the text
// reports, valid against the schema it names; errors as an error document with the exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "bench_texts.h"
#include "json_support.h"
#include "test_bench.h"

using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

// The toolkit's version changes with every release; the goldens hold a placeholder.
std::string withoutVersion(const std::string &text)
{
    return std::regex_replace(text, std::regex("\"version\": \"[^\"]*\""), "\"version\": \"VERSION\"");
}

std::string golden(const std::string &name, const std::string &actual)
{
    const std::string path = std::string(VT_SOURCE_DIR) + "/tests/console_json/golden/" + name;
    if (getenv("VT_UPDATE_GOLDEN") && !actual.empty()) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Case {
    const char *golden;
    std::string bench;
    std::string before;  // a shell session run first ("" for none)
    std::vector<std::string> args;
    int exitCode;
};

TEST(JsonReports, GoldenDocumentsValidAgainstTheirSchemas)
{
    const Case cases[] = {
        // The maker's drive holds the system (root on sda1); another maker's drive beside it.
        {"devscan.json", benches::makerAndAnother(), "", {"--json", "-devscan"}, 0},
        {"identify.json", benches::makerAndAnother(), "", {"-ids", "--json"}, 0},
        // A short self-test that failed is in the log the document gives.
        {"smart.json", benches::oneMakerDrive("selftest = fail\n"), "sst\nyes\nq\n", {"--json", "-sa"}, 0},
        {"error.json", benches::ahciMachine() + benches::driveSection("sda", benches::anotherMaker(), 0), "", {"--json", "-ids"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        TestBench bench(c.bench);
        if (!c.before.empty()) {
            ASSERT_EQ(bench.runTorvik({}, c.before).exitCode, 0);
        }
        RunResult r = bench.runTorvik(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_EQ(jsontest::schemaProblem(bench, r.out), "");
        const std::string doc = withoutVersion(r.out);
        EXPECT_EQ(doc, golden(c.golden, doc));
        // The log keeps the text report as ever.
        EXPECT_FALSE(bench.readFile("work/torvik.log").empty());
    }
}

// The operations ask the operator: their questions must reach a terminal, so --json stays with
// the reports.
TEST(JsonReports, RefusedWithAnOperationAndErrorsAreDocuments)
{
    const std::vector<std::string> refused[] = {{"--json", "-se"}, {"--json", "-sanitize", "-ids"}, {"--json"}};
    for (const auto &args : refused) {
        TestBench bench(benches::oneMakerDrive());
        RunResult r = bench.runTorvik(args);
        EXPECT_EQ(r.exitCode, 7) << r.out;
        EXPECT_EQ(jsontest::schemaProblem(bench, r.out), "");
        EXPECT_TRUE(contains(r.out, "\"schema\": \"torvik-error/1\"")) << r.out;
        EXPECT_TRUE(contains(r.out, "\"result\": 7")) << r.out;
        for (const auto &rec : bench.record("sda")) EXPECT_EQ(rec.opcode(), 0xEC) << "only the scan's IDENTIFY";
    }
    // A failure of the run: the SMART data cannot be read.
    TestBench bench(benches::oneMakerDrive("[fault]\ndrive = sda\nopcode = 0xb0\nfeature = 0xd0\ntimes = 0\neffect = errno EIO\n"));
    RunResult r = bench.runTorvik({"--json", "-sa"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(jsontest::schemaProblem(bench, r.out), "");
    EXPECT_TRUE(contains(r.out, "\"error\": \"SMART Read Data failed.\"")) << r.out;
}

// Text from the drive is only ever a string value: odd bytes in its model keep the document valid.
TEST(JsonReports, OddDriveTextStaysAString)
{
    TestBench bench(benches::ahciMachine() +
                    benches::driveSection("sda", benches::makerM300() + "model = Vantrel \"SSD\" \\M300\n", 0));
    RunResult r = bench.runTorvik({"--json", "-devscan"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(jsontest::schemaProblem(bench, r.out), "") << r.out;
    EXPECT_TRUE(contains(r.out, "\"model\": \"Vantrel \\\"SSD\\\" \\\\M300\"")) << r.out;
}

}  // namespace
