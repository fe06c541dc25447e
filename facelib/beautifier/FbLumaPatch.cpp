// Blurred luma patch and the masked curve blend.
#include "facelib/beautifier/FbLumaPatch.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbHeapBlock.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kPatchPasses = 4;

bool RectInside(const int32_t rect[4], int32_t width, int32_t height) {
  return rect[0] >= 0 && rect[1] >= 0 && rect[2] >= 1 && rect[3] >= 1 &&
         (int64_t)rect[0] + rect[2] <= width && (int64_t)rect[1] + rect[3] <= height;
}

// The boost of one call: k and its reciprocal q = 65536 / (2k - 255).
struct Boost {
  int64_t k = 0, q = 0;
  explicit Boost(uint32_t boost) : k(boost) {
    if (k != 0) q = 65536 / (2 * k - 255);
  }
  // The boosted luma of Y against its blurred value B, clamped to 0..255.
  int32_t Apply(int32_t Y, int32_t B) const {
    if (k == 0) return Y;
    const int64_t t = (k * (B + Y) - 255 * (int64_t)B) * q;
    int64_t L = (t - (t < 0 ? 1 : 0)) >> 15;
    L = (L + 1) >> 1;
    return (int32_t)std::clamp<int64_t>(L, 0, 255);
  }
};

inline uint8_t Mix(int32_t v, int32_t goal, int32_t m) {
  return (uint8_t)(v + (((goal - v) * m) >> 8));
}

// The region walked by one blend and the way its mask and patch are sampled.
struct Region {
  int32_t x0, y0;      // first luma sample
  int32_t cols, rows;  // luma samples
  int32_t fx, fy;      // 10-bit mask steps
  const uint8_t* mask;
  uint32_t maskWidth;
  const GT_IMAGE* patch;  // read only for a boosted luma pass
};

Region MakeRegion(const int32_t rect[4], bool evenRows, const uint8_t* mask, uint32_t mw,
                  uint32_t mh, const GT_IMAGE* patch) {
  Region g;
  g.x0 = rect[0] & ~1;
  g.y0 = evenRows ? (rect[1] & ~1) : rect[1];
  g.cols = rect[2] & ~1;
  g.rows = evenRows ? (rect[3] & ~1) : rect[3];
  g.fx = (int32_t)(((int64_t)mw * 1024) / rect[2]);
  g.fy = (int32_t)(((int64_t)mh * 1024) / rect[3]);
  g.mask = mask;
  g.maskWidth = mw;
  g.patch = patch;
  return g;
}

// Luma of the region through the curve, boosted against the patch.
void BlendLuma(GT_IMAGE* image, const FbSampleAt& at, const Region& g, const uint8_t* curve,
               const Boost& boost) {
  const GT_PLANE& p = image->plane[at.plane];
  for (int32_t r = 0; r < g.rows; ++r) {
    uint8_t* row = p.data + (size_t)(g.y0 + r) * p.stride + at.offset;
    const uint8_t* maskRow = g.mask + (size_t)((r * g.fy) >> 10) * g.maskWidth;
    const uint8_t* blurred =
        boost.k ? g.patch->plane[0].data + (size_t)r * g.patch->plane[0].stride : nullptr;
    int32_t mx = 0;
    for (int32_t c = 0; c < g.cols; ++c, mx += g.fx) {
      uint8_t* s = row + (size_t)(g.x0 + c) * at.step;
      const int32_t Y = *s;
      const int32_t L = boost.k ? boost.Apply(Y, blurred[c]) : Y;
      *s = Mix(Y, curve[L], maskRow[mx >> 10]);
    }
  }
}

// One chroma channel of the region: one sample per 2^xShift x 2^yShift luma block,
// under the mask at the block's first luma position.
void BlendChroma(GT_IMAGE* image, const FbSampleAt& at, uint32_t xShift, uint32_t yShift,
                 const Region& g, const uint8_t* curve) {
  const GT_PLANE& p = image->plane[at.plane];
  const int32_t dx = 1 << xShift, dy = 1 << yShift;
  for (int32_t r = 0; r < g.rows; r += dy) {
    uint8_t* row = p.data + (size_t)((g.y0 + r) >> yShift) * p.stride + at.offset;
    const uint8_t* maskRow = g.mask + (size_t)((r * g.fy) >> 10) * g.maskWidth;
    for (int32_t c = 0; c < g.cols; c += dx) {
      uint8_t* s = row + (size_t)((g.x0 + c) >> xShift) * at.step;
      *s = Mix(*s, curve[*s], maskRow[(c * g.fx) >> 10]);
    }
  }
}

// The checks every blend makes before it writes: the image's planes, the rectangle,
// the curves, the mask and, for a boosted pass, a grey patch covering the region.
bool BlendArgumentsUsable(const GT_IMAGE* image, const int32_t rect[4], const uint8_t* const* curves,
                          int curveCount, const uint8_t* mask, uint32_t mw, uint32_t mh) {
  if (!image || !rect || !FbImageRecordFits(image)) return false;
  if (!RectInside(rect, image->width, image->height)) return false;
  for (int i = 0; i < curveCount; ++i)
    if (!curves[i]) return false;
  return mask && mw >= 1 && mh >= 1;
}

bool PatchCovers(const GT_IMAGE* patch, const Region& g) {
  return patch && patch->format == GT_FORMAT_GRAY8 && patch->plane[0].data &&
         patch->width >= g.cols && patch->height >= g.rows &&
         patch->plane[0].stride >= (uint32_t)patch->width;
}

