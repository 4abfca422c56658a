/*
 * Exercises the synchronization, thread, time and trace utilities through their handle-based
 * interface: recursive local locks, file-backed global locks, events, semaphores, threads created
 * running or suspended, clock and sleep routed through host hooks, and trace writing from several
 * threads. Negative checks let a thread run for kBlockedFor and then assert that it has not
 * passed, so they can catch a missing block but cannot prove one. The global-lock fixture binds a
 * scratch directory as host root before any lock is created and unbinds it afterwards; the time
 * tests install a fake clock or host operations before calling the utilities.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_status.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a thread gets to show that it is blocked; only negative checks wait this long.
constexpr auto kBlockedFor = 50ms;

// ---- Local locks ----

TEST(LocalLock, RecursiveOwnerAndExclusion)
{
    // The same thread takes the lock twice. The other thread's attempt must then stay blocked
    // until both acquisitions are released, which shows that the lock counts its owner's nesting.
    void *lock = UtilsCreateLock();
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(UtilsLockAcquire(lock), 0);
    ASSERT_EQ(UtilsLockAcquire(lock), 0);  // again, same thread: no deadlock

    std::atomic<bool> acquired{false};
    // The event only shows that the other thread is about to call acquire, not that it is already
    // blocked; hence the sleep before the check.
    void *trying = UtilsCreateEvent();
    std::thread other([&] {
        UtilsRaiseEvent(trying);
        UtilsLockAcquire(lock);
        acquired = true;
        UtilsLockRelease(lock);
    });
    UtilsWaitForEvent(trying);
    ASSERT_EQ(UtilsLockRelease(lock), 0);
    std::this_thread::sleep_for(kBlockedFor);
    EXPECT_FALSE(acquired) << "one release of two must keep the lock held";
    // The second release ends the owner's hold, so the other thread can take the lock, finish, and
    // be joined.
    ASSERT_EQ(UtilsLockRelease(lock), 0);
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(UtilsDestroyLock(lock), 0);
    UtilsDestroyEvent(trying);
}

TEST(LocalLock, NullHandlesAndBusyDestroy)
{
    EXPECT_EQ(UtilsLockAcquire(nullptr), -3);
    EXPECT_EQ(UtilsLockRelease(nullptr), -3);
    EXPECT_EQ(UtilsDestroyLock(nullptr), -3);

    // Four threads each do 1000 read-then-write increments. Relaxed atomics avoid a data race but
    // do not make the read and write one step, so only the lock's exclusion brings the total to 4
    // × 1000 = 4000.
    void *lock = UtilsCreateLock();
    std::atomic<int> counter{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; i++) {
                UtilsLockAcquire(lock);
                int seen = counter.load(std::memory_order_relaxed);
                counter.store(seen + 1, std::memory_order_relaxed);
                UtilsLockRelease(lock);
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(counter.load(), 4000);
    EXPECT_EQ(UtilsDestroyLock(lock), 0);
}

// ---- Global (file) locks ----

class GlobalLock : public ::testing::Test {
protected:
    // Each test gets a fresh scratch directory with a tmp subdirectory, where lock files appear
    // once the directory is bound as host root.
    void SetUp() override
    {
        std::filesystem::create_directory(dir.file("tmp"));
        VtrlHostBind(dir.path().c_str(), nullptr);
    }
    // Unbinding keeps later tests from using this fixture's directory.
    void TearDown() override { VtrlHostBind(nullptr, nullptr); }
    std::string lockPath(const std::string &name) const { return dir.file("tmp/" + name); }

    ScratchDir dir;
};

// A 250-character name is accepted and its file appears under tmp, while 251 characters are
// refused. A name climbing out with .. and a null name are refused too, and nothing is created
// outside tmp.
TEST_F(GlobalLock, NameLengthLimit)
{
    std::string ok(250, 'n'), tooLong(251, 'n');
    void *lock = UtilsCreateGlobalLock(ok.data());
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(fileExists(lockPath(ok)));
    EXPECT_EQ(UtilsDestroyLock(lock), 0);
    EXPECT_EQ(UtilsCreateGlobalLock(tooLong.data()), nullptr);
    char escape[] = "../escaped";
    EXPECT_EQ(UtilsCreateGlobalLock(escape), nullptr);
    EXPECT_FALSE(fileExists(dir.file("escaped")));
    EXPECT_EQ(UtilsCreateGlobalLock(nullptr), nullptr);
}

TEST_F(GlobalLock, FileIsPrivateKeptAndNeverTruncated)
{
    {
        // The file exists with content before the lock is created, so truncation or replacement
        // would show: inode and content must be unchanged after create, acquire, release and
        // destroy.
        std::ofstream(lockPath("VTRL_ESS_ZODsda")) << "keep me";
    }
    char name[] = "VTRL_ESS_ZODsda";
    struct stat before {};
    ASSERT_EQ(stat(lockPath(name).c_str(), &before), 0);
    void *lock = UtilsCreateGlobalLock(name);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(UtilsLockAcquire(lock), 0);
    ASSERT_EQ(UtilsLockRelease(lock), 0);
    ASSERT_EQ(UtilsDestroyLock(lock), 0);
    struct stat after {};
    ASSERT_EQ(stat(lockPath(name).c_str(), &after), 0) << "destroy must leave the file in place";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(lockPath(name)), "keep me");

    // A file the lock creates itself must carry no group or other permission bits.
    char fresh[] = "VTRL_ESS_ZODsdb";
    lock = UtilsCreateGlobalLock(fresh);
    ASSERT_NE(lock, nullptr);
    struct stat created {};
    ASSERT_EQ(stat(lockPath(fresh).c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 0077, 0u) << "no access for group or others";
    UtilsDestroyLock(lock);
}

TEST_F(GlobalLock, RefusesPlantedLinksAndSpecialFiles)
{
    std::string victim = dir.file("victim");
    {
        std::ofstream(victim) << "precious";
    }
    // Four planted entries each make creation fail: a link to an existing file, a dangling link, a
    // FIFO and a directory. The linked file's content and the dangling link's target must stay
    // untouched.
    ASSERT_EQ(symlink(victim.c_str(), lockPath("VTRL_ESS_ZODsdl").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("created-by-link").c_str(), lockPath("VTRL_ESS_ZODsdm").c_str()), 0);
    ASSERT_EQ(mkfifo(lockPath("VTRL_ESS_ZODsdf").c_str(), 0600), 0);
    std::filesystem::create_directory(lockPath("VTRL_ESS_ZODsdd"));

    for (const char *n : {"VTRL_ESS_ZODsdl", "VTRL_ESS_ZODsdm", "VTRL_ESS_ZODsdf", "VTRL_ESS_ZODsdd"}) {
        std::string name = n;
        EXPECT_EQ(UtilsCreateGlobalLock(name.data()), nullptr) << n;
    }
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_FALSE(fileExists(dir.file("created-by-link")));
}

// Two processes: the child holds the lock; the parent must wait until the child lets go.
TEST_F(GlobalLock, ExcludesAnotherProcess)
{
    // Two pipes give a handshake: the child writes once it holds the lock and waits for the
    // parent's reply, so the parent's attempt overlaps the child's hold.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    char name[] = "VTRL_ESS_ZODsdc";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void *lock = UtilsCreateGlobalLock(name);
        char c = 'L';
        // Distinct exit codes tell which step in the child failed; _exit skips the atexit handlers
        // and stream flushing the child inherited from the test process.
        if (!lock || UtilsLockAcquire(lock) != 0) _exit(1);
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(2);
        // Destroy without release: closing the file gives the lock up, and the file stays.
        _exit(UtilsDestroyLock(lock) == 0 ? 0 : 3);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);

    // The parent's lock on the same name must keep its waiter thread blocked while the child
    // holds.
    void *lock = UtilsCreateGlobalLock(name);
    ASSERT_NE(lock, nullptr);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        UtilsLockAcquire(lock);
        acquired = true;
    });
    std::this_thread::sleep_for(kBlockedFor);
    EXPECT_FALSE(acquired);
    // The reply lets the child destroy its lock and exit; only then may the waiter acquire.
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    waiter.join();
    EXPECT_TRUE(acquired);

    // A newcomer on the same name must now be kept out: the file was not replaced.
    int probe = open(lockPath(name).c_str(), O_RDWR);
    ASSERT_GE(probe, 0);
    // A non-blocking exclusive flock on the path fails, because the parent's lock still holds that
    // same file.
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 0 means every step in the child passed, including destroying the lock without a
    // release.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(UtilsLockRelease(lock), 0);
    EXPECT_EQ(UtilsDestroyLock(lock), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// A hold taken without waiting: it names its holder to anyone refused, lookers never stand in
// each other's way, and a looker's moment on the file does not refuse a holder.
TEST_F(GlobalLock, HoldsNameTheirHolderAndLookersPass)
{
    char name[] = "VTRL_DRIVE_SN_41";
    void *held = nullptr;
    u32 holder = 77;
    ASSERT_EQ(UtilsTryGlobalLock(name, &held, &holder), 0);
    // Holding writes the process id and a newline into the lock file; a refused try or test
    // reports that same id through holder.
    EXPECT_EQ(readFile(lockPath(name)), std::to_string(getpid()) + "\n");
    void *second = nullptr;
    EXPECT_EQ(UtilsTryGlobalLock(name, &second, &holder), VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(holder, static_cast<u32>(getpid()));
    holder = 0;
    EXPECT_EQ(UtilsTestGlobalLock(name, &holder), VTRL_STATUS_DEVICE_IN_USE);
    EXPECT_EQ(holder, static_cast<u32>(getpid()));
    // Dropping the hold empties the file, and a later test then succeeds.
    EXPECT_EQ(UtilsDropGlobalLock(held), 0);
    EXPECT_EQ(readFile(lockPath(name)), "");
    EXPECT_EQ(UtilsTestGlobalLock(name, &holder), 0);

    // Lookers share the file; a holder arriving while one looks gets it once the look is over.
    int looker = open(lockPath(name).c_str(), O_RDWR);
    ASSERT_GE(looker, 0);
    // A shared flock stands for a looker; the test call still succeeds beside it, so lookers do
    // not shut each other out.
    ASSERT_EQ(flock(looker, LOCK_SH), 0);
    EXPECT_EQ(UtilsTestGlobalLock(name, &holder), 0);
    std::thread lookEnds([&] {
        std::this_thread::sleep_for(20ms);
        flock(looker, LOCK_UN);
    });
    // The try is made while the shared lock is held and must still succeed, with the looker
    // letting go after about 20 ms.
    EXPECT_EQ(UtilsTryGlobalLock(name, &held, &holder), 0);
    lookEnds.join();
    close(looker);
    EXPECT_EQ(UtilsDropGlobalLock(held), 0);
    EXPECT_EQ(UtilsDropGlobalLock(nullptr), VTRL_STATUS_INVALID_PARAMETER);
}

// ---- Events ----

TEST(Event, RaisedWithoutWaiterStaysRaisedUntilConsumed)
{
    // An event behaves as a single flag. A raise with no waiter persists, two raises satisfy only
    // one wait, and a zero-timeout wait on an unraised event returns -184. A reset clears a
    // pending raise.
    void *event = UtilsCreateEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(UtilsTimedWaitForEvent(event, 0), -184);
    EXPECT_EQ(UtilsRaiseEvent(event), 0);
    EXPECT_EQ(UtilsRaiseEvent(event), 0);  // raises do not count up
    EXPECT_EQ(UtilsWaitForEvent(event), 0);
    EXPECT_EQ(UtilsTimedWaitForEventInMiliSecs(event, 0), -184);
    EXPECT_EQ(UtilsRaiseEvent(event), 0);
    EXPECT_EQ(UtilsTimedWaitForEvent(event, 0), 0) << "raised at the deadline still counts";
    EXPECT_EQ(UtilsRaiseEvent(event), 0);
    EXPECT_EQ(UtilsResetEvent(event), 0);
    EXPECT_EQ(UtilsTimedWaitForEventInMiliSecs(event, 1), -184);
    EXPECT_EQ(UtilsDestroyEvent(event), 0);
}

// The wait must last at least its 250 ms limit; the 2 s bound only catches a wait that ignores the
// limit.
TEST(Event, TimedWaitLastsItsLimit)
{
    void *event = UtilsCreateEvent();
    auto start = Clock::now();
    EXPECT_EQ(UtilsTimedWaitForEventInMiliSecs(event, 250), -184);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 2s);
    UtilsDestroyEvent(event);
}

TEST(Event, RaiseWakesTimedWaiter)
{
    void *event = UtilsCreateEvent();
    std::atomic<VTRL_STATUS> result{1};
    // The raise may land before or after the waiter starts; either way the wait must return 0,
    // since a raise persists until consumed.
    std::thread waiter([&] { result = UtilsTimedWaitForEvent(event, 30); });
    UtilsRaiseEvent(event);
    waiter.join();
    EXPECT_EQ(result, 0);
    UtilsDestroyEvent(event);
}

TEST(Event, OneRaiseReleasesExactlyOneWaiter)
{
    void *event = UtilsCreateEvent();
    // The semaphore lets the main thread know both waiters have started before the first raise;
    // one waiter then wakes, and the other must still sleep kBlockedFor later.
    void *ready = UtilsCreateSem(0, 2);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        UtilsReleaseSem(ready);
        UtilsWaitForEvent(event);
        woken++;
    };
    std::thread a(waiter), b(waiter);
    UtilsWaitSem(ready);
    UtilsWaitSem(ready);
    UtilsRaiseEvent(event);
    while (woken == 0) std::this_thread::yield();
    std::this_thread::sleep_for(kBlockedFor);
    EXPECT_EQ(woken, 1);
    // A second raise frees the remaining waiter, so both threads can be joined.
    UtilsRaiseEvent(event);
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
    UtilsDestroyEvent(event);
    UtilsDeleteSem(ready);
}

// The waiter destroys the event the moment it wakes; the raiser must be done with it by then.
TEST(Event, WaiterMayDestroyEventOnWaking)
{
    // The 300 rounds widen the window in which a raise could still touch the event after the
    // waiter has destroyed it.
    for (int round = 0; round < 300; round++) {
        void *event = UtilsCreateEvent();
        std::thread waiter([event] {
            UtilsWaitForEvent(event);
            UtilsDestroyEvent(event);
        });
        UtilsRaiseEvent(event);
        waiter.join();
    }
}

TEST(EventDeathTest, NullHandleStopsTheProcess)
{
    // The threadsafe style re-runs the test binary for each death check, instead of forking a
    // process that already runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(UtilsRaiseEvent(nullptr), "");
    EXPECT_DEATH(UtilsWaitForEvent(nullptr), "");
    EXPECT_DEATH(UtilsTimedWaitForEvent(nullptr, 1), "");
}

// ---- Semaphores ----

TEST(Semaphore, CountsAndBlocks)
{
    // Both initial counts are taken without blocking; the third wait must block until a release.
    void *sem = UtilsCreateSem(2, 2);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(UtilsWaitSem(sem), 0);
    EXPECT_EQ(UtilsWaitSem(sem), 0);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        UtilsWaitSem(sem);
        passed = true;
    });
    std::this_thread::sleep_for(kBlockedFor);
    EXPECT_FALSE(passed);
    EXPECT_EQ(UtilsReleaseSem(sem), 0);
    waiter.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(UtilsDeleteSem(sem), 0);

    EXPECT_EQ(UtilsReleaseSem(nullptr), -3);
    EXPECT_EQ(UtilsWaitSem(nullptr), -3);
    EXPECT_EQ(UtilsDeleteSem(nullptr), -3);
}

// ---- Threads ----

struct ThreadProbe {
    // runs counts how often a routine ran, afterExit shows whether code after an exit call ran,
    // and done lets tests wait for the routine without joining.
    std::atomic<int> runs{0};
    std::atomic<bool> afterExit{false};
    void *done = UtilsCreateEvent();
    ~ThreadProbe() { UtilsDestroyEvent(done); }
};

// Counts one run and raises done, which lets the suspended-thread tests tell whether the thread
// has started.
void *countRun(void *arg)
{
    auto *probe = static_cast<ThreadProbe *>(arg);
    probe->runs++;
    UtilsRaiseEvent(probe->done);
    return nullptr;
}

TEST(Thread, ImmediateRunsAndJoins)
{
    ThreadProbe probe;
    int id = 0;
    void *thread = UtilsCreateThread(countRun, CREATE_IMMEDIATE, &probe, &id);
    ASSERT_NE(thread, nullptr);
    UtilsWaitOnThread(thread);
    EXPECT_EQ(probe.runs, 1);
    // Waited on and then released, as the job code does: the thread is joined only once.
    UtilsReleaseThread(thread);
    EXPECT_EQ(id, 0) << "threadId is not written";
}

TEST(Thread, SuspendedStartsOnlyWhenResumed)
{
    // Both suspended modes must keep the routine from running for 50 ms; after resume, done is
    // raised before the thread is released.
    for (CREATE_MODE mode : {CREATE_SUSPEND, CREATE_SUSPEND_DETACHABLE}) {
        ThreadProbe probe;
        int id = 0;
        void *thread = UtilsCreateThread(countRun, mode, &probe, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(UtilsTimedWaitForEventInMiliSecs(probe.done, 50), -184);
        EXPECT_EQ(probe.runs, 0) << "mode " << mode;
        UtilsResumeThread(thread);
        EXPECT_EQ(UtilsWaitForEvent(probe.done), 0);
        UtilsReleaseThread(thread);
        EXPECT_EQ(probe.runs, 1);
    }
}

// Resumed from another thread than the creator, released right away.
TEST(Thread, ResumeFromAnotherThread)
{
    // The resume runs on another thread, which is joined before release; the 50 rounds repeat that
    // handoff.
    for (int round = 0; round < 50; round++) {
        ThreadProbe probe;
        int id = 0;
        void *thread = UtilsCreateThread(countRun, CREATE_SUSPEND, &probe, &id);
        ASSERT_NE(thread, nullptr);
        std::thread resumer([thread] { UtilsResumeThread(thread); });
        resumer.join();
        UtilsReleaseThread(thread);
        EXPECT_EQ(probe.runs, 1);
    }
}

// Nothing releases the semaphore before termination, so the thread stays blocked until it is
// cancelled.
void *waitForever(void *arg)
{
    UtilsWaitSem(arg);
    return nullptr;
}

// Counts a run only when the id from UtilsGetSelfThreadId matches pthread_self, then exits;
// afterExit staying false shows that the exit call does not return.
void *exitEarly(void *arg)
{
    auto *probe = static_cast<ThreadProbe *>(arg);
    unsigned long self = 0;
    UtilsGetSelfThreadId(&self);
    if (self == static_cast<unsigned long>(pthread_self())) probe->runs++;
    UtilsExitThread();
    probe->afterExit = true;
    return nullptr;
}

TEST(Thread, TerminateExitAndSelfId)
{
    void *sem = UtilsCreateSem(0, 1);
    int id = 0;
    void *blocked = UtilsCreateThread(waitForever, CREATE_IMMEDIATE, sem, &id);
    ASSERT_NE(blocked, nullptr);
    // The blocked thread is terminated and released before the semaphore it waits on is deleted.
    EXPECT_EQ(UtilsTerminateThread(blocked), 0);
    UtilsReleaseThread(blocked);
    UtilsDeleteSem(sem);

    ThreadProbe probe;
    void *exiting = UtilsCreateThread(exitEarly, CREATE_IMMEDIATE, &probe, &id);
    ASSERT_NE(exiting, nullptr);
    UtilsWaitOnThread(exiting);
    EXPECT_EQ(probe.runs, 1);
    EXPECT_FALSE(probe.afterExit);
    EXPECT_EQ(UtilsTerminateThread(exiting), -1) << "an ended, joined thread cannot be cancelled";
    UtilsReleaseThread(exiting);
}

// ---- Time ----

struct RecordedSleep {
    // Adds each requested duration in nanoseconds, so a 3-second sleep records 3 × 10^9.
    static inline std::atomic<long long> requestedNs{0};
    static void sleepFor(const struct timespec *ts) { requestedNs += ts->tv_sec * 1000000000LL + ts->tv_nsec; }
};

TEST(Time, LocalTimeFromTheDoorClock)
{
    // The fields read back just as the fake clock set them, with zone 0 and no DST.
    FakeClock::install(2026, 1, 1, 0, 0, 7);
    UtilsTimeInfo t{};
    ASSERT_EQ(UtilsGetTime(&t), 0);
    EXPECT_EQ(t.year, 2026u);
    EXPECT_EQ(t.month, 1u);
    EXPECT_EQ(t.dayOfMonth, 1u);
    EXPECT_EQ(t.dayOfWeek, 4u);  // a Thursday
    EXPECT_EQ(t.hour, 0u);
    EXPECT_EQ(t.minute, 0u);
    EXPECT_EQ(t.second, 7u);
    EXPECT_EQ(t.msecs, 0u);
    EXPECT_EQ(t.isDST, 0);
    EXPECT_EQ(t.zone, 0);

    setenv("TZ", "XST-5:30", 1);  // 5 h 30 min east of UTC
    tzset();
    // Under the +5:30 zone the same instant reads 05:30, and zone gives the offset in minutes: 5 ×
    // 60 + 30 = 330.
    ASSERT_EQ(UtilsGetTime(&t), 0);
    EXPECT_EQ(t.hour, 5u);
    EXPECT_EQ(t.minute, 30u);
    EXPECT_EQ(t.zone, 330);
    EXPECT_EQ(UtilsGetTime(nullptr), -3);
}

TEST(Time, SleepGoesThroughTheDoor)
{
    // Host operations with only sleepFor set route UtilsSleep to the recorder; unbinding
    // afterwards keeps later sleeps from reaching it.
    VTRL_HOST_OPS ops{};
    ops.sleepFor = RecordedSleep::sleepFor;
    VtrlHostBind(nullptr, &ops);
    EXPECT_EQ(UtilsSleep(3), 0);
    EXPECT_EQ(RecordedSleep::requestedNs, 3000000000LL);
    VtrlHostBind(nullptr, nullptr);
}

TEST(Time, DiffTimeComparesFieldByField)
{
    auto at = [](u32 month, u32 weekday, u32 hour, u32 minute, u32 second) {
        UtilsTimeInfo t{};
        t.year = 2026;
        t.month = month;
        t.dayOfWeek = weekday;
        t.dayOfMonth = 15;
        t.hour = hour;
        t.minute = minute;
        t.second = second;
        return t;
    };
    // Year and day of month are equal throughout. Only the first case returns 0: there, time1's
    // month, weekday and hour exceed time2's, and time2's minute and second exceed time1's.
    // Breaking any one of these gives -1.
    struct Case {
        UtilsTimeInfo time1, time2;
        VTRL_STATUS expected;
    } cases[] = {
        {at(3, 6, 10, 5, 5), at(2, 5, 9, 6, 6), 0},
        {at(3, 6, 12, 0, 0), at(3, 6, 9, 0, 0), -1},  // same month: always "passed"
        {at(3, 5, 10, 5, 5), at(2, 5, 9, 6, 6), -1},  // weekday not greater
        {at(3, 6, 9, 5, 5), at(2, 5, 9, 6, 6), -1},   // hour not greater
        {at(3, 6, 10, 6, 5), at(2, 5, 9, 6, 6), -1},  // minute of time2 not greater
        {at(3, 6, 10, 5, 6), at(2, 5, 9, 6, 6), -1},  // second of time2 not greater
    };
    for (Case &c : cases) EXPECT_EQ(UtilsDiffTime(&c.time1, &c.time2), c.expected);
}

// ---- Trace from many threads ----

TEST(TraceThreads, LinesNeverInterleave)
{
    ScratchDir dir;
    FakeClock::install(2021, 2, 3, 4, 5, 6);
    // Six threads write 100 lines each. Every line must start with the fake clock's timestamp
    // prefix and end with the full suffix, and the count must be 6 × 100 = 600, so any line split
    // or merged by interleaving fails.
    ASSERT_EQ(UtilsTraceInit("m", dir.file("t.txt").c_str(), LEVEL_DEBUG), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; i++) UtilsTraceFunction(LEVEL_DEBUG, "thread %d line %d %s", t, i, "xxxxxxxxxx");
        });
    for (std::thread &t : threads) t.join();
    std::istringstream in(readFile(dir.file("t.txt")));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        lines++;
        EXPECT_EQ(line.rfind("2021/2/3 4:5:6:0 | DEBUG: thread ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 11), " xxxxxxxxxx") << line;
    }
    EXPECT_EQ(lines, 600);
}

}  // namespace
