// Blush: the work sizes, cheek scaling, feathering windows, rectangle merging and
// colour tables of the worked examples, and the section on synthetic faces in every
// layout, at the image borders, with every allocation refused and with input it
// cannot use.
#include "facelib/beautifier/FbBlush.h"
#include "facelib/beautifier/tests/BeautifierFixture.h"
#include "facelib/retouch/FbPixelRead.h"
#include "facelib/retouch/tests/YuvPaint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using orcada::testsupport::PlaneImage;

TEST(FbBlushReduction, NearestPowerOfTwoOfTheLongerSideOver640) {
  struct Case {
    int32_t w, h, p;
  } cases[] = {
      {4000, 3000, 4},  // q 1600, r 6: 6 - 4 = 2 is not above 8 - 6 = 2
      {640, 480, 1},    {480, 640, 1}, {641, 10, 1}, {0, 0, 1},
      {1600, 900, 2},   // r 3: 3 - 2 = 1 is not above 4 - 3 = 1
      {2240, 100, 4},   // r 4
      {1920, 1080, 2},  // r 3
      {3200, 2400, 4},  // r 5
      {4480, 10, 8},    // r 7: 7 - 4 = 3 is above 8 - 7 = 1
      {6000, 4000, 8},  // r 9
      {1000, 12000, 16},  // r 19: 19 - 16 = 3 is not above 32 - 19 = 13
  };
  for (const Case& c : cases) EXPECT_EQ(FbBlushReduction(c.w, c.h), c.p) << c.w << "x" << c.h;
}

TEST(FbBlushSizesFor, MapAtHalfTheMaskEvenedByFamily) {
  struct Case {
    int32_t w, h;
    uint32_t format;
    FbBlushSizes s;
  } cases[] = {
      {4000, 3000, GT_FORMAT_YUV420_PLANAR, {4, 500, 374, 1000, 750}},
      {4000, 3000, GT_FORMAT_YUV422_PLANAR, {4, 500, 375, 1000, 750}},
      {4000, 3000, GT_FORMAT_YUV444_PLANAR, {4, 500, 375, 1000, 750}},
      {1001, 703, GT_FORMAT_NV12, {2, 250, 174, 500, 350}},
      {1001, 703, GT_FORMAT_YUYV, {2, 250, 175, 500, 351}},
      {1001, 703, GT_FORMAT_YUV444_PLANAR, {2, 250, 175, 500, 351}},
      {3, 3, GT_FORMAT_YUV444_PLANAR, {1, 1, 1, 3, 3}},
      {1, 640, GT_FORMAT_YUV444_PLANAR, {1, 0, 320, 1, 640}},  // too narrow for a map
  };
  for (const Case& c : cases) {
    const FbBlushSizes s = FbBlushSizesFor(c.w, c.h, c.format);
    EXPECT_EQ(s.p, c.s.p) << c.w << "x" << c.h;
    EXPECT_EQ(s.mapWidth, c.s.mapWidth) << c.w << "x" << c.h << " " << c.format;
    EXPECT_EQ(s.mapHeight, c.s.mapHeight) << c.w << "x" << c.h << " " << c.format;
    EXPECT_EQ(s.maskWidth, c.s.maskWidth) << c.w << "x" << c.h << " " << c.format;
    EXPECT_EQ(s.maskHeight, c.s.maskHeight) << c.w << "x" << c.h << " " << c.format;
  }
}

TEST(FbBlushScaleRect, WorkedExampleAndSaturation) {
  // A face 300 working pixels wide in a 4000-pixel image (working 1024): 1172 image
  // pixels, 293 cheek-mask pixels at p = 4; with S = 100, k = (293 << 10) / 100.
  const int64_t k = (293 << 10) / 100;
  ASSERT_EQ(k, 3000);
  const int32_t cheek[4] = {30, 60, 20, 15};
  int32_t out[4];
  FbBlushScaleRect(cheek, k, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{88, 176, 59, 44}));
  // Halves round up, also below zero; far values saturate instead of wrapping.
  const int32_t odd[4] = {1, -1, -3, INT32_MAX};
  FbBlushScaleRect(odd, 512, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{1, 0, -1, 1 << 30}));
  FbBlushScaleRect(odd, int64_t{1} << 42, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4),
            (std::vector<int32_t>{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}));
  FbBlushScaleRect(odd, 0, out);
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST(FbBlushWindows, FirstAndSecondFeathering) {
  struct Case {
    int32_t maxCheek;
    uint32_t first, second;
  } cases[] = {{59, 26, 6}, {0, 5, 3}, {11, 5, 3}, {12, 5, 3}, {13, 5, 3}, {27, 12, 3},
               {28, 12, 3}, {2200, 1000, 244}, {INT32_MAX, 976128930u, 238609294u}};
  for (const Case& c : cases) {
    uint32_t a = 0, b = 0;
    FbBlushWindows(c.maxCheek, &a, &b);
    EXPECT_EQ(a, c.first) << c.maxCheek;
    EXPECT_EQ(b, c.second) << c.maxCheek;
  }
}

