// Lipstick and lip liner.
#include "facelib/beautifier/FbLipstick.h"

#include "facelib/beautifier/FbColourBlend.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kOuterLipSlots = FB_OUTER_LIP_FIRST + FB_OUTER_LIP_COUNT;  // 44

const uint8_t kUpperOuter[] = {32, 33, 34, 35, 36, 37, 38};
const uint8_t kLowerOuter[] = {32, 43, 42, 41, 40, 39, 38};

// Folds one face's result into a section's running status: any result replaces it,
// except that a face that did nothing (97) or succeeded (0) keeps an earlier success.
void Fold(int32_t* status, int32_t r) {
  if (*status == SFB_OK && (r == SFB_OK || r == SFB_PARTIAL)) return;
  *status = r;
}

// True when some mask sample that the blend of rect would read is set: otherwise the
// blend would change nothing.
bool BlendWouldChange(const GT_IMAGE* image, const int32_t rect[4], const GT_IMAGE& mask) {
  int32_t region[4], m[4];
  if (FbColourBlendExtent(image, rect, (uint32_t)mask.width, region, m) != SFB_OK)
    return true;  // the blend reports the refusal itself
  if (region[2] == 0 || region[3] == 0) return false;
  for (int32_t y = m[1]; y < m[1] + m[3] && y < mask.height; ++y) {
    const uint8_t* row = mask.plane[0].data + (size_t)y * mask.plane[0].stride;
    for (int32_t x = m[0]; x < m[0] + m[2]; ++x)
      if (row[x]) return true;
  }
  return false;
}

// The blend of one face's mask, or 97 when it would change nothing (an empty
// rectangle, or no set mask sample where the blend reads).
int32_t BlendFace(FbBeautifier* fb, const FbWorkFace& w, const GT_IMAGE& mask,
                  const uint8_t tables[3][256]) {
  int32_t rect[4];
  FbLipBlendRect(fb->boundWidth, fb->boundHeight, w.face.landmarks, rect);
  if (rect[2] == 0 || rect[3] == 0 || !BlendWouldChange(&fb->bound, rect, mask)) return SFB_PARTIAL;
  return FbBlendColourMasked(&fb->bound, rect, tables[0], tables[1], tables[2], mask.plane[0].data,
                             (uint32_t)mask.width);
}

bool FaceUsable(const FbWorkFace& w, bool needEyes) {
  if (!w.inUse || !w.landmarksUsable || w.face.slotCount == 0 || !w.face.landmarks) return false;
  if (!needEyes) return true;
  const FbBox &a = w.face.eye1, &b = w.face.eye2;
  return a.w != 0 && a.h != 0 && b.w != 0 && b.h != 0;
}

// Marks the run of line `line` (a row for x keys, a column for y keys) from `from`
// over `count` samples across the key direction, cut to the mask.
void MarkRun(GT_IMAGE* mask, bool byX, int64_t line, int64_t from, int64_t count) {
  const int64_t lines = byX ? mask->height : mask->width;
  const int64_t across = byX ? mask->width : mask->height;
  if (line < 0 || line >= lines) return;
  const int64_t a = std::max<int64_t>(from, 0), b = std::min<int64_t>(from + count, across);
  uint8_t* p = mask->plane[0].data;
  const uint32_t stride = mask->plane[0].stride;
  if (byX) {
    if (b > a) std::memset(p + (size_t)line * stride + a, 255, (size_t)(b - a));
  } else {
    for (int64_t r = a; r < b; ++r) p[(size_t)r * stride + line] = 255;
  }
}

}  // namespace

void FbLipColourTables(uint8_t strength, const uint8_t ycc[3], uint8_t (*tables)[256]) {
  const int32_t a = (strength * 4096) / 280;
  const int32_t weight[3] = {a / 2, a, a};
  for (int c = 0; c < 3; ++c)
    for (int32_t v = 0; v < 256; ++v)
      tables[c][v] = (uint8_t)((ycc[c] * weight[c] + v * (4096 - weight[c])) >> 12);
}

