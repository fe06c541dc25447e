// Fixed-point cubic splines, their knots, the inner-lip point and the profile
// resampler.
#include "facelib/analysis/FbSpline.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t kOne = 65536;  // 1.0 in 16.16

inline int64_t ClampY2(int64_t v) { return std::clamp(v, FB_SPLINE_Y2_MIN, FB_SPLINE_Y2_MAX); }

// The low 16 bits cleared (toward minus infinity for negative values).
inline int64_t Whole16(int64_t v) { return v & ~(kOne - 1); }

// v / 65536 rounded to nearest, halves away from zero.
inline int64_t Round16(int64_t v) { return (((v - (v < 0 ? 1 : 0)) >> 15) + 1) >> 1; }

}  // namespace

// Solves the tridiagonal system for the second derivatives in 16.16. The forward sweep keeps its
// coefficients in y2 and its right-hand sides in u, and the backward pass turns them into the
// result. The arrays are 1-based, so each needs n + 1 elements; keys and values are whole numbers.
int32_t FbSplineSetup(FbBeautifier* fb, const int64_t* x, const int64_t* y, int32_t n,
                      int64_t* y2) {
  if (!fb || !x || !y || !y2 || n < 2) return SFB_ERR_BAD_ARGUMENT;
  // The solve divides by every key interval: keys must rise strictly.
  for (int32_t j = 2; j <= n; ++j)
    if (x[j] <= x[j - 1]) return SFB_ERR_BAD_ARGUMENT;
  // u[j] for j = 1..n, element 0 unused like the curve's arrays.
  FbHeapBlock work = FbHeapBlock::Array<int64_t>(fb->heap, (uint64_t)n + 1);
  if (!work) return SFB_ERR_NO_MEMORY;
  int64_t* u = work.as<int64_t>();
  // Zero in both places makes the curvature vanish at the first knot.
  u[1] = 0;
  y2[1] = 0;
  for (int32_t j = 2; j <= n - 1; ++j) {
    // sig is the left interval's share of both: evenly spaced keys give 32768 (0.5), so at j = 2 p
    // is 2.0 and the coefficient is -0.25.
    const int64_t sig = ((x[j] - x[j - 1]) << 16) / (x[j + 1] - x[j - 1]);
    const int64_t p = ((y2[j - 1] * sig) >> 16) + 2 * kOne;
    y2[j] = ClampY2(((sig - kOne) << 16) / p);
    const int64_t d = ((y[j + 1] - y[j]) << 16) / (x[j + 1] - x[j]) -
                      ((y[j] - y[j - 1]) << 16) / (x[j] - x[j - 1]);
    u[j] = (((6 * d) / (x[j + 1] - x[j - 1]) - ((u[j - 1] * sig) >> 16)) << 16) / p;
  }
  // Zero slope at the last knot.
  const int64_t h = x[n] - x[n - 1];
  const int64_t c = 3 * kOne / h;
  const int64_t slope = ((y[n] - y[n - 1]) << 16) / h;
  // Both terms carry 32 fractional bits, so dividing by a 16.16 value returns to 16.16. For two
  // knots 10 apart with a rise of 10, slope is 65536 and c 19660, which gives -19660 (about -0.3)
  // before clamping.
  const int64_t num = Whole16(-c * slope - ((u[n - 1] >> 1) << 16));
  y2[n] = ClampY2(num / ((y2[n - 1] >> 1) + kOne));
  // Must run downwards, since each entry needs the finished value of its right neighbour.
  for (int32_t k = n - 1; k >= 1; --k) y2[k] = ClampY2(((y2[k] * y2[k + 1]) >> 16) + u[k]);
  return SFB_OK;
}

// Bisects to the pair of neighbouring knots around the position, so keys must be ascending.
// Positions beyond the ends use the first or last interval. With a single knot the interval is
// zero and the output stays unwritten.
void FbSplineEval(const int64_t* x, const int64_t* y, const int64_t* y2, int32_t n, int64_t at,
                  int64_t* out) {
  if (!x || !y || !y2 || !out || n < 1) return;
  int32_t lo = 1, hi = n;
  while (hi - lo > 1) {
    const int32_t k = (lo + hi) >> 1;
    if (x[k] > at)
      hi = k;
    else
      lo = k;
  }
  const int64_t h = x[hi] - x[lo];
  if (h == 0) return;
  // A and B are the weights of the two knots: at 13 between keys 10 and 20 they are 45875 (0.7)
  // and 19660 (0.3). On a knot the cubic terms vanish and its value comes back exactly.
  const int64_t A = ((x[hi] - at) << 16) / h;
  const int64_t B = ((at - x[lo]) << 16) / h;
  const int64_t s = A * y[lo] + B * y[hi];
  const int64_t ta = Whole16(((((A * A) >> 16) * A >> 16) - A) * y2[lo]);
  const int64_t tb = Whole16(((((B * B) >> 16) * B >> 16) - B) * y2[hi]);
  const int64_t t = Whole16(ta + tb) / (6 * kOne);
  *out = Round16(s + h * h * t);
}

