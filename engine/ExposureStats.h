// Exposure and contrast statistics of an analysed image, for the five tint passes
// (pass 0 the image, pass L + 1 the image after the colour-cast correction of level
// L): level percentiles of the darkest samples, the white point, and the exposure
// strength that brings the weighted mean brightness to each aggressiveness target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "engine/ImageParam.h"

// Progress callback of the analysis: (step, steps, context); non-zero cancels.
using ZVAnalysisProgress = int (*)(int step, int steps, void* context);

// Fills blackLevels, whitePoint and autoStrength of `param` from the blob (black
// offset already subtracted) and the record's tint flags and gains. 1 on success,
// 0 when scratch cannot be had or the callback cancels (fields of earlier passes
// then stay written).
int DeepCalcImageParam8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int curveSelector,
                        ZVAnalysisProgress progress, void* context);
int DeepCalcImageParam16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int curveSelector,
                         ZVAnalysisProgress progress, void* context);

// Older two-pass forms: passes 0 and level + 1 only (the latter tinted when the
// record's tint flag of that level is set), the first 50 level percentiles of each.
constexpr int kCombineBlackEntries = 50;
int DeepCalcImageParamCombine8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level, int curveSelector,
                               ZVAnalysisProgress progress, void* context);
int DeepCalcImageParamCombine16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level, int curveSelector,
                                ZVAnalysisProgress progress, void* context);

// (sum hist[i] x (i + 1)) / (sum hist[i]): the mean bin counted from 1, the
// numerator in single precision. 0 for an empty histogram.
float CalcWeightedAvg(const int64_t hist[], int count);

// The strength, in percent of the exposure curve, that moves the weighted mean from
// `current` to `target` when strength 100 moves it to `full`; 0 when negative or
// not representable.
int32_t ExposureStrengthFor(int target, float current, float full);

// The brightness targets of the three aggressiveness settings for a full scale of
// 255 or 65280.
int ExposureTarget(int aggressiveness, int fullScale);

// ---- Pieces shared with the older analysis -------------------------------------

// The sample scale of a blob of 8- or 16-bit samples: its levels, the compression
// target and the clamp of a tinted pass, and the full scale of the brightness targets.
template <typename T>
struct SampleScale;
template <>
struct SampleScale<uint8_t> {
    static constexpr int kLevels = 256;
    static constexpr int kCeiling = 255;
    static constexpr int kClamp = 255;
    static constexpr int kFullScale = 255;
};
template <>
struct SampleScale<uint16_t> {
    static constexpr int kLevels = 65536;
    static constexpr int kCeiling = 65535;
    static constexpr int kClamp = 65280;
    static constexpr int kFullScale = 65280;
};

// Integer gains (x 1000) of a tinted pass: the R, G, B gains divided by the middle
// of their smallest and largest; 1000 for a gain that gives no finite quotient.
void TintPassGains(const float gain[3], int K[3]);

// One pixel (R, G, B, already scaled by the gains of a tinted pass): a colour whose
// largest channel exceeds the ceiling (255, or 65535 for 16-bit samples) is pulled
// toward its middle so that the largest lands on the ceiling; then every channel is
// clamped to 0 .. kClamp (255, or 65280).
template <int kCeiling, int kClamp>
inline void CompressTinted(int v[3]) {
    if (v[0] > kCeiling || v[1] > kCeiling || v[2] > kCeiling) {
        const int lo = std::min({v[0], v[1], v[2]}), hi = std::max({v[0], v[1], v[2]});
        const float c = (static_cast<float>(lo) + static_cast<float>(hi)) * 0.5f;
        const int d = static_cast<int>(static_cast<float>(hi) - c);
        const float f = d > 0 ? static_cast<float>(kCeiling - static_cast<int>(c)) / static_cast<float>(d) : 0.0f;
        for (int i = 0; i < 3; ++i) v[i] = static_cast<int>((static_cast<float>(v[i]) - c) * f + c);
    }
    for (int i = 0; i < 3; ++i) v[i] = std::clamp(v[i], 0, kClamp);
}

// The exposure strengths of the three aggressiveness targets from a channel-maximum
// histogram of n levels: its mean weighted by 1.5 - i / n (dark levels count more)
// before and after `curve` (a gain table at strength 100), and the strength that
// moves the mean to each target of `fullScale` (255 or 65280). `weighted` and
// `mapped` are n-entry scratch arrays of the caller.
void ExposureStrengths(const int64_t* maxima, const float* curve, int n, int fullScale, int64_t* weighted,
                       int64_t* mapped, int32_t strengths[kAggressiveness]);
