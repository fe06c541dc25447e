// Face slimming: the deformation grid built from the faces, and the banded warp of
// each layout through it.
#include "facelib/beautifier/FbSlimWarp.h"

#include "facelib/beautifier/FbApply.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

const FbSlimEaseTables FbSlimEaseCurves = {
    {0, 102, 184, 256, 358, 512, 666, 799, 881, 973, 1024, 942, 870, 758, 481, 256, 0},
    {0, 61, 123, 184, 246, 358, 492, 645, 768, 840, 891, 942, 983, 1004, 1014, 1024},
};

namespace {

// A 16.16 product back to whole units, halves up: (((t - [t < 0]) >> 15) + 1) >> 1.
inline int32_t Rnd16(int64_t t) { return (int32_t)((((t + (t < 0 ? -1 : 0)) >> 15) + 1) >> 1); }
// The same for 1/256 pixel.
inline int32_t Rnd8(int64_t t) { return (int32_t)((((t + (t < 0 ? -1 : 0)) >> 7) + 1) >> 1); }
// v / 2^20, halves up.
inline int64_t Rnd20(int64_t v) { return ((((v >> 10) + (v < 0 ? -1 : 0)) >> 9) + 1) >> 1; }

bool Empty(const FbBox& b) { return b.w == 0 || b.h == 0; }

FbBox ScaleBox(const FbBox& b, int32_t fx, int32_t fy) {
  return {FbScaleValue(b.x, fx), FbScaleValue(b.y, fy), FbScaleValue(b.w, fx),
          FbScaleValue(b.h, fy)};
}

// The faces the slimming works on: detected faces in use (never the skin regions that
// smoothing appends).
inline bool SlimCandidate(const FbWorkFace& w) { return w.inUse && w.isFace; }

void ExtrapolateRing(FbFaceSlimmer* s) {
  const int32_t gx = (int32_t)s->gx, gy = (int32_t)s->gy;
  for (int32_t* g : {s->gridX, s->gridY}) {
    for (int32_t i = 1; i <= gx - 2; ++i) {
      g[i] = 2 * g[gx + i] - g[2 * gx + i];
      g[(gy - 1) * gx + i] = 2 * g[(gy - 2) * gx + i] - g[(gy - 3) * gx + i];
    }
    for (int32_t j = 0; j < gy; ++j) {
      int32_t* row = g + j * gx;
      row[0] = 2 * row[1] - row[2];
      row[gx - 1] = 2 * row[gx - 2] - row[gx - 3];
    }
  }
}

// The deformation of one face: 0 processed, 97 skipped, -3 no memory.
int32_t WarpFace(FbBeautifier* fb, FbFaceSlimmer* s, const FbWorkFace& w, uint32_t width,
                 uint32_t height, uint32_t* margin) {
  const int32_t fx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t fy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  const FbBox box = ScaleBox(w.face.box, fx, fy);
  const FbBox e1 = ScaleBox(w.face.eye1, fx, fy), e2 = ScaleBox(w.face.eye2, fx, fy);
  if (box.w < 2 || box.h < 2) return SFB_PARTIAL;
  const FbFaceAnalysis* rec = FbSlimAnalysisOf(fb, w.face.id);
  if (!rec || !rec->contour.valid) return SFB_PARTIAL;
  FbFaceContour g{};
  g.refWidth = box.w;
  g.refHeight = box.h;
  g.centreX = box.x + box.w / 2;
  g.centreY = box.y + box.h / 2;
  FbScaleFaceGeometry(&rec->contour, &g);
  if (!g.valid) return SFB_PARTIAL;
  if (!FbCheckFaceGeometry(&box, &e1, &e2, (int32_t)width, (int32_t)height) || Empty(e1) ||
      Empty(e2))
    return SFB_PARTIAL;

  int32_t a = 0;
  uint32_t distance = 0;
  FbBoxAngleDistance(&e1, &e2, w.face.roll, &a, &distance);
  const int32_t k = FbRotationIndex(a);
  const int64_t c = FbCos5Table[k], sn = FbSin5Table[k];
  const int64_t fcx = g.centreX, fcy = g.centreY;
  const auto upright = [&](const FbBox& e, int64_t* X, int64_t* Y) {
    const int64_t u = e.x + e.w / 2 - fcx, v = e.y + e.h / 2 - fcy;
    *X = Rnd16(c * u - sn * v) + fcx;
    *Y = Rnd16(v * c + u * sn) + fcy;
  };
  int64_t X1, Y1, X2, Y2;
  upright(e1, &X1, &Y1);
  upright(e2, &X2, &Y2);
  const int64_t e = (int64_t)FbSlimIsqrt((uint64_t)((X2 - X1) * (X2 - X1) + (Y2 - Y1) * (Y2 - Y1)));
  if (e <= 0) return SFB_PARTIAL;  // the eyes meet: no scale for the height weight
  const int64_t mx = (X1 + X2) / 2, q = (3 * e) / 4;
  const int64_t ex = g.leftOffset, ey = g.rightOffset;
  const int64_t nL = mx + 1 - std::max<int64_t>(2, std::min(mx - q, mx + ex));
  const int64_t nR = std::max<int64_t>(2, std::max(mx + q, mx + ey)) - mx + 1;
  // A midline at the left edge leaves no reach on that side.
  if (nL < 1 || nR < 1 || nL > INT32_MAX || nR > INT32_MAX) return SFB_PARTIAL;

  const uint64_t S = fb->config.strength[FB_EFFECT_FACE_SLIM];
  const uint64_t gs = S * (uint64_t)e * 160;
  const int32_t amplitude = (int32_t)std::min<uint64_t>(gs >> 8, INT32_MAX);
  const uint64_t m = ((gs >> 17) + 1) >> 1;
  const uint64_t sinPercent = (uint64_t)std::abs(FbSin5PercentTable[k]);
  *margin = (uint32_t)std::min<uint64_t>((std::max<uint64_t>(m, *margin) * sinPercent / 100) & ~1ull,
                                         0x7FFFFFFE);

  FbHeap* heap = s->heap;
  int32_t* A = FbSlimProfile(heap, (int32_t)nL, amplitude);
  int32_t* B = A ? FbSlimProfile(heap, (int32_t)nR, amplitude) : nullptr;
  int32_t* E = B ? FbHeapAllocArray<int32_t>(heap, 256) : nullptr;
  if (!E) {
    if (A) FbHeapFree(heap, A);
    if (B) FbHeapFree(heap, B);
    return SFB_ERR_NO_MEMORY;
  }
  const int32_t* T = FbSlimEaseCurves.height;
  for (int32_t j = 0; j < 256; ++j) {
    const int32_t p = 60 * j;
    E[j] = T[p >> 10] + (((p & 1023) * (T[(p >> 10) + 1] - T[p >> 10])) >> 10);
  }
  int64_t kL, kR;
  const int64_t t = nL * 1024 / nR;
  if (t <= 1024) {
    kL = t;
    kR = 1024;
  } else {
    kL = 1024;
    kR = nR * 1024 / nL;
  }

  const int64_t P[4][2] = {{g.corner[0][0], g.corner[0][1]},
                           {g.corner[1][0], g.corner[1][1]},
                           {g.corner[2][0], g.corner[2][1]},
                           {g.corner[3][0], g.corner[3][1]}};
  const auto inside = [&](int64_t px, int64_t py) {
    const auto X = [&](int i) { return P[i][0]; };
    const auto Y = [&](int i) { return P[i][1]; };
    return (Y(1) - Y(0)) * (px - X(0)) < (X(1) - X(0)) * (py - Y(0)) &&
           (X(3) - X(0)) * (py - Y(0)) < (Y(3) - Y(0)) * (px - X(0)) &&
           (Y(3) - Y(2)) * (px - X(2)) < (py - Y(2)) * (X(3) - X(2)) &&
           (Y(2) - Y(1)) * (px - X(1)) < (py - Y(1)) * (X(2) - X(1));
  };
  const int32_t k2 = ((a + 362) % 360) / 5;
  const int64_t c2 = FbCos5Table[k2], s2 = FbSin5Table[k2];
  const int64_t span = (5 * e) / 2;
  const uint64_t n = (uint64_t)s->gx * s->gy;
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t px = Rnd8(s->gridX[i]), py = Rnd8(s->gridY[i]);
    if (px < 0 || py < 0 || px >= (int64_t)width || py >= (int64_t)height) continue;
    if (!inside(px, py)) continue;
    const int64_t vy = Rnd16(c * (py - fcy) + sn * (px - fcx));
    const int64_t h = vy + fcy - Y1;
    if (h <= 0) continue;  // at or above the eye line
    int64_t ux = Rnd16(c * (px - fcx) - sn * (py - fcy)) + fcx;
    const int64_t th = h * 1024 / span;
    int64_t wt = th < 682 ? th * 1024 / 682 : (1024 - th) * 1024 / 342;
    wt = std::clamp<int64_t>(wt, 0, 1024);
    const int32_t j = (int32_t)((((wt * 255) >> 9) + 1) >> 1);
    const int64_t d = ux - mx;
    int64_t pull = 0;
    if (d < 0 && -d < nL) pull = -Rnd20(((int64_t)A[-d] * kL >> 10) * E[j]);
    else if (d > 0 && d < nR) pull = Rnd20(((int64_t)B[d] * kR >> 10) * E[j]);
    // A point whose pull rounds to nothing keeps its exact position (stored back on
    // whole pixels it would move by up to half a pixel).
    if (pull == 0) continue;
    ux += pull;
    const int64_t x = Rnd16(c2 * (ux - fcx) - s2 * vy) + fcx;
    const int64_t y = Rnd16(c2 * vy + (ux - fcx) * s2) + fcy;
    s->gridX[i] = (int32_t)(x * 256);
    s->gridY[i] = (int32_t)(y * 256);
  }
  FbHeapFree(heap, A);
  FbHeapFree(heap, B);
  FbHeapFree(heap, E);
  return SFB_OK;
}

