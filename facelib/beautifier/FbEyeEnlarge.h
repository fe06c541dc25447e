// Eye enlargement (effect 4): a radial warp around each eye centre. Inside a circular
// window every sample is replaced by the image value at a point nearer to the centre,
// so the eye grows while the window's edge stays in place. Window radius and warp
// profile grow with the strength s (1..255).
#pragma once

#include "facelib/beautifier/FbBeautifier.h"

#include <cstdint>

// Constant tables indexed by s - 1 (entry 255 is never read). K: the window factor,
// R ~ r K / 40960 + 1 for an eye radius r (1.0 at s = 1 up to 3.0). A, B, C (constant
// over groups of five entries): multiplied by R, a circle of radius A R centred at
// (C R, B R) in the plane (destination distance, source distance), 1/4096 pixel,
// whose lower arc runs from (0, 0) to (4096 R, 4096 R) below the diagonal.
struct FbEyeEnlargeTables {
  uint32_t K[256];
  int64_t A[256], B[256], C[256];
};
extern const FbEyeEnlargeTables FbEyeEnlargeCurves;

// The window of one eye: the eye record's fields 6, 7, 8 (centre x, centre y,
// radius, bound-image pixels) at strength s. R = round(r K / 40960) made even (the
// product in 64 bits); the centre snapped to cx = (ex + 1) & ~3, cy = ey & ~1.
struct FbEyeWindow {
  int32_t cx, cy, R;
  int64_t a, b, c;  // A, B, C times R
};
// 0, or -4 for a null record or s outside 1..255.
int32_t FbEyeWindowOf(const int32_t* eye, uint32_t s, FbEyeWindow* out);
// True when the window's samples (and, for the subsampled layouts, its whole chroma
// samples) lie inside the image: R <= cx, cx + R < width, R <= cy, cy + R < height,
// with width and height evened for the layouts whose chroma covers two columns or
// rows.
bool FbEyeWindowInside(const FbEyeWindow& w, const GT_IMAGE* image);

// Warps one plane (0 luma, 1 Cb, 2 Cr) of a planar image (and the luma of NV12)
// around the eye record (fields 6, 7, 8 in bound-image pixels). The offset caches
// ((R + 1)^2 i32 each) are allocated when *cacheX is null and otherwise read; the
// caller frees them. 0; -3 (no memory; caches left null); -4 (bad argument, or a window
// that leaves the image); -6 (a format or plane it does not handle).
int32_t FbEyeWarpKernel(uint8_t plane, FbHeap* heap, GT_IMAGE* image, const int32_t* eye,
                        uint32_t s, int32_t** cacheX, int32_t** cacheY);
// Planar 4:4:4, 4:2:2 and 4:2:0: planes 0, 1, 2 with shared caches; the first error
// ends it (samples already changed stay changed). Caches released on every path.
int32_t FbEnlargeEyePlanar(FbHeap* heap, GT_IMAGE* image, const int32_t* eye, uint32_t s);
// NV12: the luma warp, then the interleaved chroma. -4 when R < 2 (after the luma
// pass, which then changed nothing), -3 no memory.
int32_t FbEnlargeEyeSemiPlanar(FbHeap* heap, GT_IMAGE* image, const int32_t* eye, uint32_t s);
// YUYV and UYVY: every destination pixel rewrites its luma and its own chroma byte.
// -4 for another format or a window outside the image, -3 no memory.
int32_t FbEnlargeEyePacked(FbHeap* heap, GT_IMAGE* image, const int32_t* eye, uint32_t s);

// Samplers of the packed and semi-planar paths: x, y in 1/4096 pixel of the luma grid
// (window coordinates), bilinear in eighths. YUYV: dst[0] luma, dst[1] chroma (Cb for
// even parity, Cr for odd); UYVY: dst[0] chroma, dst[1] luma.
void FbSampleOrderYuyv(uint8_t* dst, const uint8_t* window, int32_t rowBytes, int32_t x,
                       int32_t y, int32_t parity);
void FbSampleOrderUyvy(uint8_t* dst, const uint8_t* window, int32_t rowBytes, int32_t x,
                       int32_t y, int32_t parity);
struct FbInterleavedSample {
  uint8_t* dst;  // receives Cb, Cr
  const uint8_t* window;
  int32_t rowBytes;
  int32_t x, y;
};
void FbSampleInterleavedChroma(const FbInterleavedSample* p);

// The pipeline section of effect 4. Faces in use with analysed, found eyes are
// enlarged; others are skipped (97). A face whose eye window would leave the image is
// skipped too and the section reports 99 (not every face was enlarged). 0 when some
// face was enlarged and none skipped at the border; 97 when none was; -4 a face that
// fails the geometry check, -6 an unsupported layout, -3 no memory: these end it.
int32_t FbEnlargeEyes(FbBeautifier* fb);
