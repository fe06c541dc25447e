// Skin toning: lightens, darkens, desaturates or saturates all skin of the image, or
// pulls it toward a chosen colour, leaving other pixels alone. A skin-likelihood map
// at an eighth of the image (from the largest face's skin colours, or a default model
// without faces) is smoothed and shaped by the toning mode, three tone curves are
// built from the toning type and strength, and every pixel moves toward its curve
// value by the interpolated map weight.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;

// The designed curves of the toning types (data/FbSkinToningTables.cpp, written by
// tools/fbtablegen). w1 and w2 weigh the luma curves by the skin's mean luma / 10
// (entries 0..25; 26..31 are 0); every curve maps a sample 0..255 to its value at
// full weight.
struct FbSkinToningTables {
  uint8_t w1[32];
  uint8_t c1[256];   // luma, strong lift
  uint8_t c2[256];   // Cb, toward 128
  uint8_t c3[256];   // Cr, toward 128
  uint8_t c4[256];   // luma, slight lowering
  uint8_t c5[256];   // Cb, away from 128
  uint8_t c6[256];   // Cr, away from 128
  uint8_t c7[256];   // luma, mild lift
  uint8_t w2[32];
  uint8_t c8[256];   // luma, strong lowering
  uint8_t c9[256];   // chroma, slight spread
  uint8_t c10[256];  // identity
  uint8_t c11[256];  // upper band of the colour type
  uint8_t c12[256];  // lower band of the colour type
};
static_assert(sizeof(FbSkinToningTables) == 2 * 32 + 12 * 256);

extern const FbSkinToningTables FbSkinToningCurves;

// Toning types (FbEffectSettings::toningType).
enum : uint32_t {
  FB_TONING_LIGHTEN = 1,
  FB_TONING_DESATURATE = 2,
  FB_TONING_SATURATE = 3,
  FB_TONING_DARKEN = 4,
  FB_TONING_COLOUR = 5
};

// The three curves of one toning setting: type t 1..5, strength s, the skin's mean
// luma and chroma saturation (12 fraction bits) and, for type 5, the toning colour's
// Cb and Cr. 0; -4 for a null output or a type outside 1..5 (outputs untouched).
int32_t FbSkinToningBuildCurves(uint32_t type, uint32_t strength, uint64_t meanY12,
                                uint64_t sat12, uint8_t cb, uint8_t cr, uint8_t curveY[256],
                                uint8_t curveCb[256], uint8_t curveCr[256]);

// The pipeline section of skin toning: reads the settings, the bound image, the sizes
// and the work records (records that are not in use, and the skin regions that skin
// smoothing appended, are left out) from the beautifier and tones the bound image in
// place. The analysis image and the skin map are made here and released on every
// path; the beautifier's analysis record is given back as it was.
// Results: 0 done; 97 no face and processing without faces not allowed, or no usable
// skin colour; -3 no memory; -4 a side of the bound image below 8 or of 32768 or more,
// or a check of the curve application failed; -6 a layout it cannot read or tone; or
// the error of the resampler or the box filter. The stored toning mode is read, never
// written: the size and type rules of a call decide its own mode.
int32_t FbSkinToning(FbBeautifier* fb);
