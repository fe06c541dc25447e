// Teeth whitening: the curves and their mix with the strength, the nearest and cell
// rules of the blend in every layout, the mouth plan and its image checks, the
// weight map, and the section on drawn faces (alone and through the apply entry).
#include "facelib/beautifier/FbTeethWhitening.h"

#include "facelib/analysis/FbLipContour.h"
#include "facelib/analysis/FbMouth.h"
#include "facelib/analysis/tests/MouthFixture.h"
#include "facelib/beautifier/FbApply.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/FbPixelRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace mouthtest;
using orcada::testsupport::PlaneImage;

// ---- the curves ----

TEST(FbTeethCurves, GivenRowsDifferenceRangesAndShape) {
  // input, Y, Cb, Cr
  const int rows[][4] = {{0, 0, 0, 0},         {16, 6, 19, 16},      {48, 46, 56, 48},
                         {80, 105, 95, 81},    {112, 164, 129, 112}, {128, 189, 133, 123},
                         {144, 209, 144, 132}, {160, 224, 160, 145}, {192, 243, 193, 183},
                         {240, 254, 240, 239}};
  for (const auto& r : rows)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(FbTeethCurves[c][r[0]], r[c + 1]) << c << " " << r[0];
  const int lo[3] = {-11, 0, -15}, hi[3] = {65, 20, 1};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      const int d = FbTeethCurves[c][i] - i;
      EXPECT_GE(d, lo[c]) << c << " " << i;
      EXPECT_LE(d, hi[c]) << c << " " << i;
      if (i > 0) {
        EXPECT_GE(FbTeethCurves[c][i], FbTeethCurves[c][i - 1]) << c << " " << i;
      }
    }
  // The shapes: Y darker at the bottom and lifted from 64 to 240; Cr lowered above 128.
  for (int i = 1; i < 40; ++i) EXPECT_LE(FbTeethCurves[0][i], i) << i;
  for (int i = 64; i <= 240; ++i) EXPECT_GT(FbTeethCurves[0][i], i) << i;
  for (int i = 129; i <= 240; ++i) EXPECT_LT(FbTeethCurves[2][i], i) << i;
}

TEST(FbTeethMixCurves, StrengthMovesFromIdentityToTheTables) {
  uint8_t none[3][256], one[3][256], full[3][256], over[3][256];
  FbTeethMixCurves(0, none);
  FbTeethMixCurves(1, one);
  FbTeethMixCurves(255, full);
  FbTeethMixCurves(1000, over);
  EXPECT_EQ(std::memcmp(full, over, sizeof full), 0);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      const int T = FbTeethCurves[c][i];
      EXPECT_EQ(none[c][i], i);
      // Strength 1: identity where the table lies above, one below where it lies below.
      EXPECT_EQ(one[c][i], T < i ? i - 1 : i) << c << " " << i;
      // Full strength lies within one level of the table, on the identity's side.
      EXPECT_LE(std::abs(full[c][i] - T), 1) << c << " " << i;
      EXPECT_LE(std::abs(full[c][i] - i), std::abs(T - i)) << c << " " << i;
    }
  // Stronger never moves a value less far from the identity.
  uint8_t prev[3][256];
  FbTeethMixCurves(1, prev);
  for (uint32_t s = 2; s <= 255; ++s) {
    uint8_t cur[3][256];
    FbTeethMixCurves(s, cur);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_GE(std::abs(cur[c][i] - i), std::abs(prev[c][i] - i));
    std::memcpy(prev, cur, sizeof cur);
  }
}

// ---- the blend rules ----

// Sample of channel c at plane position (sx, sy) (chroma positions for chroma).
uint8_t& SampleAt(GT_IMAGE& im, int c, int sx, int sy) {
  const FbFormatInfo* f = FbFormatInfoOf(im.format);
  const FbSampleAt& s = c == 0 ? f->luma : c == 1 ? f->cb : f->cr;
  return im.plane[s.plane]
      .data[(size_t)sy * im.plane[s.plane].stride + (size_t)sx * s.step + s.offset];
}

int Expected(int v, int target, int w) {
  const int d = (target - v) * w;
  return v + (d >= 0 ? d / 256 : -((-d + 255) / 256));  // floor division
}

std::vector<uint8_t> Pattern(int mw, int mh) {
  std::vector<uint8_t> m((size_t)mw * mh);
  for (int j = 0; j < mh; ++j)
    for (int i = 0; i < mw; ++i) m[(size_t)j * mw + i] = (uint8_t)((i * 37 + j * 11 + 3) % 256);
  return m;
}

constexpr uint32_t kPlanar[] = {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR,
                                GT_FORMAT_YUV420_PLANAR};

TEST(FbTeethBlendNearest, EachSampleReadsItsMaskPosition) {
  // An odd rectangle at an odd place, the mask its own size: luma reads the mask 1:1
  // over the even-aligned rectangle, half-size chroma every second mask column or row.
  const int W = 40, H = 30;
  const int32_t rect[4] = {5, 3, 20, 13};
  const std::vector<uint8_t> mask = Pattern(20, 13);
  uint8_t bright[256];
  std::fill(bright, bright + 256, 255);
  for (uint32_t format : kPlanar) {
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(::testing::Message() << std::hex << format << " channel " << c);
      PlaneImage im(format, W, H, [](int k, size_t) { return (uint8_t)(60 + 40 * k); });
      const PlaneImage before(format, W, H, [](int k, size_t) { return (uint8_t)(60 + 40 * k); });
      ASSERT_EQ(FbTeethBlendNearest((uint8_t)c, &im.image, rect, bright, mask.data(), 20, 13), 0);
      const FbFormatInfo* f = FbFormatInfoOf(format);
      const int xs = c ? f->xShift : 0, ys = c ? f->yShift : 0;
      const int x0 = xs ? rect[0] >> 1 : rect[0] & ~1, y0 = ys ? rect[1] >> 1 : rect[1] & ~1;
      const int cols = xs ? rect[2] >> 1 : rect[2] & ~1, rows = ys ? rect[3] >> 1 : rect[3] & ~1;
      const int v = 60 + 40 * c;
      for (int sy = 0; sy < H >> ys; ++sy)
        for (int sx = 0; sx < W >> xs; ++sx) {
          const int i = sx - x0, j = sy - y0;
          int want = v;
          if (i >= 0 && i < cols && j >= 0 && j < rows)
            want = Expected(v, 255, mask[(size_t)(j << ys) * 20 + (i << xs)]);
          ASSERT_EQ(SampleAt(im.image, c, sx, sy), want) << sx << "," << sy;
        }
      // The other channels are untouched.
      for (int k = 0; k < 3; ++k)
        if (k != c) {
          EXPECT_TRUE(im.planes[k] == before.planes[k]);
        }
    }
  }
}

