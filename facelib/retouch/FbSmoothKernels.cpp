/*
 * Pulls the luma samples of one band of blocks toward the smoothed values of the block grid. Band
 * walks the blocks from left to right and hands each to FlatBlock or BilinearBlock, which work out
 * a weight per sample and blend in place. The exported kernels are thin wrappers that fix the
 * sample step, the weight type, the interpolation threshold and whether the mask is interpolated.
 * Type A weights also read the two brightness-limit tables, so these must be filled before a type
 * A kernel runs.
 */
#include "facelib/retouch/FbSmoothKernels.h"

#include <algorithm>

namespace {

constexpr std::array<uint32_t, kFbReciprocalCount> MakeReciprocals() {
  std::array<uint32_t, kFbReciprocalCount> t{};
  for (int k = 0; k < kFbReciprocalCount; ++k) t[(size_t)k] = 1024u / (uint32_t)(k + 1);
  return t;
}

// Moves p by w / 128 of its distance to q: p = 100, q = 120, w = 64 gives 1280 / 128 = 10, so 110.
// A weight of 128 lands on q and a larger one goes past it, which is why the result is clamped to
// a byte.
inline uint8_t Pull(int32_t p, int32_t q, int32_t w) {
  return (uint8_t)std::clamp(p + FbRound7(w * (q - p)), 0, 255);
}

// The tone-dependent weight: r0 picks the brightness limits, rc is the value the
// sample is compared with, m the mask.
inline int32_t WeightA(int32_t p, int32_t r0, int32_t rc, int32_t m, int32_t T) {
  // Fallback for samples at or below the low limit, or not darker than rc. It is capped at 38, and
  // a mask of 38 or less makes it zero or negative, which the callers take as leave the sample
  // alone.
  int32_t w = std::min(m - 38, 38);
  // For samples darker than rc the pull grows with their brightness: with m = 64 the weight is 38
  // below the high limit, 51 below T and 64 from T on, against 26 for the fallback.
  if (p > FbSmoothClipLow[r0] && p < rc) {
    if (p < FbSmoothClipHigh[r0]) w = m - 26;
    else if (p < T) w = m - 13;
    else w = m;
  }
  return w;
}

template <int Step, bool TypeA>
void FlatBlock(uint8_t* px, int32_t w, int32_t h, int32_t stride, int32_t r, int32_t m,
               int32_t T) {
  // Type A needs no such exit for its result: with m = 0 its weights lie between -38 and 0, so the
  // test in the loop skips every sample.
  if (!TypeA && m <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = px + (intptr_t)y * stride;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t p = row[x * Step];
      const int32_t wt = TypeA ? WeightA(p, r, r, m, T) : m;
      if (wt > 0) row[x * Step] = Pull(p, r, wt);
    }
  }
}

// Reads the block's own entry and its right, lower and lower-right neighbours from both maps, so
// block k + 1 and the next block row must exist. Band checks the first, the caller answers for the
// second.
template <int Step, bool TypeA>
void BilinearBlock(uint8_t* px, int32_t w, int32_t h, int32_t stride, const uint8_t* ref,
                   const uint8_t* mask, int32_t S, bool interpolateMask, int32_t T) {
  const int32_t r00 = ref[0], r01 = ref[1], r10 = ref[S], r11 = ref[S + 1];
  const int32_t m00 = mask[0], m01 = mask[1], m10 = mask[S], m11 = mask[S + 1];
  const int64_t RW = FbReciprocalTable[(size_t)w], RH = FbReciprocalTable[(size_t)h];
  const int64_t RHW = RH * RW;
  // Values run in fixed point with 10 fraction bits. For r00 = 100, r01 = 140 and w = 4 the step D
  // is 40 * 204 = 8160, so x = 3 gives (102400 + 24480) >> 10 = 123; the neighbour's own value is
  // not reached inside the block.
  int64_t R = (int64_t)r00 << 10, D = (r01 - r00) * RW;
  const int64_t Rstep = (r10 - r00) * RH, Dstep = ((r00 - r10 + r11 - r01) * RHW) >> 10;
  int64_t M = (int64_t)m00 << 10, DM = (m01 - m00) * RW;
  const int64_t Mstep = (m10 - m00) * RH, DMstep = ((m00 - m10 + m11 - m01) * RHW) >> 10;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = px + (intptr_t)y * stride;
    int64_t q10 = R, m10f = M;
    // Type A compares the whole row with the value at its left edge, while the brightness limits
    // stay those of r00; only the target q moves with x.
    const int32_t rc = (int32_t)(R >> 10);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t q = (int32_t)(q10 >> 10);
      const int32_t m = interpolateMask ? (int32_t)(m10f >> 10) : m00;
      const int32_t p = row[x * Step];
      const int32_t wt = TypeA ? WeightA(p, r00, rc, m, T) : m;
      // From 125 on the sample is replaced by q outright, so weights above 128 cannot overshoot
      // here as they can in a flat block.
      if (wt >= 125) row[x * Step] = (uint8_t)std::clamp(q, 0, 255);
      else if (wt > 0) row[x * Step] = Pull(p, q, wt);
      q10 += D;
      m10f += DM;
    }
    // The left-edge value and the horizontal slope both change from row to row; stepping the slope
    // too is what brings in the fourth corner.
    R += Rstep;
    D += Dstep;
    M += Mstep;
    DM += DMstep;
  }
}

