/*
 * Measures how a face's brightness and colour differ from its surroundings and from the reference
 * skin ratios, and turns the result into 256-entry lookup tables. FbSkinToneCheckFaces and
 * FbLargestFace vet and choose the face, then FbSkinToneCopies makes the small RGB copies that the
 * analysis reads. From there two branches run: FbSkinToneCurves supplies the curves and levels
 * that FbLevelsCurve stretches, while FbSkinColourGains runs band statistics and gain tables
 * twice. The colour branch overwrites the face copy, so curves meant for the unaltered face must
 * be computed before it. The table builders hand over new heap tables only on success, and the
 * caller then owns them.
 */
#include "facelib/beautifier/FbSkinTone.h"

#include "facelib/beautifier/FbAutoConfig.h"
#include "facelib/beautifier/SfbEngine.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"
#include "facelib/retouch/FbPixelRead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
// For a grey mean of 100 (band 2) the expected colour is R = 1311 * 100 / 1024 = 128, G = 84 and B
// = 86.
const int32_t refR[8] = {1270, 1311, 1311, 1270, 1198, 1075, 0, 0};
const int32_t refG[8] = {870, 870, 870, 870, 870, 922, 0, 0};
const int32_t refB[8] = {727, 717, 881, 860, 911, 922, 0, 0};
}

