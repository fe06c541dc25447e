// Face slimming: the slimmer object, its shape list, the shape hit tests, the
// rectangle mapping and the pipeline section.
#include "facelib/beautifier/FbFaceSlim.h"

#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbSlimWarp.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a list of warp shapes and a grid of source positions for one image, and works out where
// destination pixels take their samples from. Shape edits clear built; FbSlimMapPoint then
// rebuilds the grid through FbSlimBuildWarp and marks the shapes before it reads either. The hit
// tests pick the rectangle edges worth sampling, and FbSlimGridSource interpolates the grid for
// their pixels. FbFaceSlim drives a whole run: it sizes a grid from the smallest face, creates a
// slimmer, adds a shape per usable face, warps the bound image in place and destroys the slimmer.
void FillShape(FbSlimShape* sh, const uint32_t d[8]) {
  sh->kind = d[0];
  sh->centreX = (int32_t)d[1];
  sh->centreY = (int32_t)d[2];
  sh->radius = d[3];
  sh->offsetX = (int32_t)d[4];
  sh->offsetY = (int32_t)d[5];
  sh->parameter = (int32_t)d[6];
  sh->further = (int32_t)d[7];
  // The ratio and the products are taken in 64 bits and kept in their 32-bit fields.
  sh->ratio = sh->radius ? (int32_t)((int64_t)sh->parameter * 256 / (int64_t)sh->radius) : 0;
  sh->radius2 = (uint32_t)((uint64_t)sh->radius * sh->radius);
  // Refilling puts back the plain extents, so a side widened by FbSlimMarkShapes for an earlier
  // offset does not stay wide. Radius 10 gives 2560.
  for (uint32_t& e : sh->extents) e = (uint32_t)((uint64_t)sh->radius * 256);
  for (uint32_t& q : sh->quadrant) q = sh->radius2;
}

// Writes the words in the order FillShape reads them, so a shape taken out can be added again
// unchanged. The derived fields are left out because FillShape works them out anew.
void Describe(const FbSlimShape* sh, uint32_t d[8]) {
  d[0] = sh->kind;
  d[1] = (uint32_t)sh->centreX;
  d[2] = (uint32_t)sh->centreY;
  d[3] = sh->radius;
  d[4] = (uint32_t)sh->offsetX;
  d[5] = (uint32_t)sh->offsetY;
  d[6] = (uint32_t)sh->parameter;
  d[7] = (uint32_t)sh->further;
}

// Issued ids start at 1, so the two negative selectors cannot clash with one. An id of 0 or one
// already removed ends in null, as does any lookup in an empty list.
FbSlimShape* Find(FbFaceSlimmer* s, int32_t id) {
  FbSlimShape* p = s->shapes;
  if (!p) return nullptr;
  if (id == kFbSlimFirstShape) return p;
  if (id == kFbSlimLastShape) {
    while (p->next) p = p->next;
    return p;
  }
  for (; p; p = p->next)
    if (p->id == id) return p;
  return nullptr;
}

// Whether the point (dx, dy) (1/256 pixel from the shape's centre) lies in the shape.
bool Inside(const FbSlimShape& sh, int64_t dx, int64_t dy) {
  if (sh.kind == 1) {
    // The signs of dx and dy pick the quarter ellipse to test. With extents of 2560 to the left
    // and 5120 to the right, dx = -3000 on the centre row is outside while dx = 3000 is inside.
    const int64_t a = dx < 0 ? sh.extents[0] : sh.extents[1];
    const int64_t b = dy < 0 ? sh.extents[2] : sh.extents[3];
    // A shape flat in one direction covers its centre alone. Without this exit, a = 0 would accept
    // every point with dx = 0, however far away in y.
    if (a == 0 || b == 0) return dx == 0 && dy == 0;
    // dx^2 / a^2 + dy^2 / b^2 <= 1, exactly.
    const __int128 lhs = (__int128)dx * dx * b * b + (__int128)dy * dy * a * a;
    return lhs <= (__int128)a * a * b * b;
  }
  // Other kinds ignore the extents and use the plain radius, rim included: radius 10 accepts dx =
  // 2560 with dy = 0 and rejects dx = 2561.
  const int64_t r = (int64_t)sh.radius * 256;
  return (__int128)dx * dx + (__int128)dy * dy <= (__int128)r * r;
}

