/*
 * Blends a stored light template into both eyes of each suitable face on the bound image, in
 * place. The template for the configured mode is decoded once and shared by all faces. For each
 * work record, the eye geometry of its analysis record is first turned into two bound-image
 * rectangles; a coverage mask is then cut to the open rows between the lids, turned and shrunk
 * with the light, and both go to the catch-light adapter. Scratch images live on the beautifier's
 * heap and are released face by face, while pixels already blended stay if a later face fails.
 */
#include "facelib/beautifier/FbCatchlight.h"

#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbTemplates.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Skip passes over one face and the loop goes on; BadGeometry ends the whole section with an
// error.
enum class Placed { Ok, Skip, BadGeometry };

// One face's eyes in bound-image pixels.
struct EyePair {
  // up and low are the y coordinates of the lid edges, not distances from the centre; index k
  // matches catchEye[k] of the analysis record.
  int32_t cx[2], cy[2], r[2], up[2], low[2];
  int32_t rect[2][4];
};

// Returns the first record with this id that is not free, or null, which Place treats as a reason
// to skip the face.
const FbFaceAnalysis* RecordOf(const FbBeautifier* fb, int32_t id) {
  if (!fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id && !FbAnalysisIsFree(fb->analyses[i]))
      return &fb->analyses[i];
  return nullptr;
}

FbBox ToImage(const FbBeautifier* fb, const FbBox& b) {
  const int32_t sx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t sy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  return {FbScaleValue(b.x, sx), FbScaleValue(b.y, sy), FbScaleValue(b.w, sx),
          FbScaleValue(b.h, sy)};
}

int32_t Scale(int32_t v, int64_t f) { return FbRnd10((int64_t)v * f); }

Placed Place(const FbBeautifier* fb, const FbWorkFace& w, EyePair* e) {
  const FbBox face = ToImage(fb, w.face.box), eye1 = ToImage(fb, w.face.eye1),
              eye2 = ToImage(fb, w.face.eye2);
  const int32_t W = fb->boundWidth, H = fb->boundHeight;
  if (!FbCheckFaceGeometry(&face, &eye1, &eye2, W, H)) return Placed::BadGeometry;
  const FbFaceAnalysis* a = RecordOf(fb, w.face.id);
  if (!a || eye1.w == 0 || eye1.h == 0 || eye2.w == 0 || eye2.h == 0 || a->catchValid != 1 ||
      !w.inUse || !a->catchEye[0].found || !a->catchEye[1].found)
    return Placed::Skip;
  // A reference width of 0 or less has no frame to scale from.
  if (a->faceWidthCatch <= 0) return Placed::Skip;
  // Maps the analysis frame to bound-image pixels with 10 fraction bits. A face 300 wide with a
  // reference width of 200 gives f = 1536, so a centre at 60 lands 90 pixels right of face.x. The
  // width ratio serves both axes.
  const int64_t f = (int64_t)face.w * 1024 / a->faceWidthCatch;
  for (int k = 0; k < 2; ++k) {
    const FbEyeGeometry& g = a->catchEye[k];
    e->cx[k] = Scale(g.centreX, f) + face.x;
    e->cy[k] = Scale(g.centreY, f) + face.y;
    e->up[k] = Scale(g.upperEdge, f) + face.y;
    e->low[k] = Scale(g.lowerEdge, f) + face.y;
    // A radius is a length, so unlike the positions above it gets no face offset.
    e->r[k] = Scale(g.radius, f);
  }
  // Both eyes share the mean radius, so their rectangles match in size unless the border clips
  // them. Radii 11 and 14 give half = 12; a centre at x = 100 then spans 24 pixels from x = 88.
  const int32_t half = (e->r[0] + e->r[1]) >> 1;
  const uint32_t family = GT_FORMAT_FAMILY(fb->bound.format);
  for (int k = 0; k < 2; ++k) {
    int32_t* rc = e->rect[k];
    rc[0] = std::max(0, e->cx[k] - half);
    rc[1] = std::max(0, e->cy[k] - half);
    rc[2] = std::min(e->cx[k] + half, W - 1) - rc[0];
    rc[3] = std::min(e->cy[k] + half, H - 1) - rc[1];
    // Family 3 (4:2:0) shares chroma across columns and rows, so all four values become even;
    // family 2 (4:2:2) shares it across columns only. Rounding down can only move the far edge
    // inward, so the rectangle stays inside the image.
    if (family == 3) {
      for (int i = 0; i < 4; ++i) rc[i] &= ~1;
    } else if (family == 2) {
      rc[0] &= ~1;
      rc[2] &= ~1;
    }
    // An empty side (a zero radius, a one-pixel side made even, a centre past the
    // border) leaves nothing to light and no scale for the lid band.
    if (rc[2] <= 0 || rc[3] <= 0) return Placed::Skip;
  }
  return Placed::Ok;
}