namespace {

constexpr int32_t kBands = 6;
// Knots of the gain interpolation: the band centres, held flat to 0 and to 256.
constexpr int32_t kKnotX[8] = {0, 21, 64, 107, 150, 193, 235, 256};

uint8_t Clamp255(int64_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

bool IsRgb(uint32_t format) { return format == GT_FORMAT_RGB24 || format == GT_FORMAT_RGB32; }

// The bytes of a whole RGB image: height x stride of its plane.
uint32_t RgbBytes(const GT_IMAGE* image) {
  return (uint32_t)image->height * image->plane[0].stride;
}

// The 16-bit weights add up to 65595, slightly above 65536, but white still gives 255 after the
// shift, so the result fits a byte.
uint32_t Luma(int32_t r, int32_t g, int32_t b) {
  return (uint32_t)((19654 * r + 38470 * g + 7471 * b) >> 16);
}

// Three new tables of count elements, all or none.
template <class T>
bool AllocThree(FbHeap* heap, uint32_t count, T** a, T** b, T** c) {
  *a = FbHeapAllocArray<T>(heap, count);
  *b = FbHeapAllocArray<T>(heap, count);
  *c = FbHeapAllocArray<T>(heap, count);
  // A partial success is undone here, so a caller that sees false has nothing to release.
  if (*a && *b && *c) return true;
  FbHeapFree(heap, *a);
  FbHeapFree(heap, *b);
  FbHeapFree(heap, *c);
  *a = *b = *c = nullptr;
  return false;
}

template <class T>
void FreeThree(FbHeap* heap, T* a, T* b, T* c) {
  FbHeapFree(heap, a);
  FbHeapFree(heap, b);
  FbHeapFree(heap, c);
}

// A new RGB24 image holding src converted; src is freed in every case.
int32_t ToRgb(FbHeap* heap, GT_IMAGE* src, GT_IMAGE* out) {
  // Taking over src on failure as well lets FbSkinToneCopies reuse one record for both of its
  // scaled images without cleaning up in between.
  int32_t rc = FbAllocImage(heap, out, (uint32_t)src->width, (uint32_t)src->height,
                            GT_FORMAT_RGB24);
  if (rc == SFB_OK) {
    rc = FbYuvToRgb(src, out);
    if (rc != SFB_OK) FbFreeImage(heap, out);
  }
  FbFreeImage(heap, src);
  return rc;
}

}  // namespace

int32_t FbYuvToRgb(const GT_IMAGE* src, GT_IMAGE* dst) {
  if (!FbImageUsable(src) || !FbImageUsable(dst) || !IsRgb(dst->format) ||
      src->width != dst->width || src->height != dst->height || !dst->plane[0].data ||
      dst->plane[0].stride == 0 || !FbImageRecordFits(dst, 1))
    return SFB_ERR_BAD_ARGUMENT;
  const bool grey = src->format == GT_FORMAT_GRAY8;
  FbPixelReader reader;
  // Grey input bypasses the pixel reader, so its plane has to be checked here; for the other
  // formats reader.Init decides whether the layout can be read.
  if (grey) {
    if (!src->plane[0].data || src->plane[0].stride == 0) return SFB_ERR_BAD_ARGUMENT;
  } else if (IsRgb(src->format) || !reader.Init(src)) {
    return SFB_ERR_BAD_ARGUMENT;
  }
  const uint32_t step = dst->format == GT_FORMAT_RGB24 ? 3 : 4;
  for (int32_t y = 0; y < src->height; ++y) {
    uint8_t* out = dst->plane[0].data + (size_t)y * dst->plane[0].stride;
    for (int32_t x = 0; x < src->width; ++x, out += step) {
      if (grey) {
        out[0] = out[1] = out[2] = src->plane[0].data[(size_t)y * src->plane[0].stride + x];
        continue;
      }
      int32_t rgb[3];
      // Chroma is asked for at full-resolution coordinates, so this loop needs no knowledge of the
      // source's subsampling.
      FbYccToRgb(reader.Y(x, y), reader.Cb(x, y), reader.Cr(x, y), rgb);
      out[0] = (uint8_t)rgb[0];
      out[1] = (uint8_t)rgb[1];
      out[2] = (uint8_t)rgb[2];
    }
  }
  return SFB_OK;
}

int32_t FbHistogramLevels(FbHeap* heap, const uint8_t* data, uint32_t count, uint32_t fraction,
                          uint8_t* low, uint8_t* high, uint8_t* median) {
  if (!heap || fraction > 102400 || !data || count == 0 || !low || !high)
    return SFB_ERR_BAD_ARGUMENT;
  FbHeapBlock block = FbHeapBlock::Array<uint32_t>(heap, 256);
  if (!block) return SFB_ERR_NO_MEMORY;
  uint32_t* h = block.as<uint32_t>();
  std::memset(h, 0, 256 * sizeof(uint32_t));
  for (uint32_t i = 0; i < count; ++i) ++h[data[i]];

  // The smallest level with more than the given share of the values below it (the
  // top level when no level has).
  const auto levelAbove = [&](uint64_t share) {
    // The share is compared by cross-multiplying in 64 bits, which avoids a rounded division. With
    // 1000 values and a fraction of 307, below * 102400 must exceed 307000, so the answer is the
    // first level with at least 3 values beneath it.
    uint64_t below = 0;
    for (int32_t v = 0; v < 256; ++v) {
      if (below * 102400 > share * count) return (uint8_t)v;
      below += h[v];
    }
    return (uint8_t)255;
  };
  // The high level depends only on the brightest occupied level, not on fraction. A top of 201
  // gives t = 200 and the floor of 230; a top of 241 gives (240 + 255) / 2 = 247.
  int32_t top = 255;
  while (top > 0 && h[top] == 0) --top;
  const int32_t t = top > 0 ? top - 1 : 0;
  *low = levelAbove(fraction);
  *high = (uint8_t)(t + 255 < 460 ? 230 : (t + 255) / 2);
  if (median) *median = levelAbove(51200);
  return SFB_OK;
}

int32_t FbSkinToneCurves(FbHeap* heap, const GT_IMAGE* image, const GT_IMAGE* face,
                         uint8_t** imageCurve, uint8_t** faceCurve, uint8_t* imageLow,
                         uint8_t* high, uint8_t* faceLow, uint8_t* faceHigh, uint32_t* liftFlag,
                         uint32_t* reserved) {
  if (!heap || !FbImageUsable(image) || !FbImageUsable(face) || !imageCurve || !faceCurve ||
      !imageLow || !high || !faceLow || !faceHigh || !liftFlag || !reserved ||
      !image->plane[0].data || !face->plane[0].data)
    return SFB_ERR_BAD_ARGUMENT;
  uint8_t iLow = 0, iHigh = 255, iMedian = 127, fLow = 0, fHigh = 255, fMedian = 127;
  // R, G and B bytes all go into one histogram, so these levels describe channel values rather
  // than luma. The dark share is about 0.3% for the image and 0.2% for the face.
  int32_t rc = FbHistogramLevels(heap, image->plane[0].data, RgbBytes(image), 307, &iLow, &iHigh,
                                 &iMedian);
  if (rc == SFB_OK)
    rc = FbHistogramLevels(heap, face->plane[0].data, RgbBytes(face), 205, &fLow, &fHigh, &fMedian);
  if (rc != SFB_OK) return rc;

  uint8_t* ic = FbHeapAllocArray<uint8_t>(heap, 256);
  uint8_t* fc = FbHeapAllocArray<uint8_t>(heap, 256);
  if (!ic || !fc) {
    FbHeapFree(heap, ic);
    FbHeapFree(heap, fc);
    return SFB_ERR_NO_MEMORY;
  }
  // Dark faces get the lift curve at half weight, the surroundings at a third; from a
  // median of 126 on both curves are the identity.
  const int32_t T = (int32_t)FbToneCurveTables.toneWeight[fMedian];
  // A table weight of 768 gives w = (1024 - 896) * 16 = 2048 of 4096, and w2 = 1365; a weight of
  // 1024 gives 0 for both.
  const int32_t w = (1024 - (T + 1024) / 2) * 16;
  const int32_t w2 = (w * 4096 / 6) / 1024;
  const uint8_t* L = FbToneCurveTables.lift;
  for (int32_t i = 0; i < 256; ++i) {
    fc[i] = (uint8_t)((L[i] * w + i * (4096 - w)) >> 12);
    ic[i] = (uint8_t)((L[i] * w2 + i * (4096 - w2)) >> 12);
  }
  // The levels were measured on the original pixels. Sending them through the matching curve puts
  // them on the scale of the curve's output, which is what FbLevelsCurve compares them with.
  iLow = ic[iLow];
  iHigh = ic[iHigh];
  fLow = fc[fLow];
  fHigh = fc[fHigh];
  // With iLow 10 and fLow 40 the face level becomes 25. Neither branch can wrap the byte: the
  // adjusted value always lies between the two levels.
  if (std::abs(fLow - iLow) >= 16) fLow = (uint8_t)(fLow > iLow ? iLow + 15 : iLow - 15);
  const uint8_t top = std::max(iHigh, fHigh);
  uint32_t lift = 0;
  // With top 255 and fHigh 225 the face level is raised to 230 and the flag is set. The test
  // implies top is at least 26, so the subtraction stays positive.
  if (top > fHigh + 25) {
    fHigh = (uint8_t)(top - 25);
    lift = 1;
  }
  *imageCurve = ic;
  *faceCurve = fc;
  *imageLow = iLow;
  *high = top;
  *faceLow = fLow;
  *faceHigh = fHigh;
  *liftFlag = lift;
  *reserved = 0;
  return SFB_OK;
}

int32_t FbLevelsCurve(FbHeap* heap, const uint8_t* curve, uint8_t low, uint8_t high,
                      uint32_t liftFlag, uint8_t** out) {
  if (!heap || !curve || !out) return SFB_ERR_BAD_ARGUMENT;
  uint8_t* table = FbHeapAllocArray<uint8_t>(heap, 256);
  if (!table) return SFB_ERR_NO_MEMORY;
  const uint8_t* U = FbToneCurveTables.levelsLift;
  // The levels must take the same detour through U as the curve values in the last loop, otherwise
  // they would be compared on different scales.
  if (liftFlag) {
    low = U[low];
    high = U[high];
  }
  // Stretch of low..high to 0..255; with high at or below low a plain step at low.
  uint8_t S[256];
  for (int32_t v = 0; v < 256; ++v) {
    // The order of the tests keeps the division valid: the last branch is reached only when low <=
    // v < high. The + 1 makes low itself map above 0 and high - 1 already reach 255. With low 20
    // and high 230, v = 125 gives 106 * 261120 / 210, which rounds to 129.
    if (v < low) S[v] = 0;
    else if (v >= high) S[v] = 255;
    else S[v] = Clamp255(FbR1024((int64_t)(v - low + 1) * 261120 / (high - low)));
  }
  for (int32_t i = 0; i < 256; ++i) table[i] = S[liftFlag ? U[curve[i]] : curve[i]];
  *out = table;
  return SFB_OK;
}

int32_t FbSkinBandStats(FbBeautifier* fb, const GT_IMAGE* face, int32_t** R, int32_t** G,
                        int32_t** B, uint8_t* meanR, uint8_t* meanG) {
  if (!fb || !face || !R || !G || !B || !meanR || !meanG) return SFB_ERR_BAD_ARGUMENT;
  if (face->format != GT_FORMAT_RGB24) return SFB_ERR_UNSUPPORTED;
  if (!FbImageUsable(face) || !FbImageRecordFits(face, 1)) return SFB_ERR_BAD_ARGUMENT;
  int32_t *r, *g, *b;
  // Eight entries match the layout of the reference arrays; the last two are padding and are
  // zeroed below.
  if (!AllocThree(fb->heap, 8, &r, &g, &b)) return SFB_ERR_NO_MEMORY;

  uint64_t sum[kBands][4] = {}, count[kBands] = {};
  for (int32_t y = 0; y < face->height; ++y) {
    const uint8_t* p = face->plane[0].data + (size_t)y * face->plane[0].stride;
    for (int32_t x = 0; x < face->width; ++x, p += 3) {
      const int32_t m = (p[0] + p[1] + p[2]) / 3;
      // The summed distance from grey rejects strong colours. Pure red (255, 0, 0) has m = 85 and
      // distance 340, so it is skipped; (220, 160, 130) has m = 170 and distance 100, so it
      // counts.
      if (std::abs(p[0] - m) + std::abs(p[1] - m) + std::abs(p[2] - m) >= 190) continue;
      const int32_t k = FbSkinBand(m);
      sum[k][0] += p[0];
      sum[k][1] += p[1];
      sum[k][2] += p[2];
      sum[k][3] += (uint32_t)m;
      ++count[k];
    }
  }
  uint64_t N = 0;
  for (uint64_t c : count) N += c;
  uint64_t redWeighted = 0, greenWeighted = 0;
  for (int32_t k = 0; k < kBands; ++k) {
    // A band needs more than 1/128 of the counted pixels (and some brightness) to
    // speak for itself; otherwise it takes the reference.
    if (count[k] * 128 > N && sum[k][3] > 0) {
      // Dividing sums rather than averaging per-pixel ratios lets brighter pixels weigh more and
      // keeps black pixels from causing a division by zero. If no pixel was counted, N is 0 and
      // all six bands take the reference.
      r[k] = (int32_t)(sum[k][0] * 1024 / sum[k][3]);
      g[k] = (int32_t)(sum[k][1] * 1024 / sum[k][3]);
      b[k] = (int32_t)(sum[k][2] * 1024 / sum[k][3]);
      redWeighted += (sum[k][0] * 1024 / count[k]) * count[k];
      greenWeighted += (sum[k][1] * 1024 / count[k]) * count[k];
    } else {
      r[k] = refR[k];
      g[k] = refG[k];
      b[k] = refB[k];
    }
  }
  r[6] = r[7] = g[6] = g[7] = b[6] = b[7] = 0;
  *meanR = N ? Clamp255(FbR1024((int64_t)(redWeighted / N))) : 0;
  *meanG = N ? Clamp255(FbR1024((int64_t)(greenWeighted / N))) : 0;
  *R = r;
  *G = g;
  *B = b;
  return SFB_OK;
}

// R, G and B are modified, so a caller that still needs the measured ratios must copy them first.
int32_t FbSkinGainCurves(FbHeap* heap, int32_t R[6], int32_t G[6], int32_t B[6], uint32_t** gainR,
                         uint32_t** gainG, uint32_t** gainB) {
  if (!heap || !R || !G || !B || !gainR || !gainG || !gainB) return SFB_ERR_BAD_ARGUMENT;
  uint32_t *tr, *tg, *tb;
  if (!AllocThree(heap, 256, &tr, &tg, &tb)) return SFB_ERR_NO_MEMORY;
  int32_t* values[3] = {R, G, B};
  const int32_t* refs[3] = {refR, refG, refB};
  uint32_t* tables[3] = {tr, tg, tb};
  for (int32_t c = 0; c < 3; ++c) {
    int32_t* v = values[c];
    // Neighbouring bands differ by at most 154: upward from the middle, then down.
    for (int32_t k = 3; k <= 5; ++k) v[k] = std::clamp(v[k], v[k - 1] - 154, v[k - 1] + 154);
    // Band 2 is the anchor and is never changed; each later step uses the neighbour already
    // limited. The blue references show the effect: 717 beside 881 is raised to 727, giving a gain
    // of 717 * 1024 / 727 = 1009 instead of 1024.
    for (int32_t k = 1; k >= 0; --k) v[k] = std::clamp(v[k], v[k + 1] - 154, v[k + 1] + 154);
    int32_t gain[kBands];
    for (int32_t k = 0; k < kBands; ++k)
      gain[k] = v[k] == 0 ? 1024 : (int32_t)((int64_t)refs[c][k] * 1024 / v[k]);
    // Repeating the end gains makes the table flat below 21 and above 235.
    const int32_t knot[8] = {gain[0], gain[0], gain[1], gain[2], gain[3], gain[4], gain[5], gain[5]};
    int32_t k = 0;
    // k only moves forward with x and is reset for each channel. The last knot is 256, so x = 255
    // stops at k = 6 and knot[k + 1] stays in range. With gains 1000 at 64 and 1043 at 107, x = 85
    // gives 1000 + 21 * 43 / 43 = 1021.
    for (int32_t x = 0; x < 256; ++x) {
      while (x >= kKnotX[k + 1]) ++k;
      const int32_t value =
          knot[k] + (x - kKnotX[k]) * (knot[k + 1] - knot[k]) / (kKnotX[k + 1] - kKnotX[k]);
      tables[c][x] = (uint32_t)std::max(0, value);
    }
  }
  *gainR = tr;
  *gainG = tg;
  *gainB = tb;
  return SFB_OK;
}

namespace {

// Band statistics and gain tables of the face in one step.
int32_t GainsOf(FbBeautifier* fb, const GT_IMAGE* face, uint32_t** gR, uint32_t** gG,
                uint32_t** gB) {
  int32_t *R, *G, *B;
  uint8_t meanR, meanG;
  int32_t rc = FbSkinBandStats(fb, face, &R, &G, &B, &meanR, &meanG);
  if (rc != SFB_OK) return rc;
  rc = FbSkinGainCurves(fb->heap, R, G, B, gR, gG, gB);
  // The band arrays are only intermediate values and are released whether or not the gain tables
  // were built.
  FreeThree(fb->heap, R, G, B);
  return rc;
}

}  // namespace

int32_t FbSkinColourGains(FbBeautifier* fb, GT_IMAGE* face, uint32_t** gainR, uint32_t** gainG,
                          uint32_t** gainB, uint32_t* factor) {
  if (!fb || !face || !gainR || !gainG || !gainB || !factor) return SFB_ERR_BAD_ARGUMENT;
  uint32_t* g1[3];
  // This first round works on the measured colours; the second one measures what deviation is left
  // after correction.
  int32_t rc = GainsOf(fb, face, &g1[0], &g1[1], &g1[2]);
  if (rc != SFB_OK) return rc;

  // The face corrected by the first gains, its luma kept.
  for (int32_t y = 0; y < face->height; ++y) {
    uint8_t* p = face->plane[0].data + (size_t)y * face->plane[0].stride;
    for (int32_t x = 0; x < face->width; ++x, p += 3) {
      const uint32_t Y = Luma(p[0], p[1], p[2]);
      const int32_t m = (p[0] + p[1] + p[2]) / 3;
      int32_t c[3];
      // The gain is looked up by the pixel's grey mean, not by the channel's own value, because
      // the bands were formed from that mean.
      for (int32_t k = 0; k < 3; ++k) c[k] = Clamp255(FbR1024((int64_t)p[k] * g1[k][m]));
      const uint32_t Y1 = Luma(c[0], c[1], c[2]);
      // Scaling by Y / Y1 undoes the brightness change caused by the gains: with Y 150 and Y1 160,
      // a channel of 200 becomes 187. A corrected luma of 0 leaves the channels as they are.
      for (int32_t k = 0; k < 3; ++k)
        p[k] = Y1 != 0 ? Clamp255((int64_t)c[k] * Y / Y1) : (uint8_t)c[k];
    }
  }
  uint32_t* g2[3];
  rc = GainsOf(fb, face, &g2[0], &g2[1], &g2[2]);
  // The face copy stays altered on this path; only the first round's tables are released.
  if (rc != SFB_OK) {
    FreeThree(fb->heap, g1[0], g1[1], g1[2]);
    return rc;
  }
  for (int32_t k = 0; k < 3; ++k) {
    uint32_t* g = g1[k];
    // Both gains are scaled by 1024, so the product is shifted back by 10: 1100 and 1010 combine
    // to 1084.
    for (int32_t x = 0; x < 256; ++x) g[x] = (uint32_t)(((uint64_t)g[x] * g2[k][x]) >> 10);
    // Eased to 1 at black, and from 190 up to 1 at 230.
    const int64_t at70 = g[70], at190 = g[190];
    // The deviation grows with the square of x: a gain of 1104 at 70 becomes 1024 + 80 * 1225 /
    // 4900 = 1044 at 35.
    for (int32_t x = 0; x < 70; ++x) g[x] = (uint32_t)(1024 + (at70 - 1024) * x * x / 4900);
    // This ramp is linear and fills 191 to 229. A gain of 1104 at 190 falls to 1064 at 210 and to
    // 1026 at 229, just before the flat part.
    for (int32_t i = 0; i <= 38; ++i) g[191 + i] = (uint32_t)(at190 + (1024 - at190) * (i + 1) / 40);
    for (int32_t x = 230; x < 256; ++x) g[x] = 1024;
  }
  FreeThree(fb->heap, g2[0], g2[1], g2[2]);
  *gainR = g1[0];
  *gainG = g1[1];
  *gainB = g1[2];
  *factor = 1024;
  return SFB_OK;
}

int32_t FbLargestFace(const FbFace* faces, int32_t n) {
  int32_t best = -1;
  uint64_t bestArea = 0;
  for (int32_t i = 0; faces && i < n; ++i) {
    // The casts make a negative side count as a huge one, so box sizes must be non-negative by
    // this point. The 64-bit product cannot overflow.
    const uint64_t area = (uint64_t)(uint32_t)faces[i].box.w * (uint32_t)faces[i].box.h;
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

int32_t FbSkinToneCheckFaces(FbBeautifier* fb, const GT_IMAGE* image, const FbFace* faces,
                             int32_t n) {
  if (!fb || !image || !faces || n <= 0) return SFB_ERR_BAD_ARGUMENT;
  bool allZero = true;
  for (int32_t i = 0; i < n; ++i) allZero = allZero && faces[i].id == 0;
  // The marker is updated before the duplicate and geometry tests, so it changes even when the
  // call then fails.
  fb->idsAssigned = allZero ? 1 : 0;
  // Zero is exempt only when all ids are zero. In a mixed list two faces with id 0 count as
  // duplicates.
  if (!allZero)
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = i + 1; j < n; ++j)
        if (faces[i].id == faces[j].id) return SFB_ERR_BAD_ARGUMENT;
  for (int32_t i = 0; i < n; ++i)
    if (!FbCheckFaceGeometry(&faces[i].box, &faces[i].eye1, &faces[i].eye2, image->width,
                             image->height))
      return SFB_ERR_BAD_ARGUMENT;
  return SFB_OK;
}

int32_t FbSkinToneCopies(FbBeautifier* fb, const FbFace* face, int32_t inset, GT_IMAGE* facePatch,
                         GT_IMAGE* imageCopy) {
  // An inset below 2 would make inset / 2 zero and the divisions below invalid.
  if (!fb || !face || !facePatch || !imageCopy || inset < 2) return SFB_ERR_BAD_ARGUMENT;
  FbHeap* heap = fb->heap;
  const GT_IMAGE* image = &fb->bound;
  const int32_t s = std::max(face->box.w, face->box.h);
  // Both axes shrink by the longer side: a 200 x 160 box with inset 4 moves in by 50 and leaves
  // 100 x 60. A narrow box can end up with a zero or negative extent, which is passed on
  // unchanged.
  int32_t r[4] = {face->box.x + s / inset, face->box.y + s / inset, face->box.w - s / (inset / 2),
                  face->box.h - s / (inset / 2)};
  const uint32_t family = GT_FORMAT_FAMILY(image->format);
  // Clearing the lowest bit rounds down to even, for position and size on both axes in family 3
  // but only horizontally in family 2.
  if (family == 3)
    for (int32_t& v : r) v &= ~1;
  else if (family == 2)
    r[0] &= ~1, r[2] &= ~1;

  GT_IMAGE yuv{}, patch{}, copy{};
  int32_t rc = FbScaleRegionToSize(heap, r, image, 100, &yuv);
  if (rc == SFB_OK) rc = ToRgb(heap, &yuv, &patch);
  if (rc != SFB_OK) return rc;
  rc = SfbScaleImageCopy(heap, image, 640, &yuv);
  if (rc == SFB_OK) rc = ToRgb(heap, &yuv, &copy);
  // The face copy is already complete here and has to be released, since the outputs are filled
  // only when both copies exist.
  if (rc != SFB_OK) {
    FbFreeImage(heap, &patch);
    return rc;
  }
  *facePatch = patch;
  *imageCopy = copy;
  return SFB_OK;
}
