#include "facelib/analysis/FbEyeSearch.h"

#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kW = 100;  // patch and crop width
constexpr int64_t kMaxPatchRows = 4096;
constexpr int32_t kMaxSide = 32767;  // sides whose 16.16 positions fit 32 bits
constexpr int32_t kMaxScanRows = 6;

// t / 1024 rounded half up (arithmetic shifts).
inline int32_t R10(int64_t t) { return (int32_t)(((t >> 9) + 1) >> 1); }
// Nearest position of a 16.16 value, halves up.
inline int64_t Rnd16(int64_t v) { return ((v >> 15) + 1) >> 1; }
inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool TakesFormat(uint32_t format) {
  switch (format) {
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
    case GT_FORMAT_YUYV_LUMA:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_YUV420_PLANAR:
    case GT_FORMAT_YUV444_PLANAR: return true;
    default: return false;
  }
}

// D[x] >= each of D[x - 3], D[x - 2], D[x - 1], D[x + 1], D[x + 2].
inline bool IsPeak(const int32_t* D, int32_t x) {
  return D[x] >= D[x - 3] && D[x] >= D[x - 2] && D[x] >= D[x - 1] && D[x] >= D[x + 1] &&
         D[x] >= D[x + 2];
}

// The candidate of one partner window [from, to): the last column that is a peak
// and beats a bar starting at D[from] - 10 and rising with each accepted column.
int32_t PartnerIn(const int32_t* D, int32_t from, int32_t to) {
  if (from >= to) return -1;
  int32_t bar = D[from] - 10, found = -1;
  for (int32_t x = from; x < to; ++x)
    if (IsPeak(D, x) && D[x] > bar) {
      bar = D[x];
      found = x;
    }
  return found;
}

// Scratch of one search, taken in one block before any pixel is read.
struct Scratch {
  uint32_t* histogram;  // 256
  int32_t* column;      // W: column sums
  int32_t* smooth;      // W: their 5-tap mean
  int32_t* contrast;    // W
  int32_t* response;    // W
  int32_t* points;      // 2 * 2N: boundary points (x, y)
  int32_t* gradient;    // W * N
  int32_t* lid;         // N
  uint32_t* rowSum;     // N
};

// One trace of the iris's side boundary (left: minimum responses, right: maxima)
// from (x0, y0); writes the rows it reaches into edge and their range into top and
// bottom. false when the trace is refused (a start on the first or last row, or a
// window that leaves the crop).
bool Trace(const GT_IMAGE& crop, int32_t H, bool left, int32_t x0, int32_t y0, int32_t best,
           int32_t* edge, int32_t* top, int32_t* bottom) {
  if (y0 <= 0 || y0 + 1 > H - 1) return false;
  const int32_t bar = best >> 2;
  auto step = [&](int32_t y, int32_t& x, bool& go) {
    const uint8_t* row = crop.plane[0].data + (size_t)y * crop.plane[0].stride;
    int32_t r[3];
    if (FbRowEdgeResponse(row, row + kW, r, x - 1, x + 2, 4) != SFB_OK) return false;
    int32_t k = 0;
    for (int32_t i = 1; i < 3; ++i)
      if (left ? r[i] < r[k] : r[i] > r[k]) k = i;
    x = x - 1 + k;
    edge[y] = x;
    go = left ? r[k] < bar : r[k] > bar;
    return true;
  };
  edge[y0] = x0;
  int32_t x = x0, y = y0;
  bool go = true;
  while (go && y > 0) {
    --y;
    if (!step(y, x, go)) return false;
  }
  *top = y;
  x = x0;
  y = y0;
  go = true;
  while (go && y < H - 1) {
    ++y;
    if (!step(y, x, go)) return false;
  }
  *bottom = y;
  return true;
}

}  // namespace

