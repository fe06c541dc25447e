// The one way the colour make-up effects (eyeshadow, lipstick, lip liner, blush) put
// colour into the bound image: every sample of a rectangle moves toward the entry of
// a 256-entry target table by a weight that comes from a whole-image mask and from the
// pixel's own brightness, so that dark pixels (shadows between the lips, lashes, the
// mouth opening) take less colour than bright ones.
//
// Per luma sample Y whose (interpolated) mask value is m:
//   a = min(Y + 50, 255), w = (a m) >> 8 (0..254),
//   Y' = Y + (((lumaTable[Y] - Y) w) >> 8), the shift rounding toward minus infinity,
// so Y' always lies between Y and lumaTable[Y]. A chroma sample C becomes
// C + (((table[C] - C) w) >> 8) with the weight of the luma sample that leads it: the
// even column (and for 4:2:0 the even row) of its block; in 4:4:4 the pixel's own.
//
// The mask covers the whole image at a reduced scale: maskWidth samples per row (the
// row stride too), ratio r = image width / maskWidth, and at least
// height / r rows (a mask of (width / s) x (height / s) samples for a power-of-two
// scale s has them). Mask sample (mx, my) belongs to the top-left pixel of its block;
// inside a block of side s = 2^L the four corner samples are interpolated bilinearly:
//   m = (s^2 m00 + x s (m01 - m00) + r s (m10 - m00) + x r (m00 - m01 - m10 + m11)) >> 2L.
// A block on the mask's last column or row repeats the edge sample for its missing
// right or lower neighbour: no sample outside the mask is ever read.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

// Blends the colour of the three tables into rect {x, y, w, h} (image pixels) of image,
// in place.
//
// Planar YUV444, YUV422, YUV420 and NV12: the region is aligned to multiples of 8,
// x0 = x & ~7, x1 = min(width & ~7, (x + w + 1) & ~7) (rows alike), and walked in
// blocks of s, the smallest power of two at least r; a part of the region narrower
// than a whole block stays as it is.
// Packed YUYV and UYVY: the rectangle must lie inside the image; the even column at or
// below x over w & ~1 columns is walked in blocks of 2^floor(log2 r) from (x, y). The
// caller's rectangle is never written.
//
// Results: 0 (also when the aligned region holds no whole block); -4 for a null or
// empty image, no plane with data and stride, a missing plane of the format, a null
// rectangle, table or mask, a mask wider than the image (r = 0), or a rectangle that
// fails the checks above; -6 for any other format (NV21 among them: binding turns it
// into NV12 first). Every check comes before the first write, so a refused call leaves
// the image unchanged. Nothing is allocated.
int32_t FbBlendColourMasked(GT_IMAGE* image, const int32_t rect[4], const uint8_t* lumaTable,
                            const uint8_t* cbTable, const uint8_t* crTable, const uint8_t* mask,
                            uint32_t maskWidth);

// The part of the image that FbBlendColourMasked walks for rect and maskWidth: region
// {x, y, w, h} in image pixels (w = h = 0 when it holds no whole block) and maskRect,
// the mask samples it reads (its blocks' own and their right and lower neighbours,
// held inside the mask; all 0 with an empty region). Results as FbBlendColourMasked's
// checks of the image, mask width and rectangle (0, -4, -6); on a failure region and
// maskRect are not written.
int32_t FbColourBlendExtent(const GT_IMAGE* image, const int32_t rect[4], uint32_t maskWidth,
                            int32_t region[4], int32_t maskRect[4]);
