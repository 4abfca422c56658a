// Worker threads that cannot be created. This executable is linked with pthread_create wrapped,
// so a test can make the next creations fail as a machine out of threads would.
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "jobs_support.h"

using jobplugin::count;
using jobplugin::recordOf;

namespace {

// Creations let through before they start failing; negative: never fail.
std::atomic<int> gCreationsBeforeFailure{-1};

}  // namespace

extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    int left = gCreationsBeforeFailure.load();
    if (left == 0) return EAGAIN;
    if (left > 0) gCreationsBeforeFailure = left - 1;
    return __real_pthread_create(thread, attr, start, arg);
}

namespace {

class ThreadFailure : public JobsTest {
protected:
    void TearDown() override
    {
        gCreationsBeforeFailure = -1;
        vtrlCloseJobs(jobs_, 3, nullptr);
        JobsTest::TearDown();
    }
    VTRL_JOB jobs_[3] = {};
};

}  // namespace

// The erase of the first device runs; the second device's worker cannot be created: the launch
// fails, that device's job says it never started, and the third device is not touched.
TEST_F(ThreadFailure, AWorkerThatCannotStartFailsTheLaunchAndItsJob)
{
    std::vector<VTRL_HANDLE> handles = openDevices(3);
    gCreationsBeforeFailure = 1;
    VTRL_ERASE_PARAMETERS parameters{};
    VTRL_STATUS status[3] = {1, 1, 1};
    EXPECT_EQ(vtrlSecureErase(handles.data(), 3, VTRL_STANDARD_ERASE, parameters, status, jobs_), VTRL_STATUS_FAILURE);
    EXPECT_EQ(count("erase start /dev/sda"), 1);
    EXPECT_EQ(count("erase start /dev/sdb"), 0);
    EXPECT_EQ(count("job /dev/sdc"), 0);
    EXPECT_EQ(status[0], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[1], VTRL_STATUS_FAILURE);
    EXPECT_EQ(status[2], VTRL_STATUS_FAILURE);
    ASSERT_NE(jobs_[1], nullptr);
    EXPECT_EQ(recordOf(jobs_[1]).jobStatus.jobStatus, JOB_RESULT_FAILED_TO_START);
    EXPECT_EQ(recordOf(jobs_[1]).jobStatus.status, VTRL_STATUS_UNABLE_TO_CREATE_THREAD);
    EXPECT_EQ(jobs_[2], nullptr);
    EXPECT_NE(trace().find("Unable to create tasks. Failure"), std::string::npos);

    // Nothing is left for a wait without limit to spin on.
    VTRL_JOB_STATUS seen = untouchedStatus();
    EXPECT_EQ(vtrlWaitForJobsToComplete(&jobs_[1], 1, 0xFFFFFFFFu, &seen), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_FAILED_TO_START);
}

TEST_F(ThreadFailure, AFirmwareUpdateWhoseWorkerCannotStartFails)
{
    std::vector<VTRL_HANDLE> handles = openDevices(1);
    gCreationsBeforeFailure = 0;
    s8 image[] = "fw.bin";
    VTRL_STATUS status = 1;
    EXPECT_EQ(vtrlUpdateFirmware(handles.data(), 1, image, 1, &status, jobs_), VTRL_STATUS_FAILURE);
    EXPECT_EQ(status, VTRL_STATUS_FAILURE);
    EXPECT_EQ(recordOf(jobs_[0]).jobStatus.jobStatus, JOB_RESULT_FAILED_TO_START);
    EXPECT_EQ(count("update start"), 0);
}

// A pool that cannot start answers for every device with the failure, never with the zero-filled
// record.
TEST_F(ThreadFailure, APoolThatCannotStartLeavesTheFailureInEveryRecord)
{
    std::vector<VTRL_HANDLE> handles = openDevices(3);
    gCreationsBeforeFailure = 2;
    s8 image[] = "fw.bin";
    VTRL_DEVICE_FW_UPDATE_LIST verdicts{};
    EXPECT_EQ(vtrlValidateFWImage(handles.data(), 3, image, &verdicts), VTRL_STATUS_UNABLE_TO_CREATE_THREADS);
    EXPECT_EQ(verdicts.numDevice, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(verdicts.status[i].status, VTRL_STATUS_UNABLE_TO_CREATE_THREADS);
    EXPECT_NE(trace().find("Thread pool creation failed"), std::string::npos);
}
