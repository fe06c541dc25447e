// The older analysis: one image into the smaller parameter block ZENTROVAPARAMBLOCK
// (black and white levels, the colour-cast gains of the four tint levels, the
// exposure strengths of three targets per level and a float local-contrast map)
// instead of the ZVIMAGEPARAM record of the live analysis. Nothing in the system
// reads such a block; the functions are kept with the engine's analysis family.
#pragma once

#include "engine/ExposureStats.h"
#include "engine/ImageParam.h"

// Steps reported by CalcImageBlobParam8 / 16 through their progress callback.
constexpr int kOlderAnalysisSteps = 9;
// Black-point entries of the block (all equal to the black level).
constexpr int kBlockBlackPoints = 51;

// Analyses an 8-bit (depth 0) or 16-bit (depth 1) blob into a new block, freed by
// the caller with freeZENTROVAPARAMBLOCK. Null when the blob is not of the
// function's depth or has no pixels, when scratch is refused (all of it is taken
// before the first pixel is read) or when the callback cancels. The callback is
// called with (1 .. 9, 9, context) after each step; a non-zero answer cancels and
// frees the block. The blob's samples are modified while the colour statistics run
// (the black level is subtracted) and are as they came in when the call returns,
// cancelled or not.
//   block: width, height; black level = the lowest sample of all three channels;
//   the 51 black points all equal to it; white level = the highest channel maximum;
//   the colour-cast result codes and gains of levels 0 .. 3 and the strengths of
//   ColorCalc8 / 16; the contrast map (width x height floats, rows `width` apart)
//   with its 1 % (contrastLow) and 99 % (contrastHigh) points.
ZENTROVAPARAMBLOCK* CalcImageBlobParam8(ZENTROVAIMAGEBLOB* blob, ZVAnalysisProgress progress, void* context);
ZENTROVAPARAMBLOCK* CalcImageBlobParam16(ZENTROVAIMAGEBLOB* blob, ZVAnalysisProgress progress, void* context);

// The tint and strength fields of a block whose blackLevel is set: with the black
// level subtracted from every sample, the full-image colour-cast estimator
// (TintCore8 / TintCore16) of levels 0 .. 3 fills castResult and the gains; per
// level the centre-weighted channel-maximum histogram of the tint-corrected image
// gives the strengths that bring its weighted mean to 55, 60 and 65 % of full
// scale. The black level is added back before returning. 1 on success; 0, with the
// blob and the block untouched, when the blob is not of the function's depth or has
// no pixels, when the black level is negative or above the blob's darkest sample,
// or when scratch is refused.
int ColorCalc8(ZENTROVAIMAGEBLOB* blob, ZENTROVAPARAMBLOCK* block);
int ColorCalc16(ZENTROVAIMAGEBLOB* blob, ZENTROVAPARAMBLOCK* block);
