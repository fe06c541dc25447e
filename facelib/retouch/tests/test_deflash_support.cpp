// The de-flash support routines: colour statistics and projection spread, the rolled
// face boxes, the mouth box from the eyes, the grey resize and the blend kernel.
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbDeflashSupport.h"
#include "facelib/retouch/tests/YuvPaint.h"
#include "tools/testsupport/GreyImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orcada::testsupport::GreyImage;

// The beautifier's analysis image borrowed for one test.
struct Analysis {
  FbBeautifier* fb;
  Analysis(FbBeautifier* f, const GT_IMAGE& image) : fb(f) {
    fb->analysis = image;
    fb->analysisOwned = 0;
    fb->bound.format = image.format;
  }
  ~Analysis() {
    fb->analysis = GT_IMAGE{};
    fb->bound.format = 0;
  }
};

YuvFunction TwoColours() {
  return [](int x, int) { return x < 8 ? YuvColour{100, 110, 150} : YuvColour{140, 100, 160}; };
}

TEST(FbColourCovariance, TwoColoursInEveryLayout) {
  // Means and covariances x 128: Y 120, Cb 105, Cr 155; variances 400, 25, 25 and
  // covariances -100 (Y, Cb), 100 (Y, Cr), -25 (Cb, Cr).
  BeautifierFixture b;
  const int32_t rect[4] = {0, 0, 16, 8};
  for (uint32_t format : kSkinFormats) {
    auto img = PaintYuv(format, 16, 8, TwoColours());
    Analysis a(b.fb, img->image);
    int32_t cov[9], mean[3];
    ASSERT_EQ(FbColourCovariance(b.fb, rect, cov, mean), SFB_OK) << format;
    EXPECT_EQ(mean[0], 120 * 128);
    EXPECT_EQ(mean[1], 105 * 128);
    EXPECT_EQ(mean[2], 155 * 128);
    const int32_t expect[9] = {400, -100, 100, -100, 25, -25, 100, -25, 25};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(cov[k], expect[k] * 128) << format << " " << k;
  }
}

TEST(FbColourCovariance, UniformIsZeroAndSmallRegionsAreRefused) {
  BeautifierFixture b;
  auto img = PaintYuv(GT_FORMAT_NV12, 8, 8, [](int, int) { return YuvColour{90, 120, 140}; });
  Analysis a(b.fb, img->image);
  int32_t cov[9], mean[3];
  const int32_t rect[4] = {2, 2, 4, 4};
  ASSERT_EQ(FbColourCovariance(b.fb, rect, cov, mean), SFB_OK);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(cov[k], 0);
  EXPECT_EQ(mean[0], 90 * 128);
  // Below 2 x 2, empty, or past the image: refused before any division.
  const int32_t bad[][4] = {{0, 0, 1, 4}, {0, 0, 4, 1}, {0, 0, 0, 0}, {6, 6, 4, 4}, {-2, 0, 4, 4}};
  for (const auto& r : bad) EXPECT_EQ(FbColourCovariance(b.fb, r, cov, mean), SFB_ERR_BAD_ARGUMENT);
  b.fb->bound.format = GT_FORMAT_GRAY8;
  EXPECT_EQ(FbColourCovariance(b.fb, rect, cov, mean), SFB_ERR_UNSUPPORTED);
}

