/*
 * Reduces a packed B, G, R image to histograms and derives black levels, a white point and
 * automatic exposure strengths from them. The exported functions check the sample depth and choose
 * the passes; DeepCalc then builds one exposure curve and runs each pass over the blob. Histogram
 * A counts single samples and feeds the black levels, while M counts each pixel's largest channel
 * and feeds the white point and ExposureStrengths. The record's tint flags and gains must be
 * filled in beforehand, because they decide what a tinted pass measures.
 */
#include "engine/ExposureStats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/EngineBuffers.h"
#include "engine/ToneCurves.h"

namespace {

// The toe and knee of the curves the live analysis builds, per sample depth.
template <typename T>
struct Depth;
template <>
struct Depth<uint8_t> : SampleScale<uint8_t> {
    static constexpr int kToe = 4;
    static constexpr int kKnee = 12;
};
template <>
struct Depth<uint16_t> : SampleScale<uint16_t> {
    static constexpr int kToe = 1024;
    static constexpr int kKnee = 3072;
};

// Selectors other than the two named ones fall through to the cor5 curve. A zero result makes
// DeepCalc give up before it has written to the record.
int BuildCurve(int selector, float* first, float* second, int toe, int knee, int n) {
    if (selector == kCurveSelectorCor11) return s_vfsp_dual_cor11_univ_1a(first, second, toe, 1, 100, 0.0f, 3, 0.6f, n);
    if (selector == kCurveSelectorCor20) return s_vfsp_dual_cor20_univ_1a(first, second, knee, 100, 0.0f, n);
    return s_vfsp_dual_cor5_univ_1a(first, second, toe, 1, 100, 0.0f, n);
}

// Fills the statistics of the listed tint passes, the first `blackEntries` level
// percentiles of each.
template <typename T>
int DeepCalc(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int curveSelector, ZVAnalysisProgress progress,
             void* context, std::initializer_list<int> passes, int blackEntries) {
    using D = Depth<T>;
    constexpr int n = D::kLevels;
    if (!blob || !param || !blob->data || blob->width <= 0 || blob->height <= 0) return 0;
    const int width = blob->width, height = blob->height;
    const int64_t pixels = int64_t{width} * height;
    // A thousandth of all samples, three per pixel: 3000 for a million pixels. Below 334 pixels
    // the division gives 0, and every black level is then the lowest level in use.
    const int64_t step = 3 * pixels / 1000;
    const int64_t keep = pixels - pixels / 1000;
    // Counted in samples, not bytes, because it is added to a pointer of type T.
    const ptrdiff_t rowStep = sizeof(T) == 1 ? blob->rowBytes : (blob->rowBytes & ~1) / 2;

    Allocator alloc;
    const auto take = [&](int bytes) { return alloc.AllocatePrivate(bytes, false); };
    // One pair of count histograms serves every pass in turn.
    int64_t* A = reinterpret_cast<int64_t*>(take(n * 8));
    int64_t* M = reinterpret_cast<int64_t*>(take(n * 8));
    if (!A || !M) return 0;
    float* curve = reinterpret_cast<float*>(take(n * 4));
    float* second = reinterpret_cast<float*>(take(n * 4));
    int64_t* weighted = reinterpret_cast<int64_t*>(take(n * 8));
    int64_t* mapped = reinterpret_cast<int64_t*>(take(n * 8));
    if (!curve || !second || !weighted || !mapped) return 0;
    if (!BuildCurve(curveSelector, curve, second, D::kToe, D::kKnee, n)) return 0;

    for (const int k : passes) {
        std::memset(A, 0, sizeof(int64_t) * n);
        std::memset(M, 0, sizeof(int64_t) * n);
        // Pass k uses the tint entry k - 1, so pass 0 must be tested first. A level whose flag is
        // clear gets the statistics of the untinted image.
        const bool tinted = k > 0 && param->tintNeeded[k - 1] != 0;
        if (!tinted) {
            for (int y = 0; y < height; ++y) {
                const T* p = reinterpret_cast<const T*>(blob->data) + y * rowStep;
                for (int x = 0; x < width; ++x, p += 3) {
                    ++A[p[0]];
                    ++A[p[1]];
                    ++A[p[2]];
                    ++M[std::max({p[0], p[1], p[2]})];
                }
            }
            if (progress && progress(0, 0, context)) return 0;
        } else {
            int K[3];
            TintPassGains(param->tintGain[k - 1], K);
            for (int y = 0; y < height; ++y) {
                const T* p = reinterpret_cast<const T*>(blob->data) + y * rowStep;
                for (int x = 0; x < width; ++x, p += 3) {
                    // Blob samples are B, G, R.
                    int v[3] = {static_cast<int>(int64_t{p[2]} * K[0] / 1000),
                                static_cast<int>(int64_t{p[1]} * K[1] / 1000),
                                static_cast<int>(int64_t{p[0]} * K[2] / 1000)};
                    // Besides limiting the colour, this keeps the values inside 0 .. n - 1, which
                    // the histogram indexing below relies on.
                    CompressTinted<D::kCeiling, D::kClamp>(v);
                    ++A[v[0]];
                    ++A[v[1]];
                    ++A[v[2]];
                    ++M[std::max({v[0], v[1], v[2]})];
                }
                if (progress && progress(0, 0, context)) return 0;
            }
        }

        // Level percentiles of the darkest samples.
        int level = 0;
        // The bounds only grow, so level and the running sum carry over between entries. With step
        // 3000, A[0] = 2000 and A[1] = 1500, the sum passes 3000 at level 1, which becomes entry
        // 0; entry 1 goes on from 3500 towards 6000.
        int64_t cumulative = A[0];
        for (int j = 0; j < blackEntries; ++j) {
            const int64_t bound = (j + 1) * step;
            while (cumulative <= bound && level < n - 1) cumulative += A[++level];
            param->blackLevels[k][j] = level;
        }

        // White point: the highest level at or above which more than pixels / 1000
        // pixels have their channel maximum.
        int white = 0;
        // Holds the number of pixels whose maximum lies below level i. For a million pixels keep
        // is 999000: with 600 maxima at 255 and 500 at 254, it falls to 999400 and then 998900, so
        // the white point is 254. An entirely black image leaves it at 0.
        int64_t remaining = pixels;
        for (int i = n - 1; i >= 1; --i) {
            remaining -= M[i];
            if (remaining < keep) {
                white = i;
                break;
            }
        }
        param->whitePoint[k] = white;

        int32_t strengths[kAggressiveness];
        ExposureStrengths(M, curve, n, D::kFullScale, weighted, mapped, strengths);
        for (int ag = 0; ag < kAggressiveness; ++ag) param->autoStrength[ag][k] = strengths[ag];
    }
    return 1;
}

}  // namespace

