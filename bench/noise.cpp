// Noise detection and filtering of a 24-megapixel image, next to OpenCV's
// non-local-means denoiser on the same image.
//
// The image is a chart of flat patches with camera-like noise (6000 x 4000, 8-bit
// RGB). Filtering runs on the bands the correction pipeline uses for an image of
// this height: up to eight bands of rows, each with 16 rows of context below it,
// each filtered on its own thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/Noise.h"
#include "tools/noiseprofiles/NoiseChart.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

struct Fixture {
    std::vector<uint8_t> rgb;  // kWidth x kHeight, rows kWidth * 3 apart
    ZVFNProfile profile{};
    ZVFNParams params{800, 0, 0, 0, nullptr};

    Fixture() {
        const SensorNoiseModel model{0.0015, 0.0008, 0.5, 0.05, 0.0};
        const NoiseChart chart = MakeNoiseChart(model, 63, 42, 1);
        rgb.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(rgb.data() + static_cast<std::size_t>(y) * kWidth * 3,
                        chart.rgb.data() + static_cast<std::size_t>(y) * chart.width * 3, kWidth * 3);
        PrefillParams(&params, 0);
        if (NoiseDetect(&params, rgb.data(), kNoiseRGB, kWidth, kHeight, kWidth * 3, nullptr, nullptr, &profile) != 0)
            std::abort();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The bands of an image of `height` rows: first row, rows with context.
struct Band {
    int y0, rows;
};
std::vector<Band> bandsFor(int height) {
    const int n = height < 1024 ? height / 128 : 8;
    std::vector<Band> bands;
    if (n < 2) return {{0, height}};
    const int B = 32 * ((height / (n - 1) - 1) / 32);
    for (int k = 0;; ++k) {
        const int y0 = k * B;
        const int main = std::min(B, height - y0);
        const int rest = std::max(0, height - y0 - B);
        const int overlap = rest <= 16 ? rest : 16;
        bands.push_back({y0, main + overlap});
        if (rest <= 16) break;
    }
    return bands;
}

void BM_NoiseDetect(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        ZVFNParams p = f.params;
        ZVFNProfile prof{};
        benchmark::DoNotOptimize(NoiseDetect(&p, f.rgb.data(), kNoiseRGB, kWidth, kHeight, kWidth * 3, nullptr,
                                             nullptr, &prof));
    }
    state.counters["megapixels"] = kWidth * kHeight / 1e6;
}
BENCHMARK(BM_NoiseDetect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_NoiseFilterBands(benchmark::State& state) {
    Fixture& f = fixture();
    const std::vector<Band> bands = bandsFor(kHeight);
    const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * 3;
    std::size_t scratchRows = 0;
    for (const Band& b : bands) scratchRows += b.rows;
    std::vector<uint8_t> scratch(scratchRows * rowBytes);
    for (auto _ : state) {
        // Gather the bands, filter each on its own thread.
        std::vector<uint8_t*> starts;
        uint8_t* dst = scratch.data();
        for (const Band& b : bands) {
            std::memcpy(dst, f.rgb.data() + b.y0 * rowBytes, b.rows * rowBytes);
            starts.push_back(dst);
            dst += b.rows * rowBytes;
        }
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < bands.size(); ++k)
            threads.emplace_back([&, k] {
                NoiseFilter(&f.params, 0, starts[k], kNoiseRGB, kWidth, bands[k].rows, static_cast<int>(rowBytes),
                            nullptr, nullptr, &f.profile, 0.0);
            });
        for (auto& t : threads) t.join();
        benchmark::DoNotOptimize(scratch.data());
    }
    state.counters["bands"] = static_cast<double>(bands.size());
}
BENCHMARK(BM_NoiseFilterBands)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole image in one call on one thread, for comparison.
void BM_NoiseFilterOneCall(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> img;
    for (auto _ : state) {
        state.PauseTiming();
        img = f.rgb;
        state.ResumeTiming();
        NoiseFilter(&f.params, 0, img.data(), kNoiseRGB, kWidth, kHeight, kWidth * 3, nullptr, nullptr, &f.profile, 0.0);
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(BM_NoiseFilterOneCall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OpenCVFastNlMeansColored(benchmark::State& state) {
    Fixture& f = fixture();
    cv::Mat src(kHeight, kWidth, CV_8UC3, f.rgb.data());
    cv::Mat dst;
    state.counters["threads"] = cv::getNumThreads();
    for (auto _ : state) {
        cv::fastNlMeansDenoisingColored(src, dst, 3.0f, 3.0f, 7, 21);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCVFastNlMeansColored)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
