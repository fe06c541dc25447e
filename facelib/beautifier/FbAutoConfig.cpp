/*
 * Chooses beautifier settings for each face from its class, its landmarks and the image.
 * FbGetFaceConfig fills each record with neutral defaults, then writes class values, then lets the
 * face shape, eye openness and skin texture stages overwrite single strengths. The analysis mask
 * comes last and can only switch strengths off. Later stages replace earlier values, so their
 * order matters. The shape stage sums votes of decision trees over normalised landmarks, and the
 * texture stage measures how far a shrunken face patch departs from its blurred copy.
 */
#include "facelib/beautifier/FbAutoConfig.h"

#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"
#include "facelib/retouch/FbSkinColour.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUprightPoints = 62;
constexpr int32_t kTexturePatchSide = 200;

// v * f / 1024, rounded to nearest with halves away from zero.
int32_t Scale10(int32_t v, int32_t f) { return SfbScaleCoordinate(v, f); }

FbBox ScaleBox(const FbBox& b, int32_t sx, int32_t sy) {
  // Origin and size are rounded separately, so the scaled right or bottom edge can differ by a
  // pixel from the scaled original edge.
  return {Scale10(b.x, sx), Scale10(b.y, sy), Scale10(b.w, sx), Scale10(b.h, sy)};
}

uint32_t Family(uint32_t format) { return GT_FORMAT_FAMILY(format); }

// Length between two points (FbIntSqrt of the squared distance, limited to 32 bits).
int32_t Length(const SFB_POINT& a, const SFB_POINT& b) {
  const int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y;
  const uint64_t sq = (uint64_t)(dx * dx) + (uint64_t)(dy * dy);
  // Capping the square limits the length to 65535 instead of letting it wrap to a small number.
  return (int32_t)FbIntSqrt((uint32_t)std::min<uint64_t>(sq, 0xFFFFFFFFull));
}

// Limits rect {x, y, w, h} to a width x height image.
void Clip(int32_t r[4], int32_t width, int32_t height) {
  // The origin is fixed first because the size limits depend on it. Raising a negative origin does
  // not shorten the box: x -10 with width 30 becomes x 0 with width 30.
  r[0] = std::clamp(r[0], 0, std::max(width - 1, 0));
  r[1] = std::clamp(r[1], 0, std::max(height - 1, 0));
  r[2] = std::clamp(r[2], 0, width - r[0]);
  r[3] = std::clamp(r[3], 0, height - r[1]);
}

// Clears the lowest bit, so negative odd values go down as well: 5 becomes 4 and -3 becomes -4.
int32_t DownEven(int32_t v) { return v & ~1; }
int32_t UpEven(int32_t v) { return v + (v & 1); }

// The eye-dependent effects, cleared for a face whose eyes cannot carry them.
constexpr uint32_t kEyeEffects =
    (1u << FB_EFFECT_EYE_ENHANCE) | (1u << FB_EFFECT_EYE_ENLARGE) | (1u << FB_EFFECT_FACE_SLIM) |
    (1u << FB_EFFECT_DARK_CIRCLES) | (1u << FB_EFFECT_BLEMISH) | (1u << FB_EFFECT_CATCHLIGHT) |
    (1u << FB_EFFECT_BLUSH) | (1u << FB_EFFECT_MASCARA);
constexpr uint32_t kSkinEffects = (1u << FB_EFFECT_SKIN_SMOOTHING) | (1u << FB_EFFECT_SKIN_TONING);

uint32_t AnalysisMask(const FbBeautifier* fb, int32_t id) {
  // An unknown id yields no bits at all, which switches off every strength listed in
  // ApplyAnalysisMask once faces have been analysed.
  if (!fb->analyses) return 0;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id) return fb->analyses[i].effectMask;
  return 0;
}

