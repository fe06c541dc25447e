// Eye enlargement: the window of an eye, the radial offsets of one quadrant, the
// warp of each layout and the pipeline section.
#include "facelib/beautifier/FbEyeEnlarge.h"

#include "facelib/beautifier/FbApply.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// These index the record as a plain int32_t array. EnlargeFace passes an FbEyeGeometry through a
// cast, so its centreX, centreY and radius must stay at these positions.
constexpr int kCentreX = 6, kCentreY = 7, kRadius = 8;  // fields of an eye record

// floor(sqrt(v)), exact.
uint64_t ISqrt(unsigned __int128 v) {
  // The floating-point root is just a first guess, since rounding can put it on either side. The
  // two loops step it until r * r <= v < (r + 1) * (r + 1).
  uint64_t r = (uint64_t)std::sqrt((long double)v);
  while ((unsigned __int128)r * r > v) --r;
  while ((unsigned __int128)(r + 1) * (r + 1) <= v) ++r;
  return r;
}

// (((v + [v < 0]) >> 2) + 1) >> 1: v / 8 rounded, for the eighths of the bilinear.
inline int32_t H8(int32_t v) { return (((v + (v < 0 ? 1 : 0)) >> 2) + 1) >> 1; }

// Interpolates along both rows, then between them, with fx and fy in 0 .. 7. For 10 and 20 at fx =
// 4, H8(40) is 5 and the row gives 15. A weight of 0 returns the first sample unchanged, though
// its neighbour is still read.
inline int32_t Bilinear(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t fx,
                        int32_t fy) {
  const int32_t top = p00 + H8((p01 - p00) * fx);
  const int32_t bottom = p10 + H8((p11 - p10) * fx);
  return top + H8((bottom - top) * fy);
}

// The source offset of destination (dx, dy) with dx <= 0, dy <= 0 (not both 0), in
// 1/4096 pixel.
void QuadrantOffset(const FbEyeWindow& w, int32_t dx, int32_t dy, int32_t* ox, int32_t* oy) {
  const uint64_t d2 = (uint64_t)((int64_t)dx * dx + (int64_t)dy * dy);
  // Shifting the squared distance by 24 bits before the root gives the distance in 1/4096 pixel: 3
  // across and 4 down give d2 = 25 and D = 20480.
  const int64_t D = (int64_t)ISqrt((unsigned __int128)d2 << 24);
  const __int128 a2 = (__int128)w.a * w.a, t = (__int128)(D - w.c) * (D - w.c);
  // The height of the circle above D. Where D lies outside the circle's span the root would be of
  // a negative number, so 0 is taken instead.
  const int64_t e = t < a2 ? (int64_t)ISqrt((unsigned __int128)(a2 - t)) : 0;
  // The lower arc of the circle gives the source distance that belongs to the destination distance
  // D.
  const int64_t arc = w.b - e;
  if (dx != 0 && dy != 0) {
    // Ratio of source to destination distance in 1/4096, capped at 1 so that a sample is not
    // fetched from farther out than it is written. With dx = -3, dy = -4, D = 20480 and arc =
    // 10240, q is 2048 and the offsets are -6144 and -8192, or 1.5 and 2 pixels.
    const int64_t q = std::min<int64_t>((arc * 4096) / D, 4096);
    *ox = (int32_t)(dx * q);
    *oy = (int32_t)(dy * q);
  } else if (dx == 0) {
    *ox = 0;
    *oy = (int32_t)((std::min(arc, D) * dy * 4096) / D);
  } else {
    *ox = (int32_t)((std::min(arc, D) * dx * 4096) / D);
    *oy = 0;
  }
}

