// Grey images for tests, tools and benchmarks: GT_IMAGE views of an 8-bit grey plane
// held elsewhere (a buffer, a vector, an OpenCV matrix), and a grey image that owns
// exactly its plane on the C heap, so that the sanitizers see any read outside it.
#pragma once

#include "facelib/facora.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace cv {
class Mat;
}

namespace orcada::testsupport {

// w x h grey pixels, rows `stride` bytes apart (0: w).
GT_IMAGE GreyView(uint8_t* pixels, int w, int h, uint32_t stride = 0);
// The vector resized to w x h, rows w apart.
GT_IMAGE GreyView(std::vector<uint8_t>& pixels, int w, int h);
// A one-channel 8-bit matrix (std::invalid_argument for any other type).
GT_IMAGE GreyView(const cv::Mat& m);

// A w x h grey image whose plane (rows w apart) is one block of exactly w x h bytes.
class GreyImage {
 public:
  GreyImage(int w, int h, uint8_t fill = 150);
  ~GreyImage();
  GreyImage(const GreyImage&) = delete;
  GreyImage& operator=(const GreyImage&) = delete;

  uint8_t& at(int x, int y) { return pixels[(size_t)y * image.width + x]; }
  void fill(const std::function<uint8_t(int, int)>& f);
  // A disc of value v and radius r around (cx, cy), clipped to the image.
  void disc(int cx, int cy, int r, uint8_t v);

  GT_IMAGE image{};
  uint8_t* pixels = nullptr;
};

}  // namespace orcada::testsupport
