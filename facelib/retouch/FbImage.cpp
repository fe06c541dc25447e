/*
 * Creates, duplicates, cuts and frees plane-based images on a caller-supplied heap, grows mask
 * regions, and resamples a turned rectangle of one channel into a byte buffer. Copy and crop check
 * the source planes first, let FbAllocImage build the destination, then move bytes row by row, as
 * strides may differ. The rotated extractors look up where a channel's samples lie and share one
 * grid walker, which calls back a lambda that bounds-checks a position and reads it.
 */
#include "facelib/retouch/FbImage.h"

#include "facelib/retouch/FbPixelFormat.h"

#include <cstring>

namespace {

bool PlanePresent(const GT_PLANE& p) { return p.data != nullptr && p.stride != 0; }

}  // namespace

bool FbImageUsable(const GT_IMAGE* image) {
  if (!image || image->format == 0 || image->width <= 0 || image->height <= 0) return false;
  for (const GT_PLANE& p : image->plane)
    if (PlanePresent(p)) return true;
  return false;
}

bool FbImagePlanesPresent(const GT_IMAGE* image) {
  if (!image) return false;
  const uint32_t planes = FbPlaneCount(image->format);
  for (uint32_t k = 0; k < planes; ++k)
    if (!PlanePresent(image->plane[k])) return false;
  return true;
}

int32_t FbAllocImage(FbHeap* heap, GT_IMAGE* out, uint32_t width, uint32_t height,
                     uint32_t format) {
  if (!heap || !out || width == 0 || height == 0 || format == 0) return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(format);
  if (!f || !(f->ops & FB_FORMAT_ALLOC)) return SFB_ERR_BAD_ARGUMENT;
  // Every plane must be countable in the allocator's 32-bit size.
  uint32_t bytes[3], rowBytes[3];
  // All sizes are worked out before out is touched, so a refused size leaves the caller's record
  // as it was. Holding row to 32 bits first keeps its product with a 32-bit row count from
  // wrapping in 64 bits.
  for (uint32_t k = 0; k < f->planes; ++k) {
    const uint64_t row = FbMinRowBytes(f, k, width);
    if (row > 0xFFFFFFFFu || !FbArrayBytes<uint8_t>(row * FbPlaneRows(f, k, height), &bytes[k]))
      return SFB_ERR_BAD_ARGUMENT;
    rowBytes[k] = (uint32_t)row;
  }
  std::memset(out, 0, sizeof(*out));
  for (uint32_t k = 0; k < f->planes; ++k) {
    void* data = FbHeapAlloc(heap, bytes[k]);
    if (!data) {
      // Plane k failed, so planes 0 to k - 1 are given back; clearing the record afterwards leaves
      // no pointer to freed memory.
      for (uint32_t j = 0; j < k; ++j) FbHeapFree(heap, out->plane[j].data);
      std::memset(out, 0, sizeof(*out));
      return SFB_ERR_NO_MEMORY;
    }
    // Rows are packed without padding, and FbCopyImage relies on this when it takes the stride as
    // its byte count. A 640 x 480 NV12 image gets stride 640 in both planes.
    out->plane[k].stride = rowBytes[k];
    out->plane[k].data = static_cast<uint8_t*>(data);
  }
  out->width = (int32_t)width;
  out->height = (int32_t)height;
  out->format = format;
  return SFB_OK;
}

void FbFreeImage(FbHeap* heap, GT_IMAGE* image) {
  if (!heap || !image) return;
  const uint32_t planes = FbPlaneCount(image->format);
  // The format word decides how many planes are freed, so it must be unchanged since allocation.
  // Nulled pointers make a second call free nothing.
  for (uint32_t k = 0; k < planes && k < 4; ++k) {
    if (image->plane[k].data) {
      FbHeapFree(heap, image->plane[k].data);
      image->plane[k].data = nullptr;
    }
  }
}