TEST(FbBlushMergeRects, OverlappingAndTouchingRectanglesBecomeOne) {
  using R = FbBlushRect;
  struct Case {
    const char* what;
    std::vector<R> in, out;
  } cases[] = {
      {"disjoint", {{0, 0, 10, 10, 1}, {11, 0, 10, 10, 1}}, {{0, 0, 10, 10, 1}, {11, 0, 10, 10, 1}}},
      {"touching edges count", {{0, 0, 10, 10, 1}, {10, 0, 5, 5, 1}},
       {{0, 0, 15, 10, 1}, {10, 0, 5, 5, 0}}},
      {"the larger one keeps the union", {{20, 20, 4, 4, 1}, {0, 0, 22, 22, 1}},
       {{20, 20, 4, 4, 0}, {0, 0, 24, 24, 1}}},
      {"equal areas: the later one", {{0, 0, 10, 10, 1}, {5, 5, 10, 10, 1}},
       {{0, 0, 10, 10, 0}, {0, 0, 15, 15, 1}}},
      {"a union that reaches a third", {{0, 0, 10, 10, 1}, {40, 0, 10, 10, 1}, {8, 0, 40, 4, 1}},
       {{0, 0, 10, 10, 0}, {40, 0, 10, 10, 0}, {0, 0, 50, 10, 1}}},
      {"invalid entries take no part", {{0, 0, 10, 10, 0}, {5, 5, 10, 10, 1}},
       {{0, 0, 10, 10, 0}, {5, 5, 10, 10, 1}}},
  };
  for (Case& c : cases) {
    FbBlushMergeRects(c.in.data(), (int32_t)c.in.size());
    for (size_t i = 0; i < c.in.size(); ++i) {
      const R& a = c.in[i];
      const R& b = c.out[i];
      EXPECT_EQ(a.valid, b.valid) << c.what << " " << i;
      if (!b.valid) continue;
      EXPECT_EQ((std::vector<int32_t>{a.x, a.y, a.w, a.h}), (std::vector<int32_t>{b.x, b.y, b.w, b.h}))
          << c.what << " " << i;
    }
  }
}

TEST(FbBlushTables, StrengthColourAndDarkColourFloor) {
  uint8_t y[256], cb[256], cr[256];
  const uint8_t colour[3] = {120, 100, 200};
  // s = 255: a = (255 << 12) / 380 = 2748, luma ay = 1374.
  FbBlushTables(255, colour, y, cb, cr);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(cb[i], (100 * 2748 + i * (4096 - 2748)) >> 12) << i;
    EXPECT_EQ(cr[i], (200 * 2748 + i * (4096 - 2748)) >> 12) << i;
    EXPECT_EQ(y[i], (120 * 1374 + i * (4096 - 1374)) >> 12) << i;
  }
  // The colour itself is a fixed point; chroma goes about two thirds of the way, luma
  // a third.
  EXPECT_EQ(cb[100], 100);
  EXPECT_EQ(cr[200], 200);
  EXPECT_EQ(y[120], 120);
  EXPECT_EQ(cr[128], 128 + (72 * 2748 >> 12));
  // A colour darker than 50 is lifted to 50 for the luma; its chroma is kept.
  const uint8_t dark[3] = {10, 140, 160};
  FbBlushTables(255, dark, y, cb, cr);
  EXPECT_EQ(y[50], 50);
  EXPECT_EQ(y[0], 50 * 1374 >> 12);
  EXPECT_EQ(cb[0], 140 * 2748 >> 12);
  // A weak strength moves little: s = 1 gives a = 10.
  FbBlushTables(1, colour, y, cb, cr);
  EXPECT_EQ(cr[0], 200 * 10 >> 12);
  EXPECT_EQ(cr[255], (200 * 10 + 255 * 4086) >> 12);
}

