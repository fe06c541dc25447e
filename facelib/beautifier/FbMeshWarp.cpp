/*
 * Warps a grey template onto the luma of an image through a triangle mesh, and supplies the
 * geometry that places the mesh points. FbBuildTemplateMesh decodes the template and copies the
 * vertex and triangle lists; its caller must then fill mesh->points, the template positions by
 * slot, before FbWarpTemplateMesh pairs them with the landmarks of the same slots. The warp turns
 * each image row into spans, one per triangle crossed, sorts them, closes gaps and blends each
 * covered column at most once. Span ends are mapped into the template and the columns between them
 * are stepped linearly. A mesh owns heap memory, which FbReleaseTemplateMesh gives back.
 */
#include "facelib/beautifier/FbMeshWarp.h"

#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using i128 = __int128;

// Vertices further than this from the origin are rejected, which keeps every product
// of the span and barycentric arithmetic inside 64 bits.
constexpr int64_t kCoordLimit = int64_t{1} << 20;

// Clamps rather than wraps: a very thin triangle can map a point outside it far beyond 32 bits.
int32_t Saturate(i128 v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return (int32_t)v;
}

// floor(sqrt(v)) for every non-negative 64-bit v.
uint64_t Sqrt64(uint64_t v) {
  // A double holds 53 bits, so the estimate may be slightly off for large v; the two loops step it
  // to the exact floor. Keeping r within 32 bits stops r * r from wrapping.
  uint64_t r = (uint64_t)std::sqrt((double)v);
  while (r > 0 && (r > UINT32_MAX || r * r > v)) --r;
  while (r + 1 <= UINT32_MAX && (r + 1) * (r + 1) <= v) ++r;
  return r;
}

// One triangle's columns on the current row, both ends included. The triangle number counts kept
// triangles, not entries of the mesh.
struct Span {
  uint32_t triangle;
  int32_t left, right;
};

// A mesh triangle gathered for drawing; corner c of img and corner c of tpl are the same vertex.
struct Triangle {
  SFB_POINT img[3];  // image side
  SFB_POINT tpl[3];  // template side
  int64_t det;       // image-side determinant, never 0 for a kept triangle
  int32_t minX, maxX, minY, maxY;
  int32_t slack;     // rows beyond minY..maxY that truncation may still let an edge hit
};

// Barycentric weights of p in triangle t scaled by `one` (1024 or 2^20).
void Weights(const SFB_POINT v[3], int64_t det, int64_t px, int64_t py, int64_t one, int64_t l[3]) {
  // Works relative to corner 2 and gives the third weight the remainder, so the weights add up to
  // exactly `one` despite truncation. For corners (0,0), (4,0), (0,4) and the point (1,1), det is
  // 16 and the weights out of 1024 are 512, 256 and 256.
  const int64_t dxp = px - v[2].x, dyp = py - v[2].y;
  l[0] = (dyp * ((int64_t)v[2].x - v[1].x) + ((int64_t)v[1].y - v[2].y) * dxp) * one / det;
  l[1] = (((int64_t)v[0].x - v[2].x) * dyp + ((int64_t)v[2].y - v[0].y) * dxp) * one / det;
  l[2] = one - l[0] - l[1];
}

// Step and offset reach the luma samples in packed layouts as well as in a separate plane.
struct Plane {
  uint8_t* data;
  int64_t stride;
  int32_t step, offset;
  uint8_t* At(int32_t x, int32_t y) const { return data + y * stride + (int64_t)x * step + offset; }
};

// T reads column i of row j without a range check, so callers must keep both inside w and h.
struct Template {
  const uint8_t* data;
  int64_t stride;
  int32_t w, h;
  int32_t T(int32_t i, int32_t j) const { return data[j * stride + i]; }
};

