/*
 * Supports a retouch step with a contrast stretch that rewrites a grey map in place and a blend
 * that pulls samples of one image plane toward a lookup table. The stretch scans the whole map for
 * its extremes before changing a pixel. The blend settles every argument check first, then
 * converts block counts to the plane's own units and walks the blocks with integer bilinear steps.
 * Neither routine allocates or keeps state between calls.
 */
#include "facelib/retouch/FbBlemishSupport.h"

#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>

// With extremes 50 and 150 and top 255, a pixel of 100 becomes 50 * 255 / 100 = 127.
void FbStretchGrey(GT_IMAGE* image, uint32_t top) {
  if (!image || image->format == 0 || image->width <= 0 || image->height <= 0) return;
  uint8_t* data = image->plane[0].data;
  const uint32_t stride = image->plane[0].stride;
  if (!data || stride < (uint32_t)image->width) return;
  const int32_t w = image->width, h = image->height;
  uint8_t mn = 255, mx = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = data + (size_t)y * stride;
    for (int32_t x = 0; x < w; ++x) {
      mn = std::min(mn, row[x]);
      mx = std::max(mx, row[x]);
    }
  }
  const int64_t span = (int64_t)mx - mn;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = data + (size_t)y * stride;
    for (int32_t x = 0; x < w; ++x) {
      // A flat map has span 0, so the test also prevents a division by zero; the 64-bit product
      // leaves room for a large top.
      const int64_t v = span == 0 ? 0 : ((int64_t)(row[x] - mn) * top) / span;
      row[x] = (uint8_t)std::min<int64_t>(v, 255);
    }
  }
}

namespace {

// A grey work image that can be read over cols x rows samples.
bool GreyCovers(const GT_IMAGE* g, int64_t cols, int64_t rows) {
  return g->format != 0 && g->width > 0 && g->height > 0 && g->plane[0].data &&
         g->plane[0].stride >= (uint32_t)g->width && g->width >= cols && g->height >= rows;
}

}  // namespace