// Fills the caches of the quadrant dx, dy in -R .. 0: entry (|dy|, |dx|) at
// |dy| (R + 1) + |dx|. Positions outside the destination set are left 0.
void FillCaches(const FbEyeWindow& w, int32_t* cx, int32_t* cy) {
  const int32_t R = w.R, n = R + 1;
  std::memset(cx, 0, sizeof(int32_t) * (size_t)n * n);
  std::memset(cy, 0, sizeof(int32_t) * (size_t)n * n);
  for (int32_t ady = 0; ady <= R; ++ady)
    for (int32_t adx = 0; adx <= R; ++adx) {
      // The centre has distance 0, which QuadrantOffset would divide by.
      if (adx == 0 && ady == 0) continue;
      if ((int64_t)adx * adx + (int64_t)ady * ady > (int64_t)R * R) continue;
      QuadrantOffset(w, -adx, -ady, &cx[ady * n + adx], &cy[ady * n + adx]);
    }
}

// Visits the destination set in its order of writes with the offsets of each
// position: rows cy + dy and cy - dy for dy = 1 - R .. -1 (each from its leftmost
// inside column), then the centre row without (0, 0) and (R, 0).
template <class Fn>
void WalkDestinations(int32_t R, const int32_t* cacheX, const int32_t* cacheY, Fn&& visit) {
  const int32_t n = R + 1;
  // Looks up the offset by absolute position and restores the signs. The cached quadrant holds the
  // side with dx and dy at or below 0, so an offset is negated when its own coordinate is
  // positive.
  auto at = [&](int32_t dx, int32_t dy) {
    const int32_t i = (dy < 0 ? -dy : dy) * n + (dx < 0 ? -dx : dx);
    const int32_t ox = dx > 0 ? -cacheX[i] : cacheX[i];
    const int32_t oy = dy > 0 ? -cacheY[i] : cacheY[i];
    visit(dx, dy, ox, oy);
  };
  for (int32_t dy = 1 - R; dy <= -1; ++dy) {
    // Half the width of the circle at this row: for R = 4 and dy = -3 the root of 7 gives 2, so dx
    // runs from -2 to 2.
    const int32_t half = (int32_t)ISqrt((unsigned __int128)((int64_t)R * R - (int64_t)dy * dy));
    for (int32_t row : {dy, -dy})
      for (int32_t dx = -half; dx <= half; ++dx) at(dx, row);
  }
  // The row stops at R - 1 because an offset left at full length for (R, 0) would land on the last
  // copied column, and the bilinear also reads the column after it. Rows -R and R are left out
  // above for the same kind of reach downwards. With R = 0 nothing is visited.
  for (int32_t dx = -R; dx <= R - 1; ++dx)
    if (dx != 0) at(dx, 0);
}

// A scoped heap block.
struct Block {
  FbHeap* heap;
  uint8_t* p = nullptr;
  Block(FbHeap* h, uint64_t bytes) : heap(h) { p = FbHeapAllocArray<uint8_t>(h, bytes); }
  // Releasing here covers the early returns of the warp functions; they test p for null after
  // construction.
  ~Block() { FbHeapFree(heap, p); }
};

// Copies rows x rowBytes bytes starting at byte x0 of row y0 of a plane.
void CopyWindow(const GT_PLANE& p, int32_t x0, int32_t y0, int32_t rowBytes, int32_t rows,
                uint8_t* out) {
  // The warps write into the image they sample from, so they read from this copy. Without it,
  // later positions would pick up samples that had already been moved.
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(out + (size_t)r * rowBytes, p.data + (size_t)(y0 + r) * p.stride + x0,
                (size_t)rowBytes);
}

// The caches of one eye: allocated together, released together.
bool TakeCaches(FbHeap* heap, const FbEyeWindow& w, int32_t** cacheX, int32_t** cacheY) {
  // Existing caches are taken as they are, without comparing them with w. They fit one window
  // only, so a caller must start from null pointers for another eye or strength.
  if (*cacheX && *cacheY) return true;
  const uint64_t n = (uint64_t)(w.R + 1) * (uint64_t)(w.R + 1);
  *cacheX = FbHeapAllocArray<int32_t>(heap, n);
  *cacheY = FbHeapAllocArray<int32_t>(heap, n);
  // If one of the two allocations fails, the other is given back and both pointers become null, so
  // a caller does not see a half-built pair.
  if (!*cacheX || !*cacheY) {
    FbHeapFree(heap, *cacheX);
    FbHeapFree(heap, *cacheY);
    *cacheX = *cacheY = nullptr;
    return false;
  }
  FillCaches(w, *cacheX, *cacheY);
  return true;
}