bool PlanarFormat(uint32_t format) {
  return format == GT_FORMAT_YUV444_PLANAR || format == GT_FORMAT_YUV422_PLANAR ||
         format == GT_FORMAT_YUV420_PLANAR;
}

}  // namespace

int32_t FbBlurredLumaPatch(FbBeautifier* fb, const int32_t rect[4], uint32_t window,
                           GT_IMAGE* out) {
  if (!out) return SFB_ERR_BAD_ARGUMENT;
  std::memset(out, 0, sizeof(*out));
  if (!fb || !rect || rect[2] < 1 || rect[3] < 1) return SFB_ERR_BAD_ARGUMENT;
  const GT_IMAGE& src = fb->bound;
  const uint32_t format = src.format;
  const bool readable = format == GT_FORMAT_YUV444_PLANAR || format == GT_FORMAT_YUV422_PLANAR ||
                        format == GT_FORMAT_NV12 || format == GT_FORMAT_YUV420_PLANAR ||
                        format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY ||
                        format == GT_FORMAT_YUV444_PACKED;
  if (!readable) return SFB_ERR_UNSUPPORTED;
  if (!FbImageRecordFits(&src, 1) || !RectInside(rect, src.width, src.height))
    return SFB_ERR_BAD_ARGUMENT;

  const uint32_t w = (uint32_t)rect[2], h = (uint32_t)rect[3];
  uint8_t* plane = FbHeapAllocArray<uint8_t>(fb->heap, (uint64_t)w * h);
  if (!plane) return SFB_ERR_NO_MEMORY;
  out->format = GT_FORMAT_GRAY8;
  out->width = (int32_t)w;
  out->height = (int32_t)h;
  out->plane[0].stride = w;
  out->plane[0].data = plane;

  // The format table names no luma reader for packed 4:4:4; its Y is the first of
  // every three bytes.
  const FbSampleAt at = format == GT_FORMAT_YUV444_PACKED ? FbSampleAt{0, 0, 3}
                                                         : FbFormatInfoOf(format)->luma;
  const GT_PLANE& p = src.plane[at.plane];
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* row = p.data + (size_t)(rect[1] + r) * p.stride + at.offset;
    uint8_t* dst = plane + (size_t)r * w;
    if (at.step == 1) {
      std::memcpy(dst, row + rect[0], w);
    } else {
      for (uint32_t c = 0; c < w; ++c) dst[c] = row[(size_t)(rect[0] + c) * at.step];
    }
  }

  const int32_t whole[4] = {0, 0, (int32_t)w, (int32_t)h};
  const int32_t rc = FbBoxFilter(fb, out, whole, window, kPatchPasses);
  if (rc != SFB_OK) {
    FbFreeImage(fb->heap, out);
    std::memset(out, 0, sizeof(*out));
    return rc;
  }
  return SFB_OK;
}

int32_t FbBlendCurvesPlane(uint32_t channel, GT_IMAGE* image, const GT_IMAGE* patch,
                           const int32_t rect[4], const uint8_t* curve, const uint8_t* mask,
                           uint32_t maskWidth, uint32_t maskHeight, uint32_t boost) {
  if (!BlendArgumentsUsable(image, rect, &curve, 1, mask, maskWidth, maskHeight) || channel > 2)
    return SFB_ERR_BAD_ARGUMENT;
  const uint32_t format = image->format;
  if (!PlanarFormat(format) && !(channel == 0 && format == GT_FORMAT_NV12)) return SFB_ERR_UNSUPPORTED;
  const FbFormatInfo* f = FbFormatInfoOf(format);
  const Region g = MakeRegion(rect, true, mask, maskWidth, maskHeight, patch);
  if (channel == 0) {
    const Boost b(boost);
    if (b.k && !PatchCovers(patch, g)) return SFB_ERR_BAD_ARGUMENT;
    BlendLuma(image, f->luma, g, curve, b);
  } else {
    BlendChroma(image, channel == 1 ? f->cb : f->cr, f->xShift, f->yShift, g, curve);
  }
  return SFB_OK;
}

int32_t FbBlendCurvesMasked(GT_IMAGE* image, const GT_IMAGE* patch, const int32_t rect[4],
                            const uint8_t* curveY, const uint8_t* curveCb,
                            const uint8_t* curveCr, const uint8_t* mask, uint32_t maskWidth,
                            uint32_t maskHeight, uint32_t boost) {
  const uint8_t* curves[3] = {curveY, curveCb, curveCr};
  if (!BlendArgumentsUsable(image, rect, curves, 3, mask, maskWidth, maskHeight))
    return SFB_ERR_BAD_ARGUMENT;
  const uint32_t format = image->format;
  const bool packed = format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY;
  if (!packed && !PlanarFormat(format) && format != GT_FORMAT_NV12) return SFB_ERR_UNSUPPORTED;
  const FbFormatInfo* f = FbFormatInfoOf(format);
  const Region g = MakeRegion(rect, !packed, mask, maskWidth, maskHeight, patch);
  const Boost b(boost);
  if (b.k && !PatchCovers(patch, g)) return SFB_ERR_BAD_ARGUMENT;
  // The pixel pairs of a packed row and the chroma of the planar layouts share one
  // walk: the chroma sample of each block under the mask at its first luma position.
  BlendLuma(image, f->luma, g, curveY, b);
  BlendChroma(image, f->cb, f->xShift, f->yShift, g, curveCb);
  BlendChroma(image, f->cr, f->xShift, f->yShift, g, curveCr);
  return SFB_OK;
}
