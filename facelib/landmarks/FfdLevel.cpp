// Level fitting of the landmark detector: the face frame of a level (crop, quarter
// turn, alignment onto the level's reference shape), the per-point moves, the
// shape constraints and the way back into the image.
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const int32_t kSide[4] = {96, 128, 192, 320};

// A grey plane to crop from: plane 0 of the image (bytes), or a reduced copy of
// it (16-bit sums of 2^k x 2^k image pixels) whose pixel (0, 0) covers image
// pixels [x0, x0 + 2^k) x [y0, y0 + 2^k).
struct Plane {
  const void* data;
  int64_t stride;  // in pixels
  int32_t width, height;
  int32_t x0, y0;
  int32_t k;
};

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Coverage of every output pixel along one axis: source pixels first..last
// (relative to the first source pixel touched), the first and the last partly
// (weights in 1/u of a pixel), the ones between wholly. `start` is the crop's
// offset into its first source pixel, in 1/u.
void Spans(int32_t* span, int32_t N, int64_t start, int64_t ratio, int32_t u) {
  for (int32_t o = 0; o < N; ++o) {
    const int64_t a = start + o * ratio, b = a + ratio;
    span[4 * o] = int32_t(a / u);
    span[4 * o + 1] = int32_t((b - 1) / u);
    span[4 * o + 2] = int32_t(u - a % u);               // first weight
    span[4 * o + 3] = int32_t(b % u == 0 ? u : b % u);  // last weight
  }
}

// Area-averaging reduction of the S x S crop at image pixel (ox, oy) into N x N,
// read from plane P; pixels outside the plane count as 0. Ratios in 1/u of an
// image pixel.
bool CropFrame(const Plane& P, int32_t ox, int32_t oy, int32_t S, int32_t N, uint8_t* out,
               FbHeap* heap) {
  const uint8_t* src = static_cast<const uint8_t*>(P.data);
  const uint16_t* sums = static_cast<const uint16_t*>(P.data);
  const int64_t stride = P.stride;
  const int32_t W = P.width, H = P.height, k = P.k;
  auto pix = [&](int32_t x, int32_t y) -> uint32_t {  // for the plain copy
    if (x < 0 || y < 0 || x >= W || y >= H) return 0;
    return src[y * stride + x];
  };
  if (S == N && k == 0) {
    for (int32_t y = 0; y < N; ++y)
      for (int32_t x = 0; x < N; ++x) out[y * N + x] = uint8_t(pix(ox - P.x0 + x, oy - P.y0 + y));
    return true;
  }
  int64_t r256 = int64_t(S) * 256 / N;
  int32_t u = 64;
  if (r256 >= 257 && r256 * r256 < 0x1020000) u = 256;
  const int64_t ratio = int64_t(S) * u / N;
  if (ratio < u) return false;
  // Positions in 1/u of an image pixel, which is 1/U of a plane pixel: the crop's
  // origin, the first plane pixel it touches and the offset into it.
  const int32_t U = u << k;
  const int64_t ax = int64_t(ox - P.x0) * u, ay = int64_t(oy - P.y0) * u;
  const int64_t bx = FloorDiv(ax, U), by = FloorDiv(ay, U);
  auto spanBuf = FbHeapBlock::Array<int32_t>(heap, 8 * uint64_t(N));
  if (!spanBuf.get()) return false;
  int32_t* spanX = spanBuf.as<int32_t>();
  int32_t* spanY = spanX + 4 * N;
  Spans(spanX, N, ax - bx * U, ratio, U);
  Spans(spanY, N, ay - by * U, ratio, U);
  const int32_t L = spanX[4 * (N - 1) + 1] + 1;  // plane pixels of a crop row
  auto sumBuf = FbHeapBlock::Array<uint8_t>(
      heap, sizeof(uint64_t) * (uint64_t(L) + 1) + sizeof(uint32_t) * uint64_t(L));
  if (!sumBuf.get()) return false;
  // Per output row: the plane rows it covers, weighted, summed column by column;
  // then the running sums of those columns, from which each output pixel takes
  // its first, middle and last columns.
  uint64_t* run = sumBuf.as<uint64_t>();
  uint32_t* col = reinterpret_cast<uint32_t*>(run + L + 1);
  const int32_t i0 = int32_t(std::clamp<int64_t>(-bx, 0, L));     // first column inside the plane
  const int32_t i1 = int32_t(std::clamp<int64_t>(W - bx, i0, L));  // end of those columns
  const uint64_t total = (uint64_t(ratio) * uint64_t(ratio)) << (2 * k);
  for (int32_t o = 0; o < N; ++o) {
    const int32_t f = spanY[4 * o], l = spanY[4 * o + 1];
    std::memset(col, 0, sizeof(uint32_t) * size_t(L));
    for (int32_t py = f; py <= l; ++py) {
      const int64_t sy = by + py;
      if (sy < 0 || sy >= H || i1 == i0) continue;
      const uint32_t w = f == l    ? uint32_t(ratio)
                         : py == f ? uint32_t(spanY[4 * o + 2])
                         : py == l ? uint32_t(spanY[4 * o + 3])
                                   : uint32_t(U);
      if (k == 0) {
        const uint8_t* r = src + sy * stride + (bx + i0);
        for (int32_t i = 0; i < i1 - i0; ++i) col[i0 + i] += uint32_t(r[i]) * w;
      } else {
        const uint16_t* r = sums + sy * stride + (bx + i0);
        for (int32_t i = 0; i < i1 - i0; ++i) col[i0 + i] += uint32_t(r[i]) * w;
      }
    }
    run[0] = 0;
    for (int32_t i = 0; i < L; ++i) run[i + 1] = run[i] + col[i];
    for (int32_t x = 0; x < N; ++x) {
      const int32_t cf = spanX[4 * x], cl = spanX[4 * x + 1];
      const uint64_t first = run[cf + 1] - run[cf];
      const uint64_t v =
          cf == cl ? first * uint64_t(ratio)
                   : first * uint64_t(spanX[4 * x + 2]) + (run[cl] - run[cf + 1]) * uint64_t(U) +
                         (run[cl + 1] - run[cl]) * uint64_t(spanX[4 * x + 3]);
      const uint64_t m = (v + total / 2) / total;
      out[o * N + x] = uint8_t(m > 255 ? 255 : m);
    }
  }
  return true;
}