// Factors from pixels of an image of the built size to 1/256 pixel of the creation
// size.
void HitScale(const FbFaceSlimmer* s, int64_t* kx, int64_t* ky) {
  *kx = s->builtWidth ? (int64_t)s->width * 256 / s->builtWidth : 256;
  *ky = s->builtHeight ? (int64_t)s->height * 256 / s->builtHeight : 256;
}

// A grid index clamped to the array.
inline int32_t At(const FbFaceSlimmer* s, int32_t i, int32_t j) {
  // The cubic case reads up to ci + 3, which can be one past the last column, so the border point
  // is repeated there.
  i = std::clamp(i, 0, (int32_t)s->gx - 1);
  j = std::clamp(j, 0, (int32_t)s->gy - 1);
  return i + j * (int32_t)s->gx;
}

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

}  // namespace

// The initialiser is positional, so its order has to follow the members of FbSlimOps.
const FbSlimOps FbSlimTable = {FbSlimDestroy,     FbSlimAddShape, FbSlimSetShape, FbSlimTakeShape,
                               FbSlimClearShapes, FbSlimMapPoint, FbSlimApply};

// The gx - 3 cells span the pixels 0 to width - 1, so gx must be above 3, which FbSlimCreate
// ensures. Width 101 with gx = 13 gives (25856 - 256) / 10 = 2560, a cell of 10 pixels.
uint32_t FbSlimCellWidth(const FbFaceSlimmer* s) {
  return (uint32_t)(((uint64_t)s->width * 256 - 256) / (s->gx - 3));
}
uint32_t FbSlimCellHeight(const FbFaceSlimmer* s) {
  return (uint32_t)(((uint64_t)s->height * 256 - 256) / (s->gy - 3));
}

int32_t FbSlimCreate(FbHeap* heap, uint32_t width, uint32_t height, uint32_t gx, uint32_t gy,
                     FbFaceSlimmer** out) {
  if (!heap || !out) return SFB_ERR_BAD_ARGUMENT;
  *out = nullptr;
  // The cell sizes divide by gx - 3 and gy - 3, and the reciprocals by the cell sizes.
  if (gx < 4 || gy < 4 || width < 2 || height < 2 || width > 0x7FFFFF || height > 0x7FFFFF)
    return SFB_ERR_BAD_ARGUMENT;
  if (((uint64_t)width * 256 - 256) / (gx - 3) == 0 || ((uint64_t)height * 256 - 256) / (gy - 3) == 0)
    return SFB_ERR_BAD_ARGUMENT;  // more grid points than 1/256 pixels
  // Zeroed memory matters: built starts at 0, so the first mapping builds the grid, and null
  // kernel pointers tell FbSlimDestroy that there is nothing to free.
  auto* s = FbHeapAllocZeroed<FbFaceSlimmer>(heap);
  if (!s) return SFB_ERR_NO_MEMORY;
  s->table = &FbSlimTable;
  s->heap = heap;
  s->tableLog2 = 8;
  s->order = 1;
  s->width = width;
  s->height = height;
  s->gx = gx;
  s->gy = gy;
  s->nextId = 1;
  const uint64_t n = (uint64_t)gx * gy;
  s->gridX = FbHeapAllocArray<int32_t>(heap, n);
  s->gridY = s->gridX ? FbHeapAllocArray<int32_t>(heap, n) : nullptr;
  // gridY is tried only after gridX has succeeded, so at most gridX needs freeing here.
  if (!s->gridX || !s->gridY) {
    if (s->gridX) FbHeapFree(heap, s->gridX);
    FbHeapFree(heap, s);
    return SFB_ERR_NO_MEMORY;
  }
  FbSlimResetGrid(s);
  // These reciprocals let FbSlimGridSource multiply instead of divide: a cell of 2560 gives 2^28 /
  // 2560 = 104857. The zero-cell check above keeps the divisors from being 0.
  s->rx = (uint32_t)((1u << 28) / FbSlimCellWidth(s));
  s->ry = (uint32_t)((1u << 28) / FbSlimCellHeight(s));
  FbSlimKernelTables(s->kernel);
  *out = s;
  return SFB_OK;
}

