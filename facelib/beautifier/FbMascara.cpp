/*
 * Draws lashes by bending grey template images onto both eyes of each usable face. FbMascara
 * builds four template meshes once, top and bottom for each eye, then for each face writes frame
 * and lid points into the landmark block and warps the meshes into fb->bound. The two sides of a
 * mesh meet through slot numbers: a slot holds a template position in mesh->points and an image
 * position in the landmarks. Both sides must therefore be filled by the same slot layout before a
 * warp. Both use LidCurves, so a given curve slot means the same place along the lid on either
 * side.
 */
#include "facelib/beautifier/FbMascara.h"

#include "facelib/beautifier/FbTemplates.h"
#include "facelib/retouch/FbGeometry.h"

#include <algorithm>

namespace {

// Template-side eye anchors of the lash frames.
constexpr SFB_POINT kAnchors[6] = {{414, 215}, {289, 215}, {165, 213}, {71, 192}, {161, 149}, {300, 151}};
// The same anchors with x turned to about 414 - x, listed in the order of slots 18..23. That order
// runs the other way round the eye: slot 19 mirrors slot 17, and slot 23 mirrors slot 13.
constexpr SFB_POINT kAnchorsMirrored[6] = {{0, 215}, {115, 151}, {253, 149}, {343, 192}, {249, 213}, {125, 215}};

// One seventh of the way, per step j, in 16.16.
constexpr int64_t kSeventh = 9362;

// The lid curves of one block: upper 100.., lower 106.. (or 150.., 156..).
void LidCurves(FbBeautifier* fb, SFB_POINT* b, bool mirrored) {
  // Both curves start at the same corner and run left to right in the template, so the lid points
  // pair up column by column with the frame points above and below. The corners themselves are not
  // repeated in the output.
  if (!mirrored) {
    const SFB_POINT upper[4] = {b[15], b[16], b[17], b[12]};
    const SFB_POINT lower[4] = {b[15], b[14], b[13], b[12]};
    FbCatmullRomPoints(fb, upper, b + 100, 6);
    FbCatmullRomPoints(fb, lower, b + 106, 6);
  } else {
    const SFB_POINT upper[4] = {b[18], b[19], b[20], b[21]};
    const SFB_POINT lower[4] = {b[18], b[23], b[22], b[21]};
    FbCatmullRomPoints(fb, upper, b + 150, 6);
    FbCatmullRomPoints(fb, lower, b + 156, 6);
  }
}

// Works on W - 1, the last column. For W = 415, j = 1 gives 59.14, so 59, and j = 6 gives 354.85,
// so 355. Seven steps add up to 65534 rather than 65536, which is why callers set the end points
// directly.
int32_t Seventh(int32_t W, int32_t j) { return FbRoundAway16((int64_t)(W - 1) * kSeventh * j); }

// The six points between first and last, j / 7 of the way each.
void Between(SFB_POINT* out, SFB_POINT first, SFB_POINT last) {
  // The two weights add up to exactly 65536, so equal end points give that same point back without
  // drift.
  for (int32_t j = 1; j <= 6; ++j) {
    const int64_t wl = kSeventh * j, wf = 65536 - wl;
    out[j - 1] = {FbRoundAway16(wf * first.x + wl * last.x), FbRoundAway16(wf * first.y + wl * last.y)};
  }
}

}  // namespace

// Maps vertex numbers to landmark slots, row by row: 0..7 top edge, 8 side middle, 9 outer corner,
// 10..15 upper lid, 16 inner corner, 17..22 lower lid, 23..30 bottom edge. The triangle tables
// depend on this order.
const uint8_t FbLashMeshVertices[31] = {112, 113, 114, 115, 116, 117, 118, 119, 120, 15, 100,
                                        101, 102, 103, 104, 105, 12,  106, 107, 108, 109, 110,
                                        111, 121, 122, 123, 124, 125, 126, 127, 128};
