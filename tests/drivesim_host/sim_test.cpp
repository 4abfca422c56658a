// The *-sim programs: option handling and a first end-to-end run on a bench.
#include <filesystem>

#include "host_test_support.h"

using namespace drivesim;
using namespace drivesim::hosttest;
using drivesim::e2e::RunResult;

namespace {

// The ATA drives appear by model and path, while the SCSI disk does not appear. The record still
// shows every drive got IDENTIFY (0xEC) first.
TEST(TorvikSim, DevscanListsTheBenchDrivesAndLogsInTheWorkDir)
{
    OpenBench b;
    RunResult r = b.tb.runTorvik({"-devscan"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char *text : {"Vantrel SSD M300", "Orbis 860 EVO 500GB", "Vantrel SSD M310", "/dev/sda", "/dev/sdc"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n"
                                                       << r.out;
    EXPECT_EQ(r.out.find("ST600MM0009"), std::string::npos) << "a SCSI disk answers no IDENTIFY";
    EXPECT_TRUE(b.tb.exists("work/torvik.log"));
    // Discovery sent IDENTIFY to every disk, the SCSI disk included.
    for (const char *drive : {"sda", "sdb", "sdc", "sdd"}) {
        auto rec = b.tb.record(drive);
        ASSERT_FALSE(rec.empty()) << drive;
        EXPECT_EQ(rec.front().opcode(), 0xEC) << drive;
    }
}

// Only checks that uid 0 succeeds and that uid 1000 produces different output.
TEST(TorvikSim, UidOptionIsWhatTheDoorReports)
{
    OpenBench b;
    RunResult root = b.tb.runTorvik({"--uid", "0", "-devscan"});
    RunResult user = b.tb.runTorvik({"--uid", "1000", "-devscan"});
    EXPECT_EQ(root.exitCode, 0);
    EXPECT_NE(user.out + user.err, root.out + root.err) << "a non-root user is refused";
}

// A missing bench directory and --bench with no value both end with exit code 2, run from "/".
TEST(SimPrograms, BadBenchOrOptionsStopBeforeTheProgram)
{
    RunResult missing = e2e::runProgram(e2e::buildPath("torvik-sim"), {"--bench", "/nonexistent/bench"}, "", "/");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot open bench"), std::string::npos);
    RunResult noDir = e2e::runProgram(e2e::buildPath("wipexa-sim"), {"--bench"}, "", "/");
    EXPECT_EQ(noDir.exitCode, 2);
}

}  // namespace