// ---- the section ----

// A face of skin on a blue background, colours constant over 2 x 2 blocks.
YuvColour Scene(int x, int y, const FbBox& skin) {
  const int bx = x / 2, by = y / 2;
  if (x < skin.x || x >= skin.x + skin.w || y < skin.y || y >= skin.y + skin.h)
    return {90, 175, 110};
  const int t = (bx * 7 + by * 3) % 8;
  return {(uint8_t)(130 + 6 * (t % 5)), (uint8_t)(108 + (t & 3)), (uint8_t)(150 + (t >> 1 & 3))};
}

struct Pixels {
  std::vector<uint8_t> y, cb, cr;
};

Pixels Read(const GT_IMAGE& im) {
  FbPixelReader rd;
  EXPECT_TRUE(rd.Init(&im));
  Pixels p;
  for (int32_t j = 0; j < im.height; ++j)
    for (int32_t i = 0; i < im.width; ++i) {
      p.y.push_back(rd.Y(i, j));
      p.cb.push_back(rd.Cb(i, j));
      p.cr.push_back(rd.Cr(i, j));
    }
  return p;
}

// A beautifier with a bound image, work records and analysis records owned by the
// test (taken back before the beautifier goes).
struct BlushFixture : BeautifierFixture {
  std::unique_ptr<PlaneImage> image;
  std::vector<FbWorkFace> faces;
  std::vector<FbFaceAnalysis> records;

  BlushFixture(uint32_t format, int32_t w, int32_t h, const YuvFunction& paint,
               uint8_t strength = 255, std::array<uint8_t, 3> rgb = {230, 90, 120}) {
    image = PaintYuv(format, w, h, paint);
    FbConfig c{};
    c.size = sizeof(FbConfig);
    c.blush = {sizeof(FbConfigBlush), strength, {rgb[0], rgb[1], rgb[2]}};
    EXPECT_EQ(FbSetConfig(fb, &c), SFB_OK);
    fb->bound = image->image;
    fb->boundWidth = w, fb->boundHeight = h;
    fb->workingWidth = std::min(w, 1024);
    fb->workingHeight = (int32_t)((int64_t)h * fb->workingWidth / w);
  }
  void AddFace(int32_t id, FbBox box, FbBox eye1, FbBox eye2, const int32_t cheeks[2][4],
               int32_t refWidth, uint32_t cheeksPresent = 1, bool record = true) {
    FbWorkFace f{};
    f.face.size = sizeof(FbFace);
    f.face.id = id;
    f.face.box = box, f.box = box;
    f.face.eye1 = eye1, f.face.eye2 = eye2;
    f.inUse = 1, f.isFace = 1, f.recordSize = 520;
    faces.push_back(f);
    if (!record) return;
    FbFaceAnalysis a{};
    a.id = (uint32_t)id;
    a.cheeksPresent = cheeksPresent;
    a.faceWidthCheeks = refWidth;
    std::memcpy(a.cheek, cheeks, sizeof(a.cheek));
    records.push_back(a);
  }
  int32_t Run() {
    fb->work = faces.data();
    fb->workCount = (int32_t)faces.size();
    fb->analyses = records.empty() ? nullptr : records.data();
    fb->analysisCount = (int32_t)records.size();
    const int32_t rc = FbBlush(fb);
    // The section leaves the beautifier's images as it found them.
    EXPECT_EQ(fb->scratch[0].plane[0].data, nullptr);
    EXPECT_EQ(fb->analysis.plane[0].data, nullptr);
    return rc;
  }
  ~BlushFixture() {
    fb->work = nullptr, fb->workCount = 0;
    fb->analyses = nullptr, fb->analysisCount = 0;
    fb->bound = GT_IMAGE{};
  }
};

