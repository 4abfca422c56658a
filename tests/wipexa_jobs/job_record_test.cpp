// The job record, its progress as the caller sees it, cancelling, closing and a limited wait.
#include <chrono>
#include <cstring>
#include <iterator>

#include "jobs_support.h"
#include "utils_sync.h"
#include "vtrl_handle.h"

using jobplugin::recordOf;
using jobplugin::script;

namespace {

class Jobs : public JobsTest {
protected:
    VTRL_JOB open(JOB_TYPE type, JOB_OPERATION_TYPE operation = JOB_ERASE_OPERATION)
    {
        VTRL_JOB job = nullptr;
        EXPECT_EQ(openJob(const_cast<s8 *>("/dev/sda"), type, operation, &job), VTRL_STATUS_SUCCESS);
        opened_.push_back(job);
        return job;
    }
    VTRL_JOB_STATUS query(VTRL_JOB job, VTRL_STATUS expected = VTRL_STATUS_SUCCESS)
    {
        VTRL_JOB_STATUS seen = untouchedStatus();
        EXPECT_EQ(vtrlQueryJobs(&job, 1, &seen), expected);
        return seen;
    }
    // The job follows this device: its handle attached as the launchers attach it.
    void attach(VTRL_JOB job, VTRL_HANDLE h)
    {
        ASSERT_EQ(setJobVTRLDeviceHandle(job, h, &vtrlLookupHandle(h)->devHdlRefCnt), VTRL_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        vtrlCloseJobs(opened_.data(), static_cast<u32>(opened_.size()), nullptr);
        JobsTest::TearDown();
    }
    std::vector<VTRL_JOB> opened_;
};

}  // namespace

TEST_F(Jobs, OpeningFillsTheRecordAndNeverReplacesAnOpenEntry)
{
    VTRL_JOB job = open(FRAMEWORK_CONTROLLED_JOB, JOB_FIRMWARE_UPDATE_OPERATION);
    VTRL_JOB_STATUS seen = query(job);
    EXPECT_STREQ(seen.deviceName, "/dev/sda");
    EXPECT_EQ(seen.operationType, JOB_FIRMWARE_UPDATE_OPERATION);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_INITIALIZED);
    EXPECT_EQ(seen.percentCompleted, 0);
    EXPECT_EQ(seen.status, 0);

    VTRL_JOB entry = job;
    EXPECT_EQ(openJob(const_cast<s8 *>("/dev/sdb"), DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION, &entry),
              VTRL_STATUS_JOB_ALREADY_OPEN);
    EXPECT_EQ(entry, job);

    // A name longer than the field is cut and keeps its terminator.
    std::string longName = "/dev/" + std::string(300, 'x');
    VTRL_JOB named = nullptr;
    ASSERT_EQ(openJob(longName.data(), DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION, &named), VTRL_STATUS_SUCCESS);
    opened_.push_back(named);
    seen = query(named, VTRL_STATUS_INVALID_PARAMETER);  // no device to ask yet
    EXPECT_EQ(strnlen(seen.deviceName, sizeof seen.deviceName), sizeof seen.deviceName - 1);
    EXPECT_EQ(std::string(seen.deviceName), longName.substr(0, 255));