// Step of the per-face checks at working scale: the effect bits that survive.
uint32_t WorkingScaleMask(const FbBeautifier* fb, const FbFace& face, uint32_t mask, int32_t sx,
                          int32_t sy, int32_t w2, int32_t h2) {
  const FbBox box = ScaleBox(face.box, sx, sy);
  const FbBox e1 = ScaleBox(face.eye1, sx, sy), e2 = ScaleBox(face.eye2, sx, sy);
  const bool geometry = FbCheckFaceGeometry(&box, &e1, &e2, w2, h2) != 0;
  const int32_t D = std::max(w2, h2);
  // Small means a longer side under a sixteenth of the longer image side, so under 64 pixels at
  // 1024. Flag bit 1 of the beautifier's own configuration turns the test off.
  const bool small = (fb->config.flags & 2u) == 0 && std::max(box.w, box.h) < D / 16;
  bool eyes;
  // Both eye boxes must exist, and each needs a shorter side of at least 16 working pixels.
  if (e1.w != 0 && e1.h != 0 && std::min(e1.w, e1.h) < 16) eyes = false;
  else if (e2.w != 0 && e2.h != 0 && std::min(e2.w, e2.h) < 16) eyes = false;
  else eyes = e1.w != 0 && e1.h != 0 && e2.w != 0 && e2.h != 0;
  // A small face or bad geometry costs the skin and the eye effects, unusable eyes only the
  // latter. Teeth whitening and deflash bits pass through unchanged.
  if (small || !geometry) mask &= ~kSkinEffects;
  if (small || !geometry || !eyes) mask &= ~kEyeEffects;
  return mask;
}

// Replaces the class value of the slimming strength only when the tree votes reach the threshold.
// A face that does not qualify, or whose features cannot be computed, keeps the value it had.
void FaceShapeStage(FbHeap* heap, const FbFace& face, FbConfig* out) {
  if (face.slotCount == 0 || face.ageClass != 4 || face.eye1.w == 0 || face.eye2.w == 0 ||
      !face.landmarks)
    return;
  int32_t features[kFbAutoConfigFeatureCount];
  if (FbFaceShapeFeatures(heap, &face, features) != SFB_OK) return;
  const int64_t sum = FbTreeVoteSum(FbAutoConfigTrees.data(), kFbAutoConfigTreeCount, features);
  if (sum >= kFbAutoConfigSlimVotes) out->slim.strength = (uint8_t)kFbAutoConfigSlimStrength;
}

void EyeOpennessStage(FbHeap* heap, const GT_IMAGE* image, const FbFace& face, FbConfig* out) {
  // Implausible boxes leave the eye enlargement as it was, whereas failing to obtain upright
  // landmarks sets it to 30.
  if (!FbCheckFaceGeometry(&face.box, &face.eye1, &face.eye2, image->width, image->height)) return;
  SFB_POINT* up = nullptr;
  if (FbUprightLandmarks(heap, &face, &up) != SFB_OK) {
    out->eyeEnlarge.strength = 30;
    return;
  }
  // The image bounds are tested on the face's own landmarks, since the upright copy no longer has
  // to lie inside the image; order and mouth position are tested on the copy.
  const bool usable = FbCheckLandmarksInImage(face.landmarks, image->width, image->height) &&
                      FbCheckEyeLandmarkOrder(up) && FbCheckMouthBelowEyes(up);
  if (usable) {
    const int32_t index = FbEyeOpennessIndex(FbEyeOpenness(up));
    if (face.genderClass == 8 || face.genderClass == 16) {
      const auto& table = FbAutoConfigGenderTables[face.genderClass == 8 ? 0 : 1];
      // The index runs from 0 to 1024 inclusive, so each gender table needs 1025 entries. The
      // table value is halved.
      out->eyeEnlarge.strength = (uint8_t)(table[(size_t)index] >> 1);
    } else {
      out->eyeEnlarge.strength = (uint8_t)(out->eyeEnlarge.strength >> 1);
    }
  }
  // The upright copy is owned here from the successful call on, so both the usable and the
  // unusable path must pass this line.
  FbHeapFree(heap, up);
}