// ---- the warp ----

constexpr int32_t kExtraRows = 2;

// The column rules of the luma sampler.
enum class Rule { A, B, C };

// The band copy as the samplers read it: its origin, its columns and rows, and the
// rows of its subsampled chroma.
struct Band {
  const GT_IMAGE* im;
  const FbFormatInfo* f;
  int32_t ox, oy, cw, ch;
  int32_t chromaRows;
};

Band BandOf(const FbFaceSlimmer* s) {
  Band b{&s->band, FbFormatInfoOf(s->band.format), s->bandX, s->bandY, s->band.width, s->bandRows, 0};
  b.chromaRows = b.f && b.f->yShift ? ((b.oy + b.ch) >> 1) - (b.oy >> 1) : b.ch;
  return b;
}

inline uint8_t LumaAt(const Band& b, int64_t Sx, int64_t Sy, Rule rule) {
  const int32_t c = (int32_t)((Sx >> 8) - b.ox), ax = (int32_t)(Sx & 255);
  const int32_t r = (int32_t)((Sy >> 8) - b.oy), ay = (int32_t)(Sy & 255);
  int32_t r0 = std::max(r, 0), r1;
  if (r0 < b.ch - 1) {
    r1 = r0 + 1;
  } else {
    r0 = r1 = b.ch - 1;
  }
  int32_t c0, c1;
  const int32_t cw = b.cw;
  switch (rule) {
    case Rule::A:
      c0 = std::min(std::max(c, 0), cw - 1);
      c1 = std::min(std::max(c, 0) + 1, cw - 1);
      break;
    case Rule::B:
      // Within the copy this is c, c + 1; at and past its sides the clamped pair.
      c0 = std::min(std::max(c, 0), cw - 2);
      c1 = std::min(std::max(c + 1, 1), cw - 1);
      break;
    default:
      c0 = std::min(std::max(c, 0), cw - 2);
      c1 = c0 + 1;
      break;
  }
  const GT_PLANE& p = b.im->plane[b.f->luma.plane];
  const uint8_t* row0 = p.data + (size_t)r0 * p.stride + b.f->luma.offset;
  const uint8_t* row1 = p.data + (size_t)r1 * p.stride + b.f->luma.offset;
  const int32_t step = b.f->luma.step;
  const auto v = [&](int32_t col) {
    const int32_t a0 = row0[(size_t)col * step], a1 = row1[(size_t)col * step];
    return a0 + (((a1 - a0) * ay) >> 8);
  };
  const int32_t v0 = v(c0), v1 = v(c1);
  return (uint8_t)(v0 + (((v1 - v0) * ax) >> 8));
}

