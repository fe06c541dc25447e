// Eye enhancement: the plan of one eye, its feathered mask and the curve blend.
#include "facelib/beautifier/FbEyeEnhance.h"

#include "facelib/beautifier/FbLumaPatch.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Runs of the luma lift: entries i from `first` up to the next run's first get `lift`.
struct LiftRun {
  uint8_t first, lift;
};
// Neighbouring runs differ by exactly one level, so the curve never steps down: 245 + 2 and 246 +
// 1 both give 247. The lift is back to 0 at 252, which keeps i + lift within a byte.
constexpr LiftRun kLumaLift[] = {
    {0, 0},    {4, 1},    {10, 2},   {17, 3},   {24, 4},   {31, 5},   {38, 6},
    {45, 7},   {52, 8},   {61, 9},   {69, 10},  {79, 11},  {91, 12},  {107, 13},
    {149, 12}, {165, 11}, {177, 10}, {187, 9},  {196, 8},  {204, 7},  {211, 6},
    {219, 5},  {226, 4},  {232, 3},  {239, 2},  {246, 1},  {252, 0},
};

// 128 + trunc(gain (i - 128)) with gain = num / den, clamped to 0..255.
constexpr uint8_t Stretch(int i, int num, int den) {
  // Division rather than a shift keeps both sides of 128 symmetric: i = 100 at 6/5 gives -168 / 5
  // = -33, so 95, and i = 156 gives 161.
  const int v = 128 + ((i - 128) * num) / den;  // truncation toward zero
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Curves {
  uint8_t c[3][256];
};
constexpr Curves MakeCurves() {
  Curves t{};
  // Carried from one i to the next, which works because both i and the runs' first entries ascend.
  int run = 0;
  for (int i = 0; i < 256; ++i) {
    while (run + 1 < (int)std::size(kLumaLift) && i >= kLumaLift[run + 1].first) ++run;
    t.c[0][i] = (uint8_t)(i + kLumaLift[run].lift);
    t.c[1][i] = Stretch(i, 6, 5);
    t.c[2][i] = Stretch(i, 5, 4);
  }
  return t;
}
constexpr Curves kCurves = MakeCurves();

// t / 1024 rounded half up, for t >= 0.
constexpr int32_t R10(uint64_t t) { return (int32_t)(((t >> 9) + 1) >> 1); }

// The power of two nearest r (a tie to the smaller); 1 for r = 0.
int32_t NearestPowerOfTwo(int32_t r) {
  if (r <= 0) return 1;
  // The loop stops at the largest power of two not above r; comparing with r / 2 keeps p from
  // overflowing. For r = 6, p ends at 4, and the tie between 4 and 8 goes to 4.
  int32_t p = 1;
  while (p <= r / 2) p *= 2;
  return r - p <= 2 * p - r ? p : 2 * p;
}

// What one call holds; released together on every path.
struct EyeScratch {
  // Images start zeroed and curves null because an early return hands even the unfilled ones to
  // the release calls. A copy of this object would release the same blocks twice.
  FbHeap* heap;
  GT_IMAGE mask{};
  GT_IMAGE patch{};
  uint8_t* curve[3] = {nullptr, nullptr, nullptr};
  explicit EyeScratch(FbHeap* h) : heap(h) {}
  ~EyeScratch() {
    FbFreeImage(heap, &mask);
    FbFreeImage(heap, &patch);
    for (uint8_t* c : curve) FbHeapFree(heap, c);
  }
};

}  // namespace

const uint8_t (&FbEyeEnhanceCurves)[3][256] = kCurves.c;

