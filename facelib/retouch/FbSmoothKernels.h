// The row kernels of skin smoothing: each takes one band of the image (one row of
// blocks of the smoothing grid) and pulls every luma sample of the band toward the
// smoothed value of its block, either with the block's values held constant (flat)
// or with value and weight interpolated bilinearly toward the neighbouring blocks.
// Four tables (packed 4:2:2 or planar, type A or type B) of three kernels each
// (slot = level - 1) and one block-blend callback per table. Chroma is never touched.
#pragma once

#include <array>
#include <cstdint>

// floor(1024 / (k + 1)): the kernels' reciprocal of a block width or band height k.
// The first 20 entries are the classic table; it continues by the same rule so that
// every width and height a smoothing grid can give stays inside it. A width or height
// of kFbReciprocalCount or more is handled flat (never read past the table).
constexpr int kFbReciprocalCount = 1024;
extern const std::array<uint32_t, kFbReciprocalCount> FbReciprocalTable;

// The brightness limits of the type-A weight (entry r: for blocks whose smoothed
// value is r), filled by FbSmoothSkin before it calls a kernel, once per region.
// They are process-wide and unguarded: rebuilding them while another thread's kernel
// reads them would change that thread's result, so they are safe only while one
// process-wide lock is held around every call into the face library.
extern uint8_t FbSmoothClipHigh[256];
extern uint8_t FbSmoothClipLow[256];

// mask, reference: the band's block row (one byte per block; the next block row lies
// S bytes further). image: the first luma byte of the band. format: not read. n:
// blocks in the band; h: image rows of the band; widths: n block widths in pixels;
// stride: image row bytes; T: luma level (60..200, type A only). Result not used.
typedef int32_t (*FbSmoothKernel)(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                  uint32_t format, int32_t n, int32_t h, const uint32_t* widths,
                                  int32_t stride, int32_t S, int32_t T);

struct FbSmoothKernelSet {
  FbSmoothKernel kernel[3];  // levels 1, 2, 3
  FbSmoothKernel blend;      // the last band: flat blocks only
};

// Indices of FbSmoothKernelTable.
enum : int { FB_SMOOTH_PACKED_A = 0, FB_SMOOTH_PACKED_B = 1, FB_SMOOTH_PLANAR_A = 2,
             FB_SMOOTH_PLANAR_B = 3 };
extern const FbSmoothKernelSet FbSmoothKernelTable[4];

// x / 128 rounded to nearest, halves away from zero.
constexpr int32_t FbRound7(int32_t x) { return (((x - (x < 0 ? 1 : 0)) >> 6) + 1) >> 1; }

// The shared kernels behind levels 1 and 2 (threshold 64 or 45).
int32_t FbSmoothUpsamplePackedA(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t format, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold);
int32_t FbSmoothUpsamplePackedB(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t format, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold);
int32_t FbSmoothUpsamplePlanarA(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t format, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold);
int32_t FbSmoothUpsamplePlanarB(const uint8_t* mask, const uint8_t* reference, uint8_t* image,
                                uint32_t format, int32_t n, int32_t h, const uint32_t* widths,
                                int32_t stride, int32_t S, int32_t T, int32_t threshold);

#define FB_SMOOTH_KERNEL(name)                                                                \
  int32_t name(const uint8_t* mask, const uint8_t* reference, uint8_t* image, uint32_t format, \
               int32_t n, int32_t h, const uint32_t* widths, int32_t stride, int32_t S, int32_t T)
FB_SMOOTH_KERNEL(FbSmoothPackedA1);
FB_SMOOTH_KERNEL(FbSmoothPackedA2);
FB_SMOOTH_KERNEL(FbSmoothPackedA3);
FB_SMOOTH_KERNEL(FbSmoothPackedB1);
FB_SMOOTH_KERNEL(FbSmoothPackedB2);
FB_SMOOTH_KERNEL(FbSmoothPackedB3);
FB_SMOOTH_KERNEL(FbSmoothPlanarA1);
FB_SMOOTH_KERNEL(FbSmoothPlanarA2);
FB_SMOOTH_KERNEL(FbSmoothPlanarA3);
FB_SMOOTH_KERNEL(FbSmoothPlanarB1);
FB_SMOOTH_KERNEL(FbSmoothPlanarB2);
FB_SMOOTH_KERNEL(FbSmoothPlanarB3);
FB_SMOOTH_KERNEL(FbSmoothBlendPackedA);
FB_SMOOTH_KERNEL(FbSmoothBlendPackedB);
FB_SMOOTH_KERNEL(FbSmoothBlendPlanarA);
FB_SMOOTH_KERNEL(FbSmoothBlendPlanarB);
