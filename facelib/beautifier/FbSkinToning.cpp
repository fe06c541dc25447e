// Skin toning: the skin map, its shaping by mode, the curves of the toning types and
// the masked application of the curves to the bound image.
#include "facelib/beautifier/FbSkinToning.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/FbMaskedCurve.h"
#include "facelib/beautifier/FbSkinMask.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbResample.h"
#include "facelib/retouch/FbSkinColour.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kLargestSide = 32767;  // the skin map's sizes are kept in 16 bits

// t / 1024 rounded half up (arithmetic shift, so a negative t rounds down).
int64_t R10(int64_t t) { return ((t >> 9) + 1) >> 1; }

// blend(T, a): i (4096 - a) / 4096 + T[i] a / 4096, truncated toward zero; a above 4096
// carries the curve past T. Held to 0..255.
void Blend(const uint8_t T[256], int64_t a, uint8_t out[256]) {
  for (int64_t i = 0; i < 256; ++i) {
    const int64_t v = (i * (4096 - a) + (int64_t)T[i] * a) / 4096;
    out[i] = (uint8_t)std::clamp<int64_t>(v, 0, 255);
  }
}

void Identity(uint8_t out[256]) {
  for (int i = 0; i < 256; ++i) out[i] = (uint8_t)i;
}

// Type 5: each chroma value pulled toward the target k by w5, inside the band between
// C12 and C11 whose width grows with the colour's saturation c (0..3200).
void ColourCurve(int64_t k, int64_t w5, int64_t c, uint8_t out[256]) {
  const FbSkinToningTables& t = FbSkinToningCurves;
  for (int64_t i = 0; i < 256; ++i) {
    const int64_t tgt = (k * w5 + i * (4096 - w5)) >> 12;
    const int64_t u = (uint8_t)(((int64_t)t.c11[i] * c + i * (3200 - c)) / 3200);
    const int64_t v = (uint8_t)(((int64_t)t.c12[i] * c + i * (3200 - c)) / 3200);
    out[i] = (uint8_t)std::min(u, std::max(v, tgt));
  }
}

// The images one call makes; all are released, and the beautifier's analysis and
// scratch records given back as they were, whatever way the call ends.
struct Work {
  FbBeautifier* fb;
  GT_IMAGE savedAnalysis, savedScratch;
  uint32_t savedOwned;
  GT_IMAGE analysis{};
  uint8_t* mask = nullptr;   // work mask, mw x mh
  uint8_t* means = nullptr;  // mode 2: the local means of the skin map
  explicit Work(FbBeautifier* b)
      : fb(b), savedAnalysis(b->analysis), savedScratch(b->scratch[0]),
        savedOwned(b->analysisOwned) {
    fb->scratch[0] = GT_IMAGE{};
  }
  ~Work() {
    FbHeap* heap = fb->heap;
    FbHeapFree(heap, means);
    FbHeapFree(heap, mask);
    FbFreeImage(heap, &fb->scratch[0]);
    FbFreeImage(heap, &analysis);
    fb->scratch[0] = savedScratch;
    fb->analysis = savedAnalysis;
    fb->analysisOwned = savedOwned;
  }
  GT_IMAGE& map() { return fb->scratch[0]; }
};

// A grey mw x mh image over a buffer of the work (stride mw), for the box filter.
GT_IMAGE GreyView(uint8_t* data, int32_t w, int32_t h) {
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = w;
  g.height = h;
  g.plane[0].data = data;
  g.plane[0].stride = (uint32_t)w;
  return g;
}

bool Counts(const FbWorkFace& w) { return w.inUse && w.isFace; }

uint32_t LongerSide(const FbWorkFace& w) {
  return (uint32_t)std::max(std::max(w.face.box.w, w.face.box.h), 0);
}

