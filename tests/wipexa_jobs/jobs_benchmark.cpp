// Prints two figures of the job machinery, on the test plugin with drives simulated by sleeps:
//  1. the thread pool's speed-up when N devices are asked the same question, each answer
//     taking the same time, against asking them one after another (ideal: min(8, N));
//  2. the CPU time of a thread waiting without limit for a long job, for a job the drive
//     controls (asked about once a second) and one another thread finishes.
// Usage: jobs_benchmark [task-ms [long-job-seconds]]   (defaults 50 and 10)
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "jobs_support.h"
#include "vtrl_host.h"

using jobplugin::Device;
using jobplugin::script;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double threadCpuSeconds()
{
    struct timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string deviceName(u32 index)
{
    std::string suffix;
    for (u32 n = index + 1; n > 0; n = (n - 1) / 26) suffix.insert(suffix.begin(), static_cast<char>('a' + (n - 1) % 26));
    return "/dev/sd" + suffix;
}

double validate(std::vector<VTRL_HANDLE> &handles, u32 first, u32 count)
{
    s8 image[] = "fw.bin";
    VTRL_DEVICE_FW_UPDATE_LIST verdicts{};
    const auto start = Clock::now();
    if (vtrlValidateFWImage(handles.data() + first, count, image, &verdicts) != VTRL_STATUS_SUCCESS)
        fprintf(stderr, "validation failed\n");
    return seconds(Clock::now() - start);
}

void poolSpeedUp(std::vector<VTRL_HANDLE> &handles, int taskMs)
{
    script.validate = [taskMs](Device &, s8 *, PVTRL_DEVICE_FW_UPDATE_STATUS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(taskMs));
        return VTRL_STATUS_SUCCESS;
    };
    printf("Pool speed-up, tasks of %d ms each:\n", taskMs);
    printf("  %5s  %12s  %12s  %8s  %6s  %14s\n", "tasks", "one by one", "on the pool", "speed-up", "ideal",
           "pool overhead");
    validate(handles, 0, 1);  // the first pool of the process pays for the threads' first stacks
    for (u32 tasks : {1u, 4u, 8u, 16u, 32u}) {
        double serial = 0;
        for (u32 i = 0; i < tasks; ++i) serial += validate(handles, i, 1);
        const double pooled = validate(handles, 0, tasks);
        // The pool cannot beat one task time per round of eight.
        const double bound = ((tasks + 7) / 8) * taskMs / 1000.0;
        printf("  %5u  %10.3f s  %10.3f s  %8.2f  %6u  %11.1f ms\n", tasks, serial, pooled, serial / pooled,
               tasks < 8 ? tasks : 8, (pooled - bound) * 1000);
    }
}

void waitingCpu(std::vector<VTRL_HANDLE> &handles, int jobSeconds)
{
    printf("Waiting without limit for a job of %d s:\n", jobSeconds);
    std::atomic<int> driveQueries{0};
    // The drive works for jobSeconds; the library asks it how far it is.
    const auto driveDone = Clock::now() + std::chrono::seconds(jobSeconds);
    script.jobType = DEVICE_CONTROLLED_JOB;
    script.work = [](Device &, VTRL_JOB job) { return updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0); };
    script.deviceJobInfo = [&](Device &, JOB_OPERATION_TYPE, VTRL_JOB *job) {
        ++driveQueries;
        return Clock::now() < driveDone ? VTRL_STATUS_SUCCESS : updateJob(*job, JOB_RESULT_SUCCESS, 100, 0);
    };
    VTRL_JOB job = nullptr;
    VTRL_STATUS status = 0;
    VTRL_ERASE_PARAMETERS parameters{};
    vtrlSecureErase(handles.data(), 1, VTRL_BLOCK_ERASE, parameters, &status, &job);
    VTRL_JOB_STATUS seen{};
    double cpu = threadCpuSeconds();
    auto start = Clock::now();
    vtrlWaitForJobsToComplete(&job, 1, 0xFFFFFFFFu, &seen);
    double wall = seconds(Clock::now() - start);
    cpu = threadCpuSeconds() - cpu;
    printf("  drive-controlled job:     wall %7.3f s, waiting thread CPU %.6f s (%.4f %%), %d drive queries\n", wall,
           cpu, 100 * cpu / wall, driveQueries.load());
    vtrlCloseJobs(&job, 1, nullptr);

    // A job whose worker reports through the library, finished by another thread.
    job = nullptr;
    openJob(const_cast<s8 *>("/dev/sda"), FRAMEWORK_CONTROLLED_JOB, JOB_FIRMWARE_UPDATE_OPERATION, &job);
    updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
    std::thread worker([job, jobSeconds] {
        std::this_thread::sleep_for(std::chrono::seconds(jobSeconds));
        updateJob(job, JOB_RESULT_SUCCESS, 100, 0);
    });
    cpu = threadCpuSeconds();
    start = Clock::now();
    vtrlWaitForJobsToComplete(&job, 1, 0xFFFFFFFFu, &seen);
    wall = seconds(Clock::now() - start);
    cpu = threadCpuSeconds() - cpu;
    worker.join();
    printf("  framework-controlled job: wall %7.3f s, waiting thread CPU %.6f s (%.4f %%)\n", wall, cpu,
           100 * cpu / wall);
    vtrlCloseJobs(&job, 1, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    const int taskMs = argc > 1 ? atoi(argv[1]) : 50;
    const int jobSeconds = argc > 2 ? atoi(argv[2]) : 10;
    char pattern[] = "/tmp/vt_jobs_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    std::filesystem::create_directory(root + "/tmp");
    VtrlHostBind(root.c_str(), nullptr);
    jobplugin::install();
    if (vtrlLibraryInit(VTRL_LEVEL_SILENT, nullptr) != VTRL_STATUS_SUCCESS) return 1;

    std::vector<VTRL_HANDLE> handles(32);
    for (u32 i = 0; i < 32; ++i) {
        std::string name = deviceName(i);
        if (vtrlOpenDevice(name.data(), &handles[i]) != VTRL_STATUS_SUCCESS) return 1;
    }
    poolSpeedUp(handles, taskMs);
    waitingCpu(handles, jobSeconds);

    for (VTRL_HANDLE h : handles) vtrlCloseDevice(h);
    vtrlLibraryCleanup();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
