// Three tone curves (luma, Cb, Cr) applied to a rectangle of an image under a
// low-resolution weight mask. The image is cut into blocks of s x s pixels, one mask
// sample per block; inside a block the weight is the bilinear interpolation of the
// block's sample A, its right neighbour B, the one below C and the diagonal one D:
//
//   w = (s^2 A + x s (B - A) + y s (C - A) + x y ((D - C) - (B - A))) >> (2 log2 s)
//
// for the pixel at offset (x, y) of the block. In the last block column of a
// rectangle B = A and D = C; the last block row repeats the weights of the row above
// it (a rectangle one block row high holds C = A and D = B), so no mask sample right
// of or below the rectangle's own samples is read.
//
// A sample v becomes v + ((d[v] w) >> 8) with the delta d[v] = curve[v] - v read as a
// signed byte (the shift rounds toward minus infinity, so the result lies between v
// and curve[v]). Chroma samples take the weight of their co-sited luma pixel: the
// pixel at the even column (and for 4:2:0 the even row) under the sample.
//
// Curves are read only: the delta tables are built on the stack of each call.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

// Tones one channel (0 Y, 1 Cb, 2 Cr) of a planar image (YUV444, YUV422 and YUV420
// planar; channel 0 also of NV12) inside rect {x, y, w, h} (image pixels). The block
// size s is the smallest power of two not below width / maskWidth; the walk covers
// (h >> log2 s) block rows and (w >> log2 s) block columns from (x, y), block (i, j)
// reading mask row (y >> log2 s) + j and column (x >> log2 s) + i. The mask holds at
// least (height >> log2 s) rows of maskWidth bytes.
// Results: 0; -4 for a null image, mask, rect or curve, a zero width, height, format
// word or mask width, an image without any present plane, x or y negative, w or h
// below 1, a rectangle past the right or bottom edge, or blocks that would read past
// the mask's width; -6 for another format and for NV12 with a channel other than 0;
// -1 for a channel above 2 or a missing plane. Every check runs before the plane is
// written: a refused call changes nothing.
int32_t FbToneMaskedPlane(uint8_t channel, const GT_IMAGE* image, const int32_t rect[4],
                          const uint8_t curve[256], const uint8_t* mask, uint32_t maskWidth);

// Tones region {x0, y0, rw, rh} (mask pixels) of image through the three curves,
// weighted by the mask (mw x mh bytes, stride mw; 0 keeps a sample, 255 applies the
// full curve). The region is scaled to image pixels with sxi = (W << 10) / mw and
// syi = (H << 10) / mh, rounding half up: Xi, Yi, Wr, Hr.
// - YUV444, YUV422 and YUV420 planar and NV12: the rectangle aligned to 8 pixels
//   (x = Xi & ~7, y = Yi & ~7, right = min((Xi + Wr + 1) & ~7, W & ~7), bottom
//   likewise), so the last W mod 8 columns and H mod 8 rows are never toned; an
//   aligned rectangle of width or height 0 is -4. NV12 also needs W / mw == 8 (else
//   -4); its interleaved chroma takes the Cb and Cr curves pair by pair.
// - YUYV and UYVY: blocks of 2^L pixels with L = floor(log2(W / mw)), (Hr >> L) rows
//   and (Wr >> L) columns of them from (Xi & ~1, Yi), block (i, j) under mask sample
//   ((Xi >> L) + i, (Yi >> L) + j); a region that covers no whole block changes
//   nothing and gives 0. -4 when the region leaves the image or the blocks the mask.
// Results: 0; -4 (null image, mask, region or curve, mw or mh 0, missing planes or
// strides below a row, a region that is negative or leaves the mask, the cases
// above); -6 for any other format. All checks run before the first sample is written,
// so a refused call leaves the whole image unchanged.
int32_t FbApplyToneCurves(GT_IMAGE* image, const int32_t region[4], const uint8_t curveY[256],
                          const uint8_t curveCb[256], const uint8_t curveCr[256],
                          const uint8_t* mask, uint32_t mw, uint32_t mh);
