#include "facelib/beautifier/FbBlush.h"

#include "facelib/beautifier/FbColourBlend.h"
#include "facelib/beautifier/FbSkinMask.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbResample.h"
#include "facelib/retouch/FbSkinColour.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kFamily422 = 2, kFamily420 = 3;
constexpr int32_t kFeatherPasses = 4;

// t / 1024 rounded half up, with arithmetic shifts (so also for negative t).
int64_t R10(int64_t t) { return ((t >> 9) + 1) >> 1; }

int32_t Sat32(__int128 v) {
  return (int32_t)std::clamp<__int128>(v, INT32_MIN, INT32_MAX);
}

bool HasBox(const FbBox& b) { return b.w != 0 && b.h != 0; }

// A face that gets blush: a face record in use (the skin regions that smoothing appends
// are not faces) with both eye boxes, inside the working image.
bool Qualifies(const FbBeautifier* fb, const FbWorkFace& w) {
  if (!w.inUse || !w.isFace || !HasBox(w.face.eye1) || !HasBox(w.face.eye2)) return false;
  return FbCheckFaceGeometry(&w.face.box, &w.face.eye1, &w.face.eye2, fb->workingWidth,
                             fb->workingHeight);
}

const FbFaceAnalysis* RecordOf(const FbBeautifier* fb, int32_t id) {
  if (!fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id && !FbAnalysisIsFree(fb->analyses[i]))
      return &fb->analyses[i];
  return nullptr;
}

// The cheek-mask scale of a face whose width is `faceWidth` bound-image pixels:
// ((faceWidth / p) << 10) / S, 0 without a reference width.
int64_t CheekScale(int64_t faceWidth, int32_t p, int32_t refWidth) {
  if (refWidth <= 0) return 0;
  return ((faceWidth / p) << 10) / refWidth;
}

uint8_t* Row(GT_IMAGE& g, int32_t y) { return g.plane[0].data + (size_t)y * g.plane[0].stride; }

int32_t AllocGrey(FbHeap* heap, GT_IMAGE* out, int32_t w, int32_t h) {
  *out = GT_IMAGE{};
  if (w <= 0 || h <= 0) return SFB_ERR_BAD_ARGUMENT;
  if (FbAllocImage(heap, out, (uint32_t)w, (uint32_t)h, GT_FORMAT_GRAY8) != SFB_OK) {
    *out = GT_IMAGE{};
    return SFB_ERR_NO_MEMORY;
  }
  for (int32_t y = 0; y < h; ++y) std::memset(Row(*out, y), 0, (size_t)w);
  return SFB_OK;
}

// Stretches the mask's values to 0..255 (a uniform mask stays as it is).
void Stretch(GT_IMAGE& m) {
  uint8_t mn = 255, mx = 0;
  for (int32_t y = 0; y < m.height; ++y) {
    const uint8_t* r = Row(m, y);
    for (int32_t x = 0; x < m.width; ++x) mn = std::min(mn, r[x]), mx = std::max(mx, r[x]);
  }
  if (mn >= mx) return;
  const int32_t range = mx - mn;
  for (int32_t y = 0; y < m.height; ++y) {
    uint8_t* r = Row(m, y);
    for (int32_t x = 0; x < m.width; ++x) r[x] = (uint8_t)((r[x] - mn) * 255 / range);
  }
}

// Each cheek-mask pixel weighted by the skin-map pixel whose rx x ry block covers it.
void LimitToSkin(GT_IMAGE& mask, GT_IMAGE& skin) {
  const int32_t rx = mask.width / skin.width, ry = mask.height / skin.height;
  if (rx <= 0 || ry <= 0) return;
  const int32_t xe = std::min(mask.width, skin.width * rx);
  const int32_t ye = std::min(mask.height, skin.height * ry);
  for (int32_t y = 0; y < ye; ++y) {
    uint8_t* r = Row(mask, y);
    const uint8_t* s = Row(skin, y / ry);
    for (int32_t x = 0; x < xe; ++x) r[x] = (uint8_t)((r[x] * s[x / rx]) >> 8);
  }
}

// Whether the blend can change anything in rect: the planar layouts work on the
// rectangle aligned to multiples of 8 (its far end rounded down), which may be empty
// for a rectangle in the last few columns or rows.
bool BlendReaches(const GT_IMAGE& image, const FbBlushRect& r) {
  if (r.w <= 0 || r.h <= 0) return false;
  const FbFormatInfo* f = FbFormatInfoOf(image.format);
  if (f && f->layout == FbLayout::PackedPairs) return true;
  const int64_t x0 = r.x & ~7, y0 = r.y & ~7;
  const int64_t x1 = std::min<int64_t>(image.width & ~7, ((int64_t)r.x + r.w + 1) & ~7);
  const int64_t y1 = std::min<int64_t>(image.height & ~7, ((int64_t)r.y + r.h + 1) & ~7);
  return x1 > x0 && y1 > y0;
}