// The strengths that the analysis masks switch off, by their effect bits.
void ApplyAnalysisMask(uint32_t mask, FbConfig* c) {
  // Each row ties an effect bit to the strength it guards. Effects without a row keep their
  // strength whatever the mask says.
  const struct {
    FbEffect effect;
    uint8_t* strength;
  } rows[] = {
      {FB_EFFECT_SKIN_SMOOTHING, &c->smoothing.strength},
      {FB_EFFECT_EYE_ENHANCE, &c->eyeEnhance.strength},
      {FB_EFFECT_TEETH_WHITENING, &c->teeth.strength},
      {FB_EFFECT_SKIN_TONING, &c->toning.strength},
      {FB_EFFECT_EYE_ENLARGE, &c->eyeEnlarge.strength},
      {FB_EFFECT_DEFLASH, &c->deflash.strength},
      {FB_EFFECT_FACE_SLIM, &c->slim.strength},
      {FB_EFFECT_DARK_CIRCLES, &c->darkCircles.strength},
      {FB_EFFECT_BLEMISH, &c->blemish.strength},
  };
  for (const auto& r : rows)
    if ((mask & (1u << r.effect)) == 0) *r.strength = 0;
}

}  // namespace

void FbAutoConfigBase(FbConfig* c) {
  // Zeroing first leaves every strength at 0, so an effect stays off until a later stage raises
  // it.
  std::memset(c, 0, sizeof(*c));
  c->size = sizeof(FbConfig);
  c->flags = 3;
  c->level = 3;
  c->smoothing.size = sizeof(FbConfigSmoothing);
  c->smoothing.type = 1;
  c->smoothing.mode = 1;
  c->toning.size = sizeof(FbConfigToning);
  c->toning.type = 1;
  c->toning.mode = 1;
  const uint8_t warm[3] = {254, 140, 107}, rose[3] = {254, 107, 140};
  std::memcpy(c->toning.rgb, warm, 3);
  c->teeth.size = c->eyeEnhance.size = c->eyeEnlarge.size = c->deflash.size = c->slim.size =
      sizeof(FbConfigStrength);
  c->catchlight.size = sizeof(FbConfigCatchlight);
  c->catchlight.mode = 1;
  c->blush.size = sizeof(FbConfigBlush);
  std::memcpy(c->blush.rgb, warm, 3);
  c->mascara.size = sizeof(FbConfigMascara);
  c->eyeshadow.size = sizeof(FbConfigEyeshadow);
  // The eyeshadow holds three colours in nine consecutive bytes, all starting out the same.
  for (int k = 0; k < 3; ++k) std::memcpy(c->eyeshadow.rgb + 3 * k, rose, 3);
  c->lipstick.size = sizeof(FbConfigLip);
  std::memcpy(c->lipstick.rgb, rose, 3);
  c->eyeliner.size = sizeof(FbConfigTyped);
  c->lipLiner.size = sizeof(FbConfigLip);
  std::memcpy(c->lipLiner.rgb, warm, 3);
  c->lipSharpen.size = sizeof(FbConfigTyped);
  c->darkCircles.size = c->blemish.size = sizeof(FbConfigStrength);
}

// Expects a record prepared by FbAutoConfigBase: for a gender class other than 8 or 16 the toning
// and slimming strengths are not written and stay 0.
void FbAutoConfigClassValues(uint32_t ageClass, uint32_t genderClass, FbConfig* c) {
  c->eyeEnhance.strength = 100;
  c->deflash.strength = 0;
  c->darkCircles.strength = 120;
  c->blemish.strength = 96;
  c->smoothing.strength = 56;
  c->smoothing.type = 1;
  c->toning.mode = 2;
  if (genderClass == 8) {
    c->eyeEnhance.strength = 150;
    c->toning.strength = 36;
    c->toning.type = 1;
    c->slim.strength = 35;
  } else if (genderClass == 16) {
    c->blemish.strength = 190;
    c->smoothing.strength = 90;
    c->smoothing.type = 3;
    c->toning.strength = 36;
    c->toning.type = 1;
    c->slim.strength = 25;
  }
  // Comes after the gender branch so that it wins: gender 16 with age class 2 ends with smoothing
  // 56 of type 1 instead of 90 of type 3, but keeps its blemish 190 and slimming 25.
  if (ageClass == 2) {
    c->teeth.strength = 50;
    c->smoothing.strength = 56;
    c->smoothing.type = 1;
  }
}