// Walks the source positions of one destination row through the grid: one lookup per
// grid cell, one increment per pixel inside it.
// A cell whose four corners are all at their starting positions is an identity
// cell: its pixels are left as they are (resampled through the grid's 1/256-cell
// fractions they would blur a little and their subsampled chroma could shift by a
// sample).
struct RowWalker {
  const FbFaceSlimmer* s;
  int32_t cj;
  int64_t fy;
  int64_t sx, sy;
  int32_t cell = -1;
  bool identity = false;
  int64_t Sx = 0, Sy = 0, dX = 0, dY = 0;

  RowWalker(const FbFaceSlimmer* slim, int32_t y)
      : s(slim), sx(FbSlimCellWidth(slim)), sy(FbSlimCellHeight(slim)) {
    const uint32_t Gy = (uint32_t)std::max(y, 0) * s->ry;
    cj = std::min((int32_t)(Gy >> 20), (int32_t)s->gy - 3);
    fy = (Gy >> 12) & 255;
  }
  void At(int32_t x) {
    const uint32_t Gx = (uint32_t)std::max(x, 0) * s->rx;
    const int32_t ci = std::min((int32_t)(Gx >> 20), (int32_t)s->gx - 3);
    if (ci == cell) {
      Sx += dX;
      Sy += dY;
      return;
    }
    cell = ci;
    const int64_t fx = (Gx >> 12) & 255;
    const int32_t g = ci + 1 + (cj + 1) * (int32_t)s->gx, gx = (int32_t)s->gx;
    const auto start = [&](const int32_t* grid, int64_t* S, int64_t* d) {
      const int64_t L = grid[g] + ((((int64_t)grid[g + gx] - grid[g]) * fy) >> 8);
      const int64_t Rt = grid[g + 1] + ((((int64_t)grid[g + 1 + gx] - grid[g + 1]) * fy) >> 8);
      *S = L + (((Rt - L) * fx) >> 8);
      *d = ((Rt - L) * (int64_t)s->rx) >> 20;
    };
    start(s->gridX, &Sx, &dX);
    start(s->gridY, &Sy, &dY);
    const int32_t* X = s->gridX;
    const int32_t* Y = s->gridY;
    identity = X[g] == ci * sx && X[g + gx] == ci * sx && X[g + 1] == (ci + 1) * sx &&
               X[g + 1 + gx] == (ci + 1) * sx && Y[g] == cj * sy && Y[g + 1] == cj * sy &&
               Y[g + gx] == (cj + 1) * sy && Y[g + 1 + gx] == (cj + 1) * sy;
  }
};

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// Rewrites destination row y, columns x0 .. x0 + w - 1, for the layout; parity is the
// row's position in its band.
void WarpRow(const FbFaceSlimmer* s, const Band& b, GT_IMAGE* image, int32_t y, int32_t x0,
             int32_t w, int32_t parity) {
  const FbFormatInfo* f = b.f;
  const uint32_t format = image->format;
  const bool planar420 = format == GT_FORMAT_YUV420_PLANAR, nv12 = format == GT_FORMAT_NV12;
  GT_PLANE& L = image->plane[0];
  if ((planar420 || nv12) && parity) {
    FbSlimWarpLumaRow(s, b.im, y, x0, x0 + w, L.data + (size_t)y * L.stride);
    return;
  }
  RowWalker walk(s, y);
  const int32_t x1 = x0 + w;
  if (planar420 || format == GT_FORMAT_YUV422_PLANAR) {
    const int32_t cyRow = planar420 ? y >> 1 : y;
    uint8_t* dl = L.data + (size_t)y * L.stride;
    uint8_t* du = image->plane[1].data + (size_t)cyRow * image->plane[1].stride;
    uint8_t* dv = image->plane[2].data + (size_t)cyRow * image->plane[2].stride;
    const GT_PLANE& bu = b.im->plane[1];
    const GT_PLANE& bv = b.im->plane[2];
    const int32_t ccw = b.cw >> 1;
    for (int32_t x = x0; x < x1; ++x) {
      walk.At(x);
      if (walk.identity) continue;
      dl[x] = LumaAt(b, walk.Sx, walk.Sy, Rule::A);
      if (x & 1) continue;
      const int32_t sc = (int32_t)((walk.Sx >> 8) - b.ox) >> 1;
      const int32_t srRaw = (int32_t)((walk.Sy >> 8) - b.oy);
      const int32_t sr = planar420 ? srRaw >> 1 : srRaw;
      const int32_t cc = Clamp(sc, 0, ccw - 1), cr = Clamp(sr, 0, b.chromaRows - 1);
      du[x >> 1] = bu.data[(size_t)cr * bu.stride + cc];
      dv[x >> 1] = bv.data[(size_t)cr * bv.stride + cc];
    }
    return;
  }
  if (nv12) {
    uint8_t* dl = L.data + (size_t)y * L.stride;
    uint8_t* dc = image->plane[1].data + (size_t)(y >> 1) * image->plane[1].stride;
    const GT_PLANE& bc = b.im->plane[1];
    for (int32_t x = x0; x < x1; ++x) {
      walk.At(x);
      if (walk.identity) continue;
      dl[x] = LumaAt(b, walk.Sx, walk.Sy, Rule::B);
      if (x & 1) continue;
      const int32_t c = (int32_t)((walk.Sx >> 8) - b.ox);
      const int32_t r = (int32_t)((walk.Sy >> 8) - b.oy);
      const int32_t byte = Clamp(c & ~1, 0, (b.cw - 1) & ~1);
      const int32_t row = Clamp(r >> 1, 0, b.chromaRows - 1);
      const uint8_t* src = bc.data + (size_t)row * bc.stride + byte;
      dc[x] = src[0];
      dc[x + 1] = src[1];
    }
    return;
  }
  // YUYV, UYVY: every pixel its luma, and the chroma of the source pair written to the
  // destination pair (the pair's second pixel writes last).
  uint8_t* d = L.data + (size_t)y * L.stride;
  const GT_PLANE& bp = b.im->plane[0];
  for (int32_t x = x0; x < x1; ++x) {
    walk.At(x);
    if (walk.identity) continue;
    d[(size_t)x * 2 + f->luma.offset] = LumaAt(b, walk.Sx, walk.Sy, Rule::C);
    const int32_t c = (int32_t)((walk.Sx >> 8) - b.ox);
    const int32_t r = (int32_t)((walk.Sy >> 8) - b.oy);
    const int32_t c0 = Clamp(c, 0, b.cw - 2);
    const int32_t r0 = Clamp(r, 0, b.ch - 1);
    const uint8_t* pair = bp.data + (size_t)r0 * bp.stride + (size_t)(c0 & ~1) * 2;
    uint8_t* dst = d + (size_t)(x & ~1) * 2;
    dst[f->cb.offset] = pair[f->cb.offset];
    dst[f->cr.offset] = pair[f->cr.offset];
  }
}