// The weight the cell rule gives sample (c, r) of a cell qx x qy whose corners are
// m00, m01 (right), m10 (below), m11: the exact bilinear value, floored.
int CellWeight(int qx, int qy, int c, int r, int m00, int m01, int m10, int m11) {
  const int num = qx * qy * m00 + c * qy * (m01 - m00) + r * qx * (m10 - m00) +
                  c * r * ((m11 - m10) - (m01 - m00));
  return num / (qx * qy);
}

TEST(FbTeethBlendBilinear, CellsInterpolateTheirCorners) {
  const int mw = 5, mh = 4;
  const std::vector<uint8_t> mask = Pattern(mw, mh);
  auto M = [&](int i, int j) { return (int)mask[(size_t)j * mw + i]; };
  uint8_t bright[256];
  std::fill(bright, bright + 256, 255);
  for (int p : {2, 4}) {
    // One column and one row more than the cells cover: they stay untouched.
    const int32_t rect[4] = {6, 4, mw * p + 1, mh * p + 1};
    const int W = rect[0] + rect[2] + 3, H = rect[1] + rect[3] + 3;
    for (uint32_t format : kPlanar)
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(::testing::Message()
                     << "p " << p << " " << std::hex << format << " channel " << c);
        PlaneImage im(format, W, H, [](int, size_t) { return (uint8_t)50; });
        ASSERT_EQ(FbTeethBlendBilinear((uint8_t)c, &im.image, rect, bright, mask.data(), mw, mh),
                  0);
        const FbFormatInfo* f = FbFormatInfoOf(format);
        const int xs = c ? f->xShift : 0, ys = c ? f->yShift : 0;
        const int qx = p >> xs, qy = p >> ys, x0 = rect[0] >> xs, y0 = rect[1] >> ys;
        for (int sy = 0; sy < H >> ys; ++sy)
          for (int sx = 0; sx < W >> xs; ++sx) {
            const int X = sx - x0, Y = sy - y0;
            int want = 50;
            if (X >= 0 && X < mw * qx && Y >= 0 && Y < mh * qy) {
              const int i = X / qx, j = Y / qy, r0 = std::min(j, mh - 2);
              const int i1 = std::min(i + 1, mw - 1);
              const int w =
                  CellWeight(qx, qy, X % qx, Y % qy, M(i, r0), i1 > i ? M(i1, r0) : M(i, r0),
                             M(i, r0 + 1), i1 > i ? M(i1, r0 + 1) : M(i, r0 + 1));
              want = Expected(50, 255, w);
            }
            ASSERT_EQ(SampleAt(im.image, c, sx, sy), want) << sx << "," << sy;
          }
      }
  }
}

// A textured picture in a layout, blended with the mixed curves.
std::unique_ptr<PlaneImage> Blended(uint32_t format, const int32_t rect[4], const uint8_t* mask,
                                    int mw, int mh, bool cell, int32_t* rc) {
  Picture pic(48, 36, 0, 0, 0);
  pic.noise(7);
  auto im = Pack(pic, format);
  uint8_t curves[3][256];
  FbTeethMixCurves(200, curves);
  *rc = FbTeethBlendImage(&im->image, rect, curves, mask, (uint32_t)mw, (uint32_t)mh, cell);
  return im;
}

void ExpectSamePixels(const GT_IMAGE& a, const GT_IMAGE& b) {
  FbPixelReader ra, rb;
  ASSERT_TRUE(ra.Init(&a));
  ASSERT_TRUE(rb.Init(&b));
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      ASSERT_EQ(ra.Y(x, y), rb.Y(x, y)) << x << "," << y;
      ASSERT_EQ(ra.Cb(x, y), rb.Cb(x, y)) << x << "," << y;
      ASSERT_EQ(ra.Cr(x, y), rb.Cr(x, y)) << x << "," << y;
    }
}

TEST(FbTeethBlendImage, InterleavedLayoutsMatchTheirPlanarTwins) {
  // Packed 4:2:2 takes the weights of planar 4:2:2 (a pair's chroma that of its first
  // pixel), NV12 those of planar 4:2:0, under both rules; an all-zero mask changes no
  // layout at all.
  struct Case {
    bool cell;
    int32_t rect[4];
    int mw, mh;
  };
  const Case cases[] = {
      {false, {7, 5, 22, 17}, 22, 17}, {true, {6, 4, 24, 16}, 12, 8}, {true, {8, 4, 33, 21}, 8, 5}};
  const uint32_t twins[][2] = {{GT_FORMAT_YUYV, GT_FORMAT_YUV422_PLANAR},
                               {GT_FORMAT_UYVY, GT_FORMAT_YUV422_PLANAR},
                               {GT_FORMAT_NV12, GT_FORMAT_YUV420_PLANAR}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> mask = Pattern(c.mw, c.mh), zero(mask.size(), 0);
    for (const auto& t : twins) {
      SCOPED_TRACE(::testing::Message() << "cell " << c.cell << " " << std::hex << t[0]);
      int32_t rc0, rc1;
      auto a = Blended(t[0], c.rect, mask.data(), c.mw, c.mh, c.cell, &rc0);
      auto b = Blended(t[1], c.rect, mask.data(), c.mw, c.mh, c.cell, &rc1);
      ASSERT_EQ(rc0, 0);
      ASSERT_EQ(rc1, 0);
      ExpectSamePixels(a->image, b->image);
      // Something changed, and nothing outside the rectangle.
      Picture pic(48, 36, 0, 0, 0);
      pic.noise(7);
      auto orig = Pack(pic, t[0]);
      EXPECT_FALSE(a->planes[0] == orig->planes[0]);
      FbPixelReader ra, ro;
      ASSERT_TRUE(ra.Init(&a->image) && ro.Init(&orig->image));
      for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 48; ++x) {
          const bool inside = x >= (c.rect[0] & ~1) && x < c.rect[0] + c.rect[2] &&
                              y >= (c.rect[1] & ~1) && y < c.rect[1] + c.rect[3];
          if (!inside) {
            ASSERT_EQ(ra.Y(x, y), ro.Y(x, y)) << x << "," << y;
          }
        }
    }
    for (uint32_t format :
         {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12,
          GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
      int32_t rc;
      auto a = Blended(format, c.rect, zero.data(), c.mw, c.mh, c.cell, &rc);
      ASSERT_EQ(rc, 0);
      Picture pic(48, 36, 0, 0, 0);
      pic.noise(7);
      auto orig = Pack(pic, format);
      for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(a->planes[k] == orig->planes[k]) << std::hex << format;
    }
  }
}

