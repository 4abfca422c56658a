// SMART data, the self-test and the log pages through the library's entry points, on bench drives
// whose SMART, self-test and log families follow ACS.
#include <cstdlib>
#include <cstring>

#include "cssd_smart.h"
#include "plugin_bench.h"
#include "vtrl_host.h"
#include "vtrl_job.h"
#include "vtrl_status.h"

namespace {

class SmartOnBench : public PluginBench {
protected:
    // Starts a self-test on a job opened as the plugin opens self-test jobs.
    VTRL_JOB startSelfTest(VTRL_HANDLE h, VTRL_SELF_TEST_TYPE type, u32 &minutes)
    {
        // The helper returns a value, and gtest's ASSERT macros only work in functions returning
        // void, so EXPECT is used. A failed open leaves the job null, and the test goes on with
        // it.
        VTRL_JOB job = nullptr;
        EXPECT_EQ(openJob(cssd(h)->devName, DEVICE_CONTROLLED_JOB, JOB_SELFTEST_OPERATION, &job), 0);
        EXPECT_EQ(slots(h).vtmiSelfTest(cssd(h), type, &minutes, job), VTRL_STATUS_SUCCESS);
        return job;
    }
    // Reads the drive's self-test state straight from the plugin's status call, not through a job.
    // The zeroed record makes any field the call leaves alone compare as zero.
    VTRL_PROGRESS_INFO progress(VTRL_HANDLE h)
    {
        VTRL_PROGRESS_INFO p = {};
        EXPECT_EQ(cSSDGetSelftestStatus(cssd(h), &p), VTRL_STATUS_SUCCESS);
        return p;
    }
};

TEST_F(SmartOnBench, AttributesThresholdsAndHealthOfAMakersDriveAndAnothers)
{
    // The third field of each bench entry is that drive's settings text. sdc is the maker's model
    // again, set to report a SMART threshold exceeded.
    open(benchWith({{"sda", "Vantrel SSD M310 256GB", ""},
                    {"sdb", "Orbis 860 EVO 500GB", ""},
                    {"sdc", "Vantrel SSD M310 256GB", "smart_threshold_exceeded = 1\n"}}));
    // Only the first two drives are the maker's model. The other maker's drive gets the plugin's
    // own attribute names instead of the M_K line's.
    VTRL_HANDLE mk = openDevice("/dev/sda"), other = openDevice("/dev/sdb"), failing = openDevice("/dev/sdc");
    ASSERT_TRUE(mk && other && failing);

    VTRL_SMART_ATTRIBUTE_LIST list = {};
    ASSERT_EQ(vtrlGetDeviceSMARTData(mk, &list), VTRL_STATUS_SUCCESS);
    // The bench drive carries 5, 9, 12 and 194; the M_K line has no name for 194.
    ASSERT_EQ(list.numSmartParams, 3);
    EXPECT_STREQ(list.ataSmartAttributes[0].attributeName, "Re-assigned Sector Count");
    // The reallocated-sector entry carries its threshold from the drive's thresholds data: 10 on
    // this bench drive.
    EXPECT_EQ(list.ataSmartAttributes[0].smartThresholdNormalizedValue, 10);
    EXPECT_STREQ(list.ataSmartAttributes[1].attributeName, "Power-On Hours Count");
    EXPECT_STREQ(list.ataSmartAttributes[2].attributeName, "Power Cycle Count");
    EXPECT_EQ(list.deviceSMARTStatus, VTRL_SMART_STATUS_GOOD);
    // The summary field copies the raw value of the power-on hours attribute, the second entry
    // here.
    EXPECT_EQ(list.powerOnHours, list.ataSmartAttributes[1].smartRAWData);

    list = {};
    // The other maker's drive is named by the plugin's own table, which does name 194. All four
    // attributes are listed, and the temperature reaches the summary.
    ASSERT_EQ(vtrlGetDeviceSMARTData(other, &list), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(list.numSmartParams, 4);
    EXPECT_STREQ(list.ataSmartAttributes[0].attributeName, "Reallocated Sectors Count");
    EXPECT_STREQ(list.ataSmartAttributes[3].attributeName, "Temperature");
    EXPECT_EQ(list.CurrentTemp, 33);

    // A drive past its reallocation threshold: the drive's own verdict, and the state that
    // reads the table after it.
    list = {};
    ASSERT_EQ(vtrlGetDeviceSMARTData(failing, &list), VTRL_STATUS_SUCCESS);
    // The health comes from the drive's own SMART verdict, not from rating each attribute.
    EXPECT_EQ(list.deviceSMARTStatus, VTRL_SMART_STATUS_BAD);
    EXPECT_EQ(list.reassignedSectorCount, 2048u);
    VTRL_DEVICE_STATE_INFO state = {};
    // The device state is derived after the SMART table, so a BAD verdict there makes the drive
    // critical.
    ASSERT_EQ(vtrlGetDeviceState(failing, &state), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(state.deviceState, DEVICE_CRITICAL);
}

TEST_F(SmartOnBench, ASelfTestRunsInTheDriveAndEndsInItsLog)
{
    // sda polls 2 minutes for a short test and 300 for an extended one. sdb is set so that every
    // self-test it runs fails.
    open(benchWith({{"sda", "Vantrel SSD M310 256GB", "selftest_short_minutes = 2\nselftest_extended_minutes = 300\n"},
                    {"sdb", "Vantrel SSD M310 256GB", "selftest = fail\n"}}));
    VTRL_HANDLE h = openDevice("/dev/sda"), bad = openDevice("/dev/sdb");
    ASSERT_TRUE(h && bad);
    u32 minutes = 0;
    VTRL_JOB job = startSelfTest(h, VTRL_SELF_TEST_SHORT, minutes);
    // The minutes come back from the drive's polling time, read before the test starts.
    EXPECT_EQ(minutes, 2u);
    // The job is marked in progress as soon as the drive accepts the start. It is not waiting on
    // the first poll.
    EXPECT_EQ(static_cast<PVTRL_JOB_INTERNAL>(job)->jobStatus.jobStatus, JOB_RESULT_IN_PROGRESS);
    VTRL_PROGRESS_INFO p = progress(h);
    EXPECT_EQ(p.result, JOB_RESULT_IN_PROGRESS);
    EXPECT_EQ(p.percentageComplete, 10);  // the bench shows at most 9 tenths left
    // After one of the two minutes, half the test is left: five tenths remaining gives 100 - 50 =
    // 50 percent.
    VtrlHostSleepMs(60 * 1000);
    p = progress(h);
    EXPECT_EQ(p.result, JOB_RESULT_IN_PROGRESS);
    EXPECT_EQ(p.percentageComplete, 50);
    // Another 61 seconds passes the two-minute mark, so the drive reports the test finished
    // without error.
    VtrlHostSleepMs(61 * 1000);
    EXPECT_EQ(progress(h).result, JOB_RESULT_SUCCESS);
    closeJob(&job);

    // Its entry in the extended self-test log: a short off-line test that passed.
    VTRL_ATA_EXTENDED_SELF_TEST_LOG log = {};
    ASSERT_EQ(vtrlGetATALogPages(h, 0x07, 0, 1, &log, sizeof log), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(log.maxPossiblePagesInDirectory, 1);
    EXPECT_EQ(log.descriptorIndex, 1);
    ASSERT_NE(log.selfTestLogPage, nullptr);
    // The descriptor's first byte holds the subcommand that started the test: 1, the short
    // off-line self-test. A status of 00h is a test that completed without error.
    EXPECT_EQ(log.selfTestLogPage[0].descriptorEntry[0].lbaContent, 0x01);
    EXPECT_EQ(log.selfTestLogPage[0].descriptorEntry[0].selfTestExecutionStatus, 0x00);
    // The library allocates the descriptor pages, and the caller releases them with free.
    free(log.selfTestLogPage);

    // An extended test's polling time beyond one byte, and a test that fails.
    job = startSelfTest(h, VTRL_SELF_TEST_EXTENDED, minutes);
    // 300 does not fit the one-byte polling field, so it can only have come from the drive's
    // extended polling word.
    EXPECT_EQ(minutes, 300u);
    closeJob(&job);
    // The failing drive still starts the test. Its failure only shows once the test ends, after
    // the 2 minutes it polls for.
    job = startSelfTest(bad, VTRL_SELF_TEST_SHORT, minutes);
    VtrlHostSleepMs(3 * 60 * 1000);
    // A failed test's status byte of 70h is reported as a failed read element.
    EXPECT_EQ(progress(bad).result, JOB_READ_ELEMENT_FAILED);
    closeJob(&job);
}

// The library's self-test: one job per drive, which its queries follow through the drive's
// progress to the test's outcome.
TEST_F(SmartOnBench, SelfTestJobsFollowTheDriveToTheOutcome)
{
    // Two maker's drives, one of them failing its self-test, and another maker's drive that the
    // library will not test.
    open(benchWith({{"sda", "Vantrel SSD M310 256GB", "selftest_short_minutes = 2\n"},
                    {"sdb", "Vantrel SSD M310 256GB", "selftest = fail\n"},
                    {"sdc", "Orbis 860 EVO 500GB", ""}}));
    VTRL_HANDLE drives[] = {openDevice("/dev/sda"), openDevice("/dev/sdb"), openDevice("/dev/sdc")};
    ASSERT_TRUE(drives[0] && drives[1] && drives[2]);
    u32 minutes[3] = {};
    VTRL_STATUS status[3] = {};
    VTRL_JOB jobs[3] = {};
    // One unsupported drive is enough to make the overall status a partial failure. Each drive's
    // own status and job are still filled in.
    EXPECT_EQ(vtrlSelfTest(drives, 3, VTRL_SELF_TEST_SHORT, minutes, status, jobs),
              VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES);
    EXPECT_EQ(minutes[0], 2u);
    EXPECT_EQ(status[0], VTRL_STATUS_SUCCESS);
    // The failing drive's start is accepted like any other. Its failure is only visible in the
    // job's outcome.
    EXPECT_EQ(status[1], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[2], VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);  // another maker's drive is not tested
    EXPECT_EQ(jobs[2], nullptr);

    // Only the first two jobs exist, so the query covers just those two slots.
    VTRL_JOB_STATUS now[2] = {};
    VtrlHostSleepMs(60 * 1000);
    ASSERT_EQ(vtrlQueryJobs(jobs, 2, now), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(now[0].jobStatus, JOB_RESULT_IN_PROGRESS);
    EXPECT_EQ(now[0].percentCompleted, 50);
    VtrlHostSleepMs(61 * 1000);
    ASSERT_EQ(vtrlQueryJobs(jobs, 2, now), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(now[0].jobStatus, JOB_RESULT_SUCCESS);
    // Through the job, a finished test reads 100 percent. cSSDGetSelftestStatus itself gives 0 for
    // a status byte of 00h.
    EXPECT_EQ(now[0].percentCompleted, 100);
    EXPECT_EQ(now[1].jobStatus, JOB_READ_ELEMENT_FAILED);
    // The unsupported drive's slot stays null, so only real jobs are closed.
    for (VTRL_JOB &job : jobs)
        if (job) closeJob(&job);
}

TEST_F(SmartOnBench, LogPagesOfADriveWithAnErrorHistory)
{
    // The bench drive is set to hold six recorded errors, which feed the error log, the NCQ error
    // log and the uncorrectable-error statistic.
    open(benchWith({{"sda", "Vantrel SSD M310 256GB", "error_history = 6\n"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    VTRL_ATA_LOG_DIRECTORY directory = {};
    ASSERT_EQ(vtrlGetATALogDirectory(h, &directory), VTRL_STATUS_SUCCESS);
    // The directory record has no slot for address 0, the directory itself, so address 04h sits at
    // index 3.
    EXPECT_EQ(directory.logEntry[0x04 - 1].noOflogPages, 8);

    VTRL_ATA_DEVICE_STATISTICS_LOG stats = {};
    // All eight pages are asked for. The record keeps only the pages it has fields for, and the
    // list page names four supported pages.
    ASSERT_EQ(vtrlGetATALogPages(h, 0x04, 0, 8, &stats, sizeof stats), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(stats.listOfSupportedPages.noOfLogPages, 4);
    EXPECT_EQ(stats.generalErrorStatisticsPage.noOfUncorrectableErrorsSupported, 1);
    EXPECT_EQ(stats.generalErrorStatisticsPage.noOfUncorrectableErrors, 6u);
    EXPECT_EQ(stats.solidStateDeviceStatisticsPage.percentUsedEnduranceIndicator, 3);
    EXPECT_EQ(stats.temperatureStatisticsPage.revisionNumber, 0);  // a page the drive does not keep

    VTRL_ATA_NCQ_COMMAND_ERROR_LOG ncq = {};
    ASSERT_EQ(vtrlGetATALogPages(h, 0x10, 0, 1, &ncq, sizeof ncq), VTRL_STATUS_SUCCESS);
    // The NCQ error log reports a queued command that failed with an uncorrectable error, sense
    // key 03h.
    EXPECT_EQ(ncq.NQBit, 1);
    EXPECT_EQ(ncq.errorField.uncorrectableError, 1);
    EXPECT_EQ(ncq.senseKey, 0x03);

    // Six errors in a log of eight entries: the newest is the sixth.
    VTRL_ATA_EXT_SMART_ERROR_LOG errors = {};
    // Two pages of the extended error log cover the eight entries. Four entries fit in each
    // 512-byte page.
    ASSERT_EQ(vtrlGetATALogPages(h, 0x03, 0, 2, &errors, sizeof errors), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(errors.errorLogIndex, 6);
    EXPECT_EQ(errors.deviceErrorCount, 6);
    ASSERT_NE(errors.errorLogDataStructure, nullptr);
    // Entries are zero-based, so index 5 is the sixth error. Its error register is 40h,
    // uncorrectable.
    EXPECT_EQ(errors.errorLogDataStructure[5].errorDataStructure.error, 0x40);
    EXPECT_EQ(errors.errorLogDataStructure[5].commandDataStructure[4].command, 0x60);
    // The seventh slot was never written and reads as zero.
    EXPECT_EQ(errors.errorLogDataStructure[6].errorDataStructure.error, 0);
    free(errors.errorLogDataStructure);

    VTRL_ATA_PHY_EVENT_COUNTER_LOG phy = {};
    ASSERT_EQ(vtrlGetATALogPages(h, 0x11, 0, 1, &phy, sizeof phy), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(phy.ataPhyCounter[0].counterIdentifier, 0x001);
    EXPECT_EQ(phy.ataPhyCounter[13].counterIdentifier, 0x013);  // the last, a 64-bit counter
    // An identifier of zero follows the last counter, marking the end of the list.
    EXPECT_EQ(phy.ataPhyCounter[14].counterIdentifier, 0);
}

}  // namespace