// Descends from node 0, going left when the feature is below the threshold and right otherwise,
// until both children are -1. A bad feature number or child index ends the walk with 0, so a
// malformed tree casts no vote.
int32_t FbWalkTree(const FbTreeNode* nodes, uint64_t count, const int32_t features[24]) {
  if (!nodes || count == 0 || !features) return 0;
  uint64_t at = 0;
  // A path without repeats visits at most count nodes; taking more steps proves a cycle.
  for (uint64_t steps = 0; steps <= count; ++steps) {
    const FbTreeNode& n = nodes[at];
    if (n.left == -1 && n.right == -1) return n.value;
    if (n.feature < 0 || n.feature >= kFbAutoConfigFeatureCount) return 0;
    const int32_t next = features[n.feature] < n.threshold ? n.left : n.right;
    if (next < 0 || (uint64_t)next >= count) return 0;
    at = (uint64_t)next;
  }
  return 0;  // a cycle: no leaf reached
}

int64_t FbTreeVoteSum(const FbTreeDescriptor* trees, int count, const int32_t features[24]) {
  // Summed in 64 bits, as leaf values are full 32-bit numbers.
  int64_t sum = 0;
  for (int t = 0; t < count; ++t) sum += FbWalkTree(trees[t].nodes, trees[t].count, features);
  return sum;
}

int32_t FbFaceShapeFeatures(FbHeap* heap, const FbFace* face, int32_t features[24]) {
  if (!heap || !face || !features || !face->landmarks || face->eye1.w == 0 || face->eye2.w == 0)
    return SFB_ERR_BAD_ARGUMENT;
  // Eye-centre distance; coinciding centres cannot be normalised.
  const int64_t dx = ((int64_t)face->eye1.x + (face->eye1.w >> 1)) -
                     ((int64_t)face->eye2.x + (face->eye2.w >> 1));
  const int64_t dy = ((int64_t)face->eye1.y + (face->eye1.h >> 1)) -
                     ((int64_t)face->eye2.y + (face->eye2.h >> 1));
  const uint64_t sq = (uint64_t)(dx * dx) + (uint64_t)(dy * dy);
  const int32_t d = (int32_t)FbIntSqrt((uint32_t)std::min<uint64_t>(sq, 0xFFFFFFFFull));
  if (d == 0) return SFB_ERR_BAD_ARGUMENT;
  // Normalises by the eye distance in units of 1/1048576, making faces of different size
  // comparable. With d = 100, k is 10485 and an offset of 50 pixels becomes 524250. The capped
  // distance keeps k at 16 or more.
  const int32_t k = 1048576 / d;
  SFB_POINT* up = nullptr;
  const int32_t rc = FbUprightLandmarks(heap, face, &up);
  if (rc != SFB_OK) return rc;
  auto* flat = FbHeapAllocArray<int32_t>(heap, 2 * kUprightPoints);
  if (!flat) {
    FbHeapFree(heap, up);
    return SFB_ERR_NO_MEMORY;
  }
  // Measuring from the smallest x and y removes the face's position and keeps the offsets
  // non-negative. Only the first 62 landmarks take part.
  int32_t minX = up[0].x, minY = up[0].y;
  for (int i = 1; i < kUprightPoints; ++i) {
    minX = std::min(minX, up[i].x);
    minY = std::min(minY, up[i].y);
  }
  // 32-bit products, as the trees were laid out for (wrapping, never undefined).
  for (int i = 0; i < kUprightPoints; ++i) {
    flat[2 * i] = (int32_t)(uint32_t)(((int64_t)up[i].x - minX) * k);
    flat[2 * i + 1] = (int32_t)(uint32_t)(((int64_t)up[i].y - minY) * k);
  }
  // The flat array alternates x and y, so an even index selects an x and an odd one a y; the index
  // table must stay below 124.
  for (int f = 0; f < kFbAutoConfigFeatureCount; ++f) features[f] = flat[FbAutoConfigFeatureIndex[(size_t)f]];
  FbHeapFree(heap, flat);
  FbHeapFree(heap, up);
  return SFB_OK;
}

// For each eye, adds two spans and divides by a third in 1/1024 units, then sums both eyes. Spans
// of 10 and 10 over a width of 40 give 512 per eye, so 1024 in total and table index 512. Being a
// ratio, it does not depend on face size.
int32_t FbEyeOpenness(const SFB_POINT* p) {
  const int32_t w1 = Length(p[15], p[12]), w2 = Length(p[18], p[21]);
  // A zero width cannot divide; the result 0 leads to the first table entry.
  if (w1 == 0 || w2 == 0) return 0;
  const int64_t a = ((int64_t)Length(p[16], p[14]) + Length(p[17], p[13])) * 1024 / w1;
  const int64_t b = ((int64_t)Length(p[19], p[23]) + Length(p[20], p[22])) * 1024 / w2;
  return (int32_t)std::min<int64_t>(a + b, INT32_MAX);
}

