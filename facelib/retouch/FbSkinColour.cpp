/*
 * Copies a rectangle at a new size, measures the colour of a rectangle, and scores an image
 * against a colour model. FbScaleRegion hands 4:2:0 images to the FbResample routines and samples
 * the other accepted layouts itself. The statistics and the map read pixels through FbPixelReader,
 * so one loop serves planar, semi-planar and packed input. The statistics gate chroma before
 * summing; the map takes its mean and axes from the caller and makes two passes, the first for the
 * greatest distance and the second for the weights. The map goes into fb->scratch[0], which must
 * already be a grey image.
 */
#include "facelib/retouch/FbSkinColour.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbPixelRead.h"

#include <cstdlib>
#include <cstring>

// No entry is 0, so a looked-up weight can only become 0 through the right shift that ChromaRegion
// selects.
const std::array<uint8_t, 256> FbSkinStepTable = {
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,    //
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   2,   2,    //
    2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   3,   3,   3,   3,   3,    //
    3,   3,   3,   4,   4,   4,   4,   4,   4,   5,   5,   5,   5,   5,   6,   6,    //
    6,   6,   6,   7,   7,   7,   7,   8,   8,   8,   9,   9,   9,   10,  10,  10,   //
    11,  11,  11,  12,  12,  13,  13,  13,  14,  14,  15,  15,  16,  16,  17,  17,   //
    18,  18,  19,  19,  20,  20,  21,  22,  22,  23,  24,  24,  25,  25,  26,  27,   //
    28,  28,  29,  30,  31,  31,  32,  33,  34,  34,  35,  36,  37,  38,  39,  40,   //
    41,  42,  43,  43,  44,  45,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,   //
    57,  59,  60,  61,  62,  64,  65,  66,  67,  69,  70,  71,  73,  74,  76,  77,   //
    78,  80,  81,  83,  84,  86,  87,  89,  91,  92,  94,  96,  97,  99,  101, 102,  //
    104, 106, 108, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127, 129, 131, 133,  //
    135, 137, 139, 141, 143, 146, 148, 150, 152, 155, 157, 159, 161, 164, 166, 169,  //
    171, 174, 176, 179, 181, 184, 186, 189, 192, 194, 197, 200, 202, 205, 208, 211,  //
    213, 216, 219, 222, 225, 228, 231, 231, 234, 237, 239, 242, 244, 245, 247, 249,  //
    250, 251, 252, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

namespace {

// The sums are taken in 64 bits so that a large offset plus size cannot wrap. A rectangle of zero
// width or height passes: FbScaleRegion rejects it separately, and the statistics end up with no
// pixels.
bool RectInside(const int32_t r[4], int32_t width, int32_t height) {
  return r[0] >= 0 && r[1] >= 0 && r[2] >= 0 && r[3] >= 0 && (int64_t)r[0] + r[2] <= width &&
         (int64_t)r[1] + r[3] <= height;
}

// Point-samples one plane: dst (i, j) = src row y0 + (ystart + j * ystep) >> 16, byte
// column x0 + ((xstart + i * xstep) >> 16) * step.
void SamplePlane(const GT_PLANE& s, int64_t x0, int64_t y0, uint64_t xstart, uint64_t xstep,
                 uint64_t ystep, uint32_t step, GT_PLANE& d, uint32_t dw, uint32_t dh,
                 uint32_t dstep) {
  for (uint32_t j = 0; j < dh; ++j) {
    const uint8_t* srow = s.data + (size_t)(y0 + (int64_t)(((uint64_t)j * ystep) >> 16)) * s.stride;
    uint8_t* drow = d.data + (size_t)j * d.stride;
    for (uint32_t i = 0; i < dw; ++i) {
      // x0 counts samples, not bytes, and is scaled by step together with the sampled offset: with
      // 3-byte pixels, column 5 starts at byte 15.
      const uint64_t c = (uint64_t)x0 + ((xstart + (uint64_t)i * xstep) >> 16);
      for (uint32_t b = 0; b < dstep; ++b) drow[(size_t)i * dstep + b] = srow[c * step + b];
    }
  }
}

// Visits every pixel of rect that carries its own chroma sample, as the statistics
// count them: both pixels of a packed pair (w / 2 pairs), every pixel of the planar
// 4:4:4 and 4:2:2 layouts, and the rows of the 4:2:0 layouts two at a time.
template <class F>
void ForEachRectPixel(const FbPixelReader& rd, const int32_t r[4], F&& f) {
  // Trimming keeps packed pairs whole and takes 4:2:0 rows in twos. A packed rectangle with x 5
  // and width 7 visits columns 4 to 9, and a 4:2:0 height of 7 visits 6 rows. A packed width of 1
  // or a 4:2:0 height of 1 therefore yields no pixels.
  const FbFormatInfo* fi = rd.info();
  int32_t w = r[2], h = r[3];
  if (fi->layout == FbLayout::PackedPairs) w = (w / 2) * 2;
  if (fi->yShift == 1) h = (h / 2) * 2;
  const int32_t x0 = fi->layout == FbLayout::PackedPairs ? r[0] & ~1 : r[0];
  for (int32_t y = r[1]; y < r[1] + h; ++y)
    for (int32_t x = x0; x < x0 + w; ++x) f(rd.Y(x, y), rd.Cb(x, y), rd.Cr(x, y));
}

}  // namespace

// NV21, grey and the interleaved words give false, and the statistics and the map then return
// SFB_ERR_UNSUPPORTED before reading a pixel.
bool FbSkinFormatSupported(uint32_t format) {
  switch (format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_YUV420_PLANAR:
      return true;
    default:
      return false;
  }
}

int32_t FbScaleRegion(const FbImageView* src, const int32_t rect[4], GT_IMAGE* dst) {
  if (!src || !rect || !dst) return SFB_ERR_BAD_ARGUMENT;
  const GT_IMAGE& s = src->image;
  const FbFormatInfo* f = FbFormatInfoOf(s.format);
  if (!f || s.format == GT_FORMAT_YUV422_SEMIPLANAR || f->layout == FbLayout::PixelPairPlane ||
      (f->layout == FbLayout::Interleaved && s.format != GT_FORMAT_YUV444_PACKED))
    return SFB_ERR_UNSUPPORTED;
  // The sizes must be positive here, since the steps below divide by dst's size and RectInside
  // lets an empty rectangle through.
  if (dst->format != s.format || dst->width <= 0 || dst->height <= 0 || rect[2] <= 0 ||
      rect[3] <= 0 || !FbImageRecordFits(dst))
    return SFB_ERR_BAD_ARGUMENT;
  const int32_t local[4] = {rect[0] - src->originX, rect[1] - src->originY, rect[2], rect[3]};
  if (!RectInside(local, s.width, s.height) || !FbImageRecordFits(&s)) return SFB_ERR_BAD_ARGUMENT;
  // Stays in outer coordinates, unlike local: the FbResample routines subtract the view's origin
  // themselves, and passing local would subtract it twice.
  const FbBox box{rect[0], rect[1], rect[2], rect[3]};
  const uint32_t dw = (uint32_t)dst->width, dh = (uint32_t)dst->height;
  const uint64_t xstep = ((uint64_t)rect[2] << 16) / dw, ystep = ((uint64_t)rect[3] << 16) / dh;
  switch (s.format) {
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
      FbScaleRegionSemiPlanar(src, &box, dst);
      return SFB_OK;
    case GT_FORMAT_YUV420_PLANAR:
      FbScaleRegionPlanar(src, &box, dst);
      return SFB_OK;
    case GT_FORMAT_GRAY8:
      SamplePlane(s.plane[0], local[0], local[1], 0, xstep, ystep, 1, dst->plane[0], dw, dh, 1);
      return SFB_OK;
    case GT_FORMAT_YUV444_PACKED:
      SamplePlane(s.plane[0], local[0], local[1], 0, xstep, ystep, 3, dst->plane[0], dw, dh, 3);
      return SFB_OK;
    case GT_FORMAT_YUV444_PLANAR:
      // The three planes share one start and one pair of steps, so the Y, Cb and Cr of an output
      // pixel come from the same source pixel.
      for (int k = 0; k < 3; ++k)
        SamplePlane(s.plane[k], local[0], local[1], 0, xstep, ystep, 1, dst->plane[k], dw, dh, 1);
      return SFB_OK;
    case GT_FORMAT_YUV422_PLANAR:
      SamplePlane(s.plane[0], local[0], local[1], 0, xstep, ystep, 1, dst->plane[0], dw, dh, 1);
      // Chroma has half the columns but all the rows, so only the horizontal position is halved.
      // An odd rect x starts half a sample in: with view origin 0, x 5 starts at chroma column
      // 2.5.
      for (int k = 1; k <= 2; ++k)
        SamplePlane(s.plane[k], local[0] >> 1, local[1], (uint64_t)(rect[0] & 1) * 32768, xstep,
                    ystep, 1, dst->plane[k], dw >> 1, dh, 1);
      return SFB_OK;
    default:
      break;
  }
  // Packed 4:2:2: per output pair, two luma samples from their own source pixels and
  // the chroma of one source pair, in the format's own byte order.
  const uint32_t lumaAt = f->luma.offset, cbAt = f->cb.offset, crAt = f->cr.offset;
  // Rounding down to even puts srow on a whole 4-byte group, which the byte offsets in the loop
  // assume: local x 5 starts at pixel 4, byte 8.
  const int64_t x0 = local[0] & ~1;
  for (uint32_t j = 0; j < dh; ++j) {
    const uint8_t* srow =
        s.plane[0].data + (size_t)(local[1] + (int64_t)(((uint64_t)j * ystep) >> 16)) * s.plane[0].stride +
        (size_t)x0 * 2;
    uint8_t* drow = dst->plane[0].data + (size_t)j * dst->plane[0].stride;
    for (uint32_t i = 0; i < dw / 2; ++i) {
      const uint64_t p0 = ((uint64_t)2 * i * xstep) >> 16, p1 = ((uint64_t)(2 * i + 1) * xstep) >> 16;
      const uint64_t pair = ((uint64_t)i * xstep) >> 16;
      uint8_t* o = drow + (size_t)i * 4;
      // Pixel p lies in group p >> 1, and its luma is two bytes further on when p is odd: pixel 3
      // is byte 6 in YUYV and byte 7 in UYVY.
      o[lumaAt] = srow[(p0 >> 1) * 4 + lumaAt + (p0 & 1) * 2];
      o[lumaAt + 2] = srow[(p1 >> 1) * 4 + lumaAt + (p1 & 1) * 2];
      o[cbAt] = srow[pair * 4 + cbAt];
      o[crAt] = srow[pair * 4 + crAt];
    }
  }
  return SFB_OK;
}

int32_t FbSkinColourStats(const GT_IMAGE* image, const int32_t rect[4], uint32_t mean[3],
                          int32_t cov[9]) {
  if (!image || !rect || !mean || !cov) return SFB_ERR_BAD_ARGUMENT;
  if (!FbSkinFormatSupported(image->format)) return SFB_ERR_UNSUPPORTED;
  // Cleared after the format check but before the rectangle check, so both outputs are zero for a
  // bad rectangle or when no pixel passes, and untouched for an unsupported format.
  std::memset(mean, 0, 3 * sizeof(uint32_t));
  std::memset(cov, 0, 9 * sizeof(int32_t));
  FbPixelReader rd;
  if (!rd.Init(image) || !FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
  if (!RectInside(rect, image->width, image->height)) return SFB_ERR_BAD_ARGUMENT;
  int64_t n = 0, s[3] = {0, 0, 0}, ss[6] = {0, 0, 0, 0, 0, 0};  // YY CbCb CrCr YCb YCr CbCr
  ForEachRectPixel(rd, rect, [&](int64_t y, int64_t cb, int64_t cr) {
    if (cb >= 169 && cr >= 104 && cr <= 152) return;                // strongly blue
    // The bounds belong to the gate: Cb 119 with Cr 137 is dropped, Cb 118 with Cr 137 is counted.
    if (cb >= 119 && cb <= 137 && cr >= 119 && cr <= 137) return;   // near-neutral
    ++n;
    s[0] += y, s[1] += cb, s[2] += cr;
    ss[0] += y * y, ss[1] += cb * cb, ss[2] += cr * cr;
    ss[3] += y * cb, ss[4] += y * cr, ss[5] += cb * cr;
  });
  // Must come before the divisions by n below.
  if (n == 0) return SFB_PARTIAL;
  for (int c = 0; c < 3; ++c) mean[c] = (uint32_t)(s[c] / n);
  auto c = [&](int64_t sum, int64_t a, int64_t b) {
    // Works from the sums rather than the truncated means, and divides once, by n squared. Y
    // values 100 and 103 give 2 * 20609 - 203 * 203 = 9, and 9 / 4 is stored as 2. The 128-bit
    // type is needed because n * sum can pass 64 bits at about 12 million bright pixels.
    const __int128 num = (__int128)n * sum - (__int128)a * b;
    return (int32_t)(num / ((__int128)n * n));
  };
  cov[0] = c(ss[0], s[0], s[0]);
  cov[4] = c(ss[1], s[1], s[1]);
  cov[8] = c(ss[2], s[2], s[2]);
  cov[1] = cov[3] = c(ss[3], s[0], s[1]);
  cov[2] = cov[6] = c(ss[4], s[0], s[2]);
  cov[5] = cov[7] = c(ss[5], s[1], s[2]);
  return SFB_OK;
}

namespace {

// The chroma regions of likely skin, for pale and for saturated skin means.
int32_t ChromaRegion(int32_t u, int32_t v, bool saturated) {
  if (!saturated) {
    if (-59 * (v - 123) < 38 * (u - 138) && 73 * (u - 138) < -22 * (v - 161) &&
        37 * (v - 161) < 35 * u - 2765)
      return 0;
    if (-69 * (v - 123) < 33 * (u - 138) && 83 * (u - 138) < -17 * (v - 156) &&
        52 * (v - 156) < 50 * u - 3450)
      return 1;
  } else {
    if (-64 * (v - 128) < 38 * (u - 133) && 73 * (u - 133) < -22 * (v - 166) &&
        42 * (v - 166) < 35 * u - 2415)
      return 0;
    if (-74 * (v - 128) < 43 * (u - 133) && 83 * (u - 133) < -27 * (v - 171) &&
        47 * (v - 171) < 40 * u - 2360)
      return 1;
  }
  return 2;
}

}  // namespace

int32_t FbSkinLikelihoodMap(FbBeautifier* fb, const GT_IMAGE* image, const int32_t mean[3],
                            const int32_t axes[9], int64_t sat12) {
  if (!fb || !image || !mean || !axes) return SFB_ERR_BAD_ARGUMENT;
  if (!FbSkinFormatSupported(image->format)) return SFB_ERR_UNSUPPORTED;
  FbPixelReader rd;
  if (!rd.Init(image) || !FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
  GT_IMAGE& map = fb->scratch[0];
  if (map.format != GT_FORMAT_GRAY8 || !FbImageRecordFits(&map, 1)) return SFB_ERR_BAD_ARGUMENT;
  // An axis is a column of the row-major matrix, hence the stride of 3. Projecting the mean once
  // lets distance subtract it from each projected colour; the axes' scale cancels later, because
  // only d / dmax is used.
  const int32_t a0 = axes[0], a1 = axes[3], a2 = axes[6];
  const int32_t b0 = axes[1], b1 = axes[4], b2 = axes[7];
  const int32_t m0 = a0 * mean[0] + a1 * mean[1] + a2 * mean[2];
  const int32_t m1 = b0 * mean[0] + b1 * mean[1] + b2 * mean[2];
  auto distance = [&](int32_t y, int32_t cb, int32_t cr) {
    const int32_t e0 = a0 * y + a1 * cb + a2 * cr - m0;
    const int32_t e1 = b0 * y + b1 * cb + b2 * cr - m1;
    return std::abs(e0) + std::abs(e1);
  };
  const bool packed = rd.info()->layout == FbLayout::PackedPairs;
  // The greatest distance is taken over the full image, not just the sampled pixels, so the scale
  // does not depend on the map's size.
  int32_t dmax = 0;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x)
      dmax = std::max(dmax, distance(rd.Y(x, y), rd.Cb(x, y), rd.Cr(x, y)));
  // Returns before the division by dmax and before the map is written.
  if (dmax == 0) return SFB_PARTIAL;

  const int32_t yLow = mean[0] < 80 ? 40 : mean[0] < 120 ? 60 : 80;
  // Rounds away the 12 fraction bits. A mean Cb of 100 and Cr of 160 give 784 + 1024 = 1808, which
  // counts as pale; Cr 165 gives 2153, which counts as saturated.
  const int64_t sat = ((sat12 >> 11) + 1) >> 1;
  const bool saturated = sat >= 2000;
  const uint32_t mw = (uint32_t)map.width, mh = (uint32_t)map.height;
  const uint64_t xstep = ((uint64_t)image->width << 16) / mw;
  const uint64_t ystep = ((uint64_t)image->height << 16) / mh;
  for (uint32_t my = 0; my < mh; ++my) {
    const int32_t sy = (int32_t)(((uint64_t)my * ystep) >> 16);
    uint8_t* row = map.plane[0].data + (size_t)my * map.plane[0].stride;
    for (uint32_t mx = 0; mx < mw; ++mx) {
      const int32_t sx = (int32_t)(((uint64_t)mx * xstep) >> 16);
      // Packed input uses the first luma of the pair, which shares its chroma with the second, so
      // the colour scored is still one the first pass measured.
      const int32_t Y = rd.Y(packed ? sx & ~1 : sx, sy);
      const int32_t cb = rd.Cb(sx, sy), cr = rd.Cr(sx, sy);
      const int32_t d = distance(Y, cb, cr);
      // A sample at the greatest distance is skipped, and its map byte keeps the value it had on
      // entry.
      if (d >= dmax) continue;
      int64_t L = 4096 - ((int64_t)d * 4096) / dmax;
      // Dark pixels are scaled by the cube of Y / yLow in 12-bit fixed point: Y 20 with yLow 40
      // gives q = 2048 and leaves one eighth of L.
      if (Y < yLow) {
        const int64_t q = ((int64_t)Y << 12) / yLow;
        L = (((((q * q) >> 12) * q) >> 12) * L) >> 12;
      }
      // Rounds L from 0..4096 to 0..255. At half the greatest distance L is 2048, the index is 128
      // and the table gives 41, which is stored as 41, 20 or 10 depending on the chroma region.
      const int64_t idx = ((L * 255 >> 11) + 1) >> 1;
      const uint8_t w = FbSkinStepTable[(size_t)std::clamp<int64_t>(idx, 0, 255)];
      row[mx] = (uint8_t)(w >> ChromaRegion(cb, cr, saturated));
    }
  }
  return SFB_OK;
}
