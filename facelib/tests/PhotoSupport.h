// Photographs as the front ends hand them to the face library: full-range BT.601
// planar YUV 4:2:0 with chroma planes of (w + 1) / 2 x (h + 1) / 2 samples.
#pragma once

#include "facelib/facora.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

struct Yuv420Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  GT_IMAGE image{};
};

inline uint8_t ClampByte(double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

// bgr: an 8-bit three-channel image as OpenCV decodes it.
inline void ToYuv420(const cv::Mat& bgr, Yuv420Photo* p) {
  p->width = bgr.cols;
  p->height = bgr.rows;
  const int cw = (bgr.cols + 1) / 2, ch = (bgr.rows + 1) / 2;
  p->y.assign((size_t)bgr.cols * bgr.rows, 0);
  p->u.assign((size_t)cw * ch, 128);
  p->v.assign((size_t)cw * ch, 128);
  for (int r = 0; r < bgr.rows; ++r) {
    const uint8_t* s = bgr.ptr<uint8_t>(r);
    for (int c = 0; c < bgr.cols; ++c) {
      const double B = s[3 * c], G = s[3 * c + 1], R = s[3 * c + 2];
      p->y[(size_t)r * bgr.cols + c] = ClampByte(0.299 * R + 0.587 * G + 0.114 * B);
      if ((r & 1) == 0 && (c & 1) == 0) {
        const size_t k = (size_t)(r / 2) * cw + c / 2;
        p->u[k] = ClampByte(128 - 0.168736 * R - 0.331264 * G + 0.5 * B);
        p->v[k] = ClampByte(128 + 0.5 * R - 0.418688 * G - 0.081312 * B);
      }
    }
  }
  p->image = GT_IMAGE{};
  p->image.format = GT_FORMAT_YUV420_PLANAR;
  p->image.width = p->width;
  p->image.height = p->height;
  p->image.plane[0] = {(uint32_t)p->width, p->y.data()};
  p->image.plane[1] = {(uint32_t)cw, p->u.data()};
  p->image.plane[2] = {(uint32_t)cw, p->v.data()};
}

inline bool LoadYuv420(const std::string& path, Yuv420Photo* p) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) return false;
  ToYuv420(bgr, p);
  return true;
}