inline void Blend(uint8_t* p, int32_t v, int32_t weight, int32_t level) {
  // The template value scaled by the weight is the share, out of 256, of the way from the pixel to
  // level. With v = 128, weight = 256, level = 40 and a pixel of 200, the result is 120. A
  // template value of 0 leaves the pixel as it is.
  const int32_t a = std::min((v * weight) >> 8, 256);
  const int32_t q = *p;
  *p = (uint8_t)std::clamp((a * (level - q) + 256 * q) >> 8, 0, 255);
}

// The template value of one pixel of a one-pixel span (10-bit weights).
int32_t SampleSingle(const Triangle& t, const Template& tp, int32_t x, int32_t y) {
  // A one-pixel span has no second end to step toward, so its position is worked out directly, in
  // 1/1024 of a template pixel.
  int64_t l[3];
  Weights(t.img, t.det, x, y, 1024, l);
  const int64_t sx = t.tpl[0].x * l[0] + t.tpl[1].x * l[1] + t.tpl[2].x * l[2];
  const int64_t sy = t.tpl[0].y * l[0] + t.tpl[1].y * l[1] + t.tpl[2].y * l[2];
  const int64_t ix = sx >> 10, iy = sy >> 10;
  const int64_t fx = sx - (ix << 10), fy = sy - (iy << 10);
  // The shifts round down, so positions just left of or above the template come out negative and
  // are caught here. The returned 0 makes Blend keep the pixel.
  if (ix < 0 || iy < 0 || ix >= tp.w || iy >= tp.h) return 0;
  const int32_t i = (int32_t)ix, j = (int32_t)iy;
  // The last column and row have no further neighbour, so interpolation drops that axis instead of
  // reading past the template.
  const bool lastCol = i == tp.w - 1, lastRow = j == tp.h - 1;
  if (lastCol && lastRow) return tp.T(i, j);
  if (lastCol) return (int32_t)(((1024 - fy) * tp.T(i, j) + fy * tp.T(i, j + 1)) >> 10);
  if (lastRow) return (int32_t)(((1024 - fx) * tp.T(i, j) + fx * tp.T(i + 1, j)) >> 10);
  const int64_t top = ((1024 - fx) * tp.T(i, j) + fx * tp.T(i + 1, j)) >> 10;
  const int64_t bottom = ((1024 - fx) * tp.T(i, j + 1) + fx * tp.T(i + 1, j + 1)) >> 10;
  return (int32_t)(((1024 - fy) * top + fy * bottom) >> 10);
}

// Draws columns from..to of row y of one span wider than one pixel.
void DrawWide(const Triangle& t, const Template& tp, const Plane& pl, int32_t y, int32_t left,
              int32_t right, int32_t from, int32_t to, int32_t weight, int32_t level) {
  int32_t sx, sy, ex, ey;
  const SFB_POINT p0{left, y}, p1{right, y};
  // Both span ends are mapped to template positions in 16.16. The map also holds outside the
  // triangle, which matters when a span was widened to close a gap.
  FbBarycentricMap(t.img[0].x, t.img[0].y, t.img[1].x, t.img[1].y, t.img[2].x, t.img[2].y,
                   t.tpl[0], t.tpl[1], t.tpl[2], p0, &sx, &sy);
  FbBarycentricMap(t.img[0].x, t.img[0].y, t.img[1].x, t.img[1].y, t.img[2].x, t.img[2].y,
                   t.tpl[0], t.tpl[1], t.tpl[2], p1, &ex, &ey);
  // Never 0, because the caller sends one-pixel spans to SampleSingle.
  const int64_t n = right - left;
  const int64_t stepX = ((int64_t)ex - sx) / n, stepY = ((int64_t)ey - sy) / n;
  // Starts from the span's true left end even when earlier columns were already drawn, so the
  // template does not shift: with left = 10 and from = 14, four steps are added.
  int64_t px = sx + (from - left) * stepX, py = sy + (from - left) * stepY;
  for (int32_t x = from; x <= to; ++x, px += stepX, py += stepY) {
    const int64_t ix = px >> 16, iy = py >> 16;
    // Needs a right and a lower neighbour for all four reads; pixels mapping outside that range
    // are left unchanged.
    if (ix < 0 || iy < 0 || ix > tp.w - 2 || iy > tp.h - 2) continue;
    const int64_t fx = px & 0xFFFF, fy = py & 0xFFFF;
    const int32_t i = (int32_t)ix, j = (int32_t)iy;
    const int64_t top = ((65536 - fx) * tp.T(i, j) + fx * tp.T(i + 1, j) + 32768) >> 16;
    const int64_t bottom = ((65536 - fx) * tp.T(i, j + 1) + fx * tp.T(i + 1, j + 1) + 32768) >> 16;
    const int32_t v = (int32_t)(((65536 - fy) * top + fy * bottom + 32768) >> 16);
    Blend(pl.At(x, y), v, weight, level);
  }
}