// The worked face: a 1280 x 960 image (p = 2, cheek mask 640 x 480), working size
// 1024 x 768 (factor 1280). The face box is 200 working pixels wide, 250 image
// pixels, 125 cheek-mask pixels; its analysis record measured it 250 wide, so
// k = (125 << 10) / 250 = 512 and the cheeks {550, 420, 60, 50} and {665, 420, 60, 50}
// become {275, 210, 30, 25} and {333, 210, 30, 25} in the mask; maxCheek 30 gives
// windows 13 and 3. The rectangle: left 275, top 210, right 362, bottom 234, grown by
// 15 before and 31 - 15 after: {260, 195, 118, 55} in the mask, times 2048 / 1024:
// {520, 390, 236, 110} in the image.
constexpr FbBox kFaceBox{412, 200, 200, 260};
constexpr FbBox kSkin{515, 250, 250, 325};  // the face box in image pixels
constexpr FbBox kEye1{440, 260, 50, 50}, kEye2{522, 260, 50, 50};
constexpr int32_t kCheeks[2][4] = {{550, 420, 60, 50}, {665, 420, 60, 50}};
constexpr FbBox kBlushRect{520, 390, 236, 110};

YuvColour WorkedScene(int x, int y) { return Scene(x, y, kSkin); }

bool Inside(const FbBox& b, int32_t x, int32_t y) {
  return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
}

// The rectangle as the blend walks it: its start on the 8-pixel grid below.
FbBox Reach(const FbBox& r) {
  const int32_t x0 = r.x & ~7, y0 = r.y & ~7;
  return {x0, y0, r.x + r.w - x0, r.y + r.h - y0};
}

struct Change {
  int64_t outside = 0;       // pixels changed outside the rectangle's reach
  int64_t changed = 0;       // pixels whose chroma changed
  int64_t inCheeks = 0;      // of them inside the cheek boxes
  double cheekCr = 0;        // mean Cr change over the cheek boxes
  double cheekY = 0;         // mean luma change over the cheek boxes
  double ringCr = 0;         // mean Cr change in the rest of the rectangle
};

Change Compare(const Pixels& a, const Pixels& b, int32_t w, const FbBox& reach,
               const int32_t cheeks[2][4]) {
  Change c;
  int64_t cheekPixels = 0, ringPixels = 0;
  for (size_t i = 0; i < a.y.size(); ++i) {
    const int32_t x = (int32_t)(i % (size_t)w), y = (int32_t)(i / (size_t)w);
    const bool chroma = a.cb[i] != b.cb[i] || a.cr[i] != b.cr[i];
    if ((chroma || a.y[i] != b.y[i]) && !Inside(reach, x, y)) ++c.outside;
    bool inCheek = false;
    for (int k = 0; k < 2; ++k)
      inCheek |= Inside({cheeks[k][0], cheeks[k][1], cheeks[k][2], cheeks[k][3]}, x, y);
    if (chroma) ++c.changed, c.inCheeks += inCheek;
    if (inCheek) {
      ++cheekPixels;
      c.cheekCr += (int)b.cr[i] - (int)a.cr[i];
      c.cheekY += (int)b.y[i] - (int)a.y[i];
    } else if (Inside(reach, x, y)) {
      ++ringPixels;
      c.ringCr += (int)b.cr[i] - (int)a.cr[i];
    }
  }
  if (cheekPixels) c.cheekCr /= (double)cheekPixels, c.cheekY /= (double)cheekPixels;
  if (ringPixels) c.ringCr /= (double)ringPixels;
  return c;
}

TEST(FbBlush, ColoursTheCheeksOfTheWorkedFaceInEveryLayout) {
  for (uint32_t format : kSkinFormats) {
    BlushFixture f(format, 1280, 960, WorkedScene);
    f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
    const Pixels before = Read(f.image->image);
    ASSERT_EQ(f.Run(), SFB_OK) << format;
    const Change c = Compare(before, Read(f.image->image), 1280, Reach(kBlushRect), kCheeks);
    EXPECT_EQ(c.outside, 0) << format;
    // The blush colour (230, 90, 120) is redder than the skin: Cr rises on the cheeks,
    // and the luma moves less than the chroma.
    EXPECT_GT(c.cheekCr, 8.0) << format;
    EXPECT_GT(c.inCheeks, 0) << format;
    EXPECT_LT(std::abs(c.cheekY), c.cheekCr) << format;
    // The feathered patch is strongest on the cheeks themselves.
    EXPECT_GT(c.cheekCr, 2 * c.ringCr) << format;
    EXPECT_EQ(c.inCheeks, 2 * 60 * 50) << format;  // every cheek pixel took colour
  }
}

