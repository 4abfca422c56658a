// A pool whose lock fails. This executable is linked with pthread_mutex_lock wrapped, so that a
// test can make the pool's own lock refuse one thread, as a broken mutex would.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "utils_sync.h"
#include "utils_threadpool.h"
#include "vtrl_status.h"

namespace {

// The pool's mutex as pthread_mutex_lock sees it, found by taking the pool's lock once.
std::atomic<pthread_mutex_t *> gLastLocked{nullptr};
std::atomic<pthread_mutex_t *> gFailing{nullptr};
// The thread refused, and how many of its locks of gFailing pass before the refusals begin.
std::atomic<pthread_t> gRefused{};
std::atomic<int> gPassesBeforeRefusal{0};

}  // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t *mutex);

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t *mutex)
{
    if (mutex == gFailing.load() && pthread_equal(pthread_self(), gRefused.load())) {
        if (gPassesBeforeRefusal.load() == 0) return EAGAIN;
        --gPassesBeforeRefusal;
    }
    gLastLocked = mutex;
    return __real_pthread_mutex_lock(mutex);
}

namespace {

pthread_mutex_t *mutexOf(UtilsPoolHandle pool)
{
    EXPECT_EQ(UtilsLockAcquire(pool->mutex), VTRL_STATUS_SUCCESS);
    pthread_mutex_t *mutex = gLastLocked.load();
    UtilsLockRelease(pool->mutex);
    return mutex;
}

void refuse(pthread_mutex_t *mutex, pthread_t thread, int passes)
{
    gPassesBeforeRefusal = passes;
    gRefused = thread;
    gFailing = mutex;
}

// A pool its destruction had to leave stays reachable, so the leak check does not count it.
UtilsPoolHandle gLeftPool = nullptr;

class PoolLockFailure : public ::testing::Test {
protected:
    void TearDown() override { gFailing = nullptr; }
};

// The routine refuses its own worker the pool's lock from here on.
struct Refusing {
    pthread_mutex_t *poolMutex;
    static int run(void *input, void *)
    {
        refuse(static_cast<Refusing *>(input)->poolMutex, pthread_self(), 0);
        return 5;
    }
};

}  // namespace

// A worker that cannot hand its finished task back still wakes the submitter; the task is not
// taken for completed (its deletion is refused), and the pool's destruction frees it.
TEST_F(PoolLockFailure, AFinishedTaskItsWorkerCannotHandBackWakesItsSubmitter)
{
    UtilsPoolHandle pool = UtilsCreateThreadPool(1);
    ASSERT_NE(pool, nullptr);
    Refusing refusing{mutexOf(pool)};
    int result = 0;
    UtilsTaskHandle task = UtilsCreateTask(pool, Refusing::run, &refusing, nullptr, &result);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(UtilsWaitForSingleTask(task), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(task->status, submittedTask);
    EXPECT_EQ(UtilsDeleteTask(task), VTRL_STATUS_FAILURE);
    EXPECT_EQ(UtilsDestroyThreadPool(pool), VTRL_STATUS_SUCCESS);  // under ASan: nothing leaks
}

// The destruction cannot see whether the submitters deleted their tasks: it frees nothing and
// says so, and the workers are gone all the same.
TEST_F(PoolLockFailure, ADestructionThatLosesThePoolLockFreesNothing)
{
    UtilsPoolHandle pool = UtilsCreateThreadPool(2);
    ASSERT_NE(pool, nullptr);
    int input = 3, output = 0;
    UtilsTaskHandle task = UtilsCreateTask(
        pool, [](void *in, void *out) {
            *static_cast<int *>(out) = *static_cast<int *>(in);
            return 0;
        },
        &input, &output, nullptr);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(UtilsWaitForSingleTask(task), VTRL_STATUS_SUCCESS);
    // The destruction's first look at the pool passes; the next, while the task is not yet
    // deleted, fails.
    refuse(mutexOf(pool), pthread_self(), 1);
    EXPECT_EQ(UtilsDestroyThreadPool(pool), VTRL_STATUS_FAILURE);
    gLeftPool = pool;
    EXPECT_EQ(output, 3);
    EXPECT_EQ(pool->poolStatus, PoolTerminating);
    gFailing = nullptr;
    // Still whole: the task is there to delete, and a second destruction is refused.
    EXPECT_EQ(UtilsDeleteTask(task), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(UtilsDestroyThreadPool(pool), VTRL_STATUS_FAILURE);
}
