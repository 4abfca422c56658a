// The progress of a long operation as the operator sees it, fed with the times and shares a flow
// reads: the lines a pipe gets, the line a terminal gets drawn over, and their end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "front_support.h"
#include "progress.h"
#include "utils_signals.h"

namespace {

constexpr unsigned long long kStart = 5000;  // the monotonic clock when the operation began

unsigned long long at(unsigned long long secs) { return kStart + secs * 1000; }

TEST(ProgressText, ShareOrEstimateGivesTheTimeLeft)
{
    struct Case {
        unsigned long long elapsedSecs;
        int percent;
        unsigned long long estimateSecs;
        const char *text;
    } cases[] = {
        {30, 25, 0, "25% done, 0:30 elapsed, about 1:30 left"},
        {30, 0, 0, "0% done, 0:30 elapsed"},
        {3725, 100, 0, "100% done, 1:02:05 elapsed"},
        {3725, 150, 0, "100% done, 1:02:05 elapsed"},
        {30, -1, 120, "about 25% by the drive's estimate, 0:30 elapsed, about 1:30 left"},
        {119, -1, 120, "about 99% by the drive's estimate, 1:59 elapsed, about 0:01 left"},
        {150, -1, 120, "2:30 elapsed, past the drive's estimate of 2:00"},
        {42, -1, 0, "0:42 elapsed, the drive gives no estimate"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(progressText(c.elapsedSecs * 1000, c.percent, c.estimateSecs), c.text) << c.elapsedSecs;
    // A sanitize an earlier run left running, first seen at 50%: 10 points in 20 s leave 80 s.
    EXPECT_EQ(progressText(20000, 60, 0, 50, 0), "60% done, 0:20 elapsed, about 1:20 left");
    EXPECT_EQ(progressText(20000, 50, 0, 50, 0), "50% done, 0:20 elapsed");
}

TEST(ProgressLine, TheTimeLeftGoesByThePaceSinceTheDriveWasFirstSeen)
{
    ScriptedConsole console("");
    ProgressLine line("Sanitize", false, kStart);
    line.percent(at(0), 90);
    line.percent(at(10), 95);
    line.finish();
    EXPECT_EQ(console.output(), "\n  Sanitize: 95% done, 0:10 elapsed, about 0:10 left\n");
}

// A pipe: nothing within the first ten seconds, then a line at each tenth and one a minute
// where the share stands still; the lines end with a line end before the next text.
TEST(ProgressLine, APipeGetsALineAtEachTenthAndOneAMinute)
{
    ScriptedConsole console("");
    {
        ProgressLine line("Sanitize", false, kStart);
        line.percent(at(0), 0);
        line.percent(at(1), 1);
        line.percent(at(9), 9);
        EXPECT_EQ(console.output(), "") << "an operation shorter than ten seconds shows nothing";
        line.percent(at(10), 10);
        line.percent(at(11), 11);  // the same tenth
        line.percent(at(20), 35);  // two tenths at once: one line
        line.percent(at(60), 35);
        line.percent(at(80), 35);  // a minute since the last line
        line.percent(at(81), 100);
    }
    EXPECT_EQ(console.output(),
              "\n  Sanitize: 10% done, 0:10 elapsed, about 1:30 left"
              "\n  Sanitize: 35% done, 0:20 elapsed, about 0:37 left"
              "\n  Sanitize: 35% done, 1:20 elapsed, about 2:28 left"
              "\n  Sanitize: 100% done, 1:21 elapsed\n");
}

TEST(ProgressLine, ByTheEstimateAPipeCountsTenthsOfTheEstimate)
{
    ScriptedConsole console("");
    ProgressLine line("Secure Erase", false, kStart);
    for (unsigned long long s = 0; s <= 260; s += 10) line.elapsed(at(s), 120);
    line.finish();
    line.elapsed(at(400), 120);  // nothing after the end
    EXPECT_EQ(console.output(),
              "\n  Secure Erase: about 8% by the drive's estimate, 0:10 elapsed, about 1:50 left"
              "\n  Secure Erase: about 16% by the drive's estimate, 0:20 elapsed, about 1:40 left"
              "\n  Secure Erase: about 25% by the drive's estimate, 0:30 elapsed, about 1:30 left"
              "\n  Secure Erase: about 33% by the drive's estimate, 0:40 elapsed, about 1:20 left"
              "\n  Secure Erase: about 41% by the drive's estimate, 0:50 elapsed, about 1:10 left"
              "\n  Secure Erase: about 50% by the drive's estimate, 1:00 elapsed, about 1:00 left"
              "\n  Secure Erase: about 66% by the drive's estimate, 1:20 elapsed, about 0:40 left"
              "\n  Secure Erase: about 75% by the drive's estimate, 1:30 elapsed, about 0:30 left"
              "\n  Secure Erase: about 83% by the drive's estimate, 1:40 elapsed, about 0:20 left"
              "\n  Secure Erase: about 91% by the drive's estimate, 1:50 elapsed, about 0:10 left"
              "\n  Secure Erase: 2:00 elapsed, past the drive's estimate of 2:00"
              "\n  Secure Erase: 3:00 elapsed, past the drive's estimate of 2:00"
              "\n  Secure Erase: 4:00 elapsed, past the drive's estimate of 2:00\n");
}

// A terminal: one line, left once and then drawn over (only when its text changes), ended by a
// line end so that the outcome that follows keeps a line of its own.
TEST(ProgressLine, ATerminalGetsOneLineDrawnOver)
{
    ScriptedConsole console("");
    {
        ProgressLine line("Firmware Update", true, kStart);
        line.elapsed(at(5), 0);
        line.elapsed(at(10), 0);
        line.elapsed(at(10), 0);
        line.elapsed(at(11), 0);
    }
    EXPECT_EQ(console.output(),
              "\n\r  Firmware Update: 0:10 elapsed, the drive gives no estimate\033[K"
              "\r  Firmware Update: 0:11 elapsed, the drive gives no estimate\033[K\n");
}

TEST(ProgressLine, AHeldStopIsToldOnTheLine)
{
    ScriptedConsole console("");
    UtilsDeferStopSignals(nullptr);
    raise(SIGTERM);
    {
        ProgressLine line("Sanitize", false, kStart);
        line.percent(at(0), 0);
        line.percent(at(30), 50);
    }
    EXPECT_EQ(UtilsEndStopDeferral(), SIGTERM);
    EXPECT_EQ(console.output(),
              "\n  Sanitize: 50% done, 0:30 elapsed, about 0:30 left - stop held: the drive finishes first, then "
              "wipexa stops\n");
}

}  // namespace
