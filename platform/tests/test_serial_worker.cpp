/*
 * Exercises SerialWorker with tasks whose timing the tests control. A test posts lambdas, holds
 * one inside a Gate where it needs a busy worker, posts or cancels more meanwhile, then opens the
 * gate and compares what ran with what was expected. Lambdas capture the test's locals by
 * reference, so those locals must outlive the worker's use of them. waitIdle is the point after
 * which the test thread reads what tasks wrote.
 */
#include "platform/core/SerialWorker.h"

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A task that holds the worker until the test opens it, so that what is posted
// meanwhile meets a running request.
class Gate {
public:
    // Both waits use a flag as their predicate, so a release or an entry that comes before the
    // other side starts waiting is not lost. The flags are never reset, which makes a gate good
    // for one use.
    void enterAndWait() {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void waitEntered() {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
};

struct Log {
    std::mutex m;
    std::vector<int> ran;
    void add(int v) {
        std::lock_guard lock(m);
        ran.push_back(v);
    }
    // Returns a copy taken under the lock, so the comparison runs without holding it.
    std::vector<int> get() {
        std::lock_guard lock(m);
        return ran;
    }
};

}  // namespace

TEST(SerialWorker, RunsRequestsOneAfterAnotherWithRisingGenerations) {
    SerialWorker worker;
    Log log;
    std::vector<uint64_t> seen;
    for (int i = 0; i < 5; ++i) {
        worker.post([&, i](uint64_t g) {
            log.add(i);
            seen.push_back(g);  // only the worker writes, the test reads after waitIdle
        });
        // Waiting in each turn keeps the queue empty before the next post. Without it a later post
        // could replace one still waiting, and numbers would be missing from the log.
        worker.waitIdle();
    }
    EXPECT_EQ(log.get(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(worker.generation(), 5u);
    EXPECT_FALSE(worker.busy());
}

TEST(SerialWorker, ManyPostsDuringARunLeaveOnlyTheLastOne) {
    SerialWorker worker;
    Gate gate;
    Log log;
    const uint64_t first = worker.post([&](uint64_t) {
        gate.enterAndWait();
        log.add(-1);
    });
    gate.waitEntered();
    uint64_t last = 0;
    // The worker is held, so each post replaces the one queued before it: of 0 to 19 only 19 is
    // left to run, after the -1 of the held task.
    for (int i = 0; i < 20; ++i) last = worker.post([&, i](uint64_t) { log.add(i); });
    EXPECT_TRUE(worker.busy());
    EXPECT_FALSE(worker.isCurrent(first));  // the running one is superseded
    EXPECT_TRUE(worker.isCurrent(last));
    gate.release();
    worker.waitIdle();
    EXPECT_EQ(log.get(), (std::vector<int>{-1, 19}));
}

TEST(SerialWorker, CancelQueuedDropsTheWaitingRequestOnly) {
    SerialWorker worker;
    Gate gate;
    Log log;
    EXPECT_FALSE(worker.cancelQueued());  // nothing waits
    worker.post([&](uint64_t) {
        gate.enterAndWait();
        log.add(1);
    });
    gate.waitEntered();
    EXPECT_FALSE(worker.hasQueued());  // running is not waiting
    worker.post([&](uint64_t) { log.add(2); });
    EXPECT_TRUE(worker.hasQueued());
    EXPECT_TRUE(worker.cancelQueued());
    EXPECT_FALSE(worker.hasQueued());
    EXPECT_TRUE(worker.busy());
    gate.release();
    worker.waitIdle();
    EXPECT_EQ(log.get(), (std::vector<int>{1}));
}

TEST(SerialWorker, WaitIdleReturnsOnlyAfterTheRunningRequest) {
    SerialWorker worker;
    Gate gate;
    std::atomic<bool> finished{false};
    worker.post([&](uint64_t) {
        gate.enterAndWait();
        // Set only once the gate has opened, so a waitIdle that came back too early could find it
        // still false in the waiter thread.
        finished = true;
    });
    gate.waitEntered();
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        worker.waitIdle();
        waited = true;
        EXPECT_TRUE(finished.load());
    });
    gate.release();
    waiter.join();
    EXPECT_TRUE(waited.load());
    EXPECT_TRUE(finished.load());
}

TEST(SerialWorker, AFailingTaskDoesNotStopTheWorker) {
    SerialWorker worker;
    Log log;
    worker.post([](uint64_t) { throw std::runtime_error("task failed"); });
    worker.waitIdle();
    // Running this second request shows that the exception ended neither the thread nor the queue.
    worker.post([&](uint64_t) { log.add(7); });
    worker.waitIdle();
    EXPECT_EQ(log.get(), (std::vector<int>{7}));
}

TEST(SerialWorker, WaitIdleFromATaskIsRefused) {
    SerialWorker worker;
    std::atomic<bool> refused{false};
    // A task waiting for idle would wait for its own end. The exception is caught inside the task,
    // so the flag records the refusal.
    worker.post([&](uint64_t) {
        try {
            worker.waitIdle();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    worker.waitIdle();
    EXPECT_TRUE(refused.load());
}

TEST(SerialWorker, DestructionFinishesTheRunningRequestAndDropsTheWaitingOne) {
    // Declared outside the inner block because the held task still uses both while the worker is
    // being destroyed.
    Gate gate;
    Log log;
    // Opens the gate when the waiting request is thrown away, which only the
    // destructor does here: the running request can end only after that.
    struct OpenOnDrop {
        explicit OpenOnDrop(Gate* g) : gate(g) {}  // clang 14 cannot make_shared an aggregate
        Gate* gate;
        ~OpenOnDrop() { gate->release(); }
    };
    {
        SerialWorker worker;
        worker.post([&](uint64_t) {
            gate.enterAndWait();
            log.add(1);
        });
        gate.waitEntered();
        // Shared ownership lets copies of the lambda hold one OpenOnDrop, so the gate opens when
        // the last copy goes and not at an earlier one.
        auto opener = std::make_shared<OpenOnDrop>(&gate);
        worker.post([&, opener](uint64_t) { log.add(2); });
        opener.reset();  // the waiting request holds the last reference
    }
    EXPECT_EQ(log.get(), (std::vector<int>{1}));
}

TEST(SerialWorker, ResultsGoThroughThePoster) {
    std::mutex m;
    std::vector<std::function<void()>> posted;
    // This poster only stores the function, which lets the test choose when the result is
    // delivered. The list and its mutex are declared first, so they outlive the worker.
    SerialWorker worker([&](std::function<void()> fn) {
        std::lock_guard lock(m);
        posted.push_back(std::move(fn));
    });
    int installed = 0;
    worker.post([&](uint64_t g) {
        worker.postResult([&, g] {
            if (worker.isCurrent(g)) ++installed;
        });
    });
    worker.waitIdle();
    worker.post([](uint64_t) {});  // supersedes the first before its result is installed
    worker.waitIdle();
    std::lock_guard lock(m);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(installed, 0);  // the poster keeps it until the owner runs it
    // Runs on the test thread with g = 1, while the second post has made 2 the current generation,
    // so the check inside fails and the count stays 0.
    posted[0]();
    EXPECT_EQ(installed, 0);  // superseded: not installed
}
