// Progress of the long operations when standard output is no terminal (a pipe, a log file): a
// line at each tenth of the work and at least once a minute, in the log too, and the outcome
// still on the line that names the operation.
#include <gtest/gtest.h>

#include <string>

#include "bench_texts.h"
#include "test_bench.h"

using testsupport::contains;
using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

std::string spareDrive(const std::string &extra, uint64_t sectors = 500118192, const char *clock = "virtual")
{
    std::string text = benches::ahciMachine("boot = none\n") + benches::driveSection("sda", benches::makerM300(sectors) + extra, 0);
    text.replace(text.find("clock = virtual"), 15, std::string("clock = ") + clock);
    return text;
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ProgressOnAPipe, SanitizeGivesALineAtEachTenth)
{
    // 100 s of sanitize polled every 2 s: the drive's indicator moves by 2 % a poll.
    TestBench bench(spareDrive("sanitize = block\nsanitize_seconds = 100\n"));
    RunResult r = bench.runTorvik({"-s", "-sanitize"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string log = bench.readFile("work/torvik.log");
    // One line as each tenth is passed (the first poll past it), none in between.
    EXPECT_EQ(occurrences(r.out, "\n  Sanitize: "), 9u) << r.out;
    EXPECT_EQ(occurrences(log, "\n  Sanitize: "), 9u) << log;
    for (const char *line : {"  Sanitize: 11% done, 0:12 elapsed, about 1:28 left\n",
                             "  Sanitize: 91% done, 1:32 elapsed, about 0:08 left\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    EXPECT_FALSE(contains(r.out, "\r")) << "a pipe gets no line drawn over";
    // Half way after 50 s of the bench clock, 50 s to go.
    EXPECT_TRUE(contains(r.out, "  Sanitize: 50% done, 0:50 elapsed, about 0:50 left\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  Issuing Sanitize Device Command....COMPLETE!\n")) << r.out;
}

TEST(ProgressOnAPipe, StandingStillIsShownOnceAMinute)
{
    TestBench bench(spareDrive("sanitize_hang = 1\n"));
    RunResult r = bench.runTorvik({"-s", "-sanitize"}, "", 60);
    EXPECT_EQ(r.exitCode, 21) << r.out;
    // Thirty minutes until the tool gives up on the drive: a line for each.
    EXPECT_EQ(occurrences(r.out, "\n  Sanitize: 0% done, "), 30u) << r.out;
    EXPECT_TRUE(contains(r.out, "  Sanitize: 0% done, 30:00 elapsed\n")) << r.out;
}

TEST(ProgressOnAPipe, TrimCountsItsCommands)
{
    // 20 DATA SET MANAGEMENT commands of 64 ranges each.
    TestBench bench(spareDrive("", 65535ULL * 64 * 20));
    RunResult r = bench.runTorvik({"-s", "-trim"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (int tenth = 1; tenth <= 10; ++tenth)
        EXPECT_EQ(occurrences(r.out, "  TRIM: " + std::to_string(tenth * 10) + "% done, "), 1u) << tenth << r.out;
    EXPECT_TRUE(contains(r.out, "COMPLETE!\n"));
}

// On the real clock the lines come as the drive works, not after it.
TEST(ProgressOnAPipe, RealClockSanitize)
{
    TestBench bench(spareDrive("sanitize = block\nsanitize_seconds = 6\n", 500118192, "real"));
    RunResult r = bench.runTorvik({"-s", "-sanitize"}, "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_GE(occurrences(r.out, "\n  Sanitize: "), 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "% done, 0:0")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  Issuing Sanitize Device Command....COMPLETE!\n")) << r.out;
}

}  // namespace