constexpr int32_t kPyramidAlign = 1 << FFD_PYRAMID_COPIES;

int32_t RoundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

int32_t CopyWidth(const FfdPyramid& p, int32_t k) { return (p.x1 - p.x0) >> k; }
int32_t CopyHeight(const FfdPyramid& p, int32_t k) { return (p.y1 - p.y0) >> k; }
uint16_t* CopyData(const FfdPyramid& p, int32_t k) {
  size_t at = 0;
  for (int32_t j = 1; j < k; ++j) at += size_t(CopyWidth(p, j)) * CopyHeight(p, j);
  return reinterpret_cast<uint16_t*>(p.block) + at;
}

// Sums the 2 x 2 blocks of the window [x0, x1) x [y0, y1) of the image (x0, y0
// inside it) into `out`; pixels outside the image count 0.
void HalveImage(const GT_IMAGE* img, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t* out) {
  const uint8_t* src = img->plane[0].data;
  const int64_t stride = img->plane[0].stride;
  const int32_t W = img->width, H = img->height;
  const int32_t w = (x1 - x0) >> 1, h = (y1 - y0) >> 1;
  // output columns whose both source columns lie in the image
  const int32_t full = std::min(w, (W - x0) >> 1);
  const bool half = full < w && x0 + 2 * full < W;  // one more column, its right source outside
  for (int32_t i = 0; i < h; ++i) {
    const int32_t y = y0 + 2 * i;
    uint16_t* o = out + size_t(i) * w;
    std::memset(o, 0, sizeof(uint16_t) * size_t(w));
    if (y >= H) continue;
    const uint8_t* a = src + y * stride + x0;
    if (y + 1 < H) {
      const uint8_t* b = a + stride;
      for (int32_t j = 0; j < full; ++j)
        o[j] = uint16_t(a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]);
      if (half) o[full] = uint16_t(a[2 * full] + b[2 * full]);
    } else {
      for (int32_t j = 0; j < full; ++j) o[j] = uint16_t(a[2 * j] + a[2 * j + 1]);
      if (half) o[full] = a[2 * full];
    }
  }
}

// Sums the 2 x 2 blocks of a w x h copy (both even) into the next (sums of at
// most 256 bytes: 16 bits hold them).
void HalveCopy(const uint16_t* in, int32_t w, int32_t h, uint16_t* out) {
  const int32_t ow = w >> 1, oh = h >> 1;
  for (int32_t i = 0; i < oh; ++i) {
    const uint16_t* a = in + size_t(2 * i) * w;
    const uint16_t* b = a + w;
    uint16_t* o = out + size_t(i) * ow;
    for (int32_t j = 0; j < ow; ++j)
      o[j] = uint16_t(a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]);
  }
}

