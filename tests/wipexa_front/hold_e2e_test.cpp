// Two wipexa processes on one drive: the first holds it from the operator's choice to the job's
// outcome; the second, reaching the drive by the same name, by another path or under a new name
// after a hot-plug, is refused with a message before any question, and never sends the drive
// anything that changes it.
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

namespace {

// wipexa-sim in the background, its input a pipe the test writes to as the operator would.
class Operator {
public:
    Operator(const TestBench &bench, const std::vector<std::string> &args) : outPath_(bench.workDir() + "/a.txt")
    {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = spawnWipexa(bench, args, in, outPath_);
        close(in[0]);
        input_ = in[1];
    }
    ~Operator()
    {
        if (input_ >= 0) close(input_);
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    void type(const std::string &text)
    {
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "input";
    }
    std::string out() const
    {
        std::ifstream file(outPath_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Waits up to 15 s for the text in the output.
    bool waitFor(const std::string &text) const
    {
        for (int i = 0; i < 3000; ++i) {
            if (contains(out(), text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Closes the input and waits for the end; the exit status.
    int finish()
    {
        close(input_);
        input_ = -1;
        int status = -1;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return status;
    }

private:
    std::string outPath_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
};

std::string inUse(const std::string &node, pid_t holder)
{
    return "\nThe drive " + node + " is in use by another wipexa (process " + std::to_string(holder) +
           "); nothing was done. Choose it again when that one has finished.\n";
}

const char kAnotherSe[] = "\nDo you want to Secure Erase another drive (Y/N)?";

// sdb is sda's drive reached by a second path: the same model, serial number and WWN.
const std::string kSecondPath = testsupport::benches::driveSection("sdb", testsupport::benches::makerM300(), 1);

}  // namespace

TEST(WipexaTwoProcesses, TheSecondIsRefusedByNameAndByAnotherPathUntilTheFirstHasFinished)
{
    TestBench bench(oneMakerDrive("", kSecondPath));
    fill(bench, "sda", {0, 4096});
    fill(bench, "sdb", {0, 4096});
    Operator first(bench, {"se"});
    first.type("/dev/sda\n");
    ASSERT_TRUE(first.waitFor(kConfirm)) << first.out();

    // At the node the first holds it, the drive is not even asked anything: it is left out of
    // the listing. By its other path it is listed, and refused when chosen.
    const std::string notListed = "\nThe drive /dev/sda is in use by another wipexa (process " +
                                  std::to_string(first.pid()) + "); it is not listed.\n";
    const size_t sent = bench.record("sda").size();
    for (const char *node : {"/dev/sda", "/dev/sdb"}) {
        SCOPED_TRACE(node);
        for (const char *command : {"se", "sanitize"}) {
            RunResult second = bench.runWipexa({command}, std::string(node) + "\nY\nN\n");
            EXPECT_TRUE(contains(second.out, notListed)) << second.out;
            if (std::string(node) == "/dev/sdb") {
                EXPECT_TRUE(contains(second.out, inUse(node, first.pid())));
            }
            EXPECT_FALSE(contains(second.out, kConfirm));
            // The first one's job never made this one ask for a password nobody set.
            EXPECT_FALSE(contains(second.out, "password"));
        }
    }
    EXPECT_EQ(bench.record("sda").size(), sent);
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
    EXPECT_EQ(destructiveCommands(bench.record("sdb")), 0);

    first.type("Y\nN\n");
    EXPECT_EQ(first.finish(), 0);
    EXPECT_TRUE(contains(first.out(), "\nSecure Erase Done successfully\n")) << first.out();
    EXPECT_TRUE(contains(first.out(), ": verified.\n" + std::string(kAnotherSe))) << first.out();
    expectErased(bench, "sda", {0, 4096});
    expectUntouched(bench, "sdb", {0, 4096});
    EXPECT_EQ(countCommand(bench.record("sda"), 0xF4), 1);

    // Once the first has finished, the drive is anyone's again.
    RunResult later = bench.runWipexa({"se"}, "/dev/sdb\nN\n");
    EXPECT_TRUE(contains(later.out, kConfirm)) << later.out;
    EXPECT_FALSE(contains(later.out, "in use"));
}

// A hot-plug while the first holds the drive gives it another name (and other device numbers):
// still the same drive.
TEST(WipexaTwoProcesses, ADriveRenamedByAHotPlugIsStillHeld)
{
    TestBench bench(oneMakerDrive("", kMakerSdb));
    // The commands the listing sends to sda, so that the hot-plug comes right after the first's
    // own look at the chosen drive.
    bench.runWipexa({"se"}, "");
    const int listing = countCommand(bench.record("sda"), 0xEC);
    bench.setFaults("[fault]\ndrive = sda\nopcode = 0xEC\nskip = " + std::to_string(listing) +
                    "\neffect = hotplug sde\n");
    Operator first(bench, {"sanitize"});
    first.type("/dev/sda\n");
    ASSERT_TRUE(first.waitFor(kConfirm)) << first.out();
    ASSERT_EQ(bench.nodeName("sda"), "sde");
    RunResult second = bench.runWipexa({"se"}, "/dev/sde\nY\nN\n");
    EXPECT_TRUE(contains(second.out, inUse("/dev/sde", first.pid()))) << second.out;
    EXPECT_FALSE(contains(second.out, kConfirm));
    first.type("N\n");
    const int status = first.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;  // declined
    EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
}

// The hold lasts to the job's outcome: a drive sanitizing for the first is refused to the second
// at every point of it, and it gets exactly one sanitize.
TEST(WipexaTwoProcesses, ADriveBusyWithTheFirstsSanitizeIsRefusedToTheSecond)
{
    TestBench bench(realClock(oneMakerDrive("sanitize_seconds = 3\n")));
    Operator first(bench, {"sanitize"});
    first.type("/dev/sda\nY\n");
    ASSERT_TRUE(first.waitFor("\nSanitize for /dev/sda")) << first.out();
    for (int i = 0; i < 600 && countCommand(bench.record("sda"), 0xB4, 0x12) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(countCommand(bench.record("sda"), 0xB4, 0x12), 1);
    for (const char *command : {"sanitize", "se", "psid"}) {
        RunResult second = bench.runWipexa({command}, "/dev/sda\nY\nN\n");
        EXPECT_TRUE(contains(second.out, "\nThe drive /dev/sda is in use by another wipexa (process " +
                                             std::to_string(first.pid()) + "); it is not listed.\n"))
            << command << second.out;
        EXPECT_FALSE(contains(second.out, kConfirm));
    }
    EXPECT_FALSE(contains(first.out(), "Sanitize Done")) << "the refusals came while the first was still at work";
    first.type("N\n");
    EXPECT_EQ(first.finish(), 0);
    EXPECT_TRUE(contains(first.out(), "\nSanitize Done successfully\n")) << first.out();
    const auto rec = bench.record("sda");
    EXPECT_EQ(countCommand(rec, 0xB4, 0x12) + countCommand(rec, 0xB4, 0x11) + countCommand(rec, 0xB4, 0x14), 1);
    for (int op : {0xF1, 0xF2, 0xF3, 0xF4, 0xF6}) EXPECT_EQ(countCommand(rec, op), 0) << op;
}