int32_t FbEyeOrientation(int32_t roll) {
  if (roll >= -45 && roll <= 45) return 0;
  if (roll >= 46 && roll <= 134) return 90;
  if (roll >= -134 && roll <= -46) return -90;
  return 180;
}

void FbReleaseEyeSearchWork(FbHeap* heap, FbEyeSearchWork* work) {
  if (!heap || !work) return;
  FbHeapFree(heap, work->leftBoundary);
  FbHeapFree(heap, work->rightBoundary);
  work->leftBoundary = work->rightBoundary = nullptr;
  work->rows = 0;
}

void FbSampleTransposed(const uint8_t* src, uint8_t* out, const FbTransposedSampling* p) {
  if (!src || !out || !p) return;
  for (int32_t j = 0; j < p->height; ++j) {
    const int64_t c = Clamp(Rnd16((int64_t)p->startA + (int64_t)j * p->stepA), 0, p->lastColumn);
    const uint8_t* col = src + c * p->pixelStep;
    uint8_t* o = out + (size_t)j * p->width;
    for (int32_t i = 0; i < p->width; ++i) {
      const int64_t r = Clamp(Rnd16((int64_t)p->startB + (int64_t)i * p->stepB), 0, p->lastRow);
      o[i] = col[r * p->stride];
    }
  }
}

int32_t FbRowEdgeResponse(const uint8_t* row, const uint8_t* end, int32_t* out, int32_t s,
                          int32_t e, int32_t n) {
  if (e < s || s < 0 || e <= 0 || n <= 0 || !row || !end || !out || end <= row || e > end - row)
    return 97;
  const int64_t last = (end - row) - 1;
  auto at = [&](int64_t i) -> int32_t { return row[Clamp(i, 0, last)]; };
  // Sums of the n samples after and before position s, then slid by one per step.
  int32_t after = 0, before = 0;
  for (int32_t k = 1; k <= n; ++k) {
    after += at((int64_t)s + k);
    before += at((int64_t)s - k);
  }
  for (int32_t p = s; p < e; ++p) {
    out[p - s] = after - before;
    after += at((int64_t)p + n + 1) - at((int64_t)p + 1);
    before += at(p) - at((int64_t)p - n);
  }
  return SFB_OK;
}

