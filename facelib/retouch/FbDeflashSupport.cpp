/*
 * Measures colour statistics in a rectangle, derives face and mouth boxes, and blends coarse
 * correction maps into an image. FbColourCovariance and FbProjectionPercentile both walk the
 * analysis image through ForEachGroupSample and use values scaled by 128, so the means written by
 * the first fit the second. The box functions turn face or eye positions and a roll angle into
 * even-sized boxes clipped to given limits. FbDeflashBlend chooses plane and block steps for a
 * channel and hands them to FbDeflashBlendSamples, which interpolates target and weight between
 * block corners for each sample.
 */
#include "facelib/retouch/FbDeflashSupport.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbPixelRead.h"

#include <algorithm>
#include <cstdlib>

namespace {

// How the statistics group the pixels of a rectangle: NV12 takes 2 x 2 blocks that
// share one chroma sample; every other layout horizontal pairs with the chroma of
// their first pixel (4:2:0 planar advancing its chroma row every second luma row).
struct Grouping {
  int32_t rows;   // luma rows of a group (1 or 2)
  int32_t weight; // luma samples per counted chroma sample
};

// Tells whether a format can be measured and how it is grouped; covariance admits two layouts that
// the percentile refuses. Both callers pass the bound image's format, while the pixels come from
// the analysis image.
bool StatsFormat(uint32_t format, bool covariance, Grouping* g) {
  switch (format) {
    case GT_FORMAT_NV12:
      *g = {2, 4};
      return true;
    case GT_FORMAT_YUV444_PACKED:
    case GT_FORMAT_YUYV_LUMA:
      if (!covariance) return false;
      *g = {1, 2};
      return true;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_YUV420_PLANAR:
    case GT_FORMAT_YUV444_PLANAR:
      *g = {1, 2};
      return true;
    default:
      return false;
  }
}

// Reads Y and the chroma of a pixel; YUV444 packed (Y, Cb, Cr bytes) is not in the
// format table's readers, so it is read here.
struct StatsReader {
  FbPixelReader rd;
  const GT_IMAGE* image = nullptr;
  bool packed444 = false;
  // Keeps the pointer, so the image must outlive the reader. For packed 4:4:4 rd is not
  // initialised, which is why Read has to branch before using it.
  bool Init(const GT_IMAGE* im) {
    image = im;
    packed444 = im->format == GT_FORMAT_YUV444_PACKED;
    if (packed444) return im->plane[0].data && im->plane[0].stride != 0;
    return rd.Init(im);
  }
  // Luma and chroma positions are separate so that each luma sample of a group can be read with
  // the chroma of the group's first pixel.
  void Read(int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t* Y, int32_t* cb,
            int32_t* cr) const {
    if (packed444) {
      const uint8_t* row = image->plane[0].data + (size_t)y * image->plane[0].stride;
      const uint8_t* crow = image->plane[0].data + (size_t)cy * image->plane[0].stride;
      *Y = row[(size_t)x * 3];
      *cb = crow[(size_t)cx * 3 + 1];
      *cr = crow[(size_t)cx * 3 + 2];
      return;
    }
    *Y = rd.Y(x, y);
    *cb = rd.Cb(cx, cy);
    *cr = rd.Cr(cx, cy);
  }
};

// The analysis image and a rectangle of at least 2 x 2 pixels inside it.
bool AnalysisRect(FbBeautifier* fb, const int32_t r[4], const GT_IMAGE** image) {
  if (!fb || !r) return false;
  const GT_IMAGE* im = &fb->analysis;
  if (im->width <= 0 || im->height <= 0 || !im->plane[0].data) return false;
  // At least 2 x 2 pixels guarantee one whole group in either grouping, which keeps the sample
  // counts used as divisors above zero. The sums are 64-bit so that a huge width cannot wrap past
  // the check.
  if (r[0] < 0 || r[1] < 0 || r[2] < 2 || r[3] < 2 || (int64_t)r[0] + r[2] > im->width ||
      (int64_t)r[1] + r[3] > im->height)
    return false;
  *image = im;
  return true;
}

// Calls f(Y, Cb, Cr, first) for every luma sample of the rectangle's whole groups;
// first is true for the first luma sample of each group (where chroma is counted).
template <class F>
void ForEachGroupSample(const StatsReader& rd, const Grouping& g, const int32_t r[4], F&& f) {
  // Incomplete groups are dropped. A 5 x 5 rectangle gives NV12 2 pairs and 2 bands, so 16 luma
  // and 4 chroma samples; the other layouts get 2 pairs and 5 bands, so 20 and 10.
  const int32_t pairs = r[2] / 2, bands = r[3] / g.rows;
  for (int32_t b = 0; b < bands; ++b) {
    const int32_t y0 = r[1] + b * g.rows;
    for (int32_t p = 0; p < pairs; ++p) {
      const int32_t x0 = r[0] + 2 * p;
      for (int32_t dy = 0; dy < g.rows; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx) {
          int32_t Y, cb, cr;
          rd.Read(x0 + dx, y0 + dy, x0, y0, &Y, &cb, &cr);
          f(Y, cb, cr, dx == 0 && dy == 0);
        }
    }
  }
}

}  // namespace