int32_t FbCopyImage(FbHeap* heap, const GT_IMAGE* src, GT_IMAGE* dst) {
  // The copy reads every plane of the format: one missing is refused, not read.
  if (!src || !FbImagePlanesPresent(src)) return SFB_ERR_BAD_ARGUMENT;
  const int32_t rc =
      FbAllocImage(heap, dst, (uint32_t)src->width, (uint32_t)src->height, src->format);
  if (rc != SFB_OK) return rc;
  const FbFormatInfo* f = FbFormatInfoOf(src->format);
  for (uint32_t k = 0; k < f->planes; ++k) {
    const uint32_t rows = (uint32_t)FbPlaneRows(f, k, (uint32_t)src->height);
    const uint8_t* s = src->plane[k].data;
    uint8_t* d = dst->plane[k].data;
    const size_t n = dst->plane[k].stride;
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(d + (size_t)r * n, s + (size_t)r * src->plane[k].stride, n);
  }
  return SFB_OK;
}

int32_t FbCropImage(FbHeap* heap, const int32_t rect[4], const GT_IMAGE* src, GT_IMAGE* dst) {
  if (!FbImageUsable(src) || !rect) return SFB_ERR_BAD_ARGUMENT;
  int32_t x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  // The sums are taken in 64 bits because x + w near the top of int32_t would overflow and could
  // slip past the test.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || (int64_t)x + w > src->width ||
      (int64_t)y + h > src->height)
    return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(src->format);
  // Origin and size are rounded down separately so that chroma samples stay whole: x = 5, w = 7
  // becomes x = 4, w = 6, covering columns 4 to 9. An evened width or height of 1 becomes 0, which
  // FbAllocImage then refuses.
  if (f && f->evenWidth) {
    x &= ~1;
    w &= ~1;
  }
  if (f && f->evenHeight) {
    y &= ~1;
    h &= ~1;
  }
  if (!f || !(f->ops & FB_FORMAT_CROP)) return SFB_ERR_UNSUPPORTED;
  if (!FbImagePlanesPresent(src)) return SFB_ERR_BAD_ARGUMENT;  // would read a missing plane
  const int32_t rc = FbAllocImage(heap, dst, (uint32_t)w, (uint32_t)h, src->format);
  if (rc != SFB_OK) return rc;
  // Each plane: its rows of the rectangle, from the byte of column x.
  for (uint32_t k = 0; k < f->planes; ++k) {
    const GT_PLANE& s = src->plane[k];
    GT_PLANE& d = dst->plane[k];
    // The size helpers double as offsets: the rows of an image of height y are the rows above y.
    // With y = 10, a 4:2:0 chroma plane starts at row 5.
    const uint64_t rows = FbPlaneRows(f, k, (uint32_t)h), firstRow = FbPlaneRows(f, k, (uint32_t)y);
    const size_t bytes = (size_t)FbMinRowBytes(f, k, (uint32_t)w);
    const size_t firstByte = (size_t)FbMinRowBytes(f, k, (uint32_t)x);
    for (uint64_t r = 0; r < rows; ++r)
      std::memcpy(d.data + r * d.stride, s.data + (firstRow + r) * s.stride + firstByte, bytes);
  }
  return SFB_OK;
}

int32_t FbDilateMaskValue(FbHeap* heap, const uint8_t* src, uint32_t width, uint32_t height,
                          uint8_t* dst, uint32_t radius, uint32_t value, uint32_t fill) {
  // A border of radius on every side means squares around edge pixels need no clipping.
  const uint64_t W = (uint64_t)width + 2ull * radius;
  const uint64_t H = (uint64_t)height + 2ull * radius;
  uint8_t* work = FbHeapAllocArray<uint8_t>(heap, W * H);
  if (!work) return SFB_ERR_NO_MEMORY;
  std::memset(work, (uint8_t)fill, (size_t)(W * H));
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* row = src + (size_t)r * width;
    uint32_t i = 0;
    while (i < width) {
      if (row[i] != value) {
        ++i;
        continue;
      }
      uint32_t j = i;
      while (j < width && row[j] == value) ++j;
      const size_t run = (size_t)(j - i) + 2 * (size_t)radius;
      // Source pixel (i, r) sits at (i + radius, r + radius) in work, so its square begins at (i,
      // r). With radius 1, a run at columns 3 to 5 of row 2 fills work columns 3 to 7, rows 2 to
      // 4: source columns 2 to 6, rows 1 to 3.
      for (uint64_t wr = r; wr <= (uint64_t)r + 2 * radius; ++wr)
        std::memset(work + wr * W + i, (uint8_t)value, run);
      i = j + 1;
    }
  }
  // Only now is dst written, after src has been read in full, which is what lets both be one
  // buffer.
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(dst + (size_t)r * width, work + ((size_t)r + radius) * W + radius, width);
  FbHeapFree(heap, work);
  return SFB_OK;
}

