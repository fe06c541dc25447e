// Lip sharpening: inside the lip mask, raises the local contrast of luma against a
// blurred copy of the mouth region, leaving the colour untouched. The type (1..3)
// picks the scale of the detail that is amplified, the strength how much.
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// The blur window of a mouth rectangle of w x h pixels for a type: max(w, h) / 96,
// / 48 or / 32 for types 1, 2 and 3 (a type of 0 counts as 1, above 3 as 3).
uint32_t FbLipSharpenWindow(uint32_t type, uint32_t w, uint32_t h);
// The boost of FbBlendCurvesMasked for a strength: 209 - strength 60 / 255, from 209
// (gain about 1.28) to 149 (about 3.47).
uint32_t FbLipSharpenBoost(uint8_t strength);

// The section of FB_EFFECT_LIP_SHARPEN over the work records in use with usable
// landmarks, two eye boxes and landmark slots. Per face: the blend rectangle of the
// mouth, the lip mask, its part under the rectangle, the blurred luma of the rectangle,
// and the boosted blend of luma through identity curves. A face that would not change
// is left as it is and counts as not applied (97): its rectangle covers less than two
// mask samples a side, its mask holds no set sample under the rectangle, or its blur
// window is a single sample (a mouth rectangle narrower than the type's divisor).
// Results: 96 when the strength is 0; 97 when there are no faces or no face was
// sharpened; -3 when the point list cannot be allocated; otherwise the running status
// after the last face (an error replaces it; 0 and 97 replace it unless it is 0). The
// stored type is read, never written.
int32_t FbSharpenLips(FbBeautifier* fb);