int32_t FbColourCovariance(FbBeautifier* fb, const int32_t rect[4], int32_t cov[9],
                           int32_t mean[3]) {
  if (!fb || !cov || !mean) return SFB_ERR_BAD_ARGUMENT;
  Grouping g;
  if (!StatsFormat(fb->bound.format, true, &g)) return SFB_ERR_UNSUPPORTED;
  const GT_IMAGE* im = nullptr;
  if (!AnalysisRect(fb, rect, &im)) return SFB_ERR_BAD_ARGUMENT;
  StatsReader rd;
  if (!rd.Init(im)) return SFB_ERR_BAD_ARGUMENT;
  // n counts the luma samples the passes visit (w x h for the even rectangles the
  // callers pass), so an odd last row or column never enters the divisions.
  const int64_t n = (int64_t)(rect[2] / 2) * 2 * (rect[3] / g.rows) * g.rows;
  // Divides exactly, because a group holds weight luma samples.
  const int64_t nc = n / g.weight;
  int64_t sy = 0, scb = 0, scr = 0;
  ForEachGroupSample(rd, g, rect, [&](int32_t Y, int32_t cb, int32_t cr, bool first) {
    sy += Y;
    if (first) scb += cb, scr += cr;
  });
  // Seven fractional bits keep the means finer than one level: equal numbers of 100 and 101
  // average to 12864, which is 100.5 * 128. The deviations need these means, hence the second
  // pass.
  const int64_t mY = (sy << 7) / n, mCb = (scb << 7) / nc, mCr = (scr << 7) / nc;
  int64_t c00 = 0, c01 = 0, c02 = 0, c11 = 0, c12 = 0, c22 = 0;
  ForEachGroupSample(rd, g, rect, [&](int32_t Y, int32_t cb, int32_t cr, bool first) {
    const int64_t dY = ((int64_t)Y << 7) - mY;
    const int64_t dCb = ((int64_t)cb << 7) - mCb, dCr = ((int64_t)cr << 7) - mCr;
    // The product of two values scaled by 128 is shifted back to that scale. Half a level is 64,
    // and 64 * 64 >> 7 = 32, a variance of 0.25.
    c00 += (dY * dY) >> 7;
    // The mixed luma and chroma terms run over every luma sample, each paired with its group's
    // chroma.
    c01 += (dCb * dY) >> 7;
    c02 += (dCr * dY) >> 7;
    if (first) {
      c11 += (dCb * dCb) >> 7;
      c12 += (dCr * dCb) >> 7;
      c22 += (dCr * dCr) >> 7;
    }
  });
  mean[0] = (int32_t)mY, mean[1] = (int32_t)mCb, mean[2] = (int32_t)mCr;
  cov[0] = (int32_t)(c00 / n);
  cov[1] = cov[3] = (int32_t)(c01 / n);
  cov[2] = cov[6] = (int32_t)(c02 / n);
  // The chroma sums hold one term per group; multiplying by weight before dividing by n gives the
  // mean over groups, as dividing by nc would.
  cov[4] = (int32_t)(g.weight * c11 / n);
  cov[5] = cov[7] = (int32_t)(g.weight * c12 / n);
  cov[8] = (int32_t)(g.weight * c22 / n);
  return SFB_OK;
}