namespace {

// round(t / 65536), halves away from zero.
inline int64_t Round16(int64_t t) { return (((t - (t < 0 ? 1 : 0)) >> 15) + 1) >> 1; }

// Allocates the w x h output filled with outside and walks the turned rectangle,
// handing each sample position (X, Y) in image pixels (and the column offset
// round(U) + centre x in step units) to sample, which writes the byte when inside.
template <typename Sample>
int32_t SampleRotated(FbHeap* heap, const FbPoint* centre, const FbSize* size,
                      int32_t degrees, int32_t step, uint8_t outside, uint8_t** out,
                      Sample sample) {
  if (!heap || !centre || !size) return SFB_ERR_BAD_ARGUMENT;
  const int32_t w = size->w, h = size->h;
  if (w < 0 || h < 0 || (uint64_t)w * (uint64_t)h > 0xFFFFFFFFu) return SFB_ERR_BAD_ARGUMENT;
  // FbRotationIndex goes negative for angles well above 362: 370 gives -8 / 5 = -1, which is
  // refused before the tables are read.
  const int32_t k = FbRotationIndex(degrees);
  if (k < 0 || k > 75) return SFB_ERR_BAD_ARGUMENT;
  const int64_t C = FbCos5Table[k], S = FbSin5Table[k];
  uint8_t* buf = FbHeapAllocArray<uint8_t>(heap, (uint64_t)w * h);
  if (!buf) return SFB_ERR_NO_MEMORY;
  std::memset(buf, outside, (size_t)w * h);
  *out = buf;
  if (w < 1 || h < 1) return SFB_OK;
  const int64_t hw = w / 2, hh = h / 2;
  // For an offset (dx, dy) from the middle, U = dx * C + dy * S and V = dy * C - dx * S in 16.16.
  // The index already negates the angle, so at 90 degrees C = 0 and S = -65536, and one output
  // column to the right moves one step down the image.
  int64_t rowU = -hw * C - hh * S;
  int64_t rowV = -hh * C + hw * S;
  for (int32_t r = 0; r < h; ++r) {
    int64_t U = rowU, V = rowV;
    uint8_t* o = buf + (size_t)r * w;
    for (int32_t i = 0; i < w; ++i) {
      // U and V keep their fractions, so rounding error does not build up. The centre is added
      // before scaling: centre x 50 with step 2 lands on column 100.
      const int64_t col = Round16(U) + centre->x;
      const int64_t Y = (Round16(V) + centre->y) * step;
      sample(col, col * step, Y, o + i);
      U += C;
      V -= S;
    }
    rowU += S;
    rowV += C;
  }
  return SFB_OK;
}

inline int64_t MinI(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

int32_t FbExtractRotatedRegionPlanar(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                                     const FbPoint* centre, const FbSize* size,
                                     int32_t degrees, int32_t step, uint8_t** out) {
  if (!out || !image) return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(image->format);
  if (!f || !(f->ops & FB_FORMAT_REGION_PLANAR)) return SFB_ERR_UNSUPPORTED;
  uint8_t outside = 128;
  if (f->cb.plane == kFbNoPlane) {  // grey: every channel reads the luma
    outside = 0;
    channel = 0;
  }
  if (channel > 2) return SFB_ERR_BAD_ARGUMENT;
  const FbSampleAt at = channel == 0 ? f->luma : channel == 1 ? f->cb : f->cr;
  // The record must hold the planes read, each with rows as long as the width needs.
  if (!FbImageRecordFits(image, at.plane + 1u)) return SFB_ERR_BAD_ARGUMENT;
  const int xs = f->xShift, ys = f->yShift;
  const int64_t W = image->width, H = image->height;
  // The chroma extent that every image of the format has: an image made here with
  // an odd width (or, for 4:2:0, height) has one chroma column (row) fewer than
  // the luma positions it could be asked for.
  const int64_t lastCol = (W >> xs) > 0 ? (W >> xs) - 1 : 0;
  const int64_t lastRow = (H >> ys) > 0 ? (H >> ys) - 1 : 0;
  const GT_PLANE& plane = image->plane[at.plane];
  return SampleRotated(heap, centre, size, degrees, step, outside, out,
                       [&](int64_t, int64_t X, int64_t Y, uint8_t* o) {
                         if (X < 0 || X >= W || Y < 0 || Y >= H) return;
                         if (channel == 0) {
                           *o = plane.data[X + Y * plane.stride];
                           return;
                         }
                         // In a 5-pixel-wide NV12 image lastCol is 1, so X = 4, whose halved
                         // column is 2, reads the pair of column 1.
                         const int64_t row = MinI(Y >> ys, lastRow);
                         const int64_t col = MinI(X >> xs, lastCol);
                         *o = plane.data[col * at.step + at.offset + row * plane.stride];
                       });
}

namespace {

// FbImageRecordFits accepts a format that is not in the table, so callers must have checked the
// format before f is used here.
int32_t PackedSampler(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                      const FbPoint* centre, const FbSize* size, int32_t degrees,
                      int32_t step, uint8_t** out, bool luma) {
  if (!FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(image->format);
  // Luma, or Cr for channel 2 and Cb for any other.
  const FbSampleAt at = luma ? f->luma : channel == 2 ? f->cr : f->cb;
  const int64_t stride = image->plane[0].stride, H = image->height;
  const uint8_t* data = image->plane[0].data;
  return SampleRotated(heap, centre, size, degrees, step, 128, out,
                       [&](int64_t col, int64_t, int64_t Y, uint8_t* o) {
                         const int64_t X = col * step, B = 2 * X;
                         // The limit comes from the stride: B is at most stride - 4, so the four
                         // bytes of a pair starting at an even X end inside the row. With stride
                         // 16 the last X is 6, whose pair is bytes 12 to 15.
                         if (B < 0 || B >= stride - 3 || Y < 0 || Y >= H) return;
                         // For YUYV at X = 5, luma is byte 10, Cb is 2 * 4 + 1 = 9 and Cr is 2 * 4
                         // + 3 = 11.
                         const int64_t byte = luma ? X * at.step : (X >> 1) * at.step;
                         *o = data[byte + at.offset + Y * stride];
                       });
}

}  // namespace

int32_t FbExtractRotatedRegionPacked(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                                     const FbPoint* centre, const FbSize* size,
                                     int32_t degrees, int32_t step, uint8_t** out) {
  if (!out || !image || !FbFormatTakes(image->format, FB_FORMAT_REGION_PACKED))
    return SFB_ERR_BAD_ARGUMENT;
  // Passing false means channel 0 yields Cb here; packed luma is reached through
  // FbExtractRotatedRegion.
  return PackedSampler(channel, heap, image, centre, size, degrees, step, out, false);
}

int32_t FbExtractRotatedRegion(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                               const FbPoint* centre, const FbSize* size, int32_t degrees,
                               int32_t step, uint8_t** out) {
  if (!image) return SFB_ERR_BAD_ARGUMENT;
  const FbFormatInfo* f = FbFormatInfoOf(image->format);
  if (!f || !(f->ops & FB_FORMAT_REGION)) return SFB_ERR_UNSUPPORTED;
  if (f->layout != FbLayout::PackedPairs)
    return FbExtractRotatedRegionPlanar(channel, heap, image, centre, size, degrees, step, out);
  if (channel == 0) {
    // Once this check passes, a failure leaves *out null, whereas the other paths leave it
    // unchanged when they fail.
    if (!out || !FbImageRecordFits(image)) return SFB_ERR_BAD_ARGUMENT;
    *out = nullptr;
    return PackedSampler(0, heap, image, centre, size, degrees, step, out, true);
  }
  if (channel <= 2)
    return FbExtractRotatedRegionPacked(channel, heap, image, centre, size, degrees, step, out);
  return SFB_ERR_UNSUPPORTED;
}