// Mode 2, step 2: the middle two thirds of each face's width, its height less a
// ninth of its width at the bottom, cleared in the protection mask.
void ClearFaceInteriors(const FbBeautifier* fb, const FbSkinToningPlan& p, int32_t Mw,
                        uint8_t* mask) {
  const int64_t q = ((int64_t)std::max(p.mw, p.mh) << 10) / Mw;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!Counts(w)) continue;
    const FbBox& b = w.face.box;
    const int64_t fw = R10(b.w * q), fh = R10(b.h * q);
    const int64_t c = fw / 3, cw = fw - c, rows = fh - cw / 6;
    if (rows <= 0) continue;
    const int64_t r0 = R10(b.y * q), c0 = R10(b.x * q) + (c >> 1);
    const int64_t y0 = std::max<int64_t>(r0, 0), y1 = std::min<int64_t>(r0 + rows, p.mh);
    const int64_t x0 = std::max<int64_t>(c0, 0), x1 = std::min<int64_t>(c0 + cw, p.mw);
    for (int64_t y = y0; y < y1; ++y)
      if (x1 > x0) std::memset(mask + y * p.mw + x0, 0, (size_t)(x1 - x0));
  }
}

// Mode 2: tone all skin, but keep the inside of each face sharp by blending the map
// toward its local mean where the protection mask is high.
int32_t ShapeAllSkin(FbBeautifier* fb, Work& wk, const FbSkinToningPlan& p, int32_t Mw) {
  const size_t n = (size_t)p.mw * (size_t)p.mh;
  std::memset(wk.mask, 255, n);
  ClearFaceInteriors(fb, p, Mw, wk.mask);
  GT_IMAGE maskImage = GreyView(wk.mask, p.mw, p.mh);
  int32_t rc = FbBoxFilter(fb, &maskImage, nullptr, p.maskWindow, (int32_t)p.maskPasses);
  if (rc != SFB_OK) return rc;
  // The local means are one box-filter pass over a copy of the unblended map.
  wk.means = FbHeapAllocArray<uint8_t>(fb->heap, n);
  if (!wk.means) return SFB_ERR_NO_MEMORY;
  GT_IMAGE& map = wk.map();
  std::memcpy(wk.means, map.plane[0].data, n);
  GT_IMAGE meanImage = GreyView(wk.means, p.mw, p.mh);
  if ((rc = FbBoxFilter(fb, &meanImage, nullptr, p.blendWindow, 1)) != SFB_OK) return rc;
  uint8_t* m = map.plane[0].data;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t a = wk.mask[k];
    m[k] = (uint8_t)(((m[k] * (255 - a) + wk.means[k] * a) * 257 + 32639) >> 16);
  }
  return SFB_OK;
}

// Mode 1: tone only the faces and their surroundings. region receives the part of the
// map to tone.
int32_t ShapeAroundFaces(FbBeautifier* fb, Work& wk, const FbSkinToningPlan& p, bool anyFace,
                         int32_t region[4]) {
  const size_t n = (size_t)p.mw * (size_t)p.mh;
  GT_IMAGE& map = wk.map();
  region[0] = region[1] = 0;
  region[2] = p.mw;
  region[3] = p.mh;
  if (!anyFace) return FbBoxFilter(fb, &map, nullptr, p.noFaceWindow, 1);

  std::memset(wk.mask, 0, n);
  const FbFormatInfo* f = FbFormatInfoOf(fb->bound.format);
  const uint32_t xs = f ? f->xShift : 0, ys = f ? f->yShift : 0;
  const int32_t sx = (int32_t)(((int64_t)p.mw << 10) / fb->workingWidth);
  const int32_t sy = (int32_t)(((int64_t)p.mh << 10) / fb->workingHeight);
  int64_t left = p.mw, top = p.mh, right = 0, bottom = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!Counts(w)) continue;
    int32_t r[4];
    FbSkinToningFaceRect(w.face.box, w.face.roll, w.face.profileAngle, sx, sy, p.mw, p.mh, xs, ys, r);
    left = std::min<int64_t>(left, r[0]);
    top = std::min<int64_t>(top, r[1]);
    right = std::max<int64_t>(right, (int64_t)r[0] + r[2]);
    bottom = std::max<int64_t>(bottom, (int64_t)r[1] + r[3]);
    if (r[2] <= 0 || r[3] <= 0) continue;
    // The origin is never negative; the extent is already clipped at the far edges.
    for (int64_t y = r[1]; y < (int64_t)r[1] + r[3]; ++y)
      std::memset(wk.mask + y * p.mw + r[0], 255, (size_t)r[2]);
  }
  GT_IMAGE maskImage = GreyView(wk.mask, p.mw, p.mh);
  const int32_t rc = FbBoxFilter(fb, &maskImage, nullptr, p.maskWindow, (int32_t)p.maskPasses);
  if (rc != SFB_OK) return rc;
  if (right > left && bottom > top) {
    const int64_t g = p.margin;
    const int64_t x0 = std::max<int64_t>(left - g, 0), y0 = std::max<int64_t>(top - g, 0);
    const int64_t x1 = std::min<int64_t>(right + g, p.mw), y1 = std::min<int64_t>(bottom + g, p.mh);
    if (x1 > x0 && y1 > y0) {
      region[0] = (int32_t)x0;
      region[1] = (int32_t)y0;
      region[2] = (int32_t)(x1 - x0);
      region[3] = (int32_t)(y1 - y0);
    }
  }
  uint8_t* m = map.plane[0].data;
  for (size_t k = 0; k < n; ++k) m[k] = (uint8_t)((m[k] * wk.mask[k]) >> 8);
  return SFB_OK;
}