int32_t FbEyeEnhancePlanOf(const FbBeautifier* fb, const int32_t* box, uint32_t s,
                           FbEyeEnhancePlan* plan) {
  if (!fb || !box || !plan) return SFB_PARTIAL;
  const int32_t Ww = fb->workingWidth, Hw = fb->workingHeight;
  const int32_t Wi = fb->boundWidth, Hi = fb->boundHeight;
  if (Ww <= 0 || Hw <= 0 || Wi <= 0 || Hi <= 0) return SFB_PARTIAL;
  const int32_t x = box[0], y = box[1], w = box[2], h = box[3];
  // The sums are widened to 64 bits so a huge box cannot wrap past the check. The scaling below
  // relies on non-negative values, since it is unsigned.
  if (x < 0 || y < 0 || w < 1 || h < 1 || (int64_t)x + w > Ww || (int64_t)y + h > Hw)
    return SFB_PARTIAL;
  FbEyeEnhancePlan p{};
  // Scales in 1/1024 units: an image 1920 wide over a working width of 640 gives 3072, so x = 100
  // lands on 300.
  const uint64_t sx = ((uint64_t)Wi << 10) / (uint32_t)Ww;
  const uint64_t sy = ((uint64_t)Hi << 10) / (uint32_t)Hw;
  p.X = R10(x * sx);
  p.Y = R10(y * sy);
  p.W = R10(w * sx);
  p.H = R10(h * sy);
  const int32_t m = std::max(p.W, p.H);
  // A quarter of the longer side (256 / 1024): a 100 x 60 eye gets a margin of 25.
  p.margin = std::max(R10((uint64_t)m * 256), 4);
  const int32_t g = p.margin;
  const int32_t Ex = std::max(p.X - g, 0), Ey = std::max(p.Y - g, 0);
  const int32_t Ew = (int32_t)std::min<int64_t>((int64_t)p.W + 2 * g, Wi - Ex) & ~1;
  const int32_t Eh = (int32_t)std::min<int64_t>((int64_t)p.H + 2 * g, Hi - Ey) & ~1;
  p.rect[0] = Ex, p.rect[1] = Ey, p.rect[2] = Ew, p.rect[3] = Eh;

  const int64_t q = ((int64_t)std::max(Wi, Hi) << 8) / std::max(Ww, Hw);
  // Rounds the size ratio to a whole number first: 1920 over 640 gives q = 768, then 3, and the
  // tie between 2 and 4 makes the factor 2.
  p.factor = NearestPowerOfTwo((int32_t)(((q >> 7) + 1) >> 1));
  const int32_t f = p.factor;
  // Exact for factors up to 1024; beyond that k is 0 and the call ends in the empty-mask error
  // below.
  const uint64_t k = 1024 / (uint32_t)f;
  p.maskX = R10(Ex * k);
  p.maskY = R10(Ey * k);
  p.maskW = R10(std::max(Ew, 0) * k) & ~1;
  p.maskH = R10(std::max(Eh, 0) * k) & ~1;
  const int32_t gm = g / f;
  const int32_t ix = std::max(p.maskX + gm, 0), iy = std::max(p.maskY + gm, 0);
  const int32_t iw = std::min(p.maskW - 2 * gm, (int32_t)((uint32_t)Wi / (uint32_t)f) - ix);
  const int32_t ih = std::min(p.maskH - 2 * gm, (int32_t)((uint32_t)Hi / (uint32_t)f) - iy);
  p.inner[0] = ix, p.inner[1] = iy, p.inner[2] = iw, p.inner[3] = ih;
  if (p.maskW == 0 || p.maskH == 0) return SFB_ERR_BAD_ARGUMENT;
  // Each inset is one and a half times the gap between the mask border and the inner box, leaving
  // the feather room on both sides of the box edge. With maskW = 74, a gap of 12 and iw = 50, left
  // and right are 18 and the core is 38 wide.
  p.inset[0] = (3 * (ix - p.maskX)) / 2;
  p.inset[1] = (3 * (p.maskW - (ix - p.maskX) - iw)) / 2;
  p.inset[2] = (3 * (iy - p.maskY)) / 2;
  p.inset[3] = (3 * (p.maskH - (iy - p.maskY) - ih)) / 2;
  p.featherWindow = (uint32_t)(std::max(std::max(iw, ih), 0) / 4) | 1u;
  // The two cases meet at m = 60, where 60 / 12 is also 5; m = 100 gives 8, made odd as 9.
  p.patchWindow = m < 60 ? 5u : (uint32_t)(m / 12) | 1u;
  // Wider rectangles raise the value and strength lowers it: Ew = 150 in a 1920-pixel image at s =
  // 255 gives 6 + 219 - 70 = 155.
  p.boost = (uint32_t)((Ew * 80) / std::max(Wi, Hi) + 219 - (int32_t)(s * 70) / 255);
  *plan = p;
  return SFB_OK;
}

