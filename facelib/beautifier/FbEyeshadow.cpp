/*
 * Paints eyeshadow by warping stored templates onto a small grey canvas and using that canvas as
 * the mask of a colour blend on the bound image. FbEyeshadow builds the colour tables and both
 * eyes' meshes once, then goes through the usable faces, three layers per eye. A mesh and a face
 * share the same slot numbers: MakeMesh places them on the template and FbEyeshadowFacePoints on
 * the face, so that the warp can pair them. The two sides must therefore change together. Tables,
 * meshes, canvas and point block come from the beautifier's heap and are released before the
 * section returns.
 */
#include "facelib/beautifier/FbEyeshadow.h"

#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbColourBlend.h"
#include "facelib/beautifier/FbTemplates.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kLayers = 3;
constexpr uint32_t kVertexCount = 19, kTriangleCount = 25;

// Vertex slots and triangles of the two eyes' meshes.
constexpr uint8_t kVertices[2][kVertexCount] = {
    {106, 107, 108, 109, 110, 111, 15, 100, 101, 102, 12, 103, 104, 105, 112, 113, 114, 115, 116},
    {156, 157, 158, 159, 160, 161, 18, 150, 151, 152, 21, 153, 154, 155, 162, 163, 164, 165, 166}};
// Corners are positions in kVertices of the same eye, not slots: {0, 5, 6} of the first eye means
// slots 106, 111 and 15.
constexpr uint32_t kTriangles[2][kTriangleCount][3] = {
    {{0, 5, 6},   {0, 6, 1},   {1, 6, 7},    {1, 7, 2},    {2, 7, 8},    {2, 8, 3},   {3, 8, 9},
     {3, 9, 4},   {4, 9, 10},  {6, 7, 11},   {7, 11, 8},   {8, 11, 12},  {8, 12, 9},  {9, 12, 13},
     {9, 10, 13}, {5, 6, 14},  {6, 14, 15},  {6, 11, 15},  {11, 15, 16}, {11, 12, 16}, {12, 16, 17},
     {12, 13, 17}, {13, 17, 10}, {10, 17, 18}, {4, 10, 18}},
    {{0, 6, 7},   {0, 7, 1},   {1, 7, 8},    {1, 8, 2},    {2, 8, 9},    {2, 9, 3},   {3, 9, 10},
     {3, 10, 4},  {4, 5, 10},  {0, 6, 14},   {6, 7, 11},   {7, 11, 8},   {8, 11, 12}, {8, 12, 9},
     {9, 12, 13}, {9, 10, 13}, {6, 14, 15},  {6, 15, 11},  {11, 15, 12}, {12, 15, 16}, {12, 16, 13},
     {13, 16, 17}, {13, 10, 17}, {10, 17, 18}, {10, 5, 18}}};

// Template-side anchors: slot, x, y.
struct Anchor {
  uint8_t slot;
  // In pixels of the template image.
  int32_t x, y;
};
// The slots are also those of the face's lid landmarks. The second row mirrors the first: the x
// values of matching points add up to 150, such as 131 and 19, and their y values are equal.
constexpr Anchor kAnchors[2][6] = {
    {{12, 131, 68}, {13, 104, 76}, {14, 77, 80}, {15, 52, 67}, {16, 71, 51}, {17, 108, 49}},
    {{18, 19, 68}, {19, 42, 49}, {20, 79, 51}, {21, 98, 67}, {22, 73, 80}, {23, 46, 76}}};

// Lid curves: first slot written and the four control slots.
struct Lid {
  uint8_t first;
  uint8_t control[4];
};
// The two curves of an eye share their end slots, and each adds three points between them, such as
// 100 to 102 and 103 to 105.
constexpr Lid kLids[2][2] = {{{100, {15, 16, 17, 12}}, {103, {15, 14, 13, 12}}},
                             {{150, {18, 19, 20, 21}}, {153, {18, 23, 22, 21}}}};

// v / d rounded to nearest, halves away from zero.
int32_t RoundDiv(int64_t v, int64_t d) { return (int32_t)(v >= 0 ? (v + d / 2) / d : -((-v + d / 2) / d)); }