// True when the window holds every image pixel of the crop [o, o + S) along one
// axis: the crop lies inside it, or runs past a window edge that is the image's.
bool Covers(int32_t w0, int32_t w1, int32_t o, int32_t S, int32_t extent) {
  return (o >= w0 || w0 == 0) && (int64_t(o) + S <= w1 || w1 >= extent);
}

// The plane a crop of side S into N pixels reads: the reduced copy of the largest
// reduction 2^k that leaves at least two of its pixels per frame pixel (2^(k+1)
// not above S / N), made over a window around the crop when the pyramid does not
// hold it yet; the image itself when S < 4 N. A copy of one pixel per frame
// pixel would blur the frame noticeably where a frame pixel only partly covers a
// block. 0 or -3.
int32_t CropPlane(const GT_IMAGE* image, FfdPyramid* pyr, int32_t ox, int32_t oy, int32_t S,
                  int32_t N, Plane* out) {
  *out = {image->plane[0].data, int64_t(image->plane[0].stride), image->width, image->height,
          0, 0, 0};
  if (!pyr) return 0;
  int32_t k = 0;
  while (k < FFD_PYRAMID_COPIES && (int64_t(N) << (k + 2)) <= S) ++k;  // 2^(k+1) N <= S
  const int32_t W = image->width, H = image->height;
  // a crop wholly outside the image reads zeros either way
  if (k == 0 || int64_t(ox) + S <= 0 || int64_t(oy) + S <= 0 || ox >= W || oy >= H) return 0;
  if (!pyr->block || !Covers(pyr->x0, pyr->x1, ox, S, W) || !Covers(pyr->y0, pyr->y1, oy, S, H)) {
    // a window of the crop and an eighth of its side around it, on the grid of
    // the smallest copy, within the image (rounded up to that grid)
    const int32_t pad = S / 8;
    const int64_t lo[2] = {int64_t(ox) - pad, int64_t(oy) - pad};
    const int64_t hi[2] = {int64_t(ox) + S + pad, int64_t(oy) + S + pad};
    const int32_t ext[2] = {W, H};
    int32_t w0[2], w1[2];
    for (int a = 0; a < 2; ++a) {
      w0[a] = lo[a] <= 0 ? 0 : int32_t(lo[a]) / kPyramidAlign * kPyramidAlign;
      const int32_t end = RoundUp(ext[a], kPyramidAlign);
      w1[a] = hi[a] >= end ? end : RoundUp(int32_t(hi[a]), kPyramidAlign);
    }
    FbHeap* heap = pyr->heap;
    heap->ops->free(heap, pyr->block);
    pyr->block = nullptr;
    FfdPyramid next = *pyr;
    next.x0 = w0[0];
    next.y0 = w0[1];
    next.x1 = w1[0];
    next.y1 = w1[1];
    size_t bytes = 0;
    for (int32_t j = 1; j <= FFD_PYRAMID_COPIES; ++j)
      bytes += sizeof(uint16_t) * size_t(CopyWidth(next, j)) * CopyHeight(next, j);
    if (bytes > 0xFFFFFFF0u) return SFB_ERR_NO_MEMORY;
    next.block = static_cast<uint8_t*>(heap->ops->alloc(heap, uint32_t(bytes ? bytes : 1)));
    if (!next.block) return SFB_ERR_NO_MEMORY;
    HalveImage(image, next.x0, next.y0, next.x1, next.y1, CopyData(next, 1));
    for (int32_t j = 2; j <= FFD_PYRAMID_COPIES; ++j)
      HalveCopy(CopyData(next, j - 1), CopyWidth(next, j - 1), CopyHeight(next, j - 1),
                CopyData(next, j));
    *pyr = next;
  }
  *out = {CopyData(*pyr, k), int64_t(CopyWidth(*pyr, k)), CopyWidth(*pyr, k), CopyHeight(*pyr, k),
          pyr->x0, pyr->y0, k};
  return 0;
}

