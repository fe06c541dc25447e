// Support routines of skin smoothing: the chroma spread and the thresholds it sets,
// the skin-colour mask in every layout, the framed box blur and the 4 x 4 box mean.
#include "facelib/retouch/FbSmoothSupport.h"

#include "facelib/beautifier/FbBeautifier.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbImage.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Fixture : BeautifierFixture {
  std::unique_ptr<orcada::testsupport::PlaneImage> picture;
  void Analyse(uint32_t format, int w, int h, const YuvFunction& colour) {
    picture = PaintYuv(format, w, h, colour);
    fb->analysis = picture->image;
    fb->analysisOwned = 0;
    fb->analysisWidth = w;
    fb->analysisHeight = h;
  }
  ~Fixture() {
    FbFreeImage(fb->heap, &fb->skinMask);
    fb->analysis = GT_IMAGE{};
  }
};

YuvColour Flat(uint8_t y, uint8_t cb, uint8_t cr) { return {y, cb, cr}; }

TEST(FbChromaSpread, LevelsAndThresholds) {
  const struct {
    const char* what;
    uint8_t cb, cr;
    uint32_t v;
  } cases[] = {{"grey picture: c 0", 128, 128, 3}, {"c 40", 168, 128, 24}, {"c 41: the ceiling", 169, 128, 25},
               {"beyond the ceiling", 200, 60, 25}};
  for (const auto& c : cases) {
    Fixture f;
    f.Analyse(GT_FORMAT_YUV420_PLANAR, 64, 48, [&](int, int) { return Flat(120, c.cb, c.cr); });
    ASSERT_EQ(FbChromaSpread(f.fb, nullptr), SFB_OK) << c.what;
    EXPECT_EQ(f.fb->chromaLevel, c.v) << c.what;
    EXPECT_EQ(f.fb->skinLine[0], 30972 * (int32_t)c.v) << c.what;
    EXPECT_EQ(f.fb->skinLine[1], 46747 * (int32_t)c.v - 2213826) << c.what;
  }
  Fixture f;
  f.Analyse(GT_FORMAT_YUV420_PLANAR, 64, 48, [](int, int) { return Flat(120, 128, 128); });
  ASSERT_EQ(FbChromaSpread(f.fb, nullptr), SFB_OK);
  EXPECT_EQ(f.fb->skinLine[0], 92916);
  EXPECT_EQ(f.fb->skinLine[1], -2073585);
}

TEST(FbChromaSpread, LevelAtCreation) {
  // Before any picture was measured the level is 15 with its line offsets.
  BeautifierFixture f;
  EXPECT_EQ(f.fb->chromaLevel, 15u);
  EXPECT_EQ(f.fb->skinLine[0], 30972 * 15);
  EXPECT_EQ(f.fb->skinLine[1], 46747 * 15 - 2213826);
}

TEST(FbChromaSpread, PictureSamplesEvery16thPixelFaceModeEvery2nd) {
  // Colour only off the 16-pixel grid: the picture reads grey, a face box reads it.
  Fixture f;
  f.Analyse(GT_FORMAT_YUV444_PLANAR, 64, 64, [](int x, int y) {
    return (x % 16 == 0 || y % 16 == 0) ? Flat(100, 128, 128) : Flat(100, 138, 128);
  });
  ASSERT_EQ(FbChromaSpread(f.fb, nullptr), SFB_OK);
  EXPECT_EQ(f.fb->chromaLevel, 3u);
  FbWorkFace face{};
  face.analysisBox = {18, 18, 12, 12};  // every 2nd pixel from 18: all off the grid
  ASSERT_EQ(FbChromaSpread(f.fb, &face), SFB_OK);
  EXPECT_EQ(face.chromaSpread, 10);
  EXPECT_EQ(f.fb->chromaLevel, 3u);  // face mode changes nothing else
  face.analysisBox = {18, 18, 12, 0};
  ASSERT_EQ(FbChromaSpread(f.fb, &face), SFB_OK);
  EXPECT_EQ(face.chromaSpread, 15);
}