// Counting bins from 1 keeps a histogram filled only at level 0 apart from an empty one: the first
// gives 1, the second 0. Counts {2, 0, 2} give (2 + 6) / 4 = 2.
float CalcWeightedAvg(const int64_t hist[], int count) {
    float numerator = 0.0f;
    int64_t denominator = 0;
    for (int i = 0; i < count; ++i) {
        numerator += static_cast<float>(hist[i]) * static_cast<float>(i + 1);
        denominator += hist[i];
    }
    return denominator == 0 ? 0.0f : numerator / static_cast<float>(denominator);
}

// Gains 1.5, 1.0 and 0.5 have the middle 1.0 and become 1500, 1000 and 500. Three zero gains
// divide 0 by 0, and the finite test turns that into the neutral 1000 before the integer cast.
void TintPassGains(const float gain[3], int K[3]) {
    const float mid = (std::min({gain[0], gain[1], gain[2]}) + std::max({gain[0], gain[1], gain[2]})) / 2.0f;
    for (int c = 0; c < 3; ++c) {
        const float q = gain[c] / mid * 1000.0f;
        K[c] = std::isfinite(q) ? static_cast<int>(std::clamp(q, 0.0f, 1.0e6f)) : 1000;
    }
}

// The weights are truncated to whole counts, so a single pixel above the middle level drops out:
// at n = 256, level 128 has weight 1.0 and counts 1, but level 129 counts 0.
void ExposureStrengths(const int64_t* maxima, const float* curve, int n, int fullScale, int64_t* weighted,
                       int64_t* mapped, int32_t strengths[kAggressiveness]) {
    // Weighted means before and after the exposure curve at strength 100.
    for (int i = 0; i < n; ++i)
        weighted[i] = static_cast<int64_t>((1.5f - static_cast<float>(i) / static_cast<float>(n)) *
                                           static_cast<float>(maxima[i]));
    const float a = CalcWeightedAvg(weighted, n);
    std::memset(mapped, 0, sizeof(int64_t) * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The curve holds gains, so the new level is i times its entry. Several levels can land in
        // one bin, hence the addition, and pixels keep the weight of their original level.
        const float out = static_cast<float>(i) * curve[i];
        const int at = std::isfinite(out) ? static_cast<int>(std::clamp(out, 0.0f, static_cast<float>(n - 1))) : 0;
        mapped[at] += weighted[i];
    }
    const float b = CalcWeightedAvg(mapped, n);
    for (int ag = 0; ag < kAggressiveness; ++ag)
        strengths[ag] = ExposureStrengthFor(ExposureTarget(ag, fullScale), a, b);
}

