// Landmark checks, the box filter and summed-area table, channel extraction, path
// tracing, connected components and the eye highlight search.
#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/retouch/FbBoxFilter.h"
#include "facelib/retouch/FbChannel.h"
#include "facelib/retouch/FbComponents.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbLandmarks.h"
#include "facelib/tests/TestHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Beautifier {
  CountingHeap h;
  FbBeautifier* fb = nullptr;
  Beautifier() {
    FbConfig c{};
    c.size = sizeof(FbConfig);
    EXPECT_EQ(FbBeautifierCreate(h.heap(), &c, &fb), SFB_OK);
  }
  ~Beautifier() {
    FbDestroy(fb);
    EXPECT_EQ(h.liveBlocks(), 0u);
  }
};

GT_IMAGE Grey(std::vector<uint8_t>& px, int w, int h) {
  px.resize((size_t)w * h);
  GT_IMAGE g{};
  g.format = GT_FORMAT_GRAY8;
  g.width = w;
  g.height = h;
  g.plane[0] = {(uint32_t)w, px.data()};
  return g;
}

// ---- landmark checks ----

// A level face whose landmarks pass every check.
struct Landmarks {
  SFB_POINT p[250] = {};
  FbFace face{};
  Landmarks() {
    const SFB_POINT eyes[12] = {{130, 100}, {120, 105}, {110, 105}, {100, 100}, {110, 95}, {120, 95},
                                {170, 100}, {180, 95},  {190, 95},  {200, 100}, {190, 105}, {180, 105}};
    for (int i = 0; i < 12; ++i) p[12 + i] = eyes[i];
    for (int i = 0; i < 12; ++i) p[i] = {100 + 9 * i, 80};
    for (int i = 24; i < 32; ++i) p[i] = {150, 110 + 5 * (i - 24)};
    for (int i = 32; i < 44; ++i) p[i] = {130 + 3 * (i - 32), 160 + (i % 3) * 5};
    for (int i = 44; i < 62; ++i) p[i] = {90 + 6 * (i - 44), 200};
    for (int i = 62; i < 68; ++i) p[i] = {140 + 4 * (i - 62), 166};
    face.size = sizeof(FbFace);
    face.box = {80, 60, 140, 160};
    face.eye1 = {105, 90, 20, 20};
    face.eye2 = {175, 90, 20, 20};
    face.landmarks = p;
    face.slotCount = 250;
  }
};

TEST(FbLandmarks, UprightTurnsAboutTheBoxCentre) {
  CountingHeap h;
  Landmarks L;
  SFB_POINT* up = nullptr;
  // Second eye 70 pixels right of the first: angle 0, nothing moves.
  ASSERT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_OK);
  for (int i = 0; i < 62; ++i) EXPECT_TRUE(up[i].x == L.p[i].x && up[i].y == L.p[i].y) << i;
  h.heap()->ops->free(h.heap(), up);
  // Second eye straight below the first: 90 degrees, so a point 10 right of the
  // centre (150, 140) goes to 10 above it.
  L.face.eye2 = {105, 150, 20, 20};
  L.p[0] = {160, 140};
  ASSERT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_OK);
  EXPECT_EQ(up[0].x, 150);
  EXPECT_EQ(up[0].y, 130);
  h.heap()->ops->free(h.heap(), up);
  // Without eye boxes the roll is the angle.
  L.face.eye1 = L.face.eye2 = FbBox{0, 0, 0, 0};
  L.face.roll = 90;
  ASSERT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_OK);
  EXPECT_EQ(up[0].x, 150);
  EXPECT_EQ(up[0].y, 130);
  h.heap()->ops->free(h.heap(), up);
  // Refusals.
  L.face.slotCount = 0;
  EXPECT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_ERR_BAD_ARGUMENT);
  L.face.slotCount = 61;
  EXPECT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_ERR_BAD_ARGUMENT);
  L.face.slotCount = 250;
  h.failAt = h.allocations;
  EXPECT_EQ(FbUprightLandmarks(h.heap(), &L.face, &up), SFB_ERR_NO_MEMORY);
  EXPECT_EQ(h.liveBlocks(), 0u);
}