void FbLipBlendRect(int32_t width, int32_t height, const SFB_POINT* lm, int32_t rect[4]) {
  int64_t minX = lm[FB_OUTER_LIP_FIRST].x, maxX = minX;
  int64_t minY = lm[FB_OUTER_LIP_FIRST].y, maxY = minY;
  for (int i = FB_OUTER_LIP_FIRST + 1; i < kOuterLipSlots; ++i) {
    minX = std::min<int64_t>(minX, lm[i].x), maxX = std::max<int64_t>(maxX, lm[i].x);
    minY = std::min<int64_t>(minY, lm[i].y), maxY = std::max<int64_t>(maxY, lm[i].y);
  }
  minX = std::clamp<int64_t>(minX, 0, width), maxX = std::clamp<int64_t>(maxX, 0, width);
  minY = std::clamp<int64_t>(minY, 0, height), maxY = std::clamp<int64_t>(maxY, 0, height);
  const int64_t w = maxX - minX + 1, h = maxY - minY + 1;
  const int64_t x = std::max<int64_t>(minX - w / 5, 0), y = std::max<int64_t>(minY - h / 5, 0);
  const int64_t rw = std::max<int64_t>(std::min<int64_t>(w + 2 * (w / 5), width - x), 0);
  const int64_t rh = std::max<int64_t>(std::min<int64_t>(h + 2 * (h / 5), height - y), 0);
  rect[0] = (int32_t)x & ~1;
  rect[1] = (int32_t)y & ~1;
  rect[2] = (int32_t)rw & ~1;
  rect[3] = (int32_t)rh & ~1;
}

int32_t FbBuildLipLinerMask(FbBeautifier* fb, const FbWorkFace* face, GT_IMAGE* out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  std::memset(out, 0, sizeof(*out));
  if (!fb || !face || !face->face.landmarks || face->face.slotCount < kOuterLipSlots)
    return SFB_ERR_BAD_ARGUMENT;
  const SFB_POINT* lm = face->face.landmarks;
  uint8_t points[FB_OUTER_LIP_COUNT];
  for (uint8_t i = 0; i < FB_OUTER_LIP_COUNT; ++i) points[i] = (uint8_t)(FB_OUTER_LIP_FIRST + i);
  FbLipFrame frame;
  FbLipFrameOf(fb->boundWidth, fb->boundHeight, lm, points, FB_OUTER_LIP_COUNT, &frame);
  if (frame.maskWidth <= 0 || frame.maskHeight <= 0) return SFB_ERR_BAD_ARGUMENT;
  const int32_t rc = FbAllocImage(fb->heap, out, (uint32_t)frame.maskWidth,
                                  (uint32_t)frame.maskHeight, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) {
    std::memset(out, 0, sizeof(*out));
    return rc;
  }
  std::memset(out->plane[0].data, 0, (size_t)out->plane[0].stride * out->height);

  // The liner is a twelfth of the lip height (upper middle to lower middle), in mask
  // pixels.
  auto mean3 = [&](int i) {
    return FbPoint{(lm[i].x + lm[i + 1].x + lm[i + 2].x) / 3,
                   (lm[i].y + lm[i + 1].y + lm[i + 2].y) / 3};
  };
  const FbPoint up = mean3(34), low = mean3(40);
  const int64_t dx = (int64_t)up.x - low.x, dy = (int64_t)up.y - low.y;
  const uint64_t sq = (uint64_t)(dx * dx + dy * dy);
  const int64_t d = FbIntSqrt((uint32_t)std::min<uint64_t>(sq, 0xFFFFFFFFu));
  const int64_t t = std::max<int64_t>(1, (d / 12) / frame.scale);

  FbLipCurve a, b;
  int32_t r = FbLipCurveSetup(fb, lm, kUpperOuter, 7, frame, &a);
  if (r == SFB_OK) r = FbLipCurveSetup(fb, lm, kLowerOuter, 7, frame, &b);
  if (r != SFB_OK) return r;

  const int64_t extent = frame.byX ? frame.maskHeight : frame.maskWidth;
  if (extent >= 3) {
    for (int64_t k = a.key[1]; k <= a.key[a.n]; ++k) {
      const int64_t va = std::clamp<int64_t>(FbLipCurveAt(a, k), 1, extent - 2);
      const int64_t vb = std::clamp<int64_t>(FbLipCurveAt(b, k), 1, extent - 2);
      const int64_t lo = std::min(va, vb), hi = std::max(va, vb);
      const int64_t n = std::min(t, (hi - lo) / 2);
      if (n < 1) continue;
      const int64_t from = k - n / 2;
      for (int64_t i = 0; i < n; ++i) {
        MarkRun(out, frame.byX, lo + i, from, t);
        MarkRun(out, frame.byX, hi - n + i, from, t);
      }
    }
  }
  return FbBoxFilter(fb, out, frame.soft, 3, 1);
}