// Targets are 55, 60 and 65 percent of full scale, rounded down: 140, 153 and 165 for 255.
int ExposureTarget(int aggressiveness, int fullScale) { return (55 + 5 * aggressiveness) * fullScale / 100; }

// With target 140, current 100 and full 180, the curve covers 80 levels and 40 are wanted, giving
// 50. A full of 120 gives 200, so results may exceed 100. When full equals current the quotient is
// not finite and the result is 0.
int32_t ExposureStrengthFor(int target, float current, float full) {
    const float toTarget = static_cast<float>(target) - current;
    const float toFull = full - current;
    const double s = (static_cast<double>(toTarget) * 200.0 / static_cast<double>(toFull)) * 0.5;
    if (!std::isfinite(s) || s < 0.0 || s > static_cast<double>(INT32_MAX)) return 0;
    return static_cast<int32_t>(s);
}

int DeepCalcImageParam8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int curveSelector,
                        ZVAnalysisProgress progress, void* context) {
    // The depth must match the sample type, since DeepCalc reads the pixels as that type without
    // checking again.
    if (!blob || blob->depth != 0) return 0;
    return DeepCalc<uint8_t>(blob, param, curveSelector, progress, context, {0, 1, 2, 3, 4}, kBlackLevelEntries);
}

int DeepCalcImageParam16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int curveSelector,
                         ZVAnalysisProgress progress, void* context) {
    if (!blob || blob->depth != 1) return 0;
    return DeepCalc<uint16_t>(blob, param, curveSelector, progress, context, {0, 1, 2, 3, 4}, kBlackLevelEntries);
}

int DeepCalcImageParamCombine8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level, int curveSelector,
                               ZVAnalysisProgress progress, void* context) {
    // The range check keeps level + 1 a valid pass and its tint entry inside the record.
    // Statistics of the other passes are left untouched.
    if (!blob || blob->depth != 0 || level < 0 || level >= kTintLevels) return 0;
    return DeepCalc<uint8_t>(blob, param, curveSelector, progress, context, {0, level + 1}, kCombineBlackEntries);
}

int DeepCalcImageParamCombine16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level, int curveSelector,
                                ZVAnalysisProgress progress, void* context) {
    if (!blob || blob->depth != 1 || level < 0 || level >= kTintLevels) return 0;
    return DeepCalc<uint16_t>(blob, param, curveSelector, progress, context, {0, level + 1}, kCombineBlackEntries);
}
