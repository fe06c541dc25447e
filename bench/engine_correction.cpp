// Throughput of the four-tile tone-and-colour correction on a 24-megapixel RGBA
// image (and 6, 12 and 48 MP for the scaling), 8 and 16 bits per sample, with the
// pipeline's default settings and with every stage on; each case also reports its
// time as a multiple of one single-thread copy of the same image buffer measured
// in the same run. Run under `taskset -c 0-N` for the scaling with cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Analysis.h"
#include "engine/Correction.h"
#include "engine/ImageParam.h"

namespace {

// Sizes at 3:2, by megapixels.
int WidthOf(int64_t mp) { return mp == 6 ? 3000 : mp == 12 ? 4242 : mp == 48 ? 8484 : 6000; }
int HeightOf(int64_t mp) { return mp == 6 ? 2000 : mp == 12 ? 2828 : mp == 48 ? 5656 : 4000; }
constexpr int kAnalysedW = 1200, kAnalysedH = 800;  // the analysis copy

template <typename T>
std::vector<T> Scene(int w, int h) {
    std::vector<T> px(static_cast<size_t>(w) * h * 4);
    uint32_t state = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>((state >> 24) % 9) - 4;
            T* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
            const int v[3] = {30 + 190 * x / w + noise, 20 + 150 * y / h + noise, 90 - 60 * x / w + 40 * y / h};
            for (int c = 0; c < 3; ++c) {
                const int s = std::clamp(v[c], 0, 255);
                p[c] = static_cast<T>(sizeof(T) == 1 ? s : s * 257);
            }
            p[3] = static_cast<T>(sizeof(T) == 1 ? 255 : 65535);
        }
    }
    return px;
}

template <typename T>
ZentrovaImageTransfer TransferOf(std::vector<T>& px, int w, int h) {
    ZentrovaImageTransfer t{};
    t.depth = sizeof(T) == 1 ? 0 : 1;
    t.width = w;
    t.height = h;
    t.columnBytes = 4 * sizeof(T);
    t.rowBytes = w * t.columnBytes;
    for (int c = 0; c < 3; ++c) t.data[c] = px.data() + c;
    return t;
}

// A record with plausible levels and a contrast map built, as the analysis does,
// by a trial correction of the analysis copy.
template <typename T>
ZVIMAGEPARAM* Analysed() {
    const int k = sizeof(T) == 1 ? 1 : 256;
    ZVIMAGEPARAM* p = NewImageParam();
    p->width = kAnalysedW;
    p->height = kAnalysedH;
    for (int pass = 0; pass < kTintPasses; ++pass) {
        for (int j = 0; j < kBlackLevelEntries; ++j) p->blackLevels[pass][j] = (4 + j / 50) * k;
        p->whitePoint[pass] = 240 * k;
        for (int a = 0; a < kAggressiveness; ++a) p->autoStrength[a][pass] = 70;
    }
    std::vector<T> copy = Scene<T>(kAnalysedW, kAnalysedH);
    ZentrovaImageTransfer src = TransferOf(copy, kAnalysedW, kAnalysedH);
    ZENTROVAIMAGEBLOB* blob = AllocImageBlob(&src);
    if (blob != nullptr) TrialCorrection(blob, p, nullptr, nullptr);  // a refusal shows as failed runs
    FreeImageBlob(blob);
    return p;
}

template <typename T>
double CopySeconds(std::vector<T>& dst, const std::vector<T>& src) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), src.size() * sizeof(T));
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Pipeline defaults: no tint, vibrancy at index 5, automatic exposure, contrast
// (standard family, amount 0), sharpening, skin tone, no look-up, stretch on.
// Range 0 selects the defaults, 1 adds tint, skin depth and the colour look-up.
template <typename T>
void BM_CorrectMT(benchmark::State& state) {
    const bool everything = state.range(0) == 1;
    const int kWidth = WidthOf(state.range(1)), kHeight = HeightOf(state.range(1));
    const std::vector<T> original = Scene<T>(kWidth, kHeight);
    std::vector<T> px = original;
    ZVIMAGEPARAM* p = Analysed<T>();
    const double copy = CopySeconds(px, original);
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(px.data(), original.data(), original.size() * sizeof(T));
        ZentrovaImageTransfer t = TransferOf(px, kWidth, kHeight);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int r = ApplyImageParamMT(&t, p, static_cast<float>(kWidth) / kAnalysedW, everything ? 1 : 0,
                                        TINT_LEVEL3, 1.0f, 1, 5, 1, AGGRESSIVE_NORMAL, 100, 0, 1, 0.0f,
                                        CONTRAST_STANDARD, 12, everything ? BIAS_NORMAL : BIAS_NONE, 0.5f, 1, 1.0f, 1,
                                        SKINTONE_V0, 1.0f, everything ? 1 : 0, DCF_STANDARD, 0, 1);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        if (r != 0) state.SkipWithError("correction failed");
        benchmark::DoNotOptimize(px.data());
    }
    const double each = total / static_cast<double>(runs);
    state.counters["Mpix/s"] = static_cast<double>(kWidth) * kHeight / each / 1e6;
    state.counters["copies"] = each / copy;
    state.counters["copy_ms"] = copy * 1e3;
    FreeImageParam(p);
}

void BM_CorrectMT8(benchmark::State& state) { BM_CorrectMT<uint8_t>(state); }
void BM_CorrectMT16(benchmark::State& state) { BM_CorrectMT<uint16_t>(state); }

}  // namespace

// Arguments: every stage on (0 or 1), megapixels.
BENCHMARK(BM_CorrectMT8)
    ->ArgsProduct({{0, 1}, {24, 6, 12, 48}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CorrectMT16)
    ->ArgsProduct({{0, 1}, {24, 6, 12, 48}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
