// A job's hold on a drive: keyed on what the drive says it is, exclusive across processes and
// threads, outliving the handle it was taken through, and respected by every operation that
// changes what a drive holds.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <thread>
#include <vector>

#include "library_support.h"
#include "vtrl_host.h"

using testplugins::calls;
using testplugins::script;

namespace {

VTRL_HANDLE openDevice(const char *device)
{
    VTRL_HANDLE h = nullptr;
    EXPECT_EQ(vtrlOpenDevice(const_cast<s8 *>(device), &h), VTRL_STATUS_SUCCESS) << device;
    return h;
}

struct Held {
    VTRL_STATUS status;
    u32 holder;
    VTRL_DEVICE_HOLD hold;
};

std::string gRoot;

// /dev/sdX are block devices 8:(16 * X): the nodes a hold marks.
int blockNodes(const char *rootedPath, struct stat *st, bool follow)
{
    const std::string path = rootedPath, prefix = gRoot + "/dev/sd";
    if (path.compare(0, prefix.size(), prefix) == 0 && path.size() == prefix.size() + 1) {
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFBLK | 0660;
        st->st_rdev = makedev(8, (path.back() - 'a') * 16);
        return 0;
    }
    return follow ? stat(rootedPath, st) : lstat(rootedPath, st);
}

Held hold(VTRL_HANDLE h)
{
    Held out{VTRL_STATUS_FAILURE, 12345, nullptr};
    out.status = vtrlHoldDevice(h, &out.hold, &out.holder);
    return out;
}

}  // namespace

class DeviceHold : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        gRoot = root();
        VTRL_HOST_OPS ops = {};
        ops.statPath = blockNodes;
        VtrlHostBind(gRoot.c_str(), &ops);
        // sda and sdb are one drive reached by two paths (one serial, one WWN); sdc is another
        // drive whose serial alone names it; sdd names itself by nothing.
        script.cssdOpen = {{"/dev/sda", 0}, {"/dev/sdb", 0}, {"/dev/sdc", 0}, {"/dev/sdd", 0}};
        script.cssdIdentities = {{"/dev/sda", {"VT300A0001", 0x50025F3A1B2C3D4Eull}},
                                 {"/dev/sdb", {"VT300A0001", 0x50025F3A1B2C3D4Eull}},
                                 {"/dev/sdc", {"  VT300A0002  ", 0}}};
        ASSERT_EQ(vtrlLibraryInit(VTRL_LEVEL_SILENT, nullptr), VTRL_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        vtrlLibraryCleanup();
        LibraryTest::TearDown();
    }
};

