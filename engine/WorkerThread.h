// A worker thread that runs one task per Start, and the task base class.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <thread>

class WorkerThread;

class ThreadTask {
public:
    virtual ~ThreadTask() = default;
    virtual void Run() = 0;

    WorkerThread* thread = nullptr;  // the worker that holds the task, if any
};

class WorkerThread {
public:
    explicit WorkerThread(bool start);
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    // Lets the thread begin (if it was created stopped) and runs the task once.
    void Start();
    void CancelWork();
    void Exit();
    ThreadTask* SetTask(ThreadTask* task);
    // Waits until the task run that Start began has finished.
    void WaitFinish();
    void WaitExit();

    int32_t Id() const { return id_; }
    bool Running() const { return running_.load(); }

    // Logical processors of the machine; 4 when the platform cannot tell.
    static int NumCores();

private:
    static void* Runner(void* self);
    int Run();
    void Let();

    std::atomic<bool> started_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> exit_{false};
    std::atomic<bool> running_{false};
    int32_t id_;
    std::counting_semaphore<> start_{0};
    std::counting_semaphore<> done_{0};
    std::atomic<ThreadTask*> task_{nullptr};
    std::thread thread_;

    static std::atomic<int32_t> s_nums;
};

void WaitIdle();