TEST(FbLandmarks, Checks) {
  Landmarks good;
  EXPECT_EQ(FbCheckLandmarksInImage(good.p, 300, 300), 1);
  EXPECT_EQ(FbCheckEyeLandmarkOrder(good.p), 1);
  EXPECT_EQ(FbCheckMouthBelowEyes(good.p), 1);
  struct Case {
    const char* what;
    void (*change)(SFB_POINT*);
    int inImage, order, mouth;
  };
  const Case cases[] = {
      {"lip point at x = width", [](SFB_POINT* p) { p[35].x = 300; }, 0, 1, 1},
      {"inner lip point below the image", [](SFB_POINT* p) { p[64].y = 300; }, 0, 1, 1},
      {"x13 = x14", [](SFB_POINT* p) { p[13].x = p[14].x; }, 1, 0, 1},
      {"upper lid below lower lid", [](SFB_POINT* p) { p[19].y = 106; }, 1, 0, 1},
      {"eyes overlap", [](SFB_POINT* p) { p[19].x = 125; p[18].x = 124; }, 1, 0, 1},
      {"lip point level with an eye point", [](SFB_POINT* p) { p[40].y = 105; }, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Landmarks L;
    c.change(L.p);
    EXPECT_EQ(FbCheckLandmarksInImage(L.p, 300, 300), c.inImage) << c.what;
    EXPECT_EQ(FbCheckEyeLandmarkOrder(L.p), c.order) << c.what;
    EXPECT_EQ(FbCheckMouthBelowEyes(L.p), c.mouth) << c.what;
  }
  // A fit of all zeros counts as no fit; one point with both coordinates set is a fit.
  SFB_POINT z[68] = {};
  for (int i = 62; i < 68; ++i) z[i] = {5, 5};
  EXPECT_EQ(FbCheckLandmarksInImage(z, 100, 100), 0);
  z[5] = {3, 0};
  EXPECT_EQ(FbCheckLandmarksInImage(z, 100, 100), 0);
  z[5] = {3, 7};
  EXPECT_EQ(FbCheckLandmarksInImage(z, 100, 100), 1);
  EXPECT_EQ(FbCheckLandmarksInImage(nullptr, 100, 100), 0);
  // Eye points above row 0 and a lip point at row 0.
  SFB_POINT m[62] = {};
  for (int i = 12; i < 24; ++i) m[i] = {i, -5};
  for (int i = 32; i < 44; ++i) m[i] = {i, 3};
  EXPECT_EQ(FbCheckMouthBelowEyes(m), 1);
  m[33].y = 0;
  EXPECT_EQ(FbCheckMouthBelowEyes(m), 0);
}

TEST(FbLandmarks, ContourBox) {
  Beautifier b;
  FbFaceAnalysis record{};
  record.id = 7;
  FbFaceContour& g = record.contour;
  g.refWidth = 100;
  g.refHeight = 100;
  g.centreX = 50;
  g.centreY = 50;
  const int corners[4][2] = {{13, 40}, {30, 41}, {20, 90}, {25, 60}};
  for (int i = 0; i < 4; ++i) g.corner[i][0] = corners[i][0], g.corner[i][1] = corners[i][1];
  g.valid = 1;
  b.fb->analyses = &record;
  b.fb->analysisCount = 1;
  b.fb->boundWidth = 200;
  b.fb->boundHeight = 80;
  FbFace face{};
  face.id = 7;
  face.box = {0, 0, 100, 100};  // same box: no rescaling
  int32_t out[4];
  FbFaceContourBox(b.fb, 0, 0, &face, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{13, 40, 18, 40}));  // clipped at row 79
  FbFaceContourBox(b.fb, 1024, 0, &face, out);  // 4-pixel steps: 13..30 -> 12..32
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[2], 21);
  // Twice the box: corners move away from the new centre (100, 100) twice as far.
  face.box = {0, 0, 200, 200};
  FbFaceContourBox(b.fb, 0, 0, &face, out);
  EXPECT_EQ(out[0], 26);
  EXPECT_EQ(out[1], 80);
  EXPECT_EQ(out[3], 79 - 80 + 1);  // the contour lies wholly below the bound image
  face.id = 8;
  FbFaceContourBox(b.fb, 0, 0, &face, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{0, 0, 0, 0}));
  // Scaling by hand: halves round away from zero.
  FbFaceContour dst{};
  dst.refWidth = 150;
  dst.refHeight = 50;
  dst.centreX = 10;
  dst.centreY = 10;
  g.leftOffset = 3;
  g.rightOffset = -3;
  FbScaleFaceGeometry(&g, &dst);
  EXPECT_EQ(dst.leftOffset, 5);    // 4.5 -> 5
  EXPECT_EQ(dst.rightOffset, -2);  // -1.5 -> -2
  EXPECT_EQ(dst.corner[0][0], 10 + (13 - 50) * 3 / 2 - 1);  // -55.5 -> -56
  EXPECT_EQ(dst.valid, 1u);
  b.fb->analyses = nullptr;
  b.fb->analysisCount = 0;
}

