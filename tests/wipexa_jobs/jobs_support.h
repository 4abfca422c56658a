// A base plugin "cssd" whose job and operation slots the tests script, registered through the
// library's entry-point table, and a fixture with open devices and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../wipexa_library/library_support.h"
#include "vtrl_job.h"
#include "vtrl_jobs_internal.h"

namespace jobplugin {

// The plugin's own handle for a device.
struct Device {
    std::string name;
};

// What the slots do. Every slot is in the table; a test removes one from a device's table with
// removeSlot. Set before the devices are used; read by the workers.
struct Script {
    // Default: opens a job of jobType for the operation and gives it a completion event.
    std::function<VTRL_STATUS(Device &, VTRL_ERASE_MODE, JOB_OPERATION_TYPE, VTRL_JOB *)> getJob;
    JOB_TYPE jobType = FRAMEWORK_CONTROLLED_JOB;
    // Default for the long operations: in progress, workMs of work, then success 100 %.
    std::function<VTRL_STATUS(Device &, VTRL_JOB)> work;
    int workMs = 0;
    std::function<VTRL_STATUS(Device &, JOB_OPERATION_TYPE, VTRL_JOB *)> deviceJobInfo;  // default: 0
    std::function<VTRL_STATUS(Device &, s8 *, PVTRL_DEVICE_FW_UPDATE_STATUS)> validate;
    std::function<VTRL_STATUS(Device &, VTRL_ERASE_MODE, VTRL_ERASE_INFO *)> eraseInfo;
    std::function<VTRL_STATUS(Device &, VTRL_SELF_TEST_TYPE, u32 *, VTRL_JOB)> selfTest;
    std::function<VTRL_STATUS(Device &, PVTRL_DEVICE_GEOMETRY_INFO)> geometry;
    // The arguments the worker slots received, by device.
    std::function<void(Device &, const std::string &what)> seen;
};
extern Script script;

// Thread-safe record of what the slots were asked, in order: "erase start /dev/sda".
void note(const std::string &event);
std::vector<std::string> notes();
int count(const std::string &prefix);

// Registers "cssd" (this plugin) alone.
void install();
// Back to the defaults, record emptied.
void reset();

// The library's table for an open device: where a test removes a slot.
VTMI &tableOf(VTRL_HANDLE handle);

// The job record behind a handle, for checks the public interface does not show.
VTRL_JOB_INTERNAL &recordOf(VTRL_JOB job);

}  // namespace jobplugin

// The door's clocks, moved by the test: the monotonic clock in milliseconds and a wall clock
// kept in step with it.
struct TestClock {
    static inline std::atomic<long long> monotonicMs{5000000};
    static inline std::atomic<long long> wallSeconds{0};
    static int now(clockid_t clock, struct timespec *ts);
    // Local time is UTC while the clock is installed.
    static void install(const std::string &root, int hour, int minute, int second);
    static void advanceSeconds(long long seconds);
};

class JobsTest : public LibraryTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens /dev/sda, /dev/sdb, ... (after /dev/sdz: /dev/sdaa ...) and keeps them for TearDown.
    std::vector<VTRL_HANDLE> openDevices(u32 count);
    static std::string deviceName(u32 index);

    std::vector<VTRL_HANDLE> handles_;
    bool initialised_ = false;
};

// A job status no query writes: a test sees whether an entry was left alone.
VTRL_JOB_STATUS untouchedStatus();