// threshold: a block is interpolated when its mask exceeds it (and it is not the
// last block); -1 never interpolates (the block-blend callbacks).
template <int Step, bool TypeA>
int32_t Band(const uint8_t* mask, const uint8_t* ref, uint8_t* image, int32_t n, int32_t h,
             const uint32_t* widths, int32_t stride, int32_t S, int32_t T, int32_t threshold,
             bool interpolateMask) {
  if (!mask || !ref || !image || !widths || n <= 0 || h <= 0) return 0;
  uint8_t* px = image;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t w = (int32_t)widths[k];
    const int32_t m = mask[k];
    // The last block has no right neighbour to read, and the size tests keep w and h inside the
    // reciprocal table. Blocks that fail any condition are still smoothed, but flat.
    const bool bilinear = threshold >= 0 && k + 1 < n && m > threshold &&
                          w < kFbReciprocalCount && h < kFbReciprocalCount;
    if (w > 0) {
      if (bilinear) BilinearBlock<Step, TypeA>(px, w, h, stride, ref + k, mask + k, S,
                                               interpolateMask, T);
      else FlatBlock<Step, TypeA>(px, w, h, stride, ref[k], m, T);
    }
    px += (intptr_t)w * Step;
  }
  return 0;
}

}  // namespace

const std::array<uint32_t, kFbReciprocalCount> FbReciprocalTable = MakeReciprocals();

uint8_t FbSmoothClipHigh[256];
uint8_t FbSmoothClipLow[256];

int32_t FbSmoothUpsamplePackedA(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold) {
  return Band<2, true>(mask, reference, image, n, h, widths, stride, S, T, threshold, false);
}
// Type B interpolates the mask at this level too, so with threshold 45 it makes the same Band call
// as the level 3 kernel. For type A, levels 2 and 3 differ in exactly that flag.
int32_t FbSmoothUpsamplePackedB(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold) {
  return Band<2, false>(mask, reference, image, n, h, widths, stride, S, T, threshold, true);
}
int32_t FbSmoothUpsamplePlanarA(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold) {
  return Band<1, true>(mask, reference, image, n, h, widths, stride, S, T, threshold, false);
}
int32_t FbSmoothUpsamplePlanarB(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold) {
  return Band<1, false>(mask, reference, image, n, h, widths, stride, S, T, threshold, true);
}

// Levels 1 and 2: the shared kernels; level 3: interpolated from a mask of 46 on,
// mask interpolated too; the callbacks: flat only.
#define FB_SMOOTH_SHARED(name, shared, threshold)                                 \
  FB_SMOOTH_KERNEL(name) {                                                        \
    return shared(mask, reference, image, format, n, h, widths, stride, S, T, threshold); \
  }
// The two thresholds separate levels 1 and 2: a block with mask 50 is flat at level 1 and
// interpolated at level 2.
FB_SMOOTH_SHARED(FbSmoothPackedA1, FbSmoothUpsamplePackedA, 64)
FB_SMOOTH_SHARED(FbSmoothPackedA2, FbSmoothUpsamplePackedA, 45)
FB_SMOOTH_SHARED(FbSmoothPackedB1, FbSmoothUpsamplePackedB, 64)
FB_SMOOTH_SHARED(FbSmoothPackedB2, FbSmoothUpsamplePackedB, 45)
FB_SMOOTH_SHARED(FbSmoothPlanarA1, FbSmoothUpsamplePlanarA, 64)
FB_SMOOTH_SHARED(FbSmoothPlanarA2, FbSmoothUpsamplePlanarA, 45)
FB_SMOOTH_SHARED(FbSmoothPlanarB1, FbSmoothUpsamplePlanarB, 64)
FB_SMOOTH_SHARED(FbSmoothPlanarB2, FbSmoothUpsamplePlanarB, 45)
#undef FB_SMOOTH_SHARED

#define FB_SMOOTH_OWN(name, step, typeA, threshold)                                       \
  FB_SMOOTH_KERNEL(name) {                                                                \
    (void)format;                                                                         \
    return Band<step, typeA>(mask, reference, image, n, h, widths, stride, S, T, threshold, \
                             true);                                                       \
  }
FB_SMOOTH_OWN(FbSmoothPackedA3, 2, true, 45)
FB_SMOOTH_OWN(FbSmoothPackedB3, 2, false, 45)
FB_SMOOTH_OWN(FbSmoothPlanarA3, 1, true, 45)
FB_SMOOTH_OWN(FbSmoothPlanarB3, 1, false, 45)
FB_SMOOTH_OWN(FbSmoothBlendPackedA, 2, true, -1)
FB_SMOOTH_OWN(FbSmoothBlendPackedB, 2, false, -1)
FB_SMOOTH_OWN(FbSmoothBlendPlanarA, 1, true, -1)
FB_SMOOTH_OWN(FbSmoothBlendPlanarB, 1, false, -1)
#undef FB_SMOOTH_OWN

const FbSmoothKernelSet FbSmoothKernelTable[4] = {
    {{FbSmoothPackedA1, FbSmoothPackedA2, FbSmoothPackedA3}, FbSmoothBlendPackedA},
    {{FbSmoothPackedB1, FbSmoothPackedB2, FbSmoothPackedB3}, FbSmoothBlendPackedB},
    {{FbSmoothPlanarA1, FbSmoothPlanarA2, FbSmoothPlanarA3}, FbSmoothBlendPlanarA},
    {{FbSmoothPlanarB1, FbSmoothPlanarB2, FbSmoothPlanarB3}, FbSmoothBlendPlanarB},
};