TEST(FbBlush, OnlySkinTakesColour) {
  // The right cheek lies on the blue background: it takes (almost) no colour.
  const YuvFunction scene = [](int x, int y) {
    return Scene(x, y, FbBox{kSkin.x, kSkin.y, 150, kSkin.h});  // skin ends at x 665
  };
  BlushFixture f(GT_FORMAT_YUV420_PLANAR, 1280, 960, scene);
  f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
  const Pixels before = Read(f.image->image);
  ASSERT_EQ(f.Run(), SFB_OK);
  const Pixels after = Read(f.image->image);
  auto meanCr = [&](const int32_t* r) {
    double s = 0;
    for (int32_t y = r[1]; y < r[1] + r[3]; ++y)
      for (int32_t x = r[0]; x < r[0] + r[2]; ++x) {
        const size_t i = (size_t)y * 1280 + (size_t)x;
        s += (int)after.cr[i] - (int)before.cr[i];
      }
    return s / (r[2] * r[3]);
  };
  const int32_t rightOnBlue[4] = {680, 420, 45, 50};
  EXPECT_GT(meanCr(kCheeks[0]), 8.0);
  EXPECT_LT(meanCr(rightOnBlue), 1.0);
}

TEST(FbBlush, OverlappingRectanglesAreBlendedOnce) {
  // A second face whose record has no analysed cheeks adds nothing to the mask, but
  // its rectangle (from the stored cheek values, 80 pixels to the right) overlaps the
  // first face's. Merged, the pair blends the first face's rectangle exactly as the
  // first face alone does (the union reaches further, where the feathered mask still
  // has a little colour); blending the overlap twice would move it further.
  BlushFixture alone(GT_FORMAT_YUV444_PLANAR, 1280, 960, WorkedScene);
  alone.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
  BlushFixture pair(GT_FORMAT_YUV444_PLANAR, 1280, 960, WorkedScene);
  pair.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
  const int32_t shifted[2][4] = {{630, 420, 60, 50}, {745, 420, 60, 50}};
  pair.AddFace(8, {476, 200, 200, 260}, {504, 260, 50, 50}, {586, 260, 50, 50}, shifted, 250, 0);
  const Pixels before = Read(pair.image->image);
  ASSERT_EQ(alone.Run(), SFB_OK);
  ASSERT_EQ(pair.Run(), SFB_OK);
  const Pixels a = Read(alone.image->image), b = Read(pair.image->image);
  // The first face's rectangle as the blend walks it: 8-aligned, its far end rounded
  // down.
  const FbBox walked{520, 384, 752 - 520, 496 - 384};
  int64_t changed = 0, differ = 0;
  for (int32_t y = walked.y; y < walked.y + walked.h; ++y)
    for (int32_t x = walked.x; x < walked.x + walked.w; ++x) {
      const size_t i = (size_t)y * 1280 + (size_t)x;
      changed += a.cr[i] != before.cr[i];
      differ += a.y[i] != b.y[i] || a.cb[i] != b.cb[i] || a.cr[i] != b.cr[i];
    }
  EXPECT_GT(changed, 6000);
  EXPECT_EQ(differ, 0);
}

