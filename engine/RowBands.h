// Bands of rows of one tile run side by side: band 0 on the calling thread, each
// other band on a POSIX thread of its own, started per call (the engine keeps no
// pool). A band whose thread cannot be started runs on the caller, so a refusal
// of the system changes how long a call takes, never its result.
#pragma once

#include <pthread.h>

#include <cstdlib>

namespace zvcorrect {

// Most bands one tile is split into.
constexpr int kMaxTileBands = 64;

namespace detail {

template <typename Run>
struct BandTask {
    pthread_t thread;
    Run* run;
    int index;
    bool started;
    bool ok;
};

template <typename Run>
void* BandStart(void* record) {
    auto* t = static_cast<BandTask<Run>*>(record);
    t->ok = (*t->run)(t->index);
    return nullptr;
}

}  // namespace detail

// Calls run(i) for i = 0 .. count - 1, each exactly once, and returns once all have
// finished: true when every call returned true. The calls must not depend on one
// another's order.
template <typename Run>
bool RunBands(int count, Run& run) {
    if (count <= 1) return count < 1 || run(0);
    using Task = detail::BandTask<Run>;
    auto* tasks = static_cast<Task*>(std::calloc(static_cast<size_t>(count), sizeof(Task)));
    bool ok = true;
    if (tasks == nullptr) {  // no task records: every band on the caller
        for (int i = 0; i < count; ++i) ok = run(i) && ok;
        return ok;
    }
    for (int i = 1; i < count; ++i) {
        tasks[i].run = &run;
        tasks[i].index = i;
        tasks[i].started = pthread_create(&tasks[i].thread, nullptr, detail::BandStart<Run>, &tasks[i]) == 0;
    }
    ok = run(0);
    for (int i = 1; i < count; ++i) {
        if (!tasks[i].started) ok = run(i) && ok;
    }
    for (int i = 1; i < count; ++i) {
        if (!tasks[i].started) continue;
        pthread_join(tasks[i].thread, nullptr);
        ok = tasks[i].ok && ok;
    }
    std::free(tasks);
    return ok;
}

}  // namespace zvcorrect
