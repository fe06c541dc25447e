// Eye enhancement (effect 1): brightens each eye, raises its local contrast and
// saturates its colour inside a rectangle around the eye box, fading out towards the
// rectangle's border through a feathered mask built at a reduced resolution.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The fully enhanced value of every 8-bit sample: luma (a lift of up to 13 levels in
// the mid-tones), Cb (128 + 1.2 (i - 128)) and Cr (128 + 1.25 (i - 128)), truncated
// toward zero and clamped. One curve after another.
extern const uint8_t (&FbEyeEnhanceCurves)[3][256];

// The geometry of one eye's enhancement, from the eye box (working pixels) and the
// bound and working sizes. Image pixels unless said otherwise.
struct FbEyeEnhancePlan {
  int32_t X, Y, W, H;        // the eye box in image pixels
  int32_t margin;            // g, at least 4
  int32_t rect[4];           // E {x, y, w, h}, w and h even
  int32_t factor;            // f: the mask's reduction, a power of two
  int32_t maskX, maskY;      // E's corner at 1/f
  int32_t maskW, maskH;      // mask size (even)
  int32_t inner[4];          // the eye box with the reduced margin, at 1/f
  int32_t inset[4];          // left, right, top, bottom insets of the solid core
  uint32_t featherWindow;    // the mask's box-filter window (odd)
  uint32_t patchWindow;      // the blurred luma patch's window
  uint32_t boost;            // kc, the blend's local-contrast parameter
};

// Fills plan for box {x, y, w, h} (working pixels) at strength s. 0; 97 for a null box
// or one that is empty, negative or not inside the working image (touching its right
// or bottom border is allowed), and for bound or working sizes that are not positive;
// -4 when the mask would have no pixels. The inset check (an empty core) is left to
// FbEnhanceEye.
int32_t FbEyeEnhancePlanOf(const FbBeautifier* fb, const int32_t* box, uint32_t s,
                           FbEyeEnhancePlan* plan);

// Enhances one eye of the bound image in place, at the beautifier's eye-enhancement
// strength. box is {x, y, w, h} in working pixels. Only samples inside the plan's
// rectangle E are written. 0 done; 97 box absent, empty or outside the working image,
// or a feathered mask whose core is empty; -4 a mask without pixels; -3 no memory
// (image unchanged, everything released); otherwise the box filter's,
// FbBlurredLumaPatch's or FbBlendCurvesMasked's error (e.g. -6 for a format they do
// not take), after every work buffer is released.
int32_t FbEnhanceEye(FbBeautifier* fb, const int32_t* box);

// The pipeline section of effect 1: FbEnhanceEye on both eye boxes of every work
// record in use whose two boxes are non-empty. 0 when any eye was enhanced; 97 when
// none was (no records, every face skipped, every eye refused); the first error other
// than 97 ends the section and is its status.
int32_t FbEnhanceEyes(FbBeautifier* fb);