TEST(FbTeethBlendImage, StrengthOneTakesOneLevelWhereTheCurveFalls) {
  // Under the smallest weight, dark luma and strong red lose one level; mid luma and
  // low Cb (curves above the identity) stay.
  uint8_t curves[3][256];
  FbTeethMixCurves(1, curves);
  struct Case {
    uint8_t y, cb, cr;
    int dy, dcb, dcr;
  };
  const Case cases[] = {
      {20, 100, 200, -1, 0, -1}, {128, 100, 100, 0, 0, 0}, {250, 128, 128, 0, 0, -1}};
  for (const Case& c : cases) {
    PlaneImage im(GT_FORMAT_YUV444_PLANAR, 8, 8, [&](int k, size_t) {
      return k == 0 ? c.y : k == 1 ? c.cb : c.cr;
    });
    const std::vector<uint8_t> ones(64, 1);
    const int32_t rect[4] = {0, 0, 8, 8};
    ASSERT_EQ(FbTeethBlendImage(&im.image, rect, curves, ones.data(), 8, 8, false), 0);
    EXPECT_EQ(im.planes[0][27], c.y + c.dy);
    EXPECT_EQ(im.planes[1][27], c.cb + c.dcb);
    EXPECT_EQ(im.planes[2][27], c.cr + c.dcr);
  }
}