int32_t FbEyeOpennessIndex(int32_t openness) { return std::clamp(openness / 2, 0, 1024); }

// Turns a map of local differences into a strength from 50 to 150. Pixels of 3 to 17 contribute
// their excess over 2 less one, and larger differences are ignored, not capped.
uint32_t FbTextureStrength(const GT_IMAGE* t) {
  const int64_t N = (int64_t)t->width * t->height;
  if (N <= 0) return 50;
  int64_t sum = 0;
  for (int32_t y = 0; y < t->height; ++y) {
    const uint8_t* row = t->plane[0].data + (size_t)y * t->plane[0].stride;
    for (int32_t x = 0; x < t->width; ++x)
      if (row[x] >= 3 && row[x] <= 17) sum += row[x] - 3;
  }
  // An average excess up to 0.73 per pixel counts as no texture. For 10000 pixels and a sum of
  // 15000 the score is 150 * 7700 / 10000 = 115 after truncation, and the result 50 + 65 * 100 /
  // 150 = 93.
  const int64_t base = 73 * N / 100;
  int64_t m = sum >= base ? 150 * (sum - base) : 0;
  // Drops the fraction of the per-pixel score while m stays scaled by N.
  m -= m % N;
  m = std::min(m, 255 * N);
  if (m <= 50 * N) return 50;
  if (m > 200 * N) return 150;
  return (uint32_t)(50 + (m - 50 * N) * 100 / (150 * N));
}

