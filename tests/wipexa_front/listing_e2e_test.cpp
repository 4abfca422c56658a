// wipexa's listing end to end with drives opened at once: a drive that hangs is named as not
// answering and the run goes on without it; a drive another wipexa holds is still left alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;
namespace benches = testsupport::benches;

namespace {

std::string heading(const std::string &node) { return "\n" + node + " Vantrel SSD M300\n "; }

std::string m300(const std::string &id, int port, const std::string &serial)
{
    return benches::driveSection(id, benches::makerM300() + "serial = " + serial + "\nwwn = 0x50025F3A1B2C3D4" + std::to_string(port) + "\n",
                                 port);
}

const std::string kFourDrives = m300("sda", 0, "VTA") + m300("sdb", 1, "VTB") + m300("sdc", 2, "VTC") + m300("sdd", 3, "VTD");

// sdb's IDENTIFY takes a minute: the others are listed and the dialogue goes on long before that,
// and sdb is named where it stands in the list. Choosing it is refused as any unlisted name is.
TEST(WipexaListing, ADriveThatHangsIsNamedAndTheOthersAreListedWithoutIt)
{
    TestBench bench(
        realClock(benchText(kFourDrives + "[fault]\ndrive = sdb\nopcode = 0xEC\neffect = delay 60000\n", "boot = none\n")));
    fill(bench, "sdb", {0});
    RunResult r = bench.runWipexa({"se"}, "/dev/sdb\nN\n", 45);
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 3);  // the name matched no listed drive
    const size_t late = r.out.find("\nThe drive /dev/sdb does not answer; it is not listed.\n");
    ASSERT_NE(late, std::string::npos) << r.out;
    size_t at = late;
    for (const char *node : {"/dev/sda", "/dev/sdc", "/dev/sdd"}) {
        const size_t shown = r.out.find(heading(node), at);
        EXPECT_NE(shown, std::string::npos) << node << "\n"
                                            << r.out;
        at = shown;
    }
    EXPECT_FALSE(contains(r.out, heading("/dev/sdb"))) << r.out;
    EXPECT_TRUE(contains(r.out, "\nInvalid Device\n")) << r.out;
    EXPECT_FALSE(contains(r.out, kConfirm));
    expectUntouched(bench, "sdb", {0});
}

// While one wipexa holds sdb for its job, another lists the three other drives in order, names sdb
// as in use, and sends sdb nothing.
TEST(WipexaListing, ADriveHeldByAnotherWipexaIsLeftOutOfAListingOfMany)
{
    TestBench bench(benchText(kFourDrives, "boot = none\n"));
    const std::string outPath = bench.workDir() + "/first.txt";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t first = spawnWipexa(bench, {"se"}, in, outPath);
    close(in[0]);
    const std::string choice = "/dev/sdb\n";
    ASSERT_EQ(write(in[1], choice.data(), choice.size()), static_cast<ssize_t>(choice.size()));
    auto firstOut = [&outPath] {
        std::ifstream file(outPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    for (int i = 0; i < 3000 && !contains(firstOut(), kConfirm); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(contains(firstOut(), kConfirm)) << firstOut();

    const size_t sent = bench.record("sdb").size();
    RunResult second = bench.runWipexa({"sanitize"}, "/dev/sdb\nN\n");
    EXPECT_EQ(bench.record("sdb").size(), sent);
    const std::string held =
        "\nThe drive /dev/sdb is in use by another wipexa (process " + std::to_string(first) + "); it is not listed.\n";
    size_t at = second.out.find(held);
    ASSERT_NE(at, std::string::npos) << second.out;
    for (const char *node : {"/dev/sda", "/dev/sdc", "/dev/sdd"}) {
        const size_t shown = second.out.find(heading(node), at);
        EXPECT_NE(shown, std::string::npos) << node << "\n"
                                            << second.out;
        at = shown;
    }
    EXPECT_TRUE(contains(second.out, "\nInvalid Device\n")) << second.out;

    // The first one's job goes on as if nobody had looked.
    const std::string rest = "N\nN\n";
    ASSERT_EQ(write(in[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(in[1]);
    int status = -1;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;  // it was answered "N"
    EXPECT_EQ(destructiveCommands(bench.record("sdb")), 0);
}

}  // namespace