// Runs on template points and on face points alike, so the added lid points correspond on both
// sides of the warp.
void Lids(FbBeautifier* fb, int eye, SFB_POINT* block) {
  for (const Lid& l : kLids[eye]) {
    const SFB_POINT c[4] = {block[l.control[0]], block[l.control[1]], block[l.control[2]],
                            block[l.control[3]]};
    FbCatmullRomPoints(fb, c, block + l.first, 3);
  }
}

// Slots between two frame corners: (3a + b) / 4, (a + b) / 2, (a + 3b) / 4.
void Between(SFB_POINT* block, int a, int b, int first) {
  for (int j = 1; j <= 3; ++j) {
    // Corners at 0 and 10 give 3, 5 and 8, as the halves 2.5 and 7.5 round away from zero.
    block[first + j - 1].x = RoundDiv((int64_t)(4 - j) * block[a].x + (int64_t)j * block[b].x, 4);
    block[first + j - 1].y = RoundDiv((int64_t)(4 - j) * block[a].y + (int64_t)j * block[b].y, 4);
  }
}

void MakeMesh(FbBeautifier* fb, uint32_t k, int eye, FbTemplateMesh* mesh) {
  if (!mesh) return;
  // The 12 templates are four types of three layers, and the flag asks for mirroring for the
  // second eye. Triangles are passed as a flat list of indices.
  if (FbBuildTemplateMesh(fb, mesh, 12, FbEyeshadowTemplates, k, eye == 1, kVertices[eye],
                          (uint8_t)kVertexCount, &kTriangles[eye][0][0], (uint8_t)kTriangleCount) != SFB_OK)
    return;  // the mesh stays empty and draws nothing
  const int32_t W = mesh->image.width, H = mesh->image.height;
  SFB_POINT* points = mesh->points;
  for (const Anchor& a : kAnchors[eye]) points[a.slot] = {a.x, a.y};
  Lids(fb, eye, points);
  // Quarter points of the top and bottom edges: a width of 151 gives 38, 75 and 113.
  const int32_t q1 = RoundDiv((int64_t)(W - 1) * 1, 4), q2 = RoundDiv((int64_t)(W - 1) * 2, 4),
                q3 = RoundDiv((int64_t)(W - 1) * 3, 4);
  const int base = eye == 0 ? 106 : 156;
  // Five points on top, one halfway down a side, five at the bottom. The order must match slots
  // 106 to 116 and 156 to 166 as FbEyeshadowFacePoints fills them. The side point is on the left
  // for the first eye and on the right for the second.
  const SFB_POINT frame[11] = {{0, 0}, {q1, 0}, {q2, 0}, {q3, 0}, {W - 1, 0},
                               {eye == 0 ? 0 : W - 1, H / 2},
                               {0, H - 1}, {q1, H - 1}, {q2, H - 1}, {q3, H - 1}, {W - 1, H - 1}};
  for (int j = 0; j < 11; ++j) points[base + j] = frame[j];
}

// The smallest power of two p with (W / p) (H / p) at most 4194304.
int32_t ImageFactor(int64_t W, int64_t H) {
  // An image of 4000 by 3000 gives 2, since 2000 * 1500 is within the limit.
  int32_t p = 1;
  while ((W / p) * (H / p) > 4194304) p *= 2;
  return p;
}

}  // namespace

void FbMakeEyeshadowMesh(FbBeautifier* fb, uint32_t k, FbTemplateMesh* mesh) { MakeMesh(fb, k, 0, mesh); }
void FbMakeEyeshadowMeshMirrored(FbBeautifier* fb, uint32_t k, FbTemplateMesh* mesh) {
  MakeMesh(fb, k, 1, mesh);
}

void FbEyeshadowTable(uint8_t strength, uint8_t target, uint8_t table[256]) {
  // The strength as a weight in 1/4096. At 128 it is 2056, so input 100 with target 200 gives 150.
  // Strength 0 leaves values unchanged and 255 gives the target for every input.
  const int32_t k = strength == 255 ? 4096 : strength * 4096 / 255;
  for (int32_t i = 0; i < 256; ++i) table[i] = (uint8_t)((i * (4096 - k) + target * k) >> 12);
}

