// Tone and colour analysis of the 1200-pixel copy and the full correction of a
// 24-megapixel image (6000 x 4000), at 8 and 16 bits per sample. The image is the
// upscaled test photograph derived/large/sample1-6000x4000.jpg from the photograph
// cache; without the cache a synthetic textured scene of the same size stands in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/EngineEntry.h"
#include "pipeline/Chain.h"
#include "pipeline/Stages.h"
#include "platform/ImageRead.h"

namespace {

// Diagonal bands with noise on top. The generator starts from a fixed value, so the image is the
// same in every program run.
RasterImage Synthetic() {
    RasterImage im;
    im.Allocate(6000, 4000, 3, 8);
    uint32_t s = 1;
    for (int y = 0; y < im.height; ++y) {
        uint8_t* row = im.Row(y);
        for (int x = 0; x < im.width; ++x) {
            s = s * 1664525u + 1013904223u;
            // The bands add 0 to 159 and the noise 0 to 39, so v lies between 20 and 218. At x =
            // 70, y = 50 the band part is 10 + 10 = 20, giving 40 plus noise. The other channels
            // reach at most 233 and 196, within a byte.
            const int v = 20 + (x / 7 + y / 5) % 160 + static_cast<int>((s >> 24) % 40);
            row[3 * x] = static_cast<uint8_t>(std::min(255, v + 15));
            row[3 * x + 1] = static_cast<uint8_t>(v);
            row[3 * x + 2] = static_cast<uint8_t>(std::min(255, v * 9 / 10));
        }
    }
    return im;
}

// Both versions are built on the first call, whichever depth is asked for, and then shared by all
// benchmarks. The callers fetch the image before their timed loops, so loading and converting are
// not measured. Any depth other than 16 returns the 8-bit image.
const RasterImage& Full(int bits) {
    static const RasterImage eight = [] {
        const char* cache = std::getenv("ORCADA_PHOTO_CACHE");
        const std::string root = cache ? cache : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") +
                                                     "/.cache/orcada/photos";
        const std::string path = root + "/derived/large/sample1-6000x4000.jpg";
        std::error_code ec;
        // With the error code the check does not throw; an unreadable path counts as absent and
        // leads to the synthetic scene.
        if (std::filesystem::exists(path, ec)) return ReadImageFile(path);
        return Synthetic();
    }();
    static const RasterImage sixteen = ConvertBits(eight, 16);
    return bits == 16 ? sixteen : eight;
}

ParametersZV AutomaticRecord() {
    ParametersZV p;
    p.bASS = 1;
    p.bTint = 1;
    return p;
}

void BM_AnalyseCopy(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    RasterImage copy = ReducedCopy(Full(bits), kAnalysisMaxSide);
    ZentrovaImageTransfer t = copy.Transfer();
    for (auto _ : state) {
        // A new object each time, so no iteration can reuse results an earlier one stored.
        PrecalcParams cache;
        if (!cache.precalculateParams(&t, &t, -1, nullptr, true, nullptr, true, false, false, false)) {
            state.SkipWithError("analysis failed");
            return;
        }
        benchmark::DoNotOptimize(cache.getPrecalcZV());
    }
    state.counters["pixels"] = static_cast<double>(copy.width) * copy.height;
}
// CPU time is summed over all threads of the process, while wall time decides how many iterations
// run.
BENCHMARK(BM_AnalyseCopy)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The pipeline's tone-and-colour stage with automatic exposure and tint on the full
// image (defaults otherwise: levels, contrast, sharpening, skin tone).
void BM_CorrectFull(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const RasterImage& source = Full(bits);
    RasterImage copy = ReducedCopy(source, kAnalysisMaxSide);
    ZentrovaImageTransfer reduced = copy.Transfer();
    // Filled once from the reduced copy and used by every iteration, so the analysis is not part
    // of the measured time.
    PrecalcParams cache;
    if (!cache.precalculateParams(&reduced, &reduced, -1, nullptr, true, nullptr, true, false, false, false)) {
        state.SkipWithError("analysis failed");
        return;
    }
    RasterImage work = source;
    ZentrovaImageTransfer t = work.Transfer();
    const ParametersZV record = EffectiveRecord(AutomaticRecord());
    for (auto _ : state) {
        state.PauseTiming();
        // The correction works in place, so the original pixels are put back, untimed, before each
        // run. Copying into the existing buffer also keeps it where the transfer made above
        // expects it.
        std::memcpy(work.data.data(), source.data.data(), source.data.size());
        state.ResumeTiming();
        int exposure = 0;
        if (!DoZentrova(record, &t, &cache, nullptr, record.bExposure && record.bASS, &exposure)) {
            state.SkipWithError("correction failed");
            break;
        }
    }
    // The width is widened before multiplying: 100 iterations of 24,000,000 pixels make 2.4
    // billion, too many for a 32-bit int.
    state.SetItemsProcessed(state.iterations() * int64_t{source.width} * source.height);
}
BENCHMARK(BM_CorrectFull)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
