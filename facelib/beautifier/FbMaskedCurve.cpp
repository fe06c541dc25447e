// Masked tone-curve application: one block walk serves every layout, reading where a
// channel's samples lie from the format table.
#include "facelib/beautifier/FbMaskedCurve.h"

#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>

namespace {

struct Delta {
  int8_t d[256];
  explicit Delta(const uint8_t curve[256]) {
    for (int i = 0; i < 256; ++i) d[i] = (int8_t)(uint8_t)(curve[i] - i);
  }
};

// The blocks of one walk: (cols x rows) blocks of 2^L pixels from image pixel (x, y),
// block (i, j) under mask sample (maskCol + i, maskRow + j).
struct Walk {
  int64_t x, y;
  int64_t cols, rows;
  int32_t L;
  int64_t maskCol, maskRow;
  const uint8_t* mask;
  uint32_t maskWidth;
};

// One row of a block: n samples step bytes apart from q, the weight numerator starting
// at num and growing by ndx per sample.
template <typename Int>
inline void ToneRun(uint8_t* q, int64_t n, int64_t step, Int num, Int ndx, int32_t norm,
                    const int8_t* d) {
  for (int64_t k = 0; k < n; ++k, q += step, num += ndx) {
    const int32_t v = *q;
    *q = (uint8_t)(v + ((d[v] * (int32_t)(num >> norm)) >> 8));
  }
}

// One channel whose sample of pixel (X, Y) lies at
// data + (Y >> ys) * stride + (X >> xs) * step + offset; a subsampled channel is
// toned at the even columns (rows) only, with the weight of that pixel.
void ToneChannel(const GT_PLANE& plane, const FbSampleAt& at, uint32_t xs, uint32_t ys,
                 const Walk& wk, const Delta& delta) {
  const int64_t s = (int64_t)1 << wk.L;
  const int32_t norm = 2 * wk.L;
  const int64_t xstep = xs ? 2 : 1;
  // Weight numerators stay below 2^28 for blocks of up to 1024 pixels.
  const bool narrow = wk.L <= 10;
  for (int64_t j = 0; j < wk.rows; ++j) {
    // The last block row reads the same two mask rows as the row above it.
    int64_t rowA = wk.maskRow + j, rowC = rowA + 1;
    if (j == wk.rows - 1) {
      if (wk.rows >= 2) rowA = rowC - 2, rowC = rowA + 1;
      else rowC = rowA;
    }
    const uint8_t* ma = wk.mask + rowA * wk.maskWidth;
    const uint8_t* mc = wk.mask + rowC * wk.maskWidth;
    const int64_t by = wk.y + j * s;
    // Row by row across the block row, so every image row is walked once in order.
    for (int64_t yy = 0; yy < s; ++yy) {
      const int64_t Y = by + yy;
      if (ys && (Y & 1)) continue;
      uint8_t* line = plane.data + (Y >> ys) * (int64_t)plane.stride + at.offset;
      for (int64_t i = 0; i < wk.cols; ++i) {
        const int64_t c = wk.maskCol + i;
        const int64_t cb = i == wk.cols - 1 ? c : c + 1;
        const int64_t A = ma[c], B = ma[cb], C = mc[c], D = mc[cb];
        const int64_t bx = wk.x + i * s;
        // The first toned column of the block; for a subsampled channel it is even, so
        // each step of xstep pixels is one sample further.
        const int64_t x0 = (xs && (bx & 1)) ? 1 : 0;
        const int64_t n = (s - x0 + xstep - 1) / xstep;
        // Numerators of the weight at the row's first pixel and its step along x.
        const int64_t dx = s * (B - A) + yy * ((D - C) - (B - A));
        const int64_t num = s * s * A + yy * s * (C - A) + x0 * dx;
        uint8_t* q = line + ((bx + x0) >> xs) * at.step;
        if (narrow)
          ToneRun<int32_t>(q, n, at.step, (int32_t)num, (int32_t)(xstep * dx), norm, delta.d);
        else
          ToneRun<int64_t>(q, n, at.step, num, xstep * dx, norm, delta.d);
      }
    }
  }
}

bool PlanarLayout(uint32_t format) {
  return format == GT_FORMAT_YUV444_PLANAR || format == GT_FORMAT_YUV422_PLANAR ||
         format == GT_FORMAT_YUV420_PLANAR;
}

bool RectInside(const int64_t r[4], int64_t width, int64_t height) {
  return r[0] >= 0 && r[1] >= 0 && r[2] >= 1 && r[3] >= 1 && r[0] + r[2] <= width &&
         r[1] + r[3] <= height;
}

// floor(log2 q) for q >= 1, and the smallest L with 2^L >= q.
int32_t FloorLog2(uint64_t q) {
  int32_t L = 0;
  while ((q >> (L + 1)) != 0) ++L;
  return L;
}
int32_t CeilLog2(uint64_t q) {
  int32_t L = 0;
  while (((uint64_t)1 << L) < q && L < 62) ++L;
  return L;
}

bool PlaneFits(const GT_IMAGE* image, const FbFormatInfo* f, uint32_t k) {
  const GT_PLANE& p = image->plane[k];
  return p.data && p.stride != 0 && p.stride >= FbMinRowBytes(f, k, (uint64_t)image->width);
}

const FbSampleAt& ChannelAt(const FbFormatInfo* f, uint32_t channel) {
  return channel == 0 ? f->luma : channel == 1 ? f->cb : f->cr;
}

// x t / 1024 rounded half up, t and x non-negative.
int64_t R10(int64_t v, uint64_t t) { return ((((int64_t)((uint64_t)v * t)) >> 9) + 1) >> 1; }

}  // namespace