// Clearing the pointers makes a later TakeCaches allocate and fill again rather than accept
// released memory.
void FreeCaches(FbHeap* heap, int32_t** cacheX, int32_t** cacheY) {
  FbHeapFree(heap, *cacheX);
  FbHeapFree(heap, *cacheY);
  *cacheX = *cacheY = nullptr;
}

// The packed sampler of both orders: luma at lumaOffset of each two-byte pixel,
// chroma at chromaOffset + 2 parity of each four-byte pair.
void SamplePacked(uint8_t* lumaDst, uint8_t* chromaDst, const uint8_t* window,
                  int32_t rowBytes, int32_t x, int32_t y, int32_t parity, int32_t lumaOffset,
                  int32_t chromaOffset) {
  // The top three of the twelve fraction bits become the weights in eighths: x = 22528 is pixel
  // 5.5, with fx = 4.
  const int32_t fx = (x >> 9) & 7, fy = (y >> 9) & 7;
  const uint8_t* r0 = window + (size_t)(y >> 12) * rowBytes;
  const uint8_t* r1 = r0 + rowBytes;
  const int32_t l = 2 * (x >> 12) + lumaOffset;
  *lumaDst = (uint8_t)Bilinear(r0[l], r0[l + 2], r1[l], r1[l + 2], fx, fy);
  // A four-byte group covers two pixels, hence the shift by 13: x = 22528 selects group 2, which
  // starts at byte 8. Parity picks one of the two chroma bytes, and the neighbour four bytes on is
  // the same component of the next pair.
  const int32_t c = 4 * (x >> 13) + 2 * (parity & 1) + chromaOffset;
  *chromaDst = (uint8_t)Bilinear(r0[c], r0[c + 4], r1[c], r1[c + 4], fx, fy);
}

// The range of s also guards the curve tables, which are indexed by s - 1.
bool ArgumentsUsable(FbHeap* heap, const GT_IMAGE* image, const int32_t* eye, uint32_t s) {
  return heap && image && eye && s >= 1 && s <= 255 && FbImageRecordFits(image);
}

}  // namespace

int32_t FbEyeWindowOf(const int32_t* eye, uint32_t s, FbEyeWindow* out) {
  if (!eye || !out || s < 1 || s > 255) return SFB_ERR_BAD_ARGUMENT;
  // A negative radius counts as 0, which leads to R = 0 and a warp that visits nothing.
  const uint64_t r = (uint64_t)(uint32_t)std::max(eye[kRadius], 0);
  const uint64_t K = FbEyeEnlargeCurves.K[s - 1];
  FbEyeWindow w{};
  // Dividing by 20480, adding 1 and halving rounds r * K / 40960; adding 1 and masking then lifts
  // an odd result to the next even number. With r = 33 and K = 40960 the steps give 66, 33 and 34.
  // The mask also limits R to 19 bits.
  w.R = (int32_t)((((((r * K) / 20480) + 1) >> 1) + 1) & 0x7FFFE);
  // The centre goes to a multiple of four, 102 to 100 and 103 to 104. With R even as well, cx - R
  // is even and the window starts on a whole chroma sample.
  w.cx = (eye[kCentreX] + 1) & ~3;
  w.cy = eye[kCentreY] & ~1;
  // Scaling the unit circle by R here lets QuadrantOffset work directly in 1/4096 pixel.
  w.a = FbEyeEnlargeCurves.A[s - 1] * w.R;
  w.b = FbEyeEnlargeCurves.B[s - 1] * w.R;
  w.c = FbEyeEnlargeCurves.C[s - 1] * w.R;
  *out = w;
  return SFB_OK;
}