int32_t FbSkinTextureStrength(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* face,
                              uint32_t* strength) {
  if (!fb || !image || !face || !strength || !FbImageUsable(image)) return SFB_ERR_BAD_ARGUMENT;
  // A box outside the image must give SFB_ERR_BAD_ARGUMENT, because FbGetFaceConfig wipes the
  // face's settings on exactly that code.
  const FbBox& b = face->box;
  if (b.x < 0 || b.y < 0 || b.w < 1 || b.h < 1 || (int64_t)b.x + b.w > image->width ||
      (int64_t)b.y + b.h > image->height)
    return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = fb->heap;
  const int32_t s = std::max(b.w, b.h);
  // Takes the middle of the face with a margin of a quarter of the longer side: a 200 x 240 box
  // gives an 80 x 120 region starting 60 pixels in. A very elongated box can leave a side at zero
  // or below, which the clip turns into 0.
  int32_t region[4] = {b.x + s / 4, b.y + s / 4, b.w - s / 2, b.h - s / 2};
  const uint32_t family = Family(image->format);
  if (family == 3) {
    region[0] = DownEven(region[0]);
    region[1] = DownEven(region[1]);
    region[2] = UpEven(region[2]);
    region[3] = UpEven(region[3]);
  } else if (family == 2) {
    region[0] = DownEven(region[0]);
    region[2] = UpEven(region[2]);
  }
  Clip(region, image->width, image->height);

  GT_IMAGE patch{};
  int32_t rc = FbScaleRegionToSize(heap, region, image, kTexturePatchSide, &patch);
  if (rc != SFB_OK) return rc;
  // An empty region side ends here, which also keeps the divisions by the region's sides further
  // down from dividing by zero.
  if (patch.width == 0 || patch.height == 0) {
    FbFreeImage(heap, &patch);
    return SFB_ERR_BAD_ARGUMENT;
  }
  GT_IMAGE L{};
  rc = FbAllocImage(heap, &L, (uint32_t)patch.width, (uint32_t)patch.height, GT_FORMAT_GRAY8);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &patch);
    return SFB_ERR_NO_MEMORY;
  }
  SfbExtractChannel(&patch, 0, nullptr, &L);
  FbFreeImage(heap, &patch);

  GT_IMAGE B{};
  // The filter overwrites its image, and the unfiltered L is still needed for the difference,
  // hence the copy.
  rc = FbCopyImage(heap, &L, &B);
  if (rc == SFB_OK) rc = FbBoxFilter(fb, &B, nullptr, 21, 1);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &B);
    FbFreeImage(heap, &L);
    return rc;
  }
  for (int32_t y = 0; y < B.height; ++y) {
    uint8_t* bp = B.plane[0].data + (size_t)y * B.plane[0].stride;
    const uint8_t* lp = L.plane[0].data + (size_t)y * L.plane[0].stride;
    // The distance from the local mean removes overall brightness: a pixel of 130 where the mean
    // is 120 becomes 10, and even skin becomes 0.
    for (int32_t x = 0; x < B.width; ++x) bp[x] = (uint8_t)std::abs((int)bp[x] - (int)lp[x]);
  }
  FbFreeImage(heap, &L);

  GT_IMAGE T{};
  rc = FbCopyImage(heap, &B, &T);
  FbFreeImage(heap, &B);
  // A second, narrower blur spreads single-pixel differences over their surroundings before they
  // are measured.
  if (rc == SFB_OK) rc = FbBoxFilter(fb, &T, nullptr, 7, 1);
  if (rc != SFB_OK) {
    FbFreeImage(heap, &T);
    return rc;
  }

  // The eyes carry lashes and lid lines, not skin texture: blank them.
  const int32_t fx = (int32_t)(((int64_t)T.width * 1024) / region[2]);
  // Factors from region pixels to patch pixels in 1/1024 units: a region 400 high shown in 200
  // rows gives 512.
  const int32_t fy = (int32_t)(((int64_t)T.height * 1024) / region[3]);
  for (const FbBox* e : {&face->eye1, &face->eye2}) {
    if (e->w == 0 || e->h == 0) continue;  // no eye box, nothing to cut out
    // In 64 bits: eye boxes come from the caller and are not checked against the image.
    const auto R = [](int64_t v, int64_t f) {
      const int64_t p = v * f;
      // Rounds to nearest with halves away from zero; taking 1 off negative products makes -1.5
      // become -2 just as 1.5 becomes 2.
      return (((p - (p < 0 ? 1 : 0)) >> 9) + 1) >> 1;
    };
    // Bounded to 2^30 either way so the value fits 32 bits and the even rounding and clipping
    // below cannot overflow.
    const auto Limit = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, -(1 << 30), 1 << 30); };
    // Eye boxes are moved into the region's coordinates, scaled, and widened by 11 patch pixels on
    // each side.
    int32_t r[4] = {Limit(R((int64_t)e->x - region[0], fx) - 11),
                    Limit(R((int64_t)e->y - region[1], fy) - 11), Limit(R(e->w, fx) + 22),
                    Limit(R(e->h, fy) + 22)};
    if (family == 3) {
      for (int32_t& v : r) v = DownEven(v);
    } else if (family == 2) {
      r[0] = DownEven(r[0]);
      r[2] = DownEven(r[2]);
    }
    Clip(r, T.width, T.height);
    // Zeros lie below the counted range of FbTextureStrength, so blanked pixels add nothing to the
    // sum but still count in the area it divides by.
    if (r[2] > 0 && r[3] > 0) FbBlankRegion(&T, r);
  }
  *strength = FbTextureStrength(&T);
  FbFreeImage(heap, &T);
  return SFB_OK;
}

// Scales a region so that its longer side becomes size, with the other side truncated: 300 x 150
// at 200 gives 200 x 100. A very thin region can truncate to 0, so callers check the dimensions.
// On success the caller owns out and must free it.
int32_t FbScaleRegionToSize(FbHeap* heap, const int32_t r[4], const GT_IMAGE* src, int32_t size,
                            GT_IMAGE* out) {
  if (!heap || !r || !out || !src || !FbImageUsable(src) || size < 1) return SFB_ERR_BAD_ARGUMENT;
  if (std::max(r[2], r[3]) < 1 || r[2] < 0 || r[3] < 0) return SFB_ERR_BAD_ARGUMENT;
  int64_t w, h;
  if (r[2] < r[3]) {
    h = size;
    w = (int64_t)r[2] * size / r[3];
  } else {
    w = size;
    h = (int64_t)r[3] * size / r[2];
  }
  const uint32_t family = Family(src->format);
  // Odd sides are raised for these families, so the result can exceed size by one when size itself
  // is odd.
  if ((family == 2 || family == 3) && (w & 1)) ++w;
  if (family == 3 && (h & 1)) ++h;
  const int32_t rc = FbAllocImage(heap, out, (uint32_t)w, (uint32_t)h, src->format);
  if (rc != SFB_OK) return rc;
  FbImageView view{};
  view.image = *src;
  const int32_t scaled = FbScaleRegion(&view, r, out);
  if (scaled != SFB_OK) {
    FbFreeImage(heap, out);
    // Cleared after the free so the caller is not left with pointers to released planes.
    std::memset(out, 0, sizeof(*out));
    return scaled;
  }
  return SFB_OK;
}