TEST(FbChromaSpread, Refusals) {
  Fixture f;
  EXPECT_EQ(FbChromaSpread(f.fb, nullptr), SFB_ERR_BAD_ARGUMENT);  // no analysis image
  f.Analyse(GT_FORMAT_GRAY8, 16, 16, [](int, int) { return Flat(1, 2, 3); });
  const uint32_t before = f.fb->chromaLevel;
  EXPECT_EQ(FbChromaSpread(f.fb, nullptr), SFB_ERR_BAD_ARGUMENT);
  EXPECT_EQ(f.fb->chromaLevel, before);
}

TEST(FbSkinColourMask, SkinHalfInEveryLayout) {
  // Left half skin-coloured, right half grey; the wedge test per pixel or per pair.
  for (uint32_t format : kSkinFormats) {
    Fixture f;
    f.Analyse(format, 34, 20, [](int x, int) {
      return x < 16 ? Flat(150, 110, 150) : Flat(150, 128, 128);
    });
    ASSERT_EQ(FbSkinColourMask(f.fb), SFB_OK) << format;
    const GT_IMAGE& m = f.fb->skinMask;
    ASSERT_EQ(m.format, (uint32_t)GT_FORMAT_GRAY8);
    ASSERT_EQ(m.width, 34);
    ASSERT_EQ(m.plane[0].stride, 34u);
    EXPECT_EQ(f.fb->chromaLevel, 11u) << format;  // samples at x = 0, 16, 32: c = isqrt(808 / 3) = 16
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 34; ++x)
        EXPECT_EQ(m.plane[0].data[y * 34 + x], x < 16 ? 254 : 0) << format << " " << x << "," << y;
  }
}

TEST(FbSkinColourMask, EachRuleOfTheWedge) {
  // T1 and T2 at the level of a mostly grey picture (v = 3); one test pixel pair.
  const struct {
    const char* what;
    YuvColour c;
    bool skin;
  } cases[] = {{"skin", {150, 110, 150}, true},        {"dark", {39, 110, 150}, false},
               {"Y 40 is enough", {40, 110, 150}, true}, {"too blue", {150, 89, 150}, false},
               {"red over 168 with mid Cb", {150, 110, 170}, false},
               {"near grey", {150, 125, 135}, false},  {"below the first line", {150, 100, 133}, false},
               {"below the second line", {150, 150, 150}, false}};
  for (const auto& c : cases) {
    Fixture f;
    f.Analyse(GT_FORMAT_YUV444_PLANAR, 64, 64, [&](int x, int y) {
      return x == 1 && y == 1 ? c.c : Flat(150, 128, 128);
    });
    ASSERT_EQ(FbSkinColourMask(f.fb), SFB_OK);
    EXPECT_EQ(f.fb->chromaLevel, 3u);
    EXPECT_EQ(f.fb->skinMask.plane[0].data[64 + 1], c.skin ? 254 : 0) << c.what;
  }
}

TEST(FbSkinColourMask, OddWidthAndRefusals) {
  // An odd last pixel of a 4:2:2 row takes the last pair's decision.
  Fixture f;
  f.Analyse(GT_FORMAT_YUV422_PLANAR, 9, 4, [](int, int) { return Flat(150, 110, 150); });
  ASSERT_EQ(FbSkinColourMask(f.fb), SFB_OK);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(f.fb->skinMask.plane[0].data[x], 254) << x;
  FbFreeImage(f.fb->heap, &f.fb->skinMask);

  Fixture g;
  g.Analyse(GT_FORMAT_GRAY8, 8, 8, [](int, int) { return Flat(1, 2, 3); });
  EXPECT_EQ(FbSkinColourMask(g.fb), SFB_ERR_UNSUPPORTED);
  EXPECT_EQ(g.fb->skinMask.plane[0].data, nullptr);
  Fixture e;
  EXPECT_EQ(FbSkinColourMask(e.fb), SFB_ERR_BAD_ARGUMENT);

  // Out of memory: nothing is kept.
  Fixture h;
  h.Analyse(GT_FORMAT_YUV420_PLANAR, 16, 16, [](int, int) { return Flat(150, 110, 150); });
  h.h.failAt = h.h.allocations;
  EXPECT_EQ(FbSkinColourMask(h.fb), SFB_ERR_NO_MEMORY);
  h.h.failAt = -1;
  EXPECT_EQ(h.fb->skinMask.plane[0].data, nullptr);
}