int32_t FbEnhanceEye(FbBeautifier* fb, const int32_t* box) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t s = fb->config.strength[FB_EFFECT_EYE_ENHANCE];
  FbEyeEnhancePlan p;
  const int32_t planned = FbEyeEnhancePlanOf(fb, box, s, &p);
  if (planned != SFB_OK) return planned;

  EyeScratch scratch(fb->heap);
  const int32_t mw = p.maskW, mh = p.maskH;
  const int32_t L = p.inset[0], R = p.inset[1], T = p.inset[2], B = p.inset[3];
  // Must come before the fill below, where a negative core width would turn into an enormous
  // memset length. The 97 lets FbEnhanceEyes go on to the next eye.
  if (mw - L <= R || mh - T - B <= 0) return SFB_PARTIAL;
  // The solid core, feathered at 1/f of the image resolution.
  if (FbAllocImage(fb->heap, &scratch.mask, (uint32_t)mw, (uint32_t)mh, GT_FORMAT_GRAY8) !=
      SFB_OK)
    return SFB_ERR_NO_MEMORY;
  uint8_t* mask = scratch.mask.plane[0].data;
  const uint32_t ms = scratch.mask.plane[0].stride;
  for (int32_t r = 0; r < mh; ++r) {
    uint8_t* row = mask + (size_t)r * ms;
    std::memset(row, 0, (size_t)mw);
    if (r >= T && r < mh - B) std::memset(row + L, 255, (size_t)(mw - R - L));
  }
  const int32_t whole[4] = {0, 0, mw, mh};
  int32_t rc = FbBoxFilter(fb, &scratch.mask, whole, p.featherWindow, 4);
  if (rc != SFB_OK) return rc;
  // Taken before the blend, which changes the pixels of this same rectangle.
  rc = FbBlurredLumaPatch(fb, p.rect, p.patchWindow, &scratch.patch);
  if (rc != SFB_OK) return rc;

  // The constant curves mixed with the identity by s / 256.
  const int32_t a = 16 * (int32_t)s;
  for (int k = 0; k < 3; ++k) {
    scratch.curve[k] = FbHeapAllocArray<uint8_t>(fb->heap, 256);
    if (!scratch.curve[k]) return SFB_ERR_NO_MEMORY;
    for (int i = 0; i < 256; ++i)
      scratch.curve[k][i] = (uint8_t)((FbEyeEnhanceCurves[k][i] * a + i * (4096 - a)) >> 12);
  }
  // The blend reads the mask as one run of mw bytes per row.
  if (ms != (uint32_t)mw) return SFB_ERR_BAD_ARGUMENT;
  // Runs last, so running out of memory in the steps above leaves the image as it was.
  return FbBlendCurvesMasked(&fb->bound, &scratch.patch, p.rect, scratch.curve[0],
                             scratch.curve[1], scratch.curve[2], mask, (uint32_t)mw,
                             (uint32_t)mh, p.boost);
}

int32_t FbEnhanceEyes(FbBeautifier* fb) {
  if (!fb || !fb->work || fb->workCount <= 0) return SFB_PARTIAL;
  int32_t status = SFB_PARTIAL;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    const FbBox& e1 = w.face.eye1;
    const FbBox& e2 = w.face.eye2;
    if (!w.inUse || e1.w == 0 || e1.h == 0 || e2.w == 0 || e2.h == 0) continue;
    for (const FbBox* e : {&e1, &e2}) {
      const int32_t box[4] = {e->x, e->y, e->w, e->h};
      // Eyes are processed in turn on the same image, so where two rectangles overlap the later
      // eye starts from the earlier one's output. An error return does not undo eyes already
      // enhanced.
      const int32_t rc = FbEnhanceEye(fb, box);
      if (rc == SFB_OK) status = SFB_OK;  // one enhanced eye is a success
      else if (rc != SFB_PARTIAL) return rc;
    }
  }
  return status;
}