bool FbEyeWindowInside(const FbEyeWindow& w, const GT_IMAGE* image) {
  const FbFormatInfo* f = image ? FbFormatInfoOf(image->format) : nullptr;
  if (!f) return false;
  // An odd last column or row is not counted where chroma is subsampled, so that an even position
  // inside the limit has its partner inside too.
  const int64_t width = f->xShift ? image->width & ~1 : image->width;
  const int64_t height = f->yShift ? image->height & ~1 : image->height;
  return w.R >= 0 && w.cx >= w.R && (int64_t)w.cx + w.R < width && w.cy >= w.R &&
         (int64_t)w.cy + w.R < height;
}

int32_t FbEyeWarpKernel(uint8_t plane, FbHeap* heap, GT_IMAGE* image, const int32_t* eye,
                        uint32_t s, int32_t** cacheX, int32_t** cacheY) {
  if (!ArgumentsUsable(heap, image, eye, s) || !cacheX || !cacheY) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t format = image->format;
  // The shifts stay 0 for luma and for 4:4:4 chroma, so one code path serves full and halved
  // planes.
  int32_t hshift = 0, vshift = 0;
  if (format == GT_FORMAT_YUV444_PLANAR) {
    if (plane > 2) return SFB_ERR_UNSUPPORTED;
  } else if (format == GT_FORMAT_YUV422_PLANAR || format == GT_FORMAT_YUV420_PLANAR) {
    if (plane > 2) return SFB_ERR_UNSUPPORTED;
    if (plane > 0) {
      hshift = 1;
      vshift = format == GT_FORMAT_YUV420_PLANAR ? 1 : 0;
    }
  } else if (format == GT_FORMAT_NV12) {
    // NV12 chroma is interleaved, which the single-component sampling below cannot read;
    // FbEnlargeEyeSemiPlanar handles it.
    if (plane != 0) return SFB_ERR_UNSUPPORTED;
  } else {
    return SFB_ERR_UNSUPPORTED;
  }
  FbEyeWindow w;
  // The window must be known to lie inside before CopyWindow and the writes below, which do no
  // clipping of their own.
  if (FbEyeWindowOf(eye, s, &w) != SFB_OK || !FbEyeWindowInside(w, image))
    return SFB_ERR_BAD_ARGUMENT;
  const int32_t R = w.R;
  // Both edges of the window are included: R = 8 gives 17 columns at full resolution and 9 where
  // chroma is halved.
  const int32_t cols = ((2 * R) >> hshift) + 1, rows = ((2 * R) >> vshift) + 1;
  Block window(heap, (uint64_t)cols * rows);
  if (!window.p) return SFB_ERR_NO_MEMORY;
  if (!TakeCaches(heap, w, cacheX, cacheY)) return SFB_ERR_NO_MEMORY;
  GT_PLANE& p = image->plane[plane];
  CopyWindow(p, (w.cx - R) >> hshift, (w.cy - R) >> vshift, cols, rows, window.p);
  const int32_t hsub = 1 << hshift, vsub = 1 << vshift;
  // Offsets are relative to the eye centre, which lies at (R, R) in the copy; adding base makes
  // them window positions.
  const int32_t base = R * 4096;
  WalkDestinations(R, *cacheX, *cacheY, [&](int32_t dx, int32_t dy, int32_t ox, int32_t oy) {
    // Offsets are in luma pixels, so a halved plane divides the position first. With R = 8 and ox
    // = -6144, X is 26624 / 2 = 13312: column 3, fx = 2, or 3.25.
    const int32_t X = (ox + base) / hsub, Y = (oy + base) / vsub;
    const int32_t ix = X >> 12, iy = Y >> 12, fx = (X >> 9) & 7, fy = (Y >> 9) & 7;
    const uint8_t* r0 = window.p + (size_t)iy * cols + ix;
    const uint8_t* r1 = r0 + cols;
    // In a halved plane neighbouring destinations share one sample and the last write stays, so
    // the visiting order of WalkDestinations affects the result.
    p.data[(size_t)((w.cy + dy) >> vshift) * p.stride + ((w.cx + dx) >> hshift)] =
        (uint8_t)Bilinear(r0[0], r0[1], r1[0], r1[1], fx, fy);
  });
  return SFB_OK;
}