void FbSlimDestroy(FbFaceSlimmer* s) {
  if (!s) return;
  // The heap pointer is copied out because the object that holds it is itself freed, as the last
  // step.
  FbHeap* heap = s->heap;
  FbSlimClearShapes(s);
  if (s->gridX) FbHeapFree(heap, s->gridX);
  if (s->gridY) FbHeapFree(heap, s->gridY);
  for (int32_t* k : s->largeKernel)
    if (k) FbHeapFree(heap, k);
  FbFreeImage(heap, &s->band);
  FbHeapFree(heap, s);
}

int32_t FbSlimAddShape(FbFaceSlimmer* s, const uint32_t description[8], int32_t* id) {
  if (!s || !description) return SFB_ERR_BAD_ARGUMENT;
  if (s->nextId <= 0) return SFB_ERR_FAILED;  // every positive id given out
  auto* sh = FbHeapAllocZeroed<FbSlimShape>(s->heap);
  if (!sh) return SFB_ERR_NO_MEMORY;
  FillShape(sh, description);
  sh->id = s->nextId;
  // After INT32_MAX the counter becomes 0, which makes the check above refuse further shapes
  // instead of running into the negative selectors. Ids are not reused, even after a shape is
  // removed.
  s->nextId = s->nextId == INT32_MAX ? 0 : s->nextId + 1;
  if (!s->shapes) {
    s->shapes = sh;
  } else {
    // Appending at the tail keeps the list in id order, so kFbSlimLastShape names the newest shape
    // still held.
    FbSlimShape* last = s->shapes;
    while (last->next) last = last->next;
    last->next = sh;
    sh->prev = last;
  }
  if (id) *id = sh->id;
  s->built = 0;
  return SFB_OK;
}

int32_t FbSlimSetShape(FbFaceSlimmer* s, int32_t id, const uint32_t description[8]) {
  if (!s || !description) return SFB_ERR_BAD_ARGUMENT;
  FbSlimShape* sh = Find(s, id);
  if (!sh) return SFB_PARTIAL;
  FillShape(sh, description);
  // The grid may reflect the old description, so it has to be rebuilt before the next mapping.
  s->built = 0;
  return SFB_OK;
}

int32_t FbSlimTakeShape(FbFaceSlimmer* s, int32_t id, uint32_t description[8]) {
  if (!s) return SFB_ERR_BAD_ARGUMENT;
  FbSlimShape* sh = Find(s, id);
  if (!sh) return SFB_PARTIAL;
  // The copy has to happen before the record is freed. A null description turns the call into a
  // plain removal.
  if (description) Describe(sh, description);
  // A shape without a predecessor is the head, so the list pointer moves on instead; taking the
  // sole shape leaves it null.
  if (sh->prev) sh->prev->next = sh->next;
  else s->shapes = sh->next;
  if (sh->next) sh->next->prev = sh->prev;
  FbHeapFree(s->heap, sh);
  s->built = 0;
  return SFB_OK;
}

void FbSlimClearShapes(FbFaceSlimmer* s) {
  if (!s) return;
  for (FbSlimShape* p = s->shapes; p;) {
    // The link is read before the free, since the record is gone afterwards. nextId is left alone,
    // so numbering carries on after a clear.
    FbSlimShape* next = p->next;
    FbHeapFree(s->heap, p);
    p = next;
  }
  s->shapes = nullptr;
  s->built = 0;
}

// Widened sides are set from the radius rather than added to, so marking the same shape twice
// gives the same extents.
void FbSlimMarkShapes(FbFaceSlimmer* s) {
  if (!s) return;
  const int64_t sx = FbSlimCellWidth(s), sy = FbSlimCellHeight(s);
  for (FbSlimShape* p = s->shapes; p; p = p->next) {
    if (p->kind != 1) continue;
    const int64_t r = p->radius, r256 = r * 256;
    const int64_t ox = (int64_t)p->offsetX * 256, oy = (int64_t)p->offsetY * 256;
    // A side grows only when the offset exceeds half the radius, which is r * 128 in 1/256 pixel.
    // For radius 10, an offsetY of -6 gives -1536 < -1280 and widens the top; -5 gives equality
    // and leaves it.
    if (oy < -r * 128) p->extents[2] = (uint32_t)(r256 + sy);
    else if (oy > r * 128) p->extents[3] = (uint32_t)(r256 + sy);
    if (ox < -r256 / 2) p->extents[0] = (uint32_t)(r256 + sx);
    else if (ox > r * 128) p->extents[1] = (uint32_t)(r256 + sx);
    const uint64_t L = p->extents[0], R = p->extents[1], T = p->extents[2], B = p->extents[3];
    p->quadrant[0] = (uint32_t)((L * T) >> 8);
    p->quadrant[1] = (uint32_t)((T * R) >> 8);
    p->quadrant[2] = (uint32_t)((R * B) >> 8);
    p->quadrant[3] = (uint32_t)((L * B) >> 8);
  }
}