// Finds how far from the mean, along one axis, the bulk of the samples reaches: stores each
// absolute projection, sorts them into 101 percent bins between the smallest and the largest, and
// sums bins until the limit is met.
int32_t FbProjectionPercentile(FbBeautifier* fb, const int32_t rect[4], int32_t* out,
                               const int32_t axes[9], const int32_t mean[3], int32_t k) {
  if (!fb || !out || !axes || !mean || k < 0 || k > 2) return SFB_ERR_BAD_ARGUMENT;
  Grouping g;
  if (!StatsFormat(fb->bound.format, false, &g)) return SFB_ERR_UNSUPPORTED;
  const GT_IMAGE* im = nullptr;
  if (!AnalysisRect(fb, rect, &im)) return SFB_ERR_BAD_ARGUMENT;
  StatsReader rd;
  if (!rd.Init(im)) return SFB_ERR_BAD_ARGUMENT;
  const int64_t count = (int64_t)(rect[2] / 2) * 2 * (rect[3] / g.rows) * g.rows;
  FbHeapBlock block = FbHeapBlock::Array<int32_t>(fb->heap, (uint64_t)count);
  if (!block) return SFB_ERR_NO_MEMORY;
  int32_t* values = block.as<int32_t>();
  // The axis is column k of a row-major 3 x 3 matrix. The shifts by 7 below keep the projection at
  // the samples' scale when an axis of length 1 is stored as 128.
  const int64_t a0 = axes[k], a1 = axes[3 + k], a2 = axes[6 + k];
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  int64_t idx = 0;
  ForEachGroupSample(rd, g, rect, [&](int32_t Y, int32_t cb, int32_t cr, bool) {
    const int64_t dY = ((int64_t)Y << 7) - mean[0];
    const int64_t dCb = ((int64_t)cb << 7) - mean[1], dCr = ((int64_t)cr << 7) - mean[2];
    int64_t p = ((dY * a0) >> 7) + ((dCb * a1) >> 7) + ((dCr * a2) >> 7);
    p = p < 0 ? -p : p;
    values[idx++] = (int32_t)std::min<int64_t>(p, INT32_MAX);
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  });
  // Equal distances leave no range to divide by; the result is then 0, not the common distance.
  if (hi == lo) {
    *out = 0;
    return SFB_OK;
  }
  uint32_t bins[101] = {};
  for (int64_t i = 0; i < count; ++i) {
    // q is the percentage times 128, and the next line rounds it to a whole percent. In a range of
    // 200, an offset of 101 gives 6464, then 101 after the shift, then bin 51.
    const int64_t q = ((int64_t)(values[i] - lo) * 12800) / (hi - lo);
    bins[std::min<int64_t>(((q >> 6) + 1) >> 1, 100)]++;
  }
  // 947 / 1024 is about 92.5 percent, rounded down: 1000 samples give 924.
  const int64_t limit = (947 * count) >> 10;
  int32_t j = 101;
  int64_t running = 0;
  for (int32_t b = 0; b <= 100; ++b) {
    running += bins[b];
    if (limit == 0 ? running > 0 : running >= limit) {
      j = b;
      break;
    }
  }
  // Takes the bin before the one that met the limit. With lo = 100, hi = 1100 and j = 40 the
  // result is 100 + 1000 * 39 / 100 = 490.
  const int64_t b = j == 0 ? 0 : j - 1;
  *out = (int32_t)(lo + ((hi - lo) * b) / 100);
  return SFB_OK;
}