int32_t FbEnlargeEyePlanar(FbHeap* heap, GT_IMAGE* image, const int32_t* eye, uint32_t s) {
  // Null pointers make the first plane build the caches; the other planes reuse them, as eye and
  // strength are the same.
  int32_t* cacheX = nullptr;
  int32_t* cacheY = nullptr;
  int32_t rc = SFB_OK;
  for (uint8_t plane = 0; plane < 3 && rc == SFB_OK; ++plane)
    rc = FbEyeWarpKernel(plane, heap, image, eye, s, &cacheX, &cacheY);
  // With a null heap the kernel has already refused the call and there is nothing to release.
  if (heap) FreeCaches(heap, &cacheX, &cacheY);
  return rc;
}

int32_t FbEnlargeEyeSemiPlanar(FbHeap* heap, GT_IMAGE* image, const int32_t* eye, uint32_t s) {
  if (!ArgumentsUsable(heap, image, eye, s) || image->format != GT_FORMAT_NV12)
    return SFB_ERR_BAD_ARGUMENT;
  int32_t* cacheX = nullptr;
  int32_t* cacheY = nullptr;
  // The luma pass also fills the caches that the chroma pass below reads.
  int32_t rc = FbEyeWarpKernel(0, heap, image, eye, s, &cacheX, &cacheY);
  FbEyeWindow w;
  FbEyeWindowOf(eye, s, &w);
  // R is even, so this means R = 0, for which the luma pass visited no position.
  if (rc == SFB_OK && w.R < 2) rc = SFB_ERR_BAD_ARGUMENT;
  if (rc == SFB_OK) {
    // A row holds R + 1 chroma pairs of two bytes. The last pair is there for the bilinear's right
    // neighbour.
    const int32_t R = w.R, rowBytes = 2 * R + 2, rows = R + 1;
    Block window(heap, (uint64_t)rowBytes * rows);
    if (!window.p) {
      rc = SFB_ERR_NO_MEMORY;
    } else {
      GT_PLANE& p = image->plane[1];
      // A pair takes two bytes and spans two luma columns, so the even luma column cx - R is also
      // the byte offset.
      CopyWindow(p, w.cx - R, (w.cy - R) >> 1, rowBytes, rows, window.p);
      const int32_t base = R * 4096;
      WalkDestinations(R, cacheX, cacheY, [&](int32_t dx, int32_t dy, int32_t ox, int32_t oy) {
        const FbInterleavedSample smp{
            p.data + (size_t)((w.cy + dy) >> 1) * p.stride + ((w.cx + dx) & ~1), window.p,
            rowBytes, ox + base, oy + base};
        FbSampleInterleavedChroma(&smp);
      });
    }
  }
  FreeCaches(heap, &cacheX, &cacheY);
  return rc;
}

int32_t FbEnlargeEyePacked(FbHeap* heap, GT_IMAGE* image, const int32_t* eye, uint32_t s) {
  if (!ArgumentsUsable(heap, image, eye, s)) return SFB_ERR_BAD_ARGUMENT;
  const bool yuyv = image->format == GT_FORMAT_YUYV;
  if (!yuyv && image->format != GT_FORMAT_UYVY) return SFB_ERR_BAD_ARGUMENT;
  FbEyeWindow w;
  if (FbEyeWindowOf(eye, s, &w) != SFB_OK || !FbEyeWindowInside(w, image))
    return SFB_ERR_BAD_ARGUMENT;
  // A row holds 2 * R + 2 pixels, one more than the window is wide, so that it ends on a complete
  // four-byte pair.
  const int32_t R = w.R, rowBytes = 4 * R + 4, rows = 2 * R + 1;
  Block window(heap, (uint64_t)rowBytes * rows);
  if (!window.p) return SFB_ERR_NO_MEMORY;
  int32_t* cacheX = nullptr;
  int32_t* cacheY = nullptr;
  if (!TakeCaches(heap, w, &cacheX, &cacheY)) return SFB_ERR_NO_MEMORY;
  GT_PLANE& p = image->plane[0];
  CopyWindow(p, 2 * (w.cx - R), w.cy - R, rowBytes, rows, window.p);
  const int32_t base = R * 4096;
  WalkDestinations(R, cacheX, cacheY, [&](int32_t dx, int32_t dy, int32_t ox, int32_t oy) {
    uint8_t* dst = p.data + (size_t)(w.cy + dy) * p.stride + 2 * (size_t)(w.cx + dx);
    // cx is even, so the parity of dx is that of the image column; dx & 1 is 1 for negative odd
    // values too.
    if (yuyv) FbSampleOrderYuyv(dst, window.p, rowBytes, ox + base, oy + base, dx & 1);
    else FbSampleOrderUyvy(dst, window.p, rowBytes, ox + base, oy + base, dx & 1);
  });
  FreeCaches(heap, &cacheX, &cacheY);
  return SFB_OK;
}

