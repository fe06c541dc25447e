// A shared way for the eye and lip effects to brighten, recolour or sharpen a small
// region under a mask: a blurred copy of the region's luma, and a blend that maps
// every sample of the region through three tone curves (optionally after a
// local-contrast boost of luma against the blurred copy) and mixes the result into
// the image by a mask stretched over the region.
//
// Rectangles are {x, y, w, h} in bound-image pixels; callers pass even values.
//
// Per luma sample Y with blurred value B and mask value m (boost k, q = 65536 /
// (2k - 255) once per call):
//   k != 0: t = (k (B + Y) - 255 B) q, L = round(t / 65536) halves away from zero,
//           clamped to 0..255, i.e. L = B + (Y - B) k / (2k - 255): 255 keeps Y,
//           smaller k (down to 128) amplifies the difference from the local mean;
//   k == 0: L = Y;
//   Y' = Y + (((curveY[L] - Y) m) >> 8), the shift rounding toward minus infinity.
// A chroma sample C becomes C + (((curveC[C] - C) m) >> 8) with the mask value at the
// luma position that leads it (the even column, and for 4:2:0 the even row); chroma
// is never boosted.
//
// The mask is maskWidth x maskHeight bytes (stride maskWidth) covering the rectangle;
// pixel (c, r) of the rectangle reads mask[((r fy) >> 10) maskWidth + ((c fx) >> 10)]
// with fx = maskWidth 1024 / w, fy = maskHeight 1024 / h.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

struct FbBeautifier;

// A new GT_FORMAT_GRAY8 image (w x h, stride w, plane from the beautifier's heap)
// holding the luma of rect of the bound image, blurred by FbBoxFilter with the given
// window and four passes. The caller frees the plane through fb->heap (FbFreeImage).
// Results: 0; -4 (null fb or out, w or h below 1, or a rectangle that leaves the
// bound image); -3 (no memory); -6 (a bound format whose luma it cannot copy:
// YUV444 planar, YUV422 planar, NV12, YUV420 planar, YUYV, UYVY and YUV444 packed
// are read); or FbBoxFilter's failure. On every failure *out is all zero and nothing
// stays allocated.
int32_t FbBlurredLumaPatch(FbBeautifier* fb, const int32_t rect[4], uint32_t window,
                           GT_IMAGE* out);

// Blends rect of image through the three curves under the mask. image is changed in
// place; patch (from FbBlurredLumaPatch of the same rect) is read only when boost is
// not 0 and may then be null. YUYV and UYVY: rows y .. y + h - 1, pixel pairs from the
// even column at or below x over w & ~1 columns. Planar YUV444, YUV422, YUV420 and
// NV12: the region from (x & ~1, y & ~1) over (w & ~1) x (h & ~1) luma samples.
// Results: 0; -4 (bad image record or missing plane, rectangle empty or outside the
// image, null curve or mask, a mask side of 0, or with boost a patch that is not a
// grey image covering the region); -6 (another format). Every argument is checked
// before the first sample is written: a refused call leaves the image unchanged.
int32_t FbBlendCurvesMasked(GT_IMAGE* image, const GT_IMAGE* patch, const int32_t rect[4],
                            const uint8_t* curveY, const uint8_t* curveCb,
                            const uint8_t* curveCr, const uint8_t* mask, uint32_t maskWidth,
                            uint32_t maskHeight, uint32_t boost);

// One channel (0 luma, 1 Cb, 2 Cr) of a planar image: the region from (x & ~1,
// y & ~1) over (w & ~1) x (h & ~1) luma samples; the chroma planes of YUV422 and
// YUV420 one sample per 2 x 1 and 2 x 2 luma block. Channel 0 also takes NV12.
// Results as FbBlendCurvesMasked; channels 1 and 2 of NV12 and any other format -6.
int32_t FbBlendCurvesPlane(uint32_t channel, GT_IMAGE* image, const GT_IMAGE* patch,
                           const int32_t rect[4], const uint8_t* curve, const uint8_t* mask,
                           uint32_t maskWidth, uint32_t maskHeight, uint32_t boost);