int32_t Run(FbBeautifier* fb, Work& wk) {
  const FbEffectSettings& cfg = fb->config;
  const uint32_t s = cfg.strength[FB_EFFECT_SKIN_TONING];
  const uint32_t type = cfg.toningType;
  FbHeap* heap = fb->heap;
  GT_IMAGE& bound = fb->bound;
  const int32_t W = bound.width, H = bound.height;
  const int32_t Ww = fb->workingWidth, Hw = fb->workingHeight;
  const int32_t Mw = std::max(Ww, Hw);

  // The largest face (records that are in use and are faces).
  uint32_t F0 = 0;
  const FbWorkFace* largest = nullptr;
  for (int32_t i = 0; i < fb->workCount && fb->work; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!Counts(w)) continue;
    if (LongerSide(w) > F0) F0 = LongerSide(w), largest = &w;
  }
  const bool anyFace = F0 != 0;
  if (!anyFace && (cfg.flags & 1) == 0) return SFB_PARTIAL;

  // A settings record the configuration would have refused.
  if (type < FB_TONING_LIGHTEN || type > FB_TONING_COLOUR || cfg.toningMode < 1 ||
      cfg.toningMode > 2)
    return SFB_ERR_BAD_ARGUMENT;
  FbSkinToningPlan plan;
  int32_t rc = FbSkinToningPlanFor(Ww, Hw, W, H, F0, cfg.toningMode, type, &plan);
  if (rc != SFB_OK) return rc;

  // 1. The analysis image.
  rc = FbResampleImage(heap, &bound, (uint32_t)fb->analysisWidth, (uint32_t)fb->analysisHeight,
                       &wk.analysis);
  if (rc != SFB_OK) {
    wk.analysis = GT_IMAGE{};
    return rc;
  }
  if (fb->analysisWidth >= W) {
    fb->analysisWidth = W;
    fb->analysisHeight = H;
  }
  fb->analysis = wk.analysis;
  fb->analysisOwned = 0;  // released by this section

  // 2. The skin map, zeroed.
  const size_t n = (size_t)plan.mw * (size_t)plan.mh;
  uint8_t* mapData = FbHeapAllocArray<uint8_t>(heap, n);
  if (!mapData) return SFB_ERR_NO_MEMORY;
  std::memset(mapData, 0, n);
  wk.map() = GreyView(mapData, plan.mw, plan.mh);

  // 3. The skin model: the largest face's, or the default one.
  uint64_t meanY12 = 0, sat12 = 0;
  rc = FbSkinMaskForFace(fb, anyFace ? largest : nullptr, &meanY12, &sat12);
  if (rc != SFB_OK) return rc;

  // 4. The work mask.
  wk.mask = FbHeapAllocArray<uint8_t>(heap, n);
  if (!wk.mask) return SFB_ERR_NO_MEMORY;

  // 6. Smoothing.
  GT_IMAGE& map = wk.map();
  if ((rc = FbBoxFilter(fb, &map, nullptr, plan.smoothWindow[0], 1)) != SFB_OK) return rc;
  if ((rc = FbBoxFilter(fb, &map, nullptr, plan.smoothWindow[1], 1)) != SFB_OK) return rc;

  // 7. Shape by mode.
  int32_t region[4] = {0, 0, plan.mw, plan.mh};
  rc = plan.mode == 2 ? ShapeAllSkin(fb, wk, plan, Mw)
                      : ShapeAroundFaces(fb, wk, plan, anyFace, region);
  if (rc != SFB_OK) return rc;
  FbHeapFree(heap, wk.means);
  wk.means = nullptr;
  FbHeapFree(heap, wk.mask);
  wk.mask = nullptr;

  // 8, 9. The curves, applied under the map.
  uint8_t curveY[256], curveCb[256], curveCr[256];
  rc = FbSkinToningBuildCurves(type, s, meanY12, sat12, cfg.toningCb, cfg.toningCr, curveY,
                               curveCb, curveCr);
  if (rc != SFB_OK) return rc;
  return FbApplyToneCurves(&bound, region, curveY, curveCb, curveCr, map.plane[0].data,
                           (uint32_t)plan.mw, (uint32_t)plan.mh);
}

}  // namespace