void FbSampleOrderYuyv(uint8_t* dst, const uint8_t* window, int32_t rowBytes, int32_t x,
                       int32_t y, int32_t parity) {
  SamplePacked(&dst[0], &dst[1], window, rowBytes, x, y, parity, 0, 1);
}

void FbSampleOrderUyvy(uint8_t* dst, const uint8_t* window, int32_t rowBytes, int32_t x,
                       int32_t y, int32_t parity) {
  SamplePacked(&dst[1], &dst[0], window, rowBytes, x, y, parity, 1, 0);
}

void FbSampleInterleavedChroma(const FbInterleavedSample* p) {
  // The weights come from the luma position before it is halved, unlike the planar kernel, which
  // halves first. For x = 26624, luma 6.5, fx is 4 and the pair starts at byte 6.
  const int32_t fx = (p->x >> 9) & 7, fy = (p->y >> 9) & 7;
  const uint8_t* r0 = p->window + (size_t)(p->y >> 13) * p->rowBytes + ((p->x >> 12) & ~1);
  const uint8_t* r1 = r0 + p->rowBytes;
  for (int k = 0; k < 2; ++k)
    p->dst[k] = (uint8_t)Bilinear(r0[k], r0[k + 2], r1[k], r1[k + 2], fx, fy);
}

