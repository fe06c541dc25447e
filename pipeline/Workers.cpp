/*
 * Starts one thread per part, notes the indexes whose thread could not be started, runs those on
 * the caller and then joins the rest.
 */
#include "pipeline/Workers.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_refuseFrom{-1};
}

int SetWorkerRefusalForTesting(int index) { return g_refuseFrom.exchange(index); }

void RunOnWorkers(int count, const std::function<void(int)>& part) {
    std::vector<std::thread> threads;
    std::vector<int> onCaller;
    threads.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        const int refuse = g_refuseFrom.load();
        try {
            if (refuse >= 0 && i >= refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            // `part` can be captured by reference because the joins below come before the return;
            // `i` is copied because the loop changes it.
            threads.emplace_back([&part, i] { part(i); });
        } catch (const std::system_error&) {
            onCaller.push_back(i);
        }
    }
    // These run beside the threads already started, in no fixed order relative to them.
    for (int i : onCaller) part(i);
    for (auto& t : threads) t.join();
}
