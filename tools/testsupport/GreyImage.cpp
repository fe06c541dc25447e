/*
 * Wraps 8-bit grey pixels as GT_IMAGE without copying them. The GreyView forms only borrow, so the
 * buffer, vector or matrix must outlive the view and must not reallocate. GreyImage owns its block
 * and draws into it through at().
 */
#include "tools/testsupport/GreyImage.h"

#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace orcada::testsupport {

GT_IMAGE GreyView(uint8_t* pixels, int w, int h, uint32_t stride) {
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = w;
  g.height = h;
  g.plane[0].stride = stride ? stride : (uint32_t)w;
  g.plane[0].data = pixels;
  return g;
}

GT_IMAGE GreyView(std::vector<uint8_t>& pixels, int w, int h) {
  pixels.resize((size_t)w * h);
  return GreyView(pixels.data(), w, h);
}

// Uses the matrix's own row distance, so a 10-pixel-wide region of a continuous 640-wide matrix
// keeps stride 640.
GT_IMAGE GreyView(const cv::Mat& m) {
  if (m.type() != CV_8UC1) throw std::invalid_argument("GreyView: not a one-channel 8-bit matrix");
  return GreyView(m.data, m.cols, m.rows, (uint32_t)m.step[0]);
}

GreyImage::GreyImage(int w, int h, uint8_t fill) {
  pixels = static_cast<uint8_t*>(std::malloc((size_t)w * h));
  if (!pixels) throw std::bad_alloc();
  std::memset(pixels, fill, (size_t)w * h);
  image = GreyView(pixels, w, h);
}

GreyImage::~GreyImage() { std::free(pixels); }

void GreyImage::fill(const std::function<uint8_t(int, int)>& f) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) at(x, y) = f(x, y);
}

// The bounds are tested before at(), which checks nothing itself; radius 0 sets just the centre
// pixel.
void GreyImage::disc(int cx, int cy, int r, uint8_t v) {
  for (int y = cy - r; y <= cy + r; ++y)
    for (int x = cx - r; x <= cx + r; ++x)
      if (x >= 0 && y >= 0 && x < image.width && y < image.height &&
          (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
        at(x, y) = v;
}

}  // namespace orcada::testsupport
