// Checked views of the caller's pixels and the conversions the detector needs.
#pragma once

#include "redeye/redeye.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace redeye {

// A descriptor that passed checkDescriptor.
struct ImageView {
  int width = 0;
  int height = 0;
  int rowBytes = 0;
  int samples = 3;      // samples per pixel: 3 or 4
  int sampleBytes = 1;  // 1 or 2
  uint8_t* data = nullptr;

  int pixelBytes() const { return samples * sampleBytes; }
  double maxValue() const { return sampleBytes == 1 ? 255.0 : 65535.0; }
  uint8_t* row(int y) const { return data + static_cast<ptrdiff_t>(y) * rowBytes; }
};

// RE_OK and a filled view, or the RE_ERR_* that tells what is wrong with `desc`.
int32_t checkDescriptor(const RE_IMAGE_DESC* desc, ImageView* view);

// The whole image as 8-bit R, G, B (CV_8UC3), reduced by area
// resampling so that its longer side is at most `maxSide` (0: no limit).
cv::Mat toRgb8(const ImageView& view, int maxSide);

// The pixels of `rect` (inside the image) as float R, G, B in 0..1 (CV_32FC3).
cv::Mat cropRgbFloat(const ImageView& view, const cv::Rect& rect);

}  // namespace redeye