// The span of triangle t on row y; false when it has none.
bool RowSpan(const Triangle& t, int32_t y, int32_t* left, int32_t* right) {
  static constexpr int kPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
  for (const auto& pr : kPairs) {
    const SFB_POINT& a = t.img[pr[0]];
    const SFB_POINT& b = t.img[pr[1]];
    // An edge lying on the row is the span itself. The crossing loop below skips level edges, so
    // they are handled first.
    if (a.y == y && b.y == y) {
      *left = std::min(a.x, b.x);
      *right = std::max(a.x, b.x);
      return true;
    }
  }
  const int64_t w = (int64_t)t.maxX - t.minX;
  // Guards the divisions below, whose divisor contains w.
  if (w == 0) return false;
  bool hit = false;
  int64_t lo = 0, hi = 0;
  for (int e = 0; e < 3; ++e) {
    const SFB_POINT& a = t.img[e];
    const SFB_POINT& b = t.img[(e + 1) % 3];
    const int64_t dy = (int64_t)b.y - a.y, dx = (int64_t)b.x - a.x;
    if (dy == 0) continue;
    // Rows further from the edge than its height / 1024 cannot give t in 0..1024; the
    // divisions are skipped for them.
    const int64_t slack = (dy < 0 ? -dy : dy) / 1024 + 1;
    if (y < std::min(a.y, b.y) - slack || y > std::max(a.y, b.y) + slack) continue;
    const int64_t den = -w * dy;
    // tt is how far along the edge the row crosses it, and r how far across the triangle's box the
    // crossing lies, both in 1/1024. An edge from y = 10 to y = 20 gives tt = 512 on row 15.
    // Division cuts toward zero, so a row slightly before the edge's start can still give 0.
    const int64_t tt = (((int64_t)a.y - y) * w * 1024) / den;
    const int64_t r = ((((int64_t)a.y - y) * dx - ((int64_t)a.x - t.minX) * dy) * 1024) / den;
    if (tt < 0 || tt > 1024 || r < 0 || r > 1024) continue;
    const int64_t m = tt * dx;  // rounded / 1024, halves away from zero
    // With tt = 512 and dx = 9 the offset is 4.5 and becomes 5; with dx = -9 it becomes -5.
    const int64_t off = m >= 0 ? (m + 512) >> 10 : -((-m + 512) >> 10);
    const int64_t x = a.x + off;
    // A row can meet two or three edges, so the span runs from the leftmost to the rightmost
    // crossing; a single crossing, or two at one corner, gives one pixel.
    if (!hit) {
      lo = hi = x;
      hit = true;
    } else {
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  }
  // A triangle wholly left of the image has nothing on it (rather than a one-pixel
  // span pinned to column 0).
  if (!hit || hi < 0) return false;
  *left = (int32_t)std::max<int64_t>(lo, 0);
  *right = (int32_t)std::max<int64_t>(hi, 0);
  return true;
}

}  // namespace