namespace {

// Moves the sides of the face box by margins that depend on the roll. A quarter of the height is
// split by cosine into a vertical and by sine into a horizontal part, and each is reduced by
// height / divisor, so a margin can be negative and pull its sides inwards.
void RolledFaceBox(const FbFace* face, FbBox* out, int32_t wl, int32_t hl, int32_t divisor) {
  if (!face || !out) return;
  const FbBox& f = face->box;
  int32_t r = face->roll % 360;
  // The remainder keeps the sign of the roll, so -10 has to become 350 before it can index the
  // tables.
  if (r < 0) r += 360;
  // Rounds up to the next 5-degree step: 1 gives 1, 355 gives 71 and 356 gives 72, so the tables
  // need 73 entries.
  const int32_t k = (r + 4) / 5;  // 0..72
  const int32_t s = f.h / 4;
  const int32_t a = (s * FbCos5PercentTable[(size_t)k]) / 100;
  const int32_t b = (s * FbSin5PercentTable[(size_t)k]) / 100;
  // With a height of 208, divisor 13 and table entries 100 (cosine) and 0 (sine), a is 52 and b is
  // 0: the box gains 36 above and below and loses 16 at each side.
  const int32_t gv = std::abs(a) - f.h / divisor, gh = std::abs(b) - f.h / divisor;
  const int32_t x = std::max(f.x - gh, 0), y = std::max(f.y - gv, 0);
  // The sizes go negative for a face beyond the limits, hence the floor at 0 below. Clearing the
  // low bits keeps corner and size even, matching 2 x 2 chroma groups.
  const int32_t w = std::min(wl - x, f.w + 2 * gh), h = std::min(hl - y, f.h + 2 * gv);
  *out = {x & ~1, y & ~1, std::max(w, 0) & ~1, std::max(h, 0) & ~1};
}

}  // namespace

// The larger divisor takes less off the margins: for a height of 208 it is 16 pixels, against 23
// in the narrow variant.
void FbRolledFaceBoxWide(const FbFace* face, FbBox* out, int32_t widthLimit, int32_t heightLimit) {
  RolledFaceBox(face, out, widthLimit, heightLimit, 13);
}

void FbRolledFaceBoxNarrow(const FbFace* face, FbBox* out, int32_t widthLimit,
                           int32_t heightLimit) {
  RolledFaceBox(face, out, widthLimit, heightLimit, 9);
}

int32_t FbUpscaleGray(const GT_IMAGE* src, GT_IMAGE* dst) {
  if (!src || !dst) return SFB_ERR_BAD_ARGUMENT;
  if (src->format != GT_FORMAT_GRAY8 || dst->format != GT_FORMAT_GRAY8) return SFB_ERR_UNSUPPORTED;
  if (!FbImageRecordFits(src, 1) || !FbImageRecordFits(dst, 1)) return SFB_ERR_BAD_ARGUMENT;
  const int64_t ws = src->width, hs = src->height, wd = dst->width, hd = dst->height;
  const int64_t sx = (ws << 16) / wd, sy = (hs << 16) / hd;
  // Output columns before xe lie between two source columns, the rest repeat the last one. Going
  // from 4 to 16 columns, sx is 16384 and xe is 12: column 5 sits at 1.25, and columns 12 to 15
  // copy source column 3.
  const int64_t xe = (((wd << 16) / ws) * (ws - 1)) >> 16;
  const int64_t ye = (((hd << 16) / hs) * (hs - 1)) >> 16;
  const int64_t xEnd = std::min(xe, wd), yEnd = std::min(ye, hd);
  const int64_t lastCol = xEnd == 0 ? 0 : ws - 1;
  // Clamping allows the neighbours xi + 1 and yi + 1 to be requested at the last column or row.
  auto at = [&](int64_t y, int64_t x) -> int64_t {
    return src->plane[0].data[(size_t)std::min(y, hs - 1) * src->plane[0].stride +
                              (size_t)std::min(x, ws - 1)];
  };
  for (int64_t j = 0; j < hd; ++j) {
    uint8_t* row = dst->plane[0].data + (size_t)j * dst->plane[0].stride;
    if (j < yEnd) {
      const int64_t Y = j * sy, yi = Y >> 16, fy = Y & 0xFFFF;
      auto vertical = [&](int64_t x) { return at(yi, x) + (((at(yi + 1, x) - at(yi, x)) * fy) >> 16); };
      int64_t lastXi = -1, left = 0, right = 0;
      for (int64_t i = 0; i < xEnd; ++i) {
        const int64_t X = i * sx, xi = X >> 16, fx = X & 0xFFFF;
        // When enlarging, successive columns share a source pair, so the two vertical blends are
        // redone just when the pair changes.
        if (xi != lastXi) {
          left = vertical(xi);
          right = vertical(xi + 1);
          lastXi = xi;
        }
        row[i] = (uint8_t)(left + ((fx * (right - left)) >> 16));
      }
      const uint8_t edge = (uint8_t)vertical(lastCol);
      for (int64_t i = xEnd; i < wd; ++i) row[i] = edge;
    } else {
      // These rows have no source row below them, so the last one is interpolated horizontally
      // only.
      for (int64_t i = 0; i < xEnd; ++i) {
        const int64_t X = i * sx, xi = X >> 16, fx = X & 0xFFFF;
        const int64_t l = at(hs - 1, xi), r = at(hs - 1, xi + 1);
        row[i] = (uint8_t)(l + ((fx * (r - l)) >> 16));
      }
      const uint8_t edge = (uint8_t)at(hs - 1, ws - 1);
      for (int64_t i = xEnd; i < wd; ++i) row[i] = edge;
    }
  }
  return SFB_OK;
}

