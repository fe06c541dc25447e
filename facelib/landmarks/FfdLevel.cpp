// Level fitting of the landmark detector: the face frame of a level (crop, quarter
// turn, alignment onto the level's reference shape), the per-point moves, the
// shape constraints and the way back into the image.
#include "facelib/landmarks/FfdDetector.h"
#include "facelib/retouch/FbHeapBlock.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const int32_t kSide[4] = {96, 128, 192, 320};

// Area-averaging reduction of the S x S crop at (ox, oy) of the luma plane into
// N x N; pixels outside the image count as 0. Ratios in 1/u of a pixel.
bool CropFrame(const GT_IMAGE* img, int32_t ox, int32_t oy, int32_t S, int32_t N, uint8_t* out,
               FbHeap* heap) {
  const uint8_t* src = img->plane[0].data;
  const int64_t stride = img->plane[0].stride;
  const int32_t W = img->width, H = img->height;
  auto pix = [&](int32_t x, int32_t y) -> uint32_t {  // for the plain copy
    if (x < 0 || y < 0 || x >= W || y >= H) return 0;
    return src[y * stride + x];
  };
  if (S == N) {
    for (int32_t y = 0; y < N; ++y)
      for (int32_t x = 0; x < N; ++x) out[y * N + x] = uint8_t(pix(ox + x, oy + y));
    return true;
  }
  int64_t r256 = int64_t(S) * 256 / N;
  int32_t u = 64;
  if (r256 >= 257 && r256 * r256 < 0x1020000) u = 256;
  const int64_t ratio = int64_t(S) * u / N;
  if (ratio < u) return false;
  // Coverage of every output column: source pixels first..last, the first and
  // the last partly (weights in 1/u of a pixel), the ones between wholly.
  auto spanBuf = FbHeapBlock::Array<int32_t>(heap, 4 * uint64_t(N));
  auto rowBuf = FbHeapBlock::Array<uint32_t>(heap, uint64_t(N) + uint64_t(S));
  auto accBuf = FbHeapBlock::Array<uint64_t>(heap, uint64_t(N));
  if (!spanBuf || !rowBuf || !accBuf) return false;
  int32_t* span = spanBuf.as<int32_t>();
  for (int32_t o = 0; o < N; ++o) {
    const int64_t a = o * ratio, b = a + ratio;
    span[4 * o] = int32_t(a / u);
    span[4 * o + 1] = int32_t((b - 1) / u);
    span[4 * o + 2] = int32_t(u - a % u);                                   // first weight
    span[4 * o + 3] = int32_t(b % u == 0 ? u : b % u);                      // last weight
  }
  uint32_t* line = rowBuf.as<uint32_t>();  // the crop's source row, 0 outside the image
  uint32_t* row = line + S;                // that row reduced to N columns
  uint64_t* sum = accBuf.as<uint64_t>();
  const uint64_t total = uint64_t(ratio) * uint64_t(ratio);
  auto reduceRow = [&](int32_t sy) {
    const uint8_t* r = src + sy * stride;
    for (int32_t i = 0; i < S; ++i) {
      const int32_t x = ox + i;
      line[i] = (x >= 0 && x < W) ? r[x] : 0;
    }
    for (int32_t o = 0; o < N; ++o) {
      const int32_t f = span[4 * o], l = span[4 * o + 1];
      if (f == l) {
        row[o] = line[f] * uint32_t(ratio);
        continue;
      }
      uint32_t mid = 0;
      for (int32_t i = f + 1; i < l; ++i) mid += line[i];
      row[o] = line[f] * uint32_t(span[4 * o + 2]) + mid * uint32_t(u) +
               (l < S ? line[l] : 0) * uint32_t(span[4 * o + 3]);
    }
  };
  for (int32_t o = 0; o < N; ++o) {
    const int32_t f = span[4 * o], l = span[4 * o + 1];
    std::memset(sum, 0, sizeof(uint64_t) * N);
    for (int32_t py = f; py <= l; ++py) {
      const int32_t sy = oy + py;
      if (sy < 0 || sy >= H || py >= S) continue;
      const uint64_t wy = py == f ? uint64_t(span[4 * o + 2]) : py == l ? uint64_t(span[4 * o + 3]) : uint64_t(u);
      const uint64_t w = f == l ? uint64_t(ratio) : wy;
      reduceRow(sy);
      for (int32_t x = 0; x < N; ++x) sum[x] += uint64_t(row[x]) * w;
    }
    for (int32_t x = 0; x < N; ++x) {
      const uint64_t v = (sum[x] + total / 2) / total;
      out[o * N + x] = uint8_t(v > 255 ? 255 : v);
    }
  }
  return true;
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
  for (int32_t Yp = 0; Yp < N; ++Yp) {
    const int64_t Y = ((int64_t(Yp) * 1024 - c) * q) >> 10;
    const int64_t yb = (Y * s.b) >> 10, ya = (Y * s.a) >> 10;
    for (int32_t Xp = 0; Xp < N; ++Xp) {
      const int64_t X = ((int64_t(Xp) * 1024 - c) * q) >> 10;
      const int64_t px = ((X * s.a) >> 10) + yb + c - s.tx;
      const int64_t py = ya - ((X * s.b) >> 10) + c - s.ty;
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
void MovePoints(const uint8_t* frame, int32_t N, FfdPoint* pts, int32_t n, const FfdModelLevel* l,
                const uint16_t* feats, int32_t clamp, int32_t rangeCapX, bool useFlag) {
  int32_t searched = 0, regressed = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool reg = l->regress && l->regress[i] != 0;
    const bool use = !useFlag || (l->use && l->use[i] != 0);
    if (use) {
      if (!reg && l->templates && l->ranges) {
        int32_t range[2] = {l->ranges[2 * searched], l->ranges[2 * searched + 1]};
        if (rangeCapX && range[0] > rangeCapX) range[0] = rangeCapX;
        FfdSearchPoint(frame, &pts[i], l->templates + 72 * searched, N, range,
                       l->orientation ? l->orientation[i] : 0);
      } else if (reg && l->regression) {
        FfdRegressPoint(feats + 72 * i, l->regression + 144 * regressed, clamp, &pts[i]);
      }
    }
    if (reg) regressed++;
    else searched++;
  }
}

void ComputeFeatures(const uint8_t* frame, int32_t N, const FfdPoint* pts, int32_t n,
                     const uint8_t* orientation, uint16_t* out) {
  for (int32_t i = 0; i < n; ++i)
    FfdPointFeatures(frame, N, pts[i], orientation ? orientation[i] : 0, out + 72 * i);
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

int32_t Level1(FbHeap* heap, const uint8_t* frame, FfdFaceRecord* r, const FfdModelLevel* l,
               FfdPoint* pts, int32_t pass, uint32_t tracking) {
  const int32_t N = 96;
  auto fb = FbHeapBlock::Array<uint16_t>(heap, FFD_REDUCED * 72 * 2);
  if (!fb) return SFB_ERR_NO_MEMORY;
  uint16_t* feats = fb.as<uint16_t>();
  uint16_t* recon = feats + FFD_REDUCED * 72;
  FfdPoint red[FFD_REDUCED];
  FfdReducePoints(pts, red);
  const FfdFaceInput& in = r->input;
  const bool eyes = in.eye1X && in.eye1Y && in.eye2X && in.eye2Y;
  const bool appearance = !eyes || (in.mouthX && in.mouthY);
  int32_t params[6] = {};
  if (appearance) {
    ComputeFeatures(frame, N, red, FFD_REDUCED, l->orientation, feats);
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
      ComputeFeatures(frame, N, red, FFD_REDUCED, l->orientation, feats);
      MovePoints(frame, N, red, FFD_REDUCED, l, feats, 5120, 0, false);
      if (pass == 0) {
        FfdConstrainGroup(r, l->mouthGroup, red, 10, 10, 4);
        FfdConstrainGroup(r, l->contourGroup, red, 11, 9, 6);
      }
    }
  } else {
    ComputeFeatures(frame, N, red, FFD_REDUCED, l->orientation, feats);
    if (FfdRegressStages(l, pass, feats, red) && (pass == 1 || pass == 2)) {
      FfdConstrainGroup(r, l->contourGroup, red, 11, 9, 6);
      ComputeFeatures(frame, N, red, FFD_REDUCED, l->orientation, feats);
    }
    MovePoints(frame, N, red, FFD_REDUCED, l, feats, 5120, 3072, false);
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

int32_t LevelN(FbHeap* heap, const uint8_t* frame, FfdFaceRecord* r, const FfdModelLevel* l,
               FfdPoint* pts, int32_t level, uint32_t tracking) {
  const int32_t N = kSide[level - 1];
  auto fb = FbHeapBlock::Array<uint16_t>(heap, FFD_POINTS * 72);
  if (!fb) return SFB_ERR_NO_MEMORY;
  uint16_t* feats = fb.as<uint16_t>();
  ComputeFeatures(frame, N, pts, FFD_POINTS, l->orientation, feats);
  const int32_t clamp = level == 2 ? 5120 : level == 3 ? 6144 : 3072;
  MovePoints(frame, N, pts, FFD_POINTS, l, feats, clamp, 0, level != 4);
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

int32_t FfdMakeFrame(FbHeap* heap, const GT_IMAGE* image, FfdFaceRecord* r,
                     const FfdModelLevel* l, uint8_t* frame, FfdPoint* pts, FfdFrame* f,
                     FfdSimilarity* sim) {
  const int32_t N = l->frame;
  if (!FfdFrameOf(r->fit->points, r->fit->theta, l->level, N, f)) return SFB_ERR_UNSUPPORTED;
  auto tmp = FbHeapBlock::Array<uint8_t>(heap, uint64_t(N) * N);
  if (!tmp) return SFB_ERR_NO_MEMORY;
  if (!CropFrame(image, f->origin[0], f->origin[1], f->side, N, tmp.as<uint8_t>(), heap))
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
  if (level < 1 || level > 4 || !levels[level - 1] || !r->fit) return SFB_ERR_UNSUPPORTED;
  const FfdModelLevel* l = levels[level - 1];
  FbHeap* heap = r->heap;
  const int32_t N = l->frame;
  auto fr = FbHeapBlock::Array<uint8_t>(heap, uint64_t(N) * N);
  if (!fr) return SFB_ERR_NO_MEMORY;
  FfdPoint pts[FFD_POINTS];
  FfdFrame f;
  FfdSimilarity s;
  int32_t rc = FfdMakeFrame(heap, image, r, l, fr.as<uint8_t>(), pts, &f, &s);
  if (rc != 0) return rc;
  rc = level == 1 ? Level1(heap, fr.as<uint8_t>(), r, l, pts, pass, tracking)
                  : LevelN(heap, fr.as<uint8_t>(), r, l, pts, level, tracking);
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