// What the section holds; released, and the beautifier's analysis record put back,
// whatever way it leaves.
struct Held {
  FbBeautifier* fb;
  GT_IMAGE savedAnalysis;
  uint32_t savedOwned;
  GT_IMAGE copy{}, mask{};
  FbBlushRect* rects = nullptr;
  uint8_t* tables[3] = {nullptr, nullptr, nullptr};
  explicit Held(FbBeautifier* b) : fb(b), savedAnalysis(b->analysis), savedOwned(b->analysisOwned) {
    fb->scratch[0] = GT_IMAGE{};
  }
  void ReleaseCopy() {
    FbFreeImage(fb->heap, &copy);
    copy = GT_IMAGE{};
    fb->analysis = savedAnalysis;
    fb->analysisOwned = savedOwned;
  }
  ~Held() {
    FbHeap* heap = fb->heap;
    for (uint8_t* t : tables) FbHeapFree(heap, t);
    FbHeapFree(heap, rects);
    FbFreeImage(heap, &mask);
    FbFreeImage(heap, &fb->scratch[0]);
    fb->scratch[0] = GT_IMAGE{};
    ReleaseCopy();
  }
};

}  // namespace

int32_t FbBlushReduction(int32_t width, int32_t height) {
  const int64_t m = std::max(width, height);
  const int64_t q = m > 640 ? (m << 8) / 640 : 256;
  const int64_t r = ((q >> 7) + 1) >> 1;
  if (r <= 0) return 1;
  int64_t p0 = 1;
  while (p0 * 2 <= r) p0 *= 2;
  return (int32_t)(r - p0 > 2 * p0 - r ? 2 * p0 : p0);
}

FbBlushSizes FbBlushSizesFor(int32_t width, int32_t height, uint32_t format) {
  FbBlushSizes s{};
  s.p = FbBlushReduction(width, height);
  const uint32_t family = GT_FORMAT_FAMILY(format);
  const bool evenW = family == kFamily422 || family == kFamily420, evenH = family == kFamily420;
  auto sized = [&](int32_t v, int32_t d, bool even) {
    const int32_t r = v > 0 ? v / d : 0;
    return even ? r & ~1 : r;
  };
  s.mapWidth = sized(width, 2 * s.p, evenW);
  s.mapHeight = sized(height, 2 * s.p, evenH);
  s.maskWidth = sized(width, s.p, evenW);
  s.maskHeight = sized(height, s.p, evenH);
  return s;
}

void FbBlushScaleRect(const int32_t in[4], int64_t k, int32_t out[4]) {
  for (int i = 0; i < 4; ++i) {
    const __int128 t = (__int128)in[i] * k;
    out[i] = Sat32(((t >> 9) + 1) >> 1);
  }
}

void FbBlushWindows(int32_t maxCheek, uint32_t* first, uint32_t* second) {
  const int64_t a = (int64_t)10 * maxCheek / 22, b = (int64_t)maxCheek / 9;
  *first = a > 4 ? (uint32_t)std::min<int64_t>(a, UINT32_MAX) : 5;
  *second = b > 2 ? (uint32_t)std::min<int64_t>(b, UINT32_MAX) : 3;
}

void FbBlushMergeRects(FbBlushRect* r, int32_t n) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (int32_t i = 0; i < n && !merged; ++i) {
      if (!r[i].valid) continue;
      for (int32_t j = i + 1; j < n && !merged; ++j) {
        if (!r[j].valid) continue;
        FbBlushRect& a = r[i];
        FbBlushRect& b = r[j];
        const int64_t ax1 = (int64_t)a.x + a.w, bx1 = (int64_t)b.x + b.w;
        const int64_t ay1 = (int64_t)a.y + a.h, by1 = (int64_t)b.y + b.h;
        if (std::max(a.x, b.x) > std::min(ax1, bx1) || std::max(a.y, b.y) > std::min(ay1, by1))
          continue;
        // The union, its right and bottom the larger inclusive edges.
        const int32_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
        const int64_t right = std::max(ax1, bx1) - 1, bottom = std::max(ay1, by1) - 1;
        const FbBlushRect u{left, top, (int32_t)(right - left + 1), (int32_t)(bottom - top + 1), 1};
        const bool keepI = (int64_t)a.w * a.h > (int64_t)b.w * b.h;
        (keepI ? a : b) = u;
        (keepI ? b : a).valid = 0;
        merged = true;
      }
    }
  }
}