int32_t FbSkinToningPlanFor(int32_t Ww, int32_t Hw, int32_t W, int32_t H, uint32_t F0,
                            uint32_t storedMode, uint32_t type, FbSkinToningPlan* plan) {
  if (!plan || Ww <= 0 || Hw <= 0 || W <= 0 || H <= 0 || W > kLargestSide || H > kLargestSide)
    return SFB_ERR_BAD_ARGUMENT;
  FbSkinToningPlan p{};
  p.mw = W >> 3;
  p.mh = H >> 3;
  if (p.mw == 0 || p.mh == 0) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t Mw = (uint32_t)std::max(Ww, Hw);
  p.mode = storedMode;
  if (F0 == 0) {
    p.F0 = Mw / 5;
  } else {
    p.F0 = F0;
    if (type == FB_TONING_COLOUR) p.mode = 1;
    if ((10 * (uint64_t)Mw) / F0 <= 25) p.mode = 2;
  }
  p.F = (uint32_t)(((uint64_t)p.F0 * (uint32_t)p.mw) / (uint32_t)Ww);
  p.smoothWindow[0] = p.F / 12 > 3 ? p.F / 12 : 3;
  p.smoothWindow[1] = p.F >> 4;
  if (p.mode == 2) {
    p.maskWindow = std::max<uint32_t>(p.F >> 3, 3);
    p.maskPasses = 2;
    p.blendWindow = p.maskWindow | 1;
  } else {
    p.maskWindow = p.F / 4 > 3 ? p.F / 4 : 3;
    p.maskPasses = 3;
    p.margin = std::max<uint32_t>((3 * p.F) >> 3, 3);
    p.noFaceWindow = std::max<uint32_t>(p.F >> 3, 3);
  }
  *plan = p;
  return SFB_OK;
}

void FbSkinToningFaceRect(const FbBox& box, int32_t roll, int32_t profile, int32_t sx,
                          int32_t sy, int32_t mw, int32_t mh, uint32_t xShift, uint32_t yShift,
                          int32_t rect[4]) {
  const int64_t Xf = R10((int64_t)box.x * sx), Yf = R10((int64_t)box.y * sy);
  const int64_t Wf = R10((int64_t)box.w * sx), Hf = R10((int64_t)box.h * sy);
  // Roll to a table index; the tables cover 0..375 degrees.
  int64_t rho = roll % 360;
  if (rho < 0) rho += 360;
  const size_t a = (size_t)((rho + 4) / 5);
  const int64_t cs = FbCos5PercentTable[a], sn = FbSin5PercentTable[a];
  const int64_t dy = std::llabs(((Hf / 4) * cs) / 100), dx = std::llabs(((Wf / 4) * sn) / 100);
  const int64_t pd = (profile == 45 || profile == 90) ? 1 : (profile == -45 || profile == -90) ? -1 : 0;
  const int64_t oy = (((pd * Hf) / 8) * sn) / 100, ox = (((pd * Wf) / 8) * cs) / 100;
  const int64_t extra = Wf < 12 ? 3 : 0;
  int64_t row0 = std::max<int64_t>(Yf + oy - dy - extra, 0);
  int64_t col0 = std::max<int64_t>(Xf + ox - dx - extra, 0);
  int64_t rows = std::min<int64_t>(Hf + 2 * dy + 2 * extra, mh - row0);
  int64_t cols = std::min<int64_t>(Wf + 2 * dx + 2 * extra, mw - col0);
  if (xShift) col0 &= ~(int64_t)1, cols &= ~(int64_t)1;
  if (yShift) row0 &= ~(int64_t)1, rows &= ~(int64_t)1;
  const auto clamp32 = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
  rect[0] = clamp32(col0);
  rect[1] = clamp32(row0);
  rect[2] = clamp32(cols);
  rect[3] = clamp32(rows);
}