// Places the box on the perpendicular through the midpoint between the eyes, about 1.1 eye
// distances away, and scales it with that distance. out is cleared first, so an early return
// leaves an empty box.
void FbMouthBoxFromEyes(FbBeautifier* fb, const FbBox* eyeA, const FbBox* eyeB,
                        int32_t degrees, FbBox* out) {
  if (!out) return;
  *out = {0, 0, 0, 0};
  if (!fb || !eyeA || !eyeB) return;
  const int64_t c1x = eyeA->x + (eyeA->w - 1) / 2, c1y = eyeA->y + (eyeA->h - 1) / 2;
  const int64_t c2x = eyeB->x + (eyeB->w - 1) / 2, c2y = eyeB->y + (eyeB->h - 1) / 2;
  const int64_t dx = c2x - c1x, dy = c2y - c1y;
  const int64_t sq = dx * dx + dy * dy;
  const int64_t d = sq > 0 ? FbIntSqrt((uint32_t)std::min<int64_t>(sq, 0xFFFFFFFFll)) : 0;
  auto r10 = [](int64_t v) { return ((v >> 9) + 1) >> 1; };
  // Exchanging dx and dy turns the eye line by a right angle; r10 divides by 1024 with rounding.
  // For dx = 100 and dy = 0, 113200 >> 9 is 221 and 222 >> 1 puts the centre 111 rows away.
  const int64_t ox = r10(std::abs(dy) * 1132), oy = r10(std::abs(dx) * 1132);
  const int64_t mrx = (c1x + c2x + 1) / 2, mry = (c1y + c2y + 1) / 2;
  const int64_t mtx = (c1x + c2x) / 2, mty = (c1y + c2y) / 2;
  int64_t px = 0, py = 0;
  // The angle selects the side of the eye line by its quadrant. It has to lie in -180..180; other
  // values match no branch and leave the centre at 0, 0.
  const int32_t t = degrees;
  if (t >= 0 && t < 90) px = mrx - ox, py = mty + oy;
  else if (t >= 90 && t <= 180) px = mrx - ox, py = mry - oy;
  else if (t >= -90 && t < 0) px = mtx + ox, py = mty + oy;
  else if (t >= -180 && t < -90) px = mtx + ox, py = mry - oy;
  // Negates the angle modulo 360, the extra 2 rounding it to the nearest 5 degrees: 10 gives 352 /
  // 5 = 70, the entry for 350.
  int32_t k = (362 - (int64_t)t) % 360 < 0 ? 0 : (int32_t)(((362 - (int64_t)t) % 360) / 5);
  k = std::clamp(k, 0, 72);
  const int64_t c = std::abs(FbCos5PercentTable[(size_t)k]), s = std::abs(FbSin5PercentTable[(size_t)k]);
  // For d = 100 the sides are 110 and 60. Level eyes give a box of 110 x 60, a quarter turn swaps
  // the sides, and angles between get the upright box around the tilted one.
  const int64_t L = (11 * d) / 10, S = (60 * d) / 100;
  const int64_t hw = (s * S + c * L) / 200, hh = (c * S + s * L) / 200;
  const int64_t fw = (s * S + c * L) / 100, fh = (c * S + s * L) / 100;
  const int64_t x = std::max<int64_t>(px - hw, 0), y = std::max<int64_t>(py - hh, 0);
  const int64_t w = std::min<int64_t>(x + fw - 1, fb->workingWidth - 1) - x + 1;
  const int64_t h = std::min<int64_t>(y + fh - 1, fb->workingHeight - 1) - y + 1;
  if (w <= 0 || h <= 0) return;
  *out = {(int32_t)x, (int32_t)y, (int32_t)(w & ~1ll), (int32_t)(h & ~1ll)};
}

