/*
 * Tests the trace module in a scratch directory that is made the current directory, with the fake
 * clock fixed at 2014/7/3 9:5:41 UTC. They cover the line layout (stamp, level name, text),
 * filtering by a threshold level, the banner and default file name written at init, the failure
 * codes for use before init, repeated init and use after uninit, the on/off mode, appending across
 * separate processes, and forwarding of the log functions to the system log hooks. Stamps show
 * unpadded fields and a sub-second part of 0.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utils_trace.h"

namespace {

class Trace : public ::testing::Test {
protected:
    // The clock is installed first so every stamp uses the fixed instant; chdir makes relative
    // trace file names land in the scratch directory, which is removed afterwards.
    void SetUp() override
    {
        FakeClock::install(2014, 7, 3, 9, 5, 41);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    std::string log() const { return readFile(dir.file("wipexa_log.txt")); }

    ScratchDir dir;
};

TEST_F(Trace, LinesCarryStampLevelPrefixAndText)
{
    // With a DEBUG threshold the INFO line is filtered out, while DEBUG, WARNING and ERROR pass,
    // so no banner or "Entering" line appears in the expected log.
    ASSERT_EQ(UtilsTraceInit("vtrllib", "wipexa_log.txt", LEVEL_DEBUG), 0);
    EXPECT_EQ(UtilsTraceFunction(LEVEL_INFO, "Entering %s", "vtrlOpenDevice"), 0);
    EXPECT_EQ(UtilsTraceFunction(LEVEL_DEBUG, "Security is in frozen state"), 0);
    FakeClock::now += 3600 * 24 * 200 + 3600 * 5 + 60 * 50 + 15;  // 2015/1/19 14:55:56
    EXPECT_EQ(UtilsTraceFunction(LEVEL_WARNING, "value %d, 0x%x", -3, 0x2A), 0);
    EXPECT_EQ(UtilsTraceFunction(LEVEL_ERROR, "%s", "boom"), 0);
    // The sub-second part reads 0 even though clockNow reports 999999999 nanoseconds.
    EXPECT_EQ(log(),
              "2014/7/3 9:5:41:0 | DEBUG: Security is in frozen state\n"
              "2015/1/19 14:55:56:0 | WARNING: value -3, 0x2a\n"
              "2015/1/19 14:55:56:0 | ERROR: boom\n");
}

TEST_F(Trace, LevelThresholdFiltersLines)
{
    struct Case {
        LOG_LEVEL threshold;
        std::string expected;
    } cases[] = {
        {LEVEL_INFO, "INFO: i\nDEBUG: d\nWARNING: w\nERROR: e\n"},
        {LEVEL_WARNING, "WARNING: w\nERROR: e\n"},
        {LEVEL_ERROR, "ERROR: e\n"},
        {LEVEL_SILENT, ""},
    };
    ASSERT_EQ(UtilsTraceInit("m", "levels.txt", LEVEL_INFO), 0);
    for (const Case &c : cases) {
        // Removing the file between cases means each case reads only its own lines; under
        // LEVEL_SILENT nothing is written, so the file stays absent.
        remove(dir.file("levels.txt").c_str());
        UtilsSetTraceLevel(c.threshold);
        for (auto [level, text] : {std::pair{LEVEL_INFO, "i"}, {LEVEL_DEBUG, "d"}, {LEVEL_WARNING, "w"}, {LEVEL_ERROR, "e"}})
            EXPECT_EQ(UtilsTraceFunction(level, "%s", text), 0);
        std::string text = readFile(dir.file("levels.txt"));
        std::string stripped;
        // Keeps what follows " | " up to and including each newline, so "2014/7/3 9:5:41:0 |
        // ERROR: e\n" becomes "ERROR: e\n".
        for (size_t at = 0; at < text.size();) {
            size_t bar = text.find(" | ", at), end = text.find('\n', at);
            stripped += text.substr(bar + 3, end + 1 - bar - 3);
            at = end + 1;
        }
        EXPECT_EQ(stripped, c.expected) << "threshold " << c.threshold;
        EXPECT_EQ(fileExists(dir.file("levels.txt")), c.threshold != LEVEL_SILENT);
    }
}

TEST_F(Trace, InitAtInfoWritesBannerAndDefaultFileName)
{
    // A null file name falls back to the module name plus "_trace.txt", and the banner line is
    // followed by a blank line.
    ASSERT_EQ(UtilsTraceInit("abc", nullptr, LEVEL_INFO), 0);
    EXPECT_EQ(readFile(dir.file("abc_trace.txt")), "2014/7/3 9:5:41:0 | INFO: Trace initialized for module abc\n\n");
}

// The banner is the first line at LEVEL_INFO; if it cannot be written the trace stays unusable.
TEST_F(Trace, FailedBannerLeavesTraceUnusable)
{
    // Init returns -5 when the banner cannot be written; the directory is then created to show
    // that the later failures come from the trace's state and not from the path.
    EXPECT_EQ(UtilsTraceInit("abc", "missing-dir/t.txt", LEVEL_INFO), -5);
    std::filesystem::create_directory(dir.file("missing-dir"));
    EXPECT_EQ(UtilsTraceFunction(LEVEL_ERROR, "after"), -4);
    EXPECT_EQ(UtilsTraceInit("abc", "t.txt", LEVEL_INFO), -13);
    EXPECT_FALSE(fileExists(dir.file("missing-dir/t.txt")));
    EXPECT_FALSE(fileExists(dir.file("t.txt")));
}

TEST_F(Trace, NothingBeforeInitAndNoFileCreated)
{
    EXPECT_EQ(UtilsTraceFunction(LEVEL_ERROR, "early"), -4);
    // A null module name is rejected with -3 before any file is created, so the directory stays
    // empty.
    EXPECT_EQ(UtilsTraceInit(nullptr, "x.txt", LEVEL_DEBUG), -3);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Trace, SecondInitKeepsTheFirst)
{
    ASSERT_EQ(UtilsTraceInit("first", "one.txt", LEVEL_DEBUG), 0);
    EXPECT_EQ(UtilsTraceInit("second", "two.txt", LEVEL_INFO), -13);
    // The first init's DEBUG threshold stays in force, so this INFO line is filtered out while
    // still returning 0.
    EXPECT_EQ(UtilsTraceFunction(LEVEL_INFO, "filtered"), 0);
    EXPECT_EQ(UtilsTraceFunction(LEVEL_DEBUG, "kept"), 0);
    EXPECT_FALSE(fileExists(dir.file("two.txt")));
    EXPECT_EQ(readFile(dir.file("one.txt")), "2014/7/3 9:5:41:0 | DEBUG: kept\n");
}

TEST_F(Trace, ModeOffStopsLinesAndOnResumesThem)
{
    ASSERT_EQ(UtilsTraceInit("vtrllib", "wipexa_log.txt", LEVEL_DEBUG), 0);
    UtilsSetTraceMode(UTILS_TRACE_MODE_OFF);
    // With the mode off the call returns -4 and creates no file; the file appears only when a line
    // is actually written.
    EXPECT_EQ(UtilsTraceFunction(LEVEL_ERROR, "dropped"), -4);
    EXPECT_FALSE(fileExists(dir.file("wipexa_log.txt")));
    UtilsSetTraceMode(UTILS_TRACE_MODE_ON);
    EXPECT_EQ(UtilsTraceFunction(LEVEL_ERROR, "back"), 0);
    EXPECT_EQ(log(), "2014/7/3 9:5:41:0 | ERROR: back\n");
}

TEST_F(Trace, UnwritableFileDropsOnlyThatLine)
{
    ASSERT_EQ(UtilsTraceInit("m", "sub/t.txt", LEVEL_DEBUG), 0);
    // Only this line is lost with -5; the trace stays usable, and the next line succeeds once the
    // directory exists.
    EXPECT_EQ(UtilsTraceFunction(LEVEL_DEBUG, "lost"), -5);
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(UtilsTraceFunction(LEVEL_DEBUG, "found"), 0);
    EXPECT_EQ(readFile(dir.file("sub/t.txt")), "2014/7/3 9:5:41:0 | DEBUG: found\n");
}

// Each run of the utility is a process that appends to what earlier runs left.
TEST_F(Trace, RunsAppendToOneFile)
{
    {
        // The temporary stream writes and closes at the end of the statement, seeding a line from
        // an earlier run that both children must keep.
        std::ofstream(dir.file("wipexa_log.txt")) << "older run\n";
    }
    for (const char *run : {"first", "second"}) {
        // Each child inits, writes and uninits, then leaves with _exit so the parent's test
        // framework teardown does not run in it; the INFO line is filtered, so each run adds one
        // DEBUG line.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = UtilsTraceInit("vtrllib", "wipexa_log.txt", LEVEL_DEBUG) == 0 &&
                      UtilsTraceFunction(LEVEL_INFO, "Entering %s", "main") == 0 &&
                      UtilsTraceFunction(LEVEL_DEBUG, "%s run", run) == 0 && UtilsTraceUnInit() == 0;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(log(),
              "older run\n"
              "2014/7/3 9:5:41:0 | DEBUG: first run\n"
              "2014/7/3 9:5:41:0 | DEBUG: second run\n");
}

TEST_F(Trace, TextIsNeverUsedAsAFormat)
{
    ASSERT_EQ(UtilsTraceInit("m", "wipexa_log.txt", LEVEL_DEBUG), 0);
    // The text goes in as the argument of %s, so its % sequences come out literally.
    EXPECT_EQ(UtilsTraceFunction(LEVEL_DEBUG, "%s", "%n%s%x 100%"), 0);
    EXPECT_EQ(log(), "2014/7/3 9:5:41:0 | DEBUG: %n%s%x 100%\n");
}

TEST_F(Trace, LongLinesAreWrittenWhole)
{
    ASSERT_EQ(UtilsTraceInit("m", "wipexa_log.txt", LEVEL_DEBUG), 0);
    // 20000 characters checks that the line is not cut at any buffer size smaller than that.
    std::string big(20000, 'q');
    EXPECT_EQ(UtilsTraceFunction(LEVEL_DEBUG, "%s", big.c_str()), 0);
    EXPECT_EQ(log(), "2014/7/3 9:5:41:0 | DEBUG: " + big + "\n");
}

TEST_F(Trace, AfterUnInitCallsFailCleanly)
{
    ASSERT_EQ(UtilsTraceInit("m", "wipexa_log.txt", LEVEL_DEBUG), 0);
    ASSERT_EQ(UtilsTraceUnInit(), 0);
    // After uninit the codes differ from never having initialised: -7 for trace and uninit, -6 for
    // a new init, and the mode and level setters are still called without effect on the file.
    EXPECT_EQ(UtilsTraceFunction(LEVEL_ERROR, "late"), -7);
    UtilsSetTraceMode(UTILS_TRACE_MODE_ON);
    UtilsSetTraceLevel(LEVEL_INFO);
    EXPECT_EQ(UtilsTraceInit("m", "wipexa_log.txt", LEVEL_DEBUG), -6);
    EXPECT_EQ(UtilsTraceUnInit(), -7);
    EXPECT_FALSE(fileExists(dir.file("wipexa_log.txt")));
}

// Records each system log hook call as text so the whole sequence can be compared at once.
struct SyslogRecord {
    static inline std::vector<std::string> events;
    static void open(const char *ident) { events.push_back(std::string("open ") + ident); }
    static void write(int priority, const char *text)
    {
        events.push_back("write " + std::to_string(priority) + " " + text);
    }
    static void close() { events.push_back("close"); }
};

TEST_F(Trace, LogFunctionsReachTraceAndSystemLog)
{
    VTRL_HOST_OPS ops{};
    ops.clockNow = FakeClock::clockNow;
    ops.syslogOpen = SyslogRecord::open;
    ops.syslogWrite = SyslogRecord::write;
    ops.syslogClose = SyslogRecord::close;
    VtrlHostBind(nullptr, &ops);
    ASSERT_EQ(UtilsTraceInit("vtrllib", "wipexa_log.txt", LEVEL_DEBUG), 0);

    // Each log function opens the system log under its ident, writes at its priority and closes,
    // and also writes the same text, unformatted, to the trace as a DEBUG line.
    EXPECT_EQ(UtilsLogError("VTRL-Linux", "open of %s failed 100%"), 0);
    EXPECT_EQ(UtilsLogWarning("vtrllib", "w"), 0);
    EXPECT_EQ(UtilsLogInformation("vtrllib", "i"), 0);
    EXPECT_EQ(SyslogRecord::events,
              (std::vector<std::string>{"open VTRL-Linux", "write " + std::to_string(LOG_ERR) + " open of %s failed 100%",
                                        "close", "open vtrllib", "write " + std::to_string(LOG_WARNING) + " w",
                                        "close", "open vtrllib", "write " + std::to_string(LOG_INFO) + " i",
                                        "close"}));
    EXPECT_EQ(log(),
              "2014/7/3 9:5:41:0 | DEBUG: open of %s failed 100%\n"
              "2014/7/3 9:5:41:0 | DEBUG: w\n"
              "2014/7/3 9:5:41:0 | DEBUG: i\n");
}

}  // namespace
