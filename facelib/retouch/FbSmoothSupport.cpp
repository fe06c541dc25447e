/*
 * Measures how colourful the analysis image is, marks its skin-coloured pixels, and offers two
 * in-place filters for plane 0. FbSkinColourMask first runs FbChromaSpread over the whole image,
 * which stores the chroma level and line offsets in the beautifier, and then tests the pixels
 * against those offsets. Both read colour through SkinReader, so the layout matters little to
 * them. The two filters share no state with the mask code.
 */
#include "facelib/retouch/FbSmoothSupport.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbGeometry.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelRead.h"

#include <algorithm>
#include <cstring>

namespace {

// Y, Cb, Cr of a pixel of the analysis image: the format table's reader, and the
// packed 4:4:4 layout (Y, Cb, Cr bytes) that the table copies whole.
class SkinReader {
 public:
  bool Init(const GT_IMAGE* im) {
    im_ = im;
    if (!im || im->width <= 0 || im->height <= 0 || im->format == 0) return false;
    if (im->format == GT_FORMAT_YUV444_PACKED) {
      packed_ = true;
      return im->plane[0].data && im->plane[0].stride;
    }
    return rd_.Init(im);
  }
  // Does no range check: callers keep x and y inside the image and call this only after Init has
  // returned true.
  void Read(int32_t x, int32_t y, int32_t* Y, int32_t* cb, int32_t* cr) const {
    if (packed_) {
      const uint8_t* p = im_->plane[0].data + (size_t)y * im_->plane[0].stride + (size_t)x * 3;
      *Y = p[0], *cb = p[1], *cr = p[2];
      return;
    }
    *Y = rd_.Y(x, y), *cb = rd_.Cb(x, y), *cr = rd_.Cr(x, y);
  }

