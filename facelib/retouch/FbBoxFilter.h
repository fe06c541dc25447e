// The library's one blur: an in-place box filter over an 8-bit plane, built on
// running row sums of a summed-area table.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;

// Summed-area table of a w x h rectangle {x, y, w, h} of an 8-bit plane: (w + 1) x
// (h + 1) u32 entries, row 0 and column 0 zero; entry (i, j) sums rows 0..i-1 and
// columns 0..j-1 of the rectangle.
void FbIntegralImage(uint32_t stride, const uint8_t* plane, const int32_t rect[4], uint32_t* out);

// Averages plane 0 of image over square windows of (window | 1) pixels, passes
// times, in place, inside rect {x, y, w, h} (null = the whole image). A window is
// clipped to the image where it reaches past an edge. Parts of the rectangle that
// lie outside the image are not touched. 0, -4 (no image, or a rectangle that ends
// past the right or bottom edge) or -3 (earlier passes stay applied).
int32_t FbBoxFilter(FbBeautifier* fb, GT_IMAGE* image, const int32_t* rect, uint32_t window,
                    int32_t passes);