// The child holds the drive as /dev/sda; the parent reaches it as /dev/sda and as /dev/sdb and is
// refused both times with the child's id, and nothing that changes the drive starts. Another
// drive is free. When the child ends, even killed, the drive is free again.
TEST_F(DeviceHold, AnotherProcessIsRefusedByTheDrivesIdentityAndStartsNothing)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VTRL_HANDLE h = nullptr;
        VTRL_DEVICE_HOLD held = nullptr;
        u32 holder = 0;
        if (vtrlOpenDevice(const_cast<s8 *>("/dev/sda"), &h) != 0 || vtrlHoldDevice(h, &held, &holder) != 0) _exit(1);
        char c = 'H';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    // The node the child took the drive at is marked: a listing leaves it alone, unasked.
    u32 holder = 0;
    EXPECT_EQ(vtrlCheckDeviceNodeFree(const_cast<s8 *>("/dev/sda"), &holder), VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(holder, static_cast<u32>(child));
    EXPECT_EQ(vtrlCheckDeviceNodeFree(const_cast<s8 *>("/dev/sdb"), &holder), VTRL_STATUS_SUCCESS);

    VTRL_HANDLE sda = openDevice("/dev/sda"), sdb = openDevice("/dev/sdb"), sdc = openDevice("/dev/sdc");
    for (VTRL_HANDLE h : {sda, sdb}) {
        Held refused = hold(h);
        EXPECT_EQ(refused.status, VTRL_STATUS_DEVICE_IN_USE);
        EXPECT_EQ(refused.holder, static_cast<u32>(child));
        EXPECT_EQ(refused.hold, nullptr);
    }
    calls.clear();
    VTRL_STATUS status[1] = {};
    VTRL_JOB jobs[1] = {};
    VTRL_ERASE_PARAMETERS params = {};
    EXPECT_EQ(vtrlSecureErase(&sdb, 1, VTRL_BLOCK_ERASE, params, status, jobs), VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(vtrlUpdateFirmware(&sdb, 1, const_cast<s8 *>("image.bin"), 1, status, jobs),
              VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(vtrlFormatDevice(&sda, 1, VTRL_DEVICE_PROTECTION_TYPE_NO_CHANGE, nullptr, VTRL_DEVICE_BLOCK_SIZE_NO_CHANGE,
                               0, 0, status, jobs),
              VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(vtrlPSIDRevert(sda, "0123456789ABCDEFGHIJKLMNOPQRSTUV"), VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(jobs[0], nullptr);
    for (const std::string &call : calls) EXPECT_EQ(call.find("erase"), std::string::npos) << call;

    Held other = hold(sdc);
    EXPECT_EQ(other.status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlReleaseDeviceHold(other.hold), VTRL_STATUS_SUCCESS);

    kill(child, SIGKILL);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    Held after = hold(sdb);
    EXPECT_EQ(after.status, VTRL_STATUS_SUCCESS);
    // The holder's own listing still sees its node as free; after the release everyone does.
    EXPECT_EQ(vtrlCheckDeviceNodeFree(const_cast<s8 *>("/dev/sdb"), &holder), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlReleaseDeviceHold(after.hold), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlCheckDeviceNodeFree(const_cast<s8 *>("/dev/sda"), &holder), VTRL_STATUS_SUCCESS);
    for (VTRL_HANDLE h : {sda, sdb, sdc}) EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
    close(ready[0]);
    close(ready[1]);
}

// The hold outlives the handle it was taken through (the drive may be reopened after a
// hot-plug); a second hold of the drive in this process is refused like another process's, and
// the holder's own operations are not.
TEST_F(DeviceHold, OneHoldPerDriveThatOutlivesItsHandle)
{
    VTRL_HANDLE listed = openDevice("/dev/sda");
    Held first = hold(listed);
    ASSERT_EQ(first.status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlCloseDevice(listed), VTRL_STATUS_SUCCESS);

    VTRL_HANDLE reopened = openDevice("/dev/sdb");
    Held second = hold(reopened);
    EXPECT_EQ(second.status, VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(second.holder, static_cast<u32>(getpid()));
    EXPECT_EQ(vtrlCheckDeviceFree(vtrlLookupHandle(reopened)), VTRL_STATUS_SUCCESS);

    EXPECT_EQ(vtrlReleaseDeviceHold(first.hold), VTRL_STATUS_SUCCESS);
    Held again = hold(reopened);
    EXPECT_EQ(again.status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlReleaseDeviceHold(again.hold), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlReleaseDeviceHold(nullptr), VTRL_STATUS_INVALID_PARAMETER);
    u32 holder = 0;
    VTRL_DEVICE_HOLD none = nullptr;
    EXPECT_EQ(vtrlHoldDevice(nullptr, &none, &holder), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlCloseDevice(reopened), VTRL_STATUS_SUCCESS);
}

// A drive that names itself by nothing is held by where it is; its name then tells it from others.
TEST_F(DeviceHold, ADriveWithoutIdentityIsHeldByItsNode)
{
    VTRL_HANDLE anonymous = openDevice("/dev/sdd"), named = openDevice("/dev/sdc");
    Held a = hold(anonymous), b = hold(named);
    EXPECT_EQ(a.status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(b.status, VTRL_STATUS_SUCCESS);
    VTRL_HANDLE again = openDevice("/dev/sdd");
    EXPECT_EQ(hold(again).status, VTRL_STATUS_DEVICE_IN_USE);
    for (const Held &h : {a, b}) EXPECT_EQ(vtrlReleaseDeviceHold(h.hold), VTRL_STATUS_SUCCESS);
    for (VTRL_HANDLE h : {anonymous, named, again}) EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
}

// Threads of one process racing for one drive through their own handles: never two at once.
TEST_F(DeviceHold, ThreadsRacingForOneDriveHoldItOneAtATime)
{
    constexpr int kThreads = 6, kRounds = 40;
    std::atomic<int> inside{0}, overlaps{0}, taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            VTRL_HANDLE h = nullptr;
            if (vtrlOpenDevice(const_cast<s8 *>(t % 2 ? "/dev/sda" : "/dev/sdb"), &h) != VTRL_STATUS_SUCCESS) return;
            for (int r = 0; r < kRounds; ++r) {
                VTRL_DEVICE_HOLD held = nullptr;
                u32 holder = 0;
                if (vtrlHoldDevice(h, &held, &holder) != VTRL_STATUS_SUCCESS) continue;
                if (inside.fetch_add(1) != 0) ++overlaps;
                ++taken;
                std::this_thread::yield();
                inside.fetch_sub(1);
                vtrlReleaseDeviceHold(held);
            }
            vtrlCloseDevice(h);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(taken.load(), 0);
}
