// Noise detection and filtering of a 24-megapixel image, next to OpenCV's
// non-local-means denoiser on the same image.
//
// The image is a chart of flat patches with camera-like noise (6000 x 4000, 8-bit
// RGB). Filtering runs on the bands the correction pipeline uses for an image of
// this height (pipeline/NoiseBands.h: eight bands of rows on eight threads), including
// gathering the bands and writing them back.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/noise/Noise.h"
#include "pipeline/NoiseBands.h"
#include "tools/noisesupport/NoiseChart.h"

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

// Times `filter` on a fresh copy of the image per iteration; it answers whether it filtered.
template <typename Filter>
void filterCopies(benchmark::State& state, Filter filter) {
    Fixture& f = fixture();
    std::vector<uint8_t> img;
    for (auto _ : state) {
        state.PauseTiming();
        img = f.rgb;
        state.ResumeTiming();
        if (!filter(f, img.data())) state.SkipWithError("the filter failed");
        benchmark::DoNotOptimize(img.data());
    }
}

void BM_NoiseFilterBands(benchmark::State& state) {
    filterCopies(state, [](Fixture& f, uint8_t* img) { return NoiseFilterInBands(f.params, 0, img, kNoiseRGB, kWidth, kHeight, kWidth * 3, f.profile, nullptr).AllFiltered(); });
    state.counters["bands"] = static_cast<double>(NoiseBandsFor(kHeight).size());
}
BENCHMARK(BM_NoiseFilterBands)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole image in one call on one thread, for comparison.
void BM_NoiseFilterOneCall(benchmark::State& state) {
    filterCopies(state, [](Fixture& f, uint8_t* img) {
        return NoiseFilter(&f.params, 0, img, kNoiseRGB, kWidth, kHeight, kWidth * 3, nullptr, nullptr, &f.profile,
                           0.0) == 0;
    });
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