// Axis 0 along luma only: the projection is 128 (Y - mean Y).
constexpr int32_t kLumaAxis[9] = {128, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(FbProjectionPercentile, WorkedValue) {
  // 200 luma samples at mean + v, v = 0..99 twice: |p| = 128 v, bins round(100 v / 99)
  // (0..49 and 51..100, two each). The count limit (947 * 200) >> 10 = 184 is reached
  // at bin 92, so b = 91 and the output is 128 * 99 * 91 / 100 = 11531.
  BeautifierFixture b;
  for (uint32_t format : {GT_FORMAT_YUV444_PLANAR, GT_FORMAT_NV12, GT_FORMAT_YUYV}) {
    auto img = PaintYuv(format, 20, 10, [](int x, int y) {
      return YuvColour{(uint8_t)(50 + (y * 20 + x) % 100), 128, 128};
    });
    Analysis a(b.fb, img->image);
    const int32_t rect[4] = {0, 0, 20, 10};
    const int32_t mean[3] = {50 * 128, 128 * 128, 128 * 128};
    int32_t out = -1;
    ASSERT_EQ(FbProjectionPercentile(b.fb, rect, &out, kLumaAxis, mean, 0), SFB_OK);
    EXPECT_EQ(out, 11531) << format;
    // Along an axis that sees no variation every projection is equal: 0.
    const int32_t cbAxis[9] = {0, 0, 0, 0, 128, 0, 0, 0, 0};
    ASSERT_EQ(FbProjectionPercentile(b.fb, rect, &out, cbAxis, mean, 1), SFB_OK);
    EXPECT_EQ(out, 0);
  }
}

TEST(FbProjectionPercentile, Refusals) {
  BeautifierFixture b;
  auto img = PaintYuv(GT_FORMAT_NV12, 8, 8, [](int x, int) { return YuvColour{(uint8_t)x, 1, 2}; });
  Analysis a(b.fb, img->image);
  const int32_t mean[3] = {0, 0, 0};
  const int32_t rect[4] = {0, 0, 8, 8};
  int32_t out = 5;
  b.h.failAt = b.h.allocations;
  EXPECT_EQ(FbProjectionPercentile(b.fb, rect, &out, kLumaAxis, mean, 0), SFB_ERR_NO_MEMORY);
  b.h.failAt = -1;
  EXPECT_EQ(out, 5);
  EXPECT_EQ(FbProjectionPercentile(b.fb, rect, &out, kLumaAxis, mean, 3), SFB_ERR_BAD_ARGUMENT);
  const int32_t small[4] = {0, 0, 1, 1};
  EXPECT_EQ(FbProjectionPercentile(b.fb, small, &out, kLumaAxis, mean, 0), SFB_ERR_BAD_ARGUMENT);
  b.fb->bound.format = GT_FORMAT_YUV444_PACKED;
  EXPECT_EQ(FbProjectionPercentile(b.fb, rect, &out, kLumaAxis, mean, 0), SFB_ERR_UNSUPPORTED);
}

FbFace Face(int32_t x, int32_t y, int32_t w, int32_t h, int32_t roll) {
  FbFace f{};
  f.size = sizeof(FbFace);
  f.box = {x, y, w, h};
  f.roll = roll;
  return f;
}

TEST(FbRolledFaceBox, WorkedValues) {
  struct Case {
    FbFace face;
    bool wide;
    int32_t limitW, limitH;
    FbBox expect;
  } cases[] = {
      // Roll 0, height 104: wide gv = 26 - 8 = 18, gh = -8; narrow gv = 15, gh = -11.
      {Face(100, 100, 80, 104, 0), true, 1000, 1000, {108, 82, 64, 140}},
      {Face(100, 100, 80, 104, 0), false, 1000, 1000, {110, 84, 58, 134}},
      // Roll -3 takes the 360-degree entry: the same as roll 0.
      {Face(100, 100, 80, 104, -3), true, 1000, 1000, {108, 82, 64, 140}},
      // Roll 90: the grown side turns: gv = -8, gh = 18.
      {Face(100, 100, 80, 104, 90), true, 1000, 1000, {82, 108, 116, 88}},
      // Clipped at the limits and at 0.
      {Face(0, 10, 80, 104, 0), true, 100, 120, {8, 0, 64, 120}},
  };
  for (const Case& c : cases) {
    FbBox out{};
    if (c.wide) FbRolledFaceBoxWide(&c.face, &out, c.limitW, c.limitH);
    else FbRolledFaceBoxNarrow(&c.face, &out, c.limitW, c.limitH);
    EXPECT_EQ(out.x, c.expect.x) << c.face.roll;
    EXPECT_EQ(out.y, c.expect.y) << c.face.roll;
    EXPECT_EQ(out.w, c.expect.w) << c.face.roll;
    EXPECT_EQ(out.h, c.expect.h) << c.face.roll;
  }
}

TEST(FbMouthBoxFromEyes, LevelEyesAndClipping) {
  BeautifierFixture b;
  b.fb->workingWidth = 1024;
  b.fb->workingHeight = 1024;
  // Eye centres (110, 110) and (210, 110), 100 apart: the box centre lies
  // ((113200 >> 9) + 1) >> 1 = 111 rows below their midpoint, 110 x 60.
  const FbBox a{100, 100, 21, 21}, e{200, 100, 21, 21};
  FbBox out{};
  FbMouthBoxFromEyes(b.fb, &a, &e, 0, &out);
  EXPECT_EQ(out.x, 160 - 55);
  EXPECT_EQ(out.y, 221 - 30);
  EXPECT_EQ(out.w, 110);
  EXPECT_EQ(out.h, 60);
  // Upside down (180 degrees) the box lies above the eyes, clipped at row 0.
  FbMouthBoxFromEyes(b.fb, &a, &e, 180, &out);
  EXPECT_EQ(out.x, 105);
  EXPECT_EQ(out.y, 0);
  EXPECT_EQ(out.h, 60);
  // A working image ending at row 220 cuts the box to 29 rows, rounded to 28.
  b.fb->workingHeight = 220;
  FbMouthBoxFromEyes(b.fb, &a, &e, 0, &out);
  EXPECT_EQ(out.h, 28);
  // An angle outside -180..180 places nothing useful: P stays at the origin.
  b.fb->workingHeight = 1024;
  FbMouthBoxFromEyes(b.fb, &a, &e, 400, &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
}

TEST(FbUpscaleGray, WorkedValues) {
  GreyImage src(2, 2), dst(4, 4);
  src.at(0, 0) = 0, src.at(1, 0) = 100, src.at(0, 1) = 100, src.at(1, 1) = 200;
  ASSERT_EQ(FbUpscaleGray(&src.image, &dst.image), SFB_OK);
  const uint8_t expect[16] = {0,   50,  100, 100,  //
                              50,  100, 150, 150,  //
                              100, 150, 200, 200,  //
                              100, 150, 200, 200};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst.pixels[i], expect[i]) << i;
  // Falling values interpolate with arithmetic shifts: 200 -> 0 gives 100 halfway.
  src.at(0, 0) = 200, src.at(1, 0) = 0;
  ASSERT_EQ(FbUpscaleGray(&src.image, &dst.image), SFB_OK);
  EXPECT_EQ(dst.at(1, 0), 100);
}

TEST(FbUpscaleGray, SingleSampleAndSameSize) {
  GreyImage one(1, 1), dst(7, 5, 0);
  one.at(0, 0) = 77;
  ASSERT_EQ(FbUpscaleGray(&one.image, &dst.image), SFB_OK);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(dst.pixels[i], 77) << i;
  GreyImage src(9, 6), same(9, 6, 0);
  src.fill([](int x, int y) { return (uint8_t)(x * 20 + y * 7); });
  ASSERT_EQ(FbUpscaleGray(&src.image, &same.image), SFB_OK);
  for (int i = 0; i < 54; ++i) EXPECT_EQ(same.pixels[i], src.pixels[i]) << i;
}

TEST(FbUpscaleGray, RampStaysMonotoneAndInsideItsRange) {
  // An 8 x 3 ramp enlarged to odd sizes (the grey maps of the effects are rarely a
  // whole multiple); every row rises and never leaves the source range.
  GreyImage src(8, 3);
  src.fill([](int x, int y) { return (uint8_t)(30 * x + y); });
  for (int wd : {8, 13, 31, 64})
    for (int hd : {3, 7, 17}) {
      GreyImage dst(wd, hd, 0);
      ASSERT_EQ(FbUpscaleGray(&src.image, &dst.image), SFB_OK);
      for (int y = 0; y < hd; ++y) {
        EXPECT_LE(dst.at(0, y), 2) << wd << "x" << hd;
        for (int x = 1; x < wd; ++x) EXPECT_GE(dst.at(x, y), dst.at(x - 1, y)) << wd << "x" << hd;
        EXPECT_GE(dst.at(wd - 1, y), 210);
        EXPECT_LE(dst.at(wd - 1, y), 212);
      }
    }
}

TEST(FbUpscaleGray, Refusals) {
  GreyImage src(2, 2), dst(4, 4);
  GT_IMAGE yuv = src.image;
  yuv.format = GT_FORMAT_YUV420_PLANAR;
  EXPECT_EQ(FbUpscaleGray(&yuv, &dst.image), SFB_ERR_UNSUPPORTED);
  GT_IMAGE empty = dst.image;
  empty.width = 0;
  EXPECT_EQ(FbUpscaleGray(&src.image, &empty), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbUpscaleGray(nullptr, &dst.image), SFB_ERR_BAD_ARGUMENT);
}

// Uniform maps of 4 x 4 cells.
struct Maps {
  GreyImage target{4, 4}, weights{4, 4};
  Maps(uint8_t t, uint8_t w) {
    target.fill([=](int, int) { return t; });
    weights.fill([=](int, int) { return w; });
  }
};

TEST(FbDeflashBlend, WorkedValues) {
  struct Case {
    uint8_t target, weight, sample;
    uint8_t expect;
  } cases[] = {{0, 255, 200, 0}, {100, 128, 200, 149}, {100, 255, 100, 100}, {150, 255, 90, 90},
               {100, 0, 200, 200}, {100, 1, 200, 198}};
  for (const Case& c : cases) {
    auto img = PaintYuv(GT_FORMAT_YUV444_PLANAR, 16, 16,
                        [&](int, int) { return YuvColour{c.sample, 200, 200}; });
    Maps m(c.target, c.weight);
    const int32_t rect[4] = {0, 0, 4, 4};
    ASSERT_EQ(FbDeflashBlend(0, &img->image, &m.target.image, &m.weights.image, 0, 0, rect, rect, 0),
              SFB_OK);
    // Three blocks per row and column: samples 0..11 processed, 12..15 not.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t want = (x < 12 && y < 12) ? c.expect : c.sample;
        ASSERT_EQ(img->planes[0][(size_t)y * 16 + x], want)
            << +c.target << "/" << +c.weight << " at " << x << "," << y;
      }
  }
}

