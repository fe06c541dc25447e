// The band split of the noise filter (see NoiseBands.h); headed for the pipeline's
// noise stage `DoNoise` in pipeline/, where it moves when the pipeline is built.
#include "tools/noisesupport/NoiseBands.h"

#include <algorithm>
#include <cstring>
#include <thread>

std::vector<BandOfRows> NoiseBandsFor(int height) {
    // One band per 128 rows, up to 8. At 1000 rows n is 7 and B is 32 * (165 / 32) = 160, giving
    // six bands of 160 rows and a last one of 40. Below 256 rows the image stays whole, which also
    // keeps n - 1 from being zero.
    const int n = height < 1024 ? height / 128 : 8;
    if (n < 2) return {{0, height, 0}};
    const int B = 32 * ((height / (n - 1) - 1) / 32);
    std::vector<BandOfRows> bands;
    for (int k = 0;; ++k) {
        const int y0 = k * B;
        const int rest = std::max(0, height - y0 - B);
        // A remainder of 16 rows or fewer joins the last band as its overlap. A further band
        // therefore starts with at least 17 rows, enough for the 16-row cross-fade in
        // FilterInBands.
        if (rest <= 16) {
            bands.push_back({y0, std::min(B, height - y0), rest});
            break;
        }
        bands.push_back({y0, B, 16});
    }
    return bands;
}

bool FilterInBands(uint8_t* rgb, int width, int height, const ZVFNParams& params, int preset,
                   const ZVFNProfile& profile) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::vector<BandOfRows> bands = NoiseBandsFor(height);
    if (bands.size() == 1)
        return NoiseFilter(&params, preset, rgb, kNoiseRGB, width, height, static_cast<int>(rowBytes), nullptr, nullptr,
                           &profile, 0.0) == 0;

    std::vector<std::vector<uint8_t>> copies(bands.size());
    std::vector<int> results(bands.size(), -1);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const BandOfRows& b = bands[k];
        const int rows = b.main + b.overlap;
        // Copied from the unfiltered image; rgb is not written until every thread has joined, so
        // the overlap rows are original input too.
        copies[k].assign(rgb + b.y0 * rowBytes, rgb + (b.y0 + rows) * rowBytes);
        // k and rows change with the loop and are captured by value. Each thread writes just its
        // own copy and result slot, so no lock is needed.
        threads.emplace_back([&, k, rows] {
            results[k] = NoiseFilter(&params, preset, copies[k].data(), kNoiseRGB, width, rows,
                                     static_cast<int>(rowBytes), nullptr, nullptr, &profile, 0.0);
        });
    }
    for (auto& t : threads) t.join();

    for (std::size_t k = 0; k < bands.size(); ++k) {
        const BandOfRows& b = bands[k];
        const bool last = k + 1 == bands.size();
        // The first 16 rows of a later band were already written by the cross-fade of the band
        // above.
        const int skip = k == 0 ? 0 : 16;
        const int rows = (last ? b.main + b.overlap : b.main) - skip;
        std::memcpy(rgb + (b.y0 + skip) * rowBytes, copies[k].data() + skip * rowBytes, rows * rowBytes);
        if (last) break;
        // Rows y0 + main .. + 15: from this band's context into the next band.
        for (int j = 0; j < 16; ++j) {
            // Weight of the lower band: 0 at j = 0, 127 at j = 8, 239 at j = 15. The two weights
            // sum to 255, so the blend stays within a byte.
            const int w = 255 * j / 16;
            uint8_t* out = rgb + (b.y0 + b.main + j) * rowBytes;
            const uint8_t* current = copies[k].data() + (b.main + j) * rowBytes;
            const uint8_t* next = copies[k + 1].data() + j * rowBytes;
            for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>((next[i] * w + current[i] * (255 - w)) / 255);
        }
    }
    return std::all_of(results.begin(), results.end(), [](int r) { return r == 0; });
}
