// Test images of every YUV layout painted from one colour function: each luma sample
// takes the colour of its pixel, each chroma sample the colour of the first pixel it
// covers. Images whose colour is constant over 2 x 2 blocks read back the same in all
// layouts.
#pragma once

#include "facelib/retouch/FbPixelFormat.h"
#include "tools/testsupport/PlaneImage.h"

#include <array>
#include <functional>
#include <memory>

using YuvColour = std::array<uint8_t, 3>;
using YuvFunction = std::function<YuvColour(int x, int y)>;

inline std::unique_ptr<orcada::testsupport::PlaneImage> PaintYuv(uint32_t format, int w, int h,
                                                                 const YuvFunction& colour) {
  auto img = std::make_unique<orcada::testsupport::PlaneImage>(
      format, w, h, [](int, size_t) { return (uint8_t)0; });
  GT_IMAGE& im = img->image;
  const FbFormatInfo* f = FbFormatInfoOf(format);
  auto put = [&](const FbSampleAt& s, int sx, int sy, uint8_t v) {
    im.plane[s.plane].data[(size_t)sy * im.plane[s.plane].stride + (size_t)sx * s.step + s.offset] = v;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(f->luma, x, y, colour(x, y)[0]);
  if (f->cb.plane == kFbNoPlane) return img;
  const int cw = w >> f->xShift, ch = h >> f->yShift;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const YuvColour c = colour(x << f->xShift, y << f->yShift);
      put(f->cb, x, y, c[1]);
      put(f->cr, x, y, c[2]);
    }
  return img;
}

// The six layouts the skin statistics read.
inline constexpr uint32_t kSkinFormats[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUYV,
                                            GT_FORMAT_UYVY,          GT_FORMAT_YUV422_PLANAR,
                                            GT_FORMAT_NV12,          GT_FORMAT_YUV420_PLANAR};
