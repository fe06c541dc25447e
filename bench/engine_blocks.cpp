// Throughput of the 8-bit colour look-up and of sharpening on a 24-megapixel plane,
// next to a plain copy of the same buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ColorLUT.h"
#include "engine/Sharpen.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;  // 24 megapixels

// Noise from a fixed start value: the same 72,000,000 bytes on every call, with neighbouring
// pixels unrelated, so look-ups jump about in their tables.
std::vector<uint8_t> MakeRgb() {
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t s = 12345;
    for (auto& v : px) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(s >> 24);
    }
    return px;
}

// A diagonal ramp in steps of 128. The largest value is 255 * 128 = 32640, which still fits a
// signed 16-bit sample; x = 70, y = 50 gives 20 * 128 = 2560.
std::vector<int16_t> MakePlane() {
    std::vector<int16_t> p(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) p[static_cast<size_t>(y) * kWidth + x] = static_cast<int16_t>(((x / 7 + y / 5) % 256) * 128);
    return p;
}

// The byte count is that of one iteration's buffer, while the pixel rate always assumes a full
// plane of 24 megapixels: 10 iterations in 0.5 s show as 480.
void Report(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_Lookup8(benchmark::State& state) {
    auto px = MakeRgb();
    const auto source = px;
    const DCFMODE mode = static_cast<DCFMODE>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Restored outside the timing, so each iteration looks up the original colours and not its
        // own output.
        std::memcpy(px.data(), source.data(), px.size());
        state.ResumeTiming();
        // The channels are interleaved: three pointers one byte apart, a step of 3 bytes between
        // pixels and 18000 between rows.
        DCF_correction8(mode, 0, px.data(), px.data() + 1, px.data() + 2, kWidth, kHeight, 3, 3 * kWidth);
        benchmark::DoNotOptimize(px.data());
    }
    Report(state, px.size());
}
BENCHMARK(BM_Lookup8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LightDiffusion8(benchmark::State& state) {
    auto px = MakeRgb();
    for (auto _ : state) {
        LightDiffusion8(px.data(), px.data() + 1, px.data() + 2, kWidth, kHeight, 3, 3 * kWidth);
        benchmark::DoNotOptimize(px.data());
    }
    Report(state, px.size());
}
BENCHMARK(BM_LightDiffusion8)->Unit(benchmark::kMillisecond);

void BM_CopyRgb(benchmark::State& state) {
    const auto source = MakeRgb();
    std::vector<uint8_t> px(source.size());
    for (auto _ : state) {
        std::memcpy(px.data(), source.data(), px.size());
        benchmark::DoNotOptimize(px.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    Report(state, px.size());
}
BENCHMARK(BM_CopyRgb)->Unit(benchmark::kMillisecond);

void BM_Sharpen1616S(benchmark::State& state) {
    auto plane = MakePlane();
    const auto source = plane;
    const float strength = SharpenScalar(kWidth, kHeight);
    for (auto _ : state) {
        state.PauseTiming();
        // memcpy counts bytes, hence the sample size: 48,000,000 bytes for the plane. As with the
        // look-up, sharpening overwrites its input and needs the source back each time.
        std::memcpy(plane.data(), source.data(), plane.size() * sizeof(int16_t));
        state.ResumeTiming();
        Sharpen1616S(plane.data(), kWidth, kHeight, strength);
        benchmark::DoNotOptimize(plane.data());
    }
    Report(state, plane.size() * sizeof(int16_t));
}
BENCHMARK(BM_Sharpen1616S)->Unit(benchmark::kMillisecond);

void BM_CopyPlane(benchmark::State& state) {
    const auto source = MakePlane();
    std::vector<int16_t> plane(source.size());
    for (auto _ : state) {
        std::memcpy(plane.data(), source.data(), plane.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(plane.data());
        benchmark::ClobberMemory();
    }
    Report(state, plane.size() * sizeof(int16_t));
}
BENCHMARK(BM_CopyPlane)->Unit(benchmark::kMillisecond);

}  // namespace