// The view borrows the buffer with tightly packed rows (stride equals width); it owns nothing and
// must not be passed to FbFreeImage.
GT_IMAGE GreyView(uint8_t* data, uint32_t w, uint32_t h) {
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = (int32_t)w;
  g.height = (int32_t)h;
  g.plane[0].stride = w;
  g.plane[0].data = data;
  return g;
}

// Scratch of one face, all on the beautifier's heap.
struct FaceScratch {
  // Must stay the first member, because LightFace initialises the struct with the heap alone. The
  // destructor releases whatever was allocated on every return path.
  FbHeap* heap;
  uint8_t* band = nullptr;
  uint8_t* turnedLight = nullptr;
  uint8_t* turnedBand = nullptr;
  GT_IMAGE light{}, cover{};
  ~FaceScratch() {
    FbHeapFree(heap, band);
    FbHeapFree(heap, turnedLight);
    FbHeapFree(heap, turnedBand);
    FbFreeImage(heap, &light);
    FbFreeImage(heap, &cover);
  }
};

// Lights both eyes of one placed face: 0, or the error that ends the section.
int32_t LightFace(FbBeautifier* fb, const EyePair& e, const GT_IMAGE& light,
                  const GT_IMAGE& coverage, bool* lit) {
  FbHeap* heap = fb->heap;
  const uint32_t tw = (uint32_t)light.width, th = (uint32_t)light.height;
  if (tw == 0 || th == 0) return SFB_ERR_BAD_ARGUMENT;
  FaceScratch s{heap};
  s.band = FbHeapAllocZeroed<uint8_t>(heap, (uint64_t)tw * th);
  if (!s.band) return SFB_ERR_NO_MEMORY;

  const FbBox b1{e.rect[0][0], e.rect[0][1], e.rect[0][2], e.rect[0][3]};
  const FbBox b2{e.rect[1][0], e.rect[1][1], e.rect[1][2], e.rect[1][3]};
  int32_t angle = 0;
  uint32_t distance = 0;
  FbBoxAngleDistance(&b1, &b2, 0, &angle, &distance);

  // The lid band: the rows of the template that the lids of both eyes leave open.
  const int64_t side = std::min({b1.w, b1.h, b2.w, b2.h});
  // Bound-image pixels to template pixels, 10 fraction bits. Place has already rejected empty
  // sides, so the divisor is at least 1.
  const int64_t sc = (int64_t)std::min(tw, th) * 1024 / side;
  auto R = [sc](int32_t v) { return (int64_t)FbRnd10((int64_t)v * sc); };
  // The eye with the narrower opening decides, upward here and downward below, since one band
  // serves both eyes. With a 64 x 64 template and a side of 24, sc is 2730; a lid 9 pixels above
  // the centre opens about 24 rows, so the band starts at row 32 - 24 = 8.
  const int64_t up = std::min(std::llabs(R(e.cy[0]) - R(e.up[0])), std::llabs(R(e.cy[1]) - R(e.up[1])));
  const int64_t down =
      std::min(std::llabs(R(e.low[0]) - R(e.cy[0])), std::llabs(R(e.low[1]) - R(e.cy[1])));
  const int64_t top = std::max<int64_t>(0, th / 2 - up);
  const int64_t bottom = std::min<int64_t>(th - 1, th / 2 + down);
  for (int64_t r = top; r <= bottom; ++r) std::memset(s.band + r * tw, 255, tw);
  GT_IMAGE band = GreyView(s.band, tw, th);
  // Softens the band's hard upper and lower edges before it is multiplied with the coverage.
  int32_t rc = FbBoxFilter(fb, &band, nullptr, th / 4, 4);
  if (rc != SFB_OK) return rc;
  // Both buffers are walked with one index, which relies on the coverage having the light's size
  // and no row padding. Two full values give 255 * 255 >> 8 = 254.
  for (uint64_t i = 0; i < (uint64_t)tw * th; ++i)
    s.band[i] = (uint8_t)((s.band[i] * coverage.plane[0].data[i]) >> 8);

  uint32_t W1 = 0, H1 = 0, bw = 0, bh = 0;
  // Light and band are turned by the same angle so that they stay aligned; the turned buffers
  // belong to s.
  rc = FbRotateMask(heap, light.plane[0].data, (int32_t)tw, (int32_t)th, -angle, &s.turnedLight, &W1,
                    &H1);
  if (rc != SFB_OK) return rc;
  rc = FbRotateMask(heap, s.band, (int32_t)tw, (int32_t)th, -angle, &s.turnedBand, &bw, &bh);
  if (rc != SFB_OK) return rc;
  FbHeapFree(heap, s.band);
  // Cleared so that the destructor does not free the band a second time.
  s.band = nullptr;

  uint32_t tw2, th2;
  // The longer turned side is fitted to the smaller eye rectangle and the other follows in
  // proportion, both made even. A turned size of 80 x 64 with widths 24 and 26 gives 24 wide and
  // 64 * 24 / 80 = 19, evened to 18.
  if (W1 > H1) {
    tw2 = (uint32_t)std::min(b1.w, b2.w) & ~1u;
    th2 = (uint32_t)((uint64_t)H1 * tw2 / W1) & ~1u;
  } else {
    th2 = (uint32_t)std::min(b1.h, b2.h) & ~1u;
    tw2 = (uint32_t)((uint64_t)W1 * th2 / H1) & ~1u;
  }
  if (tw2 == 0 || th2 == 0) return SFB_ERR_BAD_ARGUMENT;
  if ((rc = FbAllocImage(heap, &s.light, tw2, th2, GT_FORMAT_GRAY8)) != SFB_OK) return rc;
  if ((rc = FbAllocImage(heap, &s.cover, tw2, th2, GT_FORMAT_GRAY8)) != SFB_OK) return rc;
  const GT_IMAGE turnedLight = GreyView(s.turnedLight, W1, H1);
  const GT_IMAGE turnedBand = GreyView(s.turnedBand, bw, bh);
  FbResizeNearest(&turnedLight, &s.light);
  FbResizeNearest(&turnedBand, &s.cover);

  // A rectangle whose brightness cannot be measured leaves the face unlit.
  uint32_t L1 = UINT32_MAX, L2 = UINT32_MAX;
  FbRegionHighlightLevel(fb, &fb->bound, e.rect[0], &L1);
  FbRegionHighlightLevel(fb, &fb->bound, e.rect[1], &L2);
  // The levels start at UINT32_MAX, so one that was never written fails this test too.
  if (L1 > 255 || L2 > 255) return SFB_OK;
  // Mean highlight level times strength / 256, so darker eyes get a weaker light: levels 200 and
  // 180 at strength 128 give 380 * 128 >> 9 = 95.
  const uint32_t weight = ((L1 + L2) * fb->config.strength[FB_EFFECT_CATCHLIGHT]) >> 9;
  rc = fb->adapters.blendCatchlight(fb, &fb->bound, &s.light, &s.cover, e.rect[0], weight);
  if (rc == SFB_OK)
    rc = fb->adapters.blendCatchlight(fb, &fb->bound, &s.light, &s.cover, e.rect[1], weight);
  // Set only after both eyes were blended; it decides between 0 and SFB_PARTIAL at the end of the
  // section.
  if (rc == SFB_OK) *lit = true;
  return rc;
}

}  // namespace