// ---- box filter ----

// The filtered value of (c, r) by the clipped-window rule, summed directly.
uint8_t Reference(const std::vector<uint8_t>& src, int w, int h, int c, int r, uint32_t n) {
  const int64_t half = n >> 1, win = 2 * half + 1;
  const int64_t top = std::max<int64_t>(0, r - half), bottom = std::min<int64_t>(h - 1, r + half);
  const int64_t left = std::max<int64_t>(0, c - half), right = std::min<int64_t>(w - 1, c + half);
  uint32_t s = 0;
  for (int64_t y = top; y <= bottom; ++y)
    for (int64_t x = left; x <= right; ++x) s += src[y * w + x];
  const int64_t rows = bottom - top + 1, cols = right - left + 1;
  if (c < half || c > w - 1 - half) return (uint8_t)(s / (rows * cols));
  if (rows < win) return (uint8_t)(((uint64_t)s * ((1u << 20) / (rows * win))) >> 20);
  const uint32_t R = (uint32_t)((((1u << 21) / (win * win)) + 1) >> 1);
  return (uint8_t)std::min<uint64_t>(((uint64_t)s * R) >> 20, 255);
}

TEST(FbBoxFilter, WorkedValues) {
  Beautifier b;
  std::vector<uint8_t> px;
  GT_IMAGE img = Grey(px, 20, 12);
  std::fill(px.begin(), px.end(), 200);
  ASSERT_EQ(FbBoxFilter(b.fb, &img, nullptr, 5, 1), SFB_OK);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(px[y * 20 + x], (x < 2 || x > 17) ? 200 : 199) << x << "," << y;
  std::fill(px.begin(), px.end(), 200);
  ASSERT_EQ(FbBoxFilter(b.fb, &img, nullptr, 7, 1), SFB_OK);
  EXPECT_EQ(px[6 * 20 + 10], 200);
  // A white column 0 on black, window 3.
  std::fill(px.begin(), px.end(), 0);
  for (int y = 0; y < 12; ++y) px[y * 20] = 255;
  ASSERT_EQ(FbBoxFilter(b.fb, &img, nullptr, 3, 1), SFB_OK);
  EXPECT_EQ(px[5 * 20 + 0], 127);
  EXPECT_EQ(px[5 * 20 + 1], 84);
  EXPECT_EQ(px[5 * 20 + 2], 0);
}

TEST(FbBoxFilter, WindowsPassesAndRectangles) {
  Beautifier b;
  std::mt19937 rng(11);
  std::vector<uint8_t> orig(24 * 17);
  for (auto& v : orig) v = (uint8_t)rng();
  auto run = [&](const int32_t* rect, uint32_t n, int passes, int32_t* rc) {
    std::vector<uint8_t> px = orig;
    GT_IMAGE img = Grey(px, 24, 17);
    *rc = FbBoxFilter(b.fb, &img, rect, n, passes);
    return px;
  };
  int32_t rc;
  for (uint32_t n : {0u, 1u}) {
    EXPECT_EQ(run(nullptr, n, 3, &rc), orig);
    EXPECT_EQ(rc, SFB_OK);
  }
  const long before = b.h.allocations;
  EXPECT_EQ(run(nullptr, 9, 0, &rc), orig);
  EXPECT_EQ(b.h.allocations, before);  // passes 0: nothing allocated
  EXPECT_EQ(run(nullptr, 2, 1, &rc), run(nullptr, 3, 1, &rc));
  EXPECT_EQ(run(nullptr, 4, 2, &rc), run(nullptr, 5, 2, &rc));
  const int32_t whole[4] = {0, 0, 24, 17};
  EXPECT_EQ(run(whole, 5, 2, &rc), run(nullptr, 5, 2, &rc));
  // A rectangle in the middle: outside untouched, inside as a whole-image pass.
  const int32_t mid[4] = {6, 4, 9, 7};
  const std::vector<uint8_t> part = run(mid, 5, 1, &rc), full = run(nullptr, 5, 1, &rc);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool in = x >= 6 && x < 15 && y >= 4 && y < 11;
      EXPECT_EQ(part[y * 24 + x], in ? full[y * 24 + x] : orig[y * 24 + x]) << x << "," << y;
    }
  // Ending one past the image: refused, nothing written.
  const int32_t past[4] = {4, 0, 21, 5};
  EXPECT_EQ(run(past, 5, 1, &rc), orig);
  EXPECT_EQ(rc, SFB_ERR_BAD_ARGUMENT);
  // No band: -3 with the first pass kept.
  std::vector<uint8_t> px = orig;
  GT_IMAGE img = Grey(px, 24, 17);
  b.h.failAt = b.h.allocations + 1;
  EXPECT_EQ(FbBoxFilter(b.fb, &img, nullptr, 5, 2), SFB_ERR_NO_MEMORY);
  b.h.failAt = -1;
  EXPECT_EQ(px, run(nullptr, 5, 1, &rc));
}

