// The per-device lock across processes and threads.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "library_support.h"

using testplugins::script;

namespace {

constexpr auto kBlockedFor = std::chrono::milliseconds(300);

VTRL_HANDLE openDevice(const char *device)
{
    VTRL_HANDLE h = nullptr;
    EXPECT_EQ(vtrlOpenDevice(const_cast<s8 *>(device), &h), VTRL_STATUS_SUCCESS) << device;
    return h;
}

}  // namespace

class DeviceLock : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        script.cssdOpen = {{"/dev/sda", 0}, {"/dev/sdb", 0}};
        ASSERT_EQ(vtrlLibraryInit(VTRL_LEVEL_SILENT, nullptr), VTRL_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        vtrlLibraryCleanup();
        LibraryTest::TearDown();
    }
};

// The child holds /dev/sda through its own handle; the parent's operation must wait for it.
TEST_F(DeviceLock, ASecondProcessIsSerialisedOnTheDevice)
{
    VTRL_HANDLE mine = openDevice("/dev/sda");
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's handle came along with fork; the child's own open must not share its lock.
        VTRL_HANDLE theirs = nullptr;
        char c = 'L';
        if (vtrlOpenDevice(const_cast<s8 *>("/dev/sda"), &theirs) != 0) _exit(1);
        {
            DeviceLockGuard held(vtrlLookupHandle(theirs));
            if (held.status() != 0) _exit(2);
            if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(3);
        }
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        DeviceLockGuard held(vtrlLookupHandle(mine));
        acquired = held.status() == VTRL_STATUS_SUCCESS;
    });
    std::this_thread::sleep_for(kBlockedFor);
    EXPECT_FALSE(acquired) << "the operation ran while the other process held the drive";
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    waiter.join();
    EXPECT_TRUE(acquired);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
    EXPECT_EQ(vtrlCloseDevice(mine), VTRL_STATUS_SUCCESS);
}

// Two handles on one device in one process (a drive reopened while its listing handle is still
// open): the thread holding the drive through one may take it through the other; another thread
// waits for both to be let go.
TEST_F(DeviceLock, HandlesOfOneDeviceShareItsLockWithoutDeadlock)
{
    VTRL_HANDLE listed = openDevice("/dev/sda");
    VTRL_HANDLE reopened = openDevice("/dev/sda");
    VTRL_HANDLE otherDrive = openDevice("/dev/sdb");
    std::atomic<int> stage{0};
    std::atomic<bool> otherThreadIn{false}, otherDriveFree{false};
    std::thread other;
    {
        DeviceLockGuard outer(vtrlLookupHandle(listed));
        ASSERT_EQ(outer.status(), VTRL_STATUS_SUCCESS);
        {
            DeviceLockGuard inner(vtrlLookupHandle(reopened));
            EXPECT_EQ(inner.status(), VTRL_STATUS_SUCCESS);
        }
        other = std::thread([&] {
            {
                DeviceLockGuard b(vtrlLookupHandle(otherDrive));
                otherDriveFree = b.status() == VTRL_STATUS_SUCCESS;
            }
            stage = 1;
            DeviceLockGuard held(vtrlLookupHandle(reopened));
            otherThreadIn = held.status() == VTRL_STATUS_SUCCESS;
        });
        while (stage.load() == 0) std::this_thread::yield();
        EXPECT_TRUE(otherDriveFree) << "another drive is not held up";
        std::this_thread::sleep_for(kBlockedFor);
        EXPECT_FALSE(otherThreadIn) << "the released inner hold must not free the device";
    }
    other.join();
    EXPECT_TRUE(otherThreadIn);
    for (VTRL_HANDLE h : {listed, reopened, otherDrive}) EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
}

TEST_F(DeviceLock, AHandleWithoutLockIsRefused)
{
    DeviceLockGuard none(nullptr);
    EXPECT_EQ(none.status(), VTRL_STATUS_INVALID_PARAMETER);
}