void TurnImage(uint8_t* img, uint8_t* tmp, int32_t N, int32_t turn) {
  if (turn == 0) return;
  std::memcpy(tmp, img, size_t(N) * N);
  for (int32_t Y = 0; Y < N; ++Y) {
    for (int32_t X = 0; X < N; ++X) {
      // a turned pixel (X, Y) came from the unturned pixel
      int32_t x = X, y = Y;
      switch (turn) {
        case 1: x = N - 1 - Y; y = X; break;       // (x, y) -> (y, M - x)
        case 2: x = N - 1 - X; y = N - 1 - Y; break;
        case 3: x = Y; y = N - 1 - X; break;       // (x, y) -> (M - y, x)
      }
      img[Y * N + X] = tmp[y * N + x];
    }
  }
}

void AlignImage(const uint8_t* src, uint8_t* dst, int32_t N, const FfdSimilarity& s) {
  // FfdUnalignPoint per pixel, with the inverse scale taken once
  const int64_t den = int64_t(s.a) * s.a + int64_t(s.b) * s.b;
  if (den == 0) {
    std::memset(dst, 0, size_t(N) * N);
    return;
  }
  const int64_t q = (int64_t(1) << 30) / den, c = N * 512, lim = int64_t(N - 2) * 1024;
  // the column terms, the same for every row (taken once for the level frames)
  constexpr int32_t kColumns = 320;
  int64_t colA[kColumns], colB[kColumns];
  auto column = [&](int32_t Xp, int64_t* a, int64_t* b) {
    const int64_t X = ((int64_t(Xp) * 1024 - c) * q) >> 10;
    *a = ((X * s.a) >> 10) + c - s.tx;
    *b = c - s.ty - ((X * s.b) >> 10);
  };
  const bool tabled = N <= kColumns;
  if (tabled)
    for (int32_t Xp = 0; Xp < N; ++Xp) column(Xp, &colA[Xp], &colB[Xp]);
  for (int32_t Yp = 0; Yp < N; ++Yp) {
    const int64_t Y = ((int64_t(Yp) * 1024 - c) * q) >> 10;
    const int64_t yb = (Y * s.b) >> 10, ya = (Y * s.a) >> 10;
    for (int32_t Xp = 0; Xp < N; ++Xp) {
      int64_t ca, cb;
      if (tabled) {
        ca = colA[Xp];
        cb = colB[Xp];
      } else {
        column(Xp, &ca, &cb);
      }
      const int64_t px = ca + yb;
      const int64_t py = ya + cb;
      if (px < 0 || py < 0 || px > lim || py > lim) {
        dst[Yp * N + Xp] = 0;
        continue;
      }
      const int32_t ix = int32_t(px >> 10), iy = int32_t(py >> 10), fx = int32_t(px & 1023), fy = int32_t(py & 1023);
      const uint8_t* r = src + iy * N + ix;
      const int32_t top = r[0] * (1024 - fx) + r[1] * fx;
      const int32_t bot = r[N] * (1024 - fx) + r[N + 1] * fx;
      const int64_t v = (int64_t(top) * (1024 - fy) + int64_t(bot) * fy) >> 10;
      const int64_t o = ((v >> 9) + 1) >> 1;
      dst[Yp * N + Xp] = uint8_t(o > 255 ? 255 : o);
    }
  }
}

void ClampShift(int32_t& v, int32_t c) { v = v > c ? c : v < -c ? -c : v; }

// Whole-shape constraint of levels 2 and 3.
void ConstrainShape(const FfdModelLevel* l, FfdPoint* pts, int32_t K, bool clampIt,
                    int32_t* stored, bool tracking) {
  if (!l->shape.mean || K > l->shape.modes) return;
  int32_t c[36];
  FfdProjectPdm(l->shape, pts, K, c);
  if (tracking && stored && stored[0] != 0) {
    for (int32_t k = 0; k < K; ++k) {
      const int32_t p = stored[k], d = c[k] - p;
      const int32_t div = k < 2 ? 2 : 3;
      if (std::abs(d) > std::abs(p) / div) c[k] = p + d / div;
    }
  }
  if (clampIt && l->shapeLimits)
    for (int32_t k = 0; k < K; ++k) ClampShift(c[k], l->shapeLimits[k]);
  FfdRebuildPdm(l->shape, c, K, pts);
}

