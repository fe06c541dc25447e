// Synthetic grey images for the classifier tests. Each image owns a buffer of exactly
// stride x height bytes on the C heap, so that the sanitizers see any read outside.
#pragma once

#include "facelib/landmarks/FcClassifier.h"

#include <cstdlib>
#include <cstring>
#include <functional>

struct GreyFixture {
  GT_IMAGE image{};
  uint8_t* pixels = nullptr;

  GreyFixture(int w, int h, uint8_t fill = 150) {
    pixels = static_cast<uint8_t*>(std::malloc((size_t)w * h));
    std::memset(pixels, fill, (size_t)w * h);
    image.format = GT_FORMAT_GRAY8;
    image.width = w;
    image.height = h;
    image.plane[0].stride = (uint32_t)w;
    image.plane[0].data = pixels;
  }
  ~GreyFixture() { std::free(pixels); }
  GreyFixture(const GreyFixture&) = delete;
  GreyFixture& operator=(const GreyFixture&) = delete;

  uint8_t& at(int x, int y) { return pixels[(size_t)y * image.width + x]; }
  void fill(const std::function<uint8_t(int, int)>& f) {
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) at(x, y) = f(x, y);
  }
  // A dark disc (an eye) of radius r around (cx, cy), clipped to the image.
  void disc(int cx, int cy, int r, uint8_t v) {
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if (x >= 0 && y >= 0 && x < image.width && y < image.height &&
            (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
          at(x, y) = v;
  }
};

// A simple face: lighter oval, dark eyes, a darker mouth bar.
inline void DrawFace(GreyFixture& g, int ex1, int ey, int ex2) {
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