// Every pixel follows the clipped-window rule, also for rectangles that start
// before the image and windows larger than it; pixels outside the rectangle (or the
// image) are never written.
TEST(FbBoxFilter, MatchesTheClippedWindowEverywhere) {
  Beautifier b;
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = 1 + rng() % 40, h = 1 + rng() % 30;
    std::vector<uint8_t> src((size_t)w * h);
    for (auto& v : src) v = (uint8_t)rng();
    const uint32_t n = trial % 7 == 0 ? 1000000 : rng() % (2 * std::max(w, h) + 4);
    int32_t rect[4] = {(int32_t)(rng() % (w + 8)) - 8, (int32_t)(rng() % (h + 8)) - 8, 0, 0};
    rect[2] = (int32_t)(rng() % (w - std::max(rect[0], 0) + 1)) + std::max(-rect[0], 0);
    rect[3] = (int32_t)(rng() % (h - std::max(rect[1], 0) + 1)) + std::max(-rect[1], 0);
    const bool useRect = trial % 3 != 0;
    // A guard band around the plane shows any write outside it.
    std::vector<uint8_t> buf(src.size() + 64, 0x5A);
    std::copy(src.begin(), src.end(), buf.begin() + 32);
    GT_IMAGE img{};
    img.format = GT_FORMAT_GRAY8;
    img.width = w;
    img.height = h;
    img.plane[0] = {(uint32_t)w, buf.data() + 32};
    ASSERT_EQ(FbBoxFilter(b.fb, &img, useRect ? rect : nullptr, n, 1), SFB_OK) << trial;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(buf[i] == 0x5A && buf[buf.size() - 1 - i] == 0x5A);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = !useRect || (x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] &&
                                     y < rect[1] + rect[3]);
        const uint8_t want = !in || n <= 1 ? src[y * w + x] : Reference(src, w, h, x, y, n);
        ASSERT_EQ(buf[32 + y * w + x], want) << "trial " << trial << " at " << x << "," << y;
      }
  }
}