// Copies image rows y0 .. y1 - 1 (columns x0 .. x0 + band width - 1) into band rows
// from `at`; the rows of subsampled planes follow the luma rows (all starts are even).
void CopyRows(const GT_IMAGE* image, GT_IMAGE* band, const FbFormatInfo* f, int32_t x0,
              int32_t y0, int32_t y1, int32_t at) {
  for (uint32_t k = 0; k < f->planes; ++k) {
    const GT_PLANE& src = image->plane[k];
    GT_PLANE& dst = band->plane[k];
    const int rs = f->plane[k].rowShift;
    const size_t bytes = (size_t)FbMinRowBytes(f, k, (uint32_t)band->width);
    const size_t first = (size_t)FbMinRowBytes(f, k, (uint32_t)x0);
    for (int32_t r = y0 >> rs, d = at >> rs; r < (y1 >> rs); ++r, ++d)
      std::memcpy(dst.data + (size_t)d * dst.stride, src.data + (size_t)r * src.stride + first, bytes);
  }
}

// Moves band rows from .. from + count - 1 to the top of the band.
void MoveRowsUp(GT_IMAGE* band, const FbFormatInfo* f, int32_t from, int32_t count) {
  for (uint32_t k = 0; k < f->planes; ++k) {
    GT_PLANE& p = band->plane[k];
    const int rs = f->plane[k].rowShift;
    const size_t bytes = (size_t)FbMinRowBytes(f, k, (uint32_t)band->width);
    for (int32_t r = 0; r < (count >> rs); ++r)
      std::memmove(p.data + (size_t)r * p.stride, p.data + (size_t)((from >> rs) + r) * p.stride, bytes);
  }
}