TEST(FbTeethBlend, RefusalsWriteNothingAndTheCurveIsOnlyRead) {
  PlaneImage good(GT_FORMAT_YUV420_PLANAR, 32, 24,
                  [](int k, size_t i) { return (uint8_t)(i * 7 + k); });
  const std::vector<uint8_t> mask(32 * 24, 200);  // room for the largest mask a case names
  uint8_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = (uint8_t)std::min(255, i + 40);
  uint8_t curveCopy[256];
  std::memcpy(curveCopy, curve, sizeof curve);
  const int32_t ok[4] = {0, 0, 32, 24};
  struct Case {
    const char* what;
    int32_t rect[4];
    uint8_t channel;
    uint32_t format;
    bool nullCurve, nullMask;
    uint32_t mw, mh;
    int32_t nearest, bilinear;
  };
  const Case cases[] = {
      {"x < 0", {-1, 0, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 16, 12, -4, -4},
      {"y < 0", {0, -2, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 16, 12, -4, -4},
      {"w < 1", {0, 0, 0, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 16, 12, -4, -4},
      {"h < 1", {0, 0, 32, 0}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 16, 12, -4, -4},
      {"past the right edge",
       {2, 0, 32, 24},
       0,
       GT_FORMAT_YUV420_PLANAR,
       false,
       false,
       16,
       12,
       -4,
       -4},
      {"past the bottom", {0, 1, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 16, 12, -4, -4},
      {"null curve", {0, 0, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, true, false, 16, 12, -4, -4},
      {"null mask", {0, 0, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, true, 16, 12, -4, -4},
      {"empty mask", {0, 0, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 0, 12, -4, -4},
      {"channel 3", {0, 0, 32, 24}, 3, GT_FORMAT_YUV420_PLANAR, false, false, 16, 12, -6, -6},
      {"NV12 chroma", {0, 0, 32, 24}, 1, GT_FORMAT_NV12, false, false, 16, 12, -6, -6},
      {"packed", {0, 0, 32, 24}, 0, GT_FORMAT_YUYV, false, false, 16, 12, -6, -6},
      {"grey", {0, 0, 32, 24}, 0, GT_FORMAT_GRAY8, false, false, 16, 12, -6, -6},
      // Cell rule only: p = 32 / 10 = 3 is no power of two; p = 1; 12 rows of p = 2 need 24.
      {"p = 3", {0, 0, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 10, 8, 0, -4},
      {"p = 1", {0, 0, 32, 24}, 0, GT_FORMAT_YUV420_PLANAR, false, false, 32, 24, 0, -4},
      {"mask rows past the rectangle",
       {0, 0, 32, 20},
       0,
       GT_FORMAT_YUV420_PLANAR,
       false,
       false,
       16,
       12,
       0,
       -4},
  };
  for (const Case& c : cases) {
    for (int rule = 0; rule < 2; ++rule) {
      SCOPED_TRACE(::testing::Message() << c.what << (rule ? " bilinear" : " nearest"));
      PlaneImage im(c.format, 32, 24, [](int k, size_t i) { return (uint8_t)(i * 7 + k); });
      const PlaneImage before(c.format, 32, 24,
                              [](int k, size_t i) { return (uint8_t)(i * 7 + k); });
      auto fn = rule ? FbTeethBlendBilinear : FbTeethBlendNearest;
      const int32_t rc = fn(c.channel, &im.image, c.rect, c.nullCurve ? nullptr : curve,
                            c.nullMask ? nullptr : mask.data(), c.mw, c.mh);
      EXPECT_EQ(rc, rule ? c.bilinear : c.nearest);
      if (rc != 0) {
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(im.planes[k] == before.planes[k]);
      }
    }
  }
  // Records that cannot be read: no image, no planes, a stride shorter than a row.
  EXPECT_EQ(FbTeethBlendNearest(0, nullptr, ok, curve, mask.data(), 16, 12), -4);
  GT_IMAGE empty{};
  empty.format = GT_FORMAT_YUV420_PLANAR;
  empty.width = 32;
  empty.height = 24;
  EXPECT_EQ(FbTeethBlendBilinear(0, &empty, ok, curve, mask.data(), 16, 12), -4);
  GT_IMAGE narrow = good.image;
  narrow.plane[1].stride = 8;
  EXPECT_EQ(FbTeethBlendNearest(1, &narrow, ok, curve, mask.data(), 16, 12), -4);
  uint8_t curves[3][256];
  FbTeethMixCurves(255, curves);
  EXPECT_EQ(FbTeethBlendImage(&narrow, ok, curves, mask.data(), 16, 12, true), -4);
  GT_IMAGE grey = good.image;
  grey.format = GT_FORMAT_GRAY8;
  EXPECT_EQ(FbTeethBlendImage(&grey, ok, curves, mask.data(), 16, 12, false), -6);
  PlaneImage nv21(GT_FORMAT_NV21, 32, 24, [](int, size_t) { return (uint8_t)9; });
  EXPECT_EQ(FbTeethBlendImage(&nv21.image, ok, curves, mask.data(), 16, 12, false), -6);

  // Both rules leave the caller's curve as it was.
  PlaneImage im(GT_FORMAT_YUV420_PLANAR, 32, 24, [](int, size_t) { return (uint8_t)90; });
  ASSERT_EQ(FbTeethBlendBilinear(0, &im.image, ok, curve, mask.data(), 16, 12), 0);
  ASSERT_EQ(FbTeethBlendNearest(2, &im.image, ok, curve, mask.data(), 16, 12), 0);
  ASSERT_EQ(FbTeethBlendBilinear(0, &im.image, ok, curve, mask.data(), 16, 12), 0);
  EXPECT_EQ(std::memcmp(curve, curveCopy, sizeof curve), 0);
  EXPECT_NE(im.planes[0][0], 90);
}

TEST(FbTeethBlendNearest, OneRowHighRectangle) {
  // One row high: the vertical step would divide by zero; the even-aligned rectangle
  // holds no row, so nothing is written, in any layout.
  const std::vector<uint8_t> mask(20, 255);
  uint8_t curves[3][256];
  FbTeethMixCurves(255, curves);
  for (uint32_t format : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUV420_PLANAR,
                          GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    for (int32_t y : {0, 5}) {
      PlaneImage im(format, 24, 8, [](int k, size_t i) { return (uint8_t)(i + k * 50); });
      const PlaneImage before(format, 24, 8, [](int k, size_t i) { return (uint8_t)(i + k * 50); });
      const int32_t rect[4] = {2, y, 20, 1};
      EXPECT_EQ(FbTeethBlendImage(&im.image, rect, curves, mask.data(), 20, 1, false), 0);
      for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(im.planes[k] == before.planes[k]) << std::hex << format;
    }
  }
}

// ---- the mouth plan ----

struct Bound : BeautifierFixture {
  std::vector<uint8_t> dummy = std::vector<uint8_t>(16, 0);
  void Size(int w, int h, int32_t scale = 1024) {
    fb->bound = GT_IMAGE{GT_FORMAT_YUV420_PLANAR,
                         w,
                         h,
                         {{(uint32_t)w, dummy.data()}, {1, dummy.data()}, {1, dummy.data()}, {}}};
    fb->boundWidth = w;
    fb->boundHeight = h;
    fb->workingWidth = (int32_t)((int64_t)w * 1024 / scale);
    fb->workingHeight = (int32_t)((int64_t)h * 1024 / scale);
    for (int k = 0; k < 6; ++k) fb->scale[k] = 1024;
    fb->scale[FB_SCALE_WORKING_TO_IMAGE_X] = fb->scale[FB_SCALE_WORKING_TO_IMAGE_Y] = scale;
  }
  ~Bound() { fb->bound = GT_IMAGE{}; }
};

FbWorkFace WorkFace(FbBox face, FbBox e1, FbBox e2, int32_t id = 1) {
  FbWorkFace w{};
  w.face.size = sizeof(FbFace);
  w.face.id = id;
  w.face.box = face;
  w.face.eye1 = e1;
  w.face.eye2 = e2;
  w.box = face;
  w.inUse = 1;
  return w;
}

TEST(FbTeethPlanOf, StepAngleAndScaling) {
  // The step by the longer side.
  const int sides[][2] = {{1024, 1}, {1535, 1}, {1536, 2}, {3000, 2},
                          {3583, 2}, {3584, 4}, {6656, 8}};
  for (const auto& s : sides) {
    Bound b;
    b.Size(s[0], 600);
    FbTeethPlan plan;
    ASSERT_EQ(
        FbTeethPlanOf(b.fb, WorkFace({100, 100, 300, 380}, {150, 180, 60, 60}, {290, 180, 60, 60}),
                      &plan),
        0);
    EXPECT_EQ(plan.step, s[1]) << s[0];
    // The crop in reduced units: the bound-image geometry divided by the step.
    EXPECT_NEAR(plan.centre.x * s[1], 250, s[1]);
    EXPECT_EQ(plan.reducedFace.w, (300 * 1024 / s[1] + 512) / 1024);
  }
  // Eye lines a few degrees off: up to 7 counts as level, 8 does not. (Rising eye
  // lines measure -7 and then -9: the arc sine is coarse near 90 degrees.)
  for (int want : {6, 7, 8, 9, -7, -9}) {
    // The second eye placed where the eye line turns by want degrees.
    const FbBox e1{150, 200, 40, 40};
    FbBox e2{0, 0, 0, 0};
    for (int x = 280; x <= 320 && e2.w == 0; ++x)
      for (int dy = 0; dy < 60 && e2.w == 0; ++dy) {
        const FbBox e{x, 200 + (want > 0 ? dy : -dy), 40, 40};
        int32_t deg = 0;
        uint32_t dist;
        FbBoxAngleDistance(&e1, &e, 0, &deg, &dist);
        if (deg == want) e2 = e;
      }
    ASSERT_NE(e2.w, 0) << want;
    Bound b;
    b.Size(600, 600);
    FbTeethPlan plan;
    ASSERT_EQ(FbTeethPlanOf(b.fb, WorkFace({100, 100, 300, 380}, e1, e2), &plan), 0);
    EXPECT_EQ(plan.degrees, std::abs(want) <= 7 ? 0 : want) << want;
  }
  // Working-image boxes come back at the bound size (half-size working image).
  Bound b;
  b.Size(800, 600, 2048);
  FbTeethPlan plan;
  ASSERT_EQ(
      FbTeethPlanOf(b.fb, WorkFace({50, 50, 150, 190}, {75, 90, 30, 30}, {145, 90, 30, 30}), &plan),
      0);
  EXPECT_EQ(plan.face.x, 100);
  EXPECT_EQ(plan.face.w, 300);
  EXPECT_EQ(plan.eye2.x, 290);
  // An empty eye box places no mouth; boxes outside the image fail the check.
  EXPECT_EQ(
      FbTeethPlanOf(b.fb, WorkFace({50, 50, 150, 190}, {75, 90, 30, 30}, {0, 0, 0, 0}), &plan), 97);
  EXPECT_EQ(FbTeethPlanOf(b.fb, WorkFace({300, 50, 150, 190}, {325, 90, 30, 30}, {395, 90, 30, 30}),
                          &plan),
            -4);
}

TEST(FbTeethMouthInside, ExtentAndCentreInOneScale) {
  struct Case {
    int32_t step, degrees;
    FbPoint centre;
    FbSize size;
    int32_t width, height;
    bool inside;
  };
  const Case cases[] = {
      {1, 0, {50, 40}, {40, 20}, 100, 100, true},
      {1, 0, {20, 40}, {40, 20}, 100, 100, true},   // left edge at column 0
      {1, 0, {19, 40}, {40, 20}, 100, 100, false},  // one column past it
      {1, 0, {80, 40}, {40, 20}, 100, 100, true},   // last column 99
      {1, 0, {81, 40}, {40, 20}, 100, 100, false},  // column 100
      {1, 0, {50, 90}, {40, 20}, 100, 100, true},   // last row 99
      {1, 0, {50, 91}, {40, 20}, 100, 100, false},  // row 100
      {1, 90, {50, 50}, {40, 20}, 100, 59, false},  // turned: 40 rows tall
      {1, 90, {50, 50}, {40, 20}, 100, 70, true},
      {2, 0, {30, 20}, {20, 10}, 80, 60, true},  // extent in reduced units times p
      {2, 0, {31, 20}, {20, 10}, 80, 60, false},
      // A one-sample crop at the reduced image's last column: inside in full-size terms
      // (2 x 50 < 101), but column 50 of a reduced image of 50 columns is past it.
      {2, 0, {50, 10}, {1, 1}, 101, 60, false},
      {2, 0, {49, 10}, {1, 1}, 101, 60, true},
      {2, 0, {10, 30}, {1, 1}, 60, 61, false},
  };
  for (const Case& c : cases) {
    FbTeethPlan plan{};
    plan.step = c.step;
    plan.degrees = c.degrees;
    plan.centre = c.centre;
    plan.size = c.size;
    EXPECT_EQ(FbTeethMouthInside(plan, c.width, c.height), c.inside)
        << c.centre.x << "," << c.centre.y << " step " << c.step << " angle " << c.degrees;
  }
}

// ---- the weight map ----

TEST(FbTeethWeightMap, PaddingSofteningAndClipping) {
  struct Case {
    uint32_t rw, rh;
    FbPoint centre;
    int32_t width, height;  // bound image (step 1)
    int32_t region[4];
    bool clipped;
  };
  // B: 5 up to sides of 107 (b = round(side / 18) <= 5), else b | 1: 200 -> 11, 216 -> 13;
  // the region reaches 2B past the mask on each side.
  const Case cases[] = {
      {18, 10, {100, 100}, 300, 300, {81, 85, 38, 30}, false},
      {200, 30, {200, 100}, 500, 300, {78, 63, 244, 74}, false},
      {216, 40, {200, 150}, 500, 300, {66, 104, 268, 92}, false},
      // Near the top-left corner the region starts at 0 and keeps its size (the mask's
      // first column, at -1, is dropped); near the right and bottom it ends with the image.
      {18, 10, {8, 6}, 300, 300, {0, 0, 38, 30}, true},
      {18, 10, {295, 298}, 300, 300, {276, 283, 24, 17}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.rw << " x " << c.rh << " at " << c.centre.x << "," << c.centre.y);
    Bound b;
    b.Size(c.width, c.height);
    std::vector<uint8_t> rot((size_t)c.rw * c.rh, 1);
    FbTeethPlan plan{};
    plan.step = 1;
    plan.centre = c.centre;
    GT_IMAGE weight{};
    int32_t region[4];
    ASSERT_EQ(FbTeethWeightMap(b.fb, rot.data(), c.rw, c.rh, plan, &weight, region), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(region[k], c.region[k]) << k;
    ASSERT_EQ(weight.format, (uint32_t)GT_FORMAT_GRAY8);
    ASSERT_EQ(weight.width, region[2]);
    ASSERT_EQ(weight.height, region[3]);
    const uint8_t* d = weight.plane[0].data;
    const uint32_t st = weight.plane[0].stride;
    uint8_t top = 0;
    for (int y = 0; y < weight.height; ++y)
      for (int x = 0; x < weight.width; ++x) top = std::max(top, d[(size_t)y * st + x]);
    EXPECT_EQ(top, 255);
    if (!c.clipped) {
      // Full weight at the mask's centre, none in the region's corners, and the map
      // symmetric about the centre.
      const int cx = c.centre.x - region[0], cy = c.centre.y - region[1];
      EXPECT_EQ(d[(size_t)cy * st + cx], 255);
      EXPECT_EQ(d[0], 0);
      EXPECT_EQ(d[(size_t)(weight.height - 1) * st + weight.width - 1], 0);
      for (int y = 0; y < weight.height; ++y)
        for (int x = 0; x < weight.width; ++x)
          ASSERT_EQ(d[(size_t)y * st + x],
                    d[(size_t)(weight.height - 1 - y) * st + weight.width - 1 - x]);
    }
    FbFreeImage(b.fb->heap, &weight);
  }
  // Nothing to place: refused, the output untouched.
  Bound b;
  b.Size(100, 100);
  std::vector<uint8_t> rot(40 * 10, 1);
  FbTeethPlan plan{};
  plan.step = 1;
  plan.centre = {10, 50};
  GT_IMAGE weight{};
  int32_t region[4];
  EXPECT_EQ(FbTeethWeightMap(b.fb, nullptr, 40, 10, plan, &weight, region), -4);
  EXPECT_EQ(FbTeethWeightMap(b.fb, rot.data(), 0, 10, plan, &weight, region), -4);
  plan.centre = {200, 50};  // the region starts past the image
  EXPECT_EQ(FbTeethWeightMap(b.fb, rot.data(), 40, 10, plan, &weight, region), -4);
  EXPECT_EQ(weight.plane[0].data, nullptr);
}

// ---- the section ----

// Yellowish teeth in the drawn opening; the lips meet in a shadow beside it.
constexpr uint8_t kToothY = 170, kToothCb = 112, kToothCr = 136;

struct DrawnFace {
  Face f;
  DrawnFace(int ox, int oy, int s = 1) : f(ox, oy, s) {}
  void draw(Picture& p) const {
    f.draw(p, true);
    const int s = f.s;
    p.rect(f.mx - 35 * s, f.my - s, f.mx + 35 * s, f.my + s, 40, 125, 140);
    p.rect(f.mx - 25 * s, f.openTop(), f.mx + 25 * s, f.openBottom(), kToothY, kToothCb, kToothCr);
  }
};

// The beautifier bound to image directly (working = bound), with analysis records
// made by the lip analysis for each face, and the section run on the work records.
struct Section : BeautifierFixture {
  std::vector<FbFaceAnalysis> records;
  std::vector<FbWorkFace> work;
  void Bind(GT_IMAGE* image, uint8_t strength) {
    fb->bound = *image;
    fb->boundWidth = image->width;
    fb->boundHeight = image->height;
    fb->workingWidth = image->width;
    fb->workingHeight = image->height;
    for (int k = 0; k < 6; ++k) fb->scale[k] = 1024;
    fb->config.strength[FB_EFFECT_TEETH_WHITENING] = strength;
  }
  // Adds the face and, when analyse, the lip analysis record of its mouth.
  void Add(const FbFace& face, bool analyse = true) {
    records.push_back(FbFaceAnalysis{});
    records.back().id = (uint32_t)face.id;
    if (analyse) {
      EXPECT_EQ(FbAnalyzeLipContours(fb, &fb->bound, &face, &records.back()), 0);
    }
    work.push_back(WorkOf(face));
  }
  int32_t Run() {
    fb->analyses = records.data();
    fb->analysisCount = (int32_t)records.size();
    fb->work = work.data();
    fb->workCount = (int32_t)work.size();
    const int32_t rc = FbWhitenTeeth(fb);
    fb->work = nullptr;
    fb->workCount = 0;
    return rc;
  }
  ~Section() {
    for (FbFaceAnalysis& r : records) {
      FbHeapFree(fb->heap, r.upperLip);
      FbHeapFree(fb->heap, r.lowerLip);
      FbHeapFree(fb->heap, r.lipGap);
    }
    fb->analyses = nullptr;
    fb->analysisCount = 0;
    fb->bound = GT_IMAGE{};
  }
};

struct Means {
  double y = 0, cb = 0, cr = 0;
};
Means MeanOver(const GT_IMAGE& im, int x0, int y0, int x1, int y1) {
  FbPixelReader r;
  EXPECT_TRUE(r.Init(&im));
  Means m;
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x, ++n) {
      m.y += r.Y(x, y);
      m.cb += r.Cb(x, y);
      m.cr += r.Cr(x, y);
    }
  m.y /= n;
  m.cb /= n;
  m.cr /= n;
  return m;
}

// The opening as the section segments it (first work record, an upright face): for
// each image pixel, whether it lies within reach (a square) of an opening sample.
std::vector<uint8_t> NearOpening(Section& s, int reach, int* samples) {
  FbBeautifier* fb = s.fb;
  const GT_IMAGE& im = fb->bound;
  FbTeethPlan plan;
  EXPECT_EQ(FbTeethPlanOf(fb, s.work[0], &plan), 0);
  EXPECT_EQ(plan.degrees, 0);
  uint8_t *y = nullptr, *cr = nullptr;
  const bool packed = im.format == GT_FORMAT_YUYV || im.format == GT_FORMAT_UYVY;
  EXPECT_EQ(FbExtractRotatedRegion(0, fb->heap, &im, &plan.centre, &plan.size, 0, plan.step, &y),
            0);
  EXPECT_EQ((packed ? FbExtractRotatedRegionPacked : FbExtractRotatedRegionPlanar)(
                2, fb->heap, &im, &plan.centre, &plan.size, 0, plan.step, &cr),
            0);
  const int w = plan.size.w, h = plan.size.h, p = plan.step;
  std::vector<uint8_t> mask((size_t)w * h);
  EXPECT_EQ(FbMouthOpeningMask(fb, &plan.reducedFace, &plan.size, y, cr, &s.records[0], mask.data(),
                               nullptr, nullptr),
            0);
  FbHeapFree(fb->heap, y);
  FbHeapFree(fb->heap, cr);
  std::vector<uint8_t> near((size_t)im.width * im.height, 0);
  *samples = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      if (!mask[(size_t)r * w + c]) continue;
      ++*samples;
      const int X = (plan.centre.x - w / 2 + c) * p, Y = (plan.centre.y - h / 2 + r) * p;
      for (int yy = std::max(0, Y - reach); yy <= std::min(im.height - 1, Y + p - 1 + reach); ++yy)
        for (int xx = std::max(0, X - reach); xx <= std::min(im.width - 1, X + p - 1 + reach); ++xx)
          near[(size_t)yy * im.width + xx] = 1;
    }
  return near;
}

TEST(FbWhitenTeeth, OpenMouthWhitenedOnlyInsideTheSoftenedOpening) {
  for (uint32_t format : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUV420_PLANAR,
                          GT_FORMAT_NV12, GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
    SCOPED_TRACE(::testing::Message() << std::hex << format);
    DrawnFace d(20, 10);
    Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
    d.draw(p);
    auto im = Pack(p, format);
    const auto before = Pack(p, format);
    Section s;
    s.Bind(&im->image, 255);
    s.Add(d.f.face);
    // The crop is 110 wide, so the softening window is 7, and four passes spread the
    // weights 3 samples each; one more for the turn of the mask, and two for the
    // chroma samples (a pair or block of pixels shares one, and a rectangle that starts
    // at an odd column reads its chroma's weight one pixel right of the pair).
    int samples = 0;
    const std::vector<uint8_t> near = NearOpening(s, 4 * 3 + 1 + 2, &samples);
    EXPECT_GT(samples, 200);
    const FbEffectSettings settings = s.fb->config;
    ASSERT_EQ(s.Run(), 0);
    EXPECT_EQ(std::memcmp(&settings, &s.fb->config, sizeof settings), 0);
    const Face& f = d.f;
    // The teeth: brighter, bluer (toward neutral), less red.
    const Means m0 =
        MeanOver(before->image, f.mx - 20, f.openTop() + 1, f.mx + 20, f.openBottom() - 1);
    const Means m1 = MeanOver(im->image, f.mx - 20, f.openTop() + 1, f.mx + 20, f.openBottom() - 1);
    EXPECT_GT(m1.y, m0.y + 20);
    EXPECT_GT(m1.cb, m0.cb + 5);
    EXPECT_LE(m1.cb, 128.5);
    EXPECT_LT(m1.cr, m0.cr);
    // Nothing changes beyond the opening's reach.
    FbPixelReader ra, rb;
    ASSERT_TRUE(ra.Init(&im->image) && rb.Init(&before->image));
    int changed = 0;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        if (ra.Y(x, y) == rb.Y(x, y) && ra.Cb(x, y) == rb.Cb(x, y) && ra.Cr(x, y) == rb.Cr(x, y))
          continue;
        ++changed;
        ASSERT_TRUE(near[(size_t)y * p.w + x]) << "changed at " << x << "," << y;
      }
    EXPECT_GT(changed, samples);
  }
}

TEST(FbWhitenTeeth, TurnedFaceWhitenedWhereItsTeethAre) {
  // The drawn face turned a quarter (clockwise) and half a turn: the crop is sampled
  // turned with the eye line and its mask turned back, so the whitening lands on the
  // turned teeth.
  for (int turn : {1, 2, 3}) {
    SCOPED_TRACE(turn);
    DrawnFace d(20, 10);
    Picture up(240, 280, kSkinY, kSkinCb, kSkinCr);
    d.draw(up);
    const int W = turn == 2 ? up.w : up.h, H = turn == 2 ? up.h : up.w;
    auto T = [&](int x, int y) -> std::pair<int, int> {
      switch (turn) {
        case 1: return {up.h - 1 - y, x};
        case 2: return {up.w - 1 - x, up.h - 1 - y};
        default: return {y, up.w - 1 - x};
      }
    };
    Picture p(W, H, 0, 0, 0);
    for (int y = 0; y < up.h; ++y)
      for (int x = 0; x < up.w; ++x) {
        const auto [tx, ty] = T(x, y);
        const size_t i = (size_t)y * up.w + x, o = (size_t)ty * W + tx;
        p.y[o] = up.y[i];
        p.cb[o] = up.cb[i];
        p.cr[o] = up.cr[i];
      }
    auto TB = [&](const FbBox& b) {
      const auto [ax, ay] = T(b.x, b.y);
      const auto [cx, cy] = T(b.x + b.w - 1, b.y + b.h - 1);
      return FbBox{std::min(ax, cx), std::min(ay, cy), std::abs(cx - ax) + 1,
                   std::abs(cy - ay) + 1};
    };
    FbFace face = d.f.face;
    face.box = TB(face.box);
    face.eye1 = TB(face.eye1);
    face.eye2 = TB(face.eye2);
    face.roll = 90 * turn > 180 ? 90 * turn - 360 : 90 * turn;
    face.landmarks = nullptr;
    face.slotCount = 0;
    auto im = Pack(p, GT_FORMAT_YUV444_PLANAR);
    const auto before = Pack(p, GT_FORMAT_YUV444_PLANAR);
    Section s;
    s.Bind(&im->image, 255);
    s.Add(face);
    ASSERT_EQ(s.Run(), 0);
    // The turned teeth rectangle, and the whitening's reach around it.
    const FbBox teeth = TB({d.f.mx - 25, d.f.openTop(), 51, d.f.openBottom() - d.f.openTop() + 1});
    const int reach = 4 * 3 + 2;
    double inside0 = 0, inside1 = 0;
    int n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = (size_t)y * W + x;
        // Inside: the teeth less 5 pixels at the ends and their edge rows.
        const int ix = teeth.w > teeth.h ? 5 : 1, iy = teeth.w > teeth.h ? 1 : 5;
        const bool in = x >= teeth.x + ix && x < teeth.x + teeth.w - ix && y >= teeth.y + iy &&
                        y < teeth.y + teeth.h - iy;
        const bool nearTeeth = x >= teeth.x - reach && x < teeth.x + teeth.w + reach &&
                               y >= teeth.y - reach && y < teeth.y + teeth.h + reach;
        if (!nearTeeth) {
          ASSERT_EQ(im->planes[0][i], before->planes[0][i]) << x << "," << y;
        }
        if (in) {
          inside0 += before->planes[0][i];
          inside1 += im->planes[0][i];
          ++n;
        }
      }
    ASSERT_GT(n, 0);
    EXPECT_GT(inside1 / n, inside0 / n + 20);
  }
}

TEST(FbWhitenTeeth, SkippedFacesAndTheSectionStatus) {
  // An open mouth without visible teeth (dark inside): too few opening samples survive
  // the tooth test, nothing changes, 97.
  {
    DrawnFace d(20, 10);
    Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
    d.draw(p);
    p.rect(d.f.mx - 25, d.f.openTop(), d.f.mx + 25, d.f.openBottom(), 40, 128, 128);
    auto im = Pack(p, GT_FORMAT_YUV420_PLANAR);
    const auto before = Pack(p, GT_FORMAT_YUV420_PLANAR);
    Section s;
    s.Bind(&im->image, 255);
    s.Add(d.f.face);
    EXPECT_EQ(s.Run(), 97);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(im->planes[k] == before->planes[k]);
  }
  // Two open mouths. The first face's eye box is empty (97: that face alone is
  // skipped), or its mouth leaves the image, or it has no analysis: the second is
  // still whitened and the section reports 0. A first face that fails the geometry
  // check ends the section (-4) before the second.
  enum Spoil { None, EmptyEye, NoAnalysis, MouthOutside, Geometry, NotInUse };
  struct Case {
    Spoil first;
    int32_t rc;
    bool secondWhitened;
  };
  const Case cases[] = {{None, 0, true},         {EmptyEye, 0, true},   {NoAnalysis, 0, true},
                        {MouthOutside, 0, true}, {Geometry, -4, false}, {NotInUse, -4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    DrawnFace a(20, 10), b(250, 10);
    Picture p(480, 280, kSkinY, kSkinCb, kSkinCr);
    a.draw(p);
    b.draw(p);
    auto im = Pack(p, GT_FORMAT_YUV420_PLANAR);
    const auto before = Pack(p, GT_FORMAT_YUV420_PLANAR);
    Section s;
    s.Bind(&im->image, 200);
    s.Add(a.f.face, c.first != NoAnalysis);
    s.Add(b.f.face);
    s.work[1].face.id = 2;
    s.records[1].id = 2;
    FbWorkFace& w = s.work[0];
    if (c.first == EmptyEye) w.face.eye2 = {0, 0, 0, 0};
    if (c.first == MouthOutside) {  // eyes low in the face: the mouth falls below the image
      w.face.box = {20, 60, 200, 220};
      w.face.eye1.y = w.face.eye2.y = 240;
    }
    if (c.first == Geometry) w.face.box.w = 1000;
    if (c.first == NotInUse) w.inUse = 0;
    EXPECT_EQ(s.Run(), c.rc);
    const Means a0 =
        MeanOver(before->image, a.f.mx - 20, a.f.openTop() + 1, a.f.mx + 20, a.f.openBottom() - 1);
    const Means a1 =
        MeanOver(im->image, a.f.mx - 20, a.f.openTop() + 1, a.f.mx + 20, a.f.openBottom() - 1);
    const Means b0 =
        MeanOver(before->image, b.f.mx - 20, b.f.openTop() + 1, b.f.mx + 20, b.f.openBottom() - 1);
    const Means b1 =
        MeanOver(im->image, b.f.mx - 20, b.f.openTop() + 1, b.f.mx + 20, b.f.openBottom() - 1);
    EXPECT_EQ(a1.y > a0.y + 10, c.first == None);
    EXPECT_EQ(b1.y > b0.y + 10, c.secondWhitened);
    if (c.first != None) {
      EXPECT_EQ(a1.y, a0.y);
    }
  }
  // No work records: 97; the strength at 0: not requested.
  Section s;
  PlaneImage im(GT_FORMAT_YUV420_PLANAR, 64, 64, [](int, size_t) { return (uint8_t)100; });
  s.Bind(&im.image, 100);
  EXPECT_EQ(s.Run(), 97);
  s.fb->config.strength[FB_EFFECT_TEETH_WHITENING] = 0;
  EXPECT_EQ(s.Run(), 96);
  EXPECT_EQ(FbWhitenTeeth(nullptr), -4);
}

TEST(FbWhitenTeeth, RefusedAllocationsLoseNothing) {
  DrawnFace d(20, 10);
  Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
  d.draw(p);
  const auto before = Pack(p, GT_FORMAT_NV12);
  int failures = 0;
  for (long k = 0;; ++k) {
    auto im = Pack(p, GT_FORMAT_NV12);
    Section s;
    s.Bind(&im->image, 255);
    s.Add(d.f.face);
    const size_t held = s.h.liveBlocks();
    s.h.failAt = s.h.allocations + k;
    const int32_t rc = s.Run();
    s.h.failAt = -1;
    EXPECT_EQ(s.h.liveBlocks(), held) << k;
    if (rc == 0) break;
    ++failures;
    EXPECT_EQ(rc, -3) << k;
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(im->planes[c] == before->planes[c]) << k;
    ASSERT_LT(k, 200);
  }
  EXPECT_GE(failures, 5);  // mask, two crops, the opening's work arrays, turned mask, weights
}

TEST(FbWhitenTeeth, MouthAtTheRightAndBottomBorder) {
  // The face placed so that the mouth crop ends on the image's last column and row
  // (odd sizes too), at step 1 and, on a large image, at step 2: every layout runs,
  // whitens the teeth and reads and writes only inside its planes.
  struct Case {
    int s;
    int slackX, slackY;  // image columns and rows beyond the crop's extent
    int minSide;         // forces the step
  };
  const Case cases[] = {{1, 0, 0, 0}, {1, 1, 1, 0}, {2, 0, 0, 1600}, {2, 1, 3, 1600}};
  for (const Case& c : cases) {
    // Eye boxes narrowed about their centres, so that the eyes (which place the mouth)
    // lie inside an image that ends with the mouth crop.
    auto narrow = [](FbFace& f) {
      for (FbBox* e : {&f.eye1, &f.eye2}) {
        const int cx = e->x + (e->w - 1) / 2, cy = e->y + (e->h - 1) / 2;
        *e = {cx - 4, cy - 4, 9, 9};
      }
    };
    // Where the crop of a face at the origin ends, from the plan on a roomy image.
    DrawnFace probe(0, 0, c.s);
    narrow(probe.f.face);
    Bound b;
    b.Size(c.minSide ? c.minSide : 1400, c.minSide ? c.minSide : 1400);
    FbTeethPlan plan;
    ASSERT_EQ(FbTeethPlanOf(b.fb, WorkOf(probe.f.face), &plan), 0);
    const int p = plan.step;
    ASSERT_EQ(p, c.minSide ? 2 : 1);
    // One past the full-size position of the crop's last column and row.
    const int right = (plan.centre.x - plan.size.w / 2 + plan.size.w - 1) * p + 1;
    const int bottom = (plan.centre.y - plan.size.h / 2 + plan.size.h - 1) * p + 1;
    // (NV21 reaches the section as NV12: the apply entry's test covers it.)
    for (uint32_t format :
         {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_YUV422_PLANAR, GT_FORMAT_YUV420_PLANAR, GT_FORMAT_NV12,
          GT_FORMAT_YUYV, GT_FORMAT_UYVY}) {
      const bool planar = format == GT_FORMAT_YUV444_PLANAR || format == GT_FORMAT_YUV420_PLANAR ||
                          format == GT_FORMAT_YUV422_PLANAR;
      // Odd sizes only for the planar layouts (the packed test images need even ones).
      const int sx = planar ? c.slackX : c.slackX & ~1, sy = planar ? c.slackY : c.slackY & ~1;
      const int ox = std::max(0, c.minSide - right - sx) & ~1;
      const int W = ox + right + sx, H = bottom + sy;
      SCOPED_TRACE(::testing::Message()
                   << "s " << c.s << " " << W << " x " << H << " " << std::hex << format);
      DrawnFace d(ox, 0, c.s);
      narrow(d.f.face);
      // The face box ends with the image (it only scales the lip contours).
      d.f.face.box.w = std::min(d.f.face.box.w, W - ox);
      d.f.face.box.h = std::min(d.f.face.box.h, H);
      Picture pic(W, H, kSkinY, kSkinCb, kSkinCr);
      d.draw(pic);
      auto im = Pack(pic, format);
      const auto before = Pack(pic, format);
      Section s;
      s.Bind(&im->image, 255);
      s.Add(d.f.face);
      FbTeethPlan at;
      ASSERT_EQ(FbTeethPlanOf(s.fb, s.work[0], &at), 0);
      ASSERT_EQ(at.step, p);
      EXPECT_TRUE(FbTeethMouthInside(at, W, H));
      EXPECT_EQ(s.Run(), 0);
      const Means m0 = MeanOver(before->image, d.f.mx - 20, d.f.openTop() + 1, d.f.mx + 20,
                                d.f.openBottom() - 1);
      const Means m1 =
          MeanOver(im->image, d.f.mx - 20, d.f.openTop() + 1, d.f.mx + 20, d.f.openBottom() - 1);
      EXPECT_GT(m1.y, m0.y + 20);
      // A little lower the crop would leave the image: the face is skipped.
      at.centre.y += 1 + sy;
      EXPECT_FALSE(FbTeethMouthInside(at, W, H));
    }
  }
}

// ---- through the apply entry ----

int32_t ApplyTeeth(GT_IMAGE* image, const FbFace& face, uint8_t strength) {
  orcada::testsupport::CountingHeap heap;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.flags = 2;
  c.level = 3;
  c.teeth = {sizeof(FbConfigStrength), strength, {}};
  FbBeautifier* fb = nullptr;
  if (FbBeautifierCreate(heap.heap(), &c, &fb) != SFB_OK) return -100;
  FbFace copy = face;
  FbStatus* status = nullptr;
  FbApply(fb, nullptr, nullptr, image, &copy, 1, &status, nullptr, nullptr);
  const int32_t rc = status ? status->status[FB_EFFECT_TEETH_WHITENING] : -100;
  if (status) FbStatusDestroy(status);
  FbDestroy(fb);
  EXPECT_EQ(heap.liveBlocks(), 0u);
  return rc;
}

TEST(FbWhitenTeeth, ThroughTheApplyEntry) {
  DrawnFace d(20, 10);
  Picture p(240, 280, kSkinY, kSkinCb, kSkinCr);
  d.draw(p);
  // NV21 is whitened as NV12 with its pairs swapped back: the same pixels.
  auto nv12 = Pack(p, GT_FORMAT_NV12);
  auto nv21 = Pack(p, GT_FORMAT_NV21);
  const auto before = Pack(p, GT_FORMAT_NV12);
  EXPECT_EQ(ApplyTeeth(&nv12->image, d.f.face, 180), 0);
  EXPECT_EQ(ApplyTeeth(&nv21->image, d.f.face, 180), 0);
  EXPECT_EQ(nv21->image.format, (uint32_t)GT_FORMAT_NV21);
  ExpectSamePixels(nv12->image, nv21->image);
  EXPECT_FALSE(nv12->planes[0] == before->planes[0]);
  // Strength 0 leaves the section out: not requested, nothing changed.
  auto off = Pack(p, GT_FORMAT_YUV420_PLANAR);
  const auto offBefore = Pack(p, GT_FORMAT_YUV420_PLANAR);
  EXPECT_EQ(ApplyTeeth(&off->image, d.f.face, 0), 96);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(off->planes[k] == offBefore->planes[k]);
}

}  // namespace