const uint8_t FbLashMeshVerticesMirrored[31] = {162, 163, 164, 165, 166, 167, 168, 169, 170, 18, 150,
                                                151, 152, 153, 154, 155, 21,  156, 157, 158, 159, 160,
                                                161, 171, 172, 173, 174, 175, 176, 177, 178};

// Entries are positions in the vertex list, not slots: the first triangle 0, 8, 9 joins slots 112,
// 120 and 15. The area between the lids is covered as well.
const uint32_t FbLashMeshTriangles[42 * 3] = {
    0,  8,  9,  0,  9,  1,  1,  9,  10, 1,  10, 2,  2,  10, 11, 2,  11, 3,  3,  11, 12,
    3,  12, 4,  4,  12, 13, 4,  13, 5,  5,  13, 14, 5,  14, 6,  6,  14, 15, 6,  15, 7,
    7,  15, 16, 9,  10, 17, 10, 17, 11, 11, 17, 18, 11, 18, 12, 12, 18, 19, 12, 19, 13,
    13, 19, 20, 13, 20, 14, 14, 20, 21, 14, 21, 15, 15, 21, 22, 15, 16, 22, 8,  9,  23,
    9,  23, 24, 9,  17, 24, 17, 24, 25, 17, 18, 25, 18, 25, 26, 18, 19, 26, 19, 26, 27,
    19, 20, 27, 20, 27, 28, 20, 21, 28, 21, 28, 29, 21, 22, 29, 22, 29, 16, 16, 29, 30};
// A table of its own, because here the side middle (vertex 8) lies right of the outer corner
// (vertex 16) instead of left of it.
const uint32_t FbLashMeshTrianglesMirrored[42 * 3] = {
    0,  9,  10, 0,  10, 1,  1,  10, 11, 1,  11, 2,  2,  11, 12, 2,  12, 3,  3,  12, 13,
    3,  13, 4,  4,  13, 14, 4,  14, 5,  5,  14, 15, 5,  15, 6,  6,  15, 16, 6,  16, 7,
    7,  8,  16, 9,  10, 17, 10, 17, 11, 11, 17, 18, 11, 18, 12, 12, 18, 19, 12, 19, 13,
    13, 19, 20, 13, 20, 14, 14, 20, 21, 14, 21, 15, 15, 21, 22, 15, 16, 22, 9,  23, 24,
    9,  24, 17, 17, 24, 18, 18, 24, 25, 18, 25, 19, 19, 25, 26, 19, 26, 20, 20, 26, 27,
    20, 27, 21, 21, 27, 28, 21, 28, 22, 22, 28, 29, 22, 16, 29, 16, 29, 30, 16, 8,  30};

void FbTemplateFramePoints(SFB_POINT* b, int32_t W, int32_t H) {
  if (!b) return;
  b[112] = {0, 0};
  for (int32_t j = 1; j <= 6; ++j) b[112 + j] = {Seventh(W, j), 0};
  b[119] = {W - 1, 0};
  // Just this side needs a middle point: on the other side the inner corner, at x = 414, already
  // lies on the edge of a 415-wide template.
  b[120] = {0, H / 2};
  b[121] = {0, H - 1};
  for (int32_t j = 1; j <= 6; ++j) b[121 + j] = {Seventh(W, j), H - 1};
  b[128] = {W - 1, H - 1};
}

void FbTemplateFramePointsMirrored(SFB_POINT* b, int32_t W, int32_t H) {
  if (!b) return;
  b[162] = {0, 0};
  for (int32_t j = 1; j <= 6; ++j) b[162 + j] = {Seventh(W, j), 0};
  b[169] = {W - 1, 0};
  b[170] = {W - 1, H / 2};
  b[171] = {0, H - 1};
  for (int32_t j = 1; j <= 6; ++j) b[171 + j] = {Seventh(W, j), H - 1};
  b[178] = {W - 1, H - 1};
}