void Refine(FbHeap* heap, const uint8_t* frame, int32_t N, FfdPoint* pts, const FfdModelLevel* l,
            bool eyes, bool mouth, int32_t* rc) {
  static const int32_t kEyeKeys[16] = {12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16, 17, 19, 20, 22, 23};
  if ((!eyes || !l->eyeKeys) && (!mouth || !l->mouthKeys)) return;
  auto ii = FbHeapBlock::Array<uint32_t>(heap, uint64_t(N) * N);
  if (!ii) {
    *rc = SFB_ERR_NO_MEMORY;
    return;
  }
  FfdIntegralImage(frame, N, ii.as<uint32_t>());
  auto one = [&](int32_t idx, const FfdKeyClassifier* c) {
    FfdPoint& p = pts[idx];
    FfdRefinePoint(ii.as<uint32_t>(), &p, FfdRound(p.x, 10) - 4 - c->window[0],
                   FfdRound(p.y, 10) - 4 - c->window[1], c, N);
  };
  if (eyes && l->eyeKeys)
    for (int i = 0; i < 16; ++i) one(kEyeKeys[i], &l->eyeKeys[i]);
  if (mouth && l->mouthKeys)
    for (int i = 0; i < 12; ++i) one(32 + i, &l->mouthKeys[i]);
}

// Per-point searches and regressions over n points of the frame.
void MovePoints(const FfdGradients& g, FfdPoint* pts, int32_t n, const FfdModelLevel* l,
                const uint16_t* feats, int32_t clamp, int32_t rangeCapX, bool useFlag) {
  int32_t searched = 0, regressed = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool reg = l->regress && l->regress[i] != 0;
    const bool use = !useFlag || (l->use && l->use[i] != 0);
    if (use) {
      if (!reg && l->templates && l->ranges) {
        int32_t range[2] = {l->ranges[2 * searched], l->ranges[2 * searched + 1]};
        if (rangeCapX && range[0] > rangeCapX) range[0] = rangeCapX;
        FfdSearchPoint(g, &pts[i], l->templates + 72 * searched, range,
                       l->orientation ? l->orientation[i] : 0);
      } else if (reg && l->regression) {
        FfdRegressPoint(feats + 72 * i, l->regression + 144 * regressed, clamp, &pts[i]);
      }
    }
    if (reg) regressed++;
    else searched++;
  }
}

void ComputeFeatures(const FfdGradients& g, const FfdPoint* pts, int32_t n,
                     const uint8_t* orientation, uint16_t* out) {
  for (int32_t i = 0; i < n; ++i)
    FfdPointFeatures(g, pts[i], orientation ? orientation[i] : 0, out + 72 * i);
}

}  // namespace

void FfdRegressStage(const FfdSparseStage& st, const uint16_t* f, FfdPoint* red) {
  if (!st.weights || !st.featureList || !st.outputList) return;
  const int32_t s = st.outputs == 13 ? 8 : 4;
  const int32_t pairs = st.features / 2, K = st.outputs;
  for (int32_t k = 0; k < K; ++k) {
    int64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (int32_t j = 0; j < pairs; ++j) {
      const int64_t fe = f[st.featureList[2 * j]], fo = f[st.featureList[2 * j + 1]];
      const int16_t* w = st.weights + size_t(j) * 4 * K;
      a0 += (w[k] * fe) >> s;
      a1 += (w[K + k] * fe) >> s;
      a2 += (w[2 * K + k] * fo) >> s;
      a3 += (w[3 * K + k] * fo) >> s;
    }
    FfdPoint& p = red[st.outputList[k]];
    p.x += int32_t((a0 + a2) >> 2);
    p.y += int32_t((a1 + a3) >> 2);
  }
}

bool FfdRegressStages(const FfdModelLevel* l, int32_t pass, const uint16_t* feats, FfdPoint* red) {
  FfdPoint keep[FFD_REDUCED];
  std::memcpy(keep, red, sizeof keep);
  const int32_t first = pass == 0 ? 0 : 2;
  FfdRegressStage(l->stages[first], feats, red);
  FfdRegressStage(l->stages[first + 1], feats, red);
  for (int i = 0; i < FFD_REDUCED; ++i) {
    const FfdPoint& p = red[i];
    if (p.x < 5 * 1024 || p.x > 91 * 1024 || p.y < 5 * 1024 || p.y > 91 * 1024) {
      std::memcpy(red, keep, sizeof keep);
      return false;
    }
  }
  return true;
}