namespace {

// One face of lipstick: the lip mask, then the blend.
int32_t LipstickFace(FbBeautifier* fb, const FbWorkFace& w, const uint8_t* list,
                     const uint8_t tables[3][256]) {
  GT_IMAGE mask;
  int32_t r = FbBuildLipMask(fb, &w, list, FB_OUTER_LIP_COUNT, &mask);
  if (r == SFB_OK) r = BlendFace(fb, w, mask, tables);
  FbFreeImage(fb->heap, &mask);
  return r;
}

// One face of lip liner: the liner mask, then the blend.
int32_t LinerFace(FbBeautifier* fb, const FbWorkFace& w, const uint8_t tables[3][256]) {
  GT_IMAGE mask;
  int32_t r = FbBuildLipLinerMask(fb, &w, &mask);
  if (r == SFB_OK) r = BlendFace(fb, w, mask, tables);
  FbFreeImage(fb->heap, &mask);
  return r;
}

// The frame shared by the two sections: gating, the tables, the point list, the face
// loop and the running status.
int32_t RunLipSection(FbBeautifier* fb, FbEffect effect, bool lipstick) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const uint8_t strength = fb->config.strength[effect];
  if (strength == 0) return SFB_STATUS_NOT_REQUESTED;
  if (fb->workCount <= 0 || !fb->work) return SFB_PARTIAL;
  FbHeap* heap = fb->heap;

  // Lipstick keeps its tables on the heap, the liner on the stack.
  uint8_t local[3][256];
  uint8_t(*tables)[256] = local;
  if (lipstick) {
    tables = static_cast<uint8_t(*)[256]>(FbHeapAlloc(heap, 3 * 256));
    if (!tables) return SFB_ERR_NO_MEMORY;
  }
  FbLipColourTables(strength, lipstick ? fb->config.lipstick : fb->config.lipLiner, tables);
  auto* list = static_cast<uint8_t*>(FbHeapAlloc(heap, FB_OUTER_LIP_COUNT));
  if (!list) {
    if (lipstick) FbHeapFree(heap, tables);
    return SFB_ERR_NO_MEMORY;
  }
  for (uint8_t i = 0; i < FB_OUTER_LIP_COUNT; ++i) list[i] = (uint8_t)(FB_OUTER_LIP_FIRST + i);

  int32_t status = SFB_PARTIAL;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!FaceUsable(w, lipstick)) continue;
    Fold(&status, lipstick ? LipstickFace(fb, w, list, tables) : LinerFace(fb, w, tables));
  }
  FbHeapFree(heap, list);
  if (lipstick) FbHeapFree(heap, tables);
  return status;
}

}  // namespace

int32_t FbApplyLipstick(FbBeautifier* fb) { return RunLipSection(fb, FB_EFFECT_LIPSTICK, true); }
int32_t FbApplyLipLiner(FbBeautifier* fb) { return RunLipSection(fb, FB_EFFECT_LIP_LINER, false); }
