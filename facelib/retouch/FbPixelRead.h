// Reading the Y, Cb and Cr samples of one pixel of an image through the format table:
// the statistics and map routines of the skin effects walk pixels this way instead of
// keeping a switch per layout.
#pragma once

#include "facelib/retouch/FbPixelFormat.h"

#include <algorithm>
#include <cstdint>

class FbPixelReader {
 public:
  // False when the format has no described luma and chroma or a plane is missing.
  bool Init(const GT_IMAGE* image) {
    image_ = image;
    info_ = image ? FbFormatInfoOf(image->format) : nullptr;
    if (!info_ || info_->luma.plane == kFbNoPlane || info_->cb.plane == kFbNoPlane ||
        info_->cr.plane == kFbNoPlane)
      return false;
    for (uint32_t k = 0; k < info_->planes; ++k)
      if (!image->plane[k].data || image->plane[k].stride == 0) return false;
    cw_ = std::max(1, image->width >> info_->xShift);
    ch_ = std::max(1, image->height >> info_->yShift);
    return true;
  }
  const FbFormatInfo* info() const { return info_; }
  uint8_t Y(int32_t x, int32_t y) const { return At(info_->luma, x, y); }
  // Chroma of the sample that covers pixel (x, y); an odd last column or row of a
  // subsampled image shares its neighbour's sample.
  uint8_t Cb(int32_t x, int32_t y) const { return Chroma(info_->cb, x, y); }
  uint8_t Cr(int32_t x, int32_t y) const { return Chroma(info_->cr, x, y); }

 private:
  uint8_t At(const FbSampleAt& s, int32_t x, int32_t y) const {
    const GT_PLANE& p = image_->plane[s.plane];
    return p.data[(size_t)y * p.stride + (size_t)x * s.step + s.offset];
  }
  uint8_t Chroma(const FbSampleAt& s, int32_t x, int32_t y) const {
    const int32_t cx = std::min(x >> info_->xShift, cw_ - 1);
    const int32_t cy = std::min(y >> info_->yShift, ch_ - 1);
    const GT_PLANE& p = image_->plane[s.plane];
    return p.data[(size_t)cy * p.stride + (size_t)cx * s.step + s.offset];
  }
  const GT_IMAGE* image_ = nullptr;
  const FbFormatInfo* info_ = nullptr;
  int32_t cw_ = 1, ch_ = 1;
};