int32_t FbToneMaskedPlane(uint8_t channel, const GT_IMAGE* image, const int32_t rect[4],
                          const uint8_t curve[256], const uint8_t* mask, uint32_t maskWidth) {
  if (!image || !mask || !rect || !curve || maskWidth == 0 || !FbImageUsable(image))
    return SFB_ERR_BAD_ARGUMENT;
  const int64_t r[4] = {rect[0], rect[1], rect[2], rect[3]};
  if (!RectInside(r, image->width, image->height)) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t format = image->format;
  if (!PlanarLayout(format) && format != GT_FORMAT_NV12) return SFB_ERR_UNSUPPORTED;
  if (format == GT_FORMAT_NV12 && channel != 0) return SFB_ERR_UNSUPPORTED;
  if (channel > 2) return SFB_ERR_FAILED;
  const FbFormatInfo* f = FbFormatInfoOf(format);
  const FbSampleAt& at = ChannelAt(f, channel);
  const GT_PLANE& plane = image->plane[at.plane];
  if (!plane.data || plane.stride == 0) return SFB_ERR_FAILED;
  if (!PlaneFits(image, f, at.plane)) return SFB_ERR_BAD_ARGUMENT;

  const int32_t L = CeilLog2((uint64_t)image->width / maskWidth);
  Walk wk{r[0], r[1], r[2] >> L, r[3] >> L, L, r[0] >> L, r[1] >> L, mask, maskWidth};
  if (wk.maskCol + wk.cols > (int64_t)maskWidth) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t sub = channel == 0 ? 0u : 1u;
  ToneChannel(plane, at, sub * f->xShift, sub * f->yShift, wk, Delta(curve));
  return SFB_OK;
}