namespace {

// tr must lie in the block grid, and pr inside both tr and the weight map. This keeps the target
// offsets derived from pr - tr from going negative.
bool BlendRectsFit(const GT_IMAGE* target, const GT_IMAGE* weights, int32_t blocksW,
                   int32_t blocksH, const int32_t tr[4], const int32_t pr[4]) {
  if (!FbImageRecordFits(target, 1) || !FbImageRecordFits(weights, 1)) return false;
  if (tr[2] <= 0 || tr[3] <= 0 || tr[0] < 0 || tr[1] < 0 || (int64_t)tr[0] + tr[2] > blocksW ||
      (int64_t)tr[1] + tr[3] > blocksH)
    return false;
  return pr[2] > 0 && pr[3] > 0 && pr[0] >= tr[0] && pr[1] >= tr[1] &&
         (int64_t)pr[0] + pr[2] <= (int64_t)tr[0] + tr[2] &&
         (int64_t)pr[1] + pr[3] <= (int64_t)tr[1] + tr[3] && (int64_t)pr[0] + pr[2] <= weights->width &&
         (int64_t)pr[1] + pr[3] <= weights->height;
}

}  // namespace

int32_t FbDeflashBlendSamples(const FbSampleView& view, bool luma, const GT_IMAGE* target,
                              const GT_IMAGE* weights, int32_t x0, int32_t y0, int32_t hstep,
                              int32_t vstep, int32_t blocksW, int32_t blocksH,
                              const int32_t tr[4], const int32_t pr[4], uint8_t goal) {
  if (!view.data || !target || !weights || !tr || !pr || hstep < 1 || vstep < 1)
    return SFB_ERR_BAD_ARGUMENT;
  if (!BlendRectsFit(target, weights, blocksW, blocksH, tr, pr)) return SFB_ERR_BAD_ARGUMENT;
  // The target map begins at the corner of tr with one entry per cell of this channel, while the
  // weight map is indexed by absolute block position and walked in steps of hstep and vstep.
  const int32_t tx0 = (pr[0] - tr[0]) / hstep, ty0 = (pr[1] - tr[1]) / vstep;
  // Map entries are cell corners, so there is one cell fewer than entries: 10 blocks at step 2
  // give 5 corners and 4 cells.
  const int32_t nbx = pr[2] / hstep - 1, nby = pr[3] / vstep - 1;
  auto wAt = [&](int32_t cx, int32_t cy) -> int32_t {
    return weights->plane[0].data[(size_t)cy * weights->plane[0].stride + cx];
  };
  auto tAt = [&](int32_t cx, int32_t cy) -> int32_t {
    return target->plane[0].data[(size_t)cy * target->plane[0].stride + cx];
  };
  for (int32_t by = 0; by < nby; ++by) {
    const int32_t wy = pr[1] + by * vstep, ty = ty0 + by;
    // A cell needs the entries below it in both maps; once they run out, later rows lack them too.
    if (wy + vstep >= weights->height || ty + 1 >= target->height) break;
    for (int32_t bx = 0; bx < nbx; ++bx) {
      const int32_t wx = pr[0] + bx * hstep, tx = tx0 + bx;
      if (wx + hstep >= weights->width || tx + 1 >= target->width) break;
      const int32_t wa = wAt(wx, wy), wb = wAt(wx + hstep, wy), wc = wAt(wx, wy + vstep),
                    wd = wAt(wx + hstep, wy + vstep);
      if ((wa | wb | wc | wd) == 0) continue;
      const int32_t ta = tAt(tx, ty), tb = tAt(tx + 1, ty), tc = tAt(tx, ty + 1),
                    td = tAt(tx + 1, ty + 1);
      for (int32_t j = 0; j < 4; ++j) {
        const int32_t sy = y0 + 4 * by + j;
        if (sy < 0 || sy >= view.height) continue;
        uint8_t* row = view.data + (size_t)sy * view.stride;
        for (int32_t i = 0; i < 4; ++i) {
          const int32_t sx = x0 + 4 * bx + i;
          if (sx < 0 || sx >= view.width) continue;
          // Bilinear factors that add up to 16, hence the shifts by 4. For i = 1 and j = 2 they
          // are 6, 2, 6 and 2.
          const int32_t m00 = (4 - i) * (4 - j), m10 = i * (4 - j), m01 = (4 - i) * j, m11 = i * j;
          const int32_t wv = (wa * m00 + wb * m10 + wc * m01 + wd * m11) >> 4;
          // Without this skip a zero weight would still change the sample, since p * 255 >> 8
          // turns 200 into 199.
          if (wv < 1) continue;
          const int32_t mv = (ta * m00 + tb * m10 + tc * m01 + td * m11) >> 4;
          uint8_t& sample = row[(size_t)sx * view.step];
          const int32_t p = sample;
          if (luma) {
            // Luma is only ever lowered; samples at or below the target stay. With p = 200, mv =
            // 100 and wv = 128 the result is (12800 + 25400) >> 8 = 149.
            if (p > mv) {
              const int32_t v = (mv * wv + (255 - wv) * p) >> 8;
              if (p > v) sample = (uint8_t)v;
            }
          } else {
            // Chroma moves either way, towards the middle between target and goal. With mv = 140,
            // goal = 128, wv = 128 and p = 160 that middle is 134 and the result is 146.
            sample = (uint8_t)((((mv + goal) >> 1) * wv + p * (255 - wv)) >> 8);
          }
        }
      }
    }
  }
  return SFB_OK;
}