int32_t FbSearchEye(FbHeap* heap, const FbEyeImage* image, int32_t orientation, int32_t roll,
                    const FbBox* box, FbEyeRecord* eye, FbEyeSearchWork* work) {
  if (!heap || !image || !box || !eye || !work) return SFB_ERR_BAD_ARGUMENT;
  FbReleaseEyeSearchWork(heap, work);
  const int32_t w = box->w, h = box->h;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return SFB_ERR_BAD_ARGUMENT;
  if (orientation != 0 && orientation != 90 && orientation != -90 && orientation != 180)
    return SFB_ERR_BAD_ARGUMENT;
  const int64_t N = ((((int64_t)h << 10) / w * 100) >> 10) & ~(int64_t)1;
  if (N == 0 || N > kMaxPatchRows) return SFB_ERR_BAD_ARGUMENT;

  const GT_IMAGE& img = image->image;
  if (!TakesFormat(img.format)) return SFB_ERR_UNSUPPORTED;
  if (!FbImageRecordFits(&img, 1)) return SFB_ERR_BAD_ARGUMENT;
  const int64_t bx = (int64_t)box->x - image->originX, by = (int64_t)box->y - image->originY;
  if (bx < 0 || by < 0 || bx + w > img.width || by + h > img.height) return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(img.format);
  const uint32_t stride = img.plane[f->luma.plane].stride;
  const uint8_t* corner = img.plane[f->luma.plane].data + (size_t)by * stride +
                          (size_t)bx * f->luma.step + f->luma.offset;

  // All scratch first.
  const int32_t n = (int32_t)N;
  const uint64_t words = (uint64_t)n + 256 + 4 * kW + 4 * (uint64_t)n + (uint64_t)kW * n + n;
  FbHeapBlock block = FbHeapBlock::Array<int32_t>(heap, words);
  int32_t* left = FbHeapAllocArray<int32_t>(heap, (uint64_t)n);
  int32_t* right = FbHeapAllocArray<int32_t>(heap, (uint64_t)n);
  GT_IMAGE patch{}, crop{};
  auto fail = [&](int32_t rc) {
    FbFreeImage(heap, &patch);
    FbFreeImage(heap, &crop);
    FbHeapFree(heap, left);
    FbHeapFree(heap, right);
    work->leftBoundary = work->rightBoundary = nullptr;
    work->rows = 0;
    return rc;
  };
  if (!block || !left || !right) return fail(SFB_ERR_NO_MEMORY);
  {
    const int32_t rc = FbAllocImage(heap, &patch, kW, (uint32_t)n, GT_FORMAT_GRAY8);
    if (rc != SFB_OK) return fail(rc);
  }
  Scratch s;
  // The row sums come last, so that a read past them leaves the block.
  s.histogram = block.as<uint32_t>();
  s.column = reinterpret_cast<int32_t*>(s.histogram + 256);
  s.smooth = s.column + kW;
  s.contrast = s.smooth + kW;
  s.response = s.contrast + kW;
  s.points = s.response + kW;
  s.gradient = s.points + 4 * n;
  s.lid = s.gradient + (size_t)kW * n;
  s.rowSum = reinterpret_cast<uint32_t*>(s.lid + n);

  // 1. The patch, upright for the roll's orientation class. Positions on the box's
  // far edge read the last pixel inside it.
  const int32_t q1 = FbEyeOrientation(roll);
  uint8_t* P = patch.plane[0].data;
  const int64_t ps = patch.plane[0].stride;
  const int64_t step = f->luma.step;
  if (q1 == 0 || q1 == 180) {
    const int64_t sx = ((int64_t)w << 16) / kW, sy = ((int64_t)h << 16) / N;
    int32_t cols[kW];
    for (int32_t i = 0; i < kW; ++i) cols[i] = (int32_t)std::min<int64_t>((i * sx) >> 16, w - 1);
    for (int32_t j = 0; j < n; ++j) {
      const int64_t pos = q1 == 0 ? j * sy : ((int64_t)h << 16) - j * sy;
      const int64_t r = std::min<int64_t>(pos >> 16, h - 1);
      const uint8_t* src = corner + r * stride;
      for (int32_t i = 0; i < kW; ++i) P[j * ps + i] = src[cols[i] * step];
    }
  } else {
    FbTransposedSampling t{};
    t.stride = (int32_t)stride;
    t.width = kW;
    t.height = n;
    t.pixelStep = (int32_t)step;
    t.lastColumn = w - 1;
    t.lastRow = h - 1;
    const int32_t stepA = (int32_t)(((int64_t)w << 16) / N);
    const int32_t stepB = (int32_t)(((int64_t)h << 16) / kW);
    if (q1 == 90) {
      t.startA = w << 16;
      t.stepA = -stepA;
      t.startB = 0;
      t.stepB = stepB;
    } else {
      t.startA = 0;
      t.stepA = stepA;
      t.startB = h << 16;
      t.stepB = -stepB;
    }
    if (ps == kW) {
      FbSampleTransposed(corner, P, &t);
    } else {  // the patch's rows are padded: sample row by row
      FbTransposedSampling one = t;
      one.height = 1;
      for (int32_t j = 0; j < n; ++j) {
        one.startA = t.startA + j * t.stepA;
        FbSampleTransposed(corner, P + j * ps, &one);
      }
    }
  }

  // 2. Row sums.
  for (int32_t j = 0; j < n; ++j) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < kW; ++i) sum += P[j * ps + i];
    s.rowSum[j] = sum;
  }

  // 3. Darkest row in [2N/5, N - N/5).
  const int32_t a = (2 * n) / 5, count = n - a - n / 5;
  if (count <= 0) return fail(97);
  int32_t m = a;
  for (int32_t j = a + 1; j < a + count; ++j)
    if (s.rowSum[j] < s.rowSum[m]) m = j;
  if (m < 21) return fail(97);

  // 4. Top band: the highest local maximum (10 rows above, 9 below, within the patch)
  // above the darkest row that is clearly brighter than it.
  int32_t t = 0;
  for (int32_t j = m; j >= 11; --j) {
    bool peak = (uint64_t)4 * s.rowSum[j] / 5 > s.rowSum[m];
    for (int32_t k = j - 10; peak && k <= std::min(j + 9, n - 1); ++k)
      if (k != j && s.rowSum[k] > s.rowSum[j]) peak = false;
    if (peak) t = j;
  }
  t = std::max(0, std::min(t, n - 56));

  // 5. Region rectangle and darkest-row offset.
  const int64_t k10 = ((int64_t)w << 10) / kW;
  const int32_t H = n - 1 - t;
  int32_t* region = work->region;
  switch (q1) {
    case 0:
      region[0] = box->x, region[1] = box->y + R10(t * k10), region[2] = w,
      region[3] = R10(H * k10);
      break;
    case 180:
      region[0] = box->x, region[1] = box->y, region[2] = w, region[3] = R10(H * k10);
      break;
    case 90: region[0] = box->x, region[1] = box->y, region[2] = R10(H * k10), region[3] = h; break;
    default:
      region[0] = box->x + R10(t * k10), region[1] = box->y, region[2] = R10(H * k10),
      region[3] = h;
      break;
  }
  const int32_t d = std::max(m - t, 3);
  work->darkRow = d;

  // 6. The crop below the band (the patch's last row left out).
  {
    const int32_t rect[4] = {0, t, kW, H};
    const int32_t rc = FbCropImage(heap, rect, &patch, &crop);
    if (rc != SFB_OK) return fail(rc);
  }
  FbFreeImage(heap, &patch);
  const uint8_t* C = crop.plane[0].data;
  const int64_t cs = crop.plane[0].stride;
  work->rows = H;

  // 7. Highlight threshold: the level at which the brightest pixels pass 14.
  std::memset(s.histogram, 0, 256 * sizeof(uint32_t));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < kW; ++x) ++s.histogram[C[y * cs + x]];
  int32_t T = 0;
  {
    uint32_t run = 0;
    for (int32_t v = 255; v >= 1 && T == 0; --v) {
      run += s.histogram[v];
      if (run > 14) T = v;
    }
  }
  if (T == 0) return fail(97);

  // 8. Column profile without the highlights, and its 5-tap mean.
  for (int32_t x = 0; x < kW; ++x) {
    int32_t sum = 0;
    for (int32_t y = 0; y < H; ++y) {
      const int32_t v = C[y * cs + x];
      sum += v >= T ? 0 : v;
    }
    s.column[x] = sum;
  }
  for (int32_t x = 0; x < kW; ++x) {
    int64_t sum = 0;
    for (int32_t k = -2; k <= 2; ++k) sum += s.column[Clamp(x + k, 0, kW - 1)];
    s.smooth[x] = (int32_t)(sum / 5);
  }

  // 9. Column contrast against the mean of up to 10 columns on each side.
  int32_t* D = s.contrast;
  for (int32_t x = 0; x < kW; ++x) {
    const int32_t k = std::min({x, kW - x, 10});
    if (k < 2) {
      D[x] = 0;
      continue;
    }
    int64_t sum = 0;
    for (int32_t i = 0; i < k; ++i) sum += (int64_t)s.smooth[x - i] + s.smooth[x + i];
    D[x] = s.smooth[x] - (int32_t)(sum / (2 * k));
  }

  // 10. The two highest contrast peaks.
  int32_t P1 = -1, P2 = -1, v1 = -100000, v2 = -100000;
  for (int32_t x = 10; x <= kW - 11; ++x) {
    if (!IsPeak(D, x)) continue;
    if (D[x] > v1) {
      P2 = P1, v2 = v1;
      P1 = x, v1 = D[x];
    } else if (D[x] > v2) {
      P2 = x, v2 = D[x];
    }
  }
  if (P1 < 0 || P2 < 0) return fail(97);

  // 11. Primary peak: the higher one, or by position when the two are close.
  int32_t A = P1, B = P2;
  if (std::abs(D[P2] - D[P1]) < D[P1] / 20) {
    const int32_t third = kW / 3, twoThirds = 2 * kW / 3;
    const int32_t d1 = std::abs(P1 - third), d2 = std::abs(P2 - third);
    const int32_t e1 = std::abs(P1 - twoThirds), e2 = std::abs(P2 - twoThirds);
    if (d2 < d1 || e2 < e1 || e2 < d1) A = P2, B = P1;
  }

  // 12. The partner of A at a third to a half of the width on either side.
  const int32_t dn = ((84 * kW >> 7) + 1) >> 1, df = ((140 * kW >> 7) + 1) >> 1;
  const int32_t lc = PartnerIn(D, std::max(A - df, 10), std::max(A - dn, 10));
  const int32_t rcand = PartnerIn(D, std::min(A + dn, kW - 5), std::min(A + df, kW - 5));
  int32_t partner = B;
  if (lc >= 0 && rcand >= 0)
    partner = D[lc] <= D[rcand] ? rcand : lc;
  else if (lc >= 0)
    partner = lc;
  else if (rcand >= 0)
    partner = rcand;
  const int32_t L = std::min(A, partner), R = std::max(A, partner);
  work->left = L;
  work->right = R;
  if (R - L < kW / 4) return fail(97);

  // 13. Scan rows from just above the darkest row: the strongest falling edge in the
  // first fifth of [L, R] and the strongest rising edge in the last fifth.
  const int32_t lim = 9 * H / 10, rowStep = std::max(kW / 20, 5);
  const int32_t r0 = d - 3;
  if (r0 > lim) return fail(97);
  int32_t bestL = -1, bestR = -1;
  int32_t xL = -1, yL = 0, vL = INT32_MAX, xR = -1, yR = 0, vR = INT32_MIN;
  for (int32_t r = r0, k = 0; r <= lim && k < kMaxScanRows; r += rowStep, ++k) {
    const uint8_t* row = C + r * cs;
    int32_t rowXL = -1, rowVL = INT32_MAX, rowXR = -1, rowVR = INT32_MIN;
    if (FbRowEdgeResponse(row, row + kW, s.response, L, R + 1, 5) == SFB_OK) {
      const int32_t M = R + 1 - L;
      for (int32_t i = 0; i < M / 5; ++i)
        if (s.response[i] < rowVL) rowVL = s.response[i], rowXL = L + i;
      for (int32_t i = 4 * M / 5; i < M; ++i)
        if (s.response[i] > rowVR) rowVR = s.response[i], rowXR = L + i;
    }
    // 14. The best rows start the traces (the first of equal ones).
    if (bestL < 0 || rowVL < vL) bestL = r, xL = rowXL, yL = r, vL = rowVL;
    if (bestR < 0 || rowVR > vR) bestR = r, xR = rowXR, yR = r, vR = rowVR;
  }
  if (xL < 0 || xR < 0) return fail(97);

  // 15. Trace both boundaries up and down from their best rows.
  for (int32_t y = 0; y < H; ++y) left[y] = right[y] = -1;
  if (!Trace(crop, H, true, xL, yL, vL, left, &work->leftTop, &work->leftBottom) ||
      !Trace(crop, H, false, xR, yR, vR, right, &work->rightTop, &work->rightBottom))
    return fail(97);

  // 16. Boundary points: each trace from its top row up to its bottom row (excluded).
  int32_t np = 0;
  for (int32_t y = work->leftTop; y < work->leftBottom; ++y)
    if (left[y] >= 0) s.points[2 * np] = left[y], s.points[2 * np + 1] = y, ++np;
  for (int32_t y = work->rightTop; y < work->rightBottom; ++y)
    if (right[y] >= 0) s.points[2 * np] = right[y], s.points[2 * np + 1] = y, ++np;

  // 17. Circle fit in the crop (64-bit sums, 128-bit products).
  if (np < 3) return fail(97);
  int64_t sumX = 0, sumY = 0;
  for (int32_t k = 0; k < np; ++k) sumX += s.points[2 * k], sumY += s.points[2 * k + 1];
  const int64_t mx = (sumX << 7) / np, my = (sumY << 7) / np;
  int64_t Sux = 0, Suy = 0, Suq = 0, Svx = 0, Svy = 0, Svq = 0;
  for (int32_t k = 0; k < np; ++k) {
    const int64_t x = s.points[2 * k], y = s.points[2 * k + 1];
    const int64_t u = 128 * x - mx, v = 128 * y - my, q = x * x + y * y;
    Sux += u * x, Suy += u * y, Suq += u * q;
    Svx += v * x, Svy += v * y, Svq += v * q;
  }
  const __int128 Aq = Suq >> 1, Bq = Svq >> 1;
  const __int128 det = (__int128)Svy * Sux - (__int128)Suy * Svx;
  if (det == 0) return fail(97);
  const __int128 cxq = (Aq * Svy - Bq * Suy) / det;
  const __int128 cyq = (Aq * Svx - Bq * Sux) / -det;
  const int32_t cxRaw = (int32_t)std::clamp<__int128>(cxq, INT32_MIN, INT32_MAX);
  const int32_t cyRaw = (int32_t)std::clamp<__int128>(cyq, INT32_MIN, INT32_MAX);
  uint64_t spread = 0;
  for (int32_t k = 0; k < np; ++k) {
    const int64_t dx = s.points[2 * k] - (int64_t)cxRaw, dy = s.points[2 * k + 1] - (int64_t)cyRaw;
    spread += (uint64_t)(dx * dx + dy * dy);
  }
  const int32_t rc = (int32_t)FbIntSqrt((uint32_t)std::min<uint64_t>(spread / np, UINT32_MAX));
  const int32_t cx = (int32_t)Clamp(cxRaw, 0, kW);
  const int32_t cy = (int32_t)Clamp(cyRaw, std::min(work->leftTop, work->rightTop),
                                    std::max(work->leftBottom, work->rightBottom));
  work->centreX = cx;
  work->centreY = cy;
  work->radius = rc;

  // 18. Centre and radius in the image.
  const int64_t xr = region[0], yr = region[1], wr = region[2], hr = region[3];
  if (wr <= 0 || hr <= 0) return fail(97);
  const bool upright = orientation == 0 || orientation == 180;
  const int64_t Nq = upright ? (((hr << 10) / wr * 100) >> 10) : (((wr << 10) / hr * 100) >> 10);
  if (Nq <= 0) return fail(97);
  int64_t ex, ey, er;
  switch (orientation) {
    case 0: ex = xr + wr * cx / 100, ey = yr + cy * hr / Nq, er = hr * rc / Nq; break;
    case 180: ex = xr + wr * cx / 100, ey = yr + (Nq - cy) * hr / Nq, er = hr * rc / Nq; break;
    case -90: ex = xr + cy * wr / Nq, ey = yr + (100 - cx) * hr / 100, er = wr * rc / Nq; break;
    default: ex = xr + (Nq - cy) * wr / Nq, ey = yr + hr * cx / 100, er = wr * rc / Nq; break;
  }
  std::memcpy(eye->box, region, sizeof eye->box);
  eye->found = 1;
  eye->centreX = (int32_t)ex;
  eye->centreY = (int32_t)ey;
  eye->radius = (int32_t)er;

  // 19. Lid stage: the centre and radius back in crop pixels.
  const int64_t side = std::max(wr, hr);
  const int64_t sc = 102400 / side;
  int64_t ox, oy;
  switch (orientation) {
    case 0: ox = ex - xr, oy = ey - yr; break;
    case 180: ox = ex - xr, oy = yr + hr - 1 - ey; break;
    case -90: ox = yr + hr - 1 - ey, oy = ex - xr; break;
    default: ox = ey - yr, oy = xr + wr - 1 - ex; break;
  }
  const int32_t ca = (int32_t)Clamp(R10(ox * sc), 0, kW - 1);
  const int32_t cb = (int32_t)Clamp(R10(oy * sc), 0, H - 1);
  const int64_t g = ((sc * er) >> 9) + 1;
  const int32_t rcl = (int32_t)std::min<int64_t>(g >> 1, INT32_MAX / 4);
  const int32_t hw = std::min({(3 * rcl) >> 1, ca, kW - 1 - ca, cb, H - 1 - cb});
  if (hw <= 0) return fail(97);

  // 20. Vertical Sobel gradient (positive where the row below is brighter).
  int32_t* G = s.gradient;
  std::memset(G, 0, sizeof(int32_t) * (size_t)kW * H);
  for (int32_t y = 1; y < H - 1; ++y) {
    const uint8_t* up = C + (y - 1) * cs;
    const uint8_t* dn2 = C + (y + 1) * cs;
    for (int32_t x = 1; x < kW - 1; ++x)
      G[y * kW + x] = (dn2[x - 1] + 2 * dn2[x] + dn2[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
  }
  // 21. Lid profile over the square of half-size hw around the centre.
  int32_t* Pl = s.lid;
  for (int32_t k = 0; k <= 2 * hw; ++k) {
    int32_t sum = 0;
    const int32_t y = cb - hw + k;
    for (int32_t x = ca - hw; x <= ca + hw; ++x) sum += G[y * kW + x];
    Pl[k] = sum;
  }
  // 22. Upper lid: the strongest darkening above the centre, when it stands out.
  int32_t upper = cb - rcl;
  if (hw - 1 >= 1) {
    int32_t iu = 1, wu = std::abs(Pl[1]);
    for (int32_t k = 2; k <= hw - 1; ++k) {
      if (Pl[k] < Pl[iu]) iu = k;
      wu = std::min(wu, std::abs(Pl[k]));
    }
    if (-(int64_t)Pl[iu] > 5 * (int64_t)wu) upper = cb - hw + iu + (int32_t)(g >> 4);
  }
  // 23. Lower lid: the strongest brightening below it.
  int32_t lower = cb + rcl;
  {
    int32_t il = hw + 1, wl = std::abs(Pl[hw + 1]);
    for (int32_t k = hw + 2; k <= 2 * hw; ++k) {
      if (Pl[k] > Pl[il]) il = k;
      wl = std::min(wl, std::abs(Pl[k]));
    }
    if ((int64_t)Pl[il] > 5 * (int64_t)wl) lower = cb - hw + il;
  }
  // 24. Lid lines in the image.
  const int64_t K = (side << 10) / 100;
  auto toImage = [&](int32_t u) -> int32_t {
    const int32_t v = R10(u * K);
    switch (orientation) {
      case 0: return (int32_t)(yr + v);
      case 180: return (int32_t)(yr + hr - 1 - v);
      case -90: return (int32_t)(xr + v);
      default: return (int32_t)(xr + wr - 1 - v);
    }
  };
  eye->upperEdge = toImage(upper);
  eye->lowerEdge = toImage(lower);

  FbFreeImage(heap, &crop);
  work->leftBoundary = left;
  work->rightBoundary = right;
  return SFB_OK;
}