namespace {

// Kept apart from SFB_PARTIAL so that FbEnlargeEyes can tell a face skipped at the border from one
// without usable eyes.
constexpr int32_t kBorderSkipped = SFB_NOT_APPLIED;

// Returns the first record with this id that is not free, or null, which makes EnlargeFace skip
// the face.
const FbFaceAnalysis* AnalysisOf(const FbBeautifier* fb, int32_t id) {
  if (!fb->analyses) return nullptr;
  for (int32_t i = 0; i < fb->analysisCount; ++i)
    if (fb->analyses[i].id == (uint32_t)id && !FbAnalysisIsFree(fb->analyses[i]))
      return &fb->analyses[i];
  return nullptr;
}

FbBox ScaleBox(const FbBox& b, int32_t fx, int32_t fy) {
  return {FbScaleValue(b.x, fx), FbScaleValue(b.y, fy), FbScaleValue(b.w, fx),
          FbScaleValue(b.h, fy)};
}

// An eye record, face-relative in units where the face-box width is d, mapped to the
// bound image with the scaled face box.
FbEyeGeometry MapEye(const FbEyeGeometry& e, const FbBox& face, int32_t d) {
  // Both axes scale by the face width, so the eye keeps its proportions. With v = 30, d = 100, a
  // face width of 200 and origin 50 the result is 110. The caller must make sure that d is not 0.
  auto at = [&](int32_t v, int32_t origin) {
    return (int32_t)((int64_t)v * face.w / d + origin);
  };
  auto size = [&](int32_t v) { return (int32_t)((int64_t)v * face.w / d); };
  FbEyeGeometry m = e;
  m.box[0] = at(e.box[0], face.x);
  m.box[1] = at(e.box[1], face.y);
  m.box[2] = size(e.box[2]);
  m.box[3] = size(e.box[3]);
  m.centreX = at(e.centreX, face.x);
  m.centreY = at(e.centreY, face.y);
  m.radius = (int32_t)((uint64_t)(uint32_t)std::max(e.radius, 0) * (uint32_t)face.w / (uint32_t)d);
  m.upperEdge = at(e.upperEdge, face.y);
  m.lowerEdge = at(e.lowerEdge, face.y);
  return m;
}

int32_t EnlargeFace(FbBeautifier* fb, const FbWorkFace& work, uint32_t s) {
  if (!work.inUse) return SFB_PARTIAL;
  const int32_t fx = fb->scale[FB_SCALE_WORKING_TO_IMAGE_X];
  const int32_t fy = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y];
  const FbBox face = ScaleBox(work.face.box, fx, fy);
  const FbBox e1 = ScaleBox(work.face.eye1, fx, fy), e2 = ScaleBox(work.face.eye2, fx, fy);
  if (!FbCheckFaceGeometry(&face, &e1, &e2, fb->boundWidth, fb->boundHeight))
    return SFB_ERR_BAD_ARGUMENT;
  const FbFaceAnalysis* rec = AnalysisOf(fb, work.face.id);
  // Missing analysis or eyes skip just this face. The test of faceWidthEyes also protects the
  // divisions in MapEye.
  if (!rec || e1.w == 0 || e1.h == 0 || e2.w == 0 || e2.h == 0 || rec->eyesValid != 1 ||
      rec->eye[0].found == 0 || rec->eye[1].found == 0 || rec->faceWidthEyes <= 0 || face.w <= 0)
    return SFB_PARTIAL;
  const FbEyeGeometry eyes[2] = {MapEye(rec->eye[0], face, rec->faceWidthEyes),
                                 MapEye(rec->eye[1], face, rec->faceWidthEyes)};
  // Both windows are checked before either eye is changed, so a face at the border is not left
  // with one enlarged eye.
  for (const FbEyeGeometry& e : eyes) {
    FbEyeWindow w;
    if (FbEyeWindowOf(reinterpret_cast<const int32_t*>(&e), s, &w) != SFB_OK)
      return SFB_ERR_BAD_ARGUMENT;
    if (!FbEyeWindowInside(w, &fb->bound)) return kBorderSkipped;
  }
  int32_t (*enlarge)(FbHeap*, GT_IMAGE*, const int32_t*, uint32_t);
  switch (fb->bound.format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_YUV420_PLANAR: enlarge = FbEnlargeEyePlanar; break;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: enlarge = FbEnlargeEyePacked; break;
    case GT_FORMAT_NV12: enlarge = FbEnlargeEyeSemiPlanar; break;
    default: return SFB_ERR_UNSUPPORTED;
  }
  int32_t rc = enlarge(fb->heap, &fb->bound, reinterpret_cast<const int32_t*>(&eyes[0]), s);
  // The second eye works on the image as the first left it, and is not tried after an error.
  if (rc == SFB_OK) rc = enlarge(fb->heap, &fb->bound, reinterpret_cast<const int32_t*>(&eyes[1]), s);
  return rc;
}

}  // namespace

int32_t FbEnlargeEyes(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  if (!fb->work || fb->workCount <= 0) return SFB_PARTIAL;
  if (fb->workingWidth <= 0 || fb->workingHeight <= 0) return SFB_ERR_BAD_ARGUMENT;
  const uint32_t s = fb->config.strength[FB_EFFECT_EYE_ENLARGE];
  // Leaving here keeps s - 1 from being formed with s = 0.
  if (s == 0) return SFB_STATUS_NOT_REQUESTED;
  int32_t status = SFB_PARTIAL;
  bool borderSkipped = false;
  for (int32_t i = 0; i < fb->workCount; ++i) {
    const int32_t r = EnlargeFace(fb, fb->work[i], s);
    if (r == kBorderSkipped) {
      borderSkipped = true;
    } else if (r == SFB_OK || r == SFB_PARTIAL) {
      // One enlarged face is enough for SFB_OK; a face skipped before or after it does not lower
      // the status.
      status = status == SFB_OK ? SFB_OK : r;
    } else {
      // Other errors stop the loop; faces enlarged before this one stay changed.
      return r;
    }
  }
  // A border skip takes precedence even when other faces were enlarged.
  return borderSkipped ? kBorderSkipped : status;
}