TEST(FbBlush, FacesAtTheBordersStayInside) {
  // Faces in the corners, with cheek boxes reaching past the image.
  struct Case {
    const char* what;
    FbBox face, eye1, eye2;
    int32_t cheeks[2][4];
  } cases[] = {
      {"bottom right", {824, 508, 200, 260}, {850, 560, 50, 50}, {940, 560, 50, 50},
       {{1180, 880, 120, 120}, {1250, 900, 100, 100}}},
      {"top left", {0, 0, 200, 260}, {20, 10, 50, 50}, {110, 10, 50, 50},
       {{-40, -30, 80, 60}, {10, -10, 60, 50}}},
  };
  for (const Case& c : cases) {
    for (uint32_t format : {GT_FORMAT_YUV420_PLANAR, GT_FORMAT_UYVY}) {
      const FbBox skin{(int32_t)(c.face.x * 1.25), (int32_t)(c.face.y * 1.25), 250, 325};
      BlushFixture f(format, 1280, 960, [&](int x, int y) { return Scene(x, y, skin); });
      f.AddFace(3, c.face, c.eye1, c.eye2, c.cheeks, 250);
      const int32_t rc = f.Run();
      EXPECT_TRUE(rc == SFB_OK || rc == SFB_PARTIAL) << c.what << " " << format << " " << rc;
    }
  }
  // A face whose rectangle falls in the last few columns, which the planar blend
  // cannot reach: nothing is blended, and the status says so.
  const int32_t edge[2][4] = {{1282, 400, 2, 2}, {1282, 410, 2, 2}};
  BlushFixture f(GT_FORMAT_YUV420_PLANAR, 1284, 960,
                 [](int x, int y) { return Scene(x, y, {600, 100, 684, 800}); });
  f.AddFace(3, {800, 200, 200, 260}, {830, 260, 50, 50}, {910, 260, 50, 50}, edge, 250);
  const Pixels before = Read(f.image->image);
  EXPECT_EQ(f.Run(), SFB_PARTIAL);
  const Pixels after = Read(f.image->image);
  EXPECT_EQ(before.y, after.y);
  EXPECT_EQ(before.cr, after.cr);
}

TEST(FbBlush, CheeksNotAnalysedGetNoColour) {
  // The record's cheek flag is clear: the face still has a rectangle, but the mask
  // is empty there and the image keeps its pixels.
  BlushFixture f(GT_FORMAT_NV12, 1280, 960, WorkedScene);
  f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250, 0);
  const Pixels before = Read(f.image->image);
  EXPECT_EQ(f.Run(), SFB_OK);
  const Pixels after = Read(f.image->image);
  EXPECT_EQ(before.y, after.y);
  EXPECT_EQ(before.cb, after.cb);
  EXPECT_EQ(before.cr, after.cr);
}

TEST(FbBlush, InputItCannotUseLeavesTheImageAlone) {
  const YuvFunction grey = [](int, int) { return YuvColour{128, 128, 128}; };
  struct Case {
    const char* what;
    uint32_t format;
    int32_t w, h;
    YuvFunction paint;
    std::function<void(BlushFixture&)> setup;
    int32_t result;
  } cases[] = {
      {"no work records", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene, [](BlushFixture&) {},
       SFB_PARTIAL},
      {"a format the section does not take", GT_FORMAT_GRAY8, 1280, 960, WorkedScene,
       [](BlushFixture& f) { f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250); }, SFB_PARTIAL},
      {"an eye box of zero width", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene,
       [](BlushFixture& f) {
         f.AddFace(7, kFaceBox, {440, 260, 0, 50}, kEye2, kCheeks, 250);
       },
       SFB_PARTIAL},
      {"a skin region record, not a face", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene,
       [](BlushFixture& f) {
         f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
         f.faces.back().isFace = 0;
       },
       SFB_PARTIAL},
      {"a record not in use", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene,
       [](BlushFixture& f) {
         f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
         f.faces.back().inUse = 0;
       },
       SFB_PARTIAL},
      {"an eye outside the face", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene,
       [](BlushFixture& f) {
         f.AddFace(7, kFaceBox, {100, 600, 50, 50}, kEye2, kCheeks, 250);
       },
       SFB_PARTIAL},
      {"no analysis record", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene,
       [](BlushFixture& f) { f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250, 1, false); },
       SFB_PARTIAL},
      {"no skin on the face", GT_FORMAT_YUV420_PLANAR, 1280, 960, grey,
       [](BlushFixture& f) { f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250); }, SFB_PARTIAL},
      {"strength 0", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene,
       [](BlushFixture& f) {
         f.fb->config.strength[FB_EFFECT_BLUSH] = 0;
         f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
       },
       SFB_PARTIAL},
      {"an image too narrow for a skin map", GT_FORMAT_YUV444_PLANAR, 1, 200, WorkedScene,
       [](BlushFixture& f) { f.AddFace(7, {0, 0, 1, 100}, {}, {}, kCheeks, 250); },
       SFB_ERR_BAD_ARGUMENT},
      {"no working size", GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene,
       [](BlushFixture& f) {
         f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
         f.fb->workingWidth = 0;
       },
       SFB_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    BlushFixture f(c.format, c.w, c.h, c.paint);
    c.setup(f);
    const std::vector<uint8_t> before = f.image->planes[0];
    const std::vector<uint8_t> chroma = f.image->planes[1];
    EXPECT_EQ(f.Run(), c.result) << c.what;
    EXPECT_EQ(f.image->planes[0], before) << c.what;
    EXPECT_EQ(f.image->planes[1], chroma) << c.what;
  }
  EXPECT_EQ(FbBlush(nullptr), SFB_ERR_BAD_ARGUMENT);
}

