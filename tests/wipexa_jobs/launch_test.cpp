// Long operations on worker threads: one device after another, jobs that outlive their
// workers, launches that stop, self-tests, waits across threads and a second process.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "jobs_support.h"
#include "utils_sync.h"
#include "vtrl_handle.h"

using jobplugin::count;
using jobplugin::Device;
using jobplugin::notes;
using jobplugin::recordOf;
using jobplugin::script;
using jobplugin::tableOf;

namespace {

using namespace std::chrono_literals;

class Launch : public JobsTest {
protected:
    void TearDown() override
    {
        vtrlCloseJobs(jobs_, 33, nullptr);
        JobsTest::TearDown();
    }
    VTRL_STATUS erase(std::vector<VTRL_HANDLE> &handles, VTRL_STATUS *status, VTRL_ERASE_MODE mode = VTRL_STANDARD_ERASE)
    {
        VTRL_ERASE_PARAMETERS parameters{};
        return vtrlSecureErase(handles.data(), static_cast<u32>(handles.size()), mode, parameters, status, jobs_);
    }
    VTRL_JOB_STATUS query(VTRL_JOB job)
    {
        VTRL_JOB_STATUS seen = untouchedStatus();
        EXPECT_EQ(vtrlQueryJobs(&job, 1, &seen), VTRL_STATUS_SUCCESS);
        return seen;
    }
    std::vector<std::string> notesStarting(const std::string &prefix)
    {
        std::vector<std::string> kept;
        for (const std::string &n : notes())
            if (n.rfind(prefix, 0) == 0) kept.push_back(n);
        return kept;
    }
    VTRL_JOB jobs_[33] = {};
};

}  // namespace

