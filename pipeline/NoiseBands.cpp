/*
 * Splits a tall image into overlapping bands of rows, filters them in parallel and joins them
 * without visible seams. NoiseFilterInBands takes the layout from NoiseBandsFor, copies the bands
 * into one scratch buffer, filters each there on a worker, and writes them back in order from top
 * to bottom. The image itself is not touched until the workers are done, so no band sees another's
 * filtered rows. A single band, or a failed scratch allocation, leads to one direct call on the
 * whole image instead.
 */
#include "pipeline/NoiseBands.h"

#include <algorithm>
#include <cstring>

#include "engine/EngineBuffers.h"
#include "pipeline/Workers.h"

std::vector<BandOfRows> NoiseBandsFor(int height) {
    // For 1100 rows n is 8 and B is 32 * ((1100 / 7 - 1) / 32) = 128. Band 7 starts at 896 with 76
    // rows left below it, so a ninth band {1024, 76, 0} ends the list.
    const int n = height < 1024 ? height / 128 : 8;
    if (n < 2) return {{0, height, 0}};
    const int B = 32 * ((height / (n - 1) - 1) / 32);
    std::vector<BandOfRows> bands;
    for (int k = 0;; ++k) {
        const int y0 = k * B;
        const int rest = std::max(0, height - y0 - B);
        // A remainder of 16 rows or fewer joins the last band as its overlap: 1034 rows end with
        // {896, 128, 10}. A larger remainder gets a band of its own, so any band after the first
        // has more than 16 rows, enough for the cross-fade.
        if (rest <= 16) {
            bands.push_back({y0, std::min(B, height - y0), rest});
            break;
        }
        bands.push_back({y0, B, 16});
    }
    return bands;
}

bool BandFilterResult::AllFiltered() const {
    return !results.empty() && std::all_of(results.begin(), results.end(), [](int r) { return r == kNoiseFilterDone; });
}

namespace {

// Cross-fade of one row: each of R, G, B becomes (next * w + current * (255 - w)) / 255.
template <class T>
void FadeRow(T* out, const T* current, const T* next, int width, int step, int w) {
    // The loop covers three samples per pixel, so a fourth one in the fade rows keeps its
    // unfiltered value.
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
            const size_t i = static_cast<size_t>(x) * step + c;
            // With w 127, next 200 and current 100 give 38200 / 255 = 149. Even 16-bit samples
            // times 255 fit in 32 bits.
            out[i] = static_cast<T>((static_cast<uint32_t>(next[i]) * w + static_cast<uint32_t>(current[i]) * (255 - w)) / 255);
        }
}

}  // namespace

BandFilterResult NoiseFilterInBands(const ZVFNParams& params, int preset, uint8_t* pixels, unsigned long format,
                                    int width, int height, int rowBytes, const ZVFNProfile& profile,
                                    void* hostRecord) {
    BandFilterResult out;
    const std::vector<BandOfRows> bands = NoiseBandsFor(height);
    const size_t rb = static_cast<size_t>(rowBytes);
    uint8_t* scratch = nullptr;
    if (bands.size() > 1) {
        // N + 1 bands at most, so 16 N context rows are enough.
        const size_t n = height < 1024 ? static_cast<size_t>(height / 128) : 8;
        scratch = AllocBufferVia(hostRecord, (16 * n + static_cast<size_t>(height)) * rb, false);
    }
    if (scratch == nullptr) {
        out.results.push_back(NoiseFilter(&params, preset, pixels, format, width, height, rowBytes, nullptr, hostRecord,
                                          &profile, 0.0));
        return out;
    }
    out.banded = true;

    // Gather: each band's rows (its own and its context) one after the other.
    std::vector<uint8_t*> start(bands.size());
    uint8_t* at = scratch;
    for (size_t k = 0; k < bands.size(); ++k) {
        const BandOfRows& b = bands[k];
        const size_t rows = static_cast<size_t>(b.main + b.overlap);
        start[k] = at;
        std::memcpy(at, pixels + static_cast<size_t>(b.y0) * rb, rows * rb);
        at += rows * rb;
    }

    // Filter every band on its own thread.
    out.results.assign(bands.size(), -1);
    RunOnWorkers(static_cast<int>(bands.size()), [&](int k) {
        const BandOfRows& b = bands[static_cast<size_t>(k)];
        out.results[static_cast<size_t>(k)] = NoiseFilter(&params, preset, start[static_cast<size_t>(k)], format, width,
                                                          b.main + b.overlap, rowBytes, nullptr, nullptr, &profile, 0.0);
    });

    // Scatter back, fading from each band's context into the next band's first rows.
    const NoisePixelLayout layout = NoiseLayoutFromFormat(format);
    const bool wide = (format & kNoise16Bit) != 0;
    const int samples = layout.step / (wide ? 2 : 1);
    for (size_t k = 0; k < bands.size(); ++k) {
        const BandOfRows& b = bands[k];
        const bool last = k + 1 == bands.size();
        // The first 16 rows of a later band were already written by the fade of the band above.
        const int skip = k == 0 ? 0 : 16;
        const int rows = (last ? b.main + b.overlap : b.main) - skip;
        std::memcpy(pixels + static_cast<size_t>(b.y0 + skip) * rb, start[k] + static_cast<size_t>(skip) * rb,
                    static_cast<size_t>(rows) * rb);
        if (last) break;
        for (int j = 0; j < 16; ++j) {
            // The weight runs from 0 at j = 0, purely the current band, to 239 at j = 15.
            const int w = 255 * j / 16;
            uint8_t* o = pixels + static_cast<size_t>(b.y0 + b.main + j) * rb;
            const uint8_t* cur = start[k] + static_cast<size_t>(b.main + j) * rb;
            const uint8_t* nxt = start[k + 1] + static_cast<size_t>(j) * rb;
            if (wide)
                FadeRow(reinterpret_cast<uint16_t*>(o), reinterpret_cast<const uint16_t*>(cur),
                        reinterpret_cast<const uint16_t*>(nxt), width, samples, w);
            else
                FadeRow(o, cur, nxt, width, samples, w);
        }
    }
    DeallocBuffer(scratch);
    return out;
}
