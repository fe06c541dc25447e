// Synthetic faces for the classifier tests and benchmark, drawn on grey images that
// own exactly their plane (see tools/testsupport/GreyImage.h).
#pragma once

#include "facelib/landmarks/FcClassifier.h"
#include "tools/testsupport/GreyImage.h"

using orcada::testsupport::GreyImage;

// A simple face: lighter oval, dark eyes, a darker mouth bar.
inline void DrawFace(GreyImage& g, int ex1, int ey, int ex2) {
  const int d = ex2 - ex1, mx = (ex1 + ex2) / 2;
  g.fill([&](int x, int y) -> uint8_t {
    const double u = (x - mx) / (0.9 * d), v = (y - ey - 0.5 * d) / (1.3 * d);
    return u * u + v * v < 1 ? 180 : 90;
  });
  g.disc(ex1, ey, d / 10 + 1, 30);
  g.disc(ex2, ey, d / 10 + 1, 30);
  for (int x = mx - d / 3; x <= mx + d / 3; ++x)
    for (int y = ey + d; y < ey + d + d / 10 + 1; ++y) g.at(x, y) = 60;
}

inline FcFaceInput FaceAt(int x, int y, int w, int h, int e1x, int e1y, int e2x, int e2y,
                          uint32_t id) {
  FcFaceInput f{};
  f.size = sizeof f;
  f.x = x;
  f.y = y;
  f.w = w;
  f.h = h;
  f.eye1X = e1x;
  f.eye1Y = e1y;
  f.eye2X = e2x;
  f.eye2Y = e2y;
  f.id = id;
  return f;
}