TEST_F(Launch, EachDevicesWorkerEndsBeforeTheNextOneStarts)
{
    script.workMs = 20;
    std::vector<VTRL_HANDLE> handles = openDevices(3);
    VTRL_ERASE_PARAMETERS parameters{};
    memcpy(parameters.password, "secret", 6);
    VTRL_STATUS status[3] = {1, 1, 1};
    ASSERT_EQ(vtrlSecureErase(handles.data(), 3, VTRL_ENHANCED_ERASE, parameters, status, jobs_),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(notesStarting("erase "),
              (std::vector<std::string>{"erase start /dev/sda", "erase args mode 1 password secret",
                                        "erase end /dev/sda", "erase start /dev/sdb",
                                        "erase args mode 1 password secret", "erase end /dev/sdb",
                                        "erase start /dev/sdc", "erase args mode 1 password secret",
                                        "erase end /dev/sdc"}));
    EXPECT_EQ(count("job /dev/sda 4 mode 1"), 1) << "an erase job, in the task's erase mode";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(status[i], VTRL_STATUS_SUCCESS);
        VTRL_JOB_STATUS seen = query(jobs_[i]);
        EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
        EXPECT_EQ(seen.percentCompleted, 100);
        EXPECT_EQ(recordOf(jobs_[i]).vtrlDevHandle, handles[i]);
        EXPECT_EQ(recordOf(jobs_[i]).isJobAssociatedToAThread, VTRL_TRUE);
    }
    EXPECT_EQ(vtrlCloseJobs(jobs_, 3, status), VTRL_STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(jobs_[i], nullptr);

    // The other launches map their tasks to their own job kinds and arguments.
    s8 image[] = "fw.bin";
    ASSERT_EQ(vtrlUpdateFirmware(handles.data(), 1, image, 1, status, jobs_), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(count("job /dev/sda 2 mode 99"), 1);
    EXPECT_EQ(count("update args fw.bin mode 1"), 1);
}

// Once its worker has ended, a job nobody will finish any more must not look unfinished: a wait
// without limit on it would never end.
TEST_F(Launch, AJobItsWorkerLeftUnfinishedEndsAsAFailure)
{
    struct Case {
        const char *what;
        JOB_TYPE type;
        std::function<VTRL_STATUS(Device &, VTRL_JOB)> work;
        bool removeSlot;
        JOB_CURRENT_STATUS expected;
        u8 percent;
        VTRL_STATUS status;
    } cases[] = {
        {"framework job left in progress", FRAMEWORK_CONTROLLED_JOB,
         [](Device &, VTRL_JOB job) { return updateJob(job, JOB_RESULT_IN_PROGRESS, 40, 0); }, false,
         JOB_RESULT_FAILED, 40, VTRL_STATUS_FAILURE},
        {"framework job never started", FRAMEWORK_CONTROLLED_JOB, [](Device &, VTRL_JOB) { return -102; }, false,
         JOB_RESULT_FAILED_TO_START, 0, -102},
        {"blocked job left in progress", FRAMEWORK_CONTROLLED_BLOCKED_JOB,
         [](Device &, VTRL_JOB job) { return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, -5); }, false,
         JOB_RESULT_FAILED, 0, -5},
        {"device job never started", DEVICE_CONTROLLED_JOB, [](Device &, VTRL_JOB) { return -12; }, false,
         JOB_RESULT_FAILED_TO_START, 0, -12},
        {"operation the plugin lacks", FRAMEWORK_CONTROLLED_JOB, nullptr, true, JOB_RESULT_FAILED_TO_START, 0,
         VTRL_STATUS_OPERATION_NOT_SUPPORTED},
        {"device job under way in the drive", DEVICE_CONTROLLED_JOB,
         [](Device &, VTRL_JOB job) { return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0); }, false,
         JOB_RESULT_IN_PROGRESS, 0, 0},
    };
    std::vector<VTRL_HANDLE> all = openDevices(static_cast<u32>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        script.jobType = c.type;
        script.work = c.work;
        if (c.removeSlot) tableOf(all[i]).vtmiSecureErase = nullptr;
        std::vector<VTRL_HANDLE> one = {all[i]};
        VTRL_STATUS status = 1;
        VTRL_JOB *job = &jobs_[i];
        VTRL_ERASE_PARAMETERS parameters{};
        ASSERT_EQ(vtrlSecureErase(one.data(), 1, VTRL_STANDARD_ERASE, parameters, &status, job), VTRL_STATUS_SUCCESS)
            << c.what;
        EXPECT_EQ(status, VTRL_STATUS_SUCCESS) << c.what;
        const VTRL_JOB_STATUS &seen = recordOf(*job).jobStatus;
        EXPECT_EQ(seen.jobStatus, c.expected) << c.what;
        EXPECT_EQ(seen.percentCompleted, c.percent) << c.what;
        EXPECT_EQ(seen.status, c.status) << c.what;
        if (c.expected != JOB_RESULT_IN_PROGRESS) {
            VTRL_JOB_STATUS waited = untouchedStatus();
            // Limited only so that a fault fails here instead of hanging the run.
            EXPECT_EQ(vtrlWaitForJobsToComplete(job, 1, 5000, &waited), VTRL_STATUS_SUCCESS) << c.what;
            EXPECT_EQ(waited.jobStatus, c.expected) << c.what;
        }
    }
}

TEST_F(Launch, ALaunchStopsAtADeviceWhoseJobCannotBeCreated)
{
    std::vector<VTRL_HANDLE> handles = openDevices(3);
    script.getJob = [](Device &d, VTRL_ERASE_MODE, JOB_OPERATION_TYPE op, VTRL_JOB *job) {
        if (d.name == "/dev/sdb") return VTRL_STATUS_UNABLE_TO_CREATE_LOCK;
        return openJob(d.name.data(), FRAMEWORK_CONTROLLED_JOB, op, job);
    };
    VTRL_STATUS status[3] = {1, 1, 1};
    EXPECT_EQ(erase(handles, status), VTRL_STATUS_FAILED_TO_CREATE_JOB);
    EXPECT_EQ(notesStarting("erase start"), std::vector<std::string>{"erase start /dev/sda"});
    EXPECT_EQ(status[0], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[1], VTRL_STATUS_FAILED_TO_CREATE_JOB);
    EXPECT_EQ(status[2], VTRL_STATUS_FAILED_TO_CREATE_JOB);
    EXPECT_NE(jobs_[0], nullptr);
    EXPECT_EQ(jobs_[1], nullptr);
    EXPECT_EQ(jobs_[2], nullptr);
    EXPECT_NE(trace().find("failed to create job for thread"), std::string::npos);
}