bool FbSlimShapeHit(const FbFaceSlimmer* s, int32_t x0, int32_t x1, int32_t y) {
  if (!s) return false;
  // std::clamp needs its bounds in order, so a segment given right to left is swapped first.
  if (x1 < x0) std::swap(x0, x1);
  int64_t kx, ky;
  HitScale(s, &kx, &ky);
  // Shape centres are in pixels of the creation size, so the segment is scaled to it. Created at
  // width 200 and built at 100, kx is 512 and pixel 30 becomes 15360, which is 60 pixels.
  const int64_t X0 = x0 * kx, X1 = x1 * kx, Y = y * ky;
  for (const FbSlimShape* p = s->shapes; p; p = p->next) {
    const int64_t cx = (int64_t)p->centreX * 256, cy = (int64_t)p->centreY * 256;
    // The nearest point of the segment decides: the tests fall with |dx|.
    if (Inside(*p, std::clamp(cx, X0, X1) - cx, Y - cy)) return true;
  }
  return false;
}

bool FbSlimShapeHitColumn(const FbFaceSlimmer* s, int32_t x, int32_t y0, int32_t y1) {
  if (!s) return false;
  if (y1 < y0) std::swap(y0, y1);
  int64_t kx, ky;
  HitScale(s, &kx, &ky);
  const int64_t X = x * kx, Y0 = y0 * ky, Y1 = y1 * ky;
  for (const FbSlimShape* p = s->shapes; p; p = p->next) {
    const int64_t cx = (int64_t)p->centreX * 256, cy = (int64_t)p->centreY * 256;
    // The column is fixed, so only y can move: clamping the centre's y to the segment yields its
    // closest point, and if that one misses, so do the others.
    if (Inside(*p, X - cx, std::clamp(cy, Y0, Y1) - cy)) return true;
  }
  return false;
}

void FbSlimGridSource(const FbFaceSlimmer* s, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
  // Negative coordinates count as 0. Bits 20 and up of the product are the cell index, bits 12 to
  // 19 the fraction. With rx = 104857, x = 25 gives 2621425: cell 2 and fraction 127, just under
  // the exact half because the reciprocal was rounded down.
  const uint32_t Gx = (uint32_t)std::max(x, 0) * s->rx, Gy = (uint32_t)std::max(y, 0) * s->ry;
  // The cell column and row, kept where the ring still has a right and a lower point.
  const int32_t ci = std::min((int32_t)(Gx >> 20), (int32_t)s->gx - 3);
  const int32_t cj = std::min((int32_t)(Gy >> 20), (int32_t)s->gy - 3);
  const uint32_t fx = (Gx >> 12) & 255, fy = (Gy >> 12) & 255;
  const int32_t* grid[2] = {s->gridX, s->gridY};
  int32_t* out[2] = {sx, sy};
  for (int k = 0; k < 2; ++k) {
    const int32_t* g = grid[k];
    if (s->order >= 2) {
      // Each of four neighbouring columns is first blended down its rows with fy; the four results
      // are then blended across with fx.
      int32_t col[4];
      for (int c = 0; c < 4; ++c) {
        const int32_t i = ci + c;
        col[c] = FbSlimCubic(s->kernel, g[At(s, i, cj)], g[At(s, i, cj + 1)], g[At(s, i, cj + 2)],
                             g[At(s, i, cj + 3)], fy);
      }
      *out[k] = FbSlimCubic(s->kernel, col[0], col[1], col[2], col[3], fx);
    } else {
      // The corners of the cell sit one point in from ci and cj, as the first grid column and row
      // are a margin that only the cubic case reads here.
      const int32_t a = At(s, ci + 1, cj + 1), b = At(s, ci + 1, cj + 2);
      const int32_t c = At(s, ci + 2, cj + 1), d = At(s, ci + 2, cj + 2);
      const int64_t L = g[a] + (((int64_t)g[b] - g[a]) * fy >> 8);
      const int64_t R = g[c] + (((int64_t)g[d] - g[c]) * fy >> 8);
      *out[k] = (int32_t)(L + ((R - L) * fx >> 8));
    }
  }
}

