// Synthetic faces for the analysis tests: a YUV image of one background colour with
// rectangles of another colour painted in (skin, for the contour), and the engine's
// square eye boxes around two eye centres.
#pragma once

#include "facelib/facora.h"

#include <algorithm>
#include <cstdint>
#include <vector>

struct Yuv {
  uint8_t y, cb, cr;
};
constexpr Yuv kSkin = {150, 110, 155};
constexpr Yuv kWall = {128, 128, 128};

// An image of format (planar 4:4:4, 4:2:2 or 4:2:0, NV12 or NV21), rows tightly packed.
class SynthImage {
 public:
  SynthImage(uint32_t format, int w, int h, Yuv fill = kWall) : format_(format), w_(w), h_(h) {
    xs_ = format == GT_FORMAT_YUV444_PLANAR ? 0 : 1;
    ys_ = (format >> 28) == 3 ? 1 : 0;
    cw_ = (w + (1 << xs_) - 1) >> xs_;
    ch_ = (h + (1 << ys_) - 1) >> ys_;
    y_.assign((size_t)w * h, fill.y);
    const bool pairs = format == GT_FORMAT_NV12 || format == GT_FORMAT_NV21;
    if (pairs) {
      c_.resize((size_t)2 * cw_ * ch_);
      for (size_t i = 0; i < c_.size(); i += 2) Chroma(i, fill);
    } else {
      cb_.assign((size_t)cw_ * ch_, fill.cb);
      cr_.assign((size_t)cw_ * ch_, fill.cr);
    }
    image.format = format;
    image.width = w;
    image.height = h;
    image.plane[0] = {(uint32_t)w, y_.data()};
    if (pairs) {
      image.plane[1] = {(uint32_t)(2 * cw_), c_.data()};
    } else {
      image.plane[1] = {(uint32_t)cw_, cb_.data()};
      image.plane[2] = {(uint32_t)cw_, cr_.data()};
    }
  }
  SynthImage(const SynthImage&) = delete;

  // Paints the rectangle (x, y, w, h), clipped to the image.
  void Paint(int x, int y, int w, int h, Yuv c) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, w_), y1 = std::min(y + h, h_);
    for (int r = y0; r < y1; ++r)
      for (int k = x0; k < x1; ++k) {
        y_[(size_t)r * w_ + k] = c.y;
        const size_t ci = (size_t)(r >> ys_) * cw_ + (k >> xs_);
        if (!c_.empty()) Chroma(2 * ci, c);
        else cb_[ci] = c.cb, cr_[ci] = c.cr;
      }
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all(y_);
    for (const auto* v : {&c_, &cb_, &cr_}) all.insert(all.end(), v->begin(), v->end());
    return all;
  }

  GT_IMAGE image{};

 private:
  void Chroma(size_t i, Yuv c) {
    const bool nv21 = format_ == GT_FORMAT_NV21;
    c_[i] = nv21 ? c.cr : c.cb;
    c_[i + 1] = nv21 ? c.cb : c.cr;
  }
  uint32_t format_;
  int w_, h_, xs_ = 0, ys_ = 0, cw_ = 0, ch_ = 0;
  std::vector<uint8_t> y_, c_, cb_, cr_;
};

// The face record the engine makes for a face box and two eye centres (square eye
// boxes of half the eye distance).
inline FbFace MakeFace(int32_t id, FbBox box, int ex1, int ey1, int ex2, int ey2, int side) {
  FbFace f{};
  f.size = sizeof(FbFace);
  f.id = id;
  f.box = box;
  f.eye1 = {ex1 - side / 2, ey1 - side / 2, side, side};
  f.eye2 = {ex2 - side / 2, ey2 - side / 2, side, side};
  return f;
}