struct Grey {
  std::vector<uint8_t> px;
  GT_IMAGE im{};
  Grey(int w, int h, uint8_t (*f)(int, int)) : px((size_t)w * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = f(x, y);
    im.format = GT_FORMAT_GRAY8;
    im.width = w, im.height = h;
    im.plane[0] = {(uint32_t)w, px.data()};
  }
};

TEST(FbFramedBoxBlur, FrameThenOnePass) {
  BeautifierFixture f;
  Grey g(20, 16, [](int, int) -> uint8_t { return 90; });
  const std::vector<uint8_t> before = g.px;
  ASSERT_EQ(FbFramedBoxBlur(f.fb, &g.im, 1), SFB_OK);
  EXPECT_EQ(g.px, before);  // n = 1: nothing cleared, window 1 keeps the plane
  ASSERT_EQ(FbFramedBoxBlur(f.fb, &g.im, 5), SFB_OK);
  // The 2-pixel frame was cleared before the blur: the centre keeps 90, the corner
  // mean takes in the cleared frame.
  EXPECT_NEAR(g.px[8 * 20 + 10], 90, 1);  // the box filter's fixed-point mean
  EXPECT_LT(g.px[0], 30);
  EXPECT_LT(g.px[2 * 20 + 2], 90);
}

int32_t gCalls;
int32_t gStopAt;
int32_t gLastAmount;
int32_t Count(void*, int32_t phase, int32_t amount) {
  EXPECT_EQ(phase, 1);
  gLastAmount = amount;
  return ++gCalls == gStopAt ? 1 : 0;
}

TEST(FbBoxMean4x4, MeansOfTheOriginalPlane) {
  BeautifierFixture f;
  f.fb->progress = Count;
  f.fb->faceCount = 0;  // the Process call without faces: the progress step still divides safely
  auto fill = [](int x, int y) -> uint8_t { return (uint8_t)((x * 7 + y * 13) % 251); };
  Grey g(24, 22, fill);
  const std::vector<uint8_t> orig = g.px;
  gCalls = 0, gStopAt = -1;
  ASSERT_EQ(FbBoxMean4x4(f.fb, &g.im), SFB_OK);
  EXPECT_EQ(gCalls, 22);
  EXPECT_EQ(gLastAmount, 21 * 90 / 22);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 24; ++x) {
      int want = orig[(size_t)y * 24 + x];
      if (y >= 9 && y <= 22 - 9 && x >= 9 && x <= 24 - 10) {
        int s = 0;
        for (int dy = -2; dy <= 1; ++dy)
          for (int dx = -2; dx <= 1; ++dx) s += orig[(size_t)(y + dy) * 24 + x + dx];
        want = s >> 4;
      }
      EXPECT_EQ(g.px[(size_t)y * 24 + x], want) << x << "," << y;
    }
}

TEST(FbBoxMean4x4, SmallPlanesCancellationMemory) {
  BeautifierFixture f;
  f.fb->progress = Count;
  f.fb->faceCount = 2;
  Grey small(18, 30, [](int x, int y) -> uint8_t { return (uint8_t)(x * y); });
  const std::vector<uint8_t> before = small.px;
  gCalls = 0, gStopAt = -1;
  ASSERT_EQ(FbBoxMean4x4(f.fb, &small.im), SFB_OK);
  EXPECT_EQ(small.px, before);  // narrower than 19: unchanged, progress still per row
  EXPECT_EQ(gCalls, 30);
  EXPECT_EQ(gLastAmount, 29 * 90 / (2 * 30));

  Grey g(30, 30, [](int x, int y) -> uint8_t { return (uint8_t)(x * 9 + y * 5); });
  const std::vector<uint8_t> orig = g.px;
  gCalls = 0, gStopAt = 11;  // stops after row 10
  EXPECT_EQ(FbBoxMean4x4(f.fb, &g.im), SFB_CANCELLED);
  for (int x = 0; x < 30; ++x) {
    EXPECT_EQ(g.px[11 * 30 + x], orig[11 * 30 + x]) << x;  // rows after the stop stay
  }
  EXPECT_NE(g.px[10 * 30 + 12], orig[10 * 30 + 12]);
  f.h.failAt = f.h.allocations;
  EXPECT_EQ(FbBoxMean4x4(f.fb, &g.im), SFB_ERR_NO_MEMORY);
  f.h.failAt = -1;
}

}  // namespace
