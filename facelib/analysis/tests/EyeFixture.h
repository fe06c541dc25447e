// Synthetic eyes for the eye search and eye analysis tests: a painted upright eye
// (skin, brow, almond-shaped opening with white sclera, a dark iris with a pupil and a
// small catch-light), placed in a YUV image of any of the readers' formats, turned by
// a quarter or flipped for the turned orientations.
#pragma once

#include "facelib/facora.h"
#include "tools/testsupport/PlaneImage.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace eyefix {

// One upright eye in eye-local pixels.
struct Eye {
  double cx, cy;        // iris centre
  double r;             // iris radius
  double openW = 2.5;   // half-width of the opening in radii
  double openH = 0.95;  // half-height of the opening in radii
  int skin = 170, sclera = 195, iris = 60, pupil = 25;
  bool brow = true;
  bool highlight = true;
};

// Luma of the eye at (x, y), or -1 outside the features (skin).
inline int EyeLuma(const Eye& e, double x, double y) {
  const double dx = x - e.cx, dy = y - e.cy;
  if (e.highlight && std::fabs(dx - e.r * 0.35) <= 2.0 && std::fabs(dy + e.r * 0.35) <= 2.0)
    return 255;
  const double ex = dx / (e.openW * e.r), ey = dy / (e.openH * e.r);
  const bool open = ex * ex + ey * ey <= 1.0;
  if (open) {
    const double d2 = dx * dx + dy * dy;
    if (d2 <= (e.r * 0.4) * (e.r * 0.4)) return e.pupil;
    if (d2 <= e.r * e.r) return e.iris;
    return e.sclera;
  }
  // Lashes along the upper edge of the opening.
  if (dy < 0 && ex * ex + ey * ey <= 1.25 && std::fabs(ex) < 0.9) return 60;
  if (e.brow && dy < -e.r * 2.4 && dy > -e.r * 3.2 && std::fabs(dx) < e.r * 3.0) return 95;
  return -1;
}

// How an upright picture lies in the image: 0 upright, 90 turned clockwise (its top
// at the right), -90 turned counter-clockwise (top at the left), 180 flipped top to
// bottom.
enum class Turn { None = 0, Cw = 90, Ccw = -90, Flip = 180 };

// A scene of eyes: upright picture coordinates (u, v) inside a side x side square
// at (ox, oy) of the image.
struct Placed {
  Eye eye;
  int ox, oy, side;
  Turn turn;
};

// Image pixel (x, y) -> the picture's upright coordinates of a placed square.
inline bool Upright(const Placed& p, int x, int y, double* u, double* v) {
  const int lx = x - p.ox, ly = y - p.oy;
  if (lx < 0 || ly < 0 || lx >= p.side || ly >= p.side) return false;
  *u = lx, *v = ly;
  switch (p.turn) {
    case Turn::None: break;
    case Turn::Cw: *u = ly, *v = p.side - 1 - lx; break;
    case Turn::Ccw: *u = p.side - 1 - ly, *v = lx; break;
    case Turn::Flip: *u = lx, *v = p.side - 1 - ly; break;
  }
  return true;
}

// Where an upright point of a placed square lies in the image.
inline void ToImage(const Placed& p, double u, double v, double* x, double* y) {
  *x = p.ox + u, *y = p.oy + v;
  switch (p.turn) {
    case Turn::None: break;
    case Turn::Cw: *x = p.ox + p.side - 1 - v, *y = p.oy + u; break;
    case Turn::Ccw: *x = p.ox + v, *y = p.oy + p.side - 1 - u; break;
    case Turn::Flip: *x = p.ox + u, *y = p.oy + p.side - 1 - v; break;
  }
}

inline int SceneLuma(const std::vector<Placed>& eyes, int x, int y, int skin) {
  for (const Placed& p : eyes) {
    double u, v;
    if (!Upright(p, x, y, &u, &v)) continue;
    const int l = EyeLuma(p.eye, u, v);
    return l < 0 ? p.eye.skin : l;
  }
  return skin;
}

// A w x h image of the format whose luma is luma(x, y) and whose chroma is 128.
inline orcada::testsupport::PlaneImage MakeImage(uint32_t format, int w, int h,
                                                 const std::function<int(int, int)>& luma) {
  return orcada::testsupport::PlaneImage(format, w, h, [&](int k, size_t i) -> uint8_t {
    if (k != 0) return 128;
    if (format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY) {
      const size_t row = i / (2 * (size_t)w), b = i % (2 * (size_t)w);
      const bool isLuma = format == GT_FORMAT_YUYV ? b % 2 == 0 : b % 2 == 1;
      return isLuma ? (uint8_t)luma((int)(b / 2), (int)row) : 128;
    }
    return (uint8_t)luma((int)(i % (size_t)w), (int)(i / (size_t)w));
  });
}

inline orcada::testsupport::PlaneImage MakeScene(uint32_t format, int w, int h,
                                                 const std::vector<Placed>& eyes, int skin = 175) {
  return MakeImage(format, w, h, [&](int x, int y) { return SceneLuma(eyes, x, y, skin); });
}

}  // namespace eyefix
