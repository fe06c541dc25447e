// Cost of the engine's buffer layer against plain malloc/free.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/EngineBuffers.h"

// Each buffer goes back through DeallocBuffer within the same iteration, so at most one is held at
// a time.
static void BM_AllocBuffer(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        unsigned char* b = AllocBuffer(size);
        benchmark::DoNotOptimize(b);
        DeallocBuffer(b);
    }
}
BENCHMARK(BM_AllocBuffer)->Arg(4096)->Arg(1 << 20);

static void BM_Malloc(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* b = std::malloc(size);
        // Without this the compiler may remove a malloc and free pair whose memory is not used.
        benchmark::DoNotOptimize(b);
        std::free(b);
    }
}
BENCHMARK(BM_Malloc)->Arg(4096)->Arg(1 << 20);