// Where one face is warped: columns x0 .. x0 + w - 1, rows y0 .. y0 + h - 1, bands of
// bh rows. False when the face has nothing to warp.
struct FacePlan {
  int32_t x0, y0, w, h, bh;
};

bool PlanFace(const FbBeautifier* fb, const FbFaceSlimmer* s, const FbWorkFace& wf,
              const GT_IMAGE* image, int32_t bandLimit, FacePlan* out) {
  if (!SlimCandidate(wf)) return false;
  const int32_t fx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t fy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  FbFace face = wf.face;
  face.box = ScaleBox(wf.face.box, fx, fy);
  face.eye1 = ScaleBox(wf.face.eye1, fx, fy);
  face.eye2 = ScaleBox(wf.face.eye2, fx, fy);
  int32_t box[4];
  FbFaceContourBox(fb, (int32_t)FbSlimCellWidth(s), (int32_t)FbSlimCellHeight(s), &face, box);
  if (box[2] <= 0 || box[3] <= 0) return false;
  const int64_t W = image->width, H = image->height;
  const int64_t ky = (int64_t)s->builtHeight * 256 / s->height;
  const int64_t kx = (int64_t)s->builtWidth * 256 / s->width;
  const int64_t y0 = std::max<int64_t>(0, (ky * box[1]) >> 8);
  const int64_t y1 = std::min<int64_t>(H, ((box[3] * ky) >> 8) + ((ky * box[1]) >> 8));
  const int64_t x0 = std::max<int64_t>(0, (kx * box[0]) >> 8);
  const int64_t x1 = std::min<int64_t>(W, ((box[2] * kx) >> 8) + ((kx * box[0]) >> 8));
  const int64_t h = y1 > y0 ? (y1 - y0) & ~1ll : 0, w = x1 > x0 ? (x1 - x0) & ~1ll : 0;
  if (w == 0 || h == 0) return false;
  int64_t q = 4194304 / w;
  const uint32_t format = image->format;
  if (format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY || format == GT_FORMAT_YUV422_PLANAR)
    q /= 2;
  else if (format == GT_FORMAT_NV12 || format == GT_FORMAT_YUV420_PLANAR)
    q = q * 2 / 3;
  const int64_t M2 = 2 * (int64_t)fb->slimMargin;
  int64_t bh = M2 < q ? std::max<int64_t>(10, (q - M2) & ~1ll) : 10;
  if (bandLimit > 0) bh = std::min<int64_t>(bh, bandLimit);
  *out = {(int32_t)(x0 & ~1ll), (int32_t)(y0 & ~1ll), (int32_t)w, (int32_t)h, (int32_t)bh};
  return true;
}

