// Lip masks of the mouth effects.
#include "facelib/beautifier/FbLipMasks.h"

#include "facelib/analysis/FbSpline.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstring>

namespace {

// Builds a grey mask of one face's lips from its landmarks, filled with 255 on the lips and then
// softened. FbBuildLipMask checks its input, and FbLipFrameOf picks the mask's scale, the
// direction of its lines and the region to soften. Four splines through the lip landmarks then
// bound the runs filled on each line. The frame must come before the curves, since it decides
// their scale and whether x or y is the key. The box filter runs last, over the finished fill.
constexpr uint64_t kMaxMaskSamples = 4194304;  // 2048 x 2048
constexpr int32_t kLipSizeUnit = 50;
constexpr uint32_t kMaxLipScale = 4;
constexpr int32_t kSlotsNeeded = 68;  // through the inner-lip slots 62..67

// All four curves begin at slot 32 and end at slot 38, so the key range of curve A serves the
// other three as well.
const uint8_t kCurveA[] = {32, 33, 34, 35, 36, 37, 38};
const uint8_t kCurveB[] = {32, 43, 42, 41, 40, 39, 38};
const uint8_t kCurveC[] = {32, 62, 63, 64, 38};
const uint8_t kCurveD[] = {32, 65, 66, 67, 38};

// Sets the samples lo..hi (inclusive) of line k of the mask: a column for x keys, a
// row for y keys. Nothing for an empty range.
void FillRange(GT_IMAGE* mask, bool byX, int32_t k, int64_t lo, int64_t hi) {
  if (hi < lo) return;
  uint8_t* p = mask->plane[0].data;
  const uint32_t stride = mask->plane[0].stride;
  if (byX) {
    for (int64_t r = lo; r <= hi; ++r) p[(size_t)r * stride + k] = 255;
  } else {
    std::memset(p + (size_t)k * stride + lo, 255, (size_t)(hi - lo + 1));
  }
}

}  // namespace

void FbLipFrameOf(int32_t width, int32_t height, const SFB_POINT* lm, const uint8_t* points,
                  uint8_t count, FbLipFrame* frame) {
  *frame = FbLipFrame{};
  const uint32_t W = (uint32_t)std::max(width, 0), H = (uint32_t)std::max(height, 0);
  // The divisor doubles until the mask fits the limit: 4000 x 3000 is 12,000,000 samples, too
  // many, and p = 2 leaves 2000 x 1500 = 3,000,000.
  uint32_t p = 1;
  while ((uint64_t)(H / p) * (W / p) > kMaxMaskSamples) p <<= 1;

  int32_t minX = lm[32].x, maxX = minX, minY = lm[32].y, maxY = minY;
  for (int i = 33; i <= 38; ++i) {
    minX = std::min(minX, lm[i].x), maxX = std::max(maxX, lm[i].x);
    minY = std::min(minY, lm[i].y), maxY = std::max(maxY, lm[i].y);
  }
  const int64_t size = std::max<int64_t>((int64_t)maxX - minX, (int64_t)maxY - minY);
  uint32_t lipScale = 1;
  if (size >= kLipSizeUnit) {
    // Takes the largest power of two, up to 4, that does not exceed q: a size of 150 gives q = 3
    // and scale 2, a size of 220 gives q = 4 and scale 4.
    const int64_t q = size / kLipSizeUnit;
    while (lipScale < kMaxLipScale && (int64_t)lipScale * 2 <= q) lipScale <<= 1;
  }
  // The larger need wins, so a big image can push the scale past kMaxLipScale.
  const uint32_t s = std::max(p, lipScale);
  frame->scale = s;
  frame->maskWidth = (int32_t)(W / s);
  frame->maskHeight = (int32_t)(H / s);
  // A mouth wider than tall is filled column by column, otherwise row by row. normal tells the
  // fill that curve A has the smaller values, judged from which end of the mouth slot 32 is at.
  frame->byX = (maxY - minY) < (maxX - minX);
  frame->normal = frame->byX ? lm[32].x < lm[38].x : lm[32].y > lm[38].y;

  // The soft region: the listed points' box, in mask pixels, grown by a fifth.
  int64_t bx0 = lm[points[0]].x, bx1 = bx0, by0 = lm[points[0]].y, by1 = by0;
  for (uint8_t i = 1; i < count; ++i) {
    const SFB_POINT& q = lm[points[i]];
    bx0 = std::min<int64_t>(bx0, q.x), bx1 = std::max<int64_t>(bx1, q.x);
    by0 = std::min<int64_t>(by0, q.y), by1 = std::max<int64_t>(by1, q.y);
  }
  bx0 = std::clamp<int64_t>(bx0, 0, W), bx1 = std::clamp<int64_t>(bx1, 0, W);
  by0 = std::clamp<int64_t>(by0, 0, H), by1 = std::clamp<int64_t>(by1, 0, H);
  // Positions and sizes are rounded down to even numbers. A box 50 wide then grows by 10 on each
  // side to 70, before the limit at the mask's edge.
  const int64_t x = (bx0 / s) & ~1, y = (by0 / s) & ~1;
  const int64_t w = ((bx1 - bx0 + 1) / s) & ~1, h = ((by1 - by0 + 1) / s) & ~1;
  const int64_t x2 = std::max<int64_t>(x - w / 5, 0), y2 = std::max<int64_t>(y - h / 5, 0);
  const int64_t w2 =
      std::max<int64_t>(std::min<int64_t>(w + 2 * (w / 5), frame->maskWidth - x2), 0);
  const int64_t h2 =
      std::max<int64_t>(std::min<int64_t>(h + 2 * (h / 5), frame->maskHeight - y2), 0);
  frame->soft[0] = (int32_t)(x2 & ~1);
  frame->soft[1] = (int32_t)(y2 & ~1);
  frame->soft[2] = (int32_t)(w2 & ~1);
  frame->soft[3] = (int32_t)(h2 & ~1);
}