// Divides by 65536 and rounds to nearest, halves away from zero: 32768 gives 1 and -32768 gives
// -1. Taking 1 off negative values first is what pushes their halves outward.
int32_t FbRoundAway16(int64_t v) { return (int32_t)((((v - (v < 0 ? 1 : 0)) >> 15) + 1) >> 1); }

void FbBarycentricMap(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      SFB_POINT b0, SFB_POINT b1, SFB_POINT b2, SFB_POINT p, int32_t* outX,
                      int32_t* outY) {
  if (!outX || !outY) return;
  // Coordinates have no limit in this function, so the products are taken in 128 bits.
  const i128 det = (i128)((int64_t)y0 - y2) * ((int64_t)x2 - x1) +
                   (i128)((int64_t)x0 - x2) * ((int64_t)y1 - y2);
  if (det != 0) {
    const i128 dxp = (int64_t)p.x - x2, dyp = (int64_t)p.y - y2;
    const i128 one = (i128)1 << 20;
    const i128 l0 = (dyp * ((int64_t)x2 - x1) + (i128)((int64_t)y1 - y2) * dxp) * one / det;
    const i128 l1 = ((i128)((int64_t)x0 - x2) * dyp + (i128)((int64_t)y2 - y0) * dxp) * one / det;
    const i128 l2 = one - l0 - l1;
    // The weights carry 20 fraction bits; the two shifts bring the sum down to 16.16 with
    // rounding.
    auto round = [](i128 s) { return Saturate((((s + (s < 0 ? 1 : 0)) >> 3) + 1) >> 1); };
    *outX = round(b0.x * l0 + b1.x * l1 + b2.x * l2);
    *outY = round(b0.y * l0 + b1.y * l1 + b2.y * l2);
    return;
  }
  // Zero area: the corners coincide or lie on one line. Triangles kept by FbWarpTemplateMesh have
  // a nonzero determinant and do not come this way.
  const i128 bx = (i128)b0.x * 65536, by = (i128)b0.y * 65536;
  if (x0 == x1 && x1 == x2 && y0 == y1 && y1 == y2) {
    *outX = Saturate(bx);
    *outY = Saturate(by);
    return;
  }
  // Reference vertex: 1, unless it coincides with vertex 0.
  const bool use2 = x1 == x0 && y1 == y0;
  // Each axis is then mapped separately along the line through corner 0 and the reference corner.
  // With x0 = 0, xk = 10, b0.x = 100 and bk.x = 200, p.x = 5 maps to 150 in 16.16.
  const int32_t xk = use2 ? x2 : x1, yk = use2 ? y2 : y1;
  const SFB_POINT bk = use2 ? b2 : b1;
  // An axis without extent keeps b0's coordinate.
  *outX = x0 != xk ? Saturate(bx + (i128)((int64_t)b0.x - bk.x) * ((int64_t)p.x - x0) * 65536 /
                                         ((int64_t)x0 - xk))
                   : Saturate(bx);
  *outY = y0 != yk ? Saturate(by + (i128)((int64_t)b0.y - bk.y) * ((int64_t)p.y - y0) * 65536 /
                                         ((int64_t)y0 - yk))
                   : Saturate(by);
}

// Direction from a to b in degrees, with y pointing down: 0 when b is to the right, 90 below, 180
// to the left, negative when b is above. Equal points give 0.
void FbPointAngle(SFB_POINT a, SFB_POINT b, int32_t* degrees) {
  if (!degrees) return;
  const int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y;
  const i128 D = (i128)dx * dx + (i128)dy * dy;
  if (D == 0) {
    *degrees = 0;
    return;
  }
  // Passes the ratio |q| / distance to the arcsine in 16.16, at a resolution of 1/256. For a =
  // (0,0) and b = (3,4), q = -4 gives a root of 204 and so 52224, close to 0.8.
  auto g = [D](int64_t q) {
    const i128 ratio = (i128)q * q * 65536 / D;  // 0..65536
    return FbAsinDegrees(FbIntSqrt((uint32_t)ratio) * 256u);
  };
  // The arcsine covers only a quarter turn, so the signs of dx and dy choose which difference to
  // use and what to add. Because zeros are split between the branches, D > 0 is enough for every
  // case to fit one of them.
  if (dx <= 0 && dy <= 0)
    *degrees = g(dy);
  else if (dx > 0 && dy <= 0)
    *degrees = 90 + g(dx);
  else if (dx < 0 && dy > 0)
    *degrees = g(dx) - 90;
  else
    *degrees = g(dy) - 180;
}

