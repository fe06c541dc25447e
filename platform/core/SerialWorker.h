// One worker thread that runs at most one request at a time, with a single slot for
// the next request: posting a request while another waits in the slot replaces the
// waiting one, which never runs. A running request always completes.
//
// Every post takes the next generation number. A task receives its own generation,
// and whoever installs a task's result asks isCurrent() first, so the result of a
// request that was superseded after it started is never installed.
//
// The worker never waits for any other thread: a task that has something for the GUI
// thread hands it over through the poster given to the constructor (for example a
// QMetaObject::invokeMethod with Qt::QueuedConnection), which must not block.
//
// post(), cancelQueued(), waitIdle() and the queries may be called from any thread but
// the worker itself; waitIdle() from a task would wait for itself and is refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class SerialWorker {
public:
    using Task = std::function<void(uint64_t generation)>;
    // Hands a function to the thread that owns the results (must not block).
    using Poster = std::function<void(std::function<void()>)>;

    explicit SerialWorker(Poster poster = nullptr);
    // Drops the waiting request, waits for the running one and ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Puts `task` into the slot (replacing a waiting one) and answers its generation.
    uint64_t post(Task task);
    // Drops the waiting request, if any; the running one goes on. Answers whether one
    // was dropped.
    bool cancelQueued();
    // Returns once no request runs and none waits. Throws std::logic_error when called
    // from a task.
    void waitIdle();

    // The generation of the latest post (0 before the first).
    uint64_t generation() const;
    // Whether `generation` is still the latest post.
    bool isCurrent(uint64_t generation) const;
    // Whether a request runs or waits.
    bool busy() const;
    // Whether a request waits in the slot.
    bool hasQueued() const;
    // Hands `fn` to the poster (runs it at once without one).
    void postResult(std::function<void()> fn) const;

private:
    void loop();

    Poster m_poster;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // a request arrived or the worker must stop
    std::condition_variable m_idle;   // the worker ran out of work
    Task m_queued;
    uint64_t m_queuedGeneration = 0;
    uint64_t m_generation = 0;
    bool m_running = false;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once everything above is ready
};
