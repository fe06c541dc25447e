// Skin smoothing on the labelled photographs: faces handed to the beautifier from the
// labels, and the measures of what smoothing did to the cheeks and the features.
#pragma once

#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/tests/PhotoSupport.h"
#include "tools/testdata/TestData.h"
#include "tools/testsupport/MallocHeap.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace smoothphotos {

namespace td = orcada::testdata;

// The face record a detector would give for a labelled face: the box of the points
// grown to take in the forehead, square eye boxes around the pupils, the eye roll.
inline FbFace FaceOf(const td::FaceLabel& l, int id, int W, int H) {
  FbFace f{};
  f.size = sizeof(FbFace);
  f.id = id;
  const double x = l.box[0] - 0.08 * l.box[2], w = 1.16 * l.box[2];
  const double y = l.box[1] - 0.22 * l.box[3], h = 1.24 * l.box[3];
  const int x0 = std::max(0, (int)x), y0 = std::max(0, (int)y);
  f.box = {x0, y0, std::min(W - x0, (int)w), std::min(H - y0, (int)h)};
  const td::Point a = l.pupils[0], b = l.pupils[1];
  const double d = std::hypot(b.x - a.x, b.y - a.y);
  const int side = std::max(4, (int)(0.5 * d));
  f.eye1 = {(int)a.x - side / 2, (int)a.y - side / 2, side, side};
  f.eye2 = {(int)b.x - side / 2, (int)b.y - side / 2, side, side};
  f.roll = (int)std::lround(std::atan2(b.y - a.y, b.x - a.x) * 180 / M_PI);
  return f;
}

struct SmoothRun {
  int32_t rc = 0, effect = 0;
};

// Smooths the photograph in place with the labelled faces (type, mode, level 3).
inline SmoothRun Smooth(Yuv420Photo* photo, const std::vector<td::FaceLabel>& labels, uint8_t strength,
                  uint32_t type, uint32_t mode) {
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.level = 3;
  c.smoothing = {sizeof(FbConfigSmoothing), strength, {}, type, mode};
  FbBeautifier* fb = nullptr;
  SmoothRun r;
  if ((r.rc = FbBeautifierCreate(heap.heap(), &c, &fb)) != SFB_OK) return r;
  std::vector<FbFace> faces;
  for (size_t i = 0; i < labels.size(); ++i)
    faces.push_back(FaceOf(labels[i], (int)i + 1, photo->width, photo->height));
  FbStatus* status = nullptr;
  r.rc = FbApply(fb, nullptr, nullptr, &photo->image, faces.data(), (int32_t)faces.size(), &status,
                 nullptr, nullptr);
  r.effect = status ? status->status[FB_EFFECT_SKIN_SMOOTHING] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  return r;
}

inline cv::Mat LumaOf(const Yuv420Photo& p) {
  return cv::Mat(p.height, p.width, CV_8UC1, const_cast<uint8_t*>(p.y.data())).clone();
}

// Mean square of luma minus its 5 x 5 box mean over a rectangle: the fine texture.
inline double HighFrequency(const cv::Mat& luma, const cv::Rect& r) {
  cv::Mat f, blur;
  luma.convertTo(f, CV_32F);
  cv::blur(f, blur, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  const cv::Mat d = f(r) - blur(r);
  return cv::mean(d.mul(d))[0];
}

inline double MeanAbsChange(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r) {
  cv::Mat d;
  cv::absdiff(a(r), b(r), d);
  return cv::mean(d)[0];
}

inline cv::Rect BoxOf(const td::FaceLabel& l, int from, int to, double grow, const cv::Size& s) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int k = from; k <= to; ++k) {
    x0 = std::min(x0, l.points[k].x), x1 = std::max(x1, l.points[k].x);
    y0 = std::min(y0, l.points[k].y), y1 = std::max(y1, l.points[k].y);
  }
  const double g = grow * std::max(x1 - x0, y1 - y0);
  cv::Rect r((int)(x0 - g), (int)(y0 - g), (int)(x1 - x0 + 2 * g) + 1, (int)(y1 - y0 + 2 * g) + 1);
  return r & cv::Rect(0, 0, s.width, s.height);
}

// The regions of one face: two cheeks (between the outer eye corner and the mouth
// corner on its side, a fifth of the eye distance across), the eyes, brows and lips.
struct FaceRegions {
  std::vector<cv::Rect> cheeks, features;
};

inline FaceRegions RegionsOf(const td::FaceLabel& l, const cv::Size& s) {
  FaceRegions out;
  const double d = std::hypot(l.pupils[1].x - l.pupils[0].x, l.pupils[1].y - l.pupils[0].y);
  const int side = std::max(6, (int)(0.22 * d));
  for (int eye : {15, 21}) {
    const td::Point e = l.points[eye];
    const td::Point m = std::abs(l.points[32].x - e.x) < std::abs(l.points[38].x - e.x) ? l.points[32]
                                                                                       : l.points[38];
    // Nearer the eye than the mouth and pulled toward the nose: the cheekbone.
    const td::Point n = l.points[26];
    const double cx = 0.45 * e.x + 0.3 * m.x + 0.25 * n.x, cy = 0.45 * e.y + 0.3 * m.y + 0.25 * n.y;
    out.cheeks.push_back(cv::Rect((int)cx - side / 2, (int)cy - side / 2, side, side) &
                         cv::Rect(0, 0, s.width, s.height));
  }
  out.features = {BoxOf(l, 12, 17, 0.05, s), BoxOf(l, 18, 23, 0.05, s), BoxOf(l, 0, 5, 0.05, s),
                  BoxOf(l, 6, 11, 0.05, s), BoxOf(l, 32, 43, 0.05, s)};
  return out;
}

}  // namespace smoothphotos