TEST(FbIntegralImage, TwoByTwo) {
  const uint8_t plane[3 * 4] = {9, 9, 9, 9, 9, 1, 2, 9, 9, 3, 4, 9};
  const int32_t rect[4] = {1, 1, 2, 2};
  uint32_t out[9];
  FbIntegralImage(4, plane, rect, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 9), (std::vector<uint32_t>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
}

// ---- channel extraction ----

struct Yuv {
  std::vector<uint8_t> y, u, v;
  GT_IMAGE img{};
  Yuv(uint32_t format, int w, int h) {
    img.format = format;
    img.width = w;
    img.height = h;
    const bool packed = format == GT_FORMAT_YUYV || format == GT_FORMAT_UYVY;
    y.resize((size_t)(packed ? 2 * w : w) * h);
    for (size_t i = 0; i < y.size(); ++i) y[i] = (uint8_t)(i * 7 + i / 13);
    img.plane[0] = {(uint32_t)(packed ? 2 * w : w), y.data()};
    if (packed) return;
    int cw = w, ch = h;
    if (format == GT_FORMAT_YUV422_PLANAR) cw = w / 2;
    if (format == GT_FORMAT_YUV420_PLANAR) cw = w / 2, ch = h / 2;
    if (format == GT_FORMAT_NV12 || format == GT_FORMAT_NV21) cw = w, ch = h / 2;
    u.resize((size_t)cw * ch);
    v.resize((size_t)cw * ch);
    for (size_t i = 0; i < u.size(); ++i) u[i] = (uint8_t)(i * 3 + 1), v[i] = (uint8_t)(i * 5 + 2);
    img.plane[1] = {(uint32_t)cw, u.data()};
    if (format != GT_FORMAT_NV12 && format != GT_FORMAT_NV21) img.plane[2] = {(uint32_t)cw, v.data()};
  }
};

TEST(SfbExtractChannel, Formats) {
  std::vector<uint8_t> out;
  {
    Yuv s(GT_FORMAT_YUV420_PLANAR, 640, 480);
    GT_IMAGE d = Grey(out, 320, 240);
    SfbExtractChannel(&s.img, 0, nullptr, &d);
    for (int j : {0, 1, 100, 239})
      for (int i : {0, 3, 319}) EXPECT_EQ(out[j * 320 + i], s.y[(2 * j) * 640 + 2 * i]);
    SfbExtractChannel(&s.img, 2, nullptr, &d);
    for (int j : {0, 1, 100, 239})
      for (int i : {0, 3, 319}) EXPECT_EQ(out[j * 320 + i], s.v[j * 320 + i]);
    // 101 columns into 50: step 2, the last column is never sampled.
    GT_IMAGE n = Grey(out, 50, 10);
    const int32_t rect[4] = {10, 20, 101, 10};
    SfbExtractChannel(&s.img, 0, rect, &n);
    EXPECT_EQ(out[49], s.y[20 * 640 + 10 + 98]);
    EXPECT_EQ(out[9 * 50 + 1], s.y[29 * 640 + 12]);
  }
  {
    // Packed: the Cb of the pair of pixels 2 and 3 is byte 4 of the row.
    Yuv s(GT_FORMAT_UYVY, 16, 4);
    GT_IMAGE d = Grey(out, 4, 2);
    const int32_t rect[4] = {3, 1, 8, 2};
    SfbExtractChannel(&s.img, 1, rect, &d);
    EXPECT_EQ(out[0], s.y[32 + 4]);
    EXPECT_EQ(out[1], s.y[32 + 8]);  // pixel 5: the pair of 4 and 5
    SfbExtractChannel(&s.img, 0, rect, &d);
    EXPECT_EQ(out[0], s.y[32 + 7]);
    Yuv t(GT_FORMAT_YUYV, 16, 4);
    SfbExtractChannel(&t.img, 2, rect, &d);
    EXPECT_EQ(out[0], t.y[32 + 4 + 3]);
  }
  {
    Yuv s(GT_FORMAT_NV21, 16, 8);
    GT_IMAGE d = Grey(out, 4, 2);
    const int32_t rect[4] = {5, 2, 8, 4};
    SfbExtractChannel(&s.img, 1, rect, &d);  // NV21: Cb is the second byte of the pair
    EXPECT_EQ(out[0], s.u[1 * 16 + 4 + 1]);
    EXPECT_EQ(out[4 + 1], s.u[2 * 16 + 6 + 1]);
    s.img.format = GT_FORMAT_NV12;
    SfbExtractChannel(&s.img, 1, rect, &d);
    EXPECT_EQ(out[0], s.u[1 * 16 + 4]);
    Yuv q(GT_FORMAT_YUV422_PLANAR, 16, 8);
    SfbExtractChannel(&q.img, 1, rect, &d);
    EXPECT_EQ(out[0], q.u[2 * 8 + 2]);
    EXPECT_EQ(out[4 + 1], q.u[4 * 8 + 2 + 1]);
    Yuv p(GT_FORMAT_YUV444_PLANAR, 16, 8);
    SfbExtractChannel(&p.img, 2, rect, &d);
    EXPECT_EQ(out[4 + 1], p.v[4 * 16 + 7]);
  }
  // A grey source is not an input: the destination stays as it was.
  std::vector<uint8_t> src;
  GT_IMAGE g = Grey(src, 8, 8);
  GT_IMAGE d = Grey(out, 4, 4);
  std::fill(out.begin(), out.end(), 77);
  SfbExtractChannel(&g, 0, nullptr, &d);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 77; }));
}

