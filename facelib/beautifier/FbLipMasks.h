// The lip mask of the mouth effects: 255 on the lip flesh between the outer lip
// contour and the mouth opening, 0 elsewhere (the opening too, so teeth and the dark
// inside of the mouth stay untouched), softened at its edges. The contours are cubic
// splines through the outer-lip landmarks 32..43 and the inner-lip slots 62..67 that
// the mouth analysis placed; the mask covers the whole bound image at 1/s of its size.
//
// The curves, each from mouth corner 32 to mouth corner 38:
//   A outer upper lip  32 33 34 35 36 37 38
//   B outer lower lip  32 43 42 41 40 39 38
//   C inner upper lip  32 62 63 64 38
//   D inner lower lip  32 65 66 67 38
// They are functions of x (key x, value y) when the box of points 32..38 is wider
// than tall, of y otherwise. The orientation is normal when corner 32 has the smaller
// x (x keys) or the larger y (y keys); reversed otherwise.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// Where a mouth's masks lie and how its curves run; the lip mask and the lip liner
// share it.
struct FbLipFrame {
  uint32_t scale;                 // s: mask pixel = s x s bound-image pixels
  int32_t maskWidth, maskHeight;  // bound width / s, bound height / s
  int32_t soft[4];                // region that is softened, mask pixels (even values)
  bool byX;                       // curves keyed by x
  bool normal;                    // corner 32 first along the key (x) or last (y)
};

// The frame of a mouth in a bound image of width x height pixels. s is the larger of
// the smallest power of two p with (height / p) (width / p) <= 4,194,304 and a lip
// scale from the size L = max(width, height) of the box of points 32..38: 1 below 50,
// else the largest power of two not above L / 50, at most 4. The soft region is the
// box of the listed points (clamped to the image), in mask pixels and evened, grown by
// a fifth of its size on every side and held inside the mask.
void FbLipFrameOf(int32_t width, int32_t height, const SFB_POINT* landmarks, const uint8_t* points,
                  uint8_t count, FbLipFrame* frame);

// One lip contour: knots indexed 1..n (element 0 unused), in mask pixels.
struct FbLipCurve {
  int64_t key[8], value[8], y2[8];
  int32_t n;
};

// The curve through the landmark slots (n of them, at most 7) divided by scale
// (truncating), keyed as frame says, with repeated keys raised until they differ and
// the knots sorted by key; then its spline set up. 0, or FbSplineSetup's result (-3 when
// its work array cannot be had).
int32_t FbLipCurveSetup(FbBeautifier* fb, const SFB_POINT* landmarks, const uint8_t* slots,
                        int32_t n, const FbLipFrame& frame, FbLipCurve* curve);
// The curve's value at key k.
int64_t FbLipCurveAt(const FbLipCurve& curve, int64_t k);

// Builds the lip mask of one face into *out: GT_FORMAT_GRAY8, width x height = the
// frame's mask size, stride = width, plane from fb's heap (the caller frees it through
// the same heap with FbFreeImage). points (count entries, both callers pass 32..43)
// decide only the softened region. Every line of curve A's keys is filled between the
// curves (every boundary held one sample inside the mask; lines outside the mask,
// which only a mouth on the image's right or bottom border reaches, are skipped), then
// the soft region is box-filtered with window 3, twice.
// Results: 0; -4 for a null out, a face without 68 landmark slots, a point list that is
// null, empty or names a slot past the face's, or a mask of zero width or height
// (nothing allocated, *out cleared when given); -3 when the plane cannot be allocated
// (*out cleared) or a spline's work array cannot (*out then holds the all-zero mask,
// which the caller frees as usual); otherwise FbBoxFilter's result (the caller frees
// the mask then too). Never writes the bound image.
int32_t FbBuildLipMask(FbBeautifier* fb, const FbWorkFace* face, const uint8_t* points,
                       uint8_t count, GT_IMAGE* out);

// The outer-lip landmarks 32..43, the point list both callers pass.
constexpr uint8_t FB_OUTER_LIP_FIRST = 32;
constexpr uint8_t FB_OUTER_LIP_COUNT = 12;
