// Questions asked of many devices at once on the thread pool: at most eight at a time, each
// device's answer in its own record, and a failure never left looking like an answer.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "jobs_support.h"

using jobplugin::Device;
using jobplugin::script;
using jobplugin::tableOf;

namespace {

using namespace std::chrono_literals;

// Counts the validations running at once. Each waits (up to a limit) until eight run, so a
// pool that allowed more would show more.
struct Concurrency {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;

    void enter()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        if (running > most) most = running;
        changed.notify_all();
        changed.wait_for(lock, 2s, [this] { return running >= 8; });
    }
    void leave()
    {
        std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> lock(mutex);
        --running;
    }
};

class Pool : public JobsTest {};

}  // namespace

TEST_F(Pool, AtMostEightDevicesAreAskedAtOnceAndEachAnswerLandsInItsRecord)
{
    std::vector<VTRL_HANDLE> handles = openDevices(32);
    Concurrency concurrency;
    script.validate = [&](Device &d, s8 *image, PVTRL_DEVICE_FW_UPDATE_STATUS verdict) {
        concurrency.enter();
        snprintf(verdict->devName, sizeof verdict->devName, "%s", d.name.c_str());
        snprintf(verdict->fwRevision, sizeof verdict->fwRevision, "%s", image);
        verdict->bCompatible = 1;
        concurrency.leave();
        return VTRL_STATUS_SUCCESS;
    };
    s8 image[] = "fw.bin";
    VTRL_DEVICE_FW_UPDATE_LIST verdicts{};
    ASSERT_EQ(vtrlValidateFWImage(handles.data(), 32, image, &verdicts), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(concurrency.most, 8);
    EXPECT_EQ(verdicts.numDevice, 32u);
    for (u32 i = 0; i < 32; ++i) {
        EXPECT_EQ(std::string(verdicts.status[i].devName), deviceName(i));
        EXPECT_STREQ(verdicts.status[i].fwRevision, "fw.bin");
        EXPECT_EQ(verdicts.status[i].bCompatible, 1);
        EXPECT_EQ(verdicts.status[i].status, VTRL_STATUS_SUCCESS);
    }
}

// A plugin that refuses without filling the record, or has no such slot, must not leave the
// zero-filled record to be read as a good answer.
TEST_F(Pool, AFailureIsKeptInTheDevicesRecord)
{
    std::vector<VTRL_HANDLE> handles = openDevices(3);
    script.validate = [](Device &d, s8 *, PVTRL_DEVICE_FW_UPDATE_STATUS verdict) {
        if (d.name == "/dev/sdb") return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
        verdict->bCompatible = 1;
        verdict->status = d.name == "/dev/sda" ? VTRL_STATUS_SUCCESS : -1;
        return verdict->status;
    };
    tableOf(handles[2]).vtmiValidateFWImage = nullptr;
    s8 image[] = "fw.bin";
    VTRL_DEVICE_FW_UPDATE_LIST verdicts{};
    ASSERT_EQ(vtrlValidateFWImage(handles.data(), 3, image, &verdicts), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(verdicts.status[0].status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(verdicts.status[1].status, VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(verdicts.status[2].status, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_NE(trace().find("vtmiValidateFWImage is not implemented by the plugin "), std::string::npos);

    script.eraseInfo = [](Device &d, VTRL_ERASE_MODE mode, VTRL_ERASE_INFO *info) {
        if (d.name == "/dev/sdb") return -5;
        info->estimatedTime = 60 + mode;
        info->isAsync = 1;
        return VTRL_STATUS_SUCCESS;
    };
    tableOf(handles[2]).vtmiGetEraseInfo = nullptr;
    VTRL_ERASE_INFO info[3] = {};
    ASSERT_EQ(vtrlGetEraseInfo(handles.data(), 3, VTRL_BLOCK_ERASE, info), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(info[0].estimatedTime, 64u);
    EXPECT_EQ(info[0].status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(info[1].status, -5);
    EXPECT_EQ(info[2].status, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
}