    VTRL_JOB none = nullptr;
    EXPECT_EQ(openJob(nullptr, DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION, &none), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(openJob(longName.data(), DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION, nullptr),
              VTRL_STATUS_INVALID_PARAMETER);
}

// A closed job's handle kept elsewhere, or a null one, is refused everywhere and never read.
TEST_F(Jobs, AJobThatIsNotOpenIsRefused)
{
    VTRL_HANDLE h = openDevices(1)[0];
    VTRL_JOB job = nullptr;
    ASSERT_EQ(openJob(const_cast<s8 *>("/dev/sda"), FRAMEWORK_CONTROLLED_JOB, JOB_ERASE_OPERATION, &job), 0);
    VTRL_JOB stale = job;
    VTRL_STATUS closed = 1;
    ASSERT_EQ(vtrlCloseJobs(&job, 1, &closed), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(closed, VTRL_STATUS_SUCCESS);

    u32 refCount = 1;
    int anything = 0;
    for (VTRL_JOB j : {stale, VTRL_JOB(nullptr)}) {
        VTRL_JOB entry = j;
        VTRL_JOB_STATUS seen{};
        VTRL_STATUS status = 0;
        VTRL_JOB_SNAPSHOT snapshot;
        const VTRL_STATUS results[] = {
            setJobStartTimeForBlockedOperations(j),
            setJobEstimatedCompletionTimeForBlockedOperations(j, 10),
            setJobVTRLDeviceHandle(j, h, &refCount),
            unsetJobVTRLDeviceHandle(j, &refCount),
            setJobCancelEventHandle(j),
            unsetJobCancelEventHandle(j),
            setJobCompletionEventHandle(j),
            unsetJobCompletionEventHandle(j),
            setJobThreadParameters(j, &anything, &anything),
            unsetJobThreadParameters(j),
            updateJob(j, JOB_RESULT_SUCCESS, 100, 0),
            setNoJobForThisOperation(j),
            vtrlQueryJobs(&entry, 1, &seen),
            vtrlCancelJobs(&entry, 1, &status),
            closeJob(&entry),
            readJobSnapshot(j, &snapshot),
            raiseJobCompletion(j),
        };
        for (size_t i = 0; i < std::size(results); ++i)
            EXPECT_EQ(results[i], VTRL_STATUS_INVALID_INPUT_PARAMETER) << "call " << i << (j ? " (closed)" : " (null)");
        EXPECT_EQ(snapshot.jobStatus, JOB_RESULT_UNKNOWN);
        EXPECT_EQ(snapshot.percentCompleted, 0);
        EXPECT_EQ(snapshot.isJobStartMarked, VTRL_FALSE);
        EXPECT_FALSE(isJobCancelRequested(j));
    }
}

// What a plugin reads of its job and raises on it, through the job interface alone.
TEST_F(Jobs, APluginReadsItsJobAndSeesAStopRequestOnce)
{
    TestClock::install(root(), 12, 0, 0);
    VTRL_JOB job = open(FRAMEWORK_CONTROLLED_BLOCKED_JOB);
    VTRL_JOB_SNAPSHOT snapshot;
    ASSERT_EQ(readJobSnapshot(job, &snapshot), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(snapshot.jobStatus, JOB_RESULT_INITIALIZED);
    EXPECT_EQ(snapshot.isJobStartMarked, VTRL_FALSE);

    const long long startMs = TestClock::monotonicMs.load();
    ASSERT_EQ(setJobStartTimeForBlockedOperations(job), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(setJobEstimatedCompletionTimeForBlockedOperations(job, 90), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(updateJob(job, JOB_RESULT_IN_PROGRESS, 30, 0), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(readJobSnapshot(job, &snapshot), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(snapshot.jobStatus, JOB_RESULT_IN_PROGRESS);
    EXPECT_EQ(snapshot.percentCompleted, 30);
    EXPECT_EQ(snapshot.isJobStartMarked, VTRL_TRUE);
    EXPECT_EQ(snapshot.jobStartMonotonicMs, static_cast<u64>(startMs));
    EXPECT_EQ(snapshot.jobEstCompletionTimeInSecs, 90u);
    EXPECT_EQ(readJobSnapshot(job, nullptr), VTRL_STATUS_INVALID_PARAMETER);

    // The completion the plugin raises is what the query waits for: the job it left successful
    // shows done at once.
    ASSERT_EQ(setJobCompletionEventHandle(job), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(updateJob(job, JOB_RESULT_SUCCESS, 30, 0), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(raiseJobCompletion(job), VTRL_STATUS_SUCCESS);
    VTRL_JOB_STATUS seen = query(job);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(seen.percentCompleted, 100);
    EXPECT_EQ(raiseJobCompletion(open(FRAMEWORK_CONTROLLED_JOB)), VTRL_STATUS_SUCCESS) << "no event, nothing to raise";

    // A stop request is seen once; a job without a cancel event is never asked to stop.
    VTRL_JOB stoppable = open(FRAMEWORK_CONTROLLED_JOB);
    EXPECT_FALSE(isJobCancelRequested(stoppable));
    ASSERT_EQ(setJobCancelEventHandle(stoppable), VTRL_STATUS_SUCCESS);
    EXPECT_FALSE(isJobCancelRequested(stoppable));
    VTRL_STATUS cancelled = 1;
    ASSERT_EQ(vtrlCancelJobs(&stoppable, 1, &cancelled), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(cancelled, VTRL_STATUS_SUCCESS);
    EXPECT_TRUE(isJobCancelRequested(stoppable));
    EXPECT_FALSE(isJobCancelRequested(stoppable));
}

// A blocked job's progress comes from the monotonic clock the door gives; the estimate says
// how far it is, never that it succeeded.
TEST_F(Jobs, ABlockedJobsProgressFollowsTheClockAndNeverClaimsSuccess)
{
    struct Case {
        const char *what;
        int hour, minute, second;
        JOB_CURRENT_STATUS before;
        u8 percentBefore;
        bool startMarked;
        u64 estimateSecs;
        long long elapsedSecs;
        JOB_CURRENT_STATUS after;
        u8 percentAfter;
    } cases[] = {
        {"half of 100 s", 12, 0, 0, JOB_RESULT_IN_PROGRESS, 0, true, 100, 50, JOB_RESULT_IN_PROGRESS, 50},
        {"30 s past the estimate", 12, 0, 0, JOB_RESULT_IN_PROGRESS, 0, true, 100, 130, JOB_RESULT_IN_PROGRESS, 99},
        {"10:59:30 to 11:00:30 of 120 s", 10, 59, 30, JOB_RESULT_IN_PROGRESS, 0, true, 120, 60,
         JOB_RESULT_IN_PROGRESS, 50},
        {"23:59:30 to 00:00:30 of 120 s", 23, 59, 30, JOB_RESULT_IN_PROGRESS, 0, true, 120, 60,
         JOB_RESULT_IN_PROGRESS, 50},
        {"a start not yet reported", 12, 0, 0, JOB_RESULT_INITIALIZED, 0, true, 100, 25, JOB_RESULT_IN_PROGRESS, 25},
        {"an estimate of 0", 12, 0, 0, JOB_RESULT_IN_PROGRESS, 7, true, 0, 10, JOB_RESULT_IN_PROGRESS, 7},
        {"no start recorded", 12, 0, 0, JOB_RESULT_IN_PROGRESS, 7, false, 100, 10, JOB_RESULT_IN_PROGRESS, 7},
        {"a job that failed", 12, 0, 0, JOB_RESULT_FAILED, 40, true, 100, 500, JOB_RESULT_FAILED, 40},
        {"a job that succeeded early", 12, 0, 0, JOB_RESULT_SUCCESS, 100, true, 100, 10, JOB_RESULT_SUCCESS, 100},
    };
    for (const Case &c : cases) {
        TestClock::install(root(), c.hour, c.minute, c.second);
        VTRL_JOB job = open(FRAMEWORK_CONTROLLED_BLOCKED_JOB);
        if (c.startMarked) {
            ASSERT_EQ(setJobStartTimeForBlockedOperations(job), VTRL_STATUS_SUCCESS);
        }
        ASSERT_EQ(setJobEstimatedCompletionTimeForBlockedOperations(job, c.estimateSecs), VTRL_STATUS_SUCCESS);
        ASSERT_EQ(updateJob(job, c.before, c.percentBefore, c.before == JOB_RESULT_FAILED ? -102 : 0), 0);
        TestClock::advanceSeconds(c.elapsedSecs);
        VTRL_JOB_STATUS seen = query(job);
        EXPECT_EQ(seen.jobStatus, c.after) << c.what;
        EXPECT_EQ(seen.percentCompleted, c.percentAfter) << c.what;
        if (c.startMarked) {
            // The wall-clock start stays in the record for the plugins.
            const UtilsTimeInfo &start = recordOf(job).jobStartTime;
            EXPECT_EQ(start.hour * 3600 + start.minute * 60 + start.second,
                      static_cast<u32>(c.hour * 3600 + c.minute * 60 + c.second))
                << c.what;
        }
    }
}

TEST_F(Jobs, ABlockedJobWhoseWorkerReportedSuccessShowsAHundredPercent)
{
    VTRL_JOB job = open(FRAMEWORK_CONTROLLED_BLOCKED_JOB);
    ASSERT_EQ(setJobCompletionEventHandle(job), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(updateJob(job, JOB_RESULT_SUCCESS, 40, 0), VTRL_STATUS_SUCCESS);
    UtilsRaiseEvent(recordOf(job).completeEventHandle);
    VTRL_JOB_STATUS seen = query(job);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(seen.percentCompleted, 100);
}

// A device-controlled job is asked of its drive until it is final, and not after. The drive here
// reports a sanitize that takes 100 s of the door's clock.
TEST_F(Jobs, ADeviceControlledJobIsAskedOfItsPluginUntilFinal)
{
    TestClock::install(root(), 9, 0, 0);
    VTRL_HANDLE h = openDevices(1)[0];
    VTRL_JOB job = open(DEVICE_CONTROLLED_JOB, JOB_SANITIZE_OPERATION);
    attach(job, h);
    ASSERT_EQ(updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0), 0);
    const long long started = TestClock::monotonicMs.load();
    script.deviceJobInfo = [started](jobplugin::Device &, JOB_OPERATION_TYPE operation, VTRL_JOB *asked) {
        EXPECT_EQ(operation, JOB_SANITIZE_OPERATION);
        const long long percent = (TestClock::monotonicMs.load() - started) / 1000;
        return percent >= 100 ? updateJob(*asked, JOB_RESULT_SUCCESS, 100, 0)
                              : updateJob(*asked, JOB_RESULT_IN_PROGRESS, static_cast<u8>(percent), 0);
    };
    TestClock::advanceSeconds(30);
    VTRL_JOB_STATUS seen = query(job);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_IN_PROGRESS);
    EXPECT_EQ(seen.percentCompleted, 30);
    TestClock::advanceSeconds(80);
    seen = query(job);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(seen.percentCompleted, 100);
    seen = query(job);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(jobplugin::count("progress"), 2);

    // A failing drive query is reported, the other jobs are still brought up to date; a null job
    // ends the query where it stands.
    VTRL_JOB failing = open(DEVICE_CONTROLLED_JOB, JOB_SANITIZE_OPERATION);
    attach(failing, h);
    ASSERT_EQ(updateJob(failing, JOB_RESULT_IN_PROGRESS, 5, 0), 0);
    script.deviceJobInfo = [](jobplugin::Device &, JOB_OPERATION_TYPE, VTRL_JOB *) { return -102; };
    VTRL_JOB list[] = {failing, job, nullptr, job};
    VTRL_JOB_STATUS out[4] = {untouchedStatus(), untouchedStatus(), untouchedStatus(), untouchedStatus()};
    EXPECT_EQ(vtrlQueryJobs(list, 2, out), -102);
    EXPECT_EQ(out[0].percentCompleted, 5);
    EXPECT_EQ(out[1].jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(vtrlQueryJobs(list + 1, 3, out + 1), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(out[3].status, untouchedStatus().status);
}

TEST_F(Jobs, CancellingDependsOnWhoControlsTheJob)
{
    VTRL_JOB withEvent = open(FRAMEWORK_CONTROLLED_JOB);
    ASSERT_EQ(setJobCancelEventHandle(withEvent), VTRL_STATUS_SUCCESS);
    VTRL_JOB jobs[] = {open(DEVICE_CONTROLLED_JOB), open(FRAMEWORK_CONTROLLED_BLOCKED_JOB), withEvent,
                       open(FRAMEWORK_CONTROLLED_JOB), open(DEVICE_CONTROLLED_CANCELABLE_JOB)};
    VTRL_STATUS status[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(vtrlCancelJobs(jobs, 5, status), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[0], VTRL_STATUS_JOB_CANNOT_BE_CANCELLED) << "device-controlled";
    EXPECT_EQ(status[1], VTRL_STATUS_JOB_CANNOT_BE_CANCELLED) << "one blocking command";
    EXPECT_EQ(status[2], VTRL_STATUS_SUCCESS) << "framework-controlled with a cancel event";
    EXPECT_EQ(UtilsTimedWaitForEvent(recordOf(withEvent).cancelEventHandle, 0), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[3], VTRL_STATUS_JOB_CANNOT_BE_CANCELLED) << "framework-controlled without one";
    EXPECT_EQ(status[4], VTRL_STATUS_OPERATION_NOT_SUPPORTED) << "no slot asks a drive to stop";

    VTRL_JOB withNull[] = {withEvent, nullptr, jobs[0]};
    VTRL_STATUS partial[3] = {1, 1, 1};
    EXPECT_EQ(vtrlCancelJobs(withNull, 3, partial), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(partial[0], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(partial[2], 1) << "the call ends at the null job";
}

TEST_F(Jobs, ClosingSetsEveryClosedEntryToNull)
{
    VTRL_JOB withEvents = nullptr;
    ASSERT_EQ(openJob(const_cast<s8 *>("/dev/sda"), FRAMEWORK_CONTROLLED_JOB, JOB_ERASE_OPERATION, &withEvents), 0);
    ASSERT_EQ(setJobCancelEventHandle(withEvents), 0);
    ASSERT_EQ(setJobCompletionEventHandle(withEvents), 0);
    VTRL_JOB plain = nullptr;
    ASSERT_EQ(openJob(const_cast<s8 *>("/dev/sdb"), DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION, &plain), 0);
    VTRL_JOB jobs[] = {withEvents, nullptr, plain};
    VTRL_STATUS status[3] = {1, 1, 1};
    EXPECT_EQ(vtrlCloseJobs(jobs, 3, status), VTRL_STATUS_SUCCESS);
    for (VTRL_JOB j : jobs) EXPECT_EQ(j, nullptr);
    EXPECT_EQ(status[0], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[2], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlLookupJob(withEvents), nullptr);
}

// The limit ends the wait with 0; the caller tells the unfinished jobs by their entries.
TEST_F(Jobs, ALimitedWaitOnAJobThatNeverEndsReturnsZeroAndLeavesItsEntry)
{
    VTRL_JOB done = open(FRAMEWORK_CONTROLLED_JOB);
    ASSERT_EQ(updateJob(done, JOB_RESULT_FAILED, 60, -102), 0);
    VTRL_JOB stuck = open(FRAMEWORK_CONTROLLED_JOB);
    ASSERT_EQ(updateJob(stuck, JOB_RESULT_IN_PROGRESS, 10, 0), 0);
    VTRL_JOB jobs[] = {done, stuck};
    VTRL_JOB_STATUS out[2] = {untouchedStatus(), untouchedStatus()};

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vtrlWaitForJobsToComplete(jobs, 2, 1000, out), VTRL_STATUS_SUCCESS);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(out[0].jobStatus, JOB_RESULT_FAILED);
    EXPECT_EQ(out[0].status, -102);
    EXPECT_STREQ(out[1].deviceName, "untouched");
    EXPECT_EQ(out[1].jobStatus, untouchedStatus().jobStatus);

    // All finished: at once, every entry written.
    ASSERT_EQ(updateJob(stuck, JOB_RESULT_SUCCESS, 100, 0), 0);
    EXPECT_EQ(vtrlWaitForJobsToComplete(jobs, 2, 0xFFFFFFFFu, out), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(out[1].jobStatus, JOB_RESULT_SUCCESS);
}