TEST(FbDeflashBlend, ChromaMovesTowardTargetAndGoal) {
  // Target 100, goal 140, weight 128: C 200 becomes (120 * 128 + 200 * 127) >> 8 = 159.
  // 4:2:0 chroma reads every second weight cell: one block of 4 x 4 chroma samples.
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 16, 16, [](int, int) { return YuvColour{50, 200, 200}; });
  Maps m(100, 128);
  GreyImage target(2, 2);
  target.fill([](int, int) { return (uint8_t)100; });
  const int32_t rect[4] = {0, 0, 4, 4};
  ASSERT_EQ(FbDeflashBlend(1, &img->image, &target.image, &m.weights.image, 0, 0, rect, rect, 140),
            SFB_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(img->planes[1][(size_t)y * 8 + x], (x < 4 && y < 4) ? 159 : 200) << x << "," << y;
  for (uint8_t v : img->planes[2]) EXPECT_EQ(v, 200);
}

TEST(FbDeflashBlend, InterpolatesWeightsAcrossABlock) {
  // Weights 0 on the left column of cells and 255 elsewhere: inside the first block the
  // weight rises by 255 / 4 per column, target 0: Y 200 -> (200 * (255 - w)) >> 8.
  auto img = PaintYuv(GT_FORMAT_NV12, 16, 16, [](int, int) { return YuvColour{200, 90, 90}; });
  Maps m(0, 255);
  for (int y = 0; y < 4; ++y) m.weights.at(0, y) = 0;
  const int32_t rect[4] = {0, 0, 4, 4};
  ASSERT_EQ(FbDeflashBlend(0, &img->image, &m.target.image, &m.weights.image, 0, 0, rect, rect, 0),
            SFB_OK);
  for (int x = 0; x < 4; ++x) {
    const int wv = (255 * 4 * x) >> 4;  // 0, 63, 127, 191
    const uint8_t want = wv < 1 ? 200 : (uint8_t)(((255 - wv) * 200) >> 8);
    EXPECT_EQ(img->planes[0][(size_t)1 * 16 + x], want) << x;
  }
  EXPECT_EQ(img->planes[0][(size_t)1 * 16 + 5], 0);
}