namespace {

int32_t AppearanceScore(FbHeap* heap, const FfdModelLevel* l, const uint16_t* f, int32_t* rc,
                        uint16_t* recon) {
  (void)heap;
  if (!l->appearanceMean || !l->appearanceModes) return 0;
  const int32_t n = FFD_REDUCED * 72;
  int64_t c[6];
  for (int k = 0; k < 6; ++k) {
    int64_t s = 0;
    const int32_t* m = l->appearanceModes + size_t(k) * n;
    for (int32_t i = 0; i < n; ++i) s += (int64_t(f[i]) - (l->appearanceMean[i] >> 16)) * m[i];
    c[k] = FfdRound(s, 16);
  }
  int64_t score = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t s = 0;
    for (int k = 0; k < 6; ++k) s += c[k] * l->appearanceModes[size_t(k) * n + i];
    int64_t v = FfdRound(s, 16) + (l->appearanceMean[i] >> 16);
    v = v < 0 ? 0 : v > 65535 ? 65535 : v;
    if (recon) recon[i] = uint16_t(v);
    score += std::llabs(v - f[i]);
  }
  (void)rc;
  return int32_t(score >> 11);
}

int32_t Level1(FbHeap* heap, const FfdGradients& g, FfdFaceRecord* r, const FfdModelLevel* l,
               FfdPoint* pts, int32_t pass, uint32_t tracking) {
  auto fb = FbHeapBlock::Array<uint16_t>(heap, FFD_REDUCED * 72 * 2);
  if (!fb.get()) return SFB_ERR_NO_MEMORY;
  uint16_t* feats = fb.as<uint16_t>();
  uint16_t* recon = feats + FFD_REDUCED * 72;
  FfdPoint red[FFD_REDUCED];
  FfdReducePoints(pts, red);
  const FfdFaceInput& in = r->input;
  const bool eyes = in.eye1X && in.eye1Y && in.eye2X && in.eye2Y;
  const bool appearance = !eyes || (in.mouthX && in.mouthY);
  int32_t params[6] = {};
  if (appearance) {
    ComputeFeatures(g, red, FFD_REDUCED, l->orientation, feats);
    if (l->appearanceWeights && l->reduced.mean) {
      // align onto the centred reduced mean shape
      int32_t ref[2 * FFD_REDUCED];
      for (int i = 0; i < FFD_REDUCED; ++i) {
        ref[2 * i] = l->reduced.mean[i] - l->reducedCentroid[0] * 64;
        ref[2 * i + 1] = l->reduced.mean[FFD_REDUCED + i] - l->reducedCentroid[1] * 64;
      }
      const int32_t zero[2] = {0, 0};
      FfdSimilarity s;
      if (!FfdAlignShape(heap, red, FFD_REDUCED, ref, zero, &s)) return SFB_ERR_NO_MEMORY;
      AppearanceScore(heap, l, feats, nullptr, recon);
      if (pass != 0 || r->profile || r->pitch) FfdProjectPdm(l->reduced, red, 6, params);
      for (int k = 0; k < 6; ++k) {
        int64_t dsum = 0;
        const int32_t* W = l->appearanceWeights + size_t(k) * FFD_REDUCED * 72;
        for (int i = 0; i < FFD_REDUCED * 72; ++i)
          dsum += int64_t(int16_t(int32_t(recon[i]) - feats[i])) * W[i];
        int64_t lim = l->paramLimits ? l->paramLimits[k] : 0;
        if (dsum > lim) dsum = lim;
        if (dsum < -lim) dsum = -lim;
        params[k] += int32_t(dsum);
      }
      const int64_t den = int64_t(s.a) * s.a + int64_t(s.b) * s.b;
      if (den > 0) {
        const int64_t q = (int64_t(1) << 30) / den;
        for (int i = 0; i < FFD_REDUCED; ++i) {
          int64_t x = 0, y = 0;
          for (int k = 0; k < 6; ++k) {
            const int32_t* v = l->reduced.vectors + size_t(k) * 2 * FFD_REDUCED;
            x += (int64_t(v[i]) * (params[k] >> 6)) >> 7;
            y += (int64_t(v[FFD_REDUCED + i]) * (params[k] >> 6)) >> 7;
          }
          x = (x + int64_t(l->reduced.mean[i]) * 8 - int64_t(l->reducedCentroid[0]) * 512) >> 9;
          y = (y + int64_t(l->reduced.mean[FFD_REDUCED + i]) * 8 - int64_t(l->reducedCentroid[1]) * 512) >> 9;
          const int64_t X = (x * q) >> 10, Y = (y * q) >> 10;
          red[i].x = int32_t(((X * s.a) >> 10) - s.tx + ((Y * s.b) >> 10));
          red[i].y = int32_t(((Y * s.a) >> 10) - ((X * s.b) >> 10) - s.ty);
        }
      }
    }
    if (pass <= 1) {
      ComputeFeatures(g, red, FFD_REDUCED, l->orientation, feats);
      MovePoints(g, red, FFD_REDUCED, l, feats, 5120, 0, false);
      if (pass == 0) {
        FfdConstrainGroup(r, l->mouthGroup, red, 10, 10, 4);
        FfdConstrainGroup(r, l->contourGroup, red, 11, 9, 6);
      }
    }
  } else {
    ComputeFeatures(g, red, FFD_REDUCED, l->orientation, feats);
    if (FfdRegressStages(l, pass, feats, red) && (pass == 1 || pass == 2)) {
      FfdConstrainGroup(r, l->contourGroup, red, 11, 9, 6);
      ComputeFeatures(g, red, FFD_REDUCED, l->orientation, feats);
    }
    MovePoints(g, red, FFD_REDUCED, l, feats, 5120, 3072, false);
  }
  // reduced-shape constraint
  if (l->reduced.mean && l->reduced.modes >= 9) {
    int32_t c[9];
    FfdProjectPdm(l->reduced, red, 9, c);
    const int32_t* stored = r->fit->coef1;
    if (tracking && stored[0] != 0) {
      for (int k = 0; k < 9; ++k) {
        const int32_t p = stored[k], d = c[k] - p, div = k < 2 ? 2 : 4;
        if (std::abs(d) > std::abs(p) / div) c[k] = p + d / div;
      }
    }
    if (l->reducedLimits)
      for (int k = 0; k < 9; ++k) ClampShift(c[k], l->reducedLimits[k]);
    FfdRebuildPdm(l->reduced, c, 9, red);
  }
  r->fit->score = AppearanceScore(heap, l, feats, nullptr, nullptr);
  for (int k = 0; k < 6; ++k) r->fit->reserved[k] = params[k];
  FfdExpandPoints(red, pts);
  return 0;
}

