/*
 * Runs posted tasks one after another on a thread of its own, with one mutex guarding the slot,
 * the generation counter and both flags. post() fills the slot and wakes loop(), which takes the
 * task out, runs it unlocked and signals waitIdle() if the slot is still empty.
 */
#include "platform/core/SerialWorker.h"

#include <stdexcept>
#include <utility>

SerialWorker::SerialWorker(Poster poster) : m_poster(std::move(poster)), m_thread([this] { loop(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_queued = nullptr;
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

uint64_t SerialWorker::post(Task task) {
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = ++m_generation;
        m_queued = std::move(task);
        m_queuedGeneration = generation;
    }
    m_wake.notify_all();
    return generation;
}

bool SerialWorker::cancelQueued() {
    std::lock_guard lock(m_mutex);
    const bool had = static_cast<bool>(m_queued);
    m_queued = nullptr;
    // While a task runs, loop() signals when it ends. Only a task dropped before the worker picked
    // it up leaves nobody else to wake the waiters.
    if (had && !m_running) m_idle.notify_all();
    return had;
}

void SerialWorker::waitIdle() {
    if (std::this_thread::get_id() == m_thread.get_id())
        throw std::logic_error("SerialWorker::waitIdle called from its own task");
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_running && !m_queued; });
}

uint64_t SerialWorker::generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

bool SerialWorker::isCurrent(uint64_t generation) const {
    std::lock_guard lock(m_mutex);
    return generation == m_generation;
}

bool SerialWorker::busy() const {
    std::lock_guard lock(m_mutex);
    return m_running || static_cast<bool>(m_queued);
}

bool SerialWorker::hasQueued() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_queued);
}

void SerialWorker::postResult(std::function<void()> fn) const {
    if (m_poster)
        m_poster(std::move(fn));
    else
        fn();
}

void SerialWorker::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || static_cast<bool>(m_queued); });
        if (m_stop) break;
        Task task = std::move(m_queued);
        // A moved-from std::function has an unspecified state, and the wait conditions test this
        // slot, so it is emptied explicitly.
        m_queued = nullptr;
        const uint64_t generation = m_queuedGeneration;
        // Set under the same lock that emptied the slot, so waitIdle() never sees a gap in which
        // the task is neither queued nor running.
        m_running = true;
        lock.unlock();
        try {
            task(generation);
        } catch (...) {
            // A task's failure ends that task only; the worker goes on.
        }
        task = nullptr;  // its captures go before the worker counts as idle
        lock.lock();
        m_running = false;
        if (!m_queued) m_idle.notify_all();
    }
    m_running = false;
    m_idle.notify_all();
}