void FbCatmullRomPoints(FbBeautifier* fb, const SFB_POINT control[4], SFB_POINT* out, int32_t n) {
  if (!fb || !control || !out || n < 1) return;
  // P-1 .. P4: the control points with both ends doubled.
  auto* P = FbHeapAllocArray<SFB_POINT>(fb->heap, 6);
  // Without memory, out keeps whatever it held before.
  if (!P) return;
  P[0] = control[0];
  for (int i = 0; i < 4; ++i) P[i + 1] = control[i];
  P[5] = control[3];
  int64_t len[3];
  int64_t L = 0;
  for (int s = 0; s < 3; ++s) {
    const int64_t dx = (int64_t)control[s + 1].x - control[s].x;
    const int64_t dy = (int64_t)control[s + 1].y - control[s].y;
    // Shifting by 20 under the root gives lengths in 1/1024 pixel: dx = 3, dy = 4 gives 5120.
    len[s] = (int64_t)Sqrt64((uint64_t)(dx * dx + dy * dy) << 20);
    L += len[s];
  }
  // Dividing by n + 1 keeps the points inside the curve, so neither end control point is emitted.
  // Spacing follows the straight chords between control points, not the curve.
  const int64_t step = L / ((int64_t)n + 1);
  for (int32_t k = 1; k <= n; ++k) {
    // Walks the distance into its segment. With three chords of 70 pixels and n = 6 the step is 30
    // pixels, so point 3 is 20 pixels into the second segment and t is 292.
    int64_t d = (int64_t)k * step;
    int s = 0;
    while (s < 2 && d >= len[s]) d -= len[s++];
    // A segment without length takes t = 0, which avoids a division by zero and yields its start
    // point.
    const int64_t t = len[s] > 0 ? std::min<int64_t>(d * 1024 / len[s], 1023) : 0;
    const int64_t t2 = (t * t) >> 10, t3 = (t2 * t) >> 10;
    // Catmull-Rom weights at twice their usual size, so they add up to 2048; the halving and
    // shifts below remove that factor. At t = 0 they are 0, 2048, 0, 0, which returns the control
    // point itself.
    const int64_t w[4] = {2 * t2 - t3 - t, 3 * t3 - 5 * t2 + 2048, -3 * t3 + 4 * t2 + t, t3 - t2};
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < 4; ++i) {
      sx += w[i] * P[s + i].x;  // P[s] is P_{s-1}
      sy += w[i] * P[s + i].y;
    }
    const int64_t hx = sx / 2, hy = sy / 2;
    out[k - 1] = {(int32_t)(((hx >> 9) + 1) >> 1), (int32_t)(((hy >> 9) + 1) >> 1)};
  }
  FbHeapFree(fb->heap, P);
}

void FbReleaseTemplateMesh(FbBeautifier* fb, FbTemplateMesh* mesh) {
  if (!fb || !mesh) return;
  FbFreeImage(fb->heap, &mesh->image);
  FbHeapFree(fb->heap, mesh->points);
  FbHeapFree(fb->heap, mesh->vertices);
  FbHeapFree(fb->heap, mesh->triangles);
  // Clearing the counts and pointers makes the mesh read as empty, so a later warp ignores it and
  // a second release finds no old pointers.
  std::memset(mesh, 0, sizeof(*mesh));
}