// ---- path tracing ----

TEST(FbTracePaths, FlatMapsAndValleys) {
  std::vector<uint8_t> px;
  GT_IMAGE map = Grey(px, 9, 6);
  std::fill(px.begin(), px.end(), 50);
  std::vector<int32_t> path(9, -1);
  // Flat: ties climb one row per column toward row 0 (min, max-high) or descend
  // toward the last row (max-low).
  FbTraceMinPath(&map, 4, 3, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{0, 0, 1, 2, 3, 2, 1, 0, 0}));
  FbTraceMaxPathHigh(&map, 4, 3, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{0, 0, 1, 2, 3, 2, 1, 0, 0}));
  FbTraceMaxPathLow(&map, 4, 3, 6, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{5, 5, 5, 4, 3, 4, 5, 5, 5}));
  // x1 = x0: only the leftward part and the trailing fill.
  FbTraceMaxPathLow(&map, 4, 1, 4, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{5, 4, 3, 2, 1, 1, 1, 1, 1}));
  // A dark valley on row 4 with one dip on row 5 at column 6; a ridge on row 1.
  for (int x = 0; x < 9; ++x) px[4 * 9 + x] = 10, px[1 * 9 + x] = 200;
  px[5 * 9 + 6] = 5;
  px[2 * 9 + 2] = 220;
  FbTraceMinPath(&map, 0, 4, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{4, 4, 4, 4, 4, 4, 5, 4, 4}));
  FbTraceMaxPathHigh(&map, 8, 1, 8, path.data());
  EXPECT_EQ(path, (std::vector<int32_t>{1, 1, 2, 1, 1, 1, 1, 1, 1}));
}

// ---- components and the eye highlight ----

struct Components {
  FbComponentLink head;
  FbHeap* heap;
  explicit Components(FbHeap* h) : heap(h) { FbComponentListInit(&head); }
  ~Components() { FbReleaseComponents(heap, &head); }
  std::vector<FbComponent*> list() {
    std::vector<FbComponent*> v;
    for (FbComponentLink* l = head.next; l != &head; l = l->next) v.push_back(FbComponentOf(l));
    return v;
  }
};

GT_IMAGE FromRows(std::vector<uint8_t>& px, const std::vector<std::string>& rows) {
  GT_IMAGE g = Grey(px, (int)rows[0].size(), (int)rows.size());
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[0].size(); ++x) px[y * rows[0].size() + x] = rows[y][x] == '#' ? 1 : 0;
  return g;
}