int32_t FbSkinToningBuildCurves(uint32_t type, uint32_t strength, uint64_t meanY12,
                                uint64_t sat12, uint8_t cb, uint8_t cr, uint8_t curveY[256],
                                uint8_t curveCb[256], uint8_t curveCr[256]) {
  if (!curveY || !curveCb || !curveCr || type < FB_TONING_LIGHTEN || type > FB_TONING_COLOUR)
    return SFB_ERR_BAD_ARGUMENT;
  const FbSkinToningTables& t = FbSkinToningCurves;
  const int64_t s = std::min<uint32_t>(strength, 255);
  const int64_t m = std::min<int64_t>((int64_t)(((meanY12 >> 11) + 1) >> 1), 255);
  const int64_t sat = (int64_t)std::min<uint64_t>(((sat12 >> 11) + 1) >> 1, 1u << 30);
  uint8_t y[256], b[256], r[256];
  switch (type) {
    case FB_TONING_LIGHTEN: {
      const int64_t w1 = 16 * std::min<int64_t>(s + 30, 255);
      const int64_t d = ((((int64_t)t.w1[m / 10] << 12) / 10) * w1) >> 12;
      Blend(t.c1, d, y);
      Blend(t.c2, w1, b);
      Blend(t.c3, w1, r);
      break;
    }
    case FB_TONING_DESATURATE: {
      const int64_t w = 16 * s;
      Blend(t.c7, w, y);
      const int64_t w2 = (w * 4915) >> 12;  // 1.2 w
      Blend(t.c2, w2, b);
      Blend(t.c3, w2, r);
      break;
    }
    case FB_TONING_SATURATE: {
      const int64_t w = 16 * s;
      Blend(t.c4, w, y);
      Blend(t.c5, w, b);
      Blend(t.c6, w, r);
      break;
    }
    case FB_TONING_DARKEN: {
      const int64_t w = 16 * s;
      const int64_t d = ((((int64_t)t.w2[m / 10] << 12) / 10) * w) >> 12;
      Blend(t.c8, d, y);
      if (sat <= 600) {
        const int64_t k = std::max<int64_t>(sat, 200);
        const int64_t e = (-5 * k) / 2 + 1700;
        Blend(t.c6, (((e << 12) / 1000) * w) >> 12, r);
        if (k <= 399) Blend(t.c6, (((((9 * e) / 10) << 12) / 1000) * w) >> 12, b);
        else Blend(t.c9, (w * 2703) >> 12, b);
      } else {
        Blend(t.c10, w, b);
        Blend(t.c9, w, r);
      }
      break;
    }
    default: {  // FB_TONING_COLOUR
      Identity(y);
      const int64_t w5 = (s * 2728) >> 8;
      const int64_t dcb = (int64_t)cb - 128, dcr = (int64_t)cr - 128;
      const int64_t c = std::min<int64_t>(dcb * dcb + dcr * dcr, 3200);
      ColourCurve(cb, w5, c, b);
      ColourCurve(cr, w5, c, r);
      break;
    }
  }
  std::memcpy(curveY, y, 256);
  std::memcpy(curveCb, b, 256);
  std::memcpy(curveCr, r, 256);
  return SFB_OK;
}

int32_t FbSkinToning(FbBeautifier* fb) {
  if (!fb || !fb->heap) return SFB_ERR_BAD_ARGUMENT;
  if (fb->config.strength[FB_EFFECT_SKIN_TONING] == 0) return SFB_STATUS_NOT_REQUESTED;
  if (!FbImageUsable(&fb->bound) || fb->workingWidth <= 0 || fb->workingHeight <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  // A layout whose skin colours or samples this section cannot read is not toned.
  if (!FbSkinFormatSupported(fb->bound.format)) return SFB_PARTIAL;
  Work wk(fb);
  return Run(fb, wk);
}
