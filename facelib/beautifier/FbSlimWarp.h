// The deformation of face slimming and the warp through it. FbSlimBuildWarp turns the
// pipeline's faces into grid source positions: below the eye line and inside the
// face's contour quadrilateral, points move away from the face's vertical midline, so
// the jaw is drawn inward, more with higher strength and larger eye distance.
// FbSlimApply resamples the image through the grid, face box by face box, in bands of
// rows read from an unwarped copy. Grid values are 1/256 pixel, grid coordinates
// 2^-20 cells, angles the 5-degree tables (16.16).
#pragma once

#include "facelib/beautifier/FbFaceSlim.h"

#include <cstdint>

// The profile keys (17, a bump that peaks at 1024 at entry 10) and the height ease
// (16, rising from 0 to 1024), 1/1024 units.
struct FbSlimEaseTables {
  int32_t profile[17];
  int32_t height[16];
};
extern const FbSlimEaseTables FbSlimEaseCurves;

// K0, K1, K2 for i = 0..255 (entry 0 of each is 0); with s = i*i >> 8 and
// c = s*i >> 8: K0 = ceil((i - 2s + c) / 2), K1 = floor((s - c) / 2), K2 = 3s - 2c.
void FbSlimKernelTables(int32_t k[3][256]);
// Catmull-Rom between p1 and p2 at 8-bit fraction f:
// p1 + ((p2 - p0) K0[f] + (p1 - p3) K1[f] + (p2 - p1) K2[f]) >> 8.
int32_t FbSlimCubic(const int32_t k[3][256], int32_t p0, int32_t p1, int32_t p2, int32_t p3,
                    uint32_t f);

// n displacements (1/1024 pixel) of a bump of height min(amplitude, n * 1024 / 3)
// that rises over the first 10/16 of the reach and falls to 0 at its end. Null when
// n < 1 (no reach) or memory is short; the caller frees the array on heap.
int32_t* FbSlimProfile(FbHeap* heap, int32_t n, int32_t amplitude);

// Puts every grid point at its starting position ((i - 1) cell width, (j - 1) cell
// height): points 1 .. gx - 2 span the columns, one ring lies outside the image.
void FbSlimResetGrid(FbFaceSlimmer* s);

// Rebuilds the grid for a width x height image from the beautifier's work records and
// their analysis records, and sets the beautifier's slimming margin. 0 with built set;
// -4 null arguments; -3 memory short for a face's profiles: the grid is put back to
// its starting positions, built stays clear and the margin 0 (nothing may be warped
// with a half-built grid).
int32_t FbSlimBuildWarp(FbBeautifier* fb, FbFaceSlimmer* s, uint32_t width, uint32_t height);

// Warps the image through the grid (rebuilt first when needed). Pixels of grid cells
// whose four corners are all at their starting positions are left as they are. 0; -4
// null slimmer,
// image or source, or a format other than YUV 4:2:0 planar, NV12, YUV 4:2:2 planar,
// YUYV and UYVY; -3 when the grid or the band copy cannot be had. Every buffer is
// taken before the first sample is written, so a failure leaves the image untouched.
// progress (or null): (user, 0, n) before a band of n rows (non-zero leaves the band),
// (user, 2, i) after its row i (non-zero leaves the rest of the band), (user, 2, n)
// after it.
int32_t FbSlimApply(FbBeautifier* fb, FbFaceSlimmer* s, GT_IMAGE* image, const void* source,
                    FbProgress progress, void* user);

// floor(sqrt(v)), exact for every 64-bit v.
uint64_t FbSlimIsqrt(uint64_t v);
// The analysis record of a face id among the beautifier's records, or null.
const FbFaceAnalysis* FbSlimAnalysisOf(const FbBeautifier* fb, int32_t id);

// FbSlimApply with bands of at most bandLimit rows (even; 0: the band height of the
// layout). Any split into bands gives the same result.
int32_t FbSlimApplyBanded(FbBeautifier* fb, FbFaceSlimmer* s, GT_IMAGE* image,
                          const void* source, FbProgress progress, void* user,
                          int32_t bandLimit);

// True for the formats the warp takes.
bool FbSlimFormatSupported(uint32_t format);

// Destination luma row y, columns x0 .. x1 - 1, of a planar or semi-planar image row
// dst (the row's first byte), from the slimmer's band copy (origin bandX, bandY),
// with the column rule of the odd rows (clamped to the copy).
void FbSlimWarpLumaRow(const FbFaceSlimmer* s, const GT_IMAGE* band, int32_t y, int32_t x0,
                       int32_t x1, uint8_t* dst);