int32_t FbSlimMapPoint(FbBeautifier* fb, FbFaceSlimmer* s, const uint32_t size[2],
                       const int32_t rect[4], int32_t out[4]) {
  if (!fb || !s || !size || !rect || !out) return SFB_ERR_BAD_ARGUMENT;
  if (size[0] == 0 || size[1] == 0 || rect[2] <= 0 || rect[3] <= 0) return SFB_ERR_BAD_ARGUMENT;
  // A grid built for this size with no shape edit since is reused. Marking has to precede the hit
  // tests below, which read the extents.
  if (!s->built || s->builtWidth != size[0] || s->builtHeight != size[1]) {
    const int32_t rc = FbSlimBuildWarp(fb, s, size[0], size[1]);
    if (rc != SFB_OK) return rc;
    FbSlimMarkShapes(s);
  }
  const int64_t x0 = rect[0], y0 = rect[1];
  // The far edges are inclusive here: {10, 20, 5, 4} covers x 10 to 14 and y 20 to 23.
  const int64_t x1 = x0 + rect[2] - 1, y1 = y0 + rect[3] - 1;
  int64_t bx0 = x0, bx1 = x1, by0 = y0, by1 = y1;
  const auto take = [&](int32_t x, int32_t y) {
    int32_t px, py;
    FbSlimGridSource(s, x, y, &px, &py);
    // A position between two pixels needs both, so a fraction adds one on the far side: px = 2700
    // is pixel 10 and 140/256, and takes in 10 and 11.
    const int64_t X = px >> 8, Y = py >> 8;
    bx0 = std::min(bx0, X), bx1 = std::max(bx1, X + ((px & 255) != 0));
    by0 = std::min(by0, Y), by1 = std::max(by1, Y + ((py & 255) != 0));
  };
  // Only the four edges are walked, and an edge only when a shape touches it. The box starts as
  // the rectangle itself, so before clipping it can grow but not shrink.
  for (const int64_t y : {y0, y1})
    if (FbSlimShapeHit(s, (int32_t)x0, (int32_t)x1, (int32_t)y))
      for (int64_t x = x0; x <= x1; ++x) take((int32_t)x, (int32_t)y);
  for (const int64_t x : {x0, x1})
    if (FbSlimShapeHitColumn(s, (int32_t)x, (int32_t)y0, (int32_t)y1))
      for (int64_t y = y0; y <= y1; ++y) take((int32_t)x, (int32_t)y);
  // The far sides become exclusive as they are clipped. Clipping both ends to the image keeps
  // width and height from going negative.
  bx0 = std::clamp<int64_t>(bx0, 0, size[0]);
  by0 = std::clamp<int64_t>(by0, 0, size[1]);
  bx1 = std::clamp<int64_t>(bx1 + 1, 0, size[0]);
  by1 = std::clamp<int64_t>(by1 + 1, 0, size[1]);
  out[0] = (int32_t)bx0;
  out[1] = (int32_t)by0;
  out[2] = (int32_t)(bx1 - bx0);
  out[3] = (int32_t)(by1 - by0);
  return SFB_OK;
}

// ---- the pipeline section ----

uint32_t FbSlimGridDensity(const FbBeautifier* fb) {
  int64_t m = -1;  // no face in use yet
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    if (!w.inUse || !w.isFace) continue;
    const int64_t side = std::max(0, std::min(w.face.box.w, w.face.box.h));
    m = m < 0 ? side : std::min(m, side);
  }
  // A zero side has to be caught before it becomes the divisor below.
  if (m == 0) return 50;
  // Smaller faces get a finer grid. In a 640 x 480 working image, a smallest side of 200 gives 480
  // * 17 / 200 = 40, while a side of 100 gives 81, which is cut to 50.
  const int64_t t = m < 0 ? 0 : (int64_t)std::min(fb->workingWidth, fb->workingHeight) * 17 / m;
  return (uint32_t)std::min<int64_t>(50, std::max<int64_t>(20, t));
}

