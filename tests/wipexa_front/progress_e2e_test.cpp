// Progress of an erase as the operator sees it, end to end: a sanitize of an hour on the bench's
// clock through a pipe and on a terminal, and a security erase on the real clock whose one long
// command is followed by a thread of wipexa's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

const std::string kErase = "/dev/sda\nY\nN\n";

struct ProgressLineSeen {
    unsigned elapsedSecs;
    int percent;
};

unsigned secondsOf(const std::string &clock)
{
    const size_t colon = clock.find(':');
    return static_cast<unsigned>(std::stoul(clock.substr(0, colon)) * 60 + std::stoul(clock.substr(colon + 1)));
}

// The "  Sanitize: N% done, M:SS elapsed..." lines of a run, in order.
std::vector<ProgressLineSeen> sanitizeLines(const std::string &out)
{
    std::vector<ProgressLineSeen> lines;
    const std::string lead = "\n  Sanitize: ";
    for (size_t at = out.find(lead); at != std::string::npos; at = out.find(lead, at + 1)) {
        const size_t start = at + lead.size();
        const size_t pct = out.find("% done, ", start);
        const size_t elapsed = out.find(" elapsed", pct);
        const std::string clock = out.substr(pct + 8, elapsed - pct - 8);
        lines.push_back({secondsOf(clock), std::stoi(out.substr(start, pct - start))});
    }
    return lines;
}

TEST(WipexaProgress, AnHourLongSanitizeThroughAPipeGetsALineAtEachTenthAndOneAMinute)
{
    TestBench bench(oneMakerDrive("sanitize = block\nsanitize_seconds = 3600\n"));
    RunResult r = bench.runWipexa({"sanitize"}, kErase);
    ASSERT_TRUE(contains(r.out, "\nSanitize Done successfully\n")) << r.out;
    const std::vector<ProgressLineSeen> lines = sanitizeLines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_EQ(lines.front().elapsedSecs, 10u) << "the first line once ten seconds have passed";
    for (int tenth = 1; tenth <= 9; ++tenth) {
        bool reached = false;
        for (const ProgressLineSeen &l : lines) reached |= l.percent / 10 == tenth;
        EXPECT_TRUE(reached) << tenth << "0%";
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].elapsedSecs - lines[i - 1].elapsedSecs, 60u) << i;
        EXPECT_GE(lines[i].percent, lines[i - 1].percent) << i;
    }
    EXPECT_LE(lines.size(), 70u) << "a line a minute, not one per look at the drive";
    // The lines come between the operation's own texts, which stay as they were.
    EXPECT_TRUE(contains(r.out, "\nSanitize for /dev/sda\n  Sanitize: 0% done, 0:10 elapsed\n  Sanitize: ")) << r.out;
    EXPECT_TRUE(contains(r.out, " left\n\nSanitize Done successfully\n\nRead back: ")) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

TEST(WipexaProgress, OnATerminalOneLineIsDrawnOverAndEndedBeforeTheOutcome)
{
    TestBench bench("terminal = 1\n" + oneMakerDrive("sanitize = block\nsanitize_seconds = 120\n"));
    RunResult r = bench.runWipexa({"sanitize"}, kErase);
    EXPECT_TRUE(contains(r.out, "\nSanitize for /dev/sda\n\r  Sanitize: 8% done, 0:10 elapsed, about 1:55 left\033[K"
                                "\r  Sanitize: 9% done, 0:11 elapsed, about 1:51 left\033[K"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "elapsed, about 0:01 left\033[K\n\nSanitize Done successfully\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "\n  Sanitize: ")) << "no lines of their own on a terminal";
    EXPECT_EQ(r.exitCode, 0);
}

// The one test on the real clock: a security erase whose drive gives no time, one command of
// fifteen seconds, gets a line after ten while wipexa waits in the command.
TEST(WipexaProgress, ASecurityEraseOnTheRealClockIsFollowedWhileItsCommandRuns)
{
    TestBench bench(realClock(oneMakerDrive("security_erase_word = 0\n",
                                            "[fault]\ndrive = sda\nopcode = 0xf4\neffect = delay 15000\n")));
    RunResult r = bench.runWipexa({"se"}, kErase);
    EXPECT_TRUE(contains(r.out, "\nSecure Erase for /dev/sda\n  Secure Erase: 0:1")) << r.out;
    EXPECT_TRUE(contains(r.out, " elapsed, the drive gives no estimate\n\nSecure Erase Done successfully\n")) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
