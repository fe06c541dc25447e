// Exposure and contrast statistics of an analysed image, for the five tint passes
// (pass 0 the image, pass L + 1 the image after the colour-cast correction of level
// L): level percentiles of the darkest samples, the white point, and the exposure
// strength that brings the weighted mean brightness to each aggressiveness target.
#pragma once

#include <cstdint>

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