// The shorter side gets its share of G, rounded down, which keeps the cells close to square: 480 x
// 640 with G = 40 gives 30 x 40.
void FbSlimGridSize(uint32_t W, uint32_t H, uint32_t G, uint32_t* gx, uint32_t* gy) {
  if (W == 0 || H == 0) {
    *gx = *gy = 0;
  } else if (W <= H) {
    *gx = (uint32_t)((uint64_t)W * G / H);
    *gy = G;
  } else {
    *gx = G;
    *gy = (uint32_t)((uint64_t)H * G / W);
  }
}

int32_t FbFaceSlim(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  if (!fb->work || fb->workCount <= 0) return SFB_PARTIAL;
  if (fb->config.strength[FB_EFFECT_FACE_SLIM] == 0) return SFB_STATUS_NOT_REQUESTED;
  // A layout the warp does not take is reported as not applied, before anything is made.
  if (!FbSlimFormatSupported(fb->bound.format)) return SFB_PARTIAL;
  if (fb->boundWidth < 2 || fb->boundHeight < 2) return SFB_PARTIAL;
  const uint32_t W = (uint32_t)fb->boundWidth, H = (uint32_t)fb->boundHeight;
  uint32_t gx, gy;
  FbSlimGridSize(W, H, FbSlimGridDensity(fb), &gx, &gy);
  // An image whose shorter side gets fewer than four grid points (about a fifth of
  // the longer side or less) has no cells to warp: the effect is left out.
  if (gx < 4 || gy < 4) return SFB_PARTIAL;
  if (!fb->heap) return SFB_ERR_FAILED;
  FbFaceSlimmer* s = nullptr;
  if (FbSlimCreate(fb->heap, W, H, gx, gy, &s) != SFB_OK) return SFB_ERR_FAILED;

  const int32_t fx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t fy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  int32_t counted = 0;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const FbWorkFace& w = fb->work[i];
    // Appended skin regions (isFace 0) and faces set aside are no faces to slim.
    if (!w.inUse || !w.isFace || Empty(w.face.eye1) || Empty(w.face.eye2)) continue;
    const FbFaceAnalysis* rec = FbSlimAnalysisOf(fb, w.face.id);
    if (!rec || !rec->contour.valid) continue;
    // Face boxes are in working pixels while the slimmer spans the bound image, so position and
    // size are scaled on each axis.
    const int32_t x = FbScaleValue(w.face.box.x, fx), y = FbScaleValue(w.face.box.y, fy);
    const int32_t bw = FbScaleValue(w.face.box.w, fx), bh = FbScaleValue(w.face.box.h, fy);
    const int32_t cx = x + bw / 2, cy = y + bh / 2;
    FbFaceContour g{};
    g.refWidth = bw;
    g.refHeight = bh;
    g.centreX = cx;
    g.centreY = cy;
    FbScaleFaceGeometry(&rec->contour, &g);
    // The longest of the six distances between the four contour corners serves as the diameter of
    // the shape. Comparing squares in 64 bits leaves a single root to take.
    uint64_t far = 0;
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) {
        const int64_t dx = (int64_t)g.corner[a][0] - g.corner[b][0];
        const int64_t dy = (int64_t)g.corner[a][1] - g.corner[b][1];
        far = std::max(far, (uint64_t)(dx * dx + dy * dy));
      }
    const uint64_t d = FbSlimIsqrt(far);
    // Adding 1 keeps the radius above zero even when the corners coincide; a distance of 300 gives
    // 151. Signed values travel as unsigned words, and FillShape casts them back.
    const uint32_t description[8] = {3, (uint32_t)cx, (uint32_t)cy, (uint32_t)(d / 2 + 1),
                                     0, 0, 0, (uint32_t)-45};
    int32_t id = 0;
    // A shape that cannot be added is passed over, and the warp still runs if another face got
    // one.
    if (FbSlimAddShape(s, description, &id) == SFB_OK) ++counted;
  }
  if (counted == 0) {
    FbSlimDestroy(s);
    return SFB_PARTIAL;
  }
  const int32_t r = FbSlimApply(fb, s, &fb->bound, &fb->bound, nullptr, nullptr);
  FbSlimDestroy(s);
  // An error of the warp is the effect's status (the warp leaves the image untouched
  // then); the layouts it does not take were refused above.
  return r == SFB_OK ? SFB_OK : (r < 0 ? r : SFB_PARTIAL);
}
