/*
 * Runs the held task once per permit of start_, on a thread that first sleeps until started_
 * becomes true. Start opens that gate and adds a permit; Run takes the permit, runs the task and
 * releases done_, which WaitFinish consumes, so starts and waits pair up. The ending paths set
 * their flags before releasing start_, so the woken worker sees them and leaves the loop.
 */
#include "engine/WorkerThread.h"

std::atomic<int32_t> WorkerThread::s_nums{0};

WorkerThread::WorkerThread(bool start) : id_(s_nums.fetch_add(1) + 1) {
    started_.store(start);
    thread_ = std::thread([this] { Runner(this); });
}

WorkerThread::~WorkerThread() {
    exit_.store(true);
    cancel_.store(true);
    Let();
    start_.release();
    done_.release();
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::Let() {
    started_.store(true);
    started_.notify_all();
}

void* WorkerThread::Runner(void* self) {
    auto* w = static_cast<WorkerThread*>(self);
    // Sleeps (no spinning) until the thread is allowed to begin.
    w->started_.wait(false);
    w->Run();
    return nullptr;
}

int WorkerThread::Run() {
    running_.store(true);
    start_.acquire();
    while (!cancel_.load()) {
        if (exit_.load()) break;
        if (!cancel_.load()) {
            if (ThreadTask* t = task_.load()) t->Run();
            done_.release();
        }
        start_.acquire();
    }
    return 0;
}

void WorkerThread::Start() {
    Let();
    start_.release();
}

void WorkerThread::CancelWork() { cancel_.store(true); }

void WorkerThread::Exit() {
    cancel_.store(true);
    exit_.store(true);
    start_.release();
}

ThreadTask* WorkerThread::SetTask(ThreadTask* task) {
    ThreadTask* previous = task_.exchange(task);
    // Cleared before the new pointer is set, so that setting the same task again still leaves it
    // pointing to this worker.
    if (previous != nullptr) previous->thread = nullptr;
    if (task != nullptr) task->thread = this;
    return previous;
}

void WorkerThread::WaitFinish() {
    if (!exit_.load()) done_.acquire();
}

void WorkerThread::WaitExit() {
    cancel_.store(true);
    exit_.store(true);
    start_.release();
    Let();
    start_.release();
    if (thread_.joinable()) thread_.join();
}

int WorkerThread::NumCores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : static_cast<int>(n);
}

void WaitIdle() {}
