// The two routines that blemish removal is built from: a stretch of an 8-bit work map
// to a full range, and the blend that writes a repair into one plane of the bound
// image, block by block, from low-resolution replacement values and weights.
#pragma once

#include "facelib/facora.h"

#include <cstdint>

// Every pixel v of plane 0 (GT_FORMAT_GRAY8 work map) becomes (v - min) * top /
// (max - min) with min and max over the plane, truncating; all 0 when max = min.
// Results above 255 (top > 255) are held at 255. Rows are walked by the stride.
// Nothing happens for a null record, a zero width, height or format word, or a
// plane 0 without data or with a stride below the width.
void FbStretchGrey(GT_IMAGE* image, uint32_t top);

// Mixes one plane of image toward table[v] by a weight w, both interpolated
// bilinearly inside s x s blocks of the plane's own samples from one sample per
// block: where w > 0 a sample p becomes (table[v] * w + p * (256 - w)) >> 8.
//   channel  0 Y, 1 Cb, 2 Cr; the plane's subsampling hx x vy (1 x 1 for luma and
//            4:4:4 chroma, 2 x 1 for 4:2:2 chroma, 2 x 2 for 4:2:0 chroma)
//   values   GT_FORMAT_GRAY8, one sample per block of that plane; sample (0, 0)
//            belongs to the block at ((area.bx - rect.bx) / hx, (area.by - rect.by) / vy)
//   weights  GT_FORMAT_GRAY8, one sample per luma block, from area's first block
//   pos      {x, y}: the bound-image pixel of the region's top-left corner
//   rect     {bx, by, bw, bh}: the block rectangle the values image covers
//   area     {bx, by, bw, bh}: the blocks to walk, inside rect
//   s        samples per block in each direction (interpolation with 2 floor(log2 s)
//            fraction bits; interpolated values are held to 255)
// The last block row of the area only feeds the row above it; the last block of a
// row repeats its left samples. Blocks whose four weights are 0 are skipped.
// Results, all decided before the first write (nothing changes on an error):
//   0   done
//   -4  a null argument, an unusable image, weights or values record (zero size or
//       format word, missing plane, stride below the width), s = 0, a channel above 2
//       of a planar image, rect with bx < 0, by < 0, bw < 1, bh < 1, bx + bw above
//       the image width or by + bh above its height; area not inside rect, or the
//       region of area.bw x area.bh blocks of s pixels at pos leaving the image; a
//       weights or values image smaller than the walk reads
//   -6  a format other than YUV 4:4:4, 4:2:2 and 4:2:0 planar and NV12, or NV12 with
//       a channel other than 0
int32_t FbBlendTableMaskedPlane(uint8_t channel, GT_IMAGE* image, const GT_IMAGE* values,
                                const GT_IMAGE* weights, const int32_t pos[2],
                                const int32_t rect[4], const int32_t area[4],
                                const uint8_t table[256], uint32_t s);
