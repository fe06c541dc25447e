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

// The sizes and windows of one toning call, from the working size Ww x Hw, the bound
// image's W x H, the largest face's longer side F0 (working pixels; 0 without a face),
// the stored mode and the type. A face whose longer side is at least about two fifths
// of the working image's longer side (10 max(Ww, Hw) / F0 <= 25) is toned in mode 2;
// otherwise type 5 with a face is toned in mode 1, and any other setting keeps the
// stored mode. Without a face F0 becomes max(Ww, Hw) / 5.
struct FbSkinToningPlan {
  uint32_t mode;              // 1 around the faces, 2 all skin with face interiors kept
  int32_t mw, mh;             // skin map: W >> 3, H >> 3
  uint32_t F0;                // face size used (working pixels)
  uint32_t F;                 // the same in skin-map pixels
  uint32_t smoothWindow[2];   // the two one-pass blurs of the skin map
  uint32_t maskWindow;        // mode 1: face mask blur (3 passes); mode 2: protection mask (2)
  uint32_t maskPasses;
  uint32_t blendWindow;       // mode 2: odd window of the local mean
  uint32_t margin;            // mode 1: growth of the faces' union box
  uint32_t noFaceWindow;      // mode 1 without a face: the skin map's extra blur
};
// 0; -4 for a working size or bound side of 0 or less, a bound side of 32768 or more,
// or a skin map side of 0 (bound side below 8); the plan is untouched then.
int32_t FbSkinToningPlanFor(int32_t Ww, int32_t Hw, int32_t W, int32_t H, uint32_t F0,
                            uint32_t storedMode, uint32_t type, FbSkinToningPlan* plan);

// The skin-map rectangle {col0, row0, cols, rows} that mode 1 fills for a face box
// (working pixels) turned by roll degrees, with profile angle profile, on a map of
// mw x mh at the 10-bit factors sx, sy (map / working). The box is grown by a quarter of
// its height and width turned by the roll, shifted an eighth toward the side a profile
// faces; boxes under 12 map pixels wide get 3 more pixels on every side. xShift and
// yShift clear the origin and size to even values for chroma subsampled 2:1 across
// (and down). cols or rows may come out 0 or negative: nothing to fill.
void FbSkinToningFaceRect(const FbBox& box, int32_t roll, int32_t profile, int32_t sx,
                          int32_t sy, int32_t mw, int32_t mh, uint32_t xShift, uint32_t yShift,
                          int32_t rect[4]);

// The pipeline section of skin toning: reads the settings, the bound image, the sizes
// and the work records (records that are not in use, and the skin regions that skin
// smoothing appended, are left out) from the beautifier and tones the bound image in
// place. The analysis image and the skin map are made here and released on every
// path; the beautifier's analysis record is given back as it was.
// Results: 0 done; 97 no face and processing without faces not allowed, no usable
// skin colour, or a bound layout it does not take (anything but YUV444, YUV422 and
// YUV420 planar, NV12, YUYV and UYVY; the image is untouched); -3 no memory; -4 a side
// of the bound image below 8 or of 32768 or more, a settings record with a type or mode
// out of range, or a check of the curve application failed; or the error of the
// resampler or the box filter. The stored toning mode is read, never written: the size
// and type rules of a call decide its own mode.
int32_t FbSkinToning(FbBeautifier* fb);