TEST(FbDeflashBlend, WritesStayInsideThePlane) {
  // A 14 x 14 image (blocks reach to 16): the blocks that cross the right and bottom
  // edges write only the samples that exist; the planes are exact, so the sanitizers
  // would see any write past them.
  for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_YUV444_PLANAR, GT_FORMAT_NV12}) {
    auto img = PaintYuv(format, 14, 14, [](int, int) { return YuvColour{220, 100, 100}; });
    Maps m(10, 255);
    const int32_t rect[4] = {0, 0, 4, 4};
    const int32_t part[4] = {1, 1, 3, 3};
    ASSERT_EQ(FbDeflashBlend(0, &img->image, &m.target.image, &m.weights.image, 8, 8, rect, part, 0),
              SFB_OK);
    EXPECT_LT(img->planes[0][(size_t)13 * 14 + 13], 220) << format;
    EXPECT_EQ(img->planes[0][(size_t)3 * 14 + 3], 220) << format;
  }
}

TEST(FbDeflashBlend, Refusals) {
  auto img = PaintYuv(GT_FORMAT_NV12, 16, 16, [](int, int) { return YuvColour{200, 90, 90}; });
  Maps m(0, 255);
  const int32_t rect[4] = {0, 0, 4, 4};
  struct Case {
    int32_t target[4], processed[4];
  } bad[] = {
      {{0, 0, 5, 4}, {0, 0, 4, 4}},   // target wider than the image (16 / 4 = 4 blocks)
      {{0, 0, 0, 4}, {0, 0, 4, 4}},   // empty target
      {{1, 0, 3, 4}, {0, 0, 3, 4}},   // processed starts before the target
      {{0, 0, 4, 4}, {0, 0, 4, 0}},   // empty processed
      {{-1, 0, 4, 4}, {0, 0, 4, 4}},  // target before the image
  };
  for (const Case& c : bad)
    EXPECT_EQ(FbDeflashBlend(0, &img->image, &m.target.image, &m.weights.image, 0, 0, c.target,
                             c.processed, 0),
              SFB_ERR_BAD_ARGUMENT);
  // A processed rectangle larger than the weight map.
  GreyImage small(2, 2);
  EXPECT_EQ(FbDeflashBlend(0, &img->image, &m.target.image, &small.image, 0, 0, rect, rect, 0),
            SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(FbDeflashBlend(1, &img->image, &m.target.image, &m.weights.image, 0, 0, rect, rect, 0),
            SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(FbDeflashBlend(3, &img->image, &m.target.image, &m.weights.image, 0, 0, rect, rect, 0),
            SFB_ERR_UNSUPPORTED);
  auto packed = PaintYuv(GT_FORMAT_YUYV, 16, 16, [](int, int) { return YuvColour{200, 90, 90}; });
  EXPECT_EQ(FbDeflashBlend(0, &packed->image, &m.target.image, &m.weights.image, 0, 0, rect, rect, 0),
            SFB_ERR_UNSUPPORTED);
  for (uint8_t v : img->planes[0]) ASSERT_EQ(v, 200);
}

}  // namespace