TEST(FbFindComponents, LabelsMergesAndCloses) {
  Beautifier b;
  std::vector<uint8_t> px;
  {
    GT_IMAGE g = FromRows(px, {"....", "...."});
    Components c(b.h.heap());
    EXPECT_EQ(FbFindComponents(b.fb, &g, &c.head, nullptr, 1), SFB_PARTIAL);
    EXPECT_TRUE(c.list().empty());
    const int32_t bad[4] = {2, 0, 1, 1};
    EXPECT_EQ(FbFindComponents(b.fb, &g, &c.head, bad, 1), SFB_ERR_BAD_ARGUMENT);
  }
  {
    // Diagonal neighbours are one component; a U whose arms meet lower down is one.
    GT_IMAGE g = FromRows(px, {"#.......",
                               ".#..#..#",
                               "....#..#",
                               "#...#..#",
                               "....####"});
    Components c(b.h.heap());
    ASSERT_EQ(FbFindComponents(b.fb, &g, &c.head, nullptr, 1), SFB_OK);
    const auto list = c.list();
    ASSERT_EQ(list.size(), 3u);
    // Closed in the order their components ended: the diagonal pair, the lone pixel,
    // then the U.
    EXPECT_EQ(list[0]->count, 2u);
    EXPECT_EQ(list[0]->x2, 1);
    EXPECT_EQ(list[1]->count, 1u);
    EXPECT_EQ(list[1]->y1, 3);
    const FbComponent* u = list[2];
    EXPECT_EQ(u->count, 10u);
    EXPECT_EQ(std::vector<int32_t>({u->x1, u->y1, u->x2, u->y2}), (std::vector<int32_t>{4, 1, 7, 4}));
    EXPECT_EQ(u->seedX, 7);
    EXPECT_EQ(u->seedY, 4);
    EXPECT_EQ(u->pixels[0], 7);  // the flood fill starts at the seed
    EXPECT_EQ(u->pixels[1], 4);
    // Mask of the U's box: 3 its pixels, 2 other pixels next to it, 0 the rest.
    const std::string want = "3223" "3223" "3223" "3333";
    std::string got;
    for (int i = 0; i < 16; ++i) got += (char)('0' + u->mask[i]);
    EXPECT_EQ(got, want);
  }
  {
    // A rectangle of one column: the pixels of the value elsewhere do not count.
    GT_IMAGE g = FromRows(px, {"#.#", "#.#", "..#"});
    Components c(b.h.heap());
    const int32_t col[4] = {2, 0, 2, 2};
    ASSERT_EQ(FbFindComponents(b.fb, &g, &c.head, col, 1), SFB_OK);
    ASSERT_EQ(c.list().size(), 1u);
    EXPECT_EQ(c.list()[0]->count, 3u);
    EXPECT_EQ(c.list()[0]->x1, 2);
  }
  {
    // Out of memory at every allocation: -3 and nothing left behind but what the
    // output list holds.
    GT_IMAGE g = FromRows(px, {"#.#.#", ".....", "#.#.#"});
    for (long fail = 0; fail < 30; ++fail) {
      Components c(b.h.heap());
      b.h.failAt = b.h.allocations + fail;
      const int32_t rc = FbFindComponents(b.fb, &g, &c.head, nullptr, 1);
      b.h.failAt = -1;
      if (rc == SFB_OK) {
        EXPECT_EQ(c.list().size(), 6u);
        break;
      }
      EXPECT_EQ(rc, SFB_ERR_NO_MEMORY);
    }
  }
}

TEST(FbFindEyeHighlight, Cases) {
  Beautifier b;
  std::vector<uint8_t> px;
  GT_IMAGE img = Grey(px, 64, 48);
  struct Case {
    const char* what;
    int rectSide, blobSide, level;
    int32_t rc;
  };
  const Case cases[] = {
      {"level 241", 30, 2, 241, SFB_OK},
      {"level 240 is dim", 30, 2, 240, SFB_ERR_FAILED},
      {"10 x 10 in 30 x 30", 30, 10, 255, SFB_ERR_FAILED},
      {"10 x 10 in 32 x 32", 32, 10, 255, SFB_OK},
  };
  for (const Case& c : cases) {
    std::fill(px.begin(), px.end(), 90);
    for (int y = 0; y < c.blobSide; ++y)
      for (int x = 0; x < c.blobSide; ++x) px[(12 + y) * 64 + 20 + x] = (uint8_t)c.level;
    const int32_t rect[4] = {5, 3, c.rectSide, c.rectSide};
    SFB_POINT p{-1, -1};
    EXPECT_EQ(FbFindEyeHighlight(b.fb, &img, rect, &p), c.rc) << c.what;
    if (c.rc == SFB_OK) {
      EXPECT_EQ(p.x, 20 + (c.blobSide + 1) / 2) << c.what;
      EXPECT_EQ(p.y, 12 + (c.blobSide + 1) / 2) << c.what;
    } else {
      EXPECT_EQ(p.x, -1) << c.what;
    }
  }
  // One-pixel blob at (x1, y1) of the rectangle: the point is one right and one below.
  std::fill(px.begin(), px.end(), 90);
  px[10 * 64 + 10] = 250;
  px[11 * 64 + 30] = 250;  // the same area, later in raster order
  const int32_t rect[4] = {4, 6, 40, 30};
  SFB_POINT p{};
  ASSERT_EQ(FbFindEyeHighlight(b.fb, &img, rect, &p), SFB_OK);
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 11);
  const int32_t empty[4] = {4, 6, 0, 30};
  EXPECT_EQ(FbFindEyeHighlight(b.fb, &img, empty, &p), SFB_ERR_FAILED);
  // A rectangle partly outside the image is searched where it overlaps it.
  const int32_t off[4] = {-20, -20, 40, 40};
  px[3 * 64 + 2] = 255;
  ASSERT_EQ(FbFindEyeHighlight(b.fb, &img, off, &p), SFB_OK);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
}

}  // namespace