void FbEyeshadowFacePoints(FbBeautifier* fb, SFB_POINT* b) {
  if (!fb || !b) return;
  int32_t theta = 0;
  // The line from slot 15 to slot 12 sets the rotation for both eyes, so their frames stay
  // parallel.
  FbPointAngle(b[15], b[12], &theta);
  const int32_t k = FbRotationIndex(theta);
  const int32_t c = FbCos5Table[(size_t)k], s = FbSin5Table[(size_t)k];
  auto move = [&](SFB_POINT p, int64_t along, int64_t across) {
    return FbMovePoint(p, c, s, (int32_t)along, (int32_t)across);
  };
  auto width = [](SFB_POINT p, SFB_POINT q) {
    const int64_t dx = p.x - q.x, dy = p.y - q.y;
    // The squared length is limited to 32 bits because the root is taken of a uint32_t.
    return (int64_t)FbIntSqrt((uint32_t)std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX));
  };
  {
    const int64_t d = width(b[15], b[12]);
    // Margins in proportion to the eye width, cut toward zero: a width of 100 gives -63, 25, -89
    // and 44. The frame thus reaches farther past slot 15 than past slot 12, and farther to the
    // negative across side than to the positive.
    const int64_t a = (-200 * d) / 313, e = (80 * d) / 313, bb = (-280 * d) / 313, f = (140 * d) / 313;
    b[106] = move(b[15], a, bb);
    b[110] = move(b[12], e, bb);
    b[111] = move(b[15], a, 0);
    b[112] = move(b[15], a, f);
    b[116] = move(b[12], e, f);
    Between(b, 106, 110, 107);
    Between(b, 112, 116, 113);
  }
  {
    const int64_t d = width(b[18], b[21]);
    // The along signs are swapped for the second eye, so the wide margin falls beyond slot 21.
    const int64_t a = (200 * d) / 313, e = (-80 * d) / 313, bb = (-280 * d) / 313, f = (140 * d) / 313;
    b[156] = move(b[18], e, bb);
    b[160] = move(b[21], a, bb);
    b[161] = move(b[21], a, 0);
    b[162] = move(b[18], e, f);
    b[166] = move(b[21], a, f);
    Between(b, 156, 160, 157);
    Between(b, 162, 166, 163);
  }
  Lids(fb, 0, b);
  Lids(fb, 1, b);
}

