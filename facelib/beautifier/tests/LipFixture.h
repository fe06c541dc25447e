// Drawn mouths for the lip effects' tests: a beautifier bound to a painted image and
// work records whose landmark blocks hold an outer lip (32..43) and inner-lip slots
// (62..67) placed on ellipse arcs around a centre, turned by a multiple of 90 degrees.
#pragma once

#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <cmath>
#include <vector>

namespace liptest {

// A mouth: centre, half width, the outer heights above and below the corner line and
// the inner ones (equal inner heights of 0 make a closed mouth), turned by quarter
// turns clockwise on screen.
struct Mouth {
  double cx, cy, half, upper, lower, innerUpper = 0, innerLower = 0;
  int quarterTurns = 0;

  // A point of the upright mouth at offset (dx, dy) from the centre, turned.
  SFB_POINT At(double dx, double dy) const {
    for (int i = 0; i < ((quarterTurns % 4) + 4) % 4; ++i) {
      const double t = dx;
      dx = -dy;
      dy = t;
    }
    return {(int32_t)std::lround(cx + dx), (int32_t)std::lround(cy + dy)};
  }
  // Offset of the arc of height h (negative: above) at fraction u in -1..1 of the width.
  static double Arc(double h, double u) { return h * std::sqrt(std::max(0.0, 1 - u * u)); }

  void Place(SFB_POINT* lm) const {
    lm[32] = At(-half, 0);
    lm[38] = At(half, 0);
    for (int i = 0; i < 5; ++i) {  // 33..37 left to right, 39..43 right to left
      const double u = -1 + (i + 1) / 3.0;
      lm[33 + i] = At(u * half, -Arc(upper, u));
      lm[39 + i] = At(-u * half, Arc(lower, -u));
    }
    // Inner slots on the lines of the pairs (33, 42), (35, 41), (37, 40).
    const double us[3] = {-2 / 3.0, 0, 2 / 3.0};
    for (int i = 0; i < 3; ++i) {
      lm[62 + i] = At(us[i] * half, -Arc(innerUpper, us[i]));
      lm[65 + i] = At(us[i] * half, Arc(innerLower, us[i]));
    }
  }
};

struct LipBeautifier : BeautifierFixture {
  std::vector<FbWorkFace> work;
  std::vector<std::vector<SFB_POINT>> blocks;

  // A face in use with usable landmarks, two eye boxes and a full landmark block.
  FbWorkFace& Face(const Mouth& m, bool eyes = true) {
    blocks.emplace_back(SFB_KEYPOINT_SLOTS, SFB_POINT{0, 0});
    m.Place(blocks.back().data());
    FbWorkFace w{};
    w.face.size = sizeof(FbFace);
    w.face.id = (int32_t)work.size() + 1;
    if (eyes) {
      w.face.eye1 = {(int32_t)m.cx - 40, (int32_t)m.cy - 60, 20, 20};
      w.face.eye2 = {(int32_t)m.cx + 20, (int32_t)m.cy - 60, 20, 20};
    }
    w.inUse = 1;
    w.landmarksUsable = 1;
    w.isFace = 1;
    w.face.slotCount = SFB_KEYPOINT_SLOTS;
    work.push_back(w);
    for (size_t i = 0; i < work.size(); ++i) work[i].face.landmarks = blocks[i].data();
    return work.back();
  }
  void Bind(GT_IMAGE* image) {
    fb->bound = *image;
    fb->boundWidth = image->width;
    fb->boundHeight = image->height;
    fb->workingWidth = image->width;
    fb->workingHeight = image->height;
    for (int k = 0; k < 6; ++k) fb->scale[k] = 1024;
  }
  // Runs a section on the records, then unbinds.
  int32_t Run(int32_t (*section)(FbBeautifier*), GT_IMAGE* image) {
    Bind(image);
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    const int32_t rc = section(fb);
    fb->work = nullptr;
    fb->workCount = 0;
    fb->bound = GT_IMAGE{};
    return rc;
  }
};

// Skin with a little texture, so that sharpening has detail to raise.
inline YuvColour Skin(int x, int y) {
  const int t = ((x * 7 + y * 13) % 11) - 5;
  return {(uint8_t)(150 + t), 110, 160};
}

}  // namespace liptest
