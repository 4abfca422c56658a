#include "jobs_support.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <thread>

#include "vtrl_host.h"

namespace jobplugin {

Script script;

namespace {

std::mutex gNotesMutex;
std::vector<std::string> gNotes;

Device &deviceOf(VTRL_HANDLE h) { return *static_cast<Device *>(h); }

VTRL_STATUS openDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *)
{
    if (std::string(device).rfind("/dev/sd", 0) != 0) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    *devHandle = new Device{device};
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS closeDevice(VTRL_HANDLE h)
{
    delete &deviceOf(h);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS defaultGetJob(Device &device, VTRL_ERASE_MODE, JOB_OPERATION_TYPE operation, VTRL_JOB *job)
{
    VTRL_STATUS status = openJob(device.name.data(), script.jobType, operation, job);
    if (status != VTRL_STATUS_SUCCESS) return status;
    return setJobCompletionEventHandle(*job);
}

VTRL_STATUS defaultWork(Device &, VTRL_JOB job)
{
    updateJob(job, JOB_RESULT_IN_PROGRESS, 0, 0);
    if (script.workMs) std::this_thread::sleep_for(std::chrono::milliseconds(script.workMs));
    updateJob(job, JOB_RESULT_SUCCESS, 100, 0);
    return VTRL_STATUS_SUCCESS;
}

// Runs one long operation: its notes around the scripted work.
VTRL_STATUS longOperation(const char *what, VTRL_HANDLE h, VTRL_JOB job, const std::string &arguments)
{
    Device &device = deviceOf(h);
    note(std::string(what) + " start " + device.name);
    if (!arguments.empty()) note(std::string(what) + " args " + arguments);
    VTRL_STATUS status = script.work ? script.work(device, job) : defaultWork(device, job);
    note(std::string(what) + " end " + device.name);
    return status;
}

VTRL_STATUS getJobForOperation(VTRL_HANDLE h, VTRL_ERASE_MODE mode, JOB_OPERATION_TYPE operation, VTRL_JOB *job)
{
    note("job " + deviceOf(h).name + " " + std::to_string(operation) + " mode " + std::to_string(mode));
    return script.getJob ? script.getJob(deviceOf(h), mode, operation, job)
                         : defaultGetJob(deviceOf(h), mode, operation, job);
}

VTRL_STATUS secureErase(VTRL_HANDLE h, VTRL_ERASE_MODE mode, VTRL_ERASE_PARAMETERS parameters, VTRL_JOB job)
{
    std::string password(parameters.password, strnlen(parameters.password, sizeof parameters.password));
    return longOperation("erase", h, job, "mode " + std::to_string(mode) + " password " + password);
}

VTRL_STATUS updateFirmware(VTRL_HANDLE h, s8 *image, u8 mode, VTRL_JOB job)
{
    return longOperation("update", h, job, std::string(image) + " mode " + std::to_string(mode));
}

VTRL_STATUS formatDevice(VTRL_HANDLE h, VTRL_DEVICE_PROTECTION_TYPE, PVTRL_FORMAT_INIT_PATTERN pattern,
                         VTRL_DEVICE_BLOCK_SIZE, s64 maxLba, u8, VTRL_JOB job)
{
    std::string arguments = "maxLba " + std::to_string(maxLba);
    if (pattern) {
        arguments += " pattern " + std::string(reinterpret_cast<const char *>(pattern->pattern), pattern->patternLength);
        note("format pattern at " + std::to_string(reinterpret_cast<uintptr_t>(pattern)));
    }
    return longOperation("format", h, job, arguments);
}

VTRL_STATUS createSupportArchive(VTRL_HANDLE h, char *path, u16 length, char *name, VTRL_JOB job)
{
    return longOperation("archive", h, job, std::string(path) + " " + std::to_string(length) + " " + name);
}

VTRL_STATUS getDumptrace(VTRL_HANDLE h, char *path, u16 length, char *name, VTRL_JOB job)
{
    return longOperation("dump", h, job, std::string(path) + " " + std::to_string(length) + " " + name);
}

VTRL_STATUS deviceJobInfo(VTRL_HANDLE h, JOB_OPERATION_TYPE operation, VTRL_JOB *job)
{
    note("progress " + deviceOf(h).name);
    return script.deviceJobInfo ? script.deviceJobInfo(deviceOf(h), operation, job) : VTRL_STATUS_SUCCESS;
}

VTRL_STATUS validateImage(VTRL_HANDLE h, s8 *image, PVTRL_DEVICE_FW_UPDATE_STATUS verdict)
{
    return script.validate ? script.validate(deviceOf(h), image, verdict) : VTRL_STATUS_SUCCESS;
}

VTRL_STATUS getEraseInfo(VTRL_HANDLE h, VTRL_ERASE_MODE mode, VTRL_ERASE_INFO *info)
{
    return script.eraseInfo ? script.eraseInfo(deviceOf(h), mode, info) : VTRL_STATUS_SUCCESS;
}

VTRL_STATUS selfTest(VTRL_HANDLE h, VTRL_SELF_TEST_TYPE type, u32 *pollingTime, VTRL_JOB job)
{
    note("selftest " + deviceOf(h).name);
    return script.selfTest ? script.selfTest(deviceOf(h), type, pollingTime, job) : VTRL_STATUS_SUCCESS;
}

VTRL_STATUS geometry(VTRL_HANDLE h, PVTRL_DEVICE_GEOMETRY_INFO info)
{
    note("geometry " + deviceOf(h).name);
    return script.geometry ? script.geometry(deviceOf(h), info) : VTRL_STATUS_SUCCESS;
}

VTRL_STATUS init(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg)
{
    reg->pluginType = VTRL_PLUGIN_TYPE_BASE;
    snprintf(reg->pluginName, sizeof reg->pluginName, "cssd");
    reg->deviceType = VTRL_DEVICE_TYPE_ATA_ALL;
    VTMI &t = reg->pluginHdl;
    t.vtmiOpenDevice = openDevice;
    t.vtmiCloseDevice = closeDevice;
    t.vtmiGetJobForOperation = getJobForOperation;
    t.vtmiSecureErase = secureErase;
    t.vtmiUpdateFirmware = updateFirmware;
    t.vtmiFormatDevice = formatDevice;
    t.vtmiCreateSupportArchive = createSupportArchive;
    t.vtmiGetDumptrace = getDumptrace;
    t.vtmiGetDeviceJobInfo = deviceJobInfo;
    t.vtmiValidateFWImage = validateImage;
    t.vtmiGetEraseInfo = getEraseInfo;
    t.vtmiSelfTest = selfTest;
    t.vtmiGetGeometryInfo = geometry;
    return VTRL_STATUS_SUCCESS;
}

}  // namespace

void note(const std::string &event)
{
    std::lock_guard<std::mutex> guard(gNotesMutex);
    gNotes.push_back(event);
}

std::vector<std::string> notes()
{
    std::lock_guard<std::mutex> guard(gNotesMutex);
    return gNotes;
}

int count(const std::string &prefix)
{
    int n = 0;
    for (const std::string &event : notes()) n += event.rfind(prefix, 0) == 0;
    return n;
}

void install()
{
    const VtrlPluginEntryPoint order[] = {init};
    vtrlSetPlugins(order, std::size(order));
}

void reset()
{
    script = Script{};
    std::lock_guard<std::mutex> guard(gNotesMutex);
    gNotes.clear();
}

VTMI &tableOf(VTRL_HANDLE handle) { return vtrlLookupHandle(handle)->vtmiTable; }

VTRL_JOB_INTERNAL &recordOf(VTRL_JOB job) { return *vtrlLookupJob(job); }

}  // namespace jobplugin

int TestClock::now(clockid_t clock, struct timespec *ts)
{
    if (clock == CLOCK_MONOTONIC) {
        const long long ms = monotonicMs.load();
        ts->tv_sec = ms / 1000;
        ts->tv_nsec = (ms % 1000) * 1000000L;
    } else {
        ts->tv_sec = wallSeconds.load();
        ts->tv_nsec = 0;
    }
    return 0;
}

void TestClock::install(const std::string &root, int hour, int minute, int second)
{
    setenv("TZ", "UTC", 1);
    tzset();
    // 1 March 2024 in UTC.
    wallSeconds = 1709251200LL + hour * 3600 + minute * 60 + second;
    VTRL_HOST_OPS ops{};
    ops.clockNow = now;
    VtrlHostBind(root.c_str(), &ops);
}

void TestClock::advanceSeconds(long long seconds)
{
    monotonicMs += seconds * 1000;
    wallSeconds += seconds;
}

void JobsTest::SetUp()
{
    LibraryTest::SetUp();
    jobplugin::reset();
    jobplugin::install();
    init();
    initialised_ = true;
}

void JobsTest::TearDown()
{
    for (VTRL_HANDLE h : handles_) vtrlCloseDevice(h);
    if (initialised_) vtrlLibraryCleanup();
    LibraryTest::TearDown();
}

std::string JobsTest::deviceName(u32 index)
{
    std::string suffix;
    for (u32 n = index + 1; n > 0; n = (n - 1) / 26) suffix.insert(suffix.begin(), static_cast<char>('a' + (n - 1) % 26));
    return "/dev/sd" + suffix;
}

std::vector<VTRL_HANDLE> JobsTest::openDevices(u32 count)
{
    std::vector<VTRL_HANDLE> opened;
    for (u32 i = 0; i < count; ++i) {
        VTRL_HANDLE h = nullptr;
        std::string name = deviceName(i);
        EXPECT_EQ(vtrlOpenDevice(name.data(), &h), VTRL_STATUS_SUCCESS) << name;
        opened.push_back(h);
        handles_.push_back(h);
    }
    return opened;
}

VTRL_JOB_STATUS untouchedStatus()
{
    VTRL_JOB_STATUS s{};
    snprintf(s.deviceName, sizeof s.deviceName, "untouched");
    s.jobStatus = JOB_RESULT_DELETED;
    s.percentCompleted = 77;
    s.status = 12345;
    return s;
}