int32_t FbLipCurveSetup(FbBeautifier* fb, const SFB_POINT* lm, const uint8_t* slots, int32_t n,
                        const FbLipFrame& frame, FbLipCurve* curve) {
  if (n < 2 || n > 7) return SFB_ERR_BAD_ARGUMENT;
  FbPoint knots[7];
  // The scale is made signed first, because dividing a negative coordinate by an unsigned scale
  // would give a huge positive one.
  const int32_t s = (int32_t)frame.scale;
  for (int32_t i = 0; i < n; ++i) knots[i] = {lm[slots[i]].x / s, lm[slots[i]].y / s};
  curve->n = n;
  // The knot arrays are used from index 1, so key[1] and key[n] are the ends the fill loop runs
  // between.
  FbKnotsFromPoints(knots, curve->key, curve->value, n, frame.byX ? 1 : 0);
  return FbSplineSetup(fb, curve->key, curve->value, n, curve->y2);
}

int64_t FbLipCurveAt(const FbLipCurve& c, int64_t k) {
  int64_t v = c.value[1];  // the keys differ, so the spline always writes it
  FbSplineEval(c.key, c.value, c.y2, c.n, k, &v);
  return v;
}

int32_t FbBuildLipMask(FbBeautifier* fb, const FbWorkFace* face, const uint8_t* points,
                       uint8_t count, GT_IMAGE* out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  // Cleared before the other checks, so bad arguments leave an empty image rather than old
  // content.
  std::memset(out, 0, sizeof(*out));
  if (!fb || !face || !face->face.landmarks || face->face.slotCount < kSlotsNeeded || !points ||
      count == 0)
    return SFB_ERR_BAD_ARGUMENT;
  // The slot count above covers the fixed curve slots; the caller's own slots are checked before
  // FbLipFrameOf reads them.
  for (uint8_t i = 0; i < count; ++i)
    if (points[i] >= face->face.slotCount) return SFB_ERR_BAD_ARGUMENT;
  const SFB_POINT* lm = face->face.landmarks;
  FbLipFrame frame;
  FbLipFrameOf(fb->boundWidth, fb->boundHeight, lm, points, count, &frame);
  if (frame.maskWidth <= 0 || frame.maskHeight <= 0) return SFB_ERR_BAD_ARGUMENT;

  const int32_t rc = FbAllocImage(fb->heap, out, (uint32_t)frame.maskWidth,
                                  (uint32_t)frame.maskHeight, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) {
    std::memset(out, 0, sizeof(*out));
    return rc;
  }
  std::memset(out->plane[0].data, 0, (size_t)out->plane[0].stride * out->height);

  FbLipCurve a, b, c, d;
  const int32_t curves[] = {
      FbLipCurveSetup(fb, lm, kCurveA, 7, frame, &a),
      FbLipCurveSetup(fb, lm, kCurveB, 7, frame, &b),
      FbLipCurveSetup(fb, lm, kCurveC, 5, frame, &c),
      FbLipCurveSetup(fb, lm, kCurveD, 5, frame, &d),
  };
  // On this return out still holds its planes, and releasing them is up to the caller.
  for (int32_t r : curves)
    if (r != SFB_OK) return r;

  // Lines run along curve A's keys; the values are held one sample inside the mask.
  const int32_t lines = frame.byX ? frame.maskWidth : frame.maskHeight;
  const int64_t extent = frame.byX ? frame.maskHeight : frame.maskWidth;
  // The clamp to 1..extent - 2 needs its bounds in order, so a mask thinner than three samples
  // gets no fill.
  if (extent >= 3) {
    for (int64_t k = a.key[1]; k <= a.key[a.n]; ++k) {
      // Landmarks can lie outside the image, and FillRange does not check its line.
      if (k < 0 || k >= lines) continue;
      const int64_t va = std::clamp<int64_t>(FbLipCurveAt(a, k), 1, extent - 2);
      const int64_t vb = std::clamp<int64_t>(FbLipCurveAt(b, k), 1, extent - 2);
      const int64_t vc = std::clamp<int64_t>(FbLipCurveAt(c, k), 1, extent - 2);
      const int64_t vd = std::clamp<int64_t>(FbLipCurveAt(d, k), 1, extent - 2);
      const bool open = vc != vd;
      const int32_t line = (int32_t)k;
      // With va = 10, vc = 20, vd = 26 and vb = 40, the runs are 10..18 and 27..39, leaving the
      // mouth opening at 0. When C and D meet, one run 10..39 covers both lips. Curves that cross
      // give an empty range, which FillRange ignores.
      if (frame.normal) {
        if (open) {
          FillRange(out, frame.byX, line, va, vc - 2);
          FillRange(out, frame.byX, line, vd + 1, vb - 1);
        } else {
          FillRange(out, frame.byX, line, va, vb - 1);
        }
      } else if (open) {
        FillRange(out, frame.byX, line, vc + 1, va - 1);
        FillRange(out, frame.byX, line, vb, vd - 2);
      } else {
        FillRange(out, frame.byX, line, vb, va - 1);
      }
    }
  }
  return FbBoxFilter(fb, out, frame.soft, 3, 2);
}
