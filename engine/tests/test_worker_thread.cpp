/*
 * Checks how a worker thread runs, swaps and cancels its task, using run counts read only after a
 * wait call has returned.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "engine/WorkerThread.h"

namespace {

// The counter is atomic because the worker increments it while the test reads it from another
// thread.
struct CountingTask : ThreadTask {
    std::atomic<int> runs{0};
    void Run() override { ++runs; }
};

TEST(WorkerThread, RunsTheTaskOncePerStart) {
    CountingTask task;
    WorkerThread w(false);
    EXPECT_EQ(w.SetTask(&task), nullptr);
    EXPECT_EQ(task.thread, &w);
    for (int i = 1; i <= 5; ++i) {
        w.Start();
        w.WaitFinish();
        EXPECT_EQ(task.runs.load(), i);
    }
    w.WaitExit();
    EXPECT_EQ(task.runs.load(), 5);
}

TEST(WorkerThread, SwappingTasksMovesTheBackPointer) {
    // Declared before the worker, so they are destroyed after it and it never outlives its task.
    CountingTask a, b;
    WorkerThread w(true);
    w.SetTask(&a);
    EXPECT_EQ(w.SetTask(&b), &a);
    EXPECT_EQ(a.thread, nullptr);
    EXPECT_EQ(b.thread, &w);
    w.Start();
    w.WaitFinish();
    EXPECT_EQ(a.runs.load(), 0);
    EXPECT_EQ(b.runs.load(), 1);
}

TEST(WorkerThread, DestroyedWithoutEverStartingJoinsCleanly) {
    for (int i = 0; i < 20; ++i) {
        WorkerThread idle(false);
        WorkerThread ready(true);
    }
    WorkerThread a(true), b(true);
    EXPECT_NE(a.Id(), b.Id());
}

TEST(WorkerThread, CancelledWorkDoesNotRun) {
    CountingTask task;
    WorkerThread w(true);
    w.SetTask(&task);
    // Cancelling comes before Start, so the later start must not bring the work back.
    w.CancelWork();
    w.Start();
    w.WaitExit();
    EXPECT_EQ(task.runs.load(), 0);
}

TEST(WorkerThread, NumCoresIsPositive) { EXPECT_GE(WorkerThread::NumCores(), 1); }

}  // namespace