void FbWarpTemplateMesh(FbBeautifier* fb, GT_IMAGE* image, const FbTemplateMesh* mesh,
                        const FbFace* face, uint32_t level, uint32_t weight) {
  if (!fb || !image || !mesh || !face || !face->landmarks) return;
  if (mesh->vertexCount == 0 || mesh->triangleCount == 0 || !mesh->points || !mesh->vertices ||
      !mesh->triangles)
    return;
  if (!FbImageUsable(image) || !image->plane[0].data) return;
  Plane pl{image->plane[0].data, image->plane[0].stride, 1, 0};
  if (!FbPlane0Luma(image->format, &pl.step, &pl.offset)) return;
  const GT_IMAGE& ti = mesh->image;
  if (ti.format != GT_FORMAT_GRAY8 || ti.width < 1 || ti.height < 1 || !ti.plane[0].data ||
      ti.plane[0].stride < (uint32_t)ti.width)
    return;
  const Template tp{ti.plane[0].data, ti.plane[0].stride, ti.width, ti.height};
  const int32_t W = image->width, H = image->height;
  // A slot has to exist in both the landmark block and mesh->points. The checks here finish before
  // any pixel is written, so a refused mesh leaves the image unchanged.
  const int32_t slots = std::min(face->slotCount, kFbMeshSlots);
  for (uint32_t i = 0; i < mesh->vertexCount; ++i) {
    const int32_t slot = mesh->vertices[i];
    if (slot >= slots) return;
    const SFB_POINT& q = face->landmarks[slot];
    if (std::llabs(q.x) > kCoordLimit || std::llabs(q.y) > kCoordLimit) return;
    const SFB_POINT& t = mesh->points[slot];
    if (std::llabs(t.x) > kCoordLimit || std::llabs(t.y) > kCoordLimit) return;
  }
  for (uint32_t i = 0; i < 3u * mesh->triangleCount; ++i)
    if (mesh->triangles[i] >= mesh->vertexCount) return;

  // Rows of the image-side vertices.
  int32_t minY = std::numeric_limits<int32_t>::max(), maxY = std::numeric_limits<int32_t>::min();
  for (uint32_t i = 0; i < mesh->vertexCount; ++i) {
    const int32_t y = face->landmarks[mesh->vertices[i]].y;
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  // Both rows are clamped into the image. A mesh wholly below it therefore costs one pass over row
  // H - 1.
  const int32_t firstRow = std::min(std::max(minY, 0), H - 1);
  const int32_t lastRow = std::min(std::max(maxY, 0), H - 1);
  if (maxY < 0) return;  // the whole mesh lies above the image

  FbHeap* heap = fb->heap;
  auto* tris = FbHeapAllocArray<Triangle>(heap, mesh->triangleCount);
  auto* spans = FbHeapAllocArray<Span>(heap, mesh->triangleCount);
  if (!tris || !spans) {
    FbHeapFree(heap, tris);
    FbHeapFree(heap, spans);
    return;
  }
  uint32_t kept = 0;
  for (uint32_t k = 0; k < mesh->triangleCount; ++k) {
    Triangle t{};
    for (int c = 0; c < 3; ++c) {
      // Two lookups: the triangle names a vertex and the vertex names a slot, which picks the
      // image and the template position alike.
      const int32_t slot = mesh->vertices[mesh->triangles[3 * k + c]];
      t.img[c] = face->landmarks[slot];
      t.tpl[c] = mesh->points[slot];
    }
    t.det = ((int64_t)t.img[0].y - t.img[2].y) * ((int64_t)t.img[2].x - t.img[1].x) +
            ((int64_t)t.img[0].x - t.img[2].x) * ((int64_t)t.img[1].y - t.img[2].y);
    if (t.det == 0) continue;  // no area: nothing of the template maps onto it
    t.minX = std::min({t.img[0].x, t.img[1].x, t.img[2].x});
    t.maxX = std::max({t.img[0].x, t.img[1].x, t.img[2].x});
    t.minY = std::min({t.img[0].y, t.img[1].y, t.img[2].y});
    t.maxY = std::max({t.img[0].y, t.img[1].y, t.img[2].y});
    // Grows with height: a triangle 3000 rows tall gets a slack of 3. It must not be smaller than
    // the slack RowSpan allows an edge, or valid spans would be lost.
    t.slack = (t.maxY - t.minY) / 1024 + 1;
    tris[kept++] = t;
  }

  // 256 is full strength, which keeps the share in Blend within 0..256.
  const int32_t wgt = (int32_t)std::min<uint32_t>(weight, 256);
  const int32_t lvl = (int32_t)std::min<uint32_t>(level, 255);
  for (int32_t y = firstRow; y <= lastRow; ++y) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < kept; ++k) {
      const Triangle& t = tris[k];
      if (y < t.minY - t.slack || y > t.maxY + t.slack) continue;
      int32_t left, right;
      if (!RowSpan(t, y, &left, &right)) continue;
      left = std::max(left, 0);
      right = std::min(right, W - 1);
      if (right < left) continue;  // wholly beside the image
      // A triangle adds at most one span per row, so the array sized by triangleCount is enough.
      spans[n++] = {k, left, right};
    }
    if (n == 0) continue;
    // Left to right, with the longer span first when two start together, so that it draws the
    // shared columns.
    std::sort(spans, spans + n, [](const Span& a, const Span& b) {
      return a.left != b.left ? a.left < b.left : a.right > b.right;
    });
    // Close the gaps between consecutive spans.
    uint32_t reach = 0;
    for (uint32_t i = 1; i < n; ++i) {
      // The span reaching furthest right so far is stretched to the next start: 3..6 followed by
      // 9..12 becomes 3..9. Without this, rounding between neighbouring triangles could leave
      // undrawn pixels.
      if (spans[reach].right < spans[i].left) spans[reach].right = spans[i].left;
      if (spans[i].right > spans[reach].right) reach = i;
    }
    // The last column already drawn on this row. Skipping up to it keeps a column shared by two
    // triangles from being blended twice, which would show as a line along the edge.
    int32_t cursor = spans[0].left - 1;
    for (uint32_t i = 0; i < n; ++i) {
      const Span& s = spans[i];
      if (s.right <= cursor) continue;
      const Triangle& t = tris[s.triangle];
      if (s.left == s.right) {
        Blend(pl.At(s.left, y), SampleSingle(t, tp, s.left, y), wgt, lvl);
      } else {
        DrawWide(t, tp, pl, y, s.left, s.right, cursor + 1, s.right, wgt, lvl);
      }
      cursor = s.right;
    }
  }
  FbHeapFree(heap, tris);
  FbHeapFree(heap, spans);
}