int32_t LevelN(FbHeap* heap, const uint8_t* frame, const FfdGradients& g, FfdFaceRecord* r,
               const FfdModelLevel* l, FfdPoint* pts, int32_t level, uint32_t tracking) {
  const int32_t N = kSide[level - 1];
  auto fb = FbHeapBlock::Array<uint16_t>(heap, FFD_POINTS * 72);
  if (!fb) return SFB_ERR_NO_MEMORY;
  uint16_t* feats = fb.as<uint16_t>();
  ComputeFeatures(g, pts, FFD_POINTS, l->orientation, feats);
  const int32_t clamp = level == 2 ? 5120 : level == 3 ? 6144 : 3072;
  MovePoints(g, pts, FFD_POINTS, l, feats, clamp, 0, level != 4);
  int32_t rc = 0;
  if (level == 2) {
    FfdConstrainGroup(r, l->eyes, pts, 8, 12, 10);
    ConstrainShape(l, pts, 24, true, r->fit->coef2, tracking);
    Refine(heap, frame, N, pts, l, true, true, &rc);
    FfdConstrainGroup(r, l->eyes, pts, 8, 12, 10);
    FfdConstrainGroup(r, l->lips, pts, 2, 12, 6);
  } else if (level == 3) {
    FfdConstrainGroup(r, l->eyes, pts, 8, 12, 16);
    FfdConstrainGroup(r, l->nose, pts, 4, 8, 6);
    FfdConstrainGroup(r, l->lips, pts, 2, 12, 12);
    ConstrainShape(l, pts, 36, false, nullptr, false);
    Refine(heap, frame, N, pts, l, false, true, &rc);
    FfdConstrainGroup(r, l->lips, pts, 2, 12, 8);
    ConstrainShape(l, pts, 36, true, nullptr, false);
    Refine(heap, frame, N, pts, l, true, false, &rc);
  } else {
    FfdConstrainGroup(r, l->eyes, pts, 8, 12, 10);
    FfdConstrainGroup(r, l->lips, pts, 2, 12, 12);
    Refine(heap, frame, N, pts, l, true, true, &rc);
    FfdConstrainGroup(r, l->eyes, pts, 8, 12, 10);
    FfdConstrainGroup(r, l->lips, pts, 2, 12, 10);
  }
  return rc;
}

}  // namespace

void FfdPyramidInit(FfdPyramid* p, FbHeap* heap) { *p = FfdPyramid{heap, nullptr, 0, 0, 0, 0}; }

void FfdPyramidFree(FfdPyramid* p) {
  if (p->block) p->heap->ops->free(p->heap, p->block);
  p->block = nullptr;
}