int32_t FbEyeshadow(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  if (fb->workCount <= 0 || !fb->work) return SFB_PARTIAL;
  FbHeap* heap = fb->heap;
  const uint8_t strength = fb->config.strength[FB_EFFECT_EYESHADOW];
  // The type is clamped on a copy; the configuration keeps what the caller set.
  const uint32_t type = std::clamp<uint32_t>(fb->config.eyeshadowType, 1, 4);

  // Nine tables, one per layer and component, at (3 * layer + p) * 256.
  uint8_t* tables = FbHeapAllocArray<uint8_t>(heap, 9 * 256);
  if (!tables) return SFB_ERR_NO_MEMORY;
  const uint8_t(*colour)[3] = fb->config.eyeshadow;  // low, medium, high as Y, Cb, Cr
  for (uint32_t layer = 0; layer < kLayers; ++layer) {
    uint8_t target[3] = {colour[layer][0], colour[layer][1], colour[layer][2]};
    // Type 4 gives its layers fixed luma targets and the chroma of the first configured colour.
    if (type == 4) {
      static constexpr uint8_t kLevels[3] = {250, 175, 125};
      target[0] = kLevels[layer];
      target[1] = colour[0][1];
      target[2] = colour[0][2];
    }
    for (int p = 0; p < 3; ++p) FbEyeshadowTable(strength, target[p], tables + (3 * layer + p) * 256);
  }
  FbTemplateMesh meshes[2][kLayers];
  for (uint32_t layer = 0; layer < kLayers; ++layer) {
    // Meshes depend on the type and layer, not on a face, so they are built once: type 2, layer 1
    // is template 4. One that cannot be built stays empty and is passed over below.
    FbMakeEyeshadowMesh(fb, 3 * (type - 1) + layer, &meshes[0][layer]);
    FbMakeEyeshadowMeshMirrored(fb, 3 * (type - 1) + layer, &meshes[1][layer]);
  }

  const int64_t W = fb->boundWidth, H = fb->boundHeight;
  const int32_t p = ImageFactor(W, H);
  bool painted = false;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& wf = fb->work[i];
    if (!FbEyeMakeupFaceUsable(wf)) continue;
    const SFB_POINT* L = wf.face.landmarks;
    const int64_t m = std::max(std::llabs((int64_t)L[15].x - L[12].x), std::llabs((int64_t)L[15].y - L[12].y));
    // Larger eyes are masked at a lower resolution: q0 is the largest power of two up to m / 50,
    // so m = 120 gives 2 and m = 230 gives 4. It is capped at 4, but the image factor p can raise
    // the final q.
    int32_t q0 = 1;
    while (m >= 50 && (int64_t)q0 * 2 <= m / 50) q0 *= 2;
    const int32_t q = std::max(std::min(q0, 4), p);
    const int64_t cw = W / q, ch = H / q;
    if (cw == 0 || ch == 0) continue;
    GT_IMAGE canvas{};
    // A failed allocation gives up this face only; the others are still tried.
    if (FbAllocImage(heap, &canvas, (uint32_t)cw, (uint32_t)ch, GT_FORMAT_GRAY8) != SFB_OK) continue;
    SFB_POINT* block = FbHeapAllocArray<SFB_POINT>(heap, kFbMeshSlots);
    if (!block) {
      FbFreeImage(heap, &canvas);
      continue;
    }
    const int32_t slots = std::min<int32_t>(wf.face.slotCount, kFbMeshSlots);
    std::memset(block, 0, sizeof(SFB_POINT) * kFbMeshSlots);
    for (int32_t s = 0; s < slots; ++s) block[s] = {L[s].x / q, L[s].y / q};
    FbEyeshadowFacePoints(fb, block);
    // The copy points to the scaled block, so the landmarks of the work face keep their image
    // coordinates.
    FbFace face = wf.face;
    face.landmarks = block;
    face.slotCount = kFbMeshSlots;

    uint8_t* plane = canvas.plane[0].data;
    const size_t stride = canvas.plane[0].stride;
    bool failed = false;  // a blend error ends this face's layers
    for (int eye = 0; eye < 2 && !failed; ++eye) {
      for (uint32_t layer = 0; layer < kLayers && !failed; ++layer) {
        const FbTemplateMesh& mesh = meshes[eye][layer];
        if (mesh.vertexCount == 0 || mesh.triangleCount == 0) continue;
        // Each layer needs an empty mask; otherwise the coverage of the layer before it would be
        // blended again. Rows are cleared one by one because the stride can exceed cw.
        for (int64_t y = 0; y < ch; ++y) std::memset(plane + y * stride, 0, (size_t)cw);
        int32_t cb[4];
        if (!FbMeshImageBox(&mesh, &face, (int32_t)cw, (int32_t)ch, cb)) continue;  // off the image
        FbWarpTemplateMesh(fb, &canvas, &mesh, &face, 255, 256);
        // The box in image pixels, even corners and sides, kept inside the image.
        int64_t box[4] = {((int64_t)cb[0] * q) & ~(int64_t)1, ((int64_t)cb[1] * q) & ~(int64_t)1,
                          ((int64_t)cb[2] * q) & ~1LL, ((int64_t)cb[3] * q) & ~1LL};
        // Keeps the side even after clipping: with W = 101 and a left edge of 50, the 51 remaining
        // columns become 50.
        box[2] = std::min<int64_t>(box[2], (W - box[0]) & ~1LL);
        box[3] = std::min<int64_t>(box[3], (H - box[1]) & ~1LL);
        if (box[2] <= 0 || box[3] <= 0) continue;
        int32_t rect[4] = {(int32_t)box[0], (int32_t)box[1], (int32_t)box[2], (int32_t)box[3]};
        const uint8_t* t = tables + 3 * layer * 256;
        const int32_t rc = FbBlendColourMasked(&fb->bound, rect, t, t + 256, t + 512, plane, (uint32_t)cw);
        if (rc != SFB_OK) failed = true;
        else painted = true;
      }
    }
    // The face copy refers to this block, so it is released after the last layer.
    FbHeapFree(heap, block);
    FbFreeImage(heap, &canvas);
  }

  for (auto& eye : meshes)
    for (FbTemplateMesh& mesh : eye) FbReleaseTemplateMesh(fb, &mesh);
  FbHeapFree(heap, tables);
  return painted ? SFB_OK : SFB_PARTIAL;
}
