// The test support as torvik's tests use it: the named benches, whole runs, the in-process bench
// and the scripted door.
#include <gtest/gtest.h>

#include <string>

#include "bench_texts.h"
#include "discovery.h"
#include "drivestate.h"
#include "in_process_bench.h"
#include "scripted_door.h"
#include "test_bench.h"

namespace benches = testsupport::benches;
using testsupport::contains;
using testsupport::TestBench;

namespace {

// Every named bench lays out, and torvik lists its drives where the name says they are.
TEST(TestSupportTorvik, NamedBenchesHoldTheirDrives)
{
    // Each case is a bench text with the model expected at /dev/sda and /dev/sdb. A null model
    // means that node must not appear in the output at all.
    const struct {
        std::string text;
        const char *sda, *sdb;  // model at each node, null when none
    } cases[] = {
        {benches::oneMakerDrive(), "Vantrel SSD M300", nullptr},
        {benches::makerAndAnother(), "Vantrel SSD M300", "Orbis 860 EVO 500GB"},
        {benches::anotherAndMaker(), "Orbis 860 EVO 500GB", "Vantrel SSD M300"},
        {benches::ahciMachine() + benches::driveSection("sda", benches::opalM310(), 0), "Vantrel SSD M310", nullptr},
    };
    for (const auto &c : cases) {
        TestBench bench(c.text);
        auto r = bench.runTorvik({"-devscan"});
        ASSERT_EQ(r.exitCode, 0) << c.text << r.out;
        // Both nodes are checked in every case, including the ones with a null model.
        for (const auto &[node, model] : {std::pair{"/dev/sda", c.sda}, std::pair{"/dev/sdb", c.sdb}}) {
            if (!model) {
                EXPECT_FALSE(contains(r.out, node)) << r.out;
                continue;
            }
            size_t at = r.out.find(node);
            ASSERT_NE(at, std::string::npos) << r.out;
            // The model is searched for starting at the beginning of the line that holds the node,
            // so it has to come before or after the node on that line, not on an earlier one.
            EXPECT_TRUE(contains(r.out.substr(r.out.rfind('\n', at) + 1, at), model)) << r.out;
        }
        // The log can hold earlier lines, so only its tail, as long as stdout, must equal what
        // this run printed.
        EXPECT_EQ(bench.torvikLog().substr(bench.torvikLog().size() - r.out.size()), r.out);
        // Each case builds a fresh bench, so exactly one IDENTIFY (ECh) reaching sda means the
        // scan sent it once.
        EXPECT_EQ(bench.countOpcode("sda", 0xEC), 1);
    }
}

TEST(TestSupportTorvik, InProcessBenchSelectsAndRuns)
{
    testsupport::TorvikBench bench(benches::oneMakerDrive());
    ASSERT_TRUE(bench.select());
    // Captures what torvik logs for the idData of the drive that select() picked.
    std::string line = testsupport::captureTorvikLog([] { VtrlPrintIdInfoSummary(idData); });
    EXPECT_EQ(line, "Model[Vantrel SSD M300] - F/W[M3A10100] - S/N[VT300A0001234]\n\n");
    EXPECT_EQ(bench.countOpcode("sda", 0xEC), 1);
    // A failed select of a node the bench lacks must leave deviceFd at -1.
    EXPECT_FALSE(bench.select("/dev/sdz"));
    EXPECT_EQ(deviceFd, -1);

    auto run = bench.runMain({"-devscan"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(contains(run.out, "/dev/sda")) << run.out;
    // On a bench fresh for this run, the whole log equals stdout.
    EXPECT_EQ(bench.torvikLog(), run.out);
}

TEST(TestSupportTorvik, ScriptedDoorAnswersPerNodeAndRecords)
{
    testsupport::ScriptedDoor door;
    door.addController("0000:00:1f.2", 0x010601);
    testsupport::IdentifyProfile profile;
    profile.serial = "SCRIPTED1";
    // Port 1 and host 2 place the drive under the controller. The drive answers IDENTIFY with the
    // profile's data and aborts anything else.
    door.addAtaDrive("0000:00:1f.2", 1, 2, "sdb", testsupport::identifyDrive(testsupport::makeIdentify(profile)));
    door.bindTorvik();
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    ASSERT_EQ(numDevices, 1u);
    EXPECT_STREQ(devList[0].serialStr, "SCRIPTED1");
    EXPECT_STREQ(devList[0].devPath, "/dev/sdb");
    // A single recorded request shows that discovery sent only IDENTIFY: cdb[14] is the ATA
    // command byte of the 16-byte pass-through, and 512 bytes is one sector.
    ASSERT_EQ(door.record.size(), 1u);
    EXPECT_EQ(door.record[0].node, "/dev/sdb");
    EXPECT_EQ(door.record[0].cdb[14], 0xEC);
    EXPECT_EQ(door.record[0].length, 512u);
}

}  // namespace