// Uses the same placement as the blend, so the two cannot disagree. On false the output arrays are
// left untouched.
bool FbCatchlightRects(const FbBeautifier* fb, const FbWorkFace& face, int32_t rect1[4],
                       int32_t rect2[4]) {
  EyePair e{};
  if (!fb || Place(fb, face, &e) != Placed::Ok) return false;
  std::memcpy(rect1, e.rect[0], sizeof e.rect[0]);
  std::memcpy(rect2, e.rect[1], sizeof e.rect[1]);
  return true;
}

int32_t FbCatchlight(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  if (fb->config.strength[FB_EFFECT_CATCHLIGHT] == 0) return SFB_STATUS_NOT_REQUESTED;
  if (fb->workCount <= 0 || !fb->work) return SFB_PARTIAL;
  const uint32_t mode = fb->config.catchlightMode;
  if (mode < 1 || mode > 5) return SFB_ERR_BAD_ARGUMENT;
  // Zeroed first, since both are freed even when decoding fails.
  GT_IMAGE light{}, coverage{};
  int32_t status = FbDecodeTemplate(fb, 5, FbCatchlightTemplates, mode - 1, &light, &coverage);
  if (status != SFB_OK) {
    FbFreeImage(fb->heap, &light);
    FbFreeImage(fb->heap, &coverage);
    return status;
  }
  bool lit = false;
  for (int32_t i = 0; i < fb->workCount && status == SFB_OK; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!fb->adapters.blendCatchlight) continue;
    EyePair e{};
    const Placed p = Place(fb, w, &e);
    if (p == Placed::BadGeometry) {
      status = SFB_ERR_BAD_ARGUMENT;
      break;
    }
    if (p == Placed::Skip) continue;
    status = LightFace(fb, e, light, coverage, &lit);
    // A face left partial must not stop the loop, which runs only while status is SFB_OK.
    if (status == SFB_PARTIAL) status = SFB_OK;
  }
  FbFreeImage(fb->heap, &light);
  FbFreeImage(fb->heap, &coverage);
  if (status == SFB_OK && !lit) status = SFB_PARTIAL;
  return status;
}