int32_t FbDeflashBlend(uint32_t channel, GT_IMAGE* image, const GT_IMAGE* target,
                       const GT_IMAGE* weights, int32_t x, int32_t y, const int32_t tr[4],
                       const int32_t pr[4], uint8_t goal) {
  if (!image || !target || !weights || !tr || !pr) return SFB_ERR_BAD_ARGUMENT;
  if (channel > 2) return SFB_ERR_UNSUPPORTED;
  switch (image->format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_YUV420_PLANAR:
      break;
    // NV12 interleaves Cb and Cr in one plane, which the one-byte step and plane[channel] below
    // cannot address, so this function takes just its luma.
    case GT_FORMAT_NV12:
      if (channel != 0) return SFB_ERR_UNSUPPORTED;
      break;
    default:
      return SFB_ERR_UNSUPPORTED;
  }
  if (!FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(image->format);
  const bool chroma = channel != 0;
  // The maps count blocks of 4 luma pixels. Four samples of a halved chroma plane span 8 luma
  // pixels, so its cells advance two blocks at a time.
  const int32_t hstep = chroma && f->xShift ? 2 : 1, vstep = chroma && f->yShift ? 2 : 1;
  const GT_PLANE& plane = image->plane[channel];
  FbSampleView view{plane.data, plane.stride, 1, image->width, image->height};
  if (chroma) view.width >>= f->xShift, view.height >>= f->yShift;
  const int32_t x0 = chroma ? x >> f->xShift : x, y0 = chroma ? y >> f->yShift : y;
  return FbDeflashBlendSamples(view, !chroma, target, weights, x0, y0, hstep, vstep,
                               (image->width + 3) / 4, (image->height + 3) / 4, tr, pr, goal);
}