int32_t FbMakeLashMesh(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t groupSize,
                       const FbTemplate* const* group, uint32_t index, bool mirrored) {
  const int32_t rc = FbBuildTemplateMesh(
      fb, mesh, groupSize, group, index, mirrored,
      mirrored ? FbLashMeshVerticesMirrored : FbLashMeshVertices, 31,
      mirrored ? FbLashMeshTrianglesMirrored : FbLashMeshTriangles, 42);
  // After an error the mesh is empty and points is null, so nothing below may run.
  if (rc != SFB_OK) return rc;
  SFB_POINT* b = mesh->points;
  const SFB_POINT* anchors = mirrored ? kAnchorsMirrored : kAnchors;
  // The anchors must be in place before LidCurves, which reads them as its control points.
  for (int i = 0; i < 6; ++i) b[(mirrored ? 18 : 12) + i] = anchors[i];
  LidCurves(fb, b, mirrored);
  if (mirrored)
    FbTemplateFramePointsMirrored(b, mesh->image.width, mesh->image.height);
  else
    FbTemplateFramePoints(b, mesh->image.width, mesh->image.height);
  return SFB_OK;
}

int32_t FbMakeMascaraMesh(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t index) {
  return FbMakeLashMesh(fb, mesh, 12, FbMascaraTemplates, std::min(index, 11u), false);
}

int32_t FbMakeMascaraMeshMirrored(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t index) {
  return FbMakeLashMesh(fb, mesh, 12, FbMascaraTemplates, std::min(index, 11u), true);
}

void FbEyeFramePoints(SFB_POINT* b) {
  if (!b) return;
  int32_t theta = 0;
  // The tilt is taken from this eye alone and used for both frames below, while each frame takes
  // its size from its own eye.
  FbPointAngle(b[15], b[12], &theta);
  const int32_t k = FbRotationIndex(theta);
  const int32_t c = FbCos5Table[(size_t)k], s = FbSin5Table[(size_t)k];
  auto dist = [](SFB_POINT p, SFB_POINT q) {
    // The squared distance is capped to fit the 32-bit root, so distances of 65536 and more give
    // the same result.
    const int64_t dx = (int64_t)p.x - q.x, dy = (int64_t)p.y - q.y;
    return (int32_t)FbIntSqrt((uint32_t)std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX));
  };
  {
    const int64_t d = dist(b[15], b[12]);
    // Offsets are whole pixels, cut toward zero: an eye 50 wide gives a = -11, top = -29 and e =
    // 17. Negative values go left and up before the turn.
    const int32_t a = (int32_t)(-23 * d / 100), top = (int32_t)(-58 * d / 100), e = (int32_t)(35 * d / 100);
    b[112] = FbMovePoint(b[15], c, s, a, top);
    b[119] = FbMovePoint(b[12], c, s, 0, top);
    b[120] = FbMovePoint(b[15], c, s, a, 0);
    b[121] = FbMovePoint(b[15], c, s, a, e);
    b[128] = FbMovePoint(b[12], c, s, 0, e);
    Between(b + 113, b[112], b[119]);
    Between(b + 122, b[121], b[128]);
  }
  {
    const int64_t d = dist(b[18], b[21]);
    // The outer corner, slot 21, is on the right here, so the sideways offset is positive and is
    // applied to that corner.
    const int32_t a = (int32_t)(23 * d / 100), top = (int32_t)(-58 * d / 100), e = (int32_t)(35 * d / 100);
    b[162] = FbMovePoint(b[18], c, s, 0, top);
    b[169] = FbMovePoint(b[21], c, s, a, top);
    b[170] = FbMovePoint(b[21], c, s, a, 0);
    b[171] = FbMovePoint(b[18], c, s, 0, e);
    b[178] = FbMovePoint(b[21], c, s, a, e);
    Between(b + 163, b[162], b[169]);
    Between(b + 172, b[171], b[178]);
  }
}