// Values are indexed from rect and weights from area, so only the values get an offset.
// Neighbouring blocks share their corner samples, which keeps the interpolation continuous across
// block borders.
int32_t FbBlendTableMaskedPlane(uint8_t channel, GT_IMAGE* image, const GT_IMAGE* values,
                                const GT_IMAGE* weights, const int32_t pos[2],
                                const int32_t rect[4], const int32_t area[4],
                                const uint8_t table[256], uint32_t s) {
  if (!image || !values || !weights || !pos || !rect || !area || !table)
    return SFB_ERR_BAD_ARGUMENT;
  if (image->format == 0 || image->width <= 0 || image->height <= 0 ||
      !FbImageRecordFits(image))
    return SFB_ERR_BAD_ARGUMENT;
  const int64_t W = image->width, H = image->height;
  if (rect[0] < 0 || rect[1] < 0 || rect[2] < 1 || rect[3] < 1 ||
      (int64_t)rect[0] + rect[2] > W || (int64_t)rect[1] + rect[3] > H)
    return SFB_ERR_BAD_ARGUMENT;

  int hx = 1, vy = 1;
  switch (image->format) {
    case GT_FORMAT_YUV444_PLANAR:
      break;
    case GT_FORMAT_YUV422_PLANAR:
      if (channel != 0) hx = 2;
      break;
    case GT_FORMAT_YUV420_PLANAR:
      if (channel != 0) hx = vy = 2;
      break;
    case GT_FORMAT_NV12:
      if (channel != 0) return SFB_ERR_UNSUPPORTED;
      break;
    default:
      return SFB_ERR_UNSUPPORTED;
  }
  if (channel > 2 || s == 0) return SFB_ERR_BAD_ARGUMENT;

  // The walk: area inside rect, and area's blocks of s pixels at pos inside the image.
  if (area[2] < 1 || area[3] < 1 || area[0] < rect[0] || area[1] < rect[1] ||
      (int64_t)area[0] + area[2] > (int64_t)rect[0] + rect[2] ||
      (int64_t)area[1] + area[3] > (int64_t)rect[1] + rect[3])
    return SFB_ERR_BAD_ARGUMENT;
  // Since area has at least one block each way, this also bounds s by the image size, which keeps
  // the later products small.
  if (pos[0] < 0 || pos[1] < 0 || pos[0] + (int64_t)area[2] * s > W ||
      pos[1] + (int64_t)area[3] * s > H)
    return SFB_ERR_BAD_ARGUMENT;

  const int64_t nbx = area[2] / hx, nby = area[3] / vy;
  const int64_t offx = (area[0] - rect[0]) / hx, offy = (area[1] - rect[1]) / vy;
  // Every processed block reads the block row below it; the last column repeats.
  if (nbx < 1 || nby < 2) return SFB_OK;
  // Weights stay at luma block spacing and are read every hx-th column: 5 chroma blocks with hx =
  // 2 read columns 0 to 8, so 9 are needed. Values are packed one per plane block.
  if (!GreyCovers(weights, (nbx - 1) * hx + 1, (nby - 1) * vy + 1) ||
      !GreyCovers(values, offx + nbx, offy + nby))
    return SFB_ERR_BAD_ARGUMENT;

  // The plane and its extent in its own samples; the walk must stay inside it.
  GT_PLANE& plane = image->plane[channel];
  const int64_t planeW = W / hx, planeH = H / vy;
  const int64_t px0 = pos[0] / hx, py0 = pos[1] / vy;
  if (px0 + nbx * s > planeW || py0 + (nby - 1) * s > planeH) return SFB_ERR_BAD_ARGUMENT;

  // L ends as floor(log2 s): s = 8 gives 3 and a shift of 6, exactly dividing by 64.
  int L = 0;
  while ((2ull << L) <= s) ++L;
  const int shift = 2 * L;
  const int64_t S = s, SS = S * S;
  const uint8_t* wt = weights->plane[0].data;
  const uint32_t wstride = weights->plane[0].stride;
  const uint8_t* vt = values->plane[0].data + (size_t)offy * values->plane[0].stride + offx;
  const uint32_t vstride = values->plane[0].stride;

  for (int64_t j = 0; j + 1 < nby; ++j) {
    const uint8_t* wr0 = wt + (size_t)(j * vy) * wstride;
    const uint8_t* wr1 = wt + (size_t)((j + 1) * vy) * wstride;
    const uint8_t* vr0 = vt + (size_t)j * vstride;
    const uint8_t* vr1 = vt + (size_t)(j + 1) * vstride;
    for (int64_t i = 0; i < nbx; ++i) {
      const bool last = i + 1 == nbx;
      const int64_t A = wr0[i * hx], C = wr1[i * hx];
      const int64_t B = last ? A : wr0[(i + 1) * hx], D = last ? C : wr1[(i + 1) * hx];
      if ((A | B | C | D) == 0) continue;
      const int64_t a = vr0[i], c = vr1[i];
      const int64_t b = last ? a : vr0[i + 1], d = last ? c : vr1[i + 1];
      uint8_t* row = plane.data + (size_t)(py0 + j * S) * plane.stride + (size_t)(px0 + i * S);
      for (int64_t y = 0; y < S; ++y, row += plane.stride) {
        // Corner terms are scaled by S * S, so each row needs one start and one constant step.
        // With S = 4, A = C = 0 and B = D = 160 the step is 640, and x = 2 gives 1280 >> 4 = 80.
        int64_t wv = SS * A + y * S * (C - A);
        const int64_t wstep = S * (B - A) + y * ((D - C) - (B - A));
        int64_t vv = SS * a + y * S * (c - a);
        const int64_t vstep = S * (b - a) + y * ((d - c) - (b - a));
        for (int64_t x = 0; x < S; ++x, wv += wstep, vv += vstep) {
          // The cap matters when s is not a power of two: s = 12 scales by 144 but shifts by 6, so
          // a weight of 200 would reach 450.
          const int64_t w = std::min<int64_t>(wv >> shift, 255);
          if (w <= 0) continue;
          const int64_t v = std::min<int64_t>(vv >> shift, 255);
          // The two factors sum to 256, so the result fits a byte; w stops at 255, so a trace of
          // the old sample remains.
          row[x] = (uint8_t)((table[v] * w + row[x] * (256 - w)) >> 8);
        }
      }
    }
  }
  return SFB_OK;
}