TEST(FbBlush, EveryRefusedAllocationLeavesTheImageAndTheHeapClean) {
  long needed = 0;
  {
    BlushFixture f(GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene);
    f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
    const long base = f.h.allocations;
    ASSERT_EQ(f.Run(), SFB_OK);
    needed = f.h.allocations - base;
  }
  // The copy's planes, the skin map, the cheek mask, the feathering's sums, the
  // rectangles and the three tables.
  ASSERT_GE(needed, 8);
  for (long k = 0; k < needed; ++k) {
    BlushFixture f(GT_FORMAT_YUV420_PLANAR, 1280, 960, WorkedScene);
    f.AddFace(7, kFaceBox, kEye1, kEye2, kCheeks, 250);
    f.h.failAt = f.h.allocations + k;
    const std::vector<uint8_t> y = f.image->planes[0], cb = f.image->planes[1],
                               cr = f.image->planes[2];
    EXPECT_EQ(f.Run(), SFB_ERR_NO_MEMORY) << "allocation " << k;
    EXPECT_EQ(f.image->planes[0], y) << "allocation " << k;
    EXPECT_EQ(f.image->planes[1], cb) << "allocation " << k;
    EXPECT_EQ(f.image->planes[2], cr) << "allocation " << k;
  }
}

}  // namespace

namespace {

TEST(FbBlushSettings, TheCallersConfigurationStaysAsGiven) {
  // Out-of-range types are limited in the beautifier's own settings, never in the
  // caller's record; the blush colour arrives as Y, Cb, Cr.
  BeautifierFixture b;
  FbConfig c{};
  c.size = sizeof(FbConfig);
  c.blush = {sizeof(FbConfigBlush), 200, {230, 90, 120}};
  c.mascara = {sizeof(FbConfigMascara), 100, 9, 40, 0};
  c.eyeliner = {sizeof(FbConfigTyped), 100, 99, {0, 0}};
  c.lipSharpen = {sizeof(FbConfigTyped), 100, 77, {0, 0}};
  const FbConfig copy = c;
  ASSERT_EQ(FbSetConfig(b.fb, &c), SFB_OK);
  EXPECT_EQ(std::memcmp(&c, &copy, sizeof(c)), 0);
  uint8_t ycc[3];
  FbRgbToYcc(230, 90, 120, ycc);
  EXPECT_EQ(std::vector<uint8_t>(b.fb->config.blush, b.fb->config.blush + 3),
            std::vector<uint8_t>(ycc, ycc + 3));
  EXPECT_EQ(b.fb->config.strength[FB_EFFECT_BLUSH], 200);

  // The same through the engine's Process: its settings record is read, not written.
  EngineFixture e;
  _SFB_ENGINE_CFG cfg{};
  cfg.blushStrength = 255;
  cfg.blushColor[0] = 230, cfg.blushColor[1] = 90, cfg.blushColor[2] = 120;
  cfg.mascaraStrength = 100, cfg.mascaraTopType = 50, cfg.eyelinerStrength = 100;
  cfg.eyelinerType = 60;
  const _SFB_ENGINE_CFG cfgCopy = cfg;
  auto img = PaintYuv(GT_FORMAT_YUV420_PLANAR, 128, 96, [](int, int) { return YuvColour{120, 110, 150}; });
  e.t->Process(e.e, &img->image, nullptr, 0, &cfg);
  EXPECT_EQ(std::memcmp(&cfg, &cfgCopy, sizeof(cfg)), 0);
}

}  // namespace
