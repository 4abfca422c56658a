/*
 * Exercises the utility thread pool: creating and destroying pools, submitting tasks that read and
 * write through caller-owned input, output and status pointers, waiting on one task or a list, and
 * deleting tasks. Blocker holds the pool's only worker inside a task, so the queue bound, the
 * refusal to delete running or pending tasks, and the abort of queued tasks on destroy can all be
 * observed without timing luck. A task is deleted only after its wait returns. The destroy test
 * checks that UtilsDestroyThreadPool does not return while a task it handed out is still
 * undeleted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "utils_sync.h"
#include "utils_threadpool.h"

namespace {

using namespace std::chrono_literals;

// The output gets the square and the return value becomes the task's status, so the two are
// distinguishable: input 3 gives output 9 and status 103.
int square(void *input, void *output)
{
    int v = *static_cast<int *>(input);
    *static_cast<int *>(output) = v * v;
    return v + 100;
}

// Runs until the test opens its gate; tells the test when it has started.
struct Blocker {
    // Both events belong to this Blocker and are destroyed with it, so a Blocker must outlive any
    // task running Blocker::run.
    void *started = UtilsCreateEvent();
    void *gate = UtilsCreateEvent();
    ~Blocker()
    {
        UtilsDestroyEvent(started);
        UtilsDestroyEvent(gate);
    }
    static int run(void *input, void *)
    {
        auto *b = static_cast<Blocker *>(input);
        UtilsRaiseEvent(b->started);
        UtilsWaitForEvent(b->gate);
        return 7;
    }
};

TEST(ThreadPool, CapsWorkersAtEight)
{
    // A request for 12 workers yields 8, the cap the test's name refers to.
    UtilsPoolHandle pool = UtilsCreateThreadPool(12);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->threadCount, 8);
    EXPECT_EQ(pool->poolStatus, PoolRunning);
    EXPECT_EQ(UtilsDestroyThreadPool(pool), 0);
    // Destroying a null pool gives -3, the code the waits also return for null; deleting a null
    // task instead gives -1.
    EXPECT_EQ(UtilsDestroyThreadPool(nullptr), -3);
    // A pool without workers would take tasks and never run them.
    EXPECT_EQ(UtilsCreateThreadPool(0), nullptr);
}

TEST(ThreadPool, TasksCompleteAndReportResults)
{
    UtilsPoolHandle pool = UtilsCreateThreadPool(2);
    ASSERT_NE(pool, nullptr);
    int inputs[4] = {1, 2, 3, 4}, outputs[4] = {}, statuses[4] = {};
    UtilsWaitTaskListInfo list{};
    // Each task writes only its own outputs[i] and statuses[i], so results can be checked per
    // index whatever order the two workers run them in.
    for (int i = 0; i < 4; i++) {
        list.taskHandle[i] = UtilsCreateTask(pool, square, &inputs[i], &outputs[i], &statuses[i]);
        ASSERT_NE(list.taskHandle[i], nullptr);
    }
    list.taskCount = 4;
    EXPECT_EQ(UtilsWaitForMultipleTask(&list), 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(outputs[i], inputs[i] * inputs[i]);
        EXPECT_EQ(statuses[i], inputs[i] + 100);
        EXPECT_EQ(list.taskHandle[i]->status, CompletedTaskinPool);
        EXPECT_EQ(UtilsDeleteTask(list.taskHandle[i]), 0);
    }
    EXPECT_EQ(UtilsDestroyThreadPool(pool), 0);
    EXPECT_EQ(UtilsWaitForMultipleTask(nullptr), -3);
    EXPECT_EQ(UtilsWaitForSingleTask(nullptr), -3);
    EXPECT_EQ(UtilsDeleteTask(nullptr), -1);
}

TEST(ThreadPool, WaitingForAListWaitsForEveryTask)
{
    UtilsPoolHandle pool = UtilsCreateThreadPool(1);
    ASSERT_NE(pool, nullptr);
    Blocker blocker;
    UtilsWaitTaskListInfo list{};
    list.taskCount = 2;
    list.taskHandle[0] = nullptr;  // a bad entry must not cut the wait short
    list.taskHandle[1] = UtilsCreateTask(pool, Blocker::run, &blocker, nullptr, nullptr);
    ASSERT_NE(list.taskHandle[1], nullptr);
    std::thread opener([&] {
        UtilsWaitForEvent(blocker.started);
        // The pause keeps the task running while the main thread is already blocked inside the
        // list wait.
        std::this_thread::sleep_for(30ms);
        UtilsRaiseEvent(blocker.gate);
    });
    // The -3 comes from the null entry, but the wait must still cover entry 1; the successful
    // delete that follows shows it had completed.
    EXPECT_EQ(UtilsWaitForMultipleTask(&list), -3);
    EXPECT_EQ(UtilsDeleteTask(list.taskHandle[1]), 0) << "the second task must have completed";
    opener.join();
    EXPECT_EQ(UtilsDestroyThreadPool(pool), 0);
}

// The submitter deletes each task the moment its wait returns, while workers are still busy.
TEST(ThreadPool, TaskMayBeDeletedAsSoonAsItsWaitReturns)
{
    UtilsPoolHandle pool = UtilsCreateThreadPool(4);
    ASSERT_NE(pool, nullptr);
    // Each round deletes the task right after its wait returns, repeated 200 times to catch a
    // worker still touching a task the submitter has freed.
    for (int round = 0; round < 200; round++) {
        int input = round, output = 0;
        UtilsTaskHandle task = UtilsCreateTask(pool, square, &input, &output, nullptr);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(UtilsWaitForSingleTask(task), 0);
        ASSERT_EQ(UtilsDeleteTask(task), 0);
        ASSERT_EQ(output, round * round);
    }
    EXPECT_EQ(UtilsDestroyThreadPool(pool), 0);
}

TEST(ThreadPool, PendingTaskCannotBeDeletedAndQueueIsBounded)
{
    UtilsPoolHandle pool = UtilsCreateThreadPool(1);
    ASSERT_NE(pool, nullptr);
    Blocker blocker;
    UtilsTaskHandle running = UtilsCreateTask(pool, Blocker::run, &blocker, nullptr, nullptr);
    ASSERT_NE(running, nullptr);
    // Once started is raised the single worker is stuck in Blocker::run, so every task created
    // after this stays pending.
    UtilsWaitForEvent(blocker.started);
    EXPECT_EQ(UtilsDeleteTask(running), -1) << "running";

    int input = 3, outputs[255] = {};
    std::vector<UtilsTaskHandle> pending;
    for (int i = 0; i < 255; i++) {
        pending.push_back(UtilsCreateTask(pool, square, &input, &outputs[i], nullptr));
        ASSERT_NE(pending.back(), nullptr) << i;
    }
    // 255 pending tasks fill the queue; the next create is refused while the worker is still
    // blocked.
    EXPECT_EQ(pool->pendingCount, 255);
    EXPECT_EQ(UtilsCreateTask(pool, square, &input, &outputs[0], nullptr), nullptr) << "256th pending task";
    EXPECT_EQ(UtilsDeleteTask(pending[0]), -1) << "pending";

    UtilsRaiseEvent(blocker.gate);
    // Opening the gate lets the worker drain the whole queue, and each pending task is then waited
    // on and deleted.
    EXPECT_EQ(UtilsWaitForSingleTask(running), 0);
    EXPECT_EQ(UtilsDeleteTask(running), 0);
    for (UtilsTaskHandle task : pending) {
        EXPECT_EQ(UtilsWaitForSingleTask(task), 0);
        EXPECT_EQ(UtilsDeleteTask(task), 0);
    }
    // Every queued task squared input 3, so the last output is 9.
    EXPECT_EQ(outputs[254], 9);
    EXPECT_EQ(UtilsDestroyThreadPool(pool), 0);
}

TEST(ThreadPool, DestroyAbortsPendingTasksAndWaitsForTheirDeletion)
{
    UtilsPoolHandle pool = UtilsCreateThreadPool(1);
    ASSERT_NE(pool, nullptr);
    Blocker blocker;
    UtilsTaskHandle running = UtilsCreateTask(pool, Blocker::run, &blocker, nullptr, nullptr);
    UtilsWaitForEvent(blocker.started);
    int input = 2, output = 0;
    UtilsTaskHandle pendingA = UtilsCreateTask(pool, square, &input, &output, nullptr);
    UtilsTaskHandle pendingB = UtilsCreateTask(pool, square, &input, &output, nullptr);
    ASSERT_TRUE(running && pendingA && pendingB);

    std::atomic<bool> destroyed{false};
    // Starts at 1, so reading 0 later can only come from the destroy call itself.
    std::atomic<VTRL_STATUS> destroyResult{1};
    std::thread destroyer([&] {
        destroyResult = UtilsDestroyThreadPool(pool);
        destroyed = true;
    });
    // Aborted tasks are handed back without running.
    EXPECT_EQ(UtilsWaitForSingleTask(pendingA), 0);
    EXPECT_EQ(UtilsWaitForSingleTask(pendingB), 0);
    // Aborted tasks still end their waits with 0; only the status tells them apart, and output
    // stays 0 because square never ran.
    EXPECT_EQ(pendingA->status, AbortedTaskinPool);
    EXPECT_EQ(pendingB->status, AbortedTaskinPool);
    EXPECT_EQ(output, 0);
    // Once destroy has begun, new tasks are refused even though the pool handle is still valid.
    EXPECT_EQ(UtilsCreateTask(pool, square, &input, &output, nullptr), nullptr) << "pool is terminating";

    UtilsRaiseEvent(blocker.gate);
    EXPECT_EQ(UtilsWaitForSingleTask(running), 0);
    EXPECT_EQ(UtilsDeleteTask(pendingA), 0);
    EXPECT_EQ(UtilsDeleteTask(running), 0);
    // The sleep gives destroy time to return if it did not wait; with pendingB still undeleted,
    // destroyed must remain false.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed) << "destroy must wait until every task is deleted";
    EXPECT_EQ(UtilsDeleteTask(pendingB), 0);
    destroyer.join();
    EXPECT_EQ(destroyResult, 0);
}

}  // namespace