void FbLashLidPoints(FbBeautifier* fb, SFB_POINT* block) {
  if (!fb || !block) return;
  LidCurves(fb, block, false);
  LidCurves(fb, block, true);
}

namespace {

// Owns the four meshes and releases them on every way out of FbMascara, including those whose
// build failed.
struct Meshes {
  FbBeautifier* fb;
  FbTemplateMesh m[4] = {};
  ~Meshes() {
    for (FbTemplateMesh& x : m) FbReleaseTemplateMesh(fb, &x);
  }
};

bool Drawable(const FbTemplateMesh& m) { return m.vertexCount != 0 && m.triangleCount != 0; }

// The shadow level of an eye from the box of its top mesh (of its bottom mesh when the
// top one is empty), or `fallback` when neither box can be measured.
uint32_t EyeLevel(FbBeautifier* fb, const FbTemplateMesh& top, const FbTemplateMesh& bottom,
                  const FbWorkFace& w, uint32_t percent, uint32_t fallback) {
  int32_t box[4];
  // 256 lies outside the range of a luma level and stands for "not measured yet"; the bottom mesh
  // is tried just while this still holds.
  uint32_t level = 256;
  for (const FbTemplateMesh* m : {&top, &bottom})
    if (level > 255 && Drawable(*m) &&
        FbMeshImageBox(m, &w.face, fb->boundWidth, fb->boundHeight, box))
      FbRegionShadowLevel(fb, &fb->bound, box, percent, &level);
  return level <= 255 ? level : fallback;
}

}  // namespace

int32_t FbMascara(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t strength = fb->config.strength[FB_EFFECT_MASCARA];
  if (strength == 0) return SFB_STATUS_NOT_REQUESTED;
  if (fb->workCount <= 0 || !fb->work) return SFB_PARTIAL;
  // Indices in 8 bits, as the types are stored; the builders hold them to 11.
  const uint8_t top = (uint8_t)(fb->config.mascaraTop - 1);
  // Top type 1 takes entry 0 and bottom type 1 takes entry 6. A top type of 0 wraps to 255 and
  // ends up at entry 11.
  const uint8_t bottom = (uint8_t)(fb->config.mascaraBottom + 5);
  Meshes ms{fb};
  // Return codes can be dropped: a failed build leaves an empty mesh, which Drawable rejects and
  // the warp ignores. The meshes hold no face data, so one set serves all faces.
  FbMakeMascaraMesh(fb, &ms.m[0], top);
  FbMakeMascaraMesh(fb, &ms.m[1], bottom);
  FbMakeMascaraMeshMirrored(fb, &ms.m[2], top);
  FbMakeMascaraMeshMirrored(fb, &ms.m[3], bottom);
  bool drawn = false;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    FbWorkFace& w = fb->work[i];
    if (!FbEyeMakeupFaceUsable(w)) continue;
    SFB_POINT* block = w.face.landmarks;
    FbEyeFramePoints(block);
    // Like the frame points, these go into the face's own landmark block, where the box
    // measurement and the warps below read them.
    FbLashLidPoints(fb, block);
    // An eye whose level cannot be measured takes the darkest level: the lashes are
    // still drawn, their depth set by the strength alone.
    for (int eye = 0; eye < 2; ++eye) {
      const FbTemplateMesh& t = ms.m[2 * eye];
      const FbTemplateMesh& b = ms.m[2 * eye + 1];
      if (!Drawable(t) && !Drawable(b)) continue;
      // Measured before either warp, since drawing the top lashes changes the pixels it reads;
      // both meshes then share one level.
      const uint32_t level = EyeLevel(fb, t, b, w, 1, 0);
      FbWarpTemplateMesh(fb, &fb->bound, &t, &w.face, level, strength);
      FbWarpTemplateMesh(fb, &fb->bound, &b, &w.face, level, strength);
      drawn = true;
    }
  }
  return drawn ? SFB_OK : SFB_PARTIAL;
}
