/*
 * Measures one interleaved three-channel blob, with a single template for both sample sizes.
 * Histograms of all samples and of the pixel maxima come first and decide whether the image is
 * rejected. The blob is then shifted down in place by its lowest sample, the colour casts and
 * exposure statistics are taken from the shifted samples, and the shift is undone. The entry
 * points check the depth before they choose the sample type.
 */
#include <algorithm>
#include <cstdint>

#include "engine/Analysis.h"
#include "engine/ColorCast.h"
#include "engine/EngineBuffers.h"
#include "engine/ToneCurves.h"

namespace {

constexpr int kCastSpread = 10;

// Adds `delta` to every sample of the blob (the offset never pushes a sample out of
// range: it is the blob's own lowest sample).
template <typename T>
void Offset(ZENTROVAIMAGEBLOB* blob, int delta) {
    // Steps count samples, not bytes: at 16 bits an odd rowBytes of 4001 is first rounded down to
    // 4000, giving 2000.
    const ptrdiff_t rowStep = sizeof(T) == 1 ? blob->rowBytes : (blob->rowBytes & ~1) / 2;
    for (int y = 0; y < blob->height; ++y) {
        T* p = reinterpret_cast<T*>(blob->data) + y * rowStep;
        for (int i = 0; i < 3 * blob->width; ++i) p[i] = static_cast<T>(p[i] + delta);
    }
}

// The analysis body: all four tint levels (oneLevel < 0) with the single-value test,
// or the older form for one level without it.
template <typename T>
int Body(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int rejectFlat, int oneLevel = -1) {
    constexpr int n = sizeof(T) == 1 ? 256 : 65536;
    if (!blob || !param || !blob->data || blob->width <= 0 || blob->height <= 0) return 0;
    param->width = blob->width;
    param->height = blob->height;
    const int width = blob->width, height = blob->height;
    const ptrdiff_t rowStep = sizeof(T) == 1 ? blob->rowBytes : (blob->rowBytes & ~1) / 2;

    Allocator alloc;
    float* all = reinterpret_cast<float*>(alloc.AllocatePrivate(n * 4, false));
    float* maxima = reinterpret_cast<float*>(alloc.AllocatePrivate(n * 4, false));
    if (!all || !maxima) return 0;
    std::fill(all, all + n, 0.0f);
    std::fill(maxima, maxima + n, 0.0f);
    for (int y = 0; y < height; ++y) {
        const T* p = reinterpret_cast<const T*>(blob->data) + y * rowStep;
        for (int x = 0; x < width; ++x, p += 3) {
            all[p[0]] += 1.0f;
            all[p[1]] += 1.0f;
            all[p[2]] += 1.0f;
            maxima[std::max({p[0], p[1], p[2]})] += 1.0f;
        }
    }

    // Flat images: the channel maxima occupy fewer than 9 levels with more than
    // 1/256 of the pixels each.
    if (sizeof(T) == 1 && rejectFlat) {
        // With 640 x 400 pixels the share is 1000, so a level held by exactly 1000 pixels does not
        // count.
        const float share = static_cast<float>(int64_t{width} * height) / 256.0f;
        int levels = 0;
        for (int i = 0; i < n; ++i) levels += maxima[i] > share ? 1 : 0;
        if (levels < 9) return 0;
    }

    // Samples from 12 to 240 give lo = 12 and hi = 240. The scans stop inside the table, and every
    // return up to the test below leaves the blob unshifted.
    int lo = 0;
    while (lo < n - 1 && all[lo] == 0.0f) ++lo;
    int hi = n - 1;
    while (hi > 0 && all[hi] == 0.0f) --hi;
    if (oneLevel < 0 && lo >= hi) return 0;  // a single value throughout

    param->blackOffset = lo;
    // From here until the offset is added back there must be no early return, or the caller's
    // samples would stay shifted.
    Offset<T>(blob, -lo);
    const T* base = reinterpret_cast<const T*>(blob->data);
    for (int level = 0; level < kTintLevels; ++level) {
        // The one-level form leaves the gains and flags of the other levels as they were.
        if (oneLevel >= 0 && level != oneLevel) continue;
        float concentration = 0.0f, firstFraction = 0.0f;
        float* g = param->tintGain[level];
        if constexpr (sizeof(T) == 1)
            TintCore8Quad(base + 2, base + 1, base, height, width, static_cast<int>(rowStep), 3, level, kCastSpread, 0,
                          &concentration, &firstFraction, &g[0], &g[1], &g[2]);
        else
            TintCore16Quad(base + 2, base + 1, base, height, width, static_cast<int>(rowStep), 3, level, kCastSpread,
                           0, &concentration, &firstFraction, &g[0], &g[1], &g[2]);
        // The comparison is exact: only three gains of 1.0 leave the flag at 0.
        param->tintNeeded[level] = (g[0] != 1.0f || g[1] != 1.0f || g[2] != 1.0f) ? 1 : 0;
    }
    int ok;
    if (oneLevel >= 0)
        ok = sizeof(T) == 1
                 ? DeepCalcImageParamCombine8(blob, param, oneLevel, kCurveSelectorCor11, nullptr, nullptr)
                 : DeepCalcImageParamCombine16(blob, param, oneLevel, kCurveSelectorCor11, nullptr, nullptr);
    else
        ok = sizeof(T) == 1 ? DeepCalcImageParam8(blob, param, kCurveSelectorCor11, nullptr, nullptr)
                            : DeepCalcImageParam16(blob, param, kCurveSelectorCor11, nullptr, nullptr);
    // Comes before the result is looked at, so that failed statistics also restore the blob.
    Offset<T>(blob, lo);
    return ok ? 1 : 0;
}

}  // namespace

int CalcImageBlobParamOrig8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int rejectFlat) {
    if (!blob || blob->depth != 0) return 0;
    return Body<uint8_t>(blob, param, rejectFlat);
}

int CalcImageBlobParamOrig16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param) {
    if (!blob || blob->depth != 1) return 0;
    return Body<uint16_t>(blob, param, 0);
}

int CalcImageBlobParamOrigCombine8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level) {
    // The range test matters because Body takes a negative level as a request for all levels, and
    // one past the end would match no level in its loop.
    if (!blob || blob->depth != 0 || level < 0 || level >= kTintLevels) return 0;
    return Body<uint8_t>(blob, param, 0, level);
}

int CalcImageBlobParamOrigCombine16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level) {
    if (!blob || blob->depth != 1 || level < 0 || level >= kTintLevels) return 0;
    return Body<uint16_t>(blob, param, 0, level);
}