void FbBlushTables(uint8_t strength, const uint8_t colour[3], uint8_t luma[256], uint8_t cb[256],
                   uint8_t cr[256]) {
  const int32_t a = ((int32_t)strength << 12) / 380, ay = a / 2;
  const int32_t yt = std::max<int32_t>(colour[0], 50);
  for (int32_t i = 0; i < 256; ++i) {
    cb[i] = (uint8_t)((colour[1] * a + i * (4096 - a)) >> 12);
    cr[i] = (uint8_t)((colour[2] * a + i * (4096 - a)) >> 12);
    luma[i] = (uint8_t)((yt * ay + i * (4096 - ay)) >> 12);
  }
}

int32_t FbBlush(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const uint8_t strength = fb->config.strength[FB_EFFECT_BLUSH];
  if (strength == 0) return SFB_PARTIAL;
  // 1. Nothing to work on.
  if (!fb->work || fb->workCount <= 0) return SFB_PARTIAL;
  GT_IMAGE& bound = fb->bound;
  if (!FbSkinFormatSupported(bound.format)) return SFB_PARTIAL;
  if (!FbImageUsable(&bound) || !FbImageRecordFits(&bound) || fb->workingWidth <= 0 ||
      fb->workingHeight <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = fb->heap;
  const int32_t W = bound.width, H = bound.height;
  const int32_t Ww = fb->workingWidth;
  const uint32_t family = GT_FORMAT_FAMILY(bound.format);

  // 2. Sizes.
  const FbBlushSizes z = FbBlushSizesFor(W, H, bound.format);
  const int32_t p = z.p;
  if (z.mapWidth <= 0 || z.mapHeight <= 0 || z.maskWidth <= 0 || z.maskHeight <= 0)
    return SFB_ERR_BAD_ARGUMENT;

  Held held(fb);
  // 3. The skin map from the face with the largest box.
  int32_t rc = FbResampleImage(heap, &bound, (uint32_t)z.mapWidth, (uint32_t)z.mapHeight, &held.copy);
  if (rc != SFB_OK) {
    held.copy = GT_IMAGE{};
    return rc;
  }
  fb->analysis = held.copy;
  fb->analysisOwned = 0;
  if ((rc = AllocGrey(heap, &fb->scratch[0], z.mapWidth, z.mapHeight)) != SFB_OK) return rc;
  const FbWorkFace* model = nullptr;
  int64_t largest = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!w.inUse || !w.isFace || w.face.box.w <= 0 || w.face.box.h <= 0) continue;
    const int64_t area = (int64_t)w.face.box.w * w.face.box.h;
    if (area > largest) largest = area, model = &w;
  }
  if (model) rc = FbSkinMaskForFace(fb, model, nullptr, nullptr);
  held.ReleaseCopy();
  if (rc != SFB_OK) return rc;

  // 4. Faces that get blush.
  bool any = false;
  for (int32_t i = 0; i < fb->workCount && !any; ++i) any = Qualifies(fb, fb->work[i]);
  if (!any) return SFB_PARTIAL;

  // 5. The cheek mask: the cheek rectangles of every face, filled.
  GT_IMAGE& mask = held.mask;
  const int32_t cw = z.maskWidth, ch = z.maskHeight;
  if ((rc = AllocGrey(heap, &mask, cw, ch)) != SFB_OK) return rc;
  const int64_t sc = ((int64_t)W << 10) / Ww;
  int32_t maxCheek = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!Qualifies(fb, w)) continue;
    const FbFaceAnalysis* a = RecordOf(fb, w.face.id);
    if (!a || !a->cheeksPresent) continue;
    const int64_t k = CheekScale(R10((int64_t)w.face.box.w * sc), p, a->faceWidthCheeks);
    for (const auto& cheek : a->cheek) {
      int32_t c[4];
      FbBlushScaleRect(cheek, k, c);
      maxCheek = std::max({maxCheek, c[2], c[3]});
      const int32_t x0 = std::clamp(c[0], 0, cw - 1), y0 = std::clamp(c[1], 0, ch - 1);
      const int32_t fw = std::max(0, std::min(c[2], cw - x0));
      const int32_t fh = std::max(0, std::min(c[3], ch - y0));
      for (int32_t y = y0; y < y0 + fh; ++y) std::memset(Row(mask, y) + x0, 255, (size_t)fw);
    }
  }

  // 6. Feathered, limited to skin, feathered again. A feathering pass that fails ends
  // the effect before any pixel is touched.
  uint32_t win1, win2;
  FbBlushWindows(maxCheek, &win1, &win2);
  if ((rc = FbBoxFilter(fb, &mask, nullptr, win1, kFeatherPasses)) != SFB_OK) return rc;
  Stretch(mask);
  LimitToSkin(mask, fb->scratch[0]);
  if ((rc = FbBoxFilter(fb, &mask, nullptr, win2, kFeatherPasses)) != SFB_OK) return rc;
  Stretch(mask);

  // 7. Factors from the cheek mask and from the working image to the bound image.
  const int64_t sxm = ((int64_t)W << 10) / cw, sym = ((int64_t)H << 10) / ch;
  const int64_t sx = ((int64_t)W << 10) / Ww;

  // 8. One rectangle for every qualifying face with an analysis record.
  int32_t n = 0;
  for (int32_t i = 0; i < fb->workCount; ++i)
    if (Qualifies(fb, fb->work[i]) && RecordOf(fb, fb->work[i].face.id)) ++n;
  if (n == 0) return SFB_PARTIAL;
  held.rects = FbHeapAllocZeroed<FbBlushRect>(heap, (uint64_t)n);
  if (!held.rects) return SFB_ERR_NO_MEMORY;

  // 9. Each face's rectangle: the union of its cheeks, grown by the feathering reach.
  const int64_t hm = maxCheek / 2, M = (int64_t)maxCheek + 1;
  int32_t e = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!Qualifies(fb, w)) continue;
    const FbFaceAnalysis* a = RecordOf(fb, w.face.id);
    if (!a) continue;
    FbBlushRect& out = held.rects[e++];
    const int64_t k = CheekScale(R10((int64_t)w.face.box.w * sx), p, a->faceWidthCheeks);
    int32_t c1[4], c2[4];
    FbBlushScaleRect(a->cheek[0], k, c1);
    FbBlushScaleRect(a->cheek[1], k, c2);
    const int64_t left = std::min(c1[0], c2[0]), top = std::min(c1[1], c2[1]);
    const int64_t right = std::max((int64_t)c1[0] + c1[2] - 1, (int64_t)c2[0] + c2[2] - 1);
    const int64_t bottom = std::max((int64_t)c1[1] + c1[3] - 1, (int64_t)c2[1] + c2[3] - 1);
    const int64_t rx0 = left - hm, ry0 = top - hm, rw = right - left + M, rh = bottom - top + M;
    const int32_t X = (int32_t)std::clamp<int64_t>(R10(rx0 * sxm), 0, W - 1);
    const int32_t Y = (int32_t)std::clamp<int64_t>(R10(ry0 * sym), 0, H - 1);
    int32_t Wb = (int32_t)std::clamp<int64_t>(R10(rw * sxm), 0, W - X);
    int32_t Hb = (int32_t)std::clamp<int64_t>(R10(rh * sym), 0, H - Y);
    out.x = X, out.y = Y;
    if (family == kFamily420) {
      out.x &= ~1, out.y &= ~1, Wb &= ~1, Hb &= ~1;
    } else if (family == kFamily422) {
      out.x &= ~1, Wb &= ~1;
    }
    out.w = Wb, out.h = Hb;
    // An empty rectangle takes part in nothing.
    out.valid = Wb > 0 && Hb > 0 ? 1 : 0;
  }

  // 10. No pixel is blended twice.
  FbBlushMergeRects(held.rects, n);

  // 11. The colour tables.
  for (uint8_t*& t : held.tables)
    if (!(t = static_cast<uint8_t*>(FbHeapAlloc(heap, 256)))) return SFB_ERR_NO_MEMORY;
  FbBlushTables(strength, fb->config.blush, held.tables[0], held.tables[1], held.tables[2]);

  // 12. The blend, one rectangle at a time: 0 once some rectangle was blended.
  int32_t status = SFB_PARTIAL;
  for (int32_t i = 0; i < n; ++i) {
    const FbBlushRect& r = held.rects[i];
    if (!r.valid || !BlendReaches(bound, r)) continue;
    const int32_t rect[4] = {r.x, r.y, r.w, r.h};
    const int32_t b = FbBlendColourMasked(&bound, rect, held.tables[0], held.tables[1],
                                          held.tables[2], mask.plane[0].data, (uint32_t)cw);
    if (b == SFB_OK) status = SFB_OK;
    else if (b != SFB_PARTIAL) return b;
  }
  // 13. Everything held goes with `held`.
  return status;
}