// Writes zeros to plane 0 at one byte per pixel and checks no image bounds, so the rectangle must
// be clipped beforehand.
void FbBlankRegion(GT_IMAGE* image, const int32_t r[4]) {
  if (!image || !r || r[2] <= 0 || r[3] <= 0) return;
  for (int32_t y = r[1]; y < r[1] + r[3]; ++y)
    std::memset(image->plane[0].data + (size_t)y * image->plane[0].stride + r[0], 0, (size_t)r[2]);
}

int32_t FbGetFaceConfig(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces, int32_t n,
                        FbConfig* out) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  fb->usage |= FB_USAGE_GET_FACE_CONFIG;
  if (!faces || n <= 0 || !out || !image || image->width <= 0 || image->height <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  // Every record gets its defaults before any face is examined, as the stages below rely on zeroed
  // strengths.
  for (int32_t i = 0; i < n; ++i) FbAutoConfigBase(&out[i]);

  // Working size: the longer side at most 1024, both sides even.
  const uint32_t W = (uint32_t)image->width, H = (uint32_t)image->height;
  const uint32_t M = std::min<uint32_t>(std::max(W, H), 1024);
  uint32_t w2, h2;
  if (W > H) {
    w2 = M;
    // For 4000 x 3000 this gives 1024 x 768, and both scale factors below become 262.
    h2 = (uint32_t)((uint64_t)M * H / W);
  } else {
    h2 = M;
    w2 = (uint32_t)((uint64_t)M * W / H);
  }
  w2 &= ~1u;
  h2 &= ~1u;
  // Computed from the sides after they were made even, so scaled boxes match the size they are
  // checked against.
  const int32_t sx = (int32_t)(((uint64_t)w2 * 1024) / W);
  const int32_t sy = (int32_t)(((uint64_t)h2 * 1024) / H);
  const bool analysed = (fb->usage & FB_USAGE_ANALYZE_FACES) != 0;

  int32_t configured = 0, firstError = SFB_OK;
  for (int32_t i = 0; i < n; ++i) {
    const FbFace& face = faces[i];
    FbConfig* c = &out[i];
    uint32_t mask = AnalysisMask(fb, face.id);
    mask = WorkingScaleMask(fb, face, mask, sx, sy, (int32_t)w2, (int32_t)h2);
    FbAutoConfigClassValues(face.ageClass, face.genderClass, c);
    FaceShapeStage(fb->heap, face, c);
    EyeOpennessStage(fb->heap, image, face, c);
    uint32_t S = 0;
    const int32_t status = FbSkinTextureStrength(fb, image, &face, &S);
    if (status == SFB_OK) {
      if (face.genderClass == 16) c->smoothing.strength = (uint8_t)S;
      // Runs after the gender 16 line, so age class 2 gets half the measured value even there: 93
      // becomes 46. Faces of neither kind keep the class value.
      if (face.genderClass == 8 || face.ageClass == 2) c->smoothing.strength = (uint8_t)(S / 2);
    }
    // Must follow all stages, since any of them could otherwise raise a strength the mask had
    // cleared. Without an earlier analysis the mask is ignored.
    if (analysed) ApplyAnalysisMask(mask, c);
    if (status == SFB_ERR_BAD_ARGUMENT) {
      // The face box does not fit this image: no setting of it can be trusted.
      std::memset(c, 0, sizeof(*c));
    } else {
      ++configured;  // a failed measurement leaves the class value of the smoothing
    }
    if (status != SFB_OK && firstError == SFB_OK) firstError = status;
  }
  // One configured face makes the call succeed, so a caller recognises a wiped record by its size
  // of 0.
  return configured > 0 ? SFB_OK : firstError;
}
