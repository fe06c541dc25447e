#include "facelib/retouch/FbImage.h"

#include <cstring>

namespace {

struct PlaneGeometry {
  uint32_t planes;      // planes in use
  uint64_t rowBytes[3]; // per plane
  uint64_t rows[3];
};

// The one place that knows the planes of each format word.
bool GeometryOf(uint32_t format, uint64_t w, uint64_t h, PlaneGeometry* g) {
  *g = PlaneGeometry{};
  g->planes = 1;
  g->rows[0] = h;
  auto extra = [&](uint32_t n, uint64_t rowBytes, uint64_t rows) {
    g->planes = 1 + n;
    for (uint32_t k = 1; k <= n; ++k) {
      g->rowBytes[k] = rowBytes;
      g->rows[k] = rows;
    }
  };
  switch (format) {
    case GT_FORMAT_YUV444_PACKED: g->rowBytes[0] = 3 * w; return true;
    case GT_FORMAT_YUV444_PLANAR: g->rowBytes[0] = w; extra(2, w, h); return true;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: g->rowBytes[0] = 2 * w; return true;
    case GT_FORMAT_YUV422_SEMIPLANAR: g->rowBytes[0] = w; extra(1, 2 * w, h); return true;
    case GT_FORMAT_YUV422_PLANAR: g->rowBytes[0] = w; extra(2, w / 2, h); return true;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21: g->rowBytes[0] = w; extra(1, w, h / 2); return true;
    case GT_FORMAT_YUV420_PLANAR: g->rowBytes[0] = w; extra(2, w / 2, h / 2); return true;
    case GT_FORMAT_GRAY8: g->rowBytes[0] = w; return true;
    default: break;
  }
  if (format > 0x50000000u) {
    const uint32_t low = format - 0x50000001u;
    if (low > 11) return false;
    if (low == 0 || low == 8) { g->rowBytes[0] = 3 * w; return true; }
    if (low == 2 || low == 3 || low == 10 || low == 11) { g->rowBytes[0] = 4 * w; return true; }
  }
  return false;
}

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
  PlaneGeometry g;
  if (!GeometryOf(format, width, height, &g)) return SFB_ERR_BAD_ARGUMENT;
  // Every plane must be countable in the allocator's 32-bit size.
  for (uint32_t k = 0; k < g.planes; ++k)
    if (g.rowBytes[k] > 0xFFFFFFFFu || g.rowBytes[k] * g.rows[k] > 0xFFFFFFFFu)
      return SFB_ERR_BAD_ARGUMENT;
  std::memset(out, 0, sizeof(*out));
  for (uint32_t k = 0; k < g.planes; ++k) {
    void* data = FbHeapAlloc(heap, (uint32_t)(g.rowBytes[k] * g.rows[k]));
    if (!data) {
      for (uint32_t j = 0; j < k; ++j) FbHeapFree(heap, out->plane[j].data);
      std::memset(out, 0, sizeof(*out));
      return SFB_ERR_NO_MEMORY;
    }
    out->plane[k].stride = (uint32_t)g.rowBytes[k];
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
  const uint32_t planes = FbPlaneCount(src->format);
  for (uint32_t k = 0; k < planes; ++k) {
    uint32_t rows = (uint32_t)src->height;
    if (k > 0 && GT_FORMAT_FAMILY(src->format) == 3) rows >>= 1;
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
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || (int64_t)x + w > src->width ||
      (int64_t)y + h > src->height)
    return SFB_ERR_BAD_ARGUMENT;
  const uint32_t family = GT_FORMAT_FAMILY(src->format);
  if (family == 3) {
    x &= ~1; y &= ~1; w &= ~1; h &= ~1;
  } else if (family == 2) {
    x &= ~1; w &= ~1;
  }
  uint32_t bpp;
  switch (src->format) {
    case GT_FORMAT_YUV444_PACKED:
    case GT_FORMAT_RGB24: bpp = 3; break;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: bpp = 2; break;
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_YUV420_PLANAR:
    case GT_FORMAT_GRAY8: bpp = 1; break;
    default: return SFB_ERR_UNSUPPORTED;
  }
  if (!FbImagePlanesPresent(src)) return SFB_ERR_BAD_ARGUMENT;  // would read a missing plane
  const int32_t rc = FbAllocImage(heap, dst, (uint32_t)w, (uint32_t)h, src->format);
  if (rc != SFB_OK) return rc;
  auto copyRows = [](const GT_PLANE& s, GT_PLANE& d, uint32_t rows, size_t bytes,
                     uint32_t firstRow, size_t firstByte) {
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(d.data + (size_t)r * d.stride,
                  s.data + (size_t)(firstRow + r) * s.stride + firstByte, bytes);
  };
  copyRows(src->plane[0], dst->plane[0], (uint32_t)h, (size_t)w * bpp, (uint32_t)y,
           (size_t)x * bpp);
  const uint32_t planes = FbPlaneCount(dst->format);
  for (uint32_t k = 1; k < planes; ++k) {
    switch (src->format) {
      case GT_FORMAT_YUV444_PLANAR:
        copyRows(src->plane[k], dst->plane[k], h, w, y, x);
        break;
      case GT_FORMAT_YUV422_PLANAR:
        copyRows(src->plane[k], dst->plane[k], h, w / 2, y, x / 2);
        break;
      case GT_FORMAT_NV12:
        copyRows(src->plane[k], dst->plane[k], h / 2, w, y / 2, x);
        break;
      case GT_FORMAT_YUV420_PLANAR:
        copyRows(src->plane[k], dst->plane[k], h / 2, w / 2, y / 2, x / 2);
        break;
      default: break;
    }
  }
  return SFB_OK;
}

int32_t FbDilateMaskValue(FbHeap* heap, const uint8_t* src, uint32_t width, uint32_t height,
                          uint8_t* dst, uint32_t radius, uint32_t value, uint32_t fill) {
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
      for (uint64_t wr = r; wr <= (uint64_t)r + 2 * radius; ++wr)
        std::memset(work + wr * W + i, (uint8_t)value, run);
      i = j + 1;
    }
  }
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
  const int32_t k = FbRotationIndex(degrees);
  if (k < 0 || k > 75) return SFB_ERR_BAD_ARGUMENT;
  const int64_t C = FbCos5Table[k], S = FbSin5Table[k];
  uint8_t* buf = FbHeapAllocArray<uint8_t>(heap, (uint64_t)w * h);
  if (!buf) return SFB_ERR_NO_MEMORY;
  std::memset(buf, outside, (size_t)w * h);
  *out = buf;
  if (w < 1 || h < 1) return SFB_OK;
  const int64_t hw = w / 2, hh = h / 2;
  int64_t rowU = -hw * C - hh * S;
  int64_t rowV = -hh * C + hw * S;
  for (int32_t r = 0; r < h; ++r) {
    int64_t U = rowU, V = rowV;
    uint8_t* o = buf + (size_t)r * w;
    for (int32_t i = 0; i < w; ++i) {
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
  int xs = 0, ys = 0;
  bool nv = false;
  uint8_t outside = 128;
  switch (image->format) {
    case GT_FORMAT_YUV444_PLANAR: break;
    case GT_FORMAT_YUV422_PLANAR: xs = 1; break;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21: nv = true; ys = 1; break;
    case GT_FORMAT_YUV420_PLANAR: xs = 1; ys = 1; break;
    case GT_FORMAT_GRAY8: outside = 0; channel = 0; break;
    default: return SFB_ERR_UNSUPPORTED;
  }
  if (channel > 2) return SFB_ERR_BAD_ARGUMENT;
  const int64_t W = image->width, H = image->height;
  // The chroma extent that every image of the format has: an image made here with
  // an odd width (or, for 4:2:0, height) has one chroma column (row) fewer than
  // the luma positions it could be asked for.
  const int64_t lastCol = (W >> xs) > 0 ? (W >> xs) - 1 : 0;
  const int64_t lastRow = (H >> ys) > 0 ? (H >> ys) - 1 : 0;
  const int64_t lastPair = W >= 2 ? (W & ~1LL) - 2 : 0;
  const GT_PLANE* planes = image->plane;
  const bool crFirst = image->format == GT_FORMAT_NV21;
  return SampleRotated(heap, centre, size, degrees, step, outside, out,
                       [&](int64_t, int64_t X, int64_t Y, uint8_t* o) {
                         if (X < 0 || X >= W || Y < 0 || Y >= H) return;
                         if (channel == 0) {
                           *o = planes[0].data[X + Y * planes[0].stride];
                           return;
                         }
                         const int64_t row = MinI(Y >> ys, lastRow);
                         if (nv) {
                           const int64_t pair = MinI(X & ~1LL, lastPair);
                           const bool cb = channel == 1;
                           const int64_t byte = pair + ((cb == crFirst) ? 1 : 0);
                           *o = planes[1].data[byte + row * planes[1].stride];
                           return;
                         }
                         const int64_t col = MinI(X >> xs, lastCol);
                         *o = planes[channel].data[col + row * planes[channel].stride];
                       });
}

namespace {

int32_t PackedSampler(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                      const FbPoint* centre, const FbSize* size, int32_t degrees,
                      int32_t step, uint8_t** out, bool luma) {
  const bool uyvy = image->format == GT_FORMAT_UYVY;
  const int64_t stride = image->plane[0].stride, H = image->height;
  const uint8_t* data = image->plane[0].data;
  return SampleRotated(heap, centre, size, degrees, step, 128, out,
                       [&](int64_t col, int64_t, int64_t Y, uint8_t* o) {
                         const int64_t B = col * 2 * step;
                         if (B < 0 || B >= stride - 3 || Y < 0 || Y >= H) return;
                         int64_t offset;
                         if (luma) {
                           offset = uyvy ? 1 : 0;
                         } else {
                           const bool odd = ((B / 2) & 1) != 0;
                           if (channel == 2) offset = uyvy ? (odd ? 0 : 2) : (odd ? 1 : 3);
                           else offset = uyvy ? (odd ? -2 : 0) : (odd ? -1 : 1);
                         }
                         *o = data[B + Y * stride + offset];
                       });
}

}  // namespace

int32_t FbExtractRotatedRegionPacked(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                                     const FbPoint* centre, const FbSize* size,
                                     int32_t degrees, int32_t step, uint8_t** out) {
  if (!out || !image || (image->format != GT_FORMAT_YUYV && image->format != GT_FORMAT_UYVY))
    return SFB_ERR_BAD_ARGUMENT;
  return PackedSampler(channel, heap, image, centre, size, degrees, step, out, false);
}

int32_t FbExtractRotatedRegion(uint8_t channel, FbHeap* heap, const GT_IMAGE* image,
                               const FbPoint* centre, const FbSize* size, int32_t degrees,
                               int32_t step, uint8_t** out) {
  if (!image) return SFB_ERR_BAD_ARGUMENT;
  switch (image->format) {
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21:
    case GT_FORMAT_YUV420_PLANAR:
      return FbExtractRotatedRegionPlanar(channel, heap, image, centre, size, degrees, step,
                                          out);
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
      if (channel == 0) {
        if (!out) return SFB_ERR_BAD_ARGUMENT;
        *out = nullptr;
        return PackedSampler(0, heap, image, centre, size, degrees, step, out, true);
      }
      if (channel <= 2)
        return FbExtractRotatedRegionPacked(channel, heap, image, centre, size, degrees, step,
                                            out);
      return SFB_ERR_UNSUPPORTED;
    default:
      return SFB_ERR_UNSUPPORTED;
  }
}