int32_t FbApplyToneCurves(GT_IMAGE* image, const int32_t region[4], const uint8_t curveY[256],
                          const uint8_t curveCb[256], const uint8_t curveCr[256],
                          const uint8_t* mask, uint32_t mw, uint32_t mh) {
  if (!image || !region || !curveY || !curveCb || !curveCr || !mask || mw == 0 || mh == 0)
    return SFB_ERR_BAD_ARGUMENT;
  const uint32_t format = image->format;
  const bool packed = format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY;
  if (!packed && !PlanarLayout(format) && format != GT_FORMAT_NV12) return SFB_ERR_UNSUPPORTED;
  const FbFormatInfo* f = FbFormatInfoOf(format);
  if (image->width <= 0 || image->height <= 0) return SFB_ERR_BAD_ARGUMENT;
  for (uint32_t k = 0; k < f->planes; ++k)
    if (!PlaneFits(image, f, k)) return SFB_ERR_BAD_ARGUMENT;
  // The region lies inside the mask.
  if (region[0] < 0 || region[1] < 0 || region[2] < 0 || region[3] < 0 ||
      (int64_t)region[0] + region[2] > (int64_t)mw || (int64_t)region[1] + region[3] > (int64_t)mh)
    return SFB_ERR_BAD_ARGUMENT;
  const int64_t W = image->width, H = image->height;

  // The region in image pixels.
  const uint64_t sxi = ((uint64_t)W << 10) / mw, syi = ((uint64_t)H << 10) / mh;
  const int64_t Xi = R10(region[0], sxi), Yi = R10(region[1], syi);
  const int64_t Wr = R10(region[2], sxi), Hr = R10(region[3], syi);
  const Delta dY(curveY), dCb(curveCb), dCr(curveCr);

  if (packed) {
    const int64_t r[4] = {Xi, Yi, Wr, Hr};
    if (!RectInside(r, W, H) || (uint64_t)W / mw == 0) return SFB_ERR_BAD_ARGUMENT;
    const int32_t L = FloorLog2((uint64_t)W / mw);
    Walk wk{Xi & ~(int64_t)1, Yi, Wr >> L, Hr >> L, L, Xi >> L, Yi >> L, mask, mw};
    if (wk.cols == 0 || wk.rows == 0) return SFB_OK;  // no whole block: nothing changes
    if (wk.maskCol + wk.cols > (int64_t)mw || wk.maskRow + wk.rows > (int64_t)mh)
      return SFB_ERR_BAD_ARGUMENT;
    const GT_PLANE& p = image->plane[0];
    ToneChannel(p, f->luma, 0, 0, wk, dY);
    ToneChannel(p, f->cb, 1, 0, wk, dCb);
    ToneChannel(p, f->cr, 1, 0, wk, dCr);
    return SFB_OK;
  }

  // Planar and NV12: the rectangle aligned to the 8-pixel grid of the mask.
  const int64_t x = Xi & ~(int64_t)7, y = Yi & ~(int64_t)7;
  const int64_t right = std::min((Xi + Wr + 1) & ~(int64_t)7, W & ~(int64_t)7);
  const int64_t bottom = std::min((Yi + Hr + 1) & ~(int64_t)7, H & ~(int64_t)7);
  const int64_t r[4] = {x, y, right - x, bottom - y};
  if (!RectInside(r, W, H)) return SFB_ERR_BAD_ARGUMENT;
  // NV12's chroma pairs are walked in blocks of 8 pixels: checked before the luma.
  if (format == GT_FORMAT_NV12 && (uint64_t)W / mw != 8) return SFB_ERR_BAD_ARGUMENT;
  const int32_t L = CeilLog2((uint64_t)W / mw);
  Walk wk{x, y, r[2] >> L, r[3] >> L, L, x >> L, y >> L, mask, mw};
  if (wk.maskCol + wk.cols > (int64_t)mw || wk.maskRow + wk.rows > (int64_t)mh)
    return SFB_ERR_BAD_ARGUMENT;
  ToneChannel(image->plane[f->luma.plane], f->luma, 0, 0, wk, dY);
  ToneChannel(image->plane[f->cb.plane], f->cb, f->xShift, f->yShift, wk, dCb);
  ToneChannel(image->plane[f->cr.plane], f->cr, f->xShift, f->yShift, wk, dCr);
  return SFB_OK;
}