 private:
  const GT_IMAGE* im_ = nullptr;
  FbPixelReader rd_;
  bool packed_ = false;
};

bool MaskFormat(uint32_t f) {
  switch (f) {
    case GT_FORMAT_YUV444_PACKED:
    case GT_FORMAT_YUV444_PLANAR:
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY:
    case GT_FORMAT_YUYV_LUMA:
    case GT_FORMAT_YUV422_PLANAR:
    case GT_FORMAT_NV12:
    case GT_FORMAT_YUV420_PLANAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Level and offsets are written together so that the mask test matches the level; level 21 gives
// 650412 and -1232139.
void FbSetChromaLevel(FbBeautifier* fb, uint32_t level) {
  fb->chromaLevel = level;
  fb->skinLine[0] = FbSkinLineT1(level);
  fb->skinLine[1] = FbSkinLineT2(level);
}

int32_t FbChromaSpread(FbBeautifier* fb, FbWorkFace* face) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  SkinReader rd;
  if (!MaskFormat(fb->analysis.format) || !rd.Init(&fb->analysis)) return SFB_ERR_BAD_ARGUMENT;
  const int32_t W = fb->analysis.width, H = fb->analysis.height;
  int32_t x0 = 0, y0 = 0, x1 = W, y1 = H, step = 16;
  if (face) {
    const FbBox& b = face->analysisBox;
    // The right edge is counted from the clamped start, so a box with x = -10 and w = 40 covers
    // columns 0 to 39. The 64-bit sum keeps a huge width from overflowing before it is clipped.
    x0 = std::max(0, b.x & ~1);
    y0 = std::max(0, b.y & ~1);
    x1 = std::min<int64_t>(W, (int64_t)x0 + (b.w & ~1));
    y1 = std::min<int64_t>(H, (int64_t)y0 + (b.h & ~1));
    step = 2;
  }
  uint64_t sum = 0, count = 0;
  for (int32_t y = y0; y < y1; y += step)
    for (int32_t x = x0; x < x1; x += step) {
      int32_t Y, cb, cr;
      rd.Read(x, y, &Y, &cb, &cr);
      // A sample adds at most 2 * 128 * 128 = 32768, so the mean fits the 32-bit cast below while
      // the sum itself needs 64 bits.
      sum += (uint64_t)((cb - 128) * (cb - 128) + (cr - 128) * (cr - 128));
      ++count;
    }
  if (face) {
    face->chromaSpread = count ? (int32_t)FbIntSqrt((uint32_t)(sum / count)) : 15;
    return SFB_OK;
  }
  uint32_t v = 21;
  // A mean of 400 has the root 20 and gives (1060 + 345) / 100 = 14; the cap of 25 is reached from
  // a root of 41 on.
  if (count) v = std::min<uint32_t>((53 * FbIntSqrt((uint32_t)(sum / count)) + 345) / 100, 25);
  FbSetChromaLevel(fb, v);
  return SFB_OK;
}

int32_t FbSkinColourMask(FbBeautifier* fb) {
  if (!fb) return SFB_ERR_BAD_ARGUMENT;
  const GT_IMAGE& a = fb->analysis;
  if (a.width <= 0 || a.height <= 0) return SFB_ERR_BAD_ARGUMENT;
  if (!MaskFormat(a.format)) return SFB_ERR_UNSUPPORTED;
  SkinReader rd;
  if (!rd.Init(&a)) return SFB_ERR_BAD_ARGUMENT;
  // The old mask is released and its record zeroed before the allocation, so a later failure
  // leaves an empty mask and no pointer to freed memory. The new one is built in a local record
  // and stored once it is complete.
  FbFreeImage(fb->heap, &fb->skinMask);
  std::memset(&fb->skinMask, 0, sizeof(fb->skinMask));
  GT_IMAGE mask{};
  const int32_t rc = FbAllocImage(fb->heap, &mask, (uint32_t)a.width, (uint32_t)a.height,
                                  GT_FORMAT_GRAY8);
  if (rc != SFB_OK) return rc;
  // Has to come before the offsets are read below, because this call sets them for the current
  // image.
  const int32_t sc = FbChromaSpread(fb, nullptr);
  if (sc != SFB_OK) {
    FbFreeImage(fb->heap, &mask);
    return sc;
  }
  const int32_t t1 = fb->skinLine[0], t2 = fb->skinLine[1];
  // Outside format family 1, one test serves two neighbouring pixels, using the left one's luma.
  // The x + 1 < W check covers the last column of an odd width.
  const bool pairs = GT_FORMAT_FAMILY(a.format) != 1;
  const int32_t W = a.width, H = a.height;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = mask.plane[0].data + (size_t)y * mask.plane[0].stride;
    for (int32_t x = 0; x < W; x += pairs ? 2 : 1) {
      int32_t Y, cb, cr;
      rd.Read(x, y, &Y, &cb, &cr);
      // Colours within 9 of neutral on both axes are left out even when they pass the wedge test.
      // At level 21, Y = 120, Cb = 110, Cr = 150 passes and is not grey, so it becomes 254.
      const bool grey = cb >= 119 && cb <= 137 && cr >= 119 && cr <= 137;
      const uint8_t v = FbSkinColourTest(Y, cb, cr, t1, t2) && !grey ? 254 : 0;
      row[x] = v;
      if (pairs && x + 1 < W) row[x + 1] = v;
    }
  }
  fb->skinMask = mask;
  return SFB_OK;
}

int32_t FbFramedBoxBlur(FbBeautifier* fb, GT_IMAGE* image, uint32_t n) {
  if (!image || !image->plane[0].data || image->width <= 0 || image->height <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  // The frame is cleared before filtering so that border values do not spread inward. With n = 5
  // it is 2 wide, and an image no taller than 4 rows is cleared completely.
  const int32_t m = (int32_t)(n >> 1);
  if (n >= 2) {
    const int32_t W = image->width, H = image->height;
    const uint32_t stride = image->plane[0].stride;
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* row = image->plane[0].data + (size_t)y * stride;
      if (y < m || y >= H - m) {
        std::memset(row, 0, (size_t)W);
      } else {
        // The min and max keep both clears inside the row when the image is narrower than the
        // frame.
        std::memset(row, 0, (size_t)std::min(m, W));
        std::memset(row + std::max(0, W - m), 0, (size_t)std::min(m, W));
      }
    }
  }
  return FbBoxFilter(fb, image, nullptr, n, 1);
}

int32_t FbBoxMean4x4(FbBeautifier* fb, GT_IMAGE* image) {
  if (!fb || !image || !image->plane[0].data || image->width <= 0 || image->height <= 0)
    return SFB_ERR_BAD_ARGUMENT;
  const uint32_t family = GT_FORMAT_FAMILY(image->format);
  const uint32_t b = image->format == GT_FORMAT_YUV444_PACKED ? 3
                     : (family == 2 && GT_FORMAT_EXTRA_PLANES(image->format) == 0) ? 2
                                                                                    : 1;
  const int32_t W = image->width, H = image->height;
  const uint32_t stride = image->plane[0].stride;
  uint8_t* plane = image->plane[0].data;
  // Writing row y uses sums from y - 3 up to y + 32, 36 rows at most, so a ring of 64 never
  // overwrites one still needed. Running ahead also means a source row is summed before the filter
  // changes it.
  constexpr int32_t kRing = 64, kAhead = 32;
  const uint64_t cols = (uint64_t)W + 1;
  // Rows of a summed-area table of the original plane (entry x: rows 0..r, columns
  // 0..x-1), kept 32 rows ahead of the row being written; u32 sums wrap, and the
  // 4 x 4 differences taken from them stay exact.
  FbHeapBlock ring = FbHeapBlock::Array<uint32_t>(fb->heap, cols * kRing);
  if (!ring) return SFB_ERR_NO_MEMORY;
  uint32_t* sat = ring.as<uint32_t>();
  auto Row = [&](int32_t r) { return sat + (size_t)(r % kRing) * cols; };
  int32_t filled = -1;
  // Rows must be filled in order, since each adds its running sum to the row above; filled is the
  // last one done.
  auto FillTo = [&](int32_t last) {
    for (; filled < last; ) {
      ++filled;
      uint32_t* out = Row(filled);
      const uint32_t* prev = filled > 0 ? Row(filled - 1) : nullptr;
      const uint8_t* src = plane + (size_t)filled * stride;
      uint32_t run = 0;
      out[0] = 0;
      for (int32_t x = 0; x < W; ++x) {
        run += src[(size_t)x * b];
        out[x + 1] = run + (prev ? prev[x + 1] : 0);
      }
    }
  };
  const uint32_t faces = fb->faceCount > 0 ? (uint32_t)fb->faceCount : 1u;
  for (int32_t y = 0; y < H; ++y) {
    // A width below 19 leaves no column between the margins. Rows outside the range stay as they
    // are but still report progress.
    if (y >= 9 && y <= H - 9 && W >= 19) {
      FillTo(std::min(H - 1, y + kAhead));
      const uint32_t* lo = Row(y - 3);
      const uint32_t* hi = Row(y + 1);
      uint8_t* row = plane + (size_t)y * stride;
      for (int32_t x = 9; x <= W - 10; ++x) {
        // hi minus lo spans rows y - 2 to y + 1. The sum of 16 samples is at most 4080, so the
        // shift gives at most 255, rounding down.
        const uint32_t s = hi[x + 2] - hi[x - 2] - lo[x + 2] + lo[x - 2];
        row[(size_t)x * b] = (uint8_t)(s >> 4);
      }
    }
    // Stays below 90 divided by the face count: with H = 100, the last row reports 89 for one face
    // and 44 for two.
    const uint32_t amount = ((uint32_t)y * 90u) / (faces * (uint32_t)H);
    // Stopping here leaves the rows already written in their filtered state.
    if (fb->progress && fb->progress(fb->progressUser, 1, (int32_t)amount) != 0)
      return SFB_CANCELLED;
  }
  return SFB_OK;
}
