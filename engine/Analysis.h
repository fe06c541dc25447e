// Tone and colour analysis of one image into its ZVIMAGEPARAM record: black offset,
// colour-cast gains and tint flags of the four tint levels, level percentiles, white
// points and automatic exposure strengths of the five tint passes, and the
// local-contrast map, left behind by a trial correction of the analysed copy.
#pragma once

#include "engine/ExposureStats.h"
#include "engine/ImageParam.h"

// Analyses a blob into a new record (freed with FreeImageParam), or null when the
// analysis fails or is cancelled. rejectFlat switches on the flat-image test of
// 8-bit blobs. progress and context go to the trial correction. The blob's samples
// are modified during the call and are as they came in when it returns.
ZVIMAGEPARAM* CalcImageBlobParam(ZENTROVAIMAGEBLOB* blob, int rejectFlat, ZVAnalysisProgress progress,
                                 void* context);

// The bodies of the analysis, without the trial correction: size, black offset,
// colour casts and exposure statistics. 1 on success, 0 on failure; the blob is
// restored in either case.
int CalcImageBlobParamOrig8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int rejectFlat);
int CalcImageBlobParamOrig16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param);

// Older one-level bodies: no flat-image or single-value test, the colour cast of
// the given level only, and the two-pass statistics (passes 0 and level + 1).
int CalcImageBlobParamOrigCombine8(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level);
int CalcImageBlobParamOrigCombine16(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, int level);

// Settings of the trial correction with which the analysis ends.
constexpr int kTrialTintLevel = 1;
constexpr int kTrialPercentile = 2;
constexpr int kTrialBlackEnhance = 12;
constexpr int kTrialStrength = 80;
constexpr float kTrialContrast = 0.05f;

// The trial correction: the driver of the blob's depth once, from the blob into
// three scratch planes, with the settings above (black enhancement in 8-bit
// levels, the analysis curves, the trial bias value), so that it builds the
// local-contrast map into the record. 1 on success, 0 when scratch is refused, the
// blob is too large or the callback cancels.
int TrialCorrection(ZENTROVAIMAGEBLOB* blob, ZVIMAGEPARAM* param, ZVAnalysisProgress progress, void* context);
