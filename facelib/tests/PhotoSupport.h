// Photographs as the pipeline hands them to the face library: studio-range BT.601
// planar YUV 4:2:0 (Y 16..235, chroma 16..240) with chroma planes of (w + 1) / 2 x
// (h + 1) / 2 samples, made by the pipeline's own conversion (orcada_yuv420), so that
// tests, tools and benchmarks measure the copy the front ends give the library.
// Targets that include this header link orcada_yuv420; the face library itself does not.
#pragma once

#include "facelib/facora.h"
#include "pipeline/Yuv420.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

struct Yuv420Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  GT_IMAGE image{};
};

inline uint8_t ClampByte(double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

// An 8-bit transfer record over a continuous three-channel BGR matrix (R is the third
// sample, hence swapRB in the conversions below).
inline ZentrovaImageTransfer BgrTransfer(const cv::Mat& bgr) {
  ZentrovaImageTransfer t{};
  t.depth = 0;
  t.width = bgr.cols;
  t.height = bgr.rows;
  t.rowBytes = (int32_t)bgr.step[0];
  t.columnBytes = 3;
  t.data[0] = const_cast<uint8_t*>(bgr.ptr<uint8_t>());
  return t;
}

// bgr: an 8-bit three-channel image as OpenCV decodes it.
inline void ToYuv420(const cv::Mat& bgr, Yuv420Photo* p) {
  if (bgr.type() != CV_8UC3 || bgr.empty())
    throw std::invalid_argument("ToYuv420: an 8-bit three-channel image is needed");
  // A view into a wider matrix has padded rows, which the transfer record would read
  // as four samples per pixel.
  const cv::Mat src = bgr.isContinuous() ? bgr : bgr.clone();
  const ZentrovaImageTransfer t = BgrTransfer(src);
  std::vector<uint8_t> planar(SFB_GetYUVSize420(src.cols, src.rows));
  SFB_RGB888toUYVY_420_P3(&t, planar.data(), /*swapRB=*/true);
  p->width = src.cols;
  p->height = src.rows;
  const size_t ys = (size_t)src.cols * src.rows, cs = SFB_GetChromaSize420(src.cols, src.rows);
  p->y.assign(planar.begin(), planar.begin() + ys);
  p->u.assign(planar.begin() + ys, planar.begin() + ys + cs);
  p->v.assign(planar.begin() + ys + cs, planar.end());
  const int cw = (src.cols + 1) / 2;
  p->image = GT_IMAGE{};
  p->image.format = GT_FORMAT_YUV420_PLANAR;
  p->image.width = p->width;
  p->image.height = p->height;
  p->image.plane[0] = {(uint32_t)p->width, p->y.data()};
  p->image.plane[1] = {(uint32_t)cw, p->u.data()};
  p->image.plane[2] = {(uint32_t)cw, p->v.data()};
}

// The photograph back to BGR by the pipeline's conversion (for pictures to look at).
inline cv::Mat ToBgr(const Yuv420Photo& p) {
  cv::Mat out(p.height, p.width, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<uint8_t> planar(SFB_GetYUVSize420(p.width, p.height));
  std::memcpy(planar.data(), p.y.data(), p.y.size());
  std::memcpy(planar.data() + p.y.size(), p.u.data(), p.u.size());
  std::memcpy(planar.data() + p.y.size() + p.u.size(), p.v.data(), p.v.size());
  const ZentrovaImageTransfer t = BgrTransfer(out);
  SFB_UYVY_420_P3toRGB888(&t, planar.data(), nullptr, /*swapRB=*/true);
  return out;
}

inline bool LoadYuv420(const std::string& path, Yuv420Photo* p) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) return false;
  ToYuv420(bgr, p);
  return true;
}