// The rows a band copy must hold at most for a plan (even).
int32_t BandCapacity(const FacePlan& p, int32_t H, int32_t M) {
  const int64_t rows = std::min<int64_t>((int64_t)std::min(p.bh, p.h) + 2 * (int64_t)M, H);
  return (int32_t)((rows + 1) & ~1ll);
}

}  // namespace

void FbSlimResetGrid(FbFaceSlimmer* s) {
  const int64_t sx = FbSlimCellWidth(s), sy = FbSlimCellHeight(s);
  for (uint32_t j = 0; j < s->gy; ++j)
    for (uint32_t i = 0; i < s->gx; ++i) {
      s->gridX[j * s->gx + i] = (int32_t)(((int64_t)i - 1) * sx);
      s->gridY[j * s->gx + i] = (int32_t)(((int64_t)j - 1) * sy);
    }
}

uint64_t FbSlimIsqrt(uint64_t v) {
  uint64_t r = 0;
  for (uint64_t bit = 1ull << 62; bit; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

const FbFaceAnalysis* FbSlimAnalysisOf(const FbBeautifier* fb, int32_t id) {
  if (!fb || !fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id) return &fb->analyses[i];
  return nullptr;
}

void FbSlimKernelTables(int32_t k[3][256]) {
  k[0][0] = k[1][0] = k[2][0] = 0;
  for (int32_t i = 1; i < 256; ++i) {
    const int32_t s = (i * i) >> 8, c = (s * i) >> 8;
    const int32_t a = i - 2 * s + c, b = s - c;
    // ceil and floor of halves for either sign.
    k[0][i] = a >= 0 ? (a + 1) / 2 : -((-a) / 2);
    k[1][i] = b >= 0 ? b / 2 : -((-b + 1) / 2);
    k[2][i] = 3 * s - 2 * c;
  }
}

int32_t FbSlimCubic(const int32_t k[3][256], int32_t p0, int32_t p1, int32_t p2, int32_t p3,
                    uint32_t f) {
  f &= 255;
  const int64_t t = ((int64_t)p2 - p0) * k[0][f] + ((int64_t)p1 - p3) * k[1][f] +
                    ((int64_t)p2 - p1) * k[2][f];
  return (int32_t)(p1 + (t >> 8));
}

int32_t* FbSlimProfile(FbHeap* heap, int32_t n, int32_t amplitude) {
  if (!heap || n < 1) return nullptr;
  int32_t* out = FbHeapAllocArray<int32_t>(heap, (uint64_t)n);
  if (!out) return nullptr;
  const int64_t a = std::min<int64_t>(amplitude, (int64_t)n * 1024 / 3);
  int64_t K[17];
  for (int i = 0; i < 17; ++i) K[i] = (a * FbSlimEaseCurves.profile[i]) >> 10;
  const int64_t step = 16384 / n;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t p = i * step, at = p >> 10;
    out[i] = (int32_t)(K[at] + (((p & 1023) * (K[at + 1] - K[at])) >> 10));
  }
  return out;
}

int32_t FbSlimBuildWarp(FbBeautifier* fb, FbFaceSlimmer* s, uint32_t width, uint32_t height) {
  if (!fb || !s || !s->gridX || !s->gridY) return SFB_ERR_BAD_ARGUMENT;
  FbSlimResetGrid(s);
  s->built = 0;
  fb->slimMargin = 0;
  uint32_t margin = 0;
  for (int32_t i = 0; i < fb->workCount && fb->work; ++i) {
    if (!SlimCandidate(fb->work[i])) continue;
    const int32_t r = WarpFace(fb, s, fb->work[i], width, height, &margin);
    if (r != SFB_OK && r != SFB_PARTIAL) {
      // Nothing is warped with a grid that holds only some of the faces.
      FbSlimResetGrid(s);
      return r;
    }
  }
  ExtrapolateRing(s);
  fb->slimMargin = margin;
  s->built = 1;
  s->builtWidth = width;
  s->builtHeight = height;
  s->rx = (uint32_t)((1u << 28) / FbSlimCellWidth(s));
  s->ry = (uint32_t)((1u << 28) / FbSlimCellHeight(s));
  return SFB_OK;
}

bool FbSlimFormatSupported(uint32_t format) {
  return format == GT_FORMAT_YUV420_PLANAR || format == GT_FORMAT_NV12 ||
         format == GT_FORMAT_YUV422_PLANAR || format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY;
}

void FbSlimWarpLumaRow(const FbFaceSlimmer* s, const GT_IMAGE* band, int32_t y, int32_t x0,
                       int32_t x1, uint8_t* dst) {
  if (!s || !band || !dst || band != &s->band) return;
  const Band b = BandOf(s);
  if (!b.f || b.cw < 2 || b.ch < 1) return;
  RowWalker walk(s, y);
  for (int32_t x = x0; x < x1; ++x) {
    walk.At(x);
    if (walk.identity) continue;
    dst[x] = LumaAt(b, walk.Sx, walk.Sy, Rule::B);
  }
}

int32_t FbSlimApply(FbBeautifier* fb, FbFaceSlimmer* s, GT_IMAGE* image, const void* source,
                    FbProgress progress, void* user) {
  return FbSlimApplyBanded(fb, s, image, source, progress, user, 0);
}

int32_t FbSlimApplyBanded(FbBeautifier* fb, FbFaceSlimmer* s, GT_IMAGE* image,
                          const void* source, FbProgress progress, void* user,
                          int32_t bandLimit) {
  if (!fb || !s || !image || !source || bandLimit < 0 || (bandLimit & 1)) return SFB_ERR_BAD_ARGUMENT;
  if (!FbSlimFormatSupported(image->format) || !FbImageRecordFits(image))
    return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(image->format);
  const int32_t W = image->width, H = image->height;
  if (!s->built || s->builtWidth != (uint32_t)W || s->builtHeight != (uint32_t)H) {
    const int32_t rc = FbSlimBuildWarp(fb, s, (uint32_t)W, (uint32_t)H);
    if (rc != SFB_OK) return rc;
    FbSlimMarkShapes(s);
  }
  // The margin of rows a source row may lie from its destination row, and two more:
  // the points a face moves are kept on whole pixels, up to half a pixel from where
  // they started, so a source row can sit one row beyond the margin.
  const int32_t M = (int32_t)std::min<uint32_t>(fb->slimMargin & ~1u, 1u << 20) + kExtraRows;

  // One band copy, large enough for every face, taken before any sample is written.
  int32_t maxW = 0, maxRows = 0;
  FacePlan p{};
  for (int32_t i = 0; i < fb->workCount && fb->work; ++i)
    if (PlanFace(fb, s, fb->work[i], image, bandLimit, &p)) {
      maxW = std::max(maxW, p.w);
      maxRows = std::max(maxRows, BandCapacity(p, H, M));
    }
  if (maxW == 0) return SFB_OK;
  FbFreeImage(s->heap, &s->band);
  const int32_t rc = FbAllocImage(s->heap, &s->band, (uint32_t)maxW, (uint32_t)maxRows, image->format);
  if (rc != SFB_OK) return rc;

  for (int32_t i = 0; i < fb->workCount; ++i) {
    if (!PlanFace(fb, s, fb->work[i], image, bandLimit, &p)) continue;
    s->band.width = p.w;
    s->bandX = p.x0;
    s->bandRows = 0;
    for (int32_t y = p.y0; y < p.y0 + p.h;) {
      const int32_t n = std::min(p.bh, p.y0 + p.h - y);
      const int32_t want0 = std::max(0, y - M), want1 = std::min(H, y + n + M);
      if (s->bandRows == 0) {
        CopyRows(image, &s->band, f, p.x0, want0, want1, 0);
      } else {
        // Rows still needed move to the top; the rest come from the image below them
        // (rows above y were rewritten by the last band and only live in the copy).
        const int32_t held1 = s->bandY + s->bandRows;
        const int32_t keep = std::max(0, held1 - want0);
        MoveRowsUp(&s->band, f, want0 - s->bandY, keep);
        if (want1 > held1) CopyRows(image, &s->band, f, p.x0, held1, want1, keep);
      }
      s->bandY = want0;
      s->bandRows = want1 - want0;
      const Band b = BandOf(s);
      if (!progress || progress(user, 0, n) == 0) {
        bool stopped = false;
        for (int32_t r = 0; r < n && !stopped; ++r) {
          WarpRow(s, b, image, y + r, p.x0, p.w, r & 1);
          if (progress && progress(user, 2, r) != 0) stopped = true;
        }
        if (progress && !stopped) progress(user, 2, n);
      }
      y += n;
    }
  }
  FbFreeImage(s->heap, &s->band);
  s->bandRows = 0;
  return SFB_OK;
}
