// Parts of one stage run on threads created and joined within the call.
#pragma once

#include <functional>

// Runs part(0) .. part(count - 1), each on its own thread, and joins them all
// before returning. A part whose thread cannot be started runs on the calling
// thread instead, so every part runs exactly once. `part` must not throw.
void RunOnWorkers(int count, const std::function<void(int)>& part);

// For tests: threads for part indexes >= `index` are refused (as if the system
// had none left); a negative index refuses none. Returns the previous setting.
int SetWorkerRefusalForTesting(int index);