int32_t FfdMakeFrame(FbHeap* heap, const GT_IMAGE* image, FfdFaceRecord* r,
                     const FfdModelLevel* l, uint8_t* frame, FfdPoint* pts, FfdFrame* f,
                     FfdSimilarity* sim) {
  return FfdMakeFrame(heap, image, nullptr, r, l, frame, pts, f, sim);
}

int32_t FfdMakeFrame(FbHeap* heap, const GT_IMAGE* image, FfdPyramid* pyramid, FfdFaceRecord* r,
                     const FfdModelLevel* l, uint8_t* frame, FfdPoint* pts, FfdFrame* f,
                     FfdSimilarity* sim) {
  const int32_t N = l->frame;
  if (!FfdFrameOf(r->fit->points, r->fit->theta, l->level, N, f)) return SFB_ERR_UNSUPPORTED;
  auto tmp = FbHeapBlock::Array<uint8_t>(heap, uint64_t(N) * N);
  if (!tmp.get()) return SFB_ERR_NO_MEMORY;
  Plane plane;
  const int32_t prc = CropPlane(image, pyramid, f->origin[0], f->origin[1], f->side, N, &plane);
  if (prc != 0) return prc;
  if (!CropFrame(plane, f->origin[0], f->origin[1], f->side, N, tmp.as<uint8_t>(), heap))
    return SFB_ERR_UNSUPPORTED;
  f->turn = FfdTurnClass(r->input.roll);
  for (int i = 0; i < FFD_POINTS; ++i) {
    pts[i] = FfdFramePoint(*f, r->fit->points[i]);
    FfdTurnPoint(f->turn, N, &pts[i]);
  }
  TurnImage(tmp.as<uint8_t>(), frame, N, f->turn);
  if (!FfdAlignShape(heap, pts, FFD_POINTS, l->reference, l->referenceCentroid, sim))
    return SFB_ERR_NO_MEMORY;
  AlignImage(tmp.as<uint8_t>(), frame, N, *sim);
  for (int i = 0; i < FFD_POINTS; ++i) FfdAlignPoint(*sim, N, &pts[i]);
  return 0;
}

int32_t FfdFitLevel(const GT_IMAGE* image, FfdFaceRecord* r, FfdModelLevel* const* levels,
                    int32_t level, int32_t pass, uint32_t tracking) {
  return FfdFitLevel(image, nullptr, r, levels, level, pass, tracking);
}

int32_t FfdFitLevel(const GT_IMAGE* image, FfdPyramid* pyramid, FfdFaceRecord* r,
                    FfdModelLevel* const* levels, int32_t level, int32_t pass, uint32_t tracking) {
  if (level < 1 || level > 4 || !levels[level - 1] || !r->fit) return SFB_ERR_UNSUPPORTED;
  const FfdModelLevel* l = levels[level - 1];
  FbHeap* heap = r->heap;
  const int32_t N = l->frame;
  // the frame, then its gradient magnitudes and codes
  const size_t area = size_t(N) * N;
  auto fr = FbHeapBlock::Array<uint8_t>(heap, uint64_t(area) * 4);
  if (!fr.get()) return SFB_ERR_NO_MEMORY;
  uint8_t* frame = fr.as<uint8_t>();
  uint16_t* magnitude = reinterpret_cast<uint16_t*>(frame + area);
  uint8_t* code = frame + 3 * area;
  FfdPoint pts[FFD_POINTS];
  FfdFrame f;
  FfdSimilarity s;
  int32_t rc = FfdMakeFrame(heap, image, pyramid, r, l, frame, pts, &f, &s);
  if (rc != 0) return rc;
  FfdFrameGradients(frame, N, magnitude, code);
  const FfdGradients g{N, magnitude, code};
  rc = level == 1 ? Level1(heap, g, r, l, pts, pass, tracking)
                  : LevelN(heap, frame, g, r, l, pts, level, tracking);
  if (rc != 0) return rc;
  for (int i = 0; i < FFD_POINTS; ++i) {
    FfdPoint p = pts[i];
    FfdUnalignPoint(s, N, &p);
    FfdUnturnPoint(f.turn, N, &p);
    r->fit->points[i].x = int32_t(((int64_t(p.x) * f.scale) >> 10) + int64_t(f.origin[0]) * 1024);
    r->fit->points[i].y = int32_t(((int64_t(p.y) * f.scale) >> 10) + int64_t(f.origin[1]) * 1024);
  }
  return 0;
}