int32_t FbKnotsFromPoints(const FbPoint* points, int64_t* keys, int64_t* values, int32_t n,
                          int32_t byX) {
  if (!points || !keys || !values || n < 1) return n;
  for (int32_t k = 0; k < n; ++k) {
    keys[k + 1] = byX ? points[k].x : points[k].y;
    values[k + 1] = byX ? points[k].y : points[k].x;
  }
  // Equal keys are moved apart because FbSplineSetup refuses them. A raised key may meet one
  // checked earlier, hence the repetition: 6, 5, 5 becomes 6, 5, 6 and then 7, 5, 6.
  for (bool changed = true; changed;) {
    changed = false;
    for (int32_t i = 1; i <= n - 1; ++i)
      for (int32_t j = i + 1; j <= n; ++j)
        if (keys[j] == keys[i]) {
          keys[j] = keys[i] + 1;
          changed = true;
        }
  }
  // Values move with their keys; as the keys are already distinct, the sorted result rises
  // strictly.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t i = 1; i < n; ++i)
      if (keys[i] > keys[i + 1]) {
        std::swap(keys[i], keys[i + 1]);
        std::swap(values[i], values[i + 1]);
        swapped = true;
      }
  }
  return n;
}

namespace {

// Mean of the "along" coordinate of the points whose "across" coordinate lies
// within tol of mid (0 when none).
template <class Across, class Along>
int32_t MeanNear(const FbPoint* pts, int32_t n, int32_t mid, int32_t tol, Across across,
                 Along along) {
  int64_t sum = 0, count = 0;
  for (int32_t i = 0; pts && i < n; ++i)
    if (std::abs((int64_t)across(pts[i]) - mid) < tol) {
      sum += along(pts[i]);
      ++count;
    }
  return count ? (int32_t)(sum / count) : 0;
}

// Accepts the ends in either order and excludes them, which also drops MeanNear's 0 for no match
// when both ends are positive.
inline bool StrictlyBetween(int32_t v, int32_t a, int32_t b) {
  return (a < v && v < b) || (b < v && v < a);
}

}  // namespace

void FbInnerLipPoint(const SFB_POINT* landmarks, int32_t a, int32_t b, int32_t n,
                     const FbPoint* upper, const FbPoint* lower, SFB_POINT* upperOut,
                     SFB_POINT* lowerOut) {
  if (!landmarks) return;
  const SFB_POINT pa = landmarks[a], pb = landmarks[b];
  // A zero coordinate marks a landmark as missing, and the outputs keep what they held.
  if (pa.x == 0 || pa.y == 0 || pb.x == 0 || pb.y == 0) return;
  const SFB_POINT c0 = landmarks[32], c1 = landmarks[38];
  const bool horizontal = std::abs((int64_t)c0.x - c1.x) > std::abs((int64_t)c0.y - c1.y);
  auto X = [](const FbPoint& p) { return p.x; };
  auto Y = [](const FbPoint& p) { return p.y; };
  if (horizontal) {
    const int32_t mid = (int32_t)(((int64_t)pa.x + pb.x) / 2);
    // The tolerance is a tenth of the gap between the two landmarks: 100 and 140 give 4, so points
    // up to 3 columns away count. A gap below 10 gives 0, and no point matches.
    const int32_t tol = (int32_t)(std::abs((int64_t)pa.y - pb.y) / 10);
    const int32_t mu = MeanNear(upper, n, mid, tol, X, Y);
    const int32_t ml = MeanNear(lower, n, mid, tol, X, Y);
    if (upperOut && StrictlyBetween(mu, pa.y, pb.y)) *upperOut = {mid, mu};
    if (lowerOut && StrictlyBetween(ml, pa.y, pb.y)) *lowerOut = {mid, ml};
  } else {
    const int32_t mid = (int32_t)(((int64_t)pa.y + pb.y) / 2);
    const int32_t tol = (int32_t)(std::abs((int64_t)pa.x - pb.x) / 10);
    const int32_t mu = MeanNear(upper, n, mid, tol, Y, X);
    const int32_t ml = MeanNear(lower, n, mid, tol, Y, X);
    if (upperOut && StrictlyBetween(mu, pa.x, pb.x)) *upperOut = {mu, mid};
    if (lowerOut && StrictlyBetween(ml, pa.x, pb.x)) *lowerOut = {ml, mid};
  }
}

void FbResampleProfile(const int32_t* src, int32_t n, int32_t* dst, int32_t m) {
  if (!src || !dst || n < 1 || m < 1) return;
  if (n == m) {
    std::copy(src, src + n, dst);
    return;
  }
  if (n > m) {
    // Picks the nearest entry without averaging: shrinking 10 entries to 4 takes entries 0, 3, 5
    // and 8.
    const int64_t step = ((int64_t)n * 1024) / m;
    for (int32_t k = 0; k < m; ++k) dst[k] = src[std::min<int64_t>(n - 1, (k * step + 512) >> 10)];
    return;
  }
  if (n == 1) {  // nothing to interpolate between: the one entry everywhere
    std::fill(dst, dst + m, src[0]);
    return;
  }
  const int64_t inv = ((int64_t)m * 1024) / n;
  const int64_t step = ((int64_t)n * 1024) / m;
  for (int32_t k = 0; k < m; ++k) {
    const int64_t pos = 1023 + k * step;
    // Stopping at the last segment keeps src[i + 1] in range and extends that segment's slope to
    // the end: 0, 10 stretched to four entries becomes 0, 5, 10, 15.
    const int64_t i = std::min<int64_t>(pos >> 10, n - 2);
    const int64_t a = std::min<int64_t>((i * inv + 1023) >> 10, m - 2);
    const int64_t b = std::min<int64_t>(((i + 1) * inv + 1023) >> 10, m - 1);
    const int64_t rise = (int64_t)src[i + 1] - src[i];
    dst[k] = (int32_t)(src[i] + (b > a ? ((k - a) * rise) / (b - a) : 0));
  }
}
