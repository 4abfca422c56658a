// A stop (SIGINT, SIGTERM, SIGHUP) at each phase of each flow: at a question nothing has started
// and wipexa ends at once; once an operation is under way on the drive it runs to its end, its
// outcome is printed, and then wipexa stops. (The security erase's password and erase phases, the
// crypto erase's revert and the interactive firmware update's download have tests of their own
// beside their flows.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drive/microcode.h"
#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

const std::initializer_list<uint64_t> kLbas = {0, 4096, 500118191};
const char kStopNotice[] = "Stop requested";

struct Stopped {
    std::string out;
    int status = 0;
    bool ready = false;
};

using Ready = std::function<bool(const std::vector<CommandRecord> &, const std::string &)>;

std::string readAll(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs wipexa-sim with the script as its input (kept open when it must wait at a question), sends
// sig once ready(the record of sda, the output so far) holds and settleMs more have passed, and
// returns how it ended. A record line is written when its command ends, so a phase that begins just
// after one (a slow command about to be sent) needs the settling time to be surely under way.
Stopped stopWhen(const TestBench &bench, const std::vector<std::string> &args, const std::string &script,
                 bool keepInputOpen, int sig, const Ready &ready, int settleMs = 0)
{
    Stopped result;
    const std::string outPath = bench.workDir() + "/stdout.txt";
    int in[2];
    if (pipe(in) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        if (chdir(bench.workDir().c_str()) != 0) _exit(126);
        const std::string path = drivesim::e2e::buildPath("wipexa-sim");
        std::vector<const char *> argv = {path.c_str(), "--bench", bench.dir().c_str()};
        for (const std::string &a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(path.c_str(), const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    close(in[0]);
    if (write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) ADD_FAILURE() << "script";
    if (!keepInputOpen) close(in[1]);
    for (int i = 0; i < 3000 && !result.ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result.ready = ready(bench.record("sda"), readAll(outPath));
        if (waitpid(pid, &result.status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
    }
    if (pid > 0) {
        if (result.ready && settleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        kill(pid, sig);
        waitpid(pid, &result.status, 0);
    }
    if (keepInputOpen) close(in[1]);
    result.out = readAll(outPath);
    return result;
}

bool endedBy(const Stopped &s, int sig) { return WIFSIGNALED(s.status) && WTERMSIG(s.status) == sig; }

Ready outputHas(const std::string &text)
{
    return [text](const std::vector<CommandRecord> &, const std::string &out) { return contains(out, text); };
}

Ready commandSeen(int opcode, int feature, int times = 1)
{
    return [=](const std::vector<CommandRecord> &rec, const std::string &) {
        return countCommand(rec, opcode, feature) >= times;
    };
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Each sanitize method, stopped at the confirmation, while its command is on the way to the
// drive, and while wipexa follows the drive's progress.
TEST(WipexaStops, SanitizeAtEachPhase)
{
    const struct {
        const char *method;
        int feature;
    } methods[] = {{"crypto,block", 0x12}, {"overwrite", 0x14}, {"crypto", 0x11}};
    enum class Phase { Question,
                       Command,
                       Following };
    int n = 0;
    for (const auto &m : methods) {
        for (Phase phase : {Phase::Question, Phase::Command, Phase::Following}) {
            const int sig = kSignals[n++ % 3];
            SCOPED_TRACE(std::string(m.method) + " phase " + std::to_string(static_cast<int>(phase)) + " signal " +
                         std::to_string(sig));
            const std::string keys = std::string("sanitize = ") + m.method + "\nsanitize_seconds = 2\n";
            const std::string delay = phase == Phase::Command ? "[fault]\ndrive = sda\nopcode = 0xb4\nfeature = " +
                                                                    std::to_string(m.feature) + "\neffect = delay 1500\n"
                                                              : "";
            TestBench bench(realClock(oneMakerDrive(keys, delay)));
            fill(bench, "sda", kLbas);
            Stopped run = phase == Phase::Question
                              ? stopWhen(bench, {"sanitize"}, "/dev/sda\n", true, sig, outputHas(kConfirm))
                          // The drive's state read before the start: the (slow) start is next.
                          : phase == Phase::Command
                              ? stopWhen(bench, {"sanitize"}, "/dev/sda\nY\nN\n", false, sig, commandSeen(0xB4, 0), 500)
                              // The first status query after the start: the drive is at work.
                              : stopWhen(bench, {"sanitize"}, "/dev/sda\nY\nN\n", false, sig, commandSeen(0xB4, 0, 2));
            ASSERT_TRUE(run.ready) << run.out;
            EXPECT_TRUE(endedBy(run, sig)) << run.status << "\n"
                                           << run.out;
            if (phase == Phase::Question) {
                EXPECT_FALSE(contains(run.out, kStopNotice)) << run.out;
                EXPECT_EQ(countCommand(bench.record("sda"), 0xB4, m.feature), 0);
                expectUntouched(bench, "sda", kLbas);
                continue;
            }
            EXPECT_TRUE(contains(run.out, kStopNotice)) << run.out;
            EXPECT_TRUE(contains(run.out, "\nSanitize Done successfully\n")) << run.out;
            EXPECT_FALSE(contains(run.out, "another drive")) << run.out;
            EXPECT_EQ(countCommand(bench.record("sda"), 0xB4, m.feature), 1);
            expectErased(bench, "sda", kLbas);
        }
    }
}

// A stop that comes while the sanitize is being prepared (the drive's identity read again, its
// third IDENTIFY, made slow here), before the sanitize command: none is started, and the outcome
// says why. (A command's record line is written when it ends.)
TEST(WipexaStops, SanitizeBeforeItsCommand)
{
    TestBench bench(realClock(oneMakerDrive("", "[fault]\ndrive = sda\nopcode = 0xec\nskip = 2\neffect = delay 1500\n")));
    fill(bench, "sda", kLbas);
    Stopped run = stopWhen(bench, {"sanitize"}, "/dev/sda\nY\nN\n", false, SIGINT,
                           [](const std::vector<CommandRecord> &rec, const std::string &out) {
                               return countCommand(rec, 0xEC) >= 2 && contains(out, "\nSanitize for /dev/sda");
                           });
    ASSERT_TRUE(run.ready) << run.out;
    EXPECT_TRUE(endedBy(run, SIGINT)) << run.status;
    EXPECT_TRUE(contains(run.out, "\nSanitize Failed\n\nReason: User cancelled the operation, Command Terminated.\n"))
        << run.out;
    EXPECT_EQ(countCommand(bench.record("sda"), 0xB4, 0x12), 0);
    expectUntouched(bench, "sda", kLbas);
}

// At the questions of the other flows nothing has started: wipexa ends at once, the drive as it was.
TEST(WipexaStops, AtAQuestionNothingHasStarted)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string keys, script, question;
    } cases[] = {
        {"se, confirmation", {"se"}, "", "/dev/sda\n", kConfirm},
        {"se, password", {"se"}, "security_password = secret\n", "/dev/sda\nY\n", "\nplease enter secure user password "},
        {"psid, PSID", {"psid"}, "opal = 1\n", "/dev/sda\nY\n", "\nPlease enter your PSID(please ignore any spaces on the label):"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const int sig = kSignals[n++ % 3];
        SCOPED_TRACE(c.name);
        TestBench bench(oneMakerDrive(c.keys));
        if (c.keys.empty() || c.keys.find("opal") != std::string::npos) fill(bench, "sda", kLbas);
        Stopped run = stopWhen(bench, c.args, c.script, true, sig, outputHas(c.question));
        ASSERT_TRUE(run.ready) << run.out;
        EXPECT_TRUE(endedBy(run, sig)) << run.status;
        EXPECT_FALSE(contains(run.out, kStopNotice));
        EXPECT_EQ(destructiveCommands(bench.record("sda")), 0);
        EXPECT_EQ(readAll(bench.dir() + "/drives/sda/state.txt").find("tcg_reverts"), std::string::npos);
    }
}

// The firmware commands: "ffu" at its device question ends at once; "ml", which asks nothing,
// finishes the download it started before it stops.
TEST(WipexaStops, FirmwareUpdateAtEachPhase)
{
    const std::string drive = "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = SSD KW3H 6R 128\n"
                              "serial = JW510A0000001\nfirmware = JW1A0100\n";
    const std::string properties = "<update>\n<model>SSD KW3H</model>\n<fwversion>JW1A0200</fwversion>\n"
                                   "<dependency>JW1A0100</dependency>\n</update>\n";
    auto prepare = [&](TestBench &bench) {
        bench.writeFile("work/device_properties.xml", properties);
        const std::vector<uint8_t> image = drivesim::makeFirmwareImage("JW1A0200", 150 * 1024);
        bench.writeFile("work/JW123.flu", std::string(image.begin(), image.end()));
    };
    {
        TestBench bench(benchText(drive + kOtherSdc));
        prepare(bench);
        Stopped run = stopWhen(bench, {"ffu", "JW510A0000001", "JW123.flu"}, "", true, SIGHUP, outputHas(kNameQuestion));
        ASSERT_TRUE(run.ready) << run.out;
        EXPECT_TRUE(endedBy(run, SIGHUP));
        EXPECT_EQ(countCommand(bench.record("sda"), 0x92), 0);
    }
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TestBench bench(realClock(
            benchText(drive + kOtherSdc + "[fault]\ndrive = sda\nopcode = 0x92\ntimes = 0\neffect = delay 300\n")));
        prepare(bench);
        Stopped run = stopWhen(bench, {"ml", "JW510A0000001", "JW123.flu"}, "", false, sig, commandSeen(0x92, -1));
        ASSERT_TRUE(run.ready) << run.out;
        EXPECT_TRUE(endedBy(run, sig)) << run.status;
        EXPECT_TRUE(contains(run.out, kStopNotice)) << run.out;
        EXPECT_TRUE(contains(run.out, "\nFirmware Update done successfully")) << run.out;
        const std::vector<uint8_t> id = bench.identify("sda");
        std::string revision;
        for (unsigned w = 23; w < 27; ++w) revision += {char(id[2 * w + 1]), char(id[2 * w])};
        EXPECT_EQ(revision, "JW1A0200");
    }
}

}  // namespace
