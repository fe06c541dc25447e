/*
 * Builds a small test image in a chosen pixel format. The format decides the number and size of
 * the planes, which are allocated, linked into `image` and then filled byte by byte.
 */
#include "tools/testsupport/PlaneImage.h"

#include <stdexcept>

namespace orcada::testsupport {

PlaneImage::PlaneImage(uint32_t format, int w, int h,
                       const std::function<uint8_t(int, size_t)>& fill) {
  // cw and ch are the bytes per row and the rows of each plane after the first. For 4 x 4 pixels,
  // planar 4:2:0 gets two planes of 2 x 2, and NV12 one of 4 x 2.
  int count = 1, cw = w, ch = h;
  uint32_t stride0 = (uint32_t)w;
  switch (format) {
    case GT_FORMAT_GRAY8: break;
    case GT_FORMAT_YUYV:
    case GT_FORMAT_UYVY: stride0 = 2 * (uint32_t)w; break;
    case GT_FORMAT_YUV420_PLANAR: count = 3, cw = w / 2, ch = h / 2; break;
    case GT_FORMAT_YUV422_PLANAR: count = 3, cw = w / 2; break;
    case GT_FORMAT_YUV444_PLANAR: count = 3; break;
    case GT_FORMAT_NV12:
    case GT_FORMAT_NV21: count = 2, ch = h / 2; break;
    default: throw std::invalid_argument("PlaneImage: not a grey or YUV format");
  }
  image.format = format;
  image.width = w;
  image.height = h;
  planes[0].resize((size_t)stride0 * h);
  image.plane[0] = {stride0, planes[0].data()};
  for (int k = 1; k < count; ++k) {
    planes[k].resize((size_t)cw * ch);
    image.plane[k] = {(uint32_t)cw, planes[k].data()};
  }
  for (int k = 0; k < count; ++k)
    for (size_t i = 0; i < planes[k].size(); ++i) planes[k][i] = fill(k, i);
}

}  // namespace orcada::testsupport