int32_t FbBuildTemplateMesh(FbBeautifier* fb, FbTemplateMesh* mesh, uint32_t groupSize,
                            const FbTemplate* const* group, uint32_t index, bool mirrored,
                            const uint8_t* vertices, uint8_t vertexCount,
                            const uint32_t* triangles, uint8_t triangleCount) {
  if (!mesh) return SFB_ERR_BAD_ARGUMENT;
  // Cleared before any check, so each later failure leaves a mesh that can be released. A mesh
  // still holding memory must be released before it is passed in, as its pointers are lost here.
  std::memset(mesh, 0, sizeof(*mesh));
  if (!fb || !group || !vertices || !triangles || vertexCount == 0 || triangleCount == 0)
    return SFB_ERR_BAD_ARGUMENT;
  int32_t rc = FbDecodeTemplate(fb, groupSize, group, index, nullptr, &mesh->image);
  if (rc == SFB_OK && !FbImageUsable(&mesh->image)) rc = SFB_ERR_FAILED;
  if (rc != SFB_OK) {
    FbReleaseTemplateMesh(fb, mesh);
    // A partial decode counts as failure, so success always comes with a usable image.
    return rc == SFB_PARTIAL ? SFB_ERR_FAILED : rc;
  }
  if (mirrored) {
    const GT_IMAGE& im = mesh->image;
    for (int32_t r = 0; r < im.height; ++r) {
      uint8_t* row = im.plane[0].data + (size_t)r * im.plane[0].stride;
      // Reverses just the pixels, leaving any padding at the end of the row alone.
      std::reverse(row, row + im.width);
    }
  }
  FbHeap* heap = fb->heap;
  // Indexed by slot, not by vertex number, hence the full slot range. It stays zero until the
  // caller sets the template positions.
  mesh->points = FbHeapAllocZeroed<SFB_POINT>(heap, kFbMeshSlots);
  mesh->vertices = FbHeapAllocArray<uint8_t>(heap, vertexCount);
  mesh->triangles = FbHeapAllocArray<uint32_t>(heap, 3u * triangleCount);
  if (!mesh->points || !mesh->vertices || !mesh->triangles) {
    FbReleaseTemplateMesh(fb, mesh);
    return SFB_ERR_NO_MEMORY;
  }
  std::memcpy(mesh->vertices, vertices, vertexCount);
  std::memcpy(mesh->triangles, triangles, sizeof(uint32_t) * 3u * triangleCount);
  // Set last: until the arrays are filled the counts are 0 and the mesh reads as empty.
  mesh->vertexCount = vertexCount;
  mesh->triangleCount = triangleCount;
  return SFB_OK;
}