// A plugin without jobs for an operation still runs it; the device's entry says it cannot be
// followed.
TEST_F(Launch, AnOperationWithoutAJobStillRunsAndSaysSo)
{
    std::vector<VTRL_HANDLE> handles = openDevices(3);
    tableOf(handles[1]).vtmiGetJobForOperation = nullptr;
    VTRL_STATUS status[3] = {1, 1, 1};
    EXPECT_EQ(erase(handles, status), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(notesStarting("erase start").size(), 3u);
    EXPECT_EQ(status[0], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[1], VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(status[2], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(jobs_[1], nullptr);
}

// Every argument is checked before any device is touched.
TEST_F(Launch, BadDeviceListsAreRefusedBeforeAnythingRuns)
{
    std::vector<VTRL_HANDLE> handles = openDevices(33);
    VTRL_STATUS status[33] = {};
    u32 polling[33] = {};
    s8 image[] = "fw.bin";
    s8 path[] = "/tmp";
    s8 *names[33];
    for (s8 *&n : names) n = image;
    VTRL_DEVICE_FW_UPDATE_LIST verdicts{};
    VTRL_ERASE_INFO info[33] = {};
    VTRL_ERASE_PARAMETERS parameters{};
    using Launcher = std::function<VTRL_STATUS(VTRL_HANDLE *, u32)>;
    std::vector<std::pair<const char *, Launcher>> launchers = {
        {"erase", [&](VTRL_HANDLE *h, u32 n) { return vtrlSecureErase(h, n, VTRL_STANDARD_ERASE, parameters, status, jobs_); }},
        {"update", [&](VTRL_HANDLE *h, u32 n) { return vtrlUpdateFirmware(h, n, image, 1, status, jobs_); }},
        {"format", [&](VTRL_HANDLE *h, u32 n) {
             return vtrlFormatDevice(h, n, VTRL_DEVICE_PROTECTION_TYPE_0, nullptr, VTRL_DEVICE_BLOCK_SIZE_512, 0, 0,
                                     status, jobs_);
         }},
        {"archive", [&](VTRL_HANDLE *h, u32 n) { return vtrlCreateSupportArchive(h, n, path, names, 6, status, jobs_); }},
        {"dump", [&](VTRL_HANDLE *h, u32 n) { return vtrlGetDumptrace(h, n, path, names, 6, status, jobs_); }},
        {"self-test", [&](VTRL_HANDLE *h, u32 n) { return vtrlSelfTest(h, n, VTRL_SELF_TEST_SHORT, polling, status, jobs_); }},
        {"validate", [&](VTRL_HANDLE *h, u32 n) { return vtrlValidateFWImage(h, n, image, &verdicts); }},
        {"erase info", [&](VTRL_HANDLE *h, u32 n) { return vtrlGetEraseInfo(h, n, VTRL_STANDARD_ERASE, info); }},
    };
    std::vector<VTRL_HANDLE> withNull = {handles[0], nullptr};
    VTRL_JOB leftOver = nullptr;
    ASSERT_EQ(openJob(const_cast<s8 *>("/dev/sdb"), FRAMEWORK_CONTROLLED_JOB, JOB_ERASE_OPERATION, &leftOver), 0);
    for (auto &[name, launch] : launchers) {
        EXPECT_EQ(launch(handles.data(), 33), VTRL_STATUS_INVALID_DEVICE_LIST_MAX_32) << name;
        EXPECT_EQ(launch(handles.data(), 0), VTRL_STATUS_INVALID_DEVICE_LIST) << name;
        EXPECT_EQ(launch(nullptr, 1), VTRL_STATUS_INVALID_PARAMETER) << name;
        EXPECT_EQ(launch(withNull.data(), 2), VTRL_STATUS_INVALID_PARAMETER) << name;
        if (std::string(name) != "validate" && std::string(name) != "erase info") {
            jobs_[1] = leftOver;
            EXPECT_EQ(launch(handles.data(), 2), VTRL_STATUS_JOB_ALREADY_OPEN) << name;
            jobs_[1] = nullptr;
        }
    }
    EXPECT_TRUE(notes().empty()) << notes().front();
    vtrlCloseJobs(&leftOver, 1, nullptr);

    s8 *noName[] = {image, nullptr};
    EXPECT_EQ(vtrlCreateSupportArchive(handles.data(), 2, path, noName, 6, status, jobs_), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlCreateSupportArchive(handles.data(), 1, path, names, 0, status, jobs_), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlGetDumptrace(handles.data(), 1, nullptr, names, 6, status, jobs_), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_NE(trace().find("vtrlGetDumptrace failed "), std::string::npos);
    EXPECT_EQ(vtrlUpdateFirmware(handles.data(), 1, nullptr, 1, status, jobs_), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlValidateFWImage(handles.data(), 1, nullptr, &verdicts), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_NE(trace().find("Firmware Image info is NULL"), std::string::npos);
    EXPECT_EQ(vtrlSecureErase(handles.data(), 1, VTRL_STANDARD_ERASE, parameters, nullptr, jobs_),
              VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(notes().empty());
}

TEST_F(Launch, AFormatGetsItsOwnCopyOfTheInitPattern)
{
    std::vector<VTRL_HANDLE> handles = openDevices(2);
    const char bytes[] = "ABCDEFGHIJKLMNOPQRST";
    auto *pattern = static_cast<PVTRL_FORMAT_INIT_PATTERN>(calloc(1, 8 + 20));
    pattern->patternType = VTRL_INIT_PATTERN_REPEAT;
    pattern->patternLength = 20;
    memcpy(pattern->pattern, bytes, 20);
    VTRL_STATUS status[2] = {1, 1};
    ASSERT_EQ(vtrlFormatDevice(handles.data(), 1, VTRL_DEVICE_PROTECTION_TYPE_0, pattern, VTRL_DEVICE_BLOCK_SIZE_512,
                               1000, 0, status, jobs_),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(count("format args maxLba 1000 pattern ABCDEFGHIJKLMNOPQRST"), 1);
    EXPECT_EQ(count("format pattern at " + std::to_string(reinterpret_cast<uintptr_t>(pattern))), 0);
    EXPECT_EQ(count("job /dev/sda 5 mode 99"), 1);

    // A length no format can carry is refused before anything runs.
    pattern->patternLength = 70000;
    EXPECT_EQ(vtrlFormatDevice(handles.data(), 1, VTRL_DEVICE_PROTECTION_TYPE_0, pattern, VTRL_DEVICE_BLOCK_SIZE_512,
                               1000, 0, status, jobs_ + 1),
              VTRL_STATUS_INVALID_PARAMETER);
    free(pattern);

    // Without the slot the job says it never started, with -53.
    tableOf(handles[1]).vtmiFormatDevice = nullptr;
    ASSERT_EQ(vtrlFormatDevice(handles.data() + 1, 1, VTRL_DEVICE_PROTECTION_TYPE_0, nullptr,
                               VTRL_DEVICE_BLOCK_SIZE_512, 0, 0, status, jobs_ + 2),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(recordOf(jobs_[2]).jobStatus.jobStatus, JOB_RESULT_FAILED_TO_START);
    EXPECT_EQ(recordOf(jobs_[2]).jobStatus.status, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
}

TEST_F(Launch, ArchiveAndDumpNamesAreCutToTheirLengthAndTheResultsReported)
{
    std::vector<VTRL_HANDLE> handles = openDevices(2);
    s8 path[] = "/tmp/out";
    s8 first[] = "archive-a";
    s8 second[] = "ab";
    s8 *names[] = {first, second};
    VTRL_STATUS status[2] = {1, 1};
    ASSERT_EQ(vtrlCreateSupportArchive(handles.data(), 2, path, names, 6, status, jobs_), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(count("archive args /tmp/out 6 archiv"), 1);
    EXPECT_EQ(count("archive args /tmp/out 6 ab"), 1);
    EXPECT_EQ(count("job /dev/sda 7 mode 99"), 1);

    // As the drive plugins decline them: each device's entry carries the worker's answer.
    script.work = [](Device &, VTRL_JOB job) {
        updateJob(job, JOB_RESULT_FAILED_TO_START, 0, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
        return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    };
    EXPECT_EQ(vtrlGetDumptrace(handles.data(), 2, path, names, 2, status, jobs_ + 2),
              VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(status[0], VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(status[1], VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(count("dump args /tmp/out 2 ar"), 1);

    // The archive checks the library's state; nothing runs before initialisation.
    ASSERT_EQ(vtrlLibraryCleanup(), VTRL_STATUS_SUCCESS);
    initialised_ = false;
    EXPECT_EQ(vtrlCreateSupportArchive(handles.data(), 2, path, names, 6, status, jobs_ + 4), VTRL_STATUS_UNINITIALIZED);
    EXPECT_EQ(count("archive start"), 2);
}

TEST_F(Launch, SelfTestsStartUnderTheDeviceLockAndFailuresCloseTheirJobs)
{
    std::vector<VTRL_HANDLE> handles = openDevices(3);
    script.jobType = DEVICE_CONTROLLED_JOB;
    script.selfTest = [](Device &d, VTRL_SELF_TEST_TYPE type, u32 *polling, VTRL_JOB job) {
        EXPECT_EQ(type, VTRL_SELF_TEST_EXTENDED);
        if (d.name == "/dev/sdc") return updateJob(job, JOB_RESULT_FAILED_TO_START, 0, -102) == 0 ? -102 : -1;
        *polling = 2;
        return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
    };
    tableOf(handles[1]).vtmiSelfTest = nullptr;
    u32 polling[3] = {};
    VTRL_STATUS status[3] = {1, 1, 1};
    EXPECT_EQ(vtrlSelfTest(handles.data(), 3, VTRL_SELF_TEST_EXTENDED, polling, status, jobs_),
              VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES);
    EXPECT_EQ(status[0], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[1], VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(status[2], -102);
    EXPECT_EQ(polling[0], 2u);
    ASSERT_NE(jobs_[0], nullptr);
    EXPECT_EQ(recordOf(jobs_[0]).vtrlDevHandle, handles[0]);
    EXPECT_EQ(recordOf(jobs_[0]).jobStatus.operationType, JOB_SELFTEST_OPERATION);
    EXPECT_EQ(jobs_[1], nullptr);
    EXPECT_EQ(jobs_[2], nullptr) << "a self-test that did not start has its job closed";
    EXPECT_EQ(gControlInfo.currentUsage, 0u);

    // A job that cannot be had ends the call; the devices after it are not tested.
    vtrlCloseJobs(jobs_, 1, nullptr);
    script.getJob = [](Device &d, VTRL_ERASE_MODE, JOB_OPERATION_TYPE op, VTRL_JOB *job) {
        if (d.name == "/dev/sdb") return -6;
        return openJob(d.name.data(), DEVICE_CONTROLLED_JOB, op, job);
    };
    tableOf(handles[1]).vtmiSelfTest = tableOf(handles[0]).vtmiSelfTest;
    EXPECT_EQ(vtrlSelfTest(handles.data(), 3, VTRL_SELF_TEST_EXTENDED, polling, status, jobs_), -6);
    EXPECT_EQ(status[1], -6);
    EXPECT_EQ(status[2], -6);
    EXPECT_EQ(count("selftest /dev/sdc"), 1) << "only from the first call";
    EXPECT_NE(trace().find("vtmiGetJobForOperation failed with status: 0xfffffffa"), std::string::npos);
}

// While the drive works, the wait asks it about once a second and otherwise sleeps.
TEST_F(Launch, AWaitAsksTheDriveAboutOnceASecond)
{
    std::vector<VTRL_HANDLE> handles = openDevices(1);
    script.jobType = DEVICE_CONTROLLED_JOB;
    script.work = [](Device &, VTRL_JOB job) { return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0); };
    const auto done = std::chrono::steady_clock::now() + 2500ms;
    script.deviceJobInfo = [done](Device &, JOB_OPERATION_TYPE, VTRL_JOB *job) {
        if (std::chrono::steady_clock::now() < done) return VTRL_STATUS_SUCCESS;
        return updateJob(*job, JOB_RESULT_SUCCESS, 100, 0);
    };
    VTRL_STATUS status = 1;
    ASSERT_EQ(erase(handles, &status), VTRL_STATUS_SUCCESS);
    VTRL_JOB_STATUS seen = untouchedStatus();
    ASSERT_EQ(vtrlWaitForJobsToComplete(jobs_, 1, 0xFFFFFFFFu, &seen), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_GE(count("progress"), 3);
    EXPECT_LE(count("progress"), 5);
}

// A job another thread finishes ends an unlimited wait at once, not at the next look.
TEST_F(Launch, AnUnlimitedWaitWakesWhenAnotherThreadFinishesTheJob)
{
    VTRL_JOB job = nullptr;
    ASSERT_EQ(openJob(const_cast<s8 *>("/dev/sda"), FRAMEWORK_CONTROLLED_JOB, JOB_ERASE_OPERATION, &job), 0);
    jobs_[0] = job;
    ASSERT_EQ(updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0), 0);
    std::thread worker([job] {
        std::this_thread::sleep_for(100ms);
        updateJob(job, JOB_RESULT_SUCCESS, 100, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    VTRL_JOB_STATUS seen = untouchedStatus();
    EXPECT_EQ(vtrlWaitForJobsToComplete(&job, 1, 0xFFFFFFFFu, &seen), VTRL_STATUS_SUCCESS);
    const auto waited = std::chrono::steady_clock::now() - start;
    worker.join();
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_LT(waited, 800ms);
}

// A blocked job queried while its command still runs shows progress, not success, however long
// the command takes beyond its estimate; its worker's report decides.
TEST_F(Launch, ABlockedJobIsInProgressUntilItsWorkerReports)
{
    TestClock::install(root(), 12, 0, 0);
    std::vector<VTRL_HANDLE> handles = openDevices(1);
    script.jobType = FRAMEWORK_CONTROLLED_BLOCKED_JOB;
    void *commandStarted = UtilsCreateEvent();
    void *commandDone = UtilsCreateEvent();
    script.work = [&](Device &, VTRL_JOB job) {
        setJobStartTimeForBlockedOperations(job);
        setJobEstimatedCompletionTimeForBlockedOperations(job, 100);
        updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
        UtilsRaiseEvent(commandStarted);
        UtilsWaitForEvent(commandDone);
        updateJob(job, JOB_RESULT_SUCCESS, 100, 0);
        return UtilsRaiseEvent(recordOf(job).completeEventHandle);
    };
    VTRL_STATUS status = 1;
    std::thread launcher([&] { EXPECT_EQ(erase(handles, &status), VTRL_STATUS_SUCCESS); });
    UtilsWaitForEvent(commandStarted);
    // The launcher fills the job entry before it starts the worker.
    TestClock::advanceSeconds(250);
    VTRL_JOB_STATUS seen = query(jobs_[0]);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_IN_PROGRESS);
    EXPECT_EQ(seen.percentCompleted, 99);
    UtilsRaiseEvent(commandDone);
    launcher.join();
    seen = query(jobs_[0]);
    EXPECT_EQ(seen.jobStatus, JOB_RESULT_SUCCESS);
    EXPECT_EQ(seen.percentCompleted, 100);
    UtilsDestroyEvent(commandStarted);
    UtilsDestroyEvent(commandDone);
}

// The child holds /dev/sda inside an operation; the parent's operation on it waits until the
// child's has returned.
TEST_F(Launch, TwoProcessesAreSerialisedOnADeviceByItsLock)
{
    VTRL_HANDLE mine = openDevices(1)[0];
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VTRL_HANDLE theirs = nullptr;
        if (vtrlOpenDevice(const_cast<s8 *>("/dev/sda"), &theirs) != 0) _exit(1);
        script.geometry = [&](Device &, PVTRL_DEVICE_GEOMETRY_INFO) {
            char c = 'L';
            if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(3);
            return VTRL_STATUS_SUCCESS;
        };
        VTRL_DEVICE_GEOMETRY_INFO geometry{};
        _exit(vtrlGetGeometryInfo(theirs, &geometry) == 0 ? 0 : 2);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    std::atomic<bool> returned{false};
    std::thread parentCall([&] {
        VTRL_DEVICE_GEOMETRY_INFO geometry{};
        EXPECT_EQ(vtrlGetGeometryInfo(mine, &geometry), VTRL_STATUS_SUCCESS);
        returned = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(returned) << "the operation ran while the other process held the drive";
    EXPECT_EQ(count("geometry"), 0);
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    parentCall.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(count("geometry"), 1);
    int childStatus = 0;
    ASSERT_EQ(waitpid(child, &childStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}