// Shifts p by along and across in axes turned by the 16.16 cosine c and sine s. With c = 65536 and
// s = 0 they add to x and y directly; with c = 0 and s = 65536, along = 10 moves the point up by
// 10.
SFB_POINT FbMovePoint(SFB_POINT p, int32_t c, int32_t s, int32_t along, int32_t across) {
  const int64_t C = c, S = s;
  return {(int32_t)(p.x + FbRoundAway16(C * along) + FbRoundAway16(S * across)),
          (int32_t)(p.y - FbRoundAway16(S * along) + FbRoundAway16(C * across))};
}

bool FbEyeMakeupFaceUsable(const FbWorkFace& w) {
  // The make-up effects write their points up to slot 178.
  return w.inUse && w.landmarksUsable && w.face.landmarks && w.face.slotCount >= 179 &&
         w.face.eye1.w != 0 && w.face.eye1.h != 0 && w.face.eye2.w != 0 && w.face.eye2.h != 0;
}

// Box {x, y, width, height} around the image-side vertices, clipped to the image. It returns false
// and leaves box untouched when a slot is out of range or nothing remains after clipping.
bool FbMeshImageBox(const FbTemplateMesh* mesh, const FbFace* face, int32_t W, int32_t H,
                    int32_t box[4]) {
  if (!mesh || !face || !face->landmarks || !mesh->vertices || mesh->vertexCount == 0 || !box ||
      W < 1 || H < 1)
    return false;
  const int32_t slots = std::min(face->slotCount, kFbMeshSlots);
  int32_t x0 = std::numeric_limits<int32_t>::max(), y0 = x0;
  int32_t x1 = std::numeric_limits<int32_t>::min(), y1 = x1;
  for (uint32_t i = 0; i < mesh->vertexCount; ++i) {
    if (mesh->vertices[i] >= slots) return false;
    const SFB_POINT& p = face->landmarks[mesh->vertices[i]];
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, W - 1);
  y1 = std::min(y1, H - 1);
  if (x1 < x0 || y1 < y0) return false;
  box[0] = x0;
  box[1] = y0;
  // Both ends count: vertices from x = -5 to 9 in an image 8 wide clip to 0..7, a width of 8.
  box[2] = x1 - x0 + 1;
  box[3] = y1 - y0 + 1;
  return true;
}
